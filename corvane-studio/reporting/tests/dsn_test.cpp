#include "corvane-reporting/dsn.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::reporting {
namespace {

struct ValidCase {
    std::string text;
    Dsn parsed;
    std::string url;
    std::string auth;
    std::string public_form;
};

constexpr const char* kAuthPrefix = "Sentry sentry_version=7, sentry_client=corvane-studio/0.70.0-alpha.2, sentry_key=";

TEST(DsnTest, ValidDsnsParseAndDeriveTheEndpointAndAuthHeader) {
    const ValidCase cases[] = {
        {"https://abc123@o1.ingest.example.com/42",
         {"https", "abc123", std::nullopt, "o1.ingest.example.com", std::nullopt, "", "42"},
         "https://o1.ingest.example.com/api/42/envelope/",
         std::string(kAuthPrefix) + "abc123",
         "https://abc123@o1.ingest.example.com/42"},
        {"http://abc123@127.0.0.1:9000/7",
         {"http", "abc123", std::nullopt, "127.0.0.1", 9000, "", "7"},
         "http://127.0.0.1:9000/api/7/envelope/",
         std::string(kAuthPrefix) + "abc123",
         "http://abc123@127.0.0.1:9000/7"},
        {"https://key@sentry.example.com/errors/corvane/15/",
         {"https", "key", std::nullopt, "sentry.example.com", std::nullopt, "/errors/corvane", "15"},
         "https://sentry.example.com/errors/corvane/api/15/envelope/",
         std::string(kAuthPrefix) + "key",
         "https://key@sentry.example.com/errors/corvane/15"},
        {"HTTPS://pub:sec@host.example:8443/base/3",
         {"https", "pub", std::string("sec"), "host.example", 8443, "/base", "3"},
         "https://host.example:8443/base/api/3/envelope/",
         std::string(kAuthPrefix) + "pub, sentry_secret=sec",
         "https://pub@host.example:8443/base/3"},
        {"http://pub:@localhost/1",
         {"http", "pub", std::nullopt, "localhost", std::nullopt, "", "1"},
         "http://localhost/api/1/envelope/",
         std::string(kAuthPrefix) + "pub",
         "http://pub@localhost/1"},
        {"http://k@[::1]:8080/9",
         {"http", "k", std::nullopt, "[::1]", 8080, "", "9"},
         "http://[::1]:8080/api/9/envelope/",
         std::string(kAuthPrefix) + "k",
         "http://k@[::1]:8080/9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto dsn = parse_dsn(c.text);
        ASSERT_TRUE(dsn.ok()) << dsn.error();
        EXPECT_EQ(*dsn, c.parsed);
        EXPECT_EQ(envelope_url(*dsn), c.url);
        EXPECT_EQ(auth_header(*dsn), c.auth);
        EXPECT_EQ(public_dsn(*dsn), c.public_form);
    }
}

TEST(DsnTest, InvalidDsnsAreRefusedWithTheReason) {
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"", "it is empty"},
        {"https://o1.example.com/42", "it has no public key"},
        {"https://@o1.example.com/42", "it has no public key"},
        {"https://:secret@o1.example.com/42", "it has no public key"},
        {"https://key@o1.example.com", "it has no project id"},
        {"https://key@o1.example.com/", "it has no project id"},
        {"https://key@o1.example.com/base//", "it has no project id"},
        {"ftp://key@o1.example.com/42", "the scheme must be http or https"},
        {"key@o1.example.com/42", "it has no scheme"},
        {"https://key@o1.example.com:80a/42", "the port is not a number"},
        {"https://key@o1.example.com:-1/42", "the port is not a number"},
        {"https://key@o1.example.com:/42", "the port is empty"},
        {"https://key@o1.example.com:70000/42", "the port is out of range"},
        {"https://key@o1.example.com:0/42", "the port is out of range"},
        {"https://key@/42", "it has no host"},
        {"https://key@:9000/42", "it has no host"},
        {"https://key@[::1/42", "the host is not a valid IPv6 address"},
        {"https://key@ho%st/42", "the host has characters a host name cannot have"},
        {"https://k,ey@host/42", "the public key has characters a key cannot have"},
        {"https://key@host/a//42", "the path has an empty segment"},
        {"https://key@host/42?x=1", "it has a query or a fragment"},
        {"https://key@host/4 2", "it contains white space or control characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto dsn = parse_dsn(c.text);
        ASSERT_FALSE(dsn.ok());
        EXPECT_EQ(dsn.error(), c.reason);
    }
}

}  // namespace
}  // namespace corvane::reporting
