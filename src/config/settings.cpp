#include "config/settings.h"

#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "common/path_text.h"
#include "platform/files.h"
#include "platform/secret.h"

namespace tarnovel::config {
namespace {

// Given again to open a sealed password: a sealed blob of another program of the same user does not open.
constexpr std::string_view kPasswordEntropy = "Tarnovel settings file: [database] password, v1";

Error malformed(std::string_view origin, const std::string& what) {
    return Error{"settings " + std::string(origin) + ": " + what};
}

std::string hex(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::optional<std::string> unhex(std::string_view text) {
    auto value = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (text.size() % 2) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = value(text[i]), lo = value(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(char(hi * 16 + lo));
    }
    return out;
}

// A TOML basic string: quotes, backslashes and control characters escaped, the rest as it is (UTF-8).
std::string tomlString(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(char(c));
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20 || c == 0x7f) {
            static const char* digits = "0123456789ABCDEF";
            out += "\\u00";
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        } else {
            out.push_back(char(c));
        }
    }
    return out + "\"";
}

// Takes a string key of a table; `required` says whether it may be absent.
Result<std::string> text(const toml::table& t, const char* section, const char* key, bool required,
                         std::string_view origin) {
    // An optional key that is absent gives "", which callers can't tell from a key set to "". A
    // required key may still be empty, so callers that need content check for it themselves.
    const toml::node* n = t.get(key);
    if (!n) {
        if (required) return malformed(origin, std::string("missing key ") + section + "." + key);
        return std::string();
    }
    // value_exact does no conversion, so a number or boolean here is an error and is not turned
    // into text.
    if (auto s = n->value_exact<std::string>()) return *s;
    return malformed(origin, std::string("key ") + section + "." + key + " must be a string");
}

// Makes a misspelt optional key an error; otherwise `tsl = "verify"` would be ignored and tls
// would stay at its default.
Status onlyKnownKeys(const toml::table& t, const char* section, std::set<std::string_view> known,
                     std::string_view origin) {
    for (auto&& [k, _] : t)
        if (!known.count(k.str())) return malformed(origin, std::string("unknown key ") + section + "." + std::string(k.str()));
    return success();
}

Result<Database> database(const toml::table& root, std::string_view origin) {
    const toml::table* t = root["database"].as_table();
    if (!t) return malformed(origin, "missing table [database]");
    if (auto s = onlyKnownKeys(*t, "database",
                               {"host", "port", "socket", "user", "password", "protected_password", "name", "tls", "tls_ca", "station"},
                               origin);
        !s)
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
    for (auto [field, key] : {std::pair{&d.user, "user"}, {&d.name, "name"}}) {
        auto v = text(*t, "database", key, true, origin);
        if (!v) return v.error();
        *field = *v;
    }
    if (t->contains("protected_password")) {
        if (t->contains("password"))
            return malformed(origin, "keys database.password and database.protected_password are both given; keep one");
        auto sealedHex = text(*t, "database", "protected_password", true, origin);
        if (!sealedHex) return sealedHex.error();
        auto sealed = unhex(*sealedHex);
        if (!sealed) return malformed(origin, "key database.protected_password must be hexadecimal digits");
        auto password = platform::unprotect(*sealed, kPasswordEntropy);
        if (!password) {
            Error e = malformed(origin, "key database.protected_password: " + password.error().message +
                                            "; it was saved by another user or on another computer");
            e.code = kSealedPasswordUnreadable;
            return e;
        }
        d.password = std::move(*password);
        d.passwordProtected = true;
    } else {
        auto password = text(*t, "database", "password", true, origin);
        if (!password) return password.error();
        d.password = std::move(*password);
    }
    if (auto s = checkDatabase(d); !s) return malformed(origin, s.error().message);

    auto tls = text(*t, "database", "tls", false, origin);
    if (!tls) return tls.error();
    auto mode = tlsFromName(tls->empty() ? "preferred" : *tls);
    if (!mode) return malformed(origin, mode.error().message);
    d.tls = *mode;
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
    // Without the table the default Update is returned, which is not an error.
    if (!n) return u;
    const toml::table* t = n->as_table();
    if (!t) return malformed(origin, "[update] must be a table");
    if (auto s = onlyKnownKeys(*t, "update", {"base_url", "public_key"}, origin); !s) return s.error();
    auto base = text(*t, "update", "base_url", false, origin);
    if (!base) return base.error();
    auto key = text(*t, "update", "public_key", false, origin);
    if (!key) return key.error();
    // Trailing slashes are then stripped, so "x//" is kept as "x" and a path can be appended with
    // a single slash.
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
    // The table's presence is what turns backups on: an empty [backup] enables them with the
    // default folder.
    b.enabled = true;
    b.folder = folder->empty() ? defaultBackupFolder() : pathFromText(*folder);
    // Also refuses the default folder when its environment variables are unset, because it then
    // starts at "." and would depend on the working directory.
    if (!b.folder.is_absolute()) return malformed(origin, "key backup.folder must be an absolute path");
    return b;
}

}  // namespace

