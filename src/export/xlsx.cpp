// Writes a list as an Excel workbook through a private temporary file (libxlsxwriter 1.1 writes to a
// named file only).
#include "export/xlsx.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>

#include <xlsxwriter.h>

#ifndef _WIN32
#include <clocale>
#include <locale.h>
#endif

#include "export/temp_dir.h"

namespace tarnovel::exporting {
namespace {

constexpr const char* kFont = "Vazirmatn";  // the page's face; a reader without it falls back to its own

// libxlsxwriter prints numbers with the C library's printf, which follows LC_NUMERIC; a window toolkit
// may have set it to the user's locale, whose decimal sign would corrupt the file. The Windows build of
// the library formats numbers itself.
class CNumbers {
public:
#ifndef _WIN32
    // uselocale changes the calling thread only and returns the locale it had. If newlocale fails,
    // both members are null and the thread keeps its locale.
    CNumbers() : c_(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0))), old_(c_ ? uselocale(c_) : nullptr) {}
    ~CNumbers() {
        if (!c_) return;
        // The old locale goes back first, because a locale still in use must not be freed.
        uselocale(old_);
        freelocale(c_);
    }

private:
    // Declared before old_, since members are initialised in this order and old_ is computed from
    // c_.
    locale_t c_;
    locale_t old_;
#endif
};

// Closing is also what frees a libxlsxwriter workbook, so an early return from writeXlsx still
// releases it.
struct WorkbookClose {
    void operator()(lxw_workbook* wb) const { (void)workbook_close(wb); }  // only on paths already failing
};
using Workbook = std::unique_ptr<lxw_workbook, WorkbookClose>;

// The sheet's name: the title without what sheet names refuse, at most 31 characters.
std::string sheetName(std::string_view title) {
    std::string out;
    size_t chars = 0;
    for (size_t i = 0; i < title.size();) {
        const unsigned char c = title[i];
        // The first byte gives the sequence length, so a character is kept or dropped whole. If
        // the title ends in the middle of a sequence, substr shortens the piece and the loop ends.
        const size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        const std::string_view ch = title.substr(i, n);
        i += n;
        if (ch.size() == 1 && (c < 0x20 || std::string_view("[]:*?/\\'").find(char(c)) != std::string_view::npos)) continue;
        // Dropped characters were skipped above and do not count. The 32nd kept one ends the loop
        // before it is added.
        if (++chars > 31) break;
        out += ch;
    }
    return out.empty() ? "Sheet1" : out;
}

