// Secret files on Windows: the file's access list, and replacing one in one step.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "common/path_text.h"
#include "platform/files.h"
#include "platform/utf16.h"

namespace tarnovel::platform {

namespace {

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

// Whether an access-allowed entry of `acl` that applies to the file itself lets `who` read it.
bool allowsRead(const ACL* acl, WELL_KNOWN_SID_TYPE who) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    if (!CreateWellKnownSid(who, nullptr, sid, &size)) return false;
    constexpr ACCESS_MASK read = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* entry = nullptr;
        if (!GetAce(const_cast<ACL*>(acl), i, &entry)) continue;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
        if ((allowed->Mask & read) && EqualSid(const_cast<DWORD*>(&allowed->SidStart), sid)) return true;
    }
    return false;
}

}  // namespace

bool othersMayRead(const std::filesystem::path& file) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return false;  // not a file with an access list (the reading would have failed first)
    std::unique_ptr<void, LocalFreer> keep(descriptor);
    if (!dacl) return true;  // no list: everyone has full access
    for (WELL_KNOWN_SID_TYPE who : {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid, WinBuiltinGuestsSid,
                                    WinAnonymousSid})
        if (allowsRead(dacl, who)) return true;
    return false;
}

namespace {

struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};

std::string systemMessage(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::unique_ptr<void, LocalFreer> keep(text);
    std::string m = text ? toUtf8(text) : "error " + std::to_string(code);
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ')) m.pop_back();
    return m;
}

}  // namespace

Status replaceFile(const std::filesystem::path& file, std::string_view text) {
    auto failed = [&](const char* what) { return Error{pathText(file) + ": " + what + ": " + systemMessage(GetLastError())}; };
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return Error{pathText(file.parent_path()) + ": the folder cannot be made: " + ec.message()};
    const std::wstring temp = file.wstring() + L".new-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64());
    {
        std::unique_ptr<void, HandleCloser> h(
            CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (h.get() == INVALID_HANDLE_VALUE) {
            (void)h.release();
            return failed("a new file beside it cannot be made");
        }
        DWORD written = 0;
        if (!WriteFile(h.get(), text.data(), DWORD(text.size()), &written, nullptr) || written != text.size() ||
            !FlushFileBuffers(h.get())) {
            Error e = failed("cannot be written");
            h.reset();
            DeleteFileW(temp.c_str());
            return e;
        }
    }
    if (!MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        Error e = failed("cannot be replaced");
        DeleteFileW(temp.c_str());
        return e;
    }
    return success();
}

}  // namespace tarnovel::platform
