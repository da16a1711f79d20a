// The Windows build's foundation, run under Wine: Connector/C over TCP with Persian text, libsodium's
// signatures, the WebView2 loader linked in, and the executable's own resources.
#include <windows.h>

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>
#include <sodium.h>
#include <toml++/toml.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef TARNOVEL_WEBVIEW2
#include <WebView2.h>
#endif

namespace {

// --- the database -------------------------------------------------------------------------------

struct Server {
  // A setting absent from the file arrives here as an empty string or port 0, since test_server()
  // fills gaps with defaults instead of failing.
  std::string host, user, password, name;
  unsigned port = 0;
};

// The throwaway server's settings, from the file scripts/local-db writes.
std::optional<Server> test_server() {
  const char* path = std::getenv("TARNOVEL_TEST_CONFIG");
  // Only an unset variable counts as "no server". A path that is set but cannot be read or parsed
  // makes parse_file throw, so a broken configuration fails the test instead of skipping it.
  if (!path) return std::nullopt;
  const toml::table settings = toml::parse_file(path);
  const auto db = settings["database"];
  return Server{db["host"].value_or(std::string{}), db["user"].value_or(std::string{}),
                db["password"].value_or(std::string{}), db["name"].value_or(std::string{}),
                static_cast<unsigned>(db["port"].value_or(0))};
}

using Connection = std::unique_ptr<MYSQL, decltype(&mysql_close)>;

// The outcome of the connection is not returned: a failed attempt leaves its error in the handle,
// and callers read it with mysql_errno and mysql_error. The handle is therefore returned even
// after a refusal. The password is a separate argument, which overrides server.password, so that a
// test can offer a wrong one.
Connection connect_tcp(const Server& server, const std::string& password) {
  Connection db{mysql_init(nullptr), &mysql_close};
  // Options take effect only when set between mysql_init and mysql_real_connect. This one pins the
  // transport, so the host name cannot select a named pipe or shared memory instead of TCP.
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_options(db.get(), MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(db.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_real_connect(db.get(), server.host.c_str(), server.user.c_str(), password.c_str(),
                     server.name.c_str(), server.port, nullptr, 0);
  return db;
}

class WindowsDatabase : public testing::Test {
 protected:
  void SetUp() override {
    auto found = test_server();
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the bodies can rely
    // on server being filled in.
    if (!found) GTEST_SKIP() << "TARNOVEL_TEST_CONFIG names no test server (scripts/local-db start --test)";
    server = *found;
  }
  Server server;
};

TEST_F(WindowsDatabase, TextRoundTripsByteForByteThroughABoundParameter) {
  Connection db = connect_tcp(server, server.password);
  ASSERT_EQ(mysql_errno(db.get()), 0u) << mysql_error(db.get());
  // The table is temporary: it belongs to this connection and vanishes when that closes, so
  // repeated runs do not collide and need no cleanup.
  ASSERT_EQ(mysql_query(db.get(), "CREATE TEMPORARY TABLE smoke (id INT PRIMARY KEY, body VARCHAR(200)) "
                                  "CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"), 0)
      << mysql_error(db.get());

  // The expected count is in code points, as CHAR_LENGTH counts them, not in bytes. The emoji case
  // has 4 letters + space + emoji + space + 5 letters = 12 characters, but 8 + 1 + 4 + 1 + 5 = 19
  // bytes in UTF-8.
  struct Case { std::string text; unsigned long characters; };
  const std::vector<Case> cases = {
      {"مشتری: علی رضایی", 16},
      {"می\u200cخواهم ۱۴۰۳/۰۷/۲۵ — ۲٬۵۰۰٬۰۰۰ ریال", 36},  // zero-width non-joiner, Persian digits
      {"گچپژ 🙂 emoji", 12},                                 // letters outside Arabic, a 4-byte character
      {"", 0},
  };
  for (unsigned id = 0; id < cases.size(); ++id) {
    const std::string& text = cases[id].text;
    // Declared after db and local to the loop, so each statement is closed before the next round
    // and before the connection it belongs to.
    std::unique_ptr<MYSQL_STMT, decltype(&mysql_stmt_close)> insert{mysql_stmt_init(db.get()), &mysql_stmt_close};
    const std::string sql = "INSERT INTO smoke VALUES (" + std::to_string(id) + ", ?)";
    ASSERT_EQ(mysql_stmt_prepare(insert.get(), sql.c_str(), sql.size()), 0) << mysql_stmt_error(insert.get());
    MYSQL_BIND bind{};
    // The bind structure keeps pointers to this variable and to the text, not copies, so both must
    // stay alive and unchanged until mysql_stmt_execute has returned.
    unsigned long length = text.size();
    bind.buffer_type = MYSQL_TYPE_STRING;
    bind.buffer = const_cast<char*>(text.data());
    bind.buffer_length = length;
    bind.length = &length;
    ASSERT_EQ(mysql_stmt_bind_param(insert.get(), &bind), 0) << mysql_stmt_error(insert.get());
    ASSERT_EQ(mysql_stmt_execute(insert.get()), 0) << mysql_stmt_error(insert.get());

    const std::string select = "SELECT body, CHAR_LENGTH(body) FROM smoke WHERE id = " + std::to_string(id);
    ASSERT_EQ(mysql_query(db.get(), select.c_str()), 0) << mysql_error(db.get());
    // Storing the whole result on the client frees the connection for the next round's statement;
    // with rows still pending, the server would refuse new commands as out of sync.
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result{mysql_store_result(db.get()), &mysql_free_result};
    ASSERT_TRUE(result);
    MYSQL_ROW row = mysql_fetch_row(result.get());
    ASSERT_NE(row, nullptr);
    const unsigned long* lengths = mysql_fetch_lengths(result.get());
    // The length comes from the server's reply rather than from a terminator, so the comparison
    // covers exactly the bytes that were stored.
    EXPECT_EQ(std::string(row[0], lengths[0]), text);
    // Counted by the server: the text arrived as characters, not as bytes of another code page.
    EXPECT_EQ(std::stoul(row[1]), cases[id].characters) << text;
  }
}

TEST_F(WindowsDatabase, AWrongPasswordIsRefusedWithTheServersReason) {
  // Appending a character makes the password differ from the configured one whatever that is, so
  // the server must be reached and must do the refusing.
  Connection db = connect_tcp(server, server.password + "x");
  EXPECT_EQ(mysql_errno(db.get()), static_cast<unsigned>(ER_ACCESS_DENIED_ERROR));
  EXPECT_NE(std::string(mysql_error(db.get())).find("Access denied"), std::string::npos) << mysql_error(db.get());
}

TEST(WindowsDatabaseOffline, NoServerOnThePortIsAConnectionErrorWithWinsocksReason) {
  // Port 1 on loopback: nothing listens there.
  Connection db = connect_tcp(Server{"127.0.0.1", "nobody", "", "none", 1}, "");
  // A client-side code from errmsg.h, unlike the server-side code in the test above: no server
  // ever answered.
  EXPECT_EQ(mysql_errno(db.get()), static_cast<unsigned>(CR_CONNECTION_ERROR)) << mysql_error(db.get());
  // WSAECONNREFUSED: the error came from Winsock, not from a POSIX layer.
  EXPECT_NE(std::string(mysql_error(db.get())).find("(10061)"), std::string::npos) << mysql_error(db.get());
}

// --- signatures ---------------------------------------------------------------------------------

std::vector<unsigned char> from_hex(const std::string& hex) {
  // Two hex digits make one byte, so a 64-digit seed needs 32 bytes. The final resize trims the
  // buffer to the count actually decoded.
  std::vector<unsigned char> bytes(hex.size() / 2);
  size_t written = 0;
  sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, &written, nullptr);
  bytes.resize(written);
  return bytes;
}

// Ed25519 test vectors 1 and 2 of RFC 8032.
struct Vector { const char* seed; const char* public_key; const char* message; const char* signature; };
const Vector vectors[] = {
    {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
};

TEST(WindowsSodium, SignsAndVerifiesTheKnownVectorsAndRejectsAnyChangedByte) {
  // sodium_init returns 0 the first time, 1 if it had already run and -1 on failure, so every
  // non-negative value is fine.
  ASSERT_GE(sodium_init(), 0);
  for (const Vector& v : vectors) {
    const auto seed = from_hex(v.seed), message = from_hex(v.message), expected = from_hex(v.signature);
    unsigned char public_key[crypto_sign_PUBLICKEYBYTES], secret_key[crypto_sign_SECRETKEYBYTES];
    // The call takes no length: it reads crypto_sign_SEEDBYTES (32) bytes, so each seed in the
    // table must decode to that size.
    ASSERT_EQ(crypto_sign_seed_keypair(public_key, secret_key, seed.data()), 0);
    EXPECT_EQ(std::vector<unsigned char>(public_key, public_key + sizeof public_key), from_hex(v.public_key));

    std::vector<unsigned char> signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), secret_key);
    // Ed25519 signing is deterministic, with no random nonce, which is why the signature can be
    // compared with a fixed value.
    EXPECT_EQ(signature, expected);
    EXPECT_EQ(crypto_sign_verify_detached(signature.data(), message.data(), message.size(), public_key), 0);

    auto forged = signature;
    // One flipped bit in the first half of the 64-byte signature is enough to make verification
    // fail.
    forged[10] ^= 0x01;
    EXPECT_NE(crypto_sign_verify_detached(forged.data(), message.data(), message.size(), public_key), 0);
    auto altered = message;
    // Appending works for a message of any length, including none, where there would be no byte to
    // flip.
    altered.push_back(0x00);
    EXPECT_NE(crypto_sign_verify_detached(signature.data(), altered.data(), altered.size(), public_key), 0);
  }
}

// --- the WebView2 loader ------------------------------------------------------------------------

#ifdef TARNOVEL_WEBVIEW2
struct EnvironmentCreated : ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler {
  // Set by Invoke and read by the test once the creation call has returned.
  bool called = false;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Success adds no reference because the object's lifetime does not depend on a count.
    if (iid == IID_IUnknown || iid == IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    // COM requires the out pointer to be null when the interface is refused.
    return E_NOINTERFACE;
  }
  // Lives on the test's stack and outlives every call.
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  // Never deletes, since the object is not on the heap; the constant only has to be non-zero.
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE Invoke(HRESULT, ICoreWebView2Environment* environment) override {
    called = true;
    if (environment) environment->Release();
    return S_OK;
  }
};

// Wine has no WebView2 runtime: the loader must say so with an error, not crash, and never call back.
TEST(WindowsWebView2Loader, WithoutARuntimeBothEntryPointsAnswerFileNotFound) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  LPWSTR version = nullptr;
  const HRESULT found = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
  // The loader allocates the string with the COM task allocator, so the caller has to free it. On
  // a machine with a runtime the expectations below do not apply.
  if (SUCCEEDED(found) && version) {
    CoTaskMemFree(version);
    GTEST_SKIP() << "a WebView2 runtime is installed here";
  }
  EXPECT_EQ(found, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));

  EnvironmentCreated handler;
  // The three nulls ask for the installed runtime, the default user data folder and default
  // options.
  const HRESULT created = CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr, &handler);
  EXPECT_EQ(created, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(handler.called);
  CoUninitialize();
}

