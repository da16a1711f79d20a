// Lists saved as files: CSV quoting and formula starters, suggested names, and the refusals of bad
// requests through the bridge (the workbook's content is read back by the page tests).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bridge/dispatcher.h"
#include "config/settings.h"
#include "export/csv.h"
#include "export/export.h"
#include "export/file_name.h"
#include "ledger/app.h"
#include "update/service.h"

namespace tarnovel {
namespace {

using exporting::Cell;
using exporting::Kind;
using nlohmann::json;

// Works on the standard alphabet without line breaks. Each character adds six bits, and a byte is
// emitted once eight are pending; n counts the bits not yet emitted. For "TW", T is 19 and leaves
// n at 6, W is 22 and brings it to 12, so the top eight bits come out as 0x4D, "M", and n drops to
// 4.
std::string decodeBase64(std::string_view s) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int n = 0;
    for (char c : s) {
        // Padding ends the data. The two or four bits still pending at that point are filler and
        // are dropped.
        if (c == '=') break;
        bits = bits << 6 | uint32_t(digits.find(c));
        // n is lowered first and the result is the shift, which binds tighter than &. Bytes
        // already emitted stay in the upper bits until they shift out, and the mask cuts them off.
        if ((n += 6) >= 8) out += char(bits >> (n -= 8) & 0xFF);
    }
    return out;
}

// Two rules meet here. A comma, quote or line break puts the field in quotes, with inner quotes
// doubled. A text that starts with =, +, -, @, tab or carriage return also gets an apostrophe in
// front, so that a spreadsheet shows it instead of calculating it; =1+1 is quoted although it
// holds no comma. In a=b the sign is not first, so the text stays bare.
TEST(Csv, QuotesAsTheRfcSaysAndKeepsFormulaStartersText) {
    exporting::Table t;
    // Titles follow the same quoting as cells, which the second one exercises. The flag on the
    // third column adds nothing to a CSV: the expected text ends with the last data row.
    t.columns = {{"ردیف", Kind::Count}, {"نام, \"کامل\"", Kind::Text}, {"مبلغ", Kind::Money, true}};
    const std::vector<std::pair<std::string, std::string>> names = {
        {"ساده", "ساده"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"=1+1", "\"'=1+1\""},
        {"+98 912", "\"'+98 912\""},
        {"-2+3", "\"'-2+3\""},
        {"@SUM(A1)", "\"'@SUM(A1)\""},
        {"\tx", "\"'\tx\""},
        {"\rx", "\"'\rx\""},
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"a=b", "a=b"},
        {"", ""},
    };
    // Numbers are not subject to the apostrophe rule: -1234567.5 starts with a minus and stays
    // bare, without grouping or exponent. The row number is passed as a double and still has to
    // come out as 1, not 1.0.
    for (size_t i = 0; i < names.size(); ++i) t.rows.push_back({double(i + 1), names[i].first, -1234567.5});
    // Empty cells write nothing between their separators, so three of them make the line ",,".
    t.rows.push_back({Cell{}, Cell{}, Cell{}});
    t.rows.push_back({1.0, "x", 2.5});

    // The byte order mark in front lets spreadsheet programs recognise the text as UTF-8, without
    // which Persian titles may be misread.
    std::string expected = "\xEF\xBB\xBF" "ردیف,\"نام, \"\"کامل\"\"\",مبلغ\r\n";
    for (size_t i = 0; i < names.size(); ++i) expected += std::to_string(i + 1) + "," + names[i].second + ",-1234567.5\r\n";
    expected += ",,\r\n1,x,2.5\r\n";
    EXPECT_EQ(exporting::writeCsv(t), expected);
}

TEST(Csv, AnEmptyListIsItsTitlesOnly) {
    exporting::Table t;
    t.columns = {{"a", Kind::Text}, {"b", Kind::Money}};
    // The literal is split after the byte order mark because a hex escape takes in all hex digits
    // that follow it: joined, \xBF and the title a would be read as one escape too large for a
    // char.
    EXPECT_EQ(exporting::writeCsv(t), "\xEF\xBB\xBF" "a,b\r\n");
}

