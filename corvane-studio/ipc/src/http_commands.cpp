/*
 * Fetches HTTP resources for documents through libcurl and answers the calls that follow up on
 * them. http_fetch checks the arguments, enters a FetchRequest in the page resource table and
 * submits a FetchJob to the transfer loop. On the loop's thread the libcurl callbacks fill that
 * request, while the command coroutines wait for its changes; the request is the state both sides
 * share. Redirects are followed here, one Hop at a time, so that each target passes the scope
 * check before anything is sent to it. The rid in the head's answer names the request in later
 * calls, until its body ends, it fails or it is cancelled.
 */
#include "corvane-ipc/http_commands.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvane-ipc/capability.hpp"
#include "corvane-ipc/errors.hpp"
#include "corvane-ipc/fs_commands.hpp"
#include "corvane-ipc/page_resources.hpp"
#include "corvane-ipc/url.hpp"
#include "fetch_request.hpp"
#include "transfer_loop.hpp"
#include "quenza-model/ascii.hpp"

namespace corvane::ipc {
namespace {

using quenza::json::Value;
using Header = std::pair<std::string, std::string>;

constexpr std::uint64_t kDefaultRedirections = 20;

Answer fail(std::string text) { return quenza::make_err(std::move(text)); }

using detail::FetchRequest;

detail::TransferLoop& transfers();

// Suspends the task until `request` has changed after version `seen`. The
// runtime keeps the task's completion meanwhile: the transfer loop outlives
// runtimes, and a change that comes after the runtime has ended resumes
// nothing of it.
Task<void> changed_since(Runtime& runtime, std::shared_ptr<FetchRequest> request, std::uint64_t seen) {
    auto ex = co_await asio::this_coro::executor;
    auto initiation = [liveness = runtime.liveness(), request, ex, seen](auto handler) {
        auto deliver = corvane::detail::held(liveness, std::move(handler), ex);
        if (!deliver) return;
        request->when_changed(seen, std::move(*deliver));
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
}

// Asks the request for an answer (`attempt`, one of its answers) until it has
// one, waiting for the request's next change between.
template <class T, class Attempt>
Task<T> answer_of(Runtime& runtime, std::shared_ptr<FetchRequest> request, Attempt attempt) {
    for (;;) {
        // The attempt notes here which version of the request it looked at. A change that lands
        // between the attempt and the wait is then newer than `seen` and ends the wait, where it
        // would otherwise be missed.
        std::uint64_t seen = 0;
        if (std::optional<T> answer = std::invoke(attempt, *request, seen)) co_return std::move(*answer);
        co_await changed_since(runtime, request, seen);
    }
}

// Set by end_fetches and not cleared again here: from then on http_fetch refuses new requests.
std::atomic<bool> fetches_ended{false};

bool is_request(const PageResource& r) { return dynamic_cast<const FetchRequest*>(&r) != nullptr; }

// ---- request description ---------------------------------------------------------

struct Plan {
    std::string url;
    std::string method;
    std::vector<Header> headers;
    std::optional<std::string> body;
    // With 0 no redirect is followed: the 3xx response itself becomes the answer.
    std::uint64_t max_redirections = kDefaultRedirections;
};

// The characters HTTP allows in a token. Spaces, colons and line breaks are not among them, so a
// method or header name cannot run into the rest of its line.
bool token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool has_header(const std::vector<Header>& headers, std::string_view lower) {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const Header& h) { return quenza::ascii::iequals(h.first, lower); });
}

void drop_headers(std::vector<Header>& headers, std::initializer_list<std::string_view> lower) {
    std::erase_if(headers, [&](const Header& h) {
        return std::any_of(lower.begin(), lower.end(),
                           [&](std::string_view n) { return quenza::ascii::iequals(h.first, n); });
    });
}

std::string bad_arg(std::string_view key, std::string_view why) {
    return fmt::format("invalid args `{}` for command `plugin:http|fetch`: {}", key, why);
}

// Reads the arguments by position: URL, method, headers, body, redirect limit. The first one that
// does not fit ends it with an error, and a null leaves the default. The URL is not judged here,
// since FetchJob::next checks it for every hop anyway.
quenza::Result<Plan, std::string> plan_of(const Args& args) {
    Plan plan;
    plan.url = args.text(0);
    const Value& method = args.json(1);
    if (method.is_null()) plan.method = "GET";
    else if (method.is_string() && !method.as_string().empty()) plan.method = std::string(method.as_string());
    else return quenza::make_err(bad_arg("method", "expected a method name"));
    if (!std::all_of(plan.method.begin(), plan.method.end(), token_char))
        return quenza::make_err(bad_arg("method", "not a valid method name"));
    // Later code compares with "GET", "HEAD" and "POST" exactly, so "post" must become "POST"
    // here. ASCII is enough, as token_char let nothing else through.
    for (auto& c : plan.method) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }

