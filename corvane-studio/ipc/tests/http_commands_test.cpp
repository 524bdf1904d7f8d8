// The HTTP service against loopback servers of the test: scope on every hop,
// redirects, cancellation mid-body, what is (not) sent.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "corvane-ipc/dispatcher.hpp"
#include "corvane-ipc/fs_commands.hpp"
#include "corvane-ipc/http_commands.hpp"
#include "corvane-ipc/page_resources.hpp"
#include "fake_app_context.hpp"
#include "fetch_request.hpp"
#include "loopback_socket.hpp"
#include "quenza-model/json/writer.hpp"
#include "test_json.hpp"
#include "test_support.hpp"

namespace corvane::ipc {
namespace {

using testing::AnswerSlot;
using testing::json;
using testing::listen_on_loopback;
using testing::read_request_head;
using testing::send_all;
using testing::within;

// A one-connection-at-a-time HTTP server on `address`. The handler gets the
// request head and writes the answer to the socket itself.
class LoopServer {
public:
    using Handler = std::function<void(const std::string& head, int fd)>;

    // The socket listens and the port is known before the constructor returns, so a client may
    // connect at once. The thread starts in the body, when all members, also those declared after
    // it, are ready.
    LoopServer(const char* address, Handler handler) : handler_(std::move(handler)) {
        fd_ = listen_on_loopback(address, 16, port_);
        thread_ = std::thread([this] { serve(); });
    }
    // The descriptor is closed only after the join, so the thread cannot use a number that has
    // since been given to something else. The join waits for a running handler, so a handler has
    // to return by itself.
    ~LoopServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::uint16_t port() const { return port_; }
    // Returns a copy, because the server thread may append while the test looks at the list.
    std::vector<std::string> heads() const {
        std::lock_guard lock(mutex_);
        return heads_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The wait is limited to 100 ms so that `stop_` is noticed even when nobody connects.
            if (::poll(&p, 1, 100) <= 0) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            const std::string head = read_request_head(c);
            {
                // The head is recorded before the handler runs, so a test that has received an
                // answer finds the request in `heads()`.
                std::lock_guard lock(mutex_);
                heads_.push_back(head);
            }
            // Runs on the server thread: as long as the handler holds its connection, further
            // clients wait in the backlog. The connection is closed after one answer, so each
            // request arrives on a new one.
            handler_(head, c);
            ::close(c);
        }
    }

    Handler handler_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
};

// Takes what stands between the first two spaces of the request line. In "GET /hello HTTP/1.1"
// they are at 3 and 10, so 6 characters from 4 on are taken. The head must have both spaces.
std::string path_of(const std::string& head) {
    const auto a = head.find(' ');
    return head.substr(a + 1, head.find(' ', a + 1) - a - 1);
}

// A server that keeps many connections at once, all on one thread: "/stream"
// answers a head and a first chunk and then holds the body open, "/silent"
// never answers. Closed connections are counted as they go.
class StreamServer {
public:
    StreamServer() {
        // Listening without blocking lets the accept loop take all waiting clients and end when
        // there are none. The large backlog holds the burst of connections the tests open at once.
        fd_ = listen_on_loopback("127.0.0.1", 1024, port_, SOCK_NONBLOCK);
        thread_ = std::thread([this] { serve(); });
    }
    ~StreamServer() {
        stop_ = true;
        // The list of clients belongs to the server thread; only after the join may this thread
        // walk it and close what is left.
        thread_.join();
        for (const auto& c : clients_) ::close(c.fd);
        ::close(fd_);
    }
    std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    //! Connections open right now.
    std::size_t open() const { return open_.load(); }
    //! Sends one more chunk on every open stream.
    void send_more(std::string chunk) {
        // Only queues the chunk; the server thread sends it in its next round. It must not be
        // empty, since a chunk of length zero would end the body.
        std::lock_guard lock(mutex_);
        more_.push_back(std::move(chunk));
    }

private:
    // `head` collects the request until it is complete, and `streaming` marks the clients that
    // have their answer head and may be sent further chunks.
    struct Client {
        int fd;
        std::string head;
        bool streaming = false;
    };

