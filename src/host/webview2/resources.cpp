// The page's origin answered from the embedded files: each response's body is a stream over a copy of
// the file's bytes.
#include "host/webview2/resources.h"

#include <shlwapi.h>

#include <string>
#include <string_view>

#include "host/assets.h"
#include "host/webview2/protocol.h"
#include "platform/utf16.h"

namespace tarnovel::host::webview2 {
namespace {

HRESULT respond(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args, int status,
                const wchar_t* reason, std::string_view contentType, std::string_view body) {
    const ComPtr<IStream> stream = adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(body.data()), UINT(body.size())));
    if (!stream) return E_OUTOFMEMORY;
    const std::wstring headers = L"Content-Type: " + platform::toWide(contentType);
    ComPtr<ICoreWebView2WebResourceResponse> response;
    const HRESULT hr =
        environment->CreateWebResourceResponse(stream.Get(), status, reason, headers.c_str(), response.GetAddressOf());
    return FAILED(hr) ? hr : args->put_Response(response.Get());
}

// Turns the request's address into an embedded file's path and answers 200 with its bytes, or 404.
HRESULT serve(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    CoString uri;
    // Without an address there is nothing to look up: the request is left without a response, and
    // S_OK keeps this from counting as a handler failure.
    if (FAILED(args->get_Request(request.GetAddressOf())) || FAILED(request->get_Uri(uri.put()))) return S_OK;
    const std::optional<std::string> path = assetPathOf(platform::toUtf8(uri.str()));
    // An address that assetPathOf rejects, such as a badly encoded one, ends in the same 404 as an
    // unknown path.
    const Asset* asset = path ? findAsset(*path) : nullptr;
    if (!asset) return respond(environment, args, 404, L"Not Found", "text/plain; charset=utf-8", "not found");
    return respond(environment, args, 200, L"OK", asset->contentType, asset->bytes);
}

}  // namespace

Status serveEmbeddedFiles(ICoreWebView2* webview, ICoreWebView2Environment* environment) {
    const std::wstring filter = platform::toWide(kOrigin) + L"/*";
    // WebResourceRequested is raised only for addresses that match a filter, so without this one
    // the handler would never run. The context covers documents, scripts, images and fetches
    // alike.
    HRESULT hr = webview->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    if (FAILED(hr)) return Error{"cannot serve the page's files (" + hresultText(hr) + ")"};
    // The handler's copy of this pointer holds its own reference, so the environment outlives this
    // call; the bare parameter would not ensure that.
    ComPtr<ICoreWebView2Environment> env(environment);
    EventRegistrationToken token;
    hr = webview->add_WebResourceRequested(
        callback<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [env](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) { return serve(env.Get(), args); })
            .Get(),
        &token);
    if (FAILED(hr)) return Error{"cannot serve the page's files (" + hresultText(hr) + ")"};
    return success();
}

}  // namespace tarnovel::host::webview2
