// The HTTP GET of the update module on Windows, over the system's own WinHTTP: it uses the system's
// certificate store and proxy settings, and there is no TLS library of ours to keep up to date.
// Redirects are followed here rather than by WinHTTP, so that every hop is held to http and https and
// counted.
#include <windows.h>
#include <shlwapi.h>
#include <winhttp.h>

#include <chrono>
#include <memory>

#include "platform/utf16.h"
#include "update/http.h"

namespace tarnovel::update::http {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMaxRedirects = 10;
constexpr DWORD kStallMs = 60'000;  // no byte for a minute: the stall guard's limit

struct InternetCloser {
    void operator()(HINTERNET h) const { WinHttpCloseHandle(h); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

// Turns a Windows or WinHTTP error code into text. WinHTTP's own codes are described in
// winhttp.dll and not in the system's table, so both are searched; a code found in neither gives
// "network error" and its number.
std::string systemError(DWORD code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the function writes the address of a new buffer into text, hence the
    // cast; LocalFree below releases it and accepts null when nothing was found. IGNORE_INSERTS is
    // needed because no arguments are passed for placeholders in the message.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&text), 0,
                                   nullptr);
    std::string out = n ? platform::toUtf8(std::wstring_view(text, n)) : "network error " + std::to_string(code);
    LocalFree(text);
    // System messages end in a full stop and a line break; without them the text can be put inside
    // a longer message.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

// The parts of an absolute http or https address.
struct Target {
    bool secure = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring pathAndQuery;
};

bool crack(const std::wstring& url, Target& t) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    // A length of -1 beside a null pointer asks WinHttpCrackUrl to point into url instead of
    // copying. The parts are therefore not terminated, and they are copied below by their lengths.
    parts.dwHostNameLength = DWORD(-1);
    parts.dwUrlPathLength = DWORD(-1);
    parts.dwExtraInfoLength = DWORD(-1);
    if (!WinHttpCrackUrl(url.c_str(), DWORD(url.size()), 0, &parts)) return false;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
    t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
    t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    t.port = parts.nPort;
    t.pathAndQuery.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    // The extra info carries the query with its question mark: "/a" and "?b=1" are joined to
    // "/a?b=1".
    t.pathAndQuery.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (t.pathAndQuery.empty()) t.pathAndQuery = L"/";
    return !t.host.empty();
}

// The Location of a redirect, made absolute against the address that answered.
std::wstring resolve(const std::wstring& base, const std::wstring& location) {
    // The two lengths plus a little room are enough for most results; a longer one takes the
    // second attempt below.
    std::wstring out(base.size() + location.size() + 16, L'\0');
    DWORD n = DWORD(out.size());
    HRESULT hr = UrlCombineW(base.c_str(), location.c_str(), out.data(), &n, URL_DONT_SIMPLIFY);
    if (hr == E_POINTER) {  // n now holds the size needed
        out.assign(n + 1, L'\0');
        n = DWORD(out.size());
        hr = UrlCombineW(base.c_str(), location.c_str(), out.data(), &n, URL_DONT_SIMPLIFY);
    }
    // The Location is then used as it came. If it is not an absolute http or https address, crack
    // refuses it on the next hop.
    if (FAILED(hr)) return location;
    // On success n counts the characters without the terminator, so this cuts off the unused rest
    // of the buffer.
    out.resize(n);
    return out;
}

std::wstring queryText(HINTERNET request, DWORD what) {
    DWORD size = 0;
    // This call is meant to fail: with no buffer it reports the size needed, in bytes. Any other
    // error, such as a missing header, gives an empty text.
    WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size, WINHTTP_NO_HEADER_INDEX))
        return {};
    // After the successful call size no longer includes the terminator, so the text loses its
    // trailing null here.
    text.resize(size / sizeof(wchar_t));
    return text;
}

// A header read as a decimal number (WINHTTP_QUERY_FLAG_NUMBER64 is not known everywhere).
bool queryNumber(HINTERNET request, DWORD what, unsigned long long& value) {
    const std::wstring text = queryText(request, what);
    // Digits only: a sign, a blank or a list of values makes the header count as unreadable.
    if (text.empty() || text.find_first_not_of(L"0123456789") != std::wstring::npos) return false;
    value = 0;
    for (wchar_t c : text) {
        // The bound is 1844674407370955160: ten times that plus 9 still fits in 64 bits. With a
        // larger value and another digit to come, the result is set to the maximum instead of
        // wrapping round to a small number that would pass a size check.
        if (value > (~0ULL - 9) / 10) return value = ~0ULL, true;  // beyond any limit we check against
        value = value * 10 + unsigned(c - L'0');
    }
    return true;
}

}  // namespace

