// The text of db/schema.sql, built into the program, and its statements one by one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnovel::ledger {

extern const std::string_view kSchemaText;

// The statements of a schema text: comment lines dropped, split at each semicolon that ends a line.
std::vector<std::string> schemaStatements(std::string_view text);

}  // namespace tarnovel::ledger
