// The indexes db/schema.sql declares, read from its text (built into the program), and the start-up
// step that adds those a database lacks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarnovel::ledger {

struct DeclaredIndex {
    std::string table;
    std::string name;
    bool unique = false;
    std::vector<std::string> columns;  // as written, in order ("customer_id", "name(100)")

    // The statement that adds it, online: other statements go on reading and writing the table.
    std::string addStatement(bool online) const;
};

// Every KEY, INDEX and UNIQUE declared inside a CREATE TABLE of `schema`, in order; primary keys aside.
std::vector<DeclaredIndex> declaredIndexes(std::string_view schema);

}  // namespace tarnovel::ledger
