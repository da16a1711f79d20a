// The "app" scheme: answers each request with the embedded file its path names.
#include "host/gtk/scheme.h"

#include <libsoup/soup.h>

#include <string>
#include <string_view>

#include "host/assets.h"
#include "host/gtk/gobject.h"

namespace tarnovel::host::gtk {
namespace {

void respond(WebKitURISchemeRequest* request, unsigned status, std::string_view contentType, std::string_view body) {
    // The bytes are either the embedded file (alive for the whole process) or a literal: no copy needed.
    auto stream = adopt(g_memory_input_stream_new_from_data(body.data(), gssize(body.size()), nullptr));
    auto response = adopt(webkit_uri_scheme_response_new(stream.get(), gint64(body.size())));
    const std::string type(contentType);
    webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // Without explicit headers a fetch() sees no Content-Type at all.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(body.size()).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    // The path arrives percent-encoded ("logo%20(backup).ico").
    g_autofree char* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    const Asset* asset = path ? findAsset(path) : nullptr;
    if (!asset) {
        respond(request, 404, "text/plain; charset=utf-8", "not found");
        return;
    }
    respond(request, 200, asset->contentType, asset->bytes);
}

}  // namespace

void registerAppScheme(WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, "app", serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
}

}  // namespace tarnovel::host::gtk
