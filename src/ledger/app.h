// App: the ledger service. Its upper-case methods are the operations the page may call.
#pragma once

#include <atomic>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "config/settings.h"
#include "db/pool.h"
#include "ledger/records.h"
#include "update/check.h"

namespace tarnovel::ledger {

// The two workspace keys; the first is the default.
inline const std::array<std::string, 2> allowedEmployees = {"vardo", "kelmit"};


class App {
public:
    // `settings` is the outcome of reading the settings file; a malformed one leaves the service
    // without a database (start-up stops after trying to open it).
    explicit App(Result<config::Settings> settings);
    ~App();

    // The host's start-up hook. Runs once, on a task of its own.
    void startup(const void* ctx = nullptr);

    // Workspace
    EmployeeAnswer SetEmployee(const std::string& key);
    std::string emp() const;

    // Customers and transactions
    Result<std::vector<Customer>> GetCustomers();
    Result<AddCustomerAnswer> AddCustomer(const std::string& name);
    Result<std::vector<Transaction>> GetTransactions(int64_t customerId);
    Result<Transaction> GetTransaction(int64_t id);
    Result<IdAnswer> AddTransaction(const Object& t);
    Result<SuccessAnswer> UpdateTransaction(const Object& t);
    Result<SuccessAnswer> DeleteTransaction(int64_t id);

    // Payments
    Result<std::vector<Payment>> GetPayments();
    Result<AddPaymentAnswer> AddPayment(const Object& p);
    Result<SuccessAnswer> UpdatePayment(const Object& p);
    Result<SuccessAnswer> DeletePayment(int64_t id);

    // Statistics
    Result<Stats> GetStats();
    Result<std::vector<CustomerDeposit>> GetDepositsByCustomer();

    // Self-update
    update::UpdateInfo CheckForUpdate(const std::string& currentVersion);
    // Answers only when the update cannot be installed; otherwise the program ends.
    StartUpdateAnswer StartUpdate(const std::string& downloadUrl);

    // Schema (start-up only)
    bool columnExists(const std::string& table, const std::string& column);
    void migrateSchema();

    // The database pool, or null before start-up or after a failed opening.
    std::shared_ptr<db::Pool> pool() const { return db_.load(); }
    const config::Settings* settings() const { return settings_.ok() ? &*settings_ : nullptr; }

private:
    Result<std::shared_ptr<db::Pool>> database() const;

    const void* ctx_ = nullptr;
    std::atomic<std::shared_ptr<db::Pool>> db_;
    std::atomic<const std::string*> employee_{nullptr};  // points into allowedEmployees; null until start-up
    Result<config::Settings> settings_;
};

}  // namespace tarnovel::ledger
