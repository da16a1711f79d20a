// App: the ledger service. Its upper-case methods are the operations the page may call.
#pragma once

#include <atomic>
#include <array>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "common/shared_slot.h"
#include "config/settings.h"
#include "db/pool.h"
#include "ledger/connection_settings.h"
#include "ledger/records.h"

namespace tarnovel::ledger {

// The two workspace keys; the first is the default.
inline const std::array<std::string, 2> allowedEmployees = {"vardo", "kelmit"};

class App {
public:
    // `settings` is the outcome of reading the settings file; a malformed one leaves the service
    // without a database (start-up stops after trying to open it) until the page saves a setting.
    // `settingsFile` is where that file is, for the page's saves; empty: nothing can be saved.
    // `program` starts the service's own lines on standard error.
    explicit App(Result<config::Settings> settings, std::filesystem::path settingsFile = {},
                 std::string program = "tarnovel");
    ~App();

    // The host's start-up hook: opens the pool and brings the schema up to date. Runs once, on a task
    // of its own. An error when the settings are unusable or the pool cannot be opened; the service then
    // answers every database call with an error, and the caller says why.
    Status startup();

    // Workspace
    EmployeeAnswer SetEmployee(const std::string& key);
    std::string emp() const;

    // Customers and transactions
    Result<std::vector<Customer>> GetCustomers();
    Result<AddCustomerAnswer> AddCustomer(const std::string& name);
    Result<std::vector<Transaction>> GetTransactions(int64_t customerId);
    Result<Transaction> GetTransaction(int64_t id);
    Result<IdAnswer> AddTransaction(const Object& t);
    Result<CheckedUpdate<Transaction>> UpdateTransaction(const Object& t);
    Result<SuccessAnswer> DeleteTransaction(int64_t id);

    // Payments
    Result<std::vector<Payment>> GetPayments();
    Result<AddPaymentAnswer> AddPayment(const Object& p);
    Result<CheckedUpdate<Payment>> UpdatePayment(const Object& p);
    Result<SuccessAnswer> DeletePayment(int64_t id);

    // The database connection, from the page
    DatabaseSettingsAnswer GetDatabaseSettings();
    DatabaseTestAnswer TestDatabaseSettings(const DatabaseForm& form);
    DatabaseSaveAnswer SaveDatabaseSettings(const DatabaseForm& form);

    // Statistics
    Result<Stats> GetStats();
    Result<std::vector<CustomerDeposit>> GetDepositsByCustomer();

    // History of changes
    Result<HistoryPage> GetHistory(const HistoryFilter& filter);
    Result<UndoAnswer> UndoChange(int64_t id);
    Result<ChangeMark> GetChangeMark();

    // Schema (start-up only)
    bool columnExists(const std::string& table, const std::string& column);
    void migrateSchema();
    // The indexes db/schema.sql declares that the database lacks, added online; a refusal (no
    // privilege) changes nothing else and is told in one dated line. Part of migrateSchema.
    void addMissingIndexes();
    // Creates the history table and its triggers from the built-in db/schema.sql when missing. A server
    // that refuses them leaves the ledger working; historyOff() then says why.
    void createHistory();
    std::string historyOff() const;

    // The database pool, or null before start-up or after a failed opening.
    std::shared_ptr<db::Pool> pool() const { return db_.load(); }

private:
    using SettingsPtr = std::shared_ptr<const Result<config::Settings>>;

    Result<std::shared_ptr<db::Pool>> database() const;
    // The form made whole: the saved password when it keeps it.
    Result<config::Database> completed(const DatabaseForm& form) const;
    // Opens a pool with the setting, limited, and puts it in place of the current one.
    void usePool(const config::Database& setting);
    // The setting with this computer's name as its station when the file names none.
    static config::Database withStation(config::Database setting);

    // Each of these is swapped whole: a call holds the one it took for as long as it runs, so a save
    // that replaces them never pulls them from under a call in flight.
    SharedSlot<db::Pool> db_;
    SharedSlot<const Result<config::Settings>> settings_;
    std::atomic<const std::string*> employee_{nullptr};  // points into allowedEmployees; null until start-up
    SharedSlot<const std::string> historyOff_;  // null until createHistory ran
    const std::filesystem::path settingsFile_;
    const std::string program_;
    std::mutex saving_;  // one save at a time: the file, the pool and the migration in one order
};

}  // namespace tarnovel::ledger