size_t characters(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Characters a number takes as its format shows it: sign, digits, group commas, decimals.
size_t shownWidth(double d, Kind kind) {
    // Example for Money: -1234567.5 has 7 digits, 1 for the sign, 2 commas and 4 for the fraction,
    // 14 in all.
    const double whole = std::floor(std::fabs(d));
    // Values below 1 show a single 0; taking their logarithm would give minus infinity for zero.
    size_t digits = whole < 1 ? 1 : size_t(std::log10(whole)) + 1;
    size_t n = digits + (d < 0);
    // The 4 is the point and up to three decimals; the 3 for Percent is the point and its two
    // decimals.
    if (kind == Kind::Money) n += (digits - 1) / 3 + (d != std::trunc(d) ? 4 : 0);
    if (kind == Kind::Percent) n += 3;
    return n;
}

// "A1" style name of a column: 0 -> A, 26 -> AA.
std::string columnName(size_t c) {
    std::string s;
    // Column letters have no zero digit, hence the n - 1 at each step. For c = 27, n = 28 gives B,
    // then n = 1 gives A in front: "AB".
    for (size_t n = c + 1; n > 0; n = (n - 1) / 26) s.insert(s.begin(), char('A' + (n - 1) % 26));
    return s;
}

// Creates the formats once per workbook and hands out shared pointers to them. The workbook owns
// them, so they are valid only until it is closed.
class Formats {
public:
    explicit Formats(lxw_workbook* wb) : wb_(wb) {
        title = make();
        format_set_bold(title);
        // Overrides the size 11 that make() has just set.
        format_set_font_size(title, 14);
        line = make();
        format_set_font_color(line, 0x4B5563);
        head = make();
        format_set_bold(head);
        format_set_font_color(head, LXW_COLOR_WHITE);
        format_set_bg_color(head, 0x2563EB);
        format_set_align(head, LXW_ALIGN_CENTER);
        format_set_align(head, LXW_ALIGN_VERTICAL_CENTER);
        format_set_border(head, LXW_BORDER_THIN);
        format_set_border_color(head, 0x1D4ED8);
        // Index 0 holds the formats of data rows, index 1 those of the totals row; cell() picks
        // with its bool.
        for (int total = 0; total < 2; ++total) {
            auto& f = cells_[total];
            f.text = make(total);
            f.count = make(total, "0");
            // The part after the semicolon applies to negative numbers and has to spell out its
            // own minus sign.
            f.money = make(total, "#,##0;[Red]-#,##0");
            // Kept apart from money because this pattern shows a whole number with a trailing
            // point, 1234 as "1,234.".
            f.moneyFraction = make(total, "#,##0.###;[Red]-#,##0.###");
            f.percent = make(total, "0.00");
        }
    }

    lxw_format* cell(const Column& column, const Cell& value, bool total) const {
        const auto& f = cells_[total];
        const double* d = std::get_if<double>(&value);
        switch (column.kind) {
            case Kind::Count: return f.count;
            case Kind::Percent: return f.percent;
            // Chosen per value: 1500 takes money, 1500.25 takes moneyFraction, and an empty cell,
            // having no number, takes money.
            case Kind::Money: return d && *d != std::trunc(*d) ? f.moneyFraction : f.money;
            case Kind::Text: break;
        }
        return f.text;
    }

    lxw_format *title, *line, *head;

private:
    lxw_format* make(bool total = false, const char* number = nullptr) {
        lxw_format* f = workbook_add_format(wb_);
        format_set_font_name(f, kFont);
        format_set_font_size(f, 11);
        if (number) format_set_num_format(f, number);
        if (total) {
            format_set_bold(f);
            format_set_bg_color(f, 0xF1F5F9);
            format_set_top(f, LXW_BORDER_MEDIUM);
        }
        return f;
    }

    struct Set {
        lxw_format *text, *count, *money, *moneyFraction, *percent;
    };
    lxw_workbook* wb_;
    Set cells_[2];
};

Error failed(const char* what, lxw_error e) { return Error{std::string(what) + ": " + lxw_strerror(e)}; }

}  // namespace

