// Secret files on Windows: the file's access list.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>

#include "platform/files.h"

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

}  // namespace tarnovel::platform