Outcome get(const std::string& url, const Options& options, const Sink& sink) {
    // Fixed once before the first hop, so redirects share one time budget. The steady clock is not
    // moved by changes to the system time.
    const auto deadline = options.timeoutMs > 0 ? Clock::now() + std::chrono::milliseconds(options.timeoutMs)
                                                : Clock::time_point::max();
    // What is left of the whole request's time, as a WinHTTP timeout (at least 1 ms).
    const auto remaining = [&]() -> int {
        if (deadline == Clock::time_point::max()) return options.stallGuard ? int(kStallMs) : 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Never 0 here, because WinHTTP takes a timeout of 0 as no limit; a deadline already past
        // gives 1 ms and a quick failure.
        return left > 0 ? int(left) : 1;
    };
    const auto timedOut = [&] { return Clock::now() >= deadline; };

    Internet session(WinHttpOpen(L"Tarnovel", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) session.reset(WinHttpOpen(L"Tarnovel", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                            WINHTTP_NO_PROXY_BYPASS, 0));  // before Windows 8.1
    if (!session) return {0, "cannot start the HTTP client: " + systemError(GetLastError())};

    std::wstring current = platform::toWide(url);
    // Each round makes its own connection and request for one address, and the loop is left only
    // by a return. The session is shared by the hops.
    for (int hop = 0;; ++hop) {
        Target target;
        // Runs for the caller's address at hop 0 and for each redirect target after it, so the
        // scheme rule holds for both.
        if (!crack(current, target))
            return {0, hop ? "redirected to an address that is not http or https" : "not an http or https address"};
        Internet connection(WinHttpConnect(session.get(), target.host.c_str(), target.port, 0));
        if (!connection) return {0, systemError(GetLastError())};
        Internet request(WinHttpOpenRequest(connection.get(), L"GET", target.pathAndQuery.c_str(), nullptr,
                                            WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                            target.secure ? WINHTTP_FLAG_SECURE : 0));
        if (!request) return {0, systemError(GetLastError())};
        // Left to its default, WinHTTP would follow redirects itself, and neither the scheme check
        // nor the hop count in this loop would see them.
        DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        WinHttpSetOption(request.get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
        DWORD noCookies = WINHTTP_DISABLE_COOKIES;
        WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &noCookies, sizeof noCookies);
        const int t = remaining();
        // The four limits are for resolving, connecting, sending and receiving. Each gets all the
        // time left, so they bound single steps, not their sum.
        WinHttpSetTimeouts(request.get(), t, t, t, t);

        if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
            !WinHttpReceiveResponse(request.get(), nullptr)) {
            const DWORD e = GetLastError();
            // Only a passed deadline is reported as the request timing out; a timeout that comes
            // from the stall guard's minute keeps WinHTTP's own text.
            return {0, e == ERROR_WINHTTP_TIMEOUT && timedOut() ? "the request timed out" : systemError(e)};
        }
        unsigned long long status = 0;
        queryNumber(request.get(), WINHTTP_QUERY_STATUS_CODE, status);

        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            const std::wstring location = queryText(request.get(), WINHTTP_QUERY_LOCATION);
            // A redirect status without a Location falls through and is treated as the final
            // answer, body included.
            if (!location.empty()) {
                // Hops 0 to 9 may each redirect, which makes ten. Hop 10 is the eleventh request,
                // and a redirect from it is an error.
                if (hop == kMaxRedirects) return {long(status), "more than 10 redirects"};
                current = resolve(current, location);
                // Leaving the round closes this request and its connection with the body unread,
                // so the sink never sees the body of a redirect that is followed.
                continue;
            }
        }

        unsigned long long announced = 0;
        // Only the announced length is tested. An answer with no readable Content-Length passes,
        // so a sink that needs a firm limit must count the bytes itself.
        if (options.maxBytes > 0 && queryNumber(request.get(), WINHTTP_QUERY_CONTENT_LENGTH, announced) &&
            announced > static_cast<unsigned long long>(options.maxBytes))
            return {long(status), "the answer is larger than the allowed size"};

        std::string buffer(64 * 1024, '\0');
        for (;;) {
            const int left = remaining();
            // Set again before each read, because the time left shrinks while the body arrives.
            WinHttpSetTimeouts(request.get(), left, left, left, left);
            DWORD got = 0;
            if (!WinHttpReadData(request.get(), buffer.data(), DWORD(buffer.size()), &got)) {
                const DWORD e = GetLastError();
                return {long(status), e == ERROR_WINHTTP_TIMEOUT && timedOut() ? "the request timed out" : systemError(e)};
            }
            // A successful read of zero bytes is WinHTTP's sign for the end of the body; this is
            // the only return with an empty error.
            if (got == 0) return {long(status), ""};
            if (!sink(std::string_view(buffer.data(), got), long(status))) return {long(status), "stopped by the receiver"};
            // A server that sends a few bytes at a time never runs into the timeout of a single
            // read, so the deadline is also tested after each piece.
            if (timedOut()) return {long(status), "the request timed out"};
        }
    }
}

}  // namespace tarnovel::update::http
