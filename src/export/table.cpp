// The checks on a list before it is written.
#include "export/table.h"

#include <cmath>

namespace tarnovel::exporting {
namespace {

Error bad(std::string text) { return Error{std::move(text), kBadInput}; }

// Counts code points, so the limit is the one a spreadsheet counts.
size_t characters(std::string_view s) {
    size_t n = 0;
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted: C3 A9, one
    // letter in two bytes, adds 1.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

}  // namespace

bool looksLikeFormula(std::string_view text) {
    if (text.empty()) return false;
    switch (text.front()) {
        case '=': case '+': case '-': case '@': case '\t': case '\r': return true;
        default: return false;
    }
}

// Stops at the first fault and reports it. The size limits come first, so the loops below run over
// a bounded table. writeXlsx relies on this check: it takes the column count minus one and indexes
// every row up to it.
Status check(const Table& t) {
    if (t.columns.empty()) return bad("no columns");
    if (t.columns.size() > kMaxColumns) return bad("more than " + std::to_string(kMaxColumns) + " columns");
    if (t.rows.size() > kMaxRows) return bad("more than " + std::to_string(kMaxRows) + " rows");
    if (t.header.size() > kMaxHeaderLines) return bad("more than " + std::to_string(kMaxHeaderLines) + " header lines");
    const auto tooLong = [](std::string_view s) { return characters(s) > kMaxText; };
    if (tooLong(t.title) || tooLong(t.fileStem)) return bad("title or file name too long");
    for (const auto& [label, value] : t.header)
        if (tooLong(label) || tooLong(value)) return bad("header line too long");
    for (const Column& c : t.columns)
        if (tooLong(c.title)) return bad("column title too long");
    for (size_t r = 0; r < t.rows.size(); ++r) {
        const auto& row = t.rows[r];
        // Messages count rows and columns from 1, so r = 0 reads "row 1".
        const std::string where = "row " + std::to_string(r + 1);
        // Must come before the cell loop, which uses the cell's position as an index into
        // t.columns.
        if (row.size() != t.columns.size())
            return bad(where + ": " + std::to_string(row.size()) + " cells for " + std::to_string(t.columns.size()) + " columns");
        for (size_t c = 0; c < row.size(); ++c) {
            const bool text = t.columns[c].kind == Kind::Text;
            // An empty cell matches neither branch and so passes in a column of any kind.
            if (const auto* d = std::get_if<double>(&row[c])) {
                if (text) return bad(where + ", column " + std::to_string(c + 1) + ": a number in a text column");
                // shownWidth in the workbook writer turns a logarithm of the number into a digit
                // count, which has no meaning for infinity or NaN.
                if (!std::isfinite(*d)) return bad(where + ", column " + std::to_string(c + 1) + ": not a finite number");
            } else if (const auto* s = std::get_if<std::string>(&row[c])) {
                if (!text) return bad(where + ", column " + std::to_string(c + 1) + ": a text in a number column");
                if (tooLong(*s)) return bad(where + ", column " + std::to_string(c + 1) + ": text over " + std::to_string(kMaxText) + " characters");
            }
        }
    }
    return success();
}

}  // namespace tarnovel::exporting
