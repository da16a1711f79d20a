// Values bound to statement placeholders and read from result columns.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tarnovel::db {

struct Null {};

// A bound parameter or a column value. Integer columns arrive as int64_t, floating-point ones as
// double, DECIMAL and SUM() results as their exact text (see Row::real), text as std::string.
using Value = std::variant<Null, int64_t, double, std::string, bool>;

}  // namespace tarnovel::db
