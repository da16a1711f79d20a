#include "config/settings.h"

#include <cstdlib>
#include <set>
#include <toml++/toml.h>

#include "common/path_text.h"
#include "platform/files.h"

namespace tarnovel::config {
namespace {

Error malformed(std::string_view origin, const std::string& what) {
    return Error{"settings " + std::string(origin) + ": " + what};
}

// Takes a string key of a table; `required` says whether it may be absent.
Result<std::string> text(const toml::table& t, const char* section, const char* key, bool required,
                         std::string_view origin) {
    const toml::node* n = t.get(key);
    if (!n) {
        if (required) return malformed(origin, std::string("missing key ") + section + "." + key);
        return std::string();
    }
    if (auto s = n->value_exact<std::string>()) return *s;
    return malformed(origin, std::string("key ") + section + "." + key + " must be a string");
}

Status onlyKnownKeys(const toml::table& t, const char* section, std::set<std::string_view> known,
                     std::string_view origin) {
    for (auto&& [k, _] : t)
        if (!known.count(k.str())) return malformed(origin, std::string("unknown key ") + section + "." + std::string(k.str()));
    return success();
}

Result<Database> database(const toml::table& root, std::string_view origin) {
    const toml::table* t = root["database"].as_table();
    if (!t) return malformed(origin, "missing table [database]");
    if (auto s = onlyKnownKeys(*t, "database", {"host", "port", "socket", "user", "password", "name", "tls", "tls_ca", "station"}, origin); !s)
        return s.error();
    Database d;
    auto socket = text(*t, "database", "socket", false, origin);
    if (!socket) return socket.error();
    d.socket = *socket;
    bool viaTcp = d.socket.empty();
    auto host = text(*t, "database", "host", viaTcp, origin);
    if (!host) return host.error();
    d.host = *host;
    if (const toml::node* p = t->get("port")) {
        auto v = p->value_exact<int64_t>();
        if (!v) return malformed(origin, "key database.port must be an integer");
        if (*v < 1 || *v > 65535) return malformed(origin, "key database.port must be between 1 and 65535");
        d.port = unsigned(*v);
    } else if (viaTcp) {
        return malformed(origin, "missing key database.port");
    }
    for (auto [field, key] : {std::pair{&d.user, "user"}, {&d.password, "password"}, {&d.name, "name"}}) {
        auto v = text(*t, "database", key, true, origin);
        if (!v) return v.error();
        *field = *v;
    }
    if (d.user.empty()) return malformed(origin, "key database.user is empty");
    if (d.name.empty()) return malformed(origin, "key database.name is empty");
    if (viaTcp && d.host.empty()) return malformed(origin, "key database.host is empty");

    auto tls = text(*t, "database", "tls", false, origin);
    if (!tls) return tls.error();
    if (tls->empty() || *tls == "preferred") d.tls = Tls::Preferred;
    else if (*tls == "off") d.tls = Tls::Off;
    else if (*tls == "required") d.tls = Tls::Required;
    else if (*tls == "verify") d.tls = Tls::Verify;
    else return malformed(origin, "key database.tls must be \"off\", \"preferred\", \"required\" or \"verify\"");
    auto ca = text(*t, "database", "tls_ca", false, origin);
    if (!ca) return ca.error();
    d.tlsCa = *ca;
    auto station = text(*t, "database", "station", false, origin);
    if (!station) return station.error();
    d.station = *station;
    return d;
}

Result<Update> update(const toml::table& root, std::string_view origin) {
    Update u;
    const toml::node* n = root.get("update");
    if (!n) return u;
    const toml::table* t = n->as_table();
    if (!t) return malformed(origin, "[update] must be a table");
    if (auto s = onlyKnownKeys(*t, "update", {"base_url", "public_key"}, origin); !s) return s.error();
    auto base = text(*t, "update", "base_url", false, origin);
    if (!base) return base.error();
    auto key = text(*t, "update", "public_key", false, origin);
    if (!key) return key.error();
    u.baseUrl = *base;
    while (!u.baseUrl.empty() && u.baseUrl.back() == '/') u.baseUrl.pop_back();
    u.publicKey = *key;
    return u;
}

Result<Backup> backup(const toml::table& root, std::string_view origin) {
    Backup b;
    const toml::node* n = root.get("backup");
    if (!n) return b;
    const toml::table* t = n->as_table();
    if (!t) return malformed(origin, "[backup] must be a table");
    if (auto s = onlyKnownKeys(*t, "backup", {"folder"}, origin); !s) return s.error();
    auto folder = text(*t, "backup", "folder", false, origin);
    if (!folder) return folder.error();
    b.enabled = true;
    b.folder = folder->empty() ? defaultBackupFolder() : pathFromText(*folder);
    if (!b.folder.is_absolute()) return malformed(origin, "key backup.folder must be an absolute path");
    return b;
}

}  // namespace

std::filesystem::path defaultBackupFolder() {
#ifdef _WIN32
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    return std::filesystem::path(local && *local ? local : L".") / L"Tarnovel" / L"backups";
#else
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "tarnovel" / "backups";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".local" / "share" / "tarnovel" / "backups";
#endif
}

std::filesystem::path defaultPath() {
#ifdef _WIN32
    const wchar_t* appdata = _wgetenv(L"APPDATA");
    return std::filesystem::path(appdata && *appdata ? appdata : L".") / L"Tarnovel" / L"config.toml";
#else
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg)
        return std::filesystem::path(xdg) / "tarnovel" / "config.toml";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : ".") / ".config" / "tarnovel" / "config.toml";
#endif
}

Result<Settings> parse(std::string_view text, std::string_view origin) {
    toml::table root;
    try {
        root = toml::parse(text, origin);
    } catch (const toml::parse_error& e) {
        const auto& where = e.source().begin;
        return malformed(origin, "line " + std::to_string(where.line) + ": " + std::string(e.description()));
    }
    for (auto&& [k, _] : root)
        if (k.str() != "database" && k.str() != "update" && k.str() != "backup")
            return malformed(origin, "unknown table [" + std::string(k.str()) + "]");
    Settings s;
    auto db = database(root, origin);
    if (!db) return db.error();
    s.database = std::move(*db);
    auto up = update(root, origin);
    if (!up) return up.error();
    s.update = std::move(*up);
    auto b = backup(root, origin);
    if (!b) return b.error();
    s.backup = std::move(*b);
    return s;
}

Result<Settings> load(const std::filesystem::path& file) {
    const std::string origin = pathText(file);
    auto text = platform::readFile(file);
    if (!text) return malformed(origin, text.error().message);
    auto settings = parse(*text, origin);
    if (settings && !settings->database.password.empty() && platform::othersMayRead(file))
        return malformed(origin, "holds a password but can be read by group or others; not used (chmod 600 it)");
    return settings;
}

}  // namespace tarnovel::config