    const Value& headers = args.json(2);
    if (!headers.is_null()) {
        if (!headers.is_array()) return quenza::make_err(bad_arg("headers", "expected an array of [name, value]"));
        for (const Value& h : headers.as_array()) {
            if (!h.is_array() || h.as_array().size() != 2 || !h.as_array()[0].is_string() ||
                !h.as_array()[1].is_string())
                return quenza::make_err(bad_arg("headers", "expected an array of [name, value]"));
            const std::string_view name = h.as_array()[0].as_string();
            const std::string_view value = h.as_array()[1].as_string();
            if (name.empty() || !std::all_of(name.begin(), name.end(), token_char))
                return quenza::make_err(bad_arg("headers", "a header name is not valid"));
            // A line break would end the header early and start another one, and a NUL would cut
            // the C string given to curl_slist_append. The length of 3 is spelled out because the
            // view would otherwise stop before the NUL.
            if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
                return quenza::make_err(bad_arg("headers", "a header value holds a line break or NUL"));
            // These frame the message or name its target, so a value from the page could
            // contradict what libcurl really sends.
            for (std::string_view reserved : {"host", "content-length", "transfer-encoding", "connection"}) {
                if (quenza::ascii::iequals(name, reserved))
                    return quenza::make_err(bad_arg("headers", fmt::format("{} is set by the transfer", name)));
            }
            plan.headers.emplace_back(std::string(name), std::string(value));
        }
    }

    const Value& body = args.json(3);
    if (body.is_string()) plan.body = std::string(body.as_string());
    else if (!body.is_null()) return quenza::make_err(bad_arg("body", "expected a string or null"));

    const Value& max = args.json(4);
    if (max.is_u64()) plan.max_redirections = max.as_u64();
    else if (!max.is_null()) return quenza::make_err(bad_arg("maxRedirections", "expected a whole number"));
    return plan;
}

// ---- the transfer ---------------------------------------------------------------

// One exchange of a fetch: a request and its response (a redirect starts
// the next). The loop has taken the handle out of its multi handle before
// the hop goes.
struct Hop {
    std::shared_ptr<FetchRequest> request;
    // Points at the job's own plan, so the job has to outlive its hop.
    const Plan* plan = nullptr;
    std::uint64_t rid = 0;
    // Declared before `curl` and so destroyed after it: libcurl does not copy the list, and the
    // handle refers to it until it is cleaned up.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> sent_headers{nullptr, &curl_slist_free_all};
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl{nullptr, &curl_easy_cleanup};
    // libcurl writes its error text here during the transfer, so the Hop must keep its address. An
    // empty buffer means that it had nothing to add to the result code.
    char errbuf[CURL_ERROR_SIZE] = {};

    // Of the response being received.
    std::string status_line;
    std::vector<Header> headers;
    std::optional<std::string> location;  // set: this hop redirects
    // Set once the request has its head; until then on_body throws away what arrives.
    bool head_published = false;
};

// Only the statuses that send the client elsewhere. Others of the 3xx range, such as 304, reach
// the page as ordinary responses.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string reason_of(const std::string& status_line) {
    // "HTTP/1.1 200 OK" → "OK"; HTTP/2 has no reason phrase.
    const auto first = status_line.find(' ');
    if (first == std::string::npos) return {};
    // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the text from 13 on is "Not
    // Found". In "HTTP/2 200 " the second space is the last character, and substr at the very end
    // gives an empty string.
    const auto second = status_line.find(' ', first + 1);
    if (second == std::string::npos) return {};
    return status_line.substr(second + 1);
}

