// The whole update of a running browser host: a copy of tarnovel-web in a folder of its own finds a
// signed newer build on a loopback update host, installs it through the bridge, ends with status 0,
// and the new executable comes back on the same port with the same arguments.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "http_server.h"
#include "release.h"

// Plays both the web page and the update host for a separately spawned program. The test copies
// the executable, scripts the release routes and spawns the copy with its standard output on a
// pipe; an address line on that pipe is the signal that requests may start. bridgeCall then sends
// the check and the install, waitpid sees the old process end, and a second address line on the
// same pipe announces its successor. The fixture holds the path, process id and pipe end, so
// TearDown can still end the processes when an assertion stops the test early.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using tarnovel::test::HttpServer;
using tarnovel::test::readFile;
using tarnovel::test::Reply;
using tarnovel::test::SigningKey;
using tarnovel::test::TempDir;
using tarnovel::test::writeFile;

// Port 0, left by the zeroed address, lets the kernel choose a port, and getsockname tells which.
// The socket is closed before returning so that the spawned program can bind the port itself.
int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// One line from `fd`, waiting at most `limit`; empty when none came.
std::string readLine(int fd, std::chrono::milliseconds limit) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + limit;
    char c;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop look at its deadline again even when nothing
        // arrives.
        if (poll(&p, 1, 100) <= 0) continue;
        // One byte at a time, so nothing after the newline is taken from the pipe: the new
        // program's line is read by a later call. At end of file a partial line is dropped and the
        // answer is empty.
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return {};
}

struct Answer {
    long status = 0;  // 0: no answer
    std::string body;
};

// POST /bridge/NAME with a JSON array of arguments, as the page does.
Answer bridgeCall(int port, const std::string& token, const std::string& name, const json& args) {
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/bridge/" + name;
    const std::string body = args.dump();
    curl_slist* headers = curl_slist_append(nullptr, ("Authorization: Bearer " + token).c_str());
    headers = curl_slist_append(headers, "Content-Type: application/json");
    Answer a;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    // libcurl keeps only the pointer here, as it does with the header list, so `body` and
    // `headers` must live until the transfer is over.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    // The unary plus turns the lambda into a plain function pointer, which the variadic
    // curl_easy_setopt needs.
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* out) {
        static_cast<std::string*>(out)->append(d, s * n);
        return s * n;
    });
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &a.body);
    if (curl_easy_perform(curl.get()) == CURLE_OK) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &a.status);
    curl_slist_free_all(headers);
    return a;
}

// Processes whose executable is `exe` (the restarted program is no child of this test).
std::vector<pid_t> runningAs(const fs::path& exe) {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only the all-digit entries of /proc are processes; skipping the others also keeps
        // std::stoi below from throwing on a name.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        if (fs::read_symlink(entry.path() / "exe", ec) == exe) out.push_back(std::stoi(name));
    }
    return out;
}

