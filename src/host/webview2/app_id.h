// The program's AppUserModelID: the taskbar groups the window, and pins it, under this id. A shortcut to
// the program carries the same id (System.AppUserModel.ID) so that its pinned icon and the window are one.
#pragma once

namespace tarnovel::host::webview2 {

inline constexpr const wchar_t* kAppUserModelId = L"Tarnovel.Ledger";

}  // namespace tarnovel::host::webview2
