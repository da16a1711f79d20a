// The ledger's tables: which of them a database holds, and creating the missing ones from the
// statements of db/schema.sql (compiled in; scripts/local-db loads the same file).
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "db/pool.h"
#include "ledger/connection_settings.h"

namespace tarnovel::ledger {

// The statements of db/schema.sql in order, comments left out.
const std::vector<std::string>& schemaStatements();

// How many of customers, transactions and payments the connection's database holds.
Result<Tables> tablesIn(db::Session& session);

// Runs the statements of db/schema.sql but the triggers (the start-up makes those); each creates only
// what is missing.
Status createTables(db::Session& session);

}  // namespace tarnovel::ledger
