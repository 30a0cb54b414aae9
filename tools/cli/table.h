// Columns of text for people (aligned, with a header) or for scripts (-H: no
// header, one tab between fields, each field escaped).
#ifndef ORVAQUOTA_CLI_TABLE_H
#define ORVAQUOTA_CLI_TABLE_H

#include <stdio.h>

#include <string>
#include <vector>

namespace orvacli {

class Table {
public:
    // A column whose name ends in '>' is aligned to the right (the '>' is not shown).
    explicit Table(std::vector<std::string> columns);
    void Add(std::vector<std::string> cells);
    size_t size() const { return rows_.size(); }
    void Reserve(size_t rows) { rows_.reserve(rows); }
    // scripted: no header, fields escaped and separated by one tab.
    void Print(FILE *out, bool scripted) const;

private:
    std::vector<std::string> names_;
    std::vector<bool> right_;
    std::vector<std::vector<std::string>> rows_;
};

}  // namespace orvacli

#endif
