// Saving a list the page shows as a file: the checked table written as an Excel workbook or as CSV,
// with the name to suggest for it.
#pragma once

#include <string>

#include "common/result.h"
#include "export/table.h"

namespace tarnovel::exporting {

enum class Format { Xlsx, Csv };

struct File {
    std::string name;   // safe to use as a file name
    std::string type;   // the media type
    std::string bytes;
};

// What the page asks for: a list and the format to save it in.
struct Request {
    Table table;
    Format format = Format::Xlsx;
};

// A table that does not pass check() is refused with kBadInput; a failure to write is a plain error.
Result<File> write(const Request& r);

}  // namespace tarnovel::exporting