    void serve() {
        while (!stop_) {
            // Rebuilt each round: the listening socket is at index 0, the clients follow. Clients
            // accepted after the poll have no entry yet and are looked at in the next round.
            std::vector<pollfd> polled{{fd_, POLLIN, 0}};
            for (const auto& c : clients_) polled.push_back({c.fd, POLLIN, 0});
            ::poll(polled.data(), polled.size(), 20);
            for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0;) clients_.push_back({c, {}});
            for (std::size_t i = 1; i < polled.size(); ++i) {
                if (polled[i].revents == 0) continue;
                // Looked up by descriptor, because erasing a client shifts the positions of those
                // behind it. All accepting is done before this loop, so a number closed here
                // cannot come back for another client within the round.
                auto it = std::find_if(clients_.begin(), clients_.end(),
                                       [&](const Client& c) { return c.fd == polled[i].fd; });
                char buf[4096];
                const ssize_t n = ::recv(it->fd, buf, sizeof buf, MSG_DONTWAIT);
                // The client has closed the connection or it failed. Erasing the entry here is
                // what lets the count of open connections fall.
                if (n <= 0) {
                    ::close(it->fd);
                    clients_.erase(it);
                    continue;
                }
                it->head.append(buf, static_cast<std::size_t>(n));
                // A head may come in several pieces, so the collected text is searched, not the
                // last piece. A client asking for "/silent" passes through here unanswered and
                // keeps its connection.
                if (!it->streaming && it->head.find("\r\n\r\n") != std::string::npos &&
                    path_of(it->head) == "/stream") {
                    // The body starts with a chunk of 5 bytes, and the chunk of length zero that
                    // would end it is never sent.
                    send_all(it->fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
                    it->streaming = true;
                }
            }
            std::vector<std::string> more;
            {
                // The queue is emptied by a swap, so the lock is not held while sending.
                std::lock_guard lock(mutex_);
                more.swap(more_);
            }
            for (const auto& chunk : more) {
                for (const auto& c : clients_) {
                    // The length of a chunk is written in hexadecimal: "more" goes out as
                    // "4\r\nmore\r\n". A client that is not streaming yet misses the chunk, so a
                    // test has to wait for the answer heads before it sends more.
                    if (c.streaming) send_all(c.fd, fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk));
                }
            }
            // Published once per round, so the number trails the real state a little and tests
            // wait for a value instead of reading it once.
            open_.store(clients_.size());
        }
    }

    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> open_{0};
    std::vector<Client> clients_;  // the server thread's
    std::mutex mutex_;
    std::vector<std::string> more_;  // under mutex_
    std::thread thread_;
};