// libcurl calls this once for each header line, and with an empty line at the end of a head. The
// lines gather in the hop until that empty line, where the head is published or a redirect noted.
// Returning anything but `len` makes libcurl abort the transfer; the 0s here do so on purpose, and
// finished() looks for their causes before it looks at the result code.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const std::size_t len = size * n;
    if (hop->request->released()) return 0;
    std::string line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.starts_with("HTTP/")) {  // a new response (after 1xx or on each hop)
        hop->status_line = line;
        // Drops what an interim response left, so the published head holds the headers of the last
        // response only.
        hop->headers.clear();
        return len;
    }
    if (!line.empty()) {
        const auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            const auto start = value.find_first_not_of(" \t");
            value = start == std::string::npos ? std::string() : value.substr(start);
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
            hop->headers.emplace_back(line.substr(0, colon), std::move(value));
        }
        return len;
    }
    // The end of a head.
    long status = 0;
    curl_easy_getinfo(hop->curl.get(), CURLINFO_RESPONSE_CODE, &status);
    // An interim response such as 103 is no answer yet: the final status line is still to come.
    if (status >= 100 && status < 200) return len;
    // A redirect without a Location header, or with redirects turned off, falls through and is
    // published like any other response.
    if (is_redirect(status) && hop->plan->max_redirections > 0) {
        // If the header is repeated, the last one counts.
        for (const auto& [name, value] : hop->headers) {
            if (quenza::ascii::iequals(name, "location")) hop->location = value;
        }
        if (hop->location) return 0;  // its body is not wanted: the next hop follows
    }
    char* effective = nullptr;
    // libcurl follows no redirects itself, so this is the URL of the present hop: after a redirect
    // the page sees where the response really came from.
    curl_easy_getinfo(hop->curl.get(), CURLINFO_EFFECTIVE_URL, &effective);
    Value head = Value::object({});
    head.set("rid", Value::u64(hop->rid));
    head.set("status", Value::u64(static_cast<std::uint64_t>(status)));
    head.set("statusText", Value::string(reason_of(hop->status_line)));
    head.set("url", Value::string(effective != nullptr ? effective : ""));
    quenza::json::Array hs;
    // Pairs in an array, not an object: order and repeated names, such as several Set-Cookie
    // headers, are kept.
    for (const auto& [name, value] : hop->headers) {
        hs.push_back(Value::array({Value::string(name), Value::string(value)}));
    }
    head.set("headers", Value::array(std::move(hs)));
    hop->request->set_head(std::move(head));
    hop->head_published = true;
    return len;
}

// Takes a piece of the body, as on_header takes a line: 0 aborts the transfer once the request is
// released, and `len` says that the bytes were taken or deliberately dropped.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* hop = static_cast<Hop*>(user);
    const std::size_t len = size * n;
    if (hop->request->released()) return 0;
    if (!hop->head_published) return len;  // a redirect's body
    // A full body waits for the page's read; libcurl keeps these bytes and
    // hands them over again once the transfer goes on.
    return hop->request->add_body({data, len}) ? len : CURL_WRITEFUNC_PAUSE;
}

// Setting a URL on a handle that already holds one resolves the second against the first. With a
// base path of /a/b, "c" gives /a/c and "/c" gives /c. Nothing comes back when either text does
// not parse.
std::optional<std::string> resolve_location(const std::string& base, const std::string& location) {
    CURLU* u = curl_url();
    if (u == nullptr) return std::nullopt;
    std::optional<std::string> out;
    if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
        char* full = nullptr;
        if (curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
            out = full;
            // The text belongs to libcurl, so it is copied into `out` before it is freed.
            curl_free(full);
        }
    }
    curl_url_cleanup(u);
    return out;
}

std::string origin_text(const std::string& url) {
    auto parsed = parse_url(url);
    return parsed ? parsed->origin() : std::string();
}