std::string_view tlsName(Tls tls) {
    switch (tls) {
        case Tls::Off: return "off";
        case Tls::Required: return "required";
        case Tls::Verify: return "verify";
        case Tls::Preferred: break;
    }
    return "preferred";
}

Result<Tls> tlsFromName(std::string_view name) {
    for (Tls t : {Tls::Off, Tls::Preferred, Tls::Required, Tls::Verify})
        if (tlsName(t) == name) return t;
    return Error{"key database.tls must be \"off\", \"preferred\", \"required\" or \"verify\""};
}

Status checkDatabase(const Database& d) {
    if (d.user.empty()) return Error{"key database.user is empty"};
    if (d.name.empty()) return Error{"key database.name is empty"};
    if (d.socket.empty() && d.host.empty()) return Error{"key database.host is empty"};
    if (d.socket.empty() && (d.port < 1 || d.port > 65535)) return Error{"key database.port must be between 1 and 65535"};
    return success();
}

std::filesystem::path defaultBackupFolder() {
#ifdef _WIN32
    // The wide call keeps characters that the ANSI code page can't hold.
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    return std::filesystem::path(local && *local ? local : L".") / L"Tarnovel" / L"backups";
#else
    // A variable that is set but empty counts as unset, here and in defaultPath.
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
    // toml++ reports bad syntax by throwing; it is caught here so that callers only ever see a
    // Result for it.
    try {
        root = toml::parse(text, origin);
    } catch (const toml::parse_error& e) {
        const auto& where = e.source().begin;
        return malformed(origin, "line " + std::to_string(where.line) + ": " + std::string(e.description()));
    }
    // A stray key outside any table is caught here too: a top-level `port = 1` is reported as
    // unknown table [port].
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
    std::error_code ec;
    if (!std::filesystem::exists(file, ec) && !ec) return Error{"settings " + origin + ": no such file", kNoSettingsFile};
    auto text = platform::readFile(file);
    if (!text) return malformed(origin, text.error().message);
    auto settings = parse(*text, origin);
    if (settings && !settings->database.password.empty() && !settings->database.passwordProtected &&
        platform::othersMayRead(file))
        return malformed(origin, "holds a password but can be read by group or others; not used (chmod 600 it)");
    return settings;
}

Result<Settings> saveDatabase(const std::filesystem::path& file, const Database& d) {
    const std::string origin = pathText(file);
    if (auto s = checkDatabase(d); !s) return malformed(origin, s.error().message);

    // The file's other tables, as they are now.
    toml::table rest;
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        auto old = platform::readFile(file);
        if (!old) return malformed(origin, old.error().message);
        try {
            rest = toml::parse(*old, origin);
        } catch (const toml::parse_error&) {
            // Not TOML at all: nothing in it can be kept in place, so it is kept whole beside.
            std::filesystem::path kept = file;
            kept += ".old";
            if (auto s = platform::replaceFile(kept, *old); !s) return s.error();
        }
        rest.erase("database");
    }

    std::string text = "[database]\n";
    auto line = [&](const char* key, const std::string& value) { text += std::string(key) + " = " + value + "\n"; };
    if (d.socket.empty()) {
        line("host", tomlString(d.host));
        line("port", std::to_string(d.port));
    } else {
        line("socket", tomlString(d.socket));
    }
    line("user", tomlString(d.user));
    if (platform::canProtect()) {
        auto sealed = platform::protect(d.password, kPasswordEntropy);
        if (!sealed) return sealed.error();
        line("protected_password", tomlString(hex(*sealed)));
    } else {
        line("password", tomlString(d.password));
    }
    line("name", tomlString(d.name));
    line("tls", tomlString(std::string(tlsName(d.tls))));
    if (!d.tlsCa.empty()) line("tls_ca", tomlString(d.tlsCa));
    if (!d.station.empty()) line("station", tomlString(d.station));
    if (!rest.empty()) {
        std::ostringstream others;
        others << toml::toml_formatter(rest);
        text += "\n" + others.str() + "\n";
    }

    auto settings = parse(text, origin);
    if (!settings) return settings.error();
    if (auto s = platform::replaceFile(file, text); !s) return s.error();
    return settings;
}

}  // namespace tarnovel::config
