// The database connection set from the page: the saved setting and how it stands, a setting tried, and
// a setting saved, after which the service works on a new pool without a restart.
#include "ledger/app.h"
#include "ledger/tables.h"

namespace tarnovel::ledger {
namespace {

// A connection made with `setting` on a pool of its own, and what its database holds.
struct Probe {
    std::shared_ptr<db::Pool> pool;
    std::optional<db::Session> session;
    Tables tables = Tables::None;
    std::string error;
    std::string reason;
};

Probe probe(std::shared_ptr<db::Pool> pool) {
    Probe p;
    p.pool = std::move(pool);
    auto s = p.pool->session();
    if (!s) {
        p.error = s.error().message;
        p.reason = std::string(db::connectFailure(s.error()));
        return p;
    }
    p.session.emplace(std::move(*s));
    auto tables = tablesIn(*p.session);
    if (!tables) {
        p.error = tables.error().message;
        p.reason = "other";
        p.session.reset();
        return p;
    }
    p.tables = *tables;
    return p;
}

Probe probe(const config::Database& setting) {
    if (auto s = config::checkDatabase(setting); !s) return Probe{{}, {}, Tables::None, s.error().message, "settings"};
    auto pool = db::Pool::open(setting);
    if (!pool) return Probe{{}, {}, Tables::None, pool.error().message, "settings"};
    (*pool)->setLimits(1, 0);  // one connection, closed with the probe
    return probe(*pool);
}

}  // namespace

Result<config::Database> App::completed(const DatabaseForm& form) const {
    config::Database d = form.database;
    SettingsPtr saved = settings_.load();
    if (form.keepSavedPassword) d.password = *saved ? (*saved)->database.password : std::string();
    if (*saved) d.station = (*saved)->database.station;  // the page does not edit it
    return d;
}

void App::usePool(const config::Database& setting) {
    auto pool = db::Pool::open(withStation(setting));
    if (!pool) return;  // the setting was checked before it was saved
    (*pool)->setLimits(10, 5);
    db_.store(*pool);  // calls in flight finish on the pool they took; it closes after the last of them
}

DatabaseSettingsAnswer App::GetDatabaseSettings() {
    DatabaseSettingsAnswer a;
    SettingsPtr settings = settings_.load();
    if (!*settings) {
        const bool unset = settings->error().code == config::kNoSettingsFile;
        a.state = unset ? "unset" : "invalid";
        a.reason = settings->error().code == config::kSealedPasswordUnreadable ? "sealed" : "settings";
        a.error = unset ? std::string() : settings->error().message;
        return a;
    }
    a.database = (*settings)->database;
    a.hasPassword = !a.database.password.empty();
    a.database.password.clear();
    // The service's own pool, as the operations use it; before start-up has opened it, one of its own.
    auto pool = db_.load();
    Probe p = pool ? probe(pool) : probe((*settings)->database);
    if (!p.session) {
        a.state = p.reason == "settings" ? "invalid" : "unreachable";
        a.reason = p.reason;
        a.error = p.error;
    } else if (p.tables != Tables::All) {
        a.state = "no_tables";
        a.reason = "tables";
    } else {
        a.state = "ready";
    }
    return a;
}

DatabaseTestAnswer App::TestDatabaseSettings(const DatabaseForm& form) {
    auto setting = completed(form);
    if (!setting) return {false, setting.error().message, "settings", Tables::None};
    Probe p = probe(*setting);
    if (!p.session) return {false, p.error, p.reason, Tables::None};
    return {true, "", "", p.tables};
}

DatabaseSaveAnswer App::SaveDatabaseSettings(const DatabaseForm& form) {
    std::lock_guard lock(saving_);
    if (settingsFile_.empty()) return {"this program was started without a settings file it may write", "settings"};
    auto setting = completed(form);
    if (!setting) return {setting.error().message, "settings"};
    {
        Probe p = probe(*setting);  // nothing is saved that does not connect
        if (!p.session) return {p.error, p.reason};
        if (form.createTables && p.tables != Tables::All)
            if (auto s = createTables(*p.session); !s) return {"the tables cannot be created: " + s.error().message, "tables"};
    }
    auto saved = config::saveDatabase(settingsFile_, *setting);
    if (!saved) return {saved.error().message, "settings"};
    const config::Database database = saved->database;
    settings_.store(std::make_shared<const Result<config::Settings>>(std::move(*saved)));
    usePool(database);
    migrateSchema();
    createHistory();
    return {};
}

}  // namespace tarnovel::ledger
