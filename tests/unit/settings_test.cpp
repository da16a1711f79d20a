// The settings file: accepted forms, and every malformed form named in one line without the password.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#else
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "config/settings.h"

using namespace tarnovel;

namespace {

// TlsModes inserts a line in front of "[update]", so that header has to stay directly after the
// keys of [database].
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
    // kGood has no tls key, so this is the default.
    EXPECT_EQ(s->database.tls, config::Tls::Preferred);
    EXPECT_EQ(s->update.baseUrl, "http://127.0.0.1:8080");  // trailing slash dropped
    EXPECT_EQ(s->update.publicKey, "RWQkey");
}

// A socket path replaces host and port together. The [update] table is left out as well, which is
// accepted and leaves the base URL empty.
TEST(Settings, SocketInsteadOfHostAndPort) {
    auto s = config::parse("[database]\nsocket = \"/run/db.sock\"\nuser = \"u\"\npassword = \"p\"\nname = \"n\"\n", "t");
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->database.socket, "/run/db.sock");
    EXPECT_TRUE(s->update.baseUrl.empty());
}

// Backups are taken only when the [backup] table is there, into its folder or the default one.
TEST(Settings, BackupTable) {
    // Ends with a line break so that further tables can be appended to it.
    const std::string db = "[database]\nhost = \"h\"\nport = 1\nuser = \"u\"\npassword = \"p\"\nname = \"n\"\n";
#ifdef _WIN32
    // Escaped twice: four backslashes here are two in the TOML text, which its parser reads as one
    // in the path.
    const std::string folder = "C:\\\\backups\\\\تارنول";
    // Written in wide characters because a narrow string would be converted through the current
    // code page on Windows, and the Persian letters might not survive that.
    const std::filesystem::path expected = L"C:\\backups\\\u062A\u0627\u0631\u0646\u0648\u0644";
#else
    const std::string folder = "/srv/backups/تارنول";
    const std::filesystem::path expected = std::u8string(u8"/srv/backups/تارنول");
#endif
    auto none = config::parse(db, "t");
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_FALSE(none->backup.enabled);
    auto named = config::parse(db + "[backup]\nfolder = \"" + folder + "\"\n", "t");
    ASSERT_TRUE(named) << named.error().message;
    EXPECT_TRUE(named->backup.enabled);
    EXPECT_EQ(named->backup.folder, expected);
    auto unnamed = config::parse(db + "[backup]\n", "t");
    ASSERT_TRUE(unnamed) << unnamed.error().message;
    EXPECT_TRUE(unnamed->backup.enabled);
    EXPECT_EQ(unnamed->backup.folder, config::defaultBackupFolder());
}

TEST(Settings, TlsModes) {
    for (auto [text, mode] : {std::pair{"off", config::Tls::Off}, {"preferred", config::Tls::Preferred},
                              {"required", config::Tls::Required}, {"verify", config::Tls::Verify}}) {
        // Replacing zero characters at the position of "[update]" is an insertion, so the new line
        // becomes the last key of [database]. Added at the end of the text it would belong to
        // [update] instead.
        std::string toml = std::string(kGood).replace(std::string(kGood).find("[update]"), 0,
                                                      "tls = \"" + std::string(text) + "\"\n");
        auto s = config::parse(toml, "t");
        ASSERT_TRUE(s) << text << ": " << s.error().message;
        EXPECT_EQ(s->database.tls, mode) << text;
    }
}

// Unknown keys are errors rather than ignored, which is how the misspelt pasword is reported. A
// key belongs to the table opened last, so backup = 1 after the database keys is named
// database.backup. The final case breaks the TOML syntax itself, and its message still has to give
// the line.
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
        {"[database]\nhost = \"h\"\nport = 1\nuser = \"u\"\npassword = \"p\"\nname = \"n\"\n[backup]\nfolder = \"rel/dir\"\n", "backup.folder must be an absolute path"},
        {"[database]\nhost = \"h\"\nport = 1\nuser = \"u\"\npassword = \"p\"\nname = \"n\"\n[backup]\nkeep = 3\n", "unknown key backup.keep"},
        {"[database]\nhost = \"h\"\nport = 1\nuser = \"u\"\npassword = \"p\"\nname = \"n\"\nbackup = 1\n", "unknown key database.backup"},
        {"[database]\nhost = \"h\"\nport = 1\nuser = \"u\"\npassword = \"p\"\nname = \"n\"\n[backup]\nfolder = 1\n", "backup.folder must be a string"},
        {"[database\nhost = ", "line 1"},
    };
    for (const Case& c : cases) {
        auto s = config::parse(c.toml, "cfg.toml");
        ASSERT_FALSE(s) << c.toml;
        const std::string& m = s.error().message;
        EXPECT_NE(m.find(c.mentions), std::string::npos) << m;
        // The label given to parse has to appear in the message, so that the reader knows which
        // file to mend.
        EXPECT_NE(m.find("cfg.toml"), std::string::npos) << m;
        EXPECT_EQ(m.find('\n'), std::string::npos) << m;
        // Searched with its quotes, because a bare p also occurs in ordinary words such as port.
        // This would catch a message that quotes the offending line of the file.
        EXPECT_EQ(m.find("\"p\""), std::string::npos) << m;
    }
}

