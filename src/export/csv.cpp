// Writes a list as CSV.
#include "export/csv.h"

#include <charconv>

namespace tarnovel::exporting {
namespace {

void textField(std::string& out, std::string_view text) {
    // A leading quote keeps a spreadsheet from reading the text as a formula; the quote shows, and the
    // text stays the user's.
    const bool formula = looksLikeFormula(text);
    if (!formula && text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    if (formula) out += '\'';
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void field(std::string& out, const Cell& cell) {
    if (const auto* s = std::get_if<std::string>(&cell)) {
        textField(out, *s);
    } else if (const auto* d = std::get_if<double>(&cell)) {
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *d);
        out.append(buf, ec == std::errc() ? end : buf);
    }
}

}  // namespace

std::string writeCsv(const Table& t) {
    std::string out = "\xEF\xBB\xBF";
    for (size_t i = 0; i < t.columns.size(); ++i) {
        if (i) out += ',';
        textField(out, t.columns[i].title);
    }
    out += "\r\n";
    for (const auto& row : t.rows) {
        for (size_t i = 0; i < row.size(); ++i) {
            if (i) out += ',';
            field(out, row[i]);
        }
        out += "\r\n";
    }
    return out;
}

}  // namespace tarnovel::exporting