// The C runtime's own variable, declared with C linkage so that the name matches its unmangled
// symbol.
extern "C" uintptr_t __security_cookie;

// The loader's stack checks compare against a secret of this process, not the well-known start value.
TEST(WindowsWebView2Loader, StackCookieIsRandomisedBeforeMain) {
  EXPECT_NE(__security_cookie, 0u);
  EXPECT_NE(__security_cookie, 0x00002B992DDFA232ull);
}

extern "C" void _Init_thread_header(int* guard);
extern "C" void _Init_thread_footer(int* guard);

// Runs `body(i)` on `count` threads that all start at once.
template <class F>
void atOnce(int count, F body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < count) std::this_thread::yield();
      body(i);
    });
  for (auto& t : threads) t.join();
}

// The guarded statics of the loader: of the threads that reach a static together, exactly one
// initialises it, and none goes on before it is done.
TEST(WindowsWebView2Loader, AStaticIsInitialisedOnceWhenThreadsReachItTogether) {
  for (int round = 0; round < 50; ++round) {
    int guard = 0;
    std::atomic<int> initialised{0}, sawUnfinished{0};
    std::atomic<bool> done{false};
    atOnce(8, [&](int) {
      _Init_thread_header(&guard);
      if (guard == -1) {
        ++initialised;
        std::this_thread::yield();  // others arrive meanwhile and must wait
        done = true;
        _Init_thread_footer(&guard);
      } else if (!done) {
        ++sawUnfinished;
      }
    });
    ASSERT_EQ(initialised.load(), 1) << "round " << round;
    ASSERT_EQ(sawUnfinished.load(), 0) << "round " << round;
    ASSERT_EQ(guard, 1);
  }
}

