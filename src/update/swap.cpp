// The update scripts for Windows and POSIX systems, and the hand-over to them.
#include "update/swap.h"

#include <fstream>
#include <system_error>

#include "common/path_text.h"
#include "platform/process.h"

namespace tarnovel::update {

namespace {

// Inside a batch file's double quotes only "%" still means something (variable expansion); doubled it
// stands for itself. Windows file names cannot hold double quotes or line breaks.
std::string batchQuoted(std::string_view path) {
    std::string out = "\"";
    for (char c : path) {
        if (c == '%') out += '%';
        out += c;
    }
    return out + '"';
}

// One sh word holding `s` exactly: single quotes, each ' written as '\''.
std::string shQuoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + '\'';
}

}  // namespace

std::string windowsUpdateScript(std::string_view base) {
    // cmd reads a batch file in the console's code page, which cannot spell every Persian folder name,
    // so the files are named through %~dp0, the script's own folder as the system gives it.
    const auto here = [](std::string_view name) { return "\"%~dp0" + batchQuoted(name).substr(1); };
    const std::string exe = here(base), old = here(std::string(base) + ".old");
    // The old executable waits as NAME.old until the new one is in place, and comes back if the new one
    // cannot be moved (a scanner holding it, say): a failed swap still leaves a program that starts.
    // Whether a move worked is read from the files, not from cmd's error level, which not every cmd sets.
    return "@echo off\n"
           "taskkill /f /im " + batchQuoted(base) + " >nul 2>&1\n"
           "timeout /t 1 /nobreak >nul\n"
           "move /y " + exe + " " + old + " >nul 2>&1\n"
           "move /y " + here(std::string(base) + ".new") + " " + exe + " >nul 2>&1\n"
           "if not exist " + exe + " move /y " + old + " " + exe + " >nul 2>&1\n"
           "del /f /q " + old + " >nul 2>&1\n"
           "start \"\" " + exe + "\n"
           "del /f /q " + here("update.bat") + "\n"
           "exit";
}

std::string posixUpdateScript(const std::filesystem::path& exe, long pid, const std::vector<std::string>& args) {
    const std::string e = exe.string();
    std::string run = "\"$exe\"";
    for (const std::string& a : args) run += " " + shQuoted(a);
    return "#!/bin/sh\n"
           "# Replaces the program with its downloaded update once it has ended, then starts it again.\n"
           "pid=" + std::to_string(pid) + "\n"
           "exe=" + shQuoted(e) + "\n"
           "new=" + shQuoted(e + ".new") + "\n"
           "old=" + shQuoted(e + ".old") + "\n"
           "self=" + shQuoted(updateScriptPath(exe).string()) + "\n"
           "# Wait for the program to end (a zombie waiting for its parent counts as ended).\n"
           "while kill -0 \"$pid\" 2>/dev/null; do\n"
           "  case \"$(cat \"/proc/$pid/stat\" 2>/dev/null)\" in *') Z '*) break ;; esac\n"
           "  sleep 0.1\n"
           "done\n"
           "chmod +x \"$new\"\n"
           "if mv -f \"$exe\" \"$old\"; then\n"
           "  if mv -f \"$new\" \"$exe\"; then rm -f \"$old\"; else mv -f \"$old\" \"$exe\"; fi\n"
           "fi\n" +
           run + " </dev/null &\n"
           "rm -f \"$self\"\n";
}

std::filesystem::path updateScriptPath(const std::filesystem::path& exe) {
#ifdef _WIN32
    return exe.parent_path() / "update.bat";
#else
    return exe.parent_path() / "update.sh";
#endif
}

void swapAndExit(const std::filesystem::path& exe) {
#ifdef _WIN32
    const std::string text = windowsUpdateScript(pathText(exe.filename()));
#else
    const std::string text = posixUpdateScript(exe, platform::processId(), platform::arguments());
#endif
    const std::filesystem::path script = updateScriptPath(exe);
    {
        std::ofstream out(script, std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::error_code ignored;
    std::filesystem::permissions(script, std::filesystem::perms(0644), std::filesystem::perm_options::replace, ignored);
    platform::startDetached(script);
    platform::exitNow(0);
}

}  // namespace tarnovel::update