// Refused characters are removed, not replaced, so a/b becomes ab. Dots and spaces are trimmed at
// both ends, and a name with nothing left becomes Tarnovel. Windows reserves device names in any
// case and with any extension, hence _com1 and _nul.txt, while CONSOLE merely begins like one. The
// limit of 200 applies to the stem in bytes, before the extension is added.
TEST(FileName, KeepsPersianAndDropsWhatFileSystemsRefuse) {
    struct Case {
        std::string stem, name;
    } cases[] = {
        {"تراکنشها-شرکت آلفا-1403-05-09", "تراکنشها-شرکت آلفا-1403-05-09.xlsx"},
        {"تراکنش\u200cها", "تراکنش\u200cها.xlsx"},            // the non-joiner of Persian words stays
        {"a/b\\c:d*e?f\"g<h>i|j", "abcdefghij.xlsx"},
        {"tab\there\nnew\x7f", "tabherenew.xlsx"},
        {"evil\xE2\x80\xAExcod.exe", "evilxcod.exe.xlsx"},            // no override to disguise the extension
        {"  ..name.. ", "name.xlsx"},
        {"", "Tarnovel.xlsx"},
        {"///", "Tarnovel.xlsx"},
        {"CON", "_CON.xlsx"},
        {"com1", "_com1.xlsx"},
        {"nul.txt", "_nul.txt.xlsx"},
        {"CONSOLE", "CONSOLE.xlsx"},
        {std::string(300, 'x'), std::string(200, 'x') + ".xlsx"},
    };
    for (const Case& c : cases) EXPECT_EQ(exporting::safeFileName(c.stem, ".xlsx"), c.name) << c.stem;
    // A cut never splits a letter.
    std::string persian;
    // The letter takes two bytes in UTF-8, so 150 of them make 300 bytes, and the first 200 bytes
    // hold exactly 100 whole letters.
    for (int i = 0; i < 150; ++i) persian += "ش";
    EXPECT_EQ(exporting::safeFileName(persian, ".csv"), persian.substr(0, 200) + ".csv");
}

// With one argument the extension comes from the suggestion itself, and none is added to a name
// without one. For ../../etc/passwd, dropping the slashes leaves ....etcpasswd, and trimming the
// leading dots leaves etcpasswd; dots inside a name stay, as in x.tar..y. A bare .xlsx has an
// empty stem and gets the fallback name.
TEST(FileName, AWholeSuggestedNameKeepsAPlainExtension) {
    struct Case {
        std::string suggested, name;
    } cases[] = {
        {"پرداختها-1403-05-09.xlsx", "پرداختها-1403-05-09.xlsx"},
        {"a:b.csv", "ab.csv"},
        {"report.v2.xlsx", "report.v2.xlsx"},
        {"noext", "noext"},
        {"../../etc/passwd", "etcpasswd"},
        {"x.tar/../y", "x.tar..y"},
        {"file.\xE2\x80\xAExslx", "file.xslx"},
        {".xlsx", "Tarnovel.xlsx"},
        {"CON.xlsx", "_CON.xlsx"},
    };
    for (const Case& c : cases) EXPECT_EQ(exporting::safeFileName(c.suggested), c.name) << c.suggested;
}

// No database: the export needs none.
class ExportCalls : public ::testing::Test {
protected:
    ledger::App app{Error{"no settings in this test"}};
    update::Service updates{config::Update{}};
    bridge::Dispatcher dispatcher{app, updates};

    // A valid request, built anew on each call so that a test can change its own copy. The header
    // lines use json::array explicitly because nlohmann reads a braced list of string pairs as an
    // object, which would turn label and value into key and value.
    static json request() {
        return {{"format", "xlsx"},
                {"title", "تراکنشهای آلفا"},
                {"file", "تراکنشها-آلفا/1403"},
                {"header", json::array({json::array({"مشتری", "آلفا"})})},
                {"columns", {{{"title", "ردیف"}, {"kind", "count"}, {"total", false}},
                             {{"title", "نام"}, {"kind", "text"}, {"total", false}},
                             {{"title", "مبلغ"}, {"kind", "money"}, {"total", true}}}},
                {"rows", {{1, "=1+1", -5}, {2, nullptr, 2.5}}}};
    }
    // The dispatcher takes its arguments as one JSON array, so the request is wrapped as its
    // single element.
    bridge::Answer call(const json& arg) { return dispatcher.invoke("ExportList", json::array({arg}).dump()); }
};

