#include "cli/table.h"

#include "cli/text.h"

namespace orvacli {

namespace {

// The columns a cell takes on a terminal: one per character, so the bytes
// that continue a UTF-8 sequence take none.
size_t Width(const std::string &cell) {
    size_t n = 0;
    for (char c : cell) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

Table::Table(std::vector<std::string> columns) {
    for (std::string &c : columns) {
        bool right = !c.empty() && c.back() == '>';
        if (right) c.pop_back();
        names_.push_back(c);
        right_.push_back(right);
    }
}

void Table::Add(std::vector<std::string> cells) {
    cells.resize(names_.size());
    rows_.push_back(std::move(cells));
}

void Table::Print(FILE *out, bool scripted) const {
    if (scripted) {
        for (const auto &row : rows_) {
            for (size_t i = 0; i < row.size(); ++i) {
                fprintf(out, "%s%s", i == 0 ? "" : "\t", TsvField(row[i]).c_str());
            }
            fputc('\n', out);
        }
        return;
    }
    std::vector<std::vector<std::string>> shown;
    shown.push_back(names_);
    for (const auto &row : rows_) {
        std::vector<std::string> cells;
        for (const std::string &c : row) cells.push_back(TableCell(c));
        shown.push_back(cells);
    }
    std::vector<size_t> width(names_.size(), 0);
    for (const auto &row : shown) {
        for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], Width(row[i]));
    }
    for (const auto &row : shown) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            std::string pad(width[i] - Width(row[i]), ' ');
            if (i > 0) line += "  ";
            line += right_[i] ? pad + row[i] : row[i] + pad;
        }
        // An empty cell or a short one in the last column leaves no blanks
        // at the end of the line.
        while (!line.empty() && line.back() == ' ') line.pop_back();
        fprintf(out, "%s\n", line.c_str());
    }
}

}  // namespace orvacli
