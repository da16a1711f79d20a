// Checks a list, writes it in the asked format and names the file.
#include "export/export.h"

#include "export/csv.h"
#include "export/file_name.h"
#include "export/xlsx.h"

namespace tarnovel::exporting {

Result<File> write(const Request& r) {
    const Table& t = r.table;
    if (Status ok = check(t); !ok) return ok.error();
    if (r.format == Format::Csv) return File{safeFileName(t.fileStem, ".csv"), "text/csv; charset=utf-8", writeCsv(t)};
    auto bytes = writeXlsx(t);
    if (!bytes) return bytes.error();
    return File{safeFileName(t.fileStem, ".xlsx"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                std::move(*bytes)};
}

}  // namespace tarnovel::exporting
