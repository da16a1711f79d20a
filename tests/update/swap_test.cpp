// The update scripts: the Windows text byte for byte, the POSIX text byte for byte, and the POSIX
// script run for real on a stand-in program.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "release.h"
#include "update/swap.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tarnovel::test::readFile;
using tarnovel::test::TempDir;
using tarnovel::test::writeFile;
using tarnovel::update::posixUpdateScript;
using tarnovel::update::windowsUpdateScript;

TEST(WindowsUpdateScript, KeepsTheOldExecutableUntilTheNewOneIsInPlace) {
    const std::string expected =
        "@echo off\n"
        "taskkill /f /im \"Velmora Manager.exe\" >nul 2>&1\n"
        "timeout /t 1 /nobreak >nul\n"
        "move /y \"%~dp0Velmora Manager.exe\" \"%~dp0Velmora Manager.exe.old\" >nul 2>&1\n"
        "move /y \"%~dp0Velmora Manager.exe.new\" \"%~dp0Velmora Manager.exe\" >nul 2>&1\n"
        "if not exist \"%~dp0Velmora Manager.exe\" move /y \"%~dp0Velmora Manager.exe.old\" \"%~dp0Velmora Manager.exe\" >nul 2>&1\n"
        "del /f /q \"%~dp0Velmora Manager.exe.old\" >nul 2>&1\n"
        "start \"\" \"%~dp0Velmora Manager.exe\"\n"
        "del /f /q \"%~dp0update.bat\"\n"
        "exit";
    EXPECT_EQ(windowsUpdateScript("Velmora Manager.exe"), expected);
}

TEST(WindowsUpdateScript, KeepsPercentSignsLiteral) {
    EXPECT_EQ(windowsUpdateScript("100%PATH%.exe"),
              "@echo off\n"
              "taskkill /f /im \"100%%PATH%%.exe\" >nul 2>&1\n"
              "timeout /t 1 /nobreak >nul\n"
              "move /y \"%~dp0100%%PATH%%.exe\" \"%~dp0100%%PATH%%.exe.old\" >nul 2>&1\n"
              "move /y \"%~dp0100%%PATH%%.exe.new\" \"%~dp0100%%PATH%%.exe\" >nul 2>&1\n"
              "if not exist \"%~dp0100%%PATH%%.exe\" move /y \"%~dp0100%%PATH%%.exe.old\" \"%~dp0100%%PATH%%.exe\" >nul 2>&1\n"
              "del /f /q \"%~dp0100%%PATH%%.exe.old\" >nul 2>&1\n"
              "start \"\" \"%~dp0100%%PATH%%.exe\"\n"
              "del /f /q \"%~dp0update.bat\"\n"
              "exit");
}

TEST(PosixUpdateScript, QuotesEveryPathAndArgument) {
    // Inside single quotes the shell expands nothing, so only the apostrophe needs care: it's
    // becomes 'it'\''s', which closes the quotes, adds an escaped apostrophe and opens them again.
    // The old program is kept as ".old" until the new one is in place, so a failed second rename
    // can be undone.
    const std::string expected =
        "#!/bin/sh\n"
        "# Replaces the program with its downloaded update once it has ended, then starts it again.\n"
        "pid=4242\n"
        "exe='/opt/my app/it'\\''s \"web\"'\n"
        "new='/opt/my app/it'\\''s \"web\".new'\n"
        "old='/opt/my app/it'\\''s \"web\".old'\n"
        "self='/opt/my app/update.sh'\n"
        "# Wait for the program to end (a zombie waiting for its parent counts as ended).\n"
        "while kill -0 \"$pid\" 2>/dev/null; do\n"
        "  case \"$(cat \"/proc/$pid/stat\" 2>/dev/null)\" in *') Z '*) break ;; esac\n"
        "  sleep 0.1\n"
        "done\n"
        "chmod +x \"$new\"\n"
        "if mv -f \"$exe\" \"$old\"; then\n"
        "  if mv -f \"$new\" \"$exe\"; then rm -f \"$old\"; else mv -f \"$old\" \"$exe\"; fi\n"
        "fi\n"
        "\"$exe\" '--port' '8080' '$(rm -rf ~)' '' </dev/null &\n"
        "rm -f \"$self\"\n";
    // The command substitution must arrive as plain text, and the empty argument must survive as
    // '' instead of vanishing.
    EXPECT_EQ(posixUpdateScript("/opt/my app/it's \"web\"", 4242, {"--port", "8080", "$(rm -rf ~)", ""}), expected);
}

