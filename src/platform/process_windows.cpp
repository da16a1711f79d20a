// The process services on Windows.
#include <windows.h>

#include <cstdlib>

#include "platform/process.h"

namespace tarnovel::platform {

Result<std::filesystem::path> executablePath() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return Error{"cannot find the running executable: error " + std::to_string(GetLastError())};
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

long processId() { return static_cast<long>(GetCurrentProcessId()); }

void startDetached(const std::filesystem::path& script) {
    // cmd by its full path: a bare name is looked for first in the program's own folder, which the user
    // can write to. /d skips the AutoRun commands a user may have set for every cmd.
    // With /s cmd strips exactly the outer pair of quotes, so a folder holding "&", "(" or blanks stays
    // one quoted name; plain /c keeps the quotes only under rules that such names break.
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return;
    const std::wstring interpreter = std::wstring(system, n) + L"\\cmd.exe";
    std::wstring cmd = L"\"" + interpreter + L"\" /d /s /c \"\"" + script.wstring() + L"\"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(interpreter.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                       &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
}

void exitNow(int status) { _exit(status); }

}  // namespace tarnovel::platform
