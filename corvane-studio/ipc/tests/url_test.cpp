// Strict URL reading and name-sequence globs, the ground of the scope checks.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "corvane-ipc/glob.hpp"
#include "corvane-ipc/url.hpp"

namespace corvane::ipc {
namespace {

TEST(ParseUrl, NormalisesOriginAndPath) {
    struct Case {
        std::string_view url;
        std::string origin;
        std::vector<std::string> path;
    };
    const Case cases[] = {
        {"http://localhost:1420/", "http://localhost:1420", {""}},
        {"HTTP://LocalHost:1420/Src/Main.tsx", "http://localhost:1420", {"Src", "Main.tsx"}},
        {"corvane://localhost/index.html", "corvane://localhost", {"index.html"}},
        {"corvane://localhost", "corvane://localhost", {}},
        {"https://api.github.com:443", "https://api.github.com", {""}},
        {"http://127.0.0.1:80/a", "http://127.0.0.1", {"a"}},
        {"http://127.0.0.1:0080/a", "http://127.0.0.1", {"a"}},
        {"http://127.0.0.1:/a", "http://127.0.0.1", {"a"}},
        {"http://[::1]:8765/x", "http://[::1]:8765", {"x"}},
        {"http://h/a/./b/../c?q=/../d#/../e", "http://h", {"a", "c"}},
        {"http://h/a/%2e%2E/b", "http://h", {"b"}},
        {"http://h/../../etc", "http://h", {"etc"}},
        {"http://h/a/..", "http://h", {""}},
        {"http://h/a/", "http://h", {"a", ""}},
    };
    for (const auto& c : cases) {
        const auto url = parse_url(c.url);
        ASSERT_TRUE(url.ok()) << c.url;
        EXPECT_EQ(url->origin(), c.origin) << c.url;
        EXPECT_EQ(url->path, c.path) << c.url;
    }
}

TEST(ParseUrl, RefusesWhatParsersReadDifferently) {
    struct Case {
        std::string_view url;
        UrlProblem problem;
    };
    const Case cases[] = {
        {"http://127.0.0.1:80@evil.example/", UrlProblem::UserInfo},
        {"http://user:pw@localhost:1/", UrlProblem::UserInfo},
        {"http://@localhost/", UrlProblem::UserInfo},
        {"http://localhost:80\\@evil.example/", UrlProblem::Malformed},
        {"http://localhost\\evil.example/", UrlProblem::Malformed},
        {"http://local host/", UrlProblem::Malformed},
        {"http://localhost/\tx", UrlProblem::Malformed},
        {"http://127.0.0.%31/", UrlProblem::Malformed},
        {"http://localhost:65536/", UrlProblem::Malformed},
        {"http://localhost:8o/", UrlProblem::Malformed},
        {"http://localhost:1:2/", UrlProblem::Malformed},
        {"http://[::1/", UrlProblem::Malformed},
        {"http:///path", UrlProblem::Malformed},
        {"http:localhost", UrlProblem::Malformed},
        {"//localhost/", UrlProblem::Malformed},
        {"about:blank", UrlProblem::Malformed},
        {"null", UrlProblem::Malformed},
        {"", UrlProblem::Malformed},
        {"http://h/a%2F..%2F..%2Fadmin", UrlProblem::Malformed},
        {"http://h/a%5c..", UrlProblem::Malformed},
    };
    for (const auto& c : cases) {
        const auto url = parse_url(c.url);
        ASSERT_FALSE(url.ok()) << c.url;
        EXPECT_EQ(url.error(), c.problem) << c.url;
    }
}

TEST(UrlPattern, MatchesSchemeHostPortAndPath) {
    const auto any_port = UrlPattern::parse("http://localhost:*/**");
    const auto api = UrlPattern::parse("https://api.openai.com/v1/**");
    ASSERT_TRUE(any_port.ok());
    ASSERT_TRUE(api.ok());
    const auto matches = [](const UrlPattern& p, std::string_view u) { return p.matches(parse_url(u).value()); };
    EXPECT_TRUE(matches(*any_port, "http://localhost:1/"));
    EXPECT_TRUE(matches(*any_port, "http://localhost/a/b"));
    EXPECT_FALSE(matches(*any_port, "https://localhost:1/"));
    EXPECT_TRUE(matches(*api, "https://api.openai.com/v1/models"));
    EXPECT_TRUE(matches(*api, "https://api.openai.com:443/v1"));
    EXPECT_FALSE(matches(*api, "https://api.openai.com/v2/models"));
    EXPECT_FALSE(matches(*api, "https://api.openai.com/v1/../admin"));
    EXPECT_FALSE(matches(*api, "https://api.openai.com/v1/%2e%2e/admin"));
    EXPECT_FALSE(matches(*api, "https://api.openai.com:444/v1/models"));
    EXPECT_FALSE(UrlPattern::parse("localhost/**").ok());
}

TEST(GlobMatch, DoubleStarTakesAnyNumberOfNames) {
    using V = std::vector<std::string>;
    struct Case {
        V pattern;
        V names;
        bool match;
    };
    const Case cases[] = {
        {{"**"}, {}, true},
        {{"**"}, {"a", "b"}, true},
        {{"h", "**"}, {"h"}, true},
        {{"h", "**"}, {"h", "x", "y"}, true},
        {{"h", "**"}, {"hx"}, false},
        {{"h", "**"}, {"g", "h"}, false},
        {{"**", ".markview"}, {"a", ".markview"}, true},
        {{"**", ".markview"}, {".markview"}, true},
        {{"**", ".markview"}, {"a", ".markview", "b"}, false},
        {{"**", ".markview", "**"}, {"a", ".markview", "b", "c"}, true},
        {{"**", ".markview", "**"}, {"a", ".markviewx", "b"}, false},
        {{"a", "*", "c"}, {"a", "b", "c"}, true},
        {{"a", "*", "c"}, {"a", "c"}, false},
        {{"**", "a", "**", "b"}, {"x", "a", "y", "a", "b"}, true},
        {{"**", "a", "**", "b"}, {"x", "a", "y", "b", "c"}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.names), c.match);
}

}  // namespace
}  // namespace corvane::ipc
