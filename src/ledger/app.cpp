#include "ledger/app.h"

#include "platform/computer.h"

namespace tarnovel::ledger {

App::App(Result<config::Settings> settings, std::string program)
    : settings_(std::move(settings)), program_(std::move(program)) {}
App::~App() = default;

Status App::startup() {
    employee_.store(&allowedEmployees[0]);
    if (!settings_) return settings_.error();
    config::Database setting = settings_->database;
    if (setting.station.empty()) setting.station = platform::computerName();
    auto pool = db::Pool::open(setting);
    if (!pool) return pool.error();
    (*pool)->setLimits(10, 5);
    db_.store(*pool);
    (void)(*pool)->ping();  // the outcome does not matter: the migration runs regardless
    migrateSchema();
    createHistory();
    return success();
}

EmployeeAnswer App::SetEmployee(const std::string& key) {
    const std::string* chosen = &allowedEmployees[0];
    for (const std::string& k : allowedEmployees)
        if (k == key) chosen = &k;
    employee_.store(chosen);
    return {*chosen};
}

std::string App::emp() const {
    const std::string* e = employee_.load();
    return e ? *e : allowedEmployees[0];
}

Result<std::shared_ptr<db::Pool>> App::database() const {
    if (auto p = db_.load()) return p;
    return Error{"the database is not open (see the settings file)"};
}

}  // namespace tarnovel::ledger
