// A list as CSV: UTF-8 with a byte order mark (so spreadsheets read Persian), CRLF line ends, fields
// quoted as RFC 4180 says, texts that would start a formula prefixed with a quote.
#pragma once

#include <string>

#include "export/table.h"

namespace tarnovel::exporting {

// The column titles, then one line per row: data only, no heading or totals, so the file reads back as
// one table. Numbers are written plainly (no grouping, a point before decimals). Expects a checked table.
std::string writeCsv(const Table& t);

}  // namespace tarnovel::exporting
