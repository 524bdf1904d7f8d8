// Connections under clients that stall, crowd or break a session.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "live_server.hpp"
#include "quenza-model/log.hpp"

namespace quenza::api {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::kHealthRequest;
using testing::LiveServer;

// Runs a real server on a port of its own in each test and talks to it through plain client
// sockets, so that the checks rest on what a client reads and on when its connection closes. The
// deadline tests share these short limits, while the others change just the limit they are about
// or keep the defaults. Two tests append a route of their own to the API's routes, whose event
// source either throws or never runs dry. The flooding source reports how its stream ended through
// a global atomic, which the test polls and resets between its cases.
ConnectionLimits short_limits() {
    ConnectionLimits limits;
    limits.header_timeout = 300ms;
    limits.body_timeout = 300ms;
    limits.keepalive_timeout = 300ms;
    return limits;
}

TEST(ConnectionLimits, StalledClientsAreClosedAtTheirDeadline) {
    LiveServer server(short_limits());
    struct Case {
        const char* name;
        std::string sent;
        std::string_view answer_begins;  //!< what the client gets before the close
    } cases[] = {
        {"nothing sent", "", ""},
        {"half a request head", "GET /health HTTP/1.1\r\nHost: 127.0", ""},
        {"a body that stops coming",
         "POST /api/v1/jobs/datagen/run HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: 100\r\n\r\n{\"job\":",
         ""},
        {"idle after an answer", std::string(kHealthRequest), "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client client(server.port);
        ASSERT_TRUE(client.connected());
        // Each row gets a connection of its own and sends its text once; after that the client
        // stays silent, so the close has to come from the server.
        client.send(c.sent);
        const auto received = client.read_until_closed();
        ASSERT_TRUE(received.has_value()) << "the server kept the connection open";
        // An empty answer_begins matches any text, so for the first three rows the close asserted
        // above is the actual check. The last row also needs its answer to arrive before the idle
        // deadline ends the connection.
        EXPECT_TRUE(received->starts_with(c.answer_begins)) << *received;
    }
}

TEST(ConnectionLimits, AStreamOutlivesTheIdleLimitWhileItsRunLives) {
    LiveServer server(short_limits());
    server.executor->register_run("quiet-run");  // registered, never executed: no events at all
    Client client(server.port);
    client.send("GET /api/v1/jobs/datagen/run/j/quiet-run/stream HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Keep-alive comments come every 50 ms; twenty of them span more than three idle limits.
    std::string received;
    std::size_t comments = 0;
    while (comments < 20) {
        ASSERT_TRUE(client.read_until(":\n\n", received)) << "the stream ended: " << received;
        // Cuts through the three characters of the marker, the first time with the response head
        // before it. Without this the same comment would be found again and counted twice.
        received.erase(0, received.find(":\n\n") + 3);
        ++comments;
    }
}

TEST(ConnectionLimits, PastTheLimitNewConnectionsAreClosedAtOnce) {
    ConnectionLimits limits;  // long deadlines: only the count matters here
    limits.max_connections = 2;
    LiveServer server(limits);
    std::string answer;
    // Held by pointer so that this one connection can be closed midway while the second stays
    // open.
    auto first = std::make_unique<Client>(server.port);
    Client second(server.port);
    for (Client* c : {first.get(), &second}) {
        c->send(kHealthRequest);
        answer.clear();
        // Waiting for each answer proves that the server has taken both connections and counts
        // them before the third arrives.
        ASSERT_TRUE(c->read_until("\r\n\r\n", answer));
    }

    Client crowded(server.port);
    const auto refused = crowded.read_until_closed();
    ASSERT_TRUE(refused.has_value()) << "a third connection was kept open";
    // The refused client gets no bytes at all, not even an error status.
    EXPECT_EQ(*refused, "");

    first.reset();  // frees a place once the server sees it go
    // The server notices the close in its own time, so the count is polled for up to 2000 x 10 ms
    // = 20 s. Connecting while it still stands at 2 would get the new client refused.
    for (int i = 0; i < 2000 && server.connections->open_count() >= 2; ++i) std::this_thread::sleep_for(10ms);
    Client later(server.port);
    later.send(kHealthRequest);
    answer.clear();
    ASSERT_TRUE(later.read_until("\r\n\r\n", answer));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
}

// An event source that breaks after its head was sent.
class BrokenSource final : public EventSource {
public:
    boost::asio::awaitable<SseItem> next(std::chrono::milliseconds) override {
        throw std::runtime_error("the source broke");
        // Never reached, but co_return is what makes this body a coroutine: the throw then
        // surfaces where the result is awaited, not in the call to next.
        co_return SseItem::end();
    }
};

// An event source with a frame of 64 KiB ready at any time, which notes how its answer ended.
std::atomic<int> flood_end{-1};
class FloodSource final : public EventSource {
public:
    boost::asio::awaitable<SseItem> next(std::chrono::milliseconds) override {
        co_return SseItem::frame(std::string(64 * 1024, 'x'));
    }
    // A value of -1 means that no end has been reported, so the waiting test relies on the SseEnd
    // values not being negative.
    void ended(SseEnd how, std::chrono::milliseconds) override { flood_end.store(static_cast<int>(how)); }
};

TEST(ConnectionLimits, AStreamEndsAtTheSendTimeoutAndItsSourceIsToldWhy) {
    std::atomic<int>* end = &flood_end;
    std::vector<Route> routes = api_routes();
    routes.push_back({bhttp::verb::get, "/flood", BodyPolicy::Ignored, RunsOn::Io, [](const RouteCall&) {
                          return Reply{Response::empty(200), std::make_unique<FloodSource>()};
                      }});
    ConnectionLimits limits;
    limits.send_timeout = 300ms;
    LiveServer server(limits, std::move(routes));
    // Polls for up to 60 s and puts -1 back in the same step as it reads, so that the second case
    // cannot pick up the first one's end. On a timeout it returns -1, which matches no expected
    // reason.
    auto wait_for_end = [&] {
        for (int i = 0; i < 6000 && end->load() < 0; ++i) std::this_thread::sleep_for(10ms);
        return end->exchange(-1);
    };

    // A client that reads nothing: once the buffers are full, a write waits past the limit.
    {
        // The client must outlive the wait: if it closed earlier, the stream could end because the
        // client left instead of at the send timeout.
        Client stalled(server.port);
        stalled.send("GET /flood HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(wait_for_end(), static_cast<int>(SseEnd::SendTimedOut));
    }
    // A client that leaves: the next write fails at once.
    {
        auto leaving = std::make_unique<Client>(server.port);
        leaving->send("GET /flood HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::string head;
        // Reading the head first makes sure that the stream has begun before the client goes away.
        ASSERT_TRUE(leaving->read_until("\r\n\r\n", head));
        leaving.reset();
        EXPECT_EQ(wait_for_end(), static_cast<int>(SseEnd::ClientGone));
    }
}

TEST(SessionFailures, AreLoggedWithTheRequestAndServingGoesOn) {
    std::vector<Route> routes = api_routes();
    routes.push_back({bhttp::verb::get, "/broken/{id}", BodyPolicy::Ignored, RunsOn::Io, [](const RouteCall&) {
                          return Reply{Response::empty(200), std::make_unique<BrokenSource>()};
                      }});
    // Capturing starts before the server does, so no error line can be missed.
    log::Capture capture(log::Level::Error);
    LiveServer server(ConnectionLimits{}, std::move(routes));

    Client broken(server.port);
    broken.send("GET /broken/7?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(broken.read_until_closed().has_value());
    bool logged = false;
    // The client can see the close before the log line is written, hence the polling. The expected
    // message holds the target as requested, with its id and query, not the route's pattern.
    for (int i = 0; i < 2000 && !logged; ++i) {
        logged = capture.contains(log::Level::Error, "quenza_api",
                                  "Connection serving GET /broken/7?x=1 failed: the source broke");
        if (!logged) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(logged);

    // A fresh connection shows that the exception ended just the session it arose in.
    Client next(server.port);
    next.send(kHealthRequest);
    std::string answer;
    ASSERT_TRUE(next.read_until("\r\n\r\n", answer));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
}

}  // namespace
}  // namespace quenza::api
