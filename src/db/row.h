// One result row, read column by column into typed fields.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "db/value.h"

namespace tarnovel::db {

class Row {
public:
    explicit Row(std::span<const Value> columns) : cols_(columns) {}

    size_t size() const { return cols_.size(); }
    const Value& operator[](size_t i) const { return cols_[i]; }

    // Typed reads; false when the column is NULL, missing or does not convert (out stays as it was).
    bool integer(size_t i, int64_t& out) const;  // integer columns, or text that is a whole number
    bool real(size_t i, double& out) const;      // any numeric column, DECIMAL included
    bool text(size_t i, std::string& out) const;  // text columns, and numbers as their text

    // Reads the columns in order into the given fields; stops at the first column that does not
    // convert and answers false, leaving that field and the ones after it untouched.
    template <class... Fields>
    bool scan(Fields&... fields) const {
        size_t i = 0;
        return (read(i++, fields) && ...);
    }

private:
    bool read(size_t i, int64_t& f) const { return integer(i, f); }
    bool read(size_t i, double& f) const { return real(i, f); }
    bool read(size_t i, std::string& f) const { return text(i, f); }

    std::span<const Value> cols_;
};

}  // namespace tarnovel::db