// The entry points themselves, from many threads at once: each answers as it does alone.
TEST(WindowsWebView2Loader, EntryPointsAnswerAlikeFromManyThreadsAtOnce) {
  std::vector<HRESULT> found(8), compared(8);
  std::vector<int> order(8, 2);
  atOnce(8, [&](int i) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    LPWSTR version = nullptr;
    found[i] = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
    CoTaskMemFree(version);
    compared[i] = CompareBrowserVersions(L"94.0.992.31", L"120.0.2210.91", &order[i]);
    CoUninitialize();
  });
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(found[i], found[0]) << "thread " << i;
    EXPECT_EQ(compared[i], S_OK) << "thread " << i;
    EXPECT_EQ(order[i], -1) << "thread " << i;
  }
}
#endif

// --- the executable's resources -----------------------------------------------------------------

std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
  // The block name is language 0409 (US English) followed by code page 04B0 (1200, Unicode). It
  // must match the block in the version resource, or every lookup comes back empty.
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return {};
  // The length counts the terminating null: "Tarnovel" is reported as 9 and copied as 8
  // characters. The value points into info, hence the copy.
  return std::wstring(static_cast<const wchar_t*>(value), length - 1);
}

TEST(WindowsResources, VersionCarriesTheProductNameAndTheProjectVersion) {
  wchar_t self[MAX_PATH];
  // A null module means the running executable, so the resources checked are those linked into
  // this test program.
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::vector<char> info(GetFileVersionInfoSizeW(self, nullptr));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(GetFileVersionInfoW(self, 0, static_cast<DWORD>(info.size()), info.data()));

  const std::string version = TARNOVEL_VERSION;
  EXPECT_EQ(version_string(info, L"ProductName"), L"Tarnovel");
  EXPECT_EQ(version_string(info, L"ProductVersion"), std::wstring(version.begin(), version.end()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The high word is the major number and the low word the minor: 0x00010002 becomes "1.2". The
  // comparison therefore holds only while TARNOVEL_VERSION has exactly two parts.
  const std::string numeric = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS));
  EXPECT_EQ(numeric, version);
}

