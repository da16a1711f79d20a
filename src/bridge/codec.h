// Decoding of method arguments from JSON, and encoding of answers as JSON.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "export/export.h"
#include "ledger/connection_settings.h"
#include "ledger/records.h"
#include "update/service.h"

namespace tarnovel::bridge::codec {

using nlohmann::json;

// Argument decoding: a value of the wrong JSON kind is an error; null gives "", 0 or an empty object.
Result<std::string> text(const json& v);
Result<int64_t> integer(const json& v);
Result<ledger::Object> object(const json& v);
// The list to save: {"format": "xlsx" | "csv", "title", "file": the suggested name without extension,
// "header": [[label, value], ...], "columns": [{"title", "kind": "text" | "count" | "money" |
// "percent", "total": boolean}, ...], "rows": [[cell, ...], ...]}, each cell a string, a number or null.
// Every key must be there with its kind; the table's own checks come after (exporting::check).
Result<exporting::Request> exportRequest(const json& v);
// {"customer_id", "before_id": integers, optional or null; "limit": 1 to 200 (a larger one lists 200;
// default 50)}; null lists the newest 50 of the workspace.
Result<ledger::HistoryFilter> historyFilter(const json& v);
// The database settings form: {"host", "port", "socket", "user", "password", "name", "tls", "tls_ca",
// "create_tables"}, each optional (null as absent); a missing or null "password" keeps the saved one.
Result<ledger::DatabaseForm> databaseForm(const json& v);

// Answer encoding: records with every key, lists as arrays ([] when empty), result objects with
// exactly their keys. Text that is not valid UTF-8 is written with replacement characters.
std::string encode(const ledger::Customer& c);
std::string encode(const ledger::Transaction& t);
std::string encode(const ledger::Payment& p);
std::string encode(const ledger::Stats& s);
std::string encode(const ledger::CustomerDeposit& d);
std::string encode(const ledger::EmployeeAnswer& a);
std::string encode(const ledger::IdAnswer& a);
std::string encode(const ledger::AddCustomerAnswer& a);
std::string encode(const ledger::SuccessAnswer& a);
std::string encode(const ledger::AddPaymentAnswer& a);
std::string encode(const update::StartUpdateAnswer& a);
// {"entries": [{"id", "at", "table", "row_id", "action", "before", "after", "station"}], "more", "off"};
// "before" and "after" are the rows as objects, or null.
std::string encode(const ledger::HistoryPage& p);
std::string encode(const ledger::ChangeMark& m);
std::string encode(const ledger::UndoAnswer& a);
std::string encode(const ledger::CheckedUpdate<ledger::Transaction>& a);
std::string encode(const ledger::CheckedUpdate<ledger::Payment>& a);
std::string encode(const update::UpdateInfo& u);
// {"name", "type", "data": the bytes in base64}
std::string encode(const exporting::File& f);
// GetDatabaseSettings: {"host", "port", "socket", "user", "name", "tls", "tls_ca", "has_password", "state",
// "reason", "error"}; TestDatabaseSettings: {"ok", "error", "reason", "tables"}; SaveDatabaseSettings:
// {"success": true} or {"success": false, "error", "reason"}.
std::string encode(const ledger::DatabaseSettingsAnswer& a);
std::string encode(const ledger::DatabaseTestAnswer& a);
std::string encode(const ledger::DatabaseSaveAnswer& a);
std::string encode(const std::vector<ledger::Customer>& list);
std::string encode(const std::vector<ledger::Transaction>& list);
std::string encode(const std::vector<ledger::Payment>& list);
std::string encode(const std::vector<ledger::CustomerDeposit>& list);

}  // namespace tarnovel::bridge::codec
