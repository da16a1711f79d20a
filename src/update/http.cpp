// The HTTP GET of the update module, on libcurl.
#include "update/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tarnovel::update::http {

namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Handle = std::unique_ptr<CURL, CurlDeleter>;

// What onBody needs during one request. It holds the caller's sink by reference, so it must not
// outlive the get() call that made it.
struct Transfer {
    CURL* curl;
    const Sink& sink;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    const size_t n = size * count;
    // Any count other than the one delivered makes libcurl abort, so a false from the sink ends
    // curl_easy_perform with a write error.
    return t->sink(std::string_view(data, n), status) ? n : 0;
}

void globalInit() {
    static std::once_flag once;
    // Requests may start on several threads; call_once runs the library's setup once and makes the
    // others wait until it is done.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Outcome get(const std::string& url, const Options& options, const Sink& sink) {
    globalInit();
    Handle curl(curl_easy_init());
    if (!curl) return {0, "cannot start the HTTP client"};
    CURL* c = curl.get();
    Transfer transfer{c, sink};
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
    // libcurl stores only the address, so transfer has to stay alive until curl_easy_perform
    // returns.
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    if (options.timeoutMs > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, options.timeoutMs);
    if (options.stallGuard) {
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    }
    if (options.maxBytes > 0) curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));

    const CURLcode rc = curl_easy_perform(c);
    Outcome out;
    // Asked for after a failure too: a request stopped by the sink still reports the status it had
    // received.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
    // The buffer holds the more specific text, but libcurl does not fill it for every error; the
    // general text for the code stands in.
    if (rc != CURLE_OK) out.error = message[0] ? message : curl_easy_strerror(rc);
    return out;
}

}  // namespace tarnovel::update::http
