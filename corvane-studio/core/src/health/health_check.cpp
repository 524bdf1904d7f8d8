/*
 * Probes an HTTP endpoint on the loopback interface and repeats the probe until it answers with a
 * 2xx status or the attempts run out. The blocking curl transfer runs on the runtime's blocking
 * pool, and the coroutines around it wait without holding a worker. Each probe builds its own curl
 * handle and body buffer, so concurrent probes share only curl's one-time global set-up. Errors
 * travel as text in the result.
 */
#include "corvane-core/health/health_check.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "corvane-core/log/log.hpp"
#include "quenza-model/utf8.hpp"

namespace corvane::health {
namespace {

constexpr auto kTarget = log::target::kSidecarManager;

// Probes may start on several pool threads at once, and curl's global set-up is to be done once,
// before the first handle. Later callers wait here until the first has finished it.
void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// The answer body, kept up to kMaxBodyBytes; past that the transfer is broken off.
struct Body {
    std::string bytes;
    // Tells a transfer broken off by the size limit from other curl failures, since curl itself
    // reports just a write error.
    bool too_large = false;
};

// Curl calls this for each piece of the body as it arrives, with the Body from CURLOPT_WRITEDATA
// as `user`. Any return other than the piece's size ends the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& body = *static_cast<Body*>(user);
    const std::size_t n = size * count;
    // Tested before appending, so the buffer never exceeds the limit; a body of exactly
    // kMaxBodyBytes still passes.
    if (body.bytes.size() + n > kMaxBodyBytes) {
        body.too_large = true;
        return 0;  // curl ends the transfer with a write error
    }
    body.bytes.append(data, n);
    return n;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes above 127 would be where char is signed.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The charset parameter of a Content-Type value, lower-cased; empty when none.
std::string charset_of(std::string_view content_type) {
    // Lower-casing first makes both the parameter name and its value match in any case. For
    // example, Text/HTML; Charset="UTF-8"; x=1 is cut after the equals sign, then at the
    // semicolon, then loses its quotes, leaving utf-8.
    const std::string ct = lower(content_type);
    const auto at = ct.find("charset=");
    if (at == std::string::npos) return {};
    std::string_view v = std::string_view(ct).substr(at + 8);
    v = v.substr(0, v.find(';'));
    while (!v.empty() && (v.front() == ' ' || v.front() == '"')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '"')) v.remove_suffix(1);
    return std::string(v);
}

// The body as UTF-8 text: Latin-1 is converted, anything else is read as
// UTF-8 with each undecodable byte replaced by U+FFFD.
std::string decode_body(std::string_view body, std::string_view charset) {
    std::string out;
    out.reserve(body.size());
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1") {
        // A Latin-1 byte has the same value as its code point, so 0xE9 is appended as U+00E9, two
        // bytes in UTF-8.
        for (unsigned char c : body) quenza::utf8::append(out, c);
        return out;
    }
    // The loop has no step of its own: next() moves `i` past what it has read.
    for (std::size_t i = 0; i < body.size();) quenza::utf8::append(out, quenza::utf8::next(body, i));
    return out;
}

}  // namespace

// Gives the standard phrase for a status code, or an empty view for an unlisted one, which probe
// replaces with a placeholder in its error text.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

// One blocking GET: the decoded body on a 2xx status, otherwise an error text. It holds its thread
// for up to `timeout`, so tasks reach it through health_check.
quenza::Result<std::string, std::string> probe(std::uint16_t port, std::string_view path,
                                               std::chrono::milliseconds timeout) {
    init_curl_once();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return quenza::make_err(std::string("cannot create an HTTP client"));
    const std::string url = fmt::format("http://127.0.0.1:{}{}", port, path);
    Body body;
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps curl from using signals for its timeouts, which would be unsafe in a process with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // loopback never goes through a proxy
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // Bounds the whole transfer, connecting included. Curl takes 0 as no limit, so a zero timeout
    // would let a silent server hold the thread.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // A redirect is not followed, so a 302 reaches the status check below and counts as a failure.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    const CURLcode rc = curl_easy_perform(c);
    // Checked ahead of `rc`, because breaking off the transfer also makes `rc` an error and its
    // general text would hide the real reason.
    if (body.too_large) {
        return quenza::make_err(fmt::format("Health check failed: answer larger than {} bytes", kMaxBodyBytes));
    }
    // Curl does not fill the buffer for every failure; the general text for the code stands in
    // when it is empty.
    if (rc != CURLE_OK) return quenza::make_err(std::string(error[0] != '\0' ? error : curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        const auto phrase = reason_phrase(status);
        return quenza::make_err(
            fmt::format("Health check failed: {} {}", status, phrase.empty() ? "<unknown status code>" : phrase));
    }
    // Stays null when the answer has no Content-Type. The string belongs to the curl handle, so it
    // is read while `curl` still lives.
    const char* content_type = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &content_type);
    return decode_body(body.bytes, content_type != nullptr ? charset_of(content_type) : std::string());
}

Task<quenza::Result<std::string, std::string>> health_check(Runtime& rt, std::uint16_t port, std::string_view path,
                                                            std::uint64_t timeout_secs) {
    // Owns a copy of the path, because the call runs on another thread. The task starts only when
    // awaited, so the caller's `path` must stay valid until then.
    auto call = [port, path = std::string(path), timeout_secs] {
        return probe(port, path, std::chrono::seconds(timeout_secs));
    };
    co_return co_await spawn_blocking(rt, std::move(call));
}

// Takes `config` by value, so the path handed to health_check lives in this task's own frame. A
// failed attempt gives false and drops the error text.
Task<bool> logged_health_check(Runtime& rt, std::uint16_t port, HealthCheckConfig config, std::uint32_t attempt) {
    auto answer = co_await health_check(rt, port, config.path, config.timeout_secs);
    if (answer) {
        log::info(kTarget, "Health check passed on port {} (attempt {}/{})", port, attempt, config.max_attempts);
        co_return true;
    }
    log::debug(kTarget, "Health check attempt {}/{} on port {}", attempt, config.max_attempts, port);
    co_return false;
}

// Holds `config` by reference across its waits, so the caller must keep it alive until the task
// ends. With 3 attempts, a 500 ms interval and a 2 s timeout, failure takes up to about 7.5 s,
// plus any wait for a pool thread.
Task<quenza::Result<void, std::string>> wait_for_health(Runtime& rt, std::uint16_t port,
                                                        const HealthCheckConfig& config) {
    for (std::uint32_t attempt = 1; attempt <= config.max_attempts; ++attempt) {
        // The pause comes before each attempt, the first included, which gives a server just
        // started time to listen.
        co_await sleep_for(std::chrono::milliseconds(config.interval_ms));
        auto attempt_task = logged_health_check(rt, port, config, attempt);
        if (co_await std::move(attempt_task)) co_return quenza::Result<void, std::string>{};
    }
    // Also reached at once, without a probe, when max_attempts is 0.
    co_return quenza::make_err(
        fmt::format("Health check failed after {} attempts on port {}", config.max_attempts, port));
}

}  // namespace corvane::health