// Fills the sheet from top to bottom with one running row index, closes the workbook to produce
// the file, then reads it back. The order of the locals matters: they are destroyed in reverse, so
// on an early return the workbook is closed while the C locale is still set and the folder still
// exists, and the folder is removed last.
Result<std::string> writeXlsx(const Table& t) {
    auto dir = TempDir::create();
    if (!dir) return dir.error();
    const std::filesystem::path file = dir->path() / "list.xlsx";
    const std::u8string fileName = file.u8string(), tmpName = dir->path().u8string();
    std::string tmp(tmpName.begin(), tmpName.end());

    [[maybe_unused]] const CNumbers cNumbers;
    lxw_workbook_options options{};
    // Sends the library's own working files to the private folder too, so they are removed with
    // it.
    options.tmpdir = tmp.data();
    Workbook wb(workbook_new_opt(std::string(fileName.begin(), fileName.end()).c_str(), &options));
    if (!wb) return Error{"cannot start a workbook"};

    lxw_doc_properties properties{};
    properties.title = const_cast<char*>(t.title.c_str());
    properties.author = const_cast<char*>("Tarnovel");
    (void)workbook_set_properties(wb.get(), &properties);  // the file is whole without them

    lxw_worksheet* ws = workbook_add_worksheet(wb.get(), sheetName(t.title).c_str());
    if (!ws) return Error{"cannot add a sheet"};
    worksheet_right_to_left(ws);
    const Formats fmt(wb.get());
    // A checked table has at least one column; with none, the subtraction would wrap.
    const lxw_col_t last = lxw_col_t(t.columns.size() - 1);

    // One line across the whole width: the title, then each header line.
    lxw_row_t row = 0;
    const auto banner = [&](const std::string& text, lxw_format* f) {
        // The library refuses to merge a single cell, so a one-column table gets a plain write.
        if (last > 0) (void)worksheet_merge_range(ws, row, 0, row, last, text.c_str(), f);
        else (void)worksheet_write_string(ws, row, 0, text.c_str(), f);
        ++row;
    };
    banner(t.title, fmt.title);
    (void)worksheet_set_row(ws, 0, 24, nullptr);
    for (const auto& [label, value] : t.header) banner(label + ": " + value, fmt.line);
    // Leaves a blank row before the column titles. With two header lines the title is row 0, the
    // lines are 1 and 2, and headRow is 4.
    ++row;

    std::vector<size_t> width(t.columns.size());
    const lxw_row_t headRow = row;
    for (lxw_col_t c = 0; c <= last; ++c) {
        (void)worksheet_write_string(ws, row, c, t.columns[c].title.c_str(), fmt.head);
        width[c] = characters(t.columns[c].title);
    }
    (void)worksheet_set_row(ws, row, 22, nullptr);
    ++row;

    // Starts at zero and adds up every numeric column; only those marked total are written.
    std::vector<double> sums(t.columns.size());
    for (const auto& cells : t.rows) {
        for (lxw_col_t c = 0; c <= last; ++c) {
            const Cell& cell = cells[c];
            lxw_error e = LXW_NO_ERROR;
            if (const auto* s = std::get_if<std::string>(&cell)) {
                e = worksheet_write_string(ws, row, c, s->c_str(), fmt.cell(t.columns[c], cell, false));
                width[c] = std::max(width[c], characters(*s));
            } else if (const auto* d = std::get_if<double>(&cell)) {
                e = worksheet_write_number(ws, row, c, *d, fmt.cell(t.columns[c], cell, false));
                width[c] = std::max(width[c], shownWidth(*d, t.columns[c].kind));
                sums[c] += *d;
            }
            // A cell that cannot be written ends the export, whereas results cast to void are let
            // pass.
            if (e != LXW_NO_ERROR) return failed("cannot write a cell", e);
        }
        ++row;
    }
    // With no rows this equals headRow, which is why the SUM formulas and the filter are skipped
    // for an empty table.
    const lxw_row_t lastData = row - 1;

    const bool totals = std::any_of(t.columns.begin(), t.columns.end(), [](const Column& c) { return c.total; });
    if (totals) {
        for (lxw_col_t c = 0; c <= last; ++c) {
            const Column& column = t.columns[c];
            const Cell sum = sums[c];
            // The sum itself picks the format, so a Money total with a fraction shows its
            // decimals.
            lxw_format* f = fmt.cell(column, column.total ? sum : Cell{}, true);
            // Columns without a total still get a styled cell, so the band runs across the row.
            // The label goes in the first column, unless that column is totalled itself.
            if (!column.total) {
                (void)worksheet_write_string(ws, row, c, c == 0 ? "جمع" : "", fmt.cell(Column{}, Cell{}, true));
            } else if (t.rows.empty()) {
                (void)worksheet_write_number(ws, row, c, 0, f);
            } else {
                const std::string name = columnName(c);
                // Rows are counted from 0 here and from 1 in formulas. With headRow 4 and three
                // rows, lastData is 7 and column B gets =SUM(B6:B8).
                const std::string formula =
                    "=SUM(" + name + std::to_string(headRow + 2) + ":" + name + std::to_string(lastData + 1) + ")";
                (void)worksheet_write_formula_num(ws, row, c, formula.c_str(), f, sums[c]);
                // A sum can be wider than any cell above it.
                width[c] = std::max(width[c], shownWidth(sums[c], column.kind));
            }
        }
    }

    // Persian letters run about as wide as Latin digits in Vazirmatn; a little room on each side.
    for (lxw_col_t c = 0; c <= last; ++c)
        (void)worksheet_set_column(ws, c, c, std::clamp(double(width[c]) * 1.15 + 3, 6.0, 60.0), nullptr);
    (void)worksheet_freeze_panes(ws, headRow + 1, 0);
    // The range ends at the last data row, which keeps the totals row out of filtering and
    // sorting.
    if (!t.rows.empty()) (void)worksheet_autofilter(ws, headRow, 0, lastData, last);

    // workbook_close frees the workbook even when it fails, so ownership is released first to
    // avoid a second close by the deleter. The file is complete only after this call.
    const lxw_error closed = workbook_close(wb.release());
    if (closed != LXW_NO_ERROR) return failed("cannot write the workbook", closed);
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that did not open leaves the stream failed, neither good nor at its end, and is
    // reported here.
    if (!in.good() && !in.eof()) return Error{"cannot read the written workbook"};
    if (bytes.empty()) return Error{"the written workbook is empty"};
    return bytes;
}

}  // namespace tarnovel::exporting