TEST_F(ExportCalls, AnswersTheFileByNameTypeAndBytes) {
    json r = request();
    auto xlsx = call(r);
    ASSERT_TRUE(xlsx.ok()) << xlsx.body;
    json a = json::parse(xlsx.body);
    // The slash in the requested file name is dropped, and the extension follows the format.
    EXPECT_EQ(a["name"], "تراکنشها-آلفا1403.xlsx");
    EXPECT_EQ(a["type"], "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    // An xlsx workbook is a ZIP package, and these four bytes are the signature a ZIP file with
    // entries starts with.
    EXPECT_TRUE(decodeBase64(a["data"].get<std::string>()).starts_with("PK\x03\x04"));

    r["format"] = "csv";
    // Each row, such as "0,ab,1" with its line end, adds 8 bytes. That moves the length by 2
    // modulo 3, so zero, one and two rows already meet all three paddings.
    for (size_t rows : {0, 1, 2, 3}) {  // every length of the base64 tail
        r["rows"] = json::array();
        for (size_t i = 0; i < rows; ++i) r["rows"].push_back({int(i), "ab", 1});
        auto csv = call(r);
        ASSERT_TRUE(csv.ok()) << csv.body;
        a = json::parse(csv.body);
        EXPECT_EQ(a["name"], "تراکنشها-آلفا1403.csv");
        std::string expected = "\xEF\xBB\xBFردیف,نام,مبلغ\r\n";
        for (size_t i = 0; i < rows; ++i) expected += std::to_string(i) + ",ab,1\r\n";
        EXPECT_EQ(decodeBase64(a["data"].get<std::string>()), expected) << rows;
    }
}

// Rows and header lines may both be empty, but the columns stay: a request without columns is
// refused, as the next test shows.
TEST_F(ExportCalls, AnEmptyListStillMakesAWorkbook) {
    json r = request();
    r["rows"] = json::array();
    r["header"] = json::array();
    auto a = call(r);
    ASSERT_TRUE(a.ok()) << a.body;
    EXPECT_TRUE(decodeBase64(json::parse(a.body)["data"].get<std::string>()).starts_with("PK\x03\x04"));
}

// Each case damages a valid request in one respect, so the refusal can be put down to that change.
// "no columns" empties the rows too, or their width could be the complaint. "too many rows" counts
// from 0 through 100000, which makes 100001 rows; they hold one cell each for three columns, yet
// the message must be about the number of rows, so that check comes first. Rows are numbered from
// 1 in the messages.
TEST_F(ExportCalls, BadRequestsAreRefusedWithTheirReason) {
    struct Case {
        const char* what;
        std::function<void(json&)> spoil;
        const char* mentions;
    } cases[] = {
        {"not an object", [](json& r) { r = json::array(); }, "expected an object"},
        {"no format", [](json& r) { r.erase("format"); }, "missing \"format\""},
        {"unknown format", [](json& r) { r["format"] = "pdf"; }, "\"xlsx\" or \"csv\""},
        {"title a number", [](json& r) { r["title"] = 5; }, "\"title\": expected a string"},
        {"no rows", [](json& r) { r.erase("rows"); }, "missing \"rows\""},
        {"rows an object", [](json& r) { r["rows"] = json::object(); }, "\"rows\": expected an array"},
        {"row not an array", [](json& r) { r["rows"][0] = "x"; }, "each row is an array"},
        {"short row", [](json& r) { r["rows"][0] = {1, "a"}; }, "row 1: 2 cells for 3 columns"},
        {"cell an object", [](json& r) { r["rows"][1][1] = json::object(); }, "not an object"},
        {"cell a boolean", [](json& r) { r["rows"][1][1] = true; }, "not a boolean"},
        {"text in a number column", [](json& r) { r["rows"][1][2] = "12"; }, "a text in a number column"},
        {"number in a text column", [](json& r) { r["rows"][1][1] = 12; }, "a number in a text column"},
        {"no columns", [](json& r) { r["columns"] = json::array(); r["rows"] = json::array(); }, "no columns"},
        {"unknown kind", [](json& r) { r["columns"][0]["kind"] = "date"; }, "unknown column kind"},
        {"total missing", [](json& r) { r["columns"][0].erase("total"); }, "missing \"total\""},
        {"header line of one", [](json& r) { r["header"] = json::array({json::array({"a"})}); }, "[label, value]"},
        {"huge text", [](json& r) { r["rows"][0][1] = std::string(40000, 'x'); }, "over 32767 characters"},
        {"too many rows", [](json& r) { r["rows"] = json::array(); for (int i = 0; i <= 100000; ++i) r["rows"].push_back({i}); },
         "more than 100000"},
    };
    for (const Case& c : cases) {
        json r = request();
        c.spoil(r);
        auto a = call(r);
        EXPECT_EQ(a.kind, bridge::Answer::Kind::BadArguments) << c.what << ": " << a.body;
        EXPECT_NE(a.body.find(c.mentions), std::string::npos) << c.what << ": " << a.body;
    }
}

}  // namespace
}  // namespace tarnovel
