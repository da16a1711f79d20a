// The settings file: accepted forms, and every malformed form named in one line without the password.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/settings.h"

using namespace tarnovel;

namespace {

const char* kGood = R"(
[database]
host = "127.0.0.1"
port = 3306
user = "tarnovel"
password = "s3cret-pass"
name = "ledger"
[update]
base_url = "http://127.0.0.1:8080/"
public_key = "RWQkey"
)";

TEST(Settings, ReadsEveryKey) {
    auto s = config::parse(kGood, "test");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->database.host, "127.0.0.1");
    EXPECT_EQ(s->database.port, 3306u);
    EXPECT_EQ(s->database.user, "tarnovel");
    EXPECT_EQ(s->database.password, "s3cret-pass");
    EXPECT_EQ(s->database.name, "ledger");
    EXPECT_EQ(s->database.tls, config::Tls::Preferred);
    EXPECT_EQ(s->update.baseUrl, "http://127.0.0.1:8080");  // trailing slash dropped
    EXPECT_EQ(s->update.publicKey, "RWQkey");
}

TEST(Settings, SocketInsteadOfHostAndPort) {
    auto s = config::parse("[database]\nsocket = \"/run/db.sock\"\nuser = \"u\"\npassword = \"p\"\nname = \"n\"\n", "t");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->database.socket, "/run/db.sock");
    EXPECT_TRUE(s->update.baseUrl.empty());
}

TEST(Settings, TlsModes) {
    for (auto [text, mode] : {std::pair{"off", config::Tls::Off}, {"preferred", config::Tls::Preferred},
                              {"required", config::Tls::Required}, {"verify", config::Tls::Verify}}) {
        std::string toml = std::string(kGood).replace(std::string(kGood).find("[update]"), 0,
                                                      "tls = \"" + std::string(text) + "\"\n");
        auto s = config::parse(toml, "t");
        ASSERT_TRUE(s) << text << ": " << s.error().message;
        EXPECT_EQ(s->database.tls, mode) << text;
    }
}

TEST(Settings, MalformedFormsAreNamed) {
    struct Case {
        const char* toml;
        const char* mentions;
    } cases[] = {
        {"", "missing table [database]"},
        {"[database]\nport = 1\nuser = \"u\"\npassword = \"p\"\nname = \"n\"\n", "database.host"},
        {"[database]\nhost = \"h\"\nuser = \"u\"\npassword = \"p\"\nname = \"n\"\n", "database.port"},
        {"[database]\nhost = \"h\"\nport = \"3306\"\nuser = \"u\"\npassword = \"p\"\nname = \"n\"\n", "port must be an integer"},
        {"[database]\nhost = \"h\"\nport = 70000\nuser = \"u\"\npassword = \"p\"\nname = \"n\"\n", "between 1 and 65535"},
        {"[database]\nhost = \"h\"\nport = 1\nuser = \"u\"\nname = \"n\"\n", "database.password"},
        {"[database]\nhost = \"h\"\nport = 1\nuser = 5\npassword = \"p\"\nname = \"n\"\n", "database.user must be a string"},
        {"[database]\nhost = \"h\"\nport = 1\nuser = \"u\"\npassword = \"p\"\nname = \"n\"\npasword = \"x\"\n", "unknown key database.pasword"},
        {"[database]\nhost = \"h\"\nport = 1\nuser = \"u\"\npassword = \"p\"\nname = \"n\"\ntls = \"maybe\"\n", "database.tls"},
        {"[database]\nhost = \"h\"\nport = 1\nuser = \"u\"\npassword = \"p\"\nname = \"n\"\n[update]\nbase_url = 8080\n", "update.base_url"},
        {"[database]\nhost = \"h\"\nport = 1\nuser = \"u\"\npassword = \"p\"\nname = \"n\"\n[extra]\n", "unknown table [extra]"},
        {"[database\nhost = ", "line 1"},
    };
    for (const Case& c : cases) {
        auto s = config::parse(c.toml, "cfg.toml");
        ASSERT_FALSE(s) << c.toml;
        const std::string& m = s.error().message;
        EXPECT_NE(m.find(c.mentions), std::string::npos) << m;
        EXPECT_NE(m.find("cfg.toml"), std::string::npos) << m;
        EXPECT_EQ(m.find('\n'), std::string::npos) << m;
        EXPECT_EQ(m.find("\"p\""), std::string::npos) << m;
    }
}

class SettingsFile : public ::testing::Test {
protected:
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tarnovel-settings-" + std::to_string(getpid()));
    std::filesystem::path file = dir / "config.toml";
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }
    void write(const std::string& text, mode_t mode) {
        std::ofstream(file) << text;
        chmod(file.c_str(), mode);
    }
};

TEST_F(SettingsFile, PrivateFileIsRead) {
    write(kGood, 0600);
    auto s = config::load(file);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->database.name, "ledger");
}

TEST_F(SettingsFile, PasswordReadableByOthersIsRefused) {
    for (mode_t mode : {0644, 0640, 0604}) {
        write(kGood, mode);
        auto s = config::load(file);
        ASSERT_FALSE(s) << std::oct << mode;
        EXPECT_NE(s.error().message.find("group or others"), std::string::npos);
        EXPECT_EQ(s.error().message.find("s3cret-pass"), std::string::npos);
    }
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsMalformed) {
    // Missing, or a folder: it opens on some systems but cannot be read.
    for (const auto& path : {dir / "absent.toml", dir}) {
        auto s = config::load(path);
        ASSERT_FALSE(s) << path;
        EXPECT_EQ(s.error().message, "settings " + path.string() + ": cannot be read");
    }
}

TEST(Settings, DefaultPathFollowsXdgConfigHome) {
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(config::defaultPath(), std::filesystem::path("/tmp/xdg-test/tarnovel/config.toml"));
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(config::defaultPath(), std::filesystem::path("/home/someone/.config/tarnovel/config.toml"));
}

}  // namespace