// A fetch as the transfer loop drives it, hop by hop, from its thread.
class FetchJob final : public detail::TransferJob {
public:
    FetchJob(std::shared_ptr<FetchRequest> request, Plan plan, std::uint64_t rid)
        : request_(std::move(request)),
          plan_(std::move(plan)),
          rid_(rid),
          capability_(CapabilitySettings::for_shell()) {}

    CURL* next() override;
    void finished(CURLcode code, std::string_view cut) override;
    bool stopped() const override { return request_->released(); }
    bool holding() const override { return request_->holding(); }
    void woken() override;
    void abandoned() override { end_with("request cancelled"); }

private:
    // The request fails with `text` (unless it has failed already); the job is over.
    void end_with(std::string text) {
        // Keeps next() from handing out another handle, which is how the loop learns that the job
        // has ended.
        over_ = true;
        request_->fail(std::move(text));
    }
    // As end_with, for next(): no handle to run.
    CURL* ended(std::string text) {
        end_with(std::move(text));
        return nullptr;
    }

    // Shared with the page resource table and with waiting coroutines, so it stays valid here even
    // after the table has let go of it.
    std::shared_ptr<FetchRequest> request_;
    // Rewritten by finished() on a redirect: it always describes the hop under way or the one
    // about to start.
    Plan plan_;
    std::uint64_t rid_;
    Capability capability_;
    // Redirects followed so far. 0 also tells next() that it is checking the URL the page itself
    // asked for.
    std::uint64_t redirections_ = 0;
    std::unique_ptr<Hop> hop_;  // the hop under way, or the one that just ended
    bool over_ = false;
};

// Gives the loop the handle for the next exchange, or null when the job is over. It runs for the
// first hop and again after each finished(), so a redirect's target goes through the same checks
// of scheme and scope as the first URL.
CURL* FetchJob::next() {
    // The old hop goes first: its handle points at plan_, which now describes the new one.
    hop_.reset();
    if (over_) return nullptr;
    if (request_->released()) return ended("request cancelled");
    auto url = parse_url(plan_.url);
    if (!url || (url->scheme != "http" && url->scheme != "https"))
        return ended("fetch refused: only http and https URLs are fetched");
    if (auto allowed = capability_.check_fetch_url(plan_.url); !allowed)
        return ended(redirections_ == 0 ? allowed.error()
                                        : "fetch refused: a redirect leads outside the allowed scope");

    auto hop = std::make_unique<Hop>();
    hop->curl.reset(curl_easy_init());
    if (!hop->curl) return ended("fetch failed: cannot start a transfer");
    hop->request = request_;
    hop->plan = &plan_;
    hop->rid = rid_;

    curl_slist* list = nullptr;
    for (const auto& [name, value] : plan_.headers) {
        // "Name;" sends an empty value ("Name:" would remove the header).
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        list = curl_slist_append(list, line.c_str());
    }
    // A header name with nothing after the colon removes the header. Without this, libcurl may add
    // "Expect: 100-continue" to a larger body and hold the body back while it waits for the
    // server's go-ahead.
    if (!has_header(plan_.headers, "expect")) list = curl_slist_append(list, "Expect:");
    hop->sent_headers.reset(list);

    CURL* curl = hop->curl.get();
    curl_easy_setopt(curl, CURLOPT_URL, plan_.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Left to libcurl, a redirect would be followed without the scope check in next() and without
    // the header rules in finished().
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Login data from the user's .netrc file is never added to a page's request.
    curl_easy_setopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    // libcurl must not use signals for its timeouts, as it runs on a thread beside others.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // One connection per hop, closed at its end, as a transfer of its own.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    // The loop's thread never waits for a resolver thread when a hop goes.
    curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    // Loopback hosts are reached directly, even when the environment names a proxy, which would
    // look for them on its own machine.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, hop->errbuf);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    // When the page names its own encodings, libcurl is not asked to decode, and the body reaches
    // the page as the server encoded it.
    if (!has_header(plan_.headers, "accept-encoding")) curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, hop.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, hop.get());
    if (plan_.method == "HEAD") {
        // NOBODY also tells libcurl not to wait for a body. With only the method name changed to
        // HEAD, it would wait for the bytes that Content-Length announces.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (plan_.method != "GET" || plan_.body) {
        // CURLOPT_POSTFIELDS below would turn the request into a POST; the name set here is sent
        // instead, so a GET with a body stays a GET.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, plan_.method.c_str());
    }
    if (plan_.body) {
        // The size is given because the body may hold NUL bytes, at which libcurl would otherwise
        // stop counting.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(plan_.body->size()));
        // libcurl keeps only the pointer, so plan_.body must not change until the transfer has
        // ended.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, plan_.body->data());
    }
    // Only the pointer moves. The Hop stays where it is, and the addresses given to libcurl above
    // remain good.
    hop_ = std::move(hop);
    return curl;
}

