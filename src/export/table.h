// A list as the page shows it, ready to be written to a file: its title and header lines, its columns
// and rows, and the checks that keep a written file within what spreadsheets take.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"

namespace tarnovel::exporting {

// How a column's cells are written. Count: a plain whole number (row numbers); Money: a number grouped by
// thousands, negative in red; Percent: a number with two decimals; Text: as given, never a formula.
enum class Kind { Text, Count, Money, Percent };

struct Column {
    std::string title;
    Kind kind = Kind::Text;
    bool total = false;  // summed in the totals row
};

// A text for Text columns, a number for the others; empty is allowed anywhere.
using Cell = std::variant<std::monostate, double, std::string>;

struct Table {
    std::string title;                                         // the sheet's heading and the file's first word
    std::vector<std::pair<std::string, std::string>> header;   // label and value lines under the title
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
    std::string fileStem;                                      // the suggested file name, without extension
};

// What spreadsheets take and what a request may hold: Excel stops at 32,767 characters in a cell, and
// far fewer rows than this keep a page's export well under a second.
inline constexpr size_t kMaxRows = 100000;
inline constexpr size_t kMaxColumns = 30;
inline constexpr size_t kMaxHeaderLines = 10;
inline constexpr size_t kMaxText = 32767;

// Refuses (kBadInput) a table the writers cannot write as asked: no columns, a row of another width, a
// number in a text column or a text in a number column, a number that is not finite, text over the limits.
Status check(const Table& t);

// Whether a text, opened in a spreadsheet, would be read as a formula: it starts with =, +, -, @, a tab
// or a carriage return.
bool looksLikeFormula(std::string_view text);

}  // namespace tarnovel::exporting
