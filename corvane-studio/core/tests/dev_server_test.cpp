#include "corvane-core/app/dev_server.hpp"

#include <gtest/gtest.h>

namespace corvane::config {
namespace {

TEST(ParseDevServer, AcceptsOnlyHttpOnALoopbackHost) {
    struct Case {
        const char* value;
        const char* url;  // null: refused
        const char* origin;
    };
    const Case cases[] = {
        {"", "http://localhost:1420", "http://localhost:1420"},
        {"http://127.0.0.1:5173/", "http://127.0.0.1:5173/", "http://127.0.0.1:5173"},
        {"http://[::1]:1420/app/index.html", "http://[::1]:1420/app/index.html", "http://[::1]:1420"},
        {"http://localhost", "http://localhost", "http://localhost"},
        {"https://localhost:1420", nullptr, nullptr},
        {"http://example.com:1420", nullptr, nullptr},
        {"http://localhost.example.com:1420", nullptr, nullptr},
        {"http://127.0.0.1:1420@example.com/", nullptr, nullptr},
        {"http://user@localhost:1420/", nullptr, nullptr},
        {"http://localhost:99999/", nullptr, nullptr},
        {"http://localhost:14x0/", nullptr, nullptr},
        {"http://[::1/", nullptr, nullptr},
        {"file:///etc/passwd", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto server = parse_dev_server(c.value);
        if (c.url == nullptr) {
            ASSERT_FALSE(server);
            EXPECT_NE(server.error().find("CORVANE_DEV_SERVER must be an http URL"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(server) << server.error();
        EXPECT_EQ(server->url, c.url);
        EXPECT_EQ(server->origin, c.origin);
    }
}

}  // namespace
}  // namespace corvane::config