// Decides what follows a transfer that has ended: failure, another hop or completion. The order
// matters. A release or a redirect aborts the transfer from the callbacks, so `code` is an error
// then, and the checks for both have to come before the one on `code`.
void FetchJob::finished(CURLcode code, std::string_view cut) {
    const Hop& hop = *hop_;
    if (request_->released()) return end_with("request cancelled");
    if (!cut.empty()) return end_with(fmt::format("request timed out: {}", cut));
    if (hop.location) {
        // With the default limit of 20, the twentieth redirect is still followed and the
        // twenty-first fails the request.
        if (redirections_ >= plan_.max_redirections)
            return end_with(fmt::format("too many redirections (at most {})", plan_.max_redirections));
        ++redirections_;
        // Resolved against the URL of the hop that just ended, not the one the page first asked
        // for.
        auto next = resolve_location(plan_.url, *hop.location);
        if (!next) return end_with("fetch refused: a redirect names no valid URL");
        // 303, and 301/302 after a POST, continue as GET without a body.
        const auto sp = hop.status_line.find(' ');
        // In "HTTP/1.1 302 Found" the first space is at 8, and strtol reads 302 from what follows,
        // stopping at the next space.
        const long status = sp == std::string::npos ? 0L : std::strtol(hop.status_line.c_str() + sp + 1, nullptr, 10);
        // 307 and 308 are not named here, so they repeat the same method and body at the new URL.
        if ((status == 303 && plan_.method != "HEAD") || ((status == 301 || status == 302) && plan_.method == "POST")) {
            plan_.method = "GET";
            plan_.body.reset();
            // It described the body that has just been dropped.
            drop_headers(plan_.headers, {"content-type"});
        }
        // Credentials are meant for the origin the page sent them to. They leave the plan for
        // good, so a later redirect back to the first origin does not carry them either. The
        // comparison needs the old URL, so it comes before plan_.url is replaced.
        if (origin_text(*next) != origin_text(plan_.url))
            drop_headers(plan_.headers, {"authorization", "cookie", "proxy-authorization"});
        plan_.url = std::move(*next);
        return;  // next() starts the following hop
    }
    if (code != CURLE_OK) {
        return end_with(fmt::format("fetch failed: {}", hop.errbuf[0] != '\0' ? hop.errbuf : curl_easy_strerror(code)));
    }
    if (!hop.head_published) return end_with("fetch failed: the response had no head");
    over_ = true;
    request_->complete();
}

void FetchJob::woken() {
    // No hop under way, or a request that does not need its transfer continued, leaves nothing to
    // do. The unpausing happens here, on the loop's thread, because a libcurl handle must not be
    // used from two threads at once.
    if (!hop_ || !hop_->curl || !request_->resume_after_read()) return;
    // Hands over what libcurl kept at once: the body may fill up again here.
    curl_easy_pause(hop_->curl.get(), CURLPAUSE_CONT);
}

detail::TransferLoop& transfers() {
    static detail::TransferLoop loop;
    return loop;
}

}  // namespace

// The flag goes up before the table is swept, while http_fetch adds its request before it reads
// the flag. A request added too late for the sweep therefore finds the flag set and closes itself,
// so none slips between the two.
void end_fetches() {
    fetches_ended.store(true);
    page_resources().close_if(is_request);
}

