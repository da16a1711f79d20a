// A list as an Excel workbook, written with libxlsxwriter: one right-to-left sheet with the title and
// header lines, the column titles, the rows and a totals row.
#pragma once

#include <string>

#include "common/result.h"
#include "export/table.h"

namespace tarnovel::exporting {

// The bytes of the .xlsx file. Expects a checked table. Every text is written as a text cell, never
// as a formula; the totals are SUM formulas that carry their computed values.
Result<std::string> writeXlsx(const Table& t);

}  // namespace tarnovel::exporting