TEST(WindowsResources, IconHoldsEverySizeWindowsPicksFrom) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
  ASSERT_NE(found, nullptr);
  const auto* group = static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found)));
  ASSERT_NE(group, nullptr);
  // GRPICONDIR: three WORDs, then one 14-byte entry per image whose first byte is the width (0 = 256).
  const WORD count = *reinterpret_cast<const WORD*>(group + 4);
  std::set<int> widths;
  for (WORD i = 0; i < count; ++i) {
    // Entries follow the 6-byte header, so the third image's width is at offset 6 + 14 * 2 = 34.
    const BYTE width = group[6 + 14 * i];
    widths.insert(width == 0 ? 256 : width);
  }
  // The set merges images of the same width, such as several colour depths, and equality fails on
  // an extra size as well as a missing one.
  EXPECT_EQ(widths, (std::set<int>{16, 24, 32, 48, 64, 256}));
}

TEST(WindowsResources, ManifestAsksForUtf8AndPerMonitorAwareness) {
  HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(found, nullptr);
  // Resource data carries no terminating null, so the size has to be passed explicitly.
  const std::string manifest(static_cast<const char*>(LockResource(LoadResource(nullptr, found))),
                             SizeofResource(nullptr, found));
  // These are plain substring searches. "<activeCodePage" is left unclosed so that attributes on
  // the element do not matter.
  for (const char* setting : {"PerMonitorV2", "<activeCodePage", "asInvoker", "Microsoft.Windows.Common-Controls",
                              "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
    EXPECT_NE(manifest.find(setting), std::string::npos) << setting;
  }
  // The system read it: the process's narrow code page is UTF-8.
  EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
}

}  // namespace