class UpdateEndToEnd : public ::testing::Test {
protected:
    void TearDown() override {
        for (pid_t pid : runningAs(exe_)) kill(pid, SIGKILL);
        // A result of 0 means the child has not ended yet. It is killed and then waited for, so
        // that no zombie stays behind; a child that had already ended is reaped by the first call.
        if (old_ > 0 && waitpid(old_, nullptr, WNOHANG) == 0) {
            kill(old_, SIGKILL);
            waitpid(old_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    TempDir dir_;
    fs::path exe_;
    pid_t old_ = -1;
    int out_ = -1;
};

TEST_F(UpdateEndToEnd, ARunningBrowserHostReplacesItselfAndComesBackOnTheSamePort) {
    const fs::path built = TARNOVEL_WEB_EXE;
    ASSERT_TRUE(fs::exists(built)) << built;
    fs::create_directory(dir_.path() / "app");
    exe_ = dir_.path() / "app" / "tarnovel-web";
    fs::copy_file(built, exe_);

    // The newer build: the same program with a mark appended, signed as 1.8.
    const std::string release = readFile(built) + "\ntarnovel test release 1.8\n";
    const fs::path releaseFile = dir_.path() / "tarnovel-web-1.8";
    writeFile(releaseFile, release);
    const SigningKey key(dir_.path());
    HttpServer host;
    host.route("/update.json", Reply{200, json{{"version", "1.8"}, {"download_url", host.url("/tarnovel-web-1.8")}}.dump()});
    host.route("/tarnovel-web-1.8", Reply{200, release});
    // The signature's route is the download address with ".minisig" added; only the download
    // address is named in update.json.
    host.route("/tarnovel-web-1.8.minisig", Reply{200, key.sign(releaseFile, "version=1.8 file=tarnovel-web")});

    const fs::path config = dir_.path() / "app" / "config.toml";
    writeFile(config, "[database]\nhost = \"127.0.0.1\"\nport = 1\nuser = \"nobody\"\npassword = \"\"\nname = \"none\"\n"
                      "[update]\nbase_url = \"" + host.url() + "\"\npublic_key = \"" + key.publicKey() + "\"\n");
    fs::permissions(config, fs::perms(0600));

    // Start the copy with its standard output on a pipe; the restarted program inherits it.
    const int port = freePort();
    const std::string token = "e2e-token";
    int pipefd[2];
    // Close-on-exec keeps both original pipe ends out of the child. The copy that adddup2 makes as
    // descriptor 1 does not carry the flag, so standard output survives the exec.
    ASSERT_EQ(pipe2(pipefd, O_CLOEXEC), 0);
    out_ = pipefd[0];
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, pipefd[1], 1);
    std::vector<std::string> argv = {exe_.string(), "--config", config.string(), "--port", std::to_string(port),
                                     "--token", token};
    std::vector<char*> args;
    // These pointers lead into the strings of `argv`, which must stay unchanged until the spawn.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&old_, args[0], &files, nullptr, args.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    // With the test's own write end closed, readLine sees end of file once no program holds the
    // pipe, instead of waiting out its limit.
    close(pipefd[1]);
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/?token=" + token;
    ASSERT_EQ(readLine(out_, 30s), address);

    // The page's flow: the check finds 1.8, the install gets its download address.
    const Answer check = bridgeCall(port, token, "CheckForUpdate", json::array({"1.7"}));
    ASSERT_EQ(check.status, 200) << check.body;
    const json info = json::parse(check.body);
    ASSERT_EQ(info["has_update"], true) << check.body;
    EXPECT_EQ(info["version"], "1.8");

    const auto start = std::chrono::steady_clock::now();
    const Answer install = bridgeCall(port, token, "StartUpdate", json::array({info["download_url"]}));
    EXPECT_EQ(install.status, 202) << "a successful install says the server restarts: " << install.body;
    EXPECT_EQ(install.body, R"({"restarting":true})");
    // -1 reads as neither exited nor signalled, so if all 300 polls of 100 ms (30 s) find the
    // process running, the assertion below fails.
    int status = -1;
    for (int i = 0; i < 300 && waitpid(old_, &status, WNOHANG) == 0; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(WIFEXITED(status) || WIFSIGNALED(status)) << "the old program is still running";
    // The process has been reaped and its id may be given to another, so TearDown must not signal
    // it.
    old_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

    // The new program prints its address, the same one, and answers on it.
    ASSERT_EQ(readLine(out_, 30s), address);
    // The clock started before the install request, so the limit covers the download, the
    // verification, the old program's exit and the new one's start.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 15.0);
    const Answer again = bridgeCall(port, token, "CheckForUpdate", json::array({"1.8"}));
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(json::parse(again.body)["has_update"], false) << again.body;

    EXPECT_EQ(readFile(exe_), release);
    // The HTTP download carries only bytes and no file mode, so the execute permission has to be
    // set during the install.
    EXPECT_EQ(fs::status(exe_).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_EQ(runningAs(exe_).size(), 1u);
    // The script may outlive the new program's first answers, so it gets up to 50 polls of 100 ms,
    // 5 s, to disappear.
    for (int i = 0; i < 50 && fs::exists(dir_.path() / "app" / "update.sh"); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(dir_.path() / "app" / "update.sh"));
    EXPECT_FALSE(fs::exists(exe_.string() + ".old"));
    EXPECT_FALSE(fs::exists(exe_.string() + ".new"));
    std::printf("update: install call to the new program's address in %.2f s\n", seconds);
}

}  // namespace
