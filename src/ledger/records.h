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

// An object argument as the page sent it: every number a double; nested arrays and objects kept
// only as "something else", since no operation takes one.
struct Nested {};
using Field = std::variant<std::monostate, double, std::string, bool, Nested>;
using Object = std::map<std::string, Field, std::less<>>;

}  // namespace tarnovel::ledger