class HttpCommandsTest : public ::testing::Test {
protected:
    // Both servers run their handlers on their own threads. The one of `server` goes back into the
    // fixture through `this`, so the members it uses without waiting for a request have to exist
    // before it and outlive it.
    HttpCommandsTest()
        : outside("127.0.0.2",
                  [](const std::string&, int fd) { send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"); }),
          server("127.0.0.1", [this](const std::string& head, int fd) { answer(head, fd); }) {}
    ~HttpCommandsTest() override {
        // Has to come before the members are destroyed: a "/stream" handler may still hold its
        // connection, and the destructor of `server` would wait for it in its join.
        release_stream.set_value();
        page_resources().release_all();
    }

    // Runs on the thread of `server`, so what it shares with the test is atomic or a future. Most
    // paths send a complete answer; "/big" and "/stream" stay for as long as their client makes
    // them.
    void answer(const std::string& head, int fd) {
        const std::string path = path_of(head);
        const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
        if (path == "/hello") {
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nX-Test: 1\r\n\r\nhello world");
        } else if (path == "/redirect") {
            // The target is relative, so following it also needs the address of the request it
            // answers.
            send_all(fd, "HTTP/1.1 302 Found\r\nLocation: /hello\r\nContent-Length: 0\r\n\r\n");
        } else if (path == "/post-redirect") {
            send_all(fd, "HTTP/1.1 303 See Other\r\nLocation: /hello\r\nContent-Length: 0\r\n\r\n");
        } else if (path == "/out") {
            // The target is a real server that listens, so a hop wrongly followed would leave a
            // head in `outside`.
            send_all(fd, "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.2:" + std::to_string(outside.port()) +
                             "/x\r\nContent-Length: 0\r\n\r\n");
        } else if (path == "/file") {
            send_all(fd, "HTTP/1.1 302 Found\r\nLocation: file:///etc/passwd\r\nContent-Length: 0\r\n\r\n");
        } else if (path == "/cross") {
            // The same server under another host name, which makes it another origin.
            send_all(fd, "HTTP/1.1 307 Temporary Redirect\r\nLocation: http://localhost:" +
                             std::to_string(server.port()) + "/hello\r\nContent-Length: 0\r\n\r\n");
        } else if (path == "/loop") {
            send_all(fd, "HTTP/1.1 302 Found\r\nLocation: /loop\r\nContent-Length: 0\r\n\r\n");
        } else if (path == "/big") {
            send_all(fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", kBig));
            const std::string body = big_body();
            // Sends at most 64 KiB at a time without blocking, so a client that stops reading
            // shows as EAGAIN instead of a send that hangs.
            for (std::size_t at = 0; at < body.size();) {
                const ssize_t n = ::send(fd, body.data() + at, std::min<std::size_t>(65536, body.size() - at),
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    // The connection holds all it can: the client reads nothing now.
                    big_full.fetch_add(1);
                    // Waits at most 20 ms for room and tries again. Each further try that finds
                    // the connection full is counted too, so `big_full` keeps rising for as long
                    // as the client holds back.
                    pollfd p{fd, POLLOUT, 0};
                    ::poll(&p, 1, 20);
                    continue;
                }
                // Any other failure means the client is gone, so the rest is not sent.
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
                big_sent.store(at);
            }
        } else if (path == "/stream") {
            send_all(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n");
            // Holds the body open until the client goes (or the test ends).
            pollfd p{fd, POLLIN, 0};
            // Two things end the wait: the promise set by the fixture's destructor, and the client
            // closing its end, which is noted in `client_left`. The poll of 50 ms lets both be
            // noticed in turn.
            while (release_future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
                if (::poll(&p, 1, 50) > 0) {
                    char b[64];
                    // The connection turns readable when the client closes it, and the read then
                    // gives 0. Bytes that do arrive are dropped and the wait goes on.
                    if (::recv(fd, b, sizeof b, 0) <= 0) {
                        client_left.store(true);
                        break;
                    }
                }
            }
        } else {
            send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        }
    }

    // Adds the "plugin:http|" prefix and blocks until the answer is there. Tests that need a call
    // to stay open use an AnswerSlot of their own.
    Answer call(const std::string& command, const std::string& args) {
        AnswerSlot slot;
        dispatcher.invoke({"plugin:http|" + command, json(args), "main", "corvane://localhost"}, slot.responder());
        return slot.wait();
    }
    //! A call of `document` of the page.
    Answer call_as(DocumentId document, const std::string& command, const std::string& args) {
        AnswerSlot slot;
        dispatcher.invoke({"plugin:http|" + command, json(args), "main", "corvane://localhost"}, document,
                          slot.responder());
        return slot.wait();
    }
    static std::string big_body() {
        std::string body(kBig, '\0');
        // The letters repeat every 23 bytes, which does not divide the block size: byte 65536 is
        // "j", not "a". A 64 KiB block that is lost, doubled or swapped therefore changes the text
        // and does not go unnoticed.
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
        return body;
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(server.port()) + path;
    }
    static std::string error_of(const Answer& a) {
        return a.ok() ? "<ok " + quenza::json::to_compact(*a) + ">" : a.error();
    }
    // Asks for pieces until one says it is the last. An error becomes text that starts with
    // "error: ", so a comparison of the body fails and shows the reason.
    std::string read_all_body(std::uint64_t rid) {
        std::string body;
        for (;;) {
            auto chunk = call("fetch_read_body", R"({"rid":)" + std::to_string(rid) + "}");
            if (!chunk.ok()) return "error: " + chunk.error();
            // Appended before `done` is looked at, because the last piece may carry data.
            body += *base64_decode(chunk->find("data")->as_string());
            if (chunk->find("done")->as_bool()) return body;
        }
    }

    std::promise<void> release_stream;
    // Derived from the promise above, so it has to be declared after it. The server thread only
    // ever looks at the future.
    std::shared_future<void> release_future = release_stream.get_future().share();
    std::atomic<bool> client_left{false};
    // One limit's worth fits in the shell; the remaining two are there so that the connection
    // fills up before the server is done.
    static constexpr std::size_t kBig = 3 * kFetchUnreadLimit;
    std::atomic<std::size_t> big_sent{0};
    std::atomic<std::size_t> big_full{0};  // the sends of /big that found the connection full
    // Declared before `server`, whose handler asks for its port.
    LoopServer outside;
    LoopServer server;
    testing::FakeAppContext app;
    Dispatcher dispatcher{app, Capability(CapabilitySettings::for_shell()),
                          [] { return std::filesystem::path("/nonexistent/shell.log"); }};
};

TEST_F(HttpCommandsTest, FetchesHeadThenBodyAndSendsOnlyThePagesHeaders) {
    // The second header has an empty value, to see that it is sent all the same and not left out.
    auto head =
        call("fetch", R"({"url":")" + url("/hello") +
                          R"(","method":"GET","headers":[["Authorization","Bearer t"],["X-Empty",""]],"body":null})");
    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_EQ(head->find("status")->as_u64(), 200u);
    EXPECT_EQ(head->find("statusText")->as_string(), "OK");
    EXPECT_EQ(head->find("url")->as_string(), url("/hello"));
    EXPECT_NE(quenza::json::to_compact(*head->find("headers")).find(R"(["X-Test","1"])"), std::string::npos);
    const auto rid = head->find("rid")->as_u64();
    // Asking again for the head of a request gives the same answer and starts no second transfer.
    auto again = call("fetch_send", R"({"rid":)" + std::to_string(rid) + "}");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(quenza::json::to_compact(*again), quenza::json::to_compact(*head));
    EXPECT_EQ(read_all_body(rid), "hello world");
    // Reading the last piece makes the shell forget the request, so its number is unknown from
    // then on and it no longer counts as open.
    EXPECT_NE(error_of(call("fetch_read_body", R"({"rid":)" + std::to_string(rid) + "}")).find("no fetch request"),
              std::string::npos);

    // Looks at what really went over the wire. Cookies are searched in both spellings, because the
    // case of a header name is free.
    const auto sent = server.heads().at(0);
    EXPECT_NE(sent.find("Authorization: Bearer t\r\n"), std::string::npos);
    EXPECT_NE(sent.find("X-Empty:"), std::string::npos);
    EXPECT_EQ(sent.find("Cookie"), std::string::npos);
    EXPECT_EQ(sent.find("cookie"), std::string::npos);
    EXPECT_EQ(open_fetches(), 0u);
}

TEST_F(HttpCommandsTest, RedirectsAreFollowedHereAndJudgedOnEveryHop) {
    auto head = call("fetch", R"({"url":")" + url("/redirect") + R"("})");
    ASSERT_TRUE(head.ok()) << head.error();
    // The reported address is that of the last hop, not the one the page asked for.
    EXPECT_EQ(head->find("url")->as_string(), url("/hello"));
    EXPECT_EQ(head->find("status")->as_u64(), 200u);
    EXPECT_EQ(read_all_body(head->find("rid")->as_u64()), "hello world");

    // 0 redirections: the redirect itself is the answer.
    auto as_is = call("fetch", R"({"url":")" + url("/redirect") + R"(","maxRedirections":0})");
    ASSERT_TRUE(as_is.ok()) << as_is.error();
    EXPECT_EQ(as_is->find("status")->as_u64(), 302u);
    // The body of this answer is not read, so it is cancelled here; otherwise the count at the end
    // would not be zero.
    EXPECT_TRUE(call("fetch_cancel", R"({"rid":)" + std::to_string(as_is->find("rid")->as_u64()) + "}").ok());

    EXPECT_EQ(error_of(call("fetch", R"({"url":")" + url("/out") + R"("})")),
              "fetch refused: a redirect leads outside the allowed scope");
    // An empty list means the target was judged before any request was sent to it, not after its
    // answer.
    EXPECT_TRUE(outside.heads().empty());
    EXPECT_EQ(error_of(call("fetch", R"({"url":")" + url("/file") + R"("})")),
              "fetch refused: only http and https URLs are fetched");
    EXPECT_EQ(error_of(call("fetch", R"({"url":")" + url("/loop") + R"(","maxRedirections":3})")),
              "too many redirections (at most 3)");
    EXPECT_EQ(open_fetches(), 0u);
}

TEST_F(HttpCommandsTest, RedirectHopsDropCredentialsAcrossOriginsAndBodiesAfter303) {
    // The first hop carries two credentials and one ordinary header, so the second hop shows which
    // of them are dropped and that the rest is kept.
    auto head = call("fetch", R"({"url":")" + url("/cross") +
                                  R"(","headers":[["Authorization","Bearer t"],["Cookie","a=b"],["X-Keep","k"]]})");
    ASSERT_TRUE(head.ok()) << head.error();
    EXPECT_TRUE(call("fetch_cancel", R"({"rid":)" + std::to_string(head->find("rid")->as_u64()) + "}").ok());
    auto heads = server.heads();
    // One head for "/cross" and one for "/hello". An ASSERT, because the lines below index into
    // the list.
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_NE(heads[0].find("Authorization: Bearer t"), std::string::npos);
    EXPECT_EQ(heads[1].find("Authorization"), std::string::npos);
    EXPECT_EQ(heads[1].find("Cookie"), std::string::npos);
    EXPECT_NE(heads[1].find("X-Keep: k"), std::string::npos);

