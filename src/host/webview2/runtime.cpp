// The runtime check with its message to the user, and the browser's data folder.
#include "host/webview2/runtime.h"

#include <shlobj.h>

#include "host/webview2/com.h"
#include "platform/utf16.h"

namespace tarnovel::host::webview2 {
namespace {

// Microsoft's page for the runtime; its Evergreen Bootstrapper installs the current version. The program
// does not fetch and run the installer itself: that would run downloaded code unchecked.
constexpr const char* kRuntimePage = "https://developer.microsoft.com/microsoft-edge/webview2/";

// The Persian paragraph is wrapped in a right-to-left embedding (U+202B ... U+202C) so its Latin words
// stay in place in a left-to-right message box.
constexpr const char* kMissingText =
    "\u202B" "برای اجرای Tarnovel باید WebView2 Runtime مایکروسافت روی این رایانه نصب باشد، اما نصب نیست. "
    "آن را (Evergreen Bootstrapper) از نشانی زیر بگیرید و نصب کنید و سپس برنامه را دوباره باز کنید." "\u202C"
    "\n\n"
    "Tarnovel needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. Download and "
    "install it (the Evergreen Bootstrapper) from the address below, then start Tarnovel again.";

constexpr const char* kOldText =
    "\u202B" "WebView2 Runtime روی این رایانه برای Tarnovel قدیمی است. "
    "نسخهٔ تازهٔ آن را (Evergreen Bootstrapper) از نشانی زیر بگیرید و نصب کنید و سپس برنامه را دوباره باز کنید." "\u202C"
    "\n\n"
    "The Microsoft Edge WebView2 Runtime on this computer is too old for Tarnovel. Download and install the "
    "current one (the Evergreen Bootstrapper) from the address below, then start Tarnovel again.";

constexpr const char* kStartFailedText =
    "\u202B" "Tarnovel نتوانست پنجرهٔ خود را باز کند. برنامه را دوباره باز کنید؛ اگر باز هم نشد، رایانه را "
    "دوباره راه بیندازید یا WebView2 Runtime مایکروسافت را از نشانی زیر دوباره نصب کنید." "\u202C"
    "\n\n"
    "Tarnovel could not open its window. Start it again; if it still fails, restart the computer or install "
    "the Microsoft Edge WebView2 Runtime again from the address below.";

void tell(std::string_view title, const char* text) {
    const std::wstring body = platform::toWide(std::string(text) + "\n\n" + kRuntimePage);
    MessageBoxW(nullptr, body.c_str(), platform::toWide(title).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace

Error runtimeMissing(std::string_view title) {
    tell(title, kMissingText);
    return Error{"the WebView2 runtime is not installed"};
}

Error tellStartFailure(std::string_view title, const std::string& detail) {
    const std::wstring body = platform::toWide(std::string(kStartFailedText) + "\n\n" + kRuntimePage + "\n\n(" + detail + ")");
    MessageBoxW(nullptr, body.c_str(), platform::toWide(title).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return Error{detail};
}

Status checkRuntime(std::string_view title) {
    CoString version;
    const HRESULT hr = GetAvailableCoreWebView2BrowserVersionString(nullptr, version.put());
    if (FAILED(hr) || !version.get() || !*version.get()) return runtimeMissing(title);
    int order = 0;
    if (SUCCEEDED(CompareBrowserVersions(version.get(), kMinimumRuntime, &order)) && order < 0) {
        tell(title, kOldText);
        return Error{"the WebView2 runtime " + platform::toUtf8(version.str()) + " is older than " + platform::toUtf8(kMinimumRuntime)};
    }
    return success();
}

Result<std::wstring> dataFolder() {
    CoString local;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, local.put());
    if (FAILED(hr)) return Error{"cannot find the local application data folder (" + hresultText(hr) + ")"};
    const std::wstring app = local.str() + L"\\Tarnovel";
    if (!CreateDirectoryW(app.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS)
            return Error{"cannot create " + platform::toUtf8(app) + " (error " + std::to_string(error) + ")"};
        // "Already exists" is also the answer when a file has the name.
        const DWORD attributes = GetFileAttributesW(app.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return Error{"cannot create " + platform::toUtf8(app) + ": a file has its name"};
    }
    return app + L"\\WebView2";  // the runtime makes this one itself
}

}  // namespace tarnovel::host::webview2
