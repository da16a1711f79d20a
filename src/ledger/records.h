// The records and result objects that the ledger operations answer, and the untyped object argument.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tarnovel::ledger {

struct Customer {
    int64_t id = 0;
    std::string name;
};

struct Transaction {
    int64_t id = 0;
    int64_t customerId = 0;
    std::string date;
    double deposit = 0;
    double percentage = 0;
    double commission = 0;
    int64_t sign = 0;
};

struct Payment {
    int64_t id = 0;
    std::string date;
    double amount = 0;
    std::string description;
    std::string type;
};

struct Stats {
    double totalDeposits = 0;
    double totalCommission = 0;
    double totalPaid = 0;
    double totalMisc = 0;
    double remaining = 0;
};

struct CustomerDeposit {
    int64_t customerId = 0;
    std::string customerName;
    double totalDeposit = 0;
    double positiveDeposit = 0;
    double negativeDeposit = 0;
};

// Result objects of the write operations.
struct EmployeeAnswer { std::string employee; };
struct IdAnswer { int64_t id = 0; };
struct AddCustomerAnswer {
    int64_t id = 0;
    std::optional<std::string> name;  // absent when the name already exists (id -1)
};
struct SuccessAnswer {};
struct AddPaymentAnswer {
    std::variant<int64_t, std::string> idOrError;  // the new id, or the database's error text
};

// One change of a customer, transaction or payment, as the history keeps it.
struct HistoryEntry {
    int64_t id = 0;        // the order of changes
    int64_t at = 0;        // server time, milliseconds since 1970 (UTC)
    std::string table;     // "customers", "transactions" or "payments"
    int64_t rowId = 0;
    std::string action;    // "add", "change" or "delete"
    std::string before;    // the row as JSON text; empty for an add
    std::string after;     // empty for a delete
    std::string station;   // the computer's name, or user@host for a change made outside the program
};

// Which entries GetHistory lists: the current workspace's, newest first, below before_id.
struct HistoryFilter {
    std::optional<int64_t> customerId;  // a customer's own entries and its transactions'
    std::optional<int64_t> beforeId;
    int64_t limit = 50;  // 1 to 200
};

struct HistoryPage {
    std::vector<HistoryEntry> entries;
    bool more = false;    // older entries follow the last one
    std::string off;      // why changes are not being recorded; empty while they are
};

// {"mark": text}: changes whenever a customer, transaction or payment changes.
struct ChangeMark { std::string mark; };

// {"success": true} or {"success": false, "error": text, "reason": "changed" | "gone" | "taken" |
// "has-transactions" | "failed"} (the reason for the page's own wording).
struct UndoAnswer {
    bool success = true;
    std::string error;
    std::string reason;
};

// What an update of a transaction or payment answers: {"success": true}; and when the caller sent the
// values it last saw ("seen_" before each field's key) and the row no longer holds them, nothing is
// written and the answer is {"success": false, "conflict": true, "current": the row as it is now, or
// null when it was deleted}.
template <class Record>
struct CheckedUpdate {
    bool conflict = false;
    std::optional<Record> current;
};

// An object argument as the page sent it: every number a double; nested arrays and objects kept
// only as "something else", since no operation takes one.
struct Nested {};
using Field = std::variant<std::monostate, double, std::string, bool, Nested>;
using Object = std::map<std::string, Field, std::less<>>;

}  // namespace tarnovel::ledger