// Runs the real script against a stand-in program: a shell script that records its arguments.
class PosixSwap : public ::testing::Test {
protected:
    // The space, apostrophe and double quotes in these names make the script fail if it leaves a
    // path unquoted.
    void SetUp() override {
        fs::create_directory(dir_.path() / "a b'c");
        exe_ = dir_.path() / "a b'c" / "the \"program\"";
        writeFile(exe_, program("old"));
        // The script runs chmod only on the ".new" file, so the old program needs its execute bit
        // here to start again after a restore.
        fs::permissions(exe_, fs::perms(0755));
    }

    // A stand-in program that writes its name and arguments, one a line, to "started".
    static std::string program(const std::string& name) {
        // The output is written to "started.tmp" and then renamed, so a waiting test cannot read a
        // half-written file. printf repeats its format for each argument, and an empty one gives
        // an empty line.
        return "#!/bin/sh\n"
               "out=\"$(dirname \"$0\")/started\"\n"
               "printf '%s\\n' " + name + " \"$@\" > \"$out.tmp\" && mv \"$out.tmp\" \"$out\"\n";
    }

    static pid_t spawn(std::vector<std::string> argv) {
        std::vector<char*> args;
        // The pointers refer into argv, which is taken by value so that its strings are writable
        // and live through the call. The list must end with a null pointer.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = -1;
        posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
        return pid;
    }

    bool waitFor(const fs::path& file) {
        // Waits at most 100 times 50 ms, about five seconds.
        for (int i = 0; i < 100 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return fs::exists(file);
    }

    // Starts the script for a running stand-in process, ends that process (leaving it a zombie for a
    // while, as a parent that is slow to collect it would) and waits for the restarted program.
    std::string swap(const std::vector<std::string>& args) {
        const pid_t running = spawn({"sleep", "60"});
        const fs::path script = dir_.path() / "a b'c" / "update.sh";
        writeFile(script, posixUpdateScript(exe_, running, args));
        const pid_t shell = spawn({"/bin/sh", script.string()});

        // The script polls every 0.1 s, so 300 ms gives it time for several rounds in which it
        // could wrongly go on.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(fs::exists(started())) << "the script must wait for the program to end";
        kill(running, SIGTERM);
        // This wait comes before the process is collected. Until then kill -0 still succeeds on
        // the zombie, so only the script's look at /proc can end its loop.
        EXPECT_TRUE(waitFor(started()));
        waitpid(running, nullptr, 0);
        int status = -1;
        // The program is started in the background before the script deletes itself, so the shell
        // must have ended before the script file is checked.
        waitpid(shell, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_FALSE(fs::exists(script));
        return readFile(started());
    }

    fs::path started() const { return exe_.parent_path() / "started"; }
    fs::path withSuffix(const char* s) const { return exe_.string() + s; }

    TempDir dir_;
    fs::path exe_;
};

TEST_F(PosixSwap, ReplacesTheProgramAndStartsItWithTheSameArguments) {
    writeFile(withSuffix(".new"), program("new"));
    fs::permissions(withSuffix(".new"), fs::perms(0644));  // the script makes it executable

    // "$HOME" comes back unexpanded, and the last empty argument accounts for the second newline
    // at the end.
    EXPECT_EQ(swap({"--port", "8080", "two words", "it's \"quoted\"", "$HOME", ""}),
              "new\n--port\n8080\ntwo words\nit's \"quoted\"\n$HOME\n\n");
    EXPECT_EQ(readFile(exe_), program("new"));
    EXPECT_FALSE(fs::exists(withSuffix(".new")));
    EXPECT_FALSE(fs::exists(withSuffix(".old")));
}

// The old program is moved to ".old", the move of the absent ".new" fails, and the old one is
// moved back and started with the new arguments.
TEST_F(PosixSwap, RestoresTheOldProgramWhenTheNewOneCannotBeMoved) {
    // No NAME.new: the second rename fails.
    EXPECT_EQ(swap({"--port", "1"}), "old\n--port\n1\n");
    EXPECT_EQ(readFile(exe_), program("old"));
    EXPECT_FALSE(fs::exists(withSuffix(".old")));
}

}  // namespace