// Who may read the file: only its owner, or also other users.
enum class Readers { Owner, Others };

class SettingsFile : public ::testing::Test {
protected:
    // The random number keeps test runs on the same machine out of each other's folders. file is
    // initialised from dir, so dir has to be declared first.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tarnovel-settings-" + std::to_string(std::random_device{}()));
    std::filesystem::path file = dir / "config.toml";
    void SetUp() override { std::filesystem::create_directories(dir); }
    // Googletest calls this after a failed assertion or a skip as well, so the folder goes in
    // those cases too.
    void TearDown() override { std::filesystem::remove_all(dir); }
#ifdef _WIN32
    // An access list of its own: full access for the owner, and read access for Everyone when asked.
    void write(const std::string& text, Readers readers) {
        // The temporary stream closes at the end of this statement, so the text is written out
        // before the access list changes.
        std::ofstream(file) << text;
        EXPLICIT_ACCESS_W access[2] = {};
        // Arrays rather than literals, because the API takes non-const pointers. Both names are
        // keywords that Windows resolves to the account running the test and to the Everyone
        // group.
        wchar_t owner[] = L"CURRENT_USER", everyone[] = L"EVERYONE";
        BuildExplicitAccessWithNameW(&access[0], owner, GENERIC_ALL, SET_ACCESS, NO_INHERITANCE);
        BuildExplicitAccessWithNameW(&access[1], everyone, GENERIC_READ, SET_ACCESS, NO_INHERITANCE);
        PACL acl = nullptr;
        // The count decides whether Everyone gets in: with 1 the second entry is ignored, so the
        // owner's has to come first. No old list is passed, which means the new one holds these
        // entries and nothing else.
        ASSERT_EQ(SetEntriesInAclW(readers == Readers::Others ? 2 : 1, access, nullptr, &acl), ERROR_SUCCESS);
        // The protected flag keeps out entries inherited from the folder, which could let others
        // read a file meant to be private and would upset the count below. The result is kept in a
        // variable so that acl is freed before an assertion can return.
        const DWORD set = SetNamedSecurityInfoW(const_cast<wchar_t*>(file.c_str()), SE_FILE_OBJECT,
                                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                                nullptr, nullptr, acl, nullptr);
        LocalFree(acl);
        ASSERT_EQ(set, ERROR_SUCCESS);
        // Wine keeps no access list where the file system cannot store one and makes one up from the
        // POSIX permission bits instead: then the list set here is not the file's, and there is nothing
        // to test.
        PACL now = nullptr;
        PSECURITY_DESCRIPTOR sd = nullptr;
        ASSERT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                        &now, nullptr, &sd),
                  ERROR_SUCCESS);
        // One entry is expected for the owner alone, two with Everyone. now points into the memory
        // of sd, so this has to be worked out before sd is freed.
        const bool kept = now && now->AceCount == (readers == Readers::Others ? 2 : 1);
        LocalFree(sd);
        if (!kept) GTEST_SKIP() << "this file system keeps no access lists (Wine makes them up from the POSIX bits)";
    }
    // The element type differs by platform, Readers here and mode_t on POSIX, and the loop over it
    // picks the matching overload of write.
    static constexpr Readers kOthersModes[] = {Readers::Others};
#else
    void write(const std::string& text, Readers readers) { write(text, readers == Readers::Owner ? 0600 : 0644); }
    void write(const std::string& text, mode_t mode) {
        std::ofstream(file) << text;
        // An explicit chmod, because the mode of a newly created file depends on the umask of
        // whoever runs the tests.
        chmod(file.c_str(), mode);
    }
    // Read access for group and others together, for the group alone, and for others alone: each
    // bit has to be enough for a refusal.
    static constexpr mode_t kOthersModes[] = {0644, 0640, 0604};
#endif
};

TEST_F(SettingsFile, PrivateFileIsRead) {
    write(kGood, Readers::Owner);
    // A skip inside write returns from write alone, so the test has to stop itself here.
    if (IsSkipped()) return;
    auto s = config::load(file);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->database.name, "ledger");
}

// The contents are the same as in the accepted file, which leaves the permissions as the reason
// for the refusal. The message has to give that reason without repeating the password.
TEST_F(SettingsFile, PasswordReadableByOthersIsRefused) {
    for (auto readers : kOthersModes) {
        write(kGood, readers);
        if (IsSkipped()) return;
        auto s = config::load(file);
        ASSERT_FALSE(s);
        EXPECT_NE(s.error().message.find("group or others"), std::string::npos);
        EXPECT_EQ(s.error().message.find("s3cret-pass"), std::string::npos);
    }
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsMalformed) {
    // A folder opens on some systems but cannot be read.
    auto s = config::load(dir);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message, "settings " + dir.string() + ": cannot be read");
    // No file at all is told apart: the program has not been set up yet.
    auto absent = config::load(dir / "absent.toml");
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().code, config::kNoSettingsFile);
}

