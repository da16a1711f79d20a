// Pop-up windows for the printed reports: WebView2's default pop-up, for blank addresses only.
#include "host/webview2/popups.h"

#include <string>

namespace tarnovel::host::webview2 {

Status allowReportPopups(ICoreWebView2* webview) {
    EventRegistrationToken token;
    const HRESULT hr = webview->add_NewWindowRequested(
        callback<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                CoString uri;
                const std::wstring address = SUCCEEDED(args->get_Uri(uri.put())) ? uri.str() : L"?";
                // Left unhandled, the request gets WebView2's own pop-up window, in which the opener's
                // document.write and print() work as in a browser; a window of ours would need its own view.
                if (address.empty() || address == L"about:blank") return S_OK;
                return args->put_Handled(TRUE);  // handled without a new window: window.open gives null
            })
            .Get(),
        &token);
    if (FAILED(hr)) return Error{"cannot watch the page's pop-ups (" + hresultText(hr) + ")"};
    return success();
}

}  // namespace tarnovel::host::webview2
