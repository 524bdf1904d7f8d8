// The route table and the layers around it: CORS, the loopback host guard and the request log.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.hpp"
#include "http/cors.hpp"
#include "http/host_guard.hpp"
#include "http/percent.hpp"
#include "http/request_log.hpp"
#include "quenza-model/log.hpp"

namespace quenza::api {
namespace {

using bhttp::verb;

// Checks what surrounds the route handlers: the host guard, CORS, path matching and the request
// log. The guard refuses a foreign host before CORS can answer a preflight, CORS answers
// preflights before any route is looked up, and responses from the routes, errors included, then
// receive the CORS headers. Tests of this order send hand-built requests through Harness::call.
// The others call the query parser, the policy, the host check or the log object directly, which
// allows long tables of inputs without a server.
TEST(Routing, UnknownPathsMethodsAndCaptures) {
    testing::Harness h;
    struct Case {
        verb method;
        const char* target;
        unsigned status;
        const char* allow;  //!< nullptr: no Allow header
        const char* body;
    };
    // Paths match exactly: case and a trailing slash both count. An empty 404 body means no route
    // matched, while a JSON body means the status route matched and found no such run. Allow names
    // HEAD beside GET because GET routes answer both. Captures are decoded after the path is
    // split, so "r%2F1" stays one segment and becomes "r/1" instead of adding a segment.
    const Case cases[] = {
        {verb::get, "/nothing", 404, nullptr, ""},
        {verb::get, "/health/", 404, nullptr, ""},
        {verb::get, "/Health", 404, nullptr, ""},
        {verb::delete_, "/health", 405, "GET,HEAD", ""},
        {verb::post, "/api/v1/test-data/sinks", 405, "GET,HEAD", ""},
        {verb::get, "/api/v1/jobs/datagen/run", 405, "POST", ""},
        {verb::get, "/api/v1/jobs/datagen/run/j/r/cancel", 405, "POST", ""},
        {verb::post, "/api/v1/jobs/datagen/run/j/r", 405, "GET,HEAD", ""},
        // A literal segment wins over a capture: this is a status request for job "sample".
        {verb::get, "/api/v1/jobs/datagen/run/sample/x", 404, nullptr,
         R"({"error":"Run not found","details":"job_id=sample, run_id=x"})"},
        // Captures are percent-decoded.
        {verb::get, "/api/v1/jobs/datagen/run/a%20b/r%2F1", 404, nullptr,
         R"({"error":"Run not found","details":"job_id=a b, run_id=r/1"})"},
        {verb::get, "/api/v1/jobs/datagen/run/j/r?x=1", 404, nullptr,
         R"({"error":"Run not found","details":"job_id=j, run_id=r"})"},
        {verb::get, "/api/v1/jobs/datagen/run/j//", 404, nullptr, ""},
    };
    for (const Case& c : cases) {
        const Response r = h.call(Request::make(c.method, c.target));
        EXPECT_EQ(r.status, c.status) << c.target;
        // A missing header reads as an empty string, so a null entry in the table is compared with
        // "".
        EXPECT_EQ(r.header("allow"), c.allow ? c.allow : "") << c.target;
        EXPECT_EQ(r.body, c.body) << c.target;
    }
    // %FF decodes to a byte that is not valid UTF-8. In a path this is refused with a plain text
    // 400, whereas a query string gets a replacement character for it, as the next test shows.
    const Response bad = h.get("/api/v1/jobs/datagen/run/%FF/r");
    EXPECT_EQ(bad.status, 400u);
    EXPECT_EQ(bad.header("content-type"), kTextType);
}

TEST(QueryString, PairsAreDecodedAndStrayBytesBecomeReplacementCharacters) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* query;
        Pairs pairs;
    };
    // In the second row %41 becomes "A", the plus a space, the empty piece between the ampersands
    // is skipped, and "c" without an equals sign gets an empty value. Malformed escapes such as
    // %zz and %4 stay as typed. Bytes that are not valid UTF-8 become U+FFFD, written EF BF BD.
    // That expected literal is split before the "1" because a hex escape would otherwise take the
    // digit as part of itself.
    const Case cases[] = {
        {"", {}},
        {"a=%41+b&&c", {{"a", "A b"}, {"c", ""}}},
        {"%C3%A9=1&k=%zz%4", {{"\xC3\xA9", "1"}, {"k", "%zz%4"}}},
        {"x=%FF1&%C3=2",
         {{"x",
           "\xEF\xBF\xBD"
           "1"},
          {"\xEF\xBF\xBD", "2"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_query(c.query), c.pairs) << c.query;
}

TEST(Routing, HeadIsAnsweredByTheGetRoute) {
    testing::Harness h;
    const Response r = h.call(Request::make(verb::head, "/health"));
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("content-type"), "application/json");
}

TEST(CorsPolicy, DefaultsServeTheShellAndTheDevelopmentServerOnly) {
    const CorsPolicy cors;
    struct Case {
        const char* origin;
        bool allowed;
    };
    const Case cases[] = {
        {"corvane://localhost", true},
        {"http://corvane.localhost", true},
        {"http://localhost:1420", true},
        {"http://127.0.0.1:1420", true},
        {"HTTP://LOCALHOST:1420", true},
        // Other pages of the local machine may not post jobs that write files.
        {"http://localhost", false},
        {"http://localhost:5173", false},
        {"http://127.0.0.1:8766", false},
        {"http://[::1]:3000", false},
        {"http://[::1]:1420", false},
        {"http://localhost:14200", false},
        {"https://localhost:5173", false},
        {"http://localhost.evil.example", false},
        {"http://localhost:5173.evil.example", false},
        {"http://127.0.0.1.nip.io", false},
        {"https://example.com", false},
        {"null", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(cors.allows(c.origin), c.allowed) << c.origin;
}

TEST(CorsPolicy, ConfiguredEntriesReplaceTheDefaults) {
    // An entry ending in ":*" leaves the port open. An entry without it admits no other port,
    // which is why ":444" is refused below.
    const CorsPolicy exact({"https://app.example.com", "http://dev.example.com:*"});
    EXPECT_TRUE(exact.allows("https://app.example.com"));
    EXPECT_TRUE(exact.allows("http://dev.example.com:8080"));
    EXPECT_FALSE(exact.allows("http://localhost:5173"));
    EXPECT_FALSE(exact.allows("https://app.example.com:444"));
    const CorsPolicy any({"*"});
    EXPECT_TRUE(any.allows("https://anything.example"));
}

TEST(CorsPolicy, OriginsMatchWithoutCaseAndAreEchoedAsSent) {
    // Configured entries are normalized: capitals and the trailing slash make no difference. An
    // incoming origin is matched without regard to case, but a trailing slash on it is refused.
    const CorsPolicy policy({"HTTPS://App.Example.com/", "http://Dev.Example.com:*"});
    struct Case {
        const char* origin;
        bool allowed;
    };
    // The port wildcard also accepts an origin with no port, but once a colon is there digits must
    // follow, so "dev.example.com:" and ":80a" fail. The "co" and "comm" rows show that the host
    // has to end exactly where the entry's host ends.
    const Case cases[] = {
        {"https://app.example.com", true},       {"https://APP.example.COM", true},
        {"HTTP://DEV.EXAMPLE.COM:8080", true},   {"http://dev.example.com:1", true},
        {"http://dev.example.com", true},        {"http://dev.example.com:", false},
        {"http://dev.example.com:80a", false},   {"http://dev.example.co:8080", false},
        {"http://dev.example.comm:8080", false}, {"https://app.example.com/", false},
        {"https://app.example.co", false},
    };
    for (const Case& c : cases) EXPECT_EQ(policy.allows(c.origin), c.allowed) << c.origin;

    bhttp::fields headers;
    // Browsers compare this header with their own origin exactly, so it must carry the spelling
    // that was sent and not the form used for matching.
    policy.decorate("HTTP://Dev.Example.com:8080", headers);
    EXPECT_EQ(headers[bhttp::field::access_control_allow_origin], "HTTP://Dev.Example.com:8080");
}

TEST(CorsLayer, PreflightAndAnswerHeaders) {
    testing::Harness h;
    // The answer depends on these request headers, so caches must keep the variants apart. The
    // list is therefore expected for allowed and refused origins alike.
    const std::string vary = "origin, access-control-request-method, access-control-request-headers";

    // This path has only a POST route, so a 200 with an empty body, not a 405, shows that the CORS
    // layer answered by itself.
    Request preflight = Request::make(verb::options, "/api/v1/jobs/datagen/run");
    preflight.headers.set("origin", "http://localhost:1420");
    preflight.headers.set("access-control-request-method", "POST");
    Response r = h.call(preflight);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(r.header("access-control-allow-origin"), "http://localhost:1420");
    EXPECT_EQ(r.header("access-control-allow-methods"), "*");
    EXPECT_EQ(r.header("access-control-allow-headers"), "*");
    EXPECT_EQ(r.header("vary"), vary);

    // Any path, and a page that is not allowed learns nothing.
    Request foreign = Request::make(verb::options, "/no/such/path");
    foreign.headers.set("origin", "https://evil.example");
    // The status is the same as for an allowed page; it is the missing allow headers that make a
    // browser block the real request.
    r = h.call(foreign);
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.header("access-control-allow-origin"), "");
    EXPECT_EQ(r.header("access-control-allow-methods"), "");
    EXPECT_EQ(r.header("vary"), vary);

    Request get = Request::make(verb::get, "/nothing");
    get.headers.set("origin", "corvane://localhost");
    r = h.call(get);
    // Error answers carry the origin header too, or the page could not read the status and body of
    // a failed request.
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.header("access-control-allow-origin"), "corvane://localhost");
    EXPECT_EQ(r.header("vary"), vary);

    get.headers.set("origin", "https://evil.example");
    EXPECT_EQ(h.call(get).header("access-control-allow-origin"), "");
    get.headers.erase("origin");
    EXPECT_EQ(h.call(get).header("access-control-allow-origin"), "");

    // A bare "*" entry is answered with a literal "*" instead of the echoed origin, and it is sent
    // even when the request names no origin.
    testing::Harness open(testing::quick_settings(), ServiceOptions{CorsPolicy({"*"}), true});
    EXPECT_EQ(open.get("/health").header("access-control-allow-origin"), "*");
    Request any = Request::make(verb::options, "/health");
    any.headers.set("origin", "https://evil.example");
    EXPECT_EQ(open.call(any).header("access-control-allow-origin"), "*");
}

TEST(HostGuard, LoopbackNamesOnly) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"localhost", true},
        {"LocalHost:8766", true},
        {"127.0.0.1", true},
        {"127.0.0.1:8766", true},
        {"127.1.2.3:80", true},
        {"[::1]", true},
        {"[::1]:8766", true},
        {"localhost.:1", true},
        {"evil.example", false},
        {"evil.example:8766", false},
        {"127.0.0.1.evil.example", false},
        {"10.0.0.1", false},
        {"[::2]:80", false},
        {"localhost:abc", false},
        {"[::1", false},
        {"::1", false},
        {"0.0.0.0", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

TEST(HostGuard, RefusesForeignHostsWhenBoundToLoopback) {
    testing::Harness guarded;
    Request r = Request::make(verb::get, "/health");
    r.headers.set("host", "rebound.evil.example:8766");
    Response refused = guarded.call(r);
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(refused.header("content-type"), kTextType);
    // The refusal repeats the host it objected to, so the reader can tell which name was used.
    EXPECT_NE(refused.body.find("rebound.evil.example"), std::string::npos);
    // Also before the CORS layer answers a preflight.
    Request preflight = Request::make(verb::options, "/health");
    preflight.headers.set("host", "rebound.evil.example");
    EXPECT_EQ(guarded.call(preflight).status, 403u);

    r.headers.set("host", "localhost:8766");
    EXPECT_EQ(guarded.call(r).status, 200u);
    r.headers.erase("host");  // HTTP/1.0 without Host
    // Beast writes versions as 10 and 11. HTTP/1.1 requires a Host header, so the same request
    // without one would get a 400 under version 11.
    r.version = 10;
    EXPECT_EQ(guarded.call(r).status, 200u);
    r.version = 11;

    // The second option switches the loopback check off, as for a server reached under a network
    // name.
    testing::Harness open(testing::quick_settings(), ServiceOptions{CorsPolicy(), false});
    r.headers.set("host", "server.lan:8766");
    EXPECT_EQ(open.call(r).status, 200u);
}

TEST(HostGuard, ARequestNamesExactlyOneHost) {
    // The number of Host headers is judged before their values, so even two loopback names give
    // 400. A host in an absolute target takes precedence over the header: a loopback target passes
    // with a foreign Host, and a foreign target fails with a loopback one. Text before "@" is user
    // info and not the host. The target without a path passes the guard and gets its 404 from the
    // routes.
    struct Case {
        const char* name;
        std::string target;
        std::vector<std::string> hosts;
        unsigned version;
        unsigned status;
    } cases[] = {
        {"two Host headers, one foreign", "/health", {"127.0.0.1:8766", "evil.example"}, 11, 400},
        {"two loopback Host headers", "/health", {"localhost", "127.0.0.1"}, 11, 400},
        {"two Host headers on HTTP/1.0", "/health", {"127.0.0.1", "evil.example"}, 10, 400},
        {"no Host on HTTP/1.1", "/health", {}, 11, 400},
        {"no Host on HTTP/1.0", "/health", {}, 10, 200},
        {"absolute form naming another site", "http://evil.example/health", {"127.0.0.1:8766"}, 11, 403},
        {"absolute form in capitals", "HTTP://EVIL.EXAMPLE:8766/health", {"127.0.0.1"}, 11, 403},
        {"absolute form hiding the site behind user info",
         "http://127.0.0.1@evil.example/health",
         {"localhost"},
         11,
         403},
        {"absolute form naming this server", "http://127.0.0.1:8766/health", {"evil.example"}, 11, 200},
        {"absolute form naming this server without a path", "http://localhost:8766", {"localhost"}, 11, 404},
        {"absolute form naming no host", "http:///health", {"127.0.0.1"}, 11, 400},
    };
    testing::Harness guarded;
    for (const Case& c : cases) {
        Request r = Request::make(verb::get, c.target);
        r.version = c.version;
        // The request may already carry a Host header, so it is cleared to let the row alone
        // decide the count. insert() keeps duplicates, where set() would replace the earlier
        // value.
        r.headers.erase("host");
        for (const std::string& host : c.hosts) r.headers.insert(bhttp::field::host, host);
        EXPECT_EQ(guarded.call(r).status, c.status) << c.name;
    }
    // The count of Host headers is a rule of the protocol, wherever the server listens.
    testing::Harness open(testing::quick_settings(), ServiceOptions{CorsPolicy(), false});
    Request twice = Request::make(verb::get, "/health");
    twice.headers.insert(bhttp::field::host, "server.lan");
    EXPECT_EQ(open.call(twice).status, 400u);
}

TEST(RequestLog, ServerErrorsAreLoggedOthersOnlyAtDebug) {
    testing::Harness h;
    {
        // The inner scope ends this capture before the more detailed one starts.
        log::Capture capture(log::Level::Info);
        EXPECT_EQ(h.get("/nothing").status, 404u);
        EXPECT_TRUE(capture.messages(kRequestLogTarget).empty());
    }
    // The capture must come before the RequestLog, whose construction already writes the first of
    // the three messages.
    log::Capture capture(log::Level::Trace);
    RequestLog request_log(Request::make(verb::get, "/x?y=1"));
    // Fatal, because the next line dereferences the span.
    ASSERT_NE(request_log.span(), nullptr);
    EXPECT_EQ(request_log.span()->fields, "method=GET uri=/x?y=1 version=HTTP/1.1");
    request_log.finished(503);
    const auto messages = capture.messages(kRequestLogTarget);
    // Fatal as well, because the messages are read by index: the start, the finish and then the
    // extra failure line for a 5xx status.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "started processing request");
    EXPECT_TRUE(messages[1].starts_with("finished processing request latency=")) << messages[1];
    EXPECT_TRUE(messages[1].ends_with(" ms status=503")) << messages[1];
    // The text before the number is 36 characters long and " ms status=503" is 14. With a latency
    // of 0 the message has 51 characters, and substr(36, 51 - 36 - 14) yields "0". Requiring more
    // than 50 guarantees at least one character and keeps the unsigned subtraction from wrapping.
    ASSERT_GT(messages[1].size(), 36u + 14u);
    const std::string_view latency = std::string_view(messages[1]).substr(36, messages[1].size() - 36 - 14);
    EXPECT_FALSE(latency.empty());
    // Digits only means whole milliseconds, with no sign, fraction or second unit.
    EXPECT_TRUE(std::all_of(latency.begin(), latency.end(), [](char c) { return c >= '0' && c <= '9'; })) << latency;
    EXPECT_TRUE(messages[2].starts_with("response failed classification=Status code: 503 Service Unavailable latency="))
        << messages[2];
}

}  // namespace
}  // namespace quenza::api