    auto post = call("fetch", R"({"url":")" + url("/post-redirect") +
                                  R"(","method":"POST","headers":[["Content-Type","text/plain"]],"body":"payload"})");
    ASSERT_TRUE(post.ok()) << post.error();
    EXPECT_TRUE(call("fetch_cancel", R"({"rid":)" + std::to_string(post->find("rid")->as_u64()) + "}").ok());
    heads = server.heads();
    // The two requests of the POST follow the two from before: index 2 is the POST itself, index 3
    // the GET after the 303. With the body gone, the header that described it has to go too.
    ASSERT_EQ(heads.size(), 4u);
    EXPECT_EQ(heads[2].substr(0, 5), "POST ");
    EXPECT_EQ(heads[3].substr(0, 4), "GET ");
    EXPECT_EQ(heads[3].find("Content-Type"), std::string::npos);
}

TEST_F(HttpCommandsTest, CancelStopsABodyMidway) {
    auto head = call("fetch", R"({"url":")" + url("/stream") + R"("})");
    ASSERT_TRUE(head.ok()) << head.error();
    const auto rid = std::to_string(head->find("rid")->as_u64());
    auto first = call("fetch_read_body", R"({"rid":)" + rid + "}");
    ASSERT_TRUE(first.ok()) << first.error();
    // The server has sent one chunk and holds the body open, so this piece cannot be the last.
    EXPECT_EQ(*base64_decode(first->find("data")->as_string()), "first");
    EXPECT_FALSE(first->find("done")->as_bool());

    // A read that waits for more is answered by the cancellation.
    AnswerSlot pending;
    // Sent without waiting for the answer. The loop below waits until the shell counts the read as
    // waiting, so the cancellation is sure to meet it and not to come first.
    dispatcher.invoke({"plugin:http|fetch_read_body", json(R"({"rid":)" + rid + "}"), "main", "corvane://localhost"},
                      pending.responder());
    while (fetch_waiters(head->find("rid")->as_u64()) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(call("fetch_cancel_body", R"({"rid":)" + rid + "}").ok());
    EXPECT_EQ(error_of(pending.wait()), "request cancelled");
    EXPECT_TRUE(call("fetch_cancel", R"({"rid":)" + rid + "}").ok());  // again: nothing left, still fine
    EXPECT_EQ(open_fetches(), 0u);
    // The transfer let go of the connection.
    while (!client_left.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST_F(HttpCommandsTest, RefusesSchemesScopesAndMalformedArguments) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"url":"ftp://127.0.0.1/x"})", "not allowed: url"},
        {R"({"url":"file:///etc/passwd"})", "not allowed: url"},
        {R"({"url":"http://127.0.0.2:)" + std::to_string(outside.port()) + R"(/x"})",
         "url is outside the allowed scope"},
        {R"({"url":"https://evil.example/"})", "url is outside the allowed scope"},
        {R"({"url":")" + url("/hello") + R"(","headers":[["Host","evil.example"]]})", "Host is set by the transfer"},
        {R"({"url":")" + url("/hello") + R"(","headers":[["X","a\r\nInjected: 1"]]})", "line break"},
        {R"({"url":")" + url("/hello") + R"(","headers":{"X":"1"}})", "expected an array of [name, value]"},
        {R"({"url":")" + url("/hello") + R"(","method":"GE T"})", "not a valid method name"},
        {R"({"url":")" + url("/hello") + R"(","body":{"a":1}})", "expected a string or null"},
    };
    for (const auto& [args, refusal] : cases) {
        // The second call is made only when the check fails, to put the answer into the message.
        EXPECT_NE(error_of(call("fetch", args)).find(refusal), std::string::npos)
            << args << ": " << error_of(call("fetch", args));
    }
    EXPECT_TRUE(outside.heads().empty());
    // None of the refused fetches reached a server, also those whose address was fine and only a
    // header, the method or the body was not.
    EXPECT_TRUE(server.heads().empty());
    // A number that was never given out gets the same refusal as one that is used up.
    EXPECT_NE(error_of(call("fetch_send", R"({"rid":123456789})")).find("no fetch request"), std::string::npos);
}

// Transfers wait on the network without a thread of their own: with hundreds
// of response streams and pending answers open, the commands that need the
// blocking pool, and another fetch, answer at once; the streams' bodies keep
// coming; the shell's end lets go of every connection.
TEST_F(HttpCommandsTest, OpenStreamsHoldNoThreadTheOtherCommandsNeed) {
    constexpr std::size_t kStreams = 200;
    constexpr std::size_t kPending = 50;
    constexpr auto kBound = std::chrono::seconds(10);  // the answers come in milliseconds; this only ends a failure
    StreamServer streams;
    std::vector<AnswerSlot> heads(kStreams), pending(kPending);
    for (auto& slot : heads) {
        dispatcher.invoke({"plugin:http|fetch", json(R"({"url":")" + streams.url("/stream") + R"("})"), "main",
                           "corvane://localhost"},
                          slot.responder());
    }
    // These fetches get no answer head, so the calls themselves stay open, unlike the streams,
    // whose fetch is answered and whose body stays open.
    for (auto& slot : pending) {
        dispatcher.invoke({"plugin:http|fetch", json(R"({"url":")" + streams.url("/silent") + R"("})"), "main",
                           "corvane://localhost"},
                          slot.responder());
    }

    // Sent while the 250 fetches above are under way; if those held threads, these two would wait
    // for them.
    AnswerSlot exists, quick;
    dispatcher.invoke({"plugin:fs|exists", json(R"({"path":"/"})"), "main", "corvane://localhost"}, exists.responder());
    dispatcher.invoke(
        {"plugin:http|fetch", json(R"({"url":")" + url("/hello") + R"("})"), "main", "corvane://localhost"},
        quick.responder());
    const auto exists_answer = exists.wait_for(kBound);
    ASSERT_TRUE(exists_answer) << "plugin:fs|exists got no answer while the streams were open";
    // `wait_for` gives an empty result when the time runs out, so the first star takes the answer
    // out of it and the second the value out of the answer.
    EXPECT_EQ(quenza::json::to_compact(**exists_answer), "true");
    const auto quick_head = quick.wait_for(kBound);
    ASSERT_TRUE(quick_head) << "a quick fetch got no answer while the streams were open";
    ASSERT_TRUE(quick_head->ok()) << quick_head->error();
    EXPECT_EQ(read_all_body((*quick_head)->find("rid")->as_u64()), "hello world");

    std::vector<std::string> rids;
    // The heads are collected before more is sent, since the server sends a chunk only to clients
    // that are already streaming.
    for (auto& slot : heads) {
        const auto head = slot.wait_for(kBound);
        ASSERT_TRUE(head) << "stream " << rids.size() << " got no head";
        ASSERT_TRUE(head->ok()) << head->error();
        rids.push_back(std::to_string((*head)->find("rid")->as_u64()));
    }
    // The silent connections count too, so this expects 250. The number comes from the server
    // thread, hence the wait.
    ASSERT_TRUE(within(kBound, [&] { return streams.open() == kStreams + kPending; })) << streams.open() << " open";

    // Every body goes on arriving, read in chunks as the page reads it.
    streams.send_more("more");
    for (const auto& rid : rids) {
        std::string body;
        // "first" and "more" may come in one piece or in two, so the loop runs until all 9 bytes
        // are there. It must not ask once more, because the body stays open and that read would
        // wait.
        while (body.size() < std::string("firstmore").size()) {
            AnswerSlot read;
            dispatcher.invoke(
                {"plugin:http|fetch_read_body", json(R"({"rid":)" + rid + "}"), "main", "corvane://localhost"},
                read.responder());
            const auto chunk = read.wait_for(kBound);
            ASSERT_TRUE(chunk) << "the body of stream " << rid << " stopped after " << body;
            ASSERT_TRUE(chunk->ok()) << chunk->error();
            EXPECT_FALSE((*chunk)->find("done")->as_bool());
            body += *base64_decode((*chunk)->find("data")->as_string());
        }
        EXPECT_EQ(body, "firstmore");
    }
    // The pending fetches count as open as well. The quick one was read to its end and no longer
    // does.
    EXPECT_EQ(open_fetches(), kStreams + kPending);

    // The end: the pending fetches answer, and no connection is left open.
    page_resources().release_all();
    // Each pending call must be answered, not just dropped, or the page would wait for it forever.
    for (auto& slot : pending) {
        const auto answer = slot.wait_for(kBound);
        ASSERT_TRUE(answer) << "a pending fetch was not answered at the end";
        EXPECT_EQ(error_of(*answer), "request cancelled");
    }
    EXPECT_EQ(open_fetches(), 0u);
    EXPECT_TRUE(within(kBound, [&] { return streams.open() == 0; })) << streams.open() << " still open";
}

// What a document started ends when the main frame shows the next one: its
// waiting calls are answered, its connections closed, the bodies it never
// read dropped. A call of the document before, however late, neither starts
// a transfer nor reaches one of the next document.
TEST_F(HttpCommandsTest, ADocumentsTransfersEndWhenItGoes) {
    StreamServer streams;
    const DocumentId first = page_resources().next_document();
    auto stream = call_as(first, "fetch", R"({"url":")" + streams.url("/stream") + R"("})");
    ASSERT_TRUE(stream.ok()) << stream.error();
    const std::string stream_rid = R"({"rid":)" + std::to_string(stream->find("rid")->as_u64()) + "}";
    // This body arrives but is never read, which makes it the second kind of leftover next to the
    // open stream.
    auto unread = call_as(first, "fetch", R"({"url":")" + url("/hello") + R"("})");
    ASSERT_TRUE(unread.ok()) << unread.error();
    const std::string unread_rid = R"({"rid":)" + std::to_string(unread->find("rid")->as_u64()) + "}";
    // Takes the first chunk, so that the next read finds nothing and has to wait.
    ASSERT_TRUE(call_as(first, "fetch_read_body", stream_rid).ok());
    AnswerSlot pending;
    dispatcher.invoke({"plugin:http|fetch_read_body", json(stream_rid), "main", "corvane://localhost"}, first,
                      pending.responder());
    // Only when the read is known to wait does the change of document test that a waiting call is
    // answered.
    ASSERT_TRUE(within(std::chrono::seconds(10), [&] { return fetch_waiters(stream->find("rid")->as_u64()) > 0; }));
    EXPECT_EQ(open_fetches(), 2u);

    const DocumentId second = page_resources().next_document();
    EXPECT_EQ(error_of(pending.wait()), "request cancelled");
    EXPECT_EQ(open_fetches(), 0u);
    EXPECT_TRUE(within(std::chrono::seconds(10), [&] { return streams.open() == 0; })) << streams.open() << " open";
    // The whole body may have arrived before the change, yet it is not handed out afterwards.
    EXPECT_NE(error_of(call_as(first, "fetch_read_body", unread_rid)).find("no fetch request"), std::string::npos);

    // The number of requests so far; the late fetch below must not add one, which shows that it
    // was refused before anything was sent.
    const auto sent = server.heads().size();
    EXPECT_EQ(error_of(call_as(first, "fetch", R"({"url":")" + url("/hello") + R"("})")),
              "the document that made the call is gone");
    EXPECT_EQ(server.heads().size(), sent);
    EXPECT_EQ(open_fetches(), 0u);

    auto current = call_as(second, "fetch", R"({"url":")" + url("/hello") + R"("})");
    ASSERT_TRUE(current.ok()) << current.error();
    const std::string current_rid = R"({"rid":)" + std::to_string(current->find("rid")->as_u64()) + "}";
    EXPECT_NE(error_of(call_as(first, "fetch_read_body", current_rid)).find("no fetch request"), std::string::npos);
    EXPECT_TRUE(call_as(first, "fetch_cancel", current_rid).ok());  // answers null, and cancels nothing
    // The body is still complete, so neither the read nor the cancel from the first document
    // touched this request.
    auto body = call_as(second, "fetch_read_body", current_rid);
    ASSERT_TRUE(body.ok()) << body.error();
    EXPECT_EQ(*base64_decode(body->find("data")->as_string()), "hello world");
}

// A read that has found its request when the request is released (its
// document goes, the window goes, the page cancels it) answers "request
// cancelled", whether or not the body had all arrived: never "done" without
// the bytes. The test stands in for the read at the moment between finding
// the request and taking what arrived, and lets the release come there.
TEST_F(HttpCommandsTest, ARequestReleasedUnderAReadAnswersCancelled) {
    StreamServer streams;
    struct Arrival {
        const char* what;
        std::string url;
        bool complete;  // the whole body arrives; else only its first part
    };
    // The two cases differ in what a read would have given without the release: a last piece with
    // all the bytes, or a first piece with more to come.
    const Arrival arrivals[] = {{"the whole body", url("/hello"), true},
                                {"the first part of the body", streams.url("/stream"), false}};
    struct Release {
        const char* what;
        std::function<void(DocumentId, const std::string& rid)> release;
    };
    // Three ways to release a request; each is run against both arrivals, which makes six rounds.
    const Release releases[] = {
        {"its document goes", [](DocumentId, const std::string&) { (void)page_resources().next_document(); }},
        {"the window goes", [](DocumentId, const std::string&) { page_resources().release_all(); }},
        {"the page cancels it",
         [this](DocumentId document, const std::string& rid) {
             EXPECT_TRUE(call_as(document, "fetch_cancel", R"({"rid":)" + rid + "}").ok());
         }},
    };
    for (const auto& arrival : arrivals) {
        for (const auto& [what, release] : releases) {
            SCOPED_TRACE(std::string(arrival.what) + " arrived, then " + what);
            // A new document for each round, because one of the releases ends the document it is
            // given.
            const DocumentId document = page_resources().next_document();
            auto head = call_as(document, "fetch", R"({"url":")" + arrival.url + R"("})");
            ASSERT_TRUE(head.ok()) << head.error();
            const std::uint64_t rid = head->find("rid")->as_u64();
            // Holding on to the request keeps it usable after the release has taken it out of the
            // table, just like a read that had already found it.
            const auto request = page_resources().find<detail::FetchRequest>(document, rid);
            ASSERT_TRUE(request);
            // Waits for bytes that nobody has read and for the state the case asks for, so that
            // the release comes after the arrival and not in the middle of it.
            ASSERT_TRUE(within(std::chrono::seconds(10), [&] {
                const auto now = request->arrived();
                return now.unread > 0 && now.complete == arrival.complete;
            }));

            release(document, std::to_string(rid));

            std::uint64_t seen = 0;
            // An empty result would mean that the read has to wait. On a released request nothing
            // would come to end that wait, so an answer is required at once.
            const auto read = request->take_body(seen);
            ASSERT_TRUE(read.has_value()) << "the read would wait on a released request";
            const std::string answered =
                read->ok() ? fmt::format("<ok {} bytes, done {}>", read->value().data.size(), read->value().done)
                           : read->error();
            EXPECT_EQ(answered, "request cancelled");
            // The head had arrived and was answered before, but after the release even this
            // question gets the cancellation.
            const auto head_again = request->head_answer(seen);
            ASSERT_TRUE(head_again.has_value());
            EXPECT_EQ(error_of(*head_again), "request cancelled");
            EXPECT_EQ(open_fetches(), 0u);
        }
    }
}

// A request the page cancels answers "request cancelled" to every later call
// of its document that names it, and to one sent in the same tick as the
// cancel, whichever of the two the shell takes first: never that there is
// no such request. Another document knows no such request.
TEST_F(HttpCommandsTest, ARequestThePageCancelledAnswersCancelledToEveryLaterCall) {
    StreamServer streams;
    struct Arrival {
        const char* what;
        std::string url;
    };
    const Arrival arrivals[] = {{"the whole body arrived", url("/hello")},
                                {"the body is still coming", streams.url("/stream")}};
    for (const auto& [what, address] : arrivals) {
        SCOPED_TRACE(what);
        const DocumentId document = page_resources().next_document();
        // Gives the arguments that name a new request. It returns a value, so it cannot use
        // ASSERT; on failure it records the error and returns an empty string.
        const auto fetch = [&] {
            auto head = call_as(document, "fetch", R"({"url":")" + address + R"("})");
            EXPECT_TRUE(head.ok()) << error_of(head);
            return head.ok() ? R"({"rid":)" + std::to_string(head->find("rid")->as_u64()) + "}" : std::string();
        };
        const std::string rid = fetch();
        EXPECT_TRUE(call_as(document, "fetch_cancel", rid).ok());
        // The read is asked twice, to show that the first refusal does not use up what the shell
        // remembers about the request.
        for (const char* command : {"fetch_read_body", "fetch_send", "fetch_read_body"})
            EXPECT_EQ(error_of(call_as(document, command, rid)), "request cancelled") << command;
        EXPECT_TRUE(call_as(document, "fetch_cancel_body", rid).ok());
        EXPECT_EQ(error_of(call_as(document, "fetch_read_body", rid)), "request cancelled");

        // The read and the cancel in the same tick, in both orders.
        for (int round = 0; round < 20; ++round) {
            // Each round needs its own request, as the cancel ends the one before.
            const std::string raced = fetch();
            AnswerSlot read;
            AnswerSlot cancel;
            const auto send = [&](const char* command, AnswerSlot& slot) {
                // Goes to the dispatcher directly, because `call_as` would wait for the first
                // answer before the second call is sent.
                dispatcher.invoke({std::string("plugin:http|") + command, json(raced), "main", "corvane://localhost"},
                                  document, slot.responder());
            };
            // Even rounds send the read first, odd rounds the cancel, so 20 rounds give each order
            // 10 times.
            if (round % 2 == 0) {
                send("fetch_read_body", read);
                send("fetch_cancel", cancel);
            } else {
                send("fetch_cancel", cancel);
                send("fetch_read_body", read);
            }
            EXPECT_TRUE(cancel.wait().ok());
            const Answer answer = read.wait();
            // A read the shell answered before the cancel took it has the body's
            // first bytes. When they were all of it (done), the read forgets the
            // request, unless the cancel released it first: a later call finds
            // either. Else a later call finds it released.
            if (answer.ok()) EXPECT_FALSE(answer->find("data")->as_string().empty()) << round;
            else EXPECT_EQ(answer.error(), "request cancelled") << round;
            const bool ended = answer.ok() && answer->find("done")->as_bool();
            // Asked only after both answers are in, so the outcome of the race is settled. "No
            // fetch request" is accepted here only if the read had delivered the end of the body.
            const std::string later = error_of(call_as(document, "fetch_read_body", raced));
            if (ended && later.starts_with("no fetch request")) continue;
            EXPECT_EQ(later, "request cancelled") << round;
        }

        // The remembered cancellation belongs to its document; the next one is told that there is
        // no such request.
        const DocumentId next = page_resources().next_document();
        EXPECT_NE(error_of(call_as(next, "fetch_read_body", rid)).find("no fetch request"), std::string::npos);
    }
    EXPECT_EQ(open_fetches(), 0u);
}

// A body the page does not read waits in the shell up to the limit; beyond
// it the transfer waits for the page, which holds the server back, and
// nothing is lost or cut. What the test waits for is what the shell bounds:
// the transfer holds back with at most the limit unread, and then the
// server finds the connection full before it has sent the whole body.
TEST_F(HttpCommandsTest, AnUnreadBodyHoldsTheServerBackAndLosesNothing) {
    constexpr auto kBound = std::chrono::minutes(5);  // only ends a failure
    auto head = call("fetch", R"({"url":")" + url("/big") + R"("})");
    ASSERT_TRUE(head.ok()) << head.error();
    const std::uint64_t rid = head->find("rid")->as_u64();
    // The fetch was sent without naming a document, so the request is looked up across all of
    // them. It is then watched directly, because reading through a command would take bytes away.
    const auto request = page_resources().find_in_any<detail::FetchRequest>(rid);
    ASSERT_TRUE(request);
    ASSERT_TRUE(within(kBound, [&] { return request->holding(); })) << request->arrived().unread << " bytes unread";
    // The transfer may stop up to 1 MiB short of the limit, as it need not hit it exactly, but it
    // must not go over it.
    EXPECT_GE(request->arrived().unread, kFetchUnreadLimit - (1u << 20));
    EXPECT_LE(request->arrived().unread, kFetchUnreadLimit);
    // Noted while the transfer already holds back. The server counts every failed try, so a higher
    // number afterwards shows that the connection is full during the hold and not from some
    // earlier moment.
    const std::size_t full_before = big_full.load();
    ASSERT_TRUE(within(kBound, [&] { return big_full.load() > full_before; }))
        << "the server never found the connection full; it sent " << big_sent.load();
    EXPECT_TRUE(request->holding());
    EXPECT_LE(request->arrived().unread, kFetchUnreadLimit);
    // With three limits' worth to send and only one kept in the shell, the server must still have
    // some left.
    EXPECT_LT(big_sent.load(), kBig) << "the server sent the whole body while the page read nothing";
    EXPECT_EQ(open_fetches(), 1u);

    // Reading takes bytes out of the shell, which lets the transfer and then the server go on
    // until everything has come through.
    const std::string body = read_all_body(rid);
    EXPECT_EQ(big_sent.load(), kBig);
    EXPECT_EQ(body.size(), kBig);
    // Compared inside EXPECT_TRUE, so that a failure does not print two texts of this size.
    EXPECT_TRUE(body == big_body()) << "the body arrived changed";
}

}  // namespace
}  // namespace corvane::ipc
