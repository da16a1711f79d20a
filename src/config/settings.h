// The settings file: where it lives, and reading it into Settings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/result.h"

namespace tarnovel::config {

enum class Tls { Off, Preferred, Required, Verify };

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
};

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

}  // namespace tarnovel::config
