// User secrets on Windows: CryptProtectData and CryptUnprotectData with the caller's entropy.
#include <windows.h>
#include <dpapi.h>

#include <memory>

#include "platform/secret.h"
#include "platform/utf16.h"

namespace tarnovel::platform {
namespace {

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

DATA_BLOB blob(std::string_view bytes) {
    return DATA_BLOB{DWORD(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

Error lastError(const char* what) {
    const DWORD code = GetLastError();
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::unique_ptr<void, LocalFreer> keep(text);
    std::string m = text ? toUtf8(text) : std::string();
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r' || m.back() == ' ' || m.back() == '.')) m.pop_back();
    return Error{std::string(what) + " (Windows error " + std::to_string(code) + (m.empty() ? "" : ": " + m) + ")"};
}

}  // namespace

bool canProtect() { return true; }

Result<std::string> protect(std::string_view secret, std::string_view entropy) {
    DATA_BLOB in = blob(secret), extra = blob(entropy), out{};
    if (!CryptProtectData(&in, L"Tarnovel", &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return lastError("the password cannot be protected");
    std::unique_ptr<void, LocalFreer> keep(out.pbData);
    return std::string(reinterpret_cast<const char*>(out.pbData), out.cbData);
}

Result<std::string> unprotect(std::string_view sealed, std::string_view entropy) {
    DATA_BLOB in = blob(sealed), extra = blob(entropy), out{};
    if (!CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return lastError("the saved password cannot be opened by this Windows user on this computer");
    std::unique_ptr<void, LocalFreer> keep(out.pbData);
    std::string secret(reinterpret_cast<const char*>(out.pbData), out.cbData);
    SecureZeroMemory(out.pbData, out.cbData);
    return secret;
}

}  // namespace tarnovel::platform
