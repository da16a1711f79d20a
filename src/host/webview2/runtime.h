// The installed WebView2 runtime, and where the browser keeps its data.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace tarnovel::host::webview2 {

// The oldest runtime the page is known to work with.
inline constexpr const wchar_t* kMinimumRuntime = L"94.0.992.31";

// An error when no runtime (or only one older than kMinimumRuntime) is installed, after a message box
// titled `title` has told the user, in Persian and English, where to get one.
Status checkRuntime(std::string_view title);
// The message box and the error for a runtime that turned out to be missing later, when the environment
// could not find it.
Error runtimeMissing(std::string_view title);

// The message box for a start-up that failed for `detail` (an error text, shown under the Persian and
// English words), and the error itself: a GUI program has no other way to say it.
Error tellStartFailure(std::string_view title, const std::string& detail);

// %LOCALAPPDATA%\Tarnovel\WebView2, the parent folder made if needed: per user, and never beside the
// executable, whose folder the user may not be able to write to.
Result<std::wstring> dataFolder();

}  // namespace tarnovel::host::webview2
