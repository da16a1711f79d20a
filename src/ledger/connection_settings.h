// The database connection as the page sees and changes it: what is saved and how it stands, a
// connection tried, and the form the page sends back.
#pragma once

#include <optional>
#include <string>

#include "config/settings.h"

namespace tarnovel::ledger {

// Which of the ledger's three tables a database holds.
enum class Tables { None, Some, All };

// GetDatabaseSettings: the saved setting, its password only as whether there is one.
struct DatabaseSettingsAnswer {
    config::Database database;  // password always empty
    bool hasPassword = false;
    std::string state;   // "unset", "invalid", "unreachable", "no_tables", "ready"
    std::string reason;  // why not ready: "settings", a db::connectFailure() kind, or "tables"; empty when ready
    std::string error;   // the file's problem or the server's text; empty when ready
};

// The page's form: a setting to try or to save.
struct DatabaseForm {
    config::Database database;
    bool keepSavedPassword = false;  // no password given: the saved one
    bool createTables = false;       // save only: create the missing tables
};

// TestDatabaseSettings
struct DatabaseTestAnswer {
    bool ok = false;
    std::string error;
    std::string reason;  // as in DatabaseSettingsAnswer, when not ok
    Tables tables = Tables::None;
};

// SaveDatabaseSettings: {"success": true} or {"success": false, "error", "reason"}.
struct DatabaseSaveAnswer {
    std::optional<std::string> error;
    std::string reason;
};

}  // namespace tarnovel::ledger
