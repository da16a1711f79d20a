// Downloads through the system's save dialog (IFileSaveDialog), asked once WebView2's event has returned.
#include "host/webview2/downloads.h"

#include <shobjidl.h>

#include <string>

#include "export/file_name.h"
#include "platform/utf16.h"

namespace tarnovel::host::webview2 {
namespace {

// The path chosen in the save dialog, or nothing when the user cancelled or the dialog failed.
std::wstring askSavePath(HWND owner, const std::wstring& folder, const std::wstring& name) {
    ComPtr<IFileSaveDialog> dialog;
    // COM must already be running on this thread; the host's run sets up its apartment before the
    // window exists.
    if (FAILED(CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                                reinterpret_cast<void**>(dialog.GetAddressOf()))))
        return {};
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // The flags are added to the dialog's defaults, not put in their place. Forcing the file
    // system matters below, where the chosen item has to yield a real path.
    dialog->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    const size_t dot = name.rfind(L'.');
    // The last dot decides: "list.v2.csv" gives "csv" and the pattern "*.csv". A name with no dot,
    // or ending in one, gives an empty extension and the dialog gets no filter.
    const std::wstring extension = dot == std::wstring::npos ? L"" : name.substr(dot + 1);
    const std::wstring pattern = L"*." + extension;
    if (!extension.empty()) {
        const COMDLG_FILTERSPEC type{extension == L"csv" ? L"CSV" : L"Excel", pattern.c_str()};
        dialog->SetFileTypes(1, &type);
        dialog->SetDefaultExtension(extension.c_str());
    }
    ComPtr<IShellItem> start;
    // A folder the shell cannot resolve is not an error: the dialog then opens where it would by
    // default.
    if (!folder.empty() && SUCCEEDED(SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_IShellItem,
                                                                 reinterpret_cast<void**>(start.GetAddressOf()))))
        dialog->SetFolder(start.Get());
    dialog->SetFileName(name.c_str());
    ComPtr<IShellItem> chosen;
    // Show reports a cancel as a failed HRESULT, so cancelling and real errors leave by the same
    // exit.
    if (FAILED(dialog->Show(owner)) || FAILED(dialog->GetResult(chosen.GetAddressOf()))) return {};
    CoString path;
    if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, path.put()))) return {};
    return path.str();
}

}  // namespace

Status askWhereDownloadsGo(ICoreWebView2* webview, MainWindow& window) {
    auto webview4 = query<ICoreWebView2_4>(webview, IID_ICoreWebView2_4);
    // Success, because a failed status here would make the host's setUp end the run.
    if (!webview4) return success();
    EventRegistrationToken token;
    // The handler and its queued job hold the window by reference, so it must outlive both.
    const HRESULT hr = webview4->add_DownloadStarting(
        callback<ICoreWebView2DownloadStartingEventHandler>(
            IID_ICoreWebView2DownloadStartingEventHandler,
            [&window](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                // A modal dialog inside the event would hold up the engine: the answer waits on a deferral.
                ComPtr<ICoreWebView2Deferral> deferral;
                if (FAILED(args->GetDeferral(deferral.GetAddressOf()))) return args->put_Cancel(TRUE);
                args->put_Handled(TRUE);  // no download bar: the dialog is the whole of it
                // The job runs after the handler has returned, so it holds its own references to
                // the arguments and the deferral.
                window.ui()->post([&window, args = ComPtr<ICoreWebView2DownloadStartingEventArgs>(args), deferral] {
                    CoString proposed;
                    const std::wstring path = SUCCEEDED(args->get_ResultFilePath(proposed.put())) ? proposed.str() : L"";
                    // "D:\Files\list.csv" splits at index 8 into the folder "D:\Files" and the
                    // name "list.csv".
                    const size_t slash = path.find_last_of(L"\\/");
                    const std::wstring folder = slash == std::wstring::npos ? L"" : path.substr(0, slash);
                    const std::string name = platform::toUtf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
                    const std::wstring chosen =
                        askSavePath(window.hwnd(), folder, platform::toWide(exporting::safeFileName(name)));
                    if (chosen.empty()) args->put_Cancel(TRUE);
                    else args->put_ResultFilePath(chosen.c_str());
                    // Both outcomes must reach this call, after the arguments are set: until it,
                    // the download stays pending.
                    deferral->Complete();
                });
                return S_OK;
            })
            .Get(),
        &token);
    if (FAILED(hr)) return Error{"cannot watch the page's downloads (" + hresultText(hr) + ")"};
    return success();
}

}  // namespace tarnovel::host::webview2