// A save replaces [database] and keeps the rest; the password comes back as it was given, and where
// the system can seal it (Windows) the file never holds it in clear.
TEST_F(SettingsFile, SaveKeepsTheOtherTablesAndReadsBack) {
    // Written plainly: the save reads any file it may, and leaves one only its owner can read.
    std::ofstream(file) << kGood << "[backup]\nfolder = \"" << (dir / "b").generic_string() << "\"\n";
    config::Database d;
    d.host = "db.example";
    d.port = 3307;
    d.user = "کاربر";
    d.password = "q\"\\\"\"\"\n\r\t رمز 🔑";
    d.name = "ledger2";
    d.tls = config::Tls::Required;
    auto saved = config::saveDatabase(file, d);
    ASSERT_TRUE(saved) << saved.error().message;
    auto s = config::load(file);
    ASSERT_TRUE(s) << s.error().message;
    for (const config::Settings* x : {&*saved, &*s}) {
        EXPECT_EQ(x->database.host, "db.example");
        EXPECT_EQ(x->database.port, 3307u);
        EXPECT_EQ(x->database.user, "کاربر");
        EXPECT_EQ(x->database.password, d.password);
        EXPECT_EQ(x->database.tls, config::Tls::Required);
        EXPECT_EQ(x->update.baseUrl, "http://127.0.0.1:8080");
        EXPECT_EQ(x->update.publicKey, "RWQkey");
        EXPECT_TRUE(x->backup.enabled);
    }
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#ifdef _WIN32
    EXPECT_TRUE(s->database.passwordProtected);
    EXPECT_EQ(text.find("\npassword ="), std::string::npos) << text;
    EXPECT_NE(text.find("\nprotected_password = \""), std::string::npos) << text;
    EXPECT_EQ(text.find("رمز"), std::string::npos) << text;
#else
    EXPECT_FALSE(s->database.passwordProtected);
    EXPECT_NE(text.find("password = "), std::string::npos) << text;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    EXPECT_FALSE(std::filesystem::exists(dir / "config.toml.old"));
}

// A file that is not TOML at all cannot keep its tables in place: it is kept whole beside.
TEST_F(SettingsFile, SaveOverAFileThatIsNotTomlKeepsItBeside) {
    std::ofstream(file) << "[database\nhost = ";
    config::Database d;
    d.socket = "/run/db.sock";
    d.user = "u";
    d.name = "n";
    ASSERT_TRUE(config::saveDatabase(file, d));
    std::ifstream old(dir / "config.toml.old");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(old)), std::istreambuf_iterator<char>()), "[database\nhost = ");
    auto s = config::load(file);
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(s->database.socket, "/run/db.sock");
    // Nothing is written that would not load.
    d.name.clear();
    auto refused = config::saveDatabase(file, d);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("database.name is empty"), std::string::npos);
    EXPECT_TRUE(config::load(file));
}

TEST(Settings, ProtectedPassword) {
    const std::string db = "[database]\nhost = \"h\"\nport = 1\nuser = \"u\"\nname = \"n\"\n";
    auto both = config::parse(db + "password = \"p\"\nprotected_password = \"00\"\n", "t");
    ASSERT_FALSE(both);
    EXPECT_NE(both.error().message.find("both given"), std::string::npos);
    auto notHex = config::parse(db + "protected_password = \"zz\"\n", "t");
    ASSERT_FALSE(notHex);
    EXPECT_NE(notHex.error().message.find("hexadecimal"), std::string::npos);
    // Bytes that no user of this computer sealed: another user's or another computer's.
    auto foreign = config::parse(db + "protected_password = \"01000000d08c9ddf0115d1118c7a00c04fc297eb\"\n", "t");
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().code, config::kSealedPasswordUnreadable);
    EXPECT_NE(foreign.error().message.find("another user or on another computer"), std::string::npos)
        << foreign.error().message;
}

#ifdef _WIN32
TEST(Settings, DefaultPathIsUnderAppData) {
    _wputenv_s(L"APPDATA", L"C:\\Users\\پرویز\\AppData\\Roaming");
    EXPECT_EQ(config::defaultPath(), std::filesystem::path(L"C:\\Users\\پرویز\\AppData\\Roaming\\Tarnovel\\config.toml"));
}
#else
TEST(Settings, DefaultPathFollowsXdgConfigHome) {
    setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(config::defaultPath(), std::filesystem::path("/tmp/xdg-test/tarnovel/config.toml"));
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(config::defaultPath(), std::filesystem::path("/home/someone/.config/tarnovel/config.toml"));
}

// Backups count as data, not configuration, so they follow a different variable, and the fallback
// under HOME is .local/share.
TEST(Settings, DefaultBackupFolderFollowsXdgDataHome) {
    setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    EXPECT_EQ(config::defaultBackupFolder(), std::filesystem::path("/tmp/xdg-data/tarnovel/backups"));
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(config::defaultBackupFolder(), std::filesystem::path("/home/someone/.local/share/tarnovel/backups"));
}
#endif

}  // namespace
