#include "corvane-reporting/transport.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "corvane-core/app/app_config.hpp"

namespace corvane::reporting {
namespace {

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// Loopback never goes through a proxy; hosts the user lists in no_proxy keep
// going around it too (the option replaces the variable, so both are named).
std::string no_proxy_list() {
    std::string list = "localhost,127.0.0.1,::1";
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != '\0') {
            list += ',';
            list += value;
            break;
        }
    }
    return list;
}

}  // namespace

void init_transport() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

quenza::Result<void, std::string> send_envelope(const Dsn& dsn, std::string_view envelope,
                                                std::chrono::milliseconds timeout) {
    init_transport();
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return quenza::make_err(std::string("cannot create an HTTP client"));

    const std::string url = envelope_url(dsn);
    const std::string auth = "X-Sentry-Auth: " + auth_header(dsn);
    const std::string agent = fmt::format("{}/{}", config::kPackageName, config::kVersion);
    const std::string no_proxy = no_proxy_list();

    curl_slist* raw = nullptr;
    for (const char* header : {"Content-Type: application/x-sentry-envelope", auth.c_str(), "Expect:"}) {
        curl_slist* next = curl_slist_append(raw, header);
        if (next == nullptr) {
            curl_slist_free_all(raw);
            return quenza::make_err(std::string("cannot build the request headers"));
        }
        raw = next;
    }
    std::unique_ptr<curl_slist, HeaderListDeleter> headers(raw);

    char error[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, envelope.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard_body);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) return quenza::make_err(std::string(error[0] != '\0' ? error : curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) return quenza::make_err(fmt::format("the collector answered HTTP {}", status));
    return {};
}

}  // namespace corvane::reporting
