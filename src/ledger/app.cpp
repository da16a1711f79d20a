#include "ledger/app.h"

#include "platform/computer.h"

namespace tarnovel::ledger {

App::App(Result<config::Settings> settings, std::filesystem::path settingsFile, std::string program)
    : settings_(std::make_shared<const Result<config::Settings>>(std::move(settings))),
      settingsFile_(std::move(settingsFile)),
      program_(std::move(program)) {}
App::~App() = default;

config::Database App::withStation(config::Database setting) {
    if (setting.station.empty()) setting.station = platform::computerName();
    return setting;
}

Status App::startup() {
    employee_.store(&allowedEmployees[0]);
    SettingsPtr settings = settings_.load();
    if (!*settings) return settings->error();
    auto pool = db::Pool::open(withStation((*settings)->database));
    if (!pool) return pool.error();
    (*pool)->setLimits(10, 5);
    // A setting saved from the page meanwhile has its own pool already: that one stays.
    if (!db_.storeIfEmpty(*pool)) return success();
    (void)(*pool)->ping();  // the outcome does not matter: the migration runs regardless
    migrateSchema();
    createHistory();
    return success();
}

EmployeeAnswer App::SetEmployee(const std::string& key) {
    // An unknown key selects the default, and the answer names the key really chosen: "other"
    // gives "vardo". The stored pointer stays valid because the array lives as long as the
    // program.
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
