// The settings file: where it lives, reading it into Settings, and writing its [database] table.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace tarnovel::config {

enum class Tls { Off, Preferred, Required, Verify };

// "off", "preferred", "required", "verify"; and back (an error for any other text).
std::string_view tlsName(Tls tls);
Result<Tls> tlsFromName(std::string_view name);

// The code of the error that load() gives when there is no settings file at all.
inline constexpr int kNoSettingsFile = -20;
// ... and when the file's sealed password cannot be opened (another user, another computer).
inline constexpr int kSealedPasswordUnreadable = -21;

struct Database {
    std::string host;    // empty when socket is set
    unsigned port = 0;
    std::string socket;  // a local socket path instead of host and port
    std::string user;
    std::string password;
    std::string name;
    Tls tls = Tls::Preferred;
    std::string tlsCa;
    // The name of this computer in the history of changes (set on each connection as @tarnovel_station);
    // empty in the file: the computer's own name, filled in at start.
    std::string station;
    bool passwordProtected = false;  // read from protected_password (Windows) rather than in clear
};

// The rules every [database] table must meet: a host and a port, or a socket; a user; a database name.
Status checkDatabase(const Database& d);

struct Update {
    std::string baseUrl;    // empty: no update host configured
    std::string publicKey;  // minisign public key; empty: every download fails verification
};

// Backups of the database by mariadb-dump: only for the program's private server, whose set-up writes
// the [backup] table; a database of someone else's is backed up by whoever runs it.
struct Backup {
    bool enabled = false;          // the [backup] table is present
    std::filesystem::path folder;  // where the dumps go; set whenever enabled
};

struct Settings {
    Database database;
    Update update;
    Backup backup;
};

// $XDG_CONFIG_HOME/tarnovel/config.toml (default ~/.config/...); %APPDATA%\Tarnovel\config.toml on Windows.
std::filesystem::path defaultPath();

// $XDG_DATA_HOME/tarnovel/backups (default ~/.local/share/...); %LOCALAPPDATA%\Tarnovel\backups on Windows.
std::filesystem::path defaultBackupFolder();

// Reads and checks the file. The error text names the problem in one line and never holds the password.
// A file that holds a password and is readable by group or others is refused.
Result<Settings> load(const std::filesystem::path& file);

// The same rules, for text already in memory (`origin` names it in messages).
Result<Settings> parse(std::string_view toml, std::string_view origin);

// Writes `database` as the file's [database] table and keeps its other tables with their values; the
// file is replaced as a whole (platform::replaceFile), or made. Where the system can seal secrets for
// the user (Windows) the password is stored sealed, as protected_password, never in clear; elsewhere
// in clear, in a file only its owner may read. A file that cannot be read as TOML is kept beside as
// FILE.old. Nothing is written when the outcome would not load; gives the settings as load() reads them.
Result<Settings> saveDatabase(const std::filesystem::path& file, const Database& database);

}  // namespace tarnovel::config
