#include "cli/table.h"

#include "cli/text.h"

namespace orvacli {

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
        for (size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    }
    for (const auto &row : shown) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
            std::string pad(width[i] - row[i].size(), ' ');
            if (i > 0) line += "  ";
            line += right_[i] ? pad + row[i] : (i + 1 == row.size() ? row[i] : row[i] + pad);
        }
        fprintf(out, "%s\n", line.c_str());
    }
}

}  // namespace orvacli