std::size_t open_fetches() { return page_resources().count(is_request); }

// Looks through all documents. 0 means either that nobody waits or that there is no such request.
std::size_t fetch_waiters(std::uint64_t rid) {
    const auto r = page_resources().find_in_any<FetchRequest>(rid);
    return r ? r->waiters() : 0;
}

namespace commands {
namespace {

// The request `rid` of the call's document. One the page cancelled, or the
// shell's stop, answers as it answered the calls that found it before:
// "request cancelled"; an id of no request of the document, that there is none.
quenza::Result<std::shared_ptr<FetchRequest>, std::string> request_named(const CommandEnv& env, std::uint64_t rid) {
    // The lookup is bound to the calling document, so an id that belongs to another document is
    // answered as unknown.
    if (auto request = page_resources().find<FetchRequest>(env.document, rid)) return request;
    if (page_resources().was_closed<FetchRequest>(env.document, rid))
        return quenza::make_err(std::string(detail::kRequestCancelled));
    return quenza::make_err(fmt::format("no fetch request with id {}", rid));
}

}  // namespace

// Starts a fetch and answers once the response's head is there or the request has failed; the body
// may still be arriving then and is read with http_fetch_read_body.
Task<Answer> http_fetch(CommandEnv env, Args args) {
    auto plan = plan_of(args);
    if (!plan) co_return fail(std::move(plan).error());
    // The request gets a way to wake the loop, whose thread then calls FetchJob::woken to go on
    // with a paused body.
    auto request = std::make_shared<FetchRequest>([] { transfers().wake(); });
    const auto rid = page_resources().add(env.document, request);
    if (!rid) co_return fail(errors::document_gone());
    // After the table holds it: an end that comes now cancels it there.
    if (fetches_ended.load()) {
        page_resources().close(env.document, *rid);
        co_return fail("fetch refused: the shell is stopping");
    }
    transfers().submit(std::make_unique<FetchJob>(request, std::move(plan).value(), *rid));

    Answer head = co_await answer_of<Answer>(env.app->runtime(), request, &FetchRequest::head_answer);
    // A failed request has nothing more to give, so its id is forgotten at once. After a good head
    // it stays in the table for the reads of the body.
    if (!head) page_resources().take(env.document, *rid);
    co_return head;
}

// Repeats the head without waiting for it, since http_fetch has already done the waiting; `seen`
// is needed only for the call.
Task<Answer> http_fetch_send(CommandEnv env, Args args) {
    auto request = request_named(env, args.count(0));
    if (!request) co_return fail(std::move(request).error());
    std::uint64_t seen = 0;
    co_return (*request)->head_answer(seen).value_or(fail("the response has not arrived yet"));
}

// Each call waits for the next piece of the body and answers with it; the page repeats the call
// until `done` is true. Taking a piece also makes room for a transfer that paused on a full body.
Task<Answer> http_fetch_read_body(CommandEnv env, Args args) {
    const std::uint64_t rid = args.count(0);
    auto request = request_named(env, rid);
    if (!request) co_return fail(std::move(request).error());
    auto read =
        co_await answer_of<detail::BodyRead>(env.app->runtime(), std::move(request).value(), &FetchRequest::take_body);
    // Its end, or its failure, forgets the request.
    if (!read || read->done) page_resources().take(env.document, rid);
    if (!read) co_return fail(std::move(read).error());
    Value out = Value::object({});
    // Base64, because a body may hold bytes that are not valid text in JSON.
    out.set("data", Value::string(base64_encode(read->data)));
    out.set("done", Value::boolean(read->done));
    co_return out;
}

// Answers null whatever the id names, so cancelling twice, or after the end, is no error for the
// page.
Answer http_fetch_cancel(const CommandEnv& env, const Args& args) {
    page_resources().close(env.document, args.count(0));
    return Value::null();
}

// Closes the whole request, just as http_fetch_cancel does: the id cannot be used for further
// reads.
Answer http_fetch_cancel_body(const CommandEnv& env, const Args& args) {
    page_resources().close(env.document, args.count(0));
    return Value::null();
}

}  // namespace commands
}  // namespace corvane::ipc
