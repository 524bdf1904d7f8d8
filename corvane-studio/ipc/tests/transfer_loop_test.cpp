// The transfer loop's limits, with short ones: a transfer is never cut while
// bytes come, however long it runs; it is cut when it gets no connection, or,
// connected, hears nothing for too long; and time in which its job holds it
// back is no silence.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.hpp"
#include "transfer_loop.hpp"

namespace corvane::ipc::detail {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr TransferLimits kLimits{std::chrono::milliseconds(1000), std::chrono::milliseconds(1000)};

// Serves one connection: reads the request's head, then runs `answer` on the
// socket; holds the connection until the client goes or the server ends.
class OneConnection {
public:
    using Answer = std::function<void(int fd)>;

    explicit OneConnection(Answer answer) : answer_(std::move(answer)) {
        fd_ = testing::listen_on_loopback("127.0.0.1", 4, port_, SOCK_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneConnection() {
        stop_.store(true);
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    bool stopping() const { return stop_.load(); }

private:
    void serve() {
        pollfd p{fd_, POLLIN, 0};
        while (!stop_.load() && ::poll(&p, 1, 50) <= 0) {}
        if (stop_.load()) return;
        const int c = ::accept(fd_, nullptr, nullptr);
        (void)testing::read_request_head(c);
        answer_(c);
        pollfd q{c, POLLIN, 0};
        char buf[4096];
        while (!stop_.load()) {
            if (::poll(&q, 1, 50) > 0 && ::recv(c, buf, sizeof buf, 0) <= 0) break;
        }
        ::close(c);
    }

    Answer answer_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// What the test job saw, kept beyond the job (the loop drops it at its end).
struct Outcome {
    std::string body;
    CURLcode code = CURLE_OK;
    std::string cut;
    Clock::time_point at;
    bool socket_closes_on_exec = false;  //!< as the connection's socket was opened
    std::promise<void> over;
    std::shared_future<void> ended = over.get_future().share();
};

// One GET. With `hold_first`, the first body bytes are held back (the handle
// paused) until `release` is set and the loop is woken.
class GetJob final : public TransferJob {
public:
    GetJob(std::string url, std::shared_ptr<Outcome> outcome, bool hold_first = false,
           std::shared_ptr<std::atomic<bool>> release = nullptr)
        : url_(std::move(url)), outcome_(std::move(outcome)), hold_first_(hold_first), release_(std::move(release)) {}
    ~GetJob() override {
        if (curl_ != nullptr) curl_easy_cleanup(curl_);
    }

    CURL* next() override {
        if (started_) return nullptr;
        started_ = true;
        curl_ = curl_easy_init();
        curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl_, CURLOPT_SOCKOPTFUNCTION, on_socket);
        curl_easy_setopt(curl_, CURLOPT_SOCKOPTDATA, this);
        return curl_;
    }
    void finished(CURLcode code, std::string_view cut) override {
        outcome_->code = code;
        outcome_->cut = std::string(cut);
        outcome_->at = Clock::now();
        outcome_->over.set_value();
    }
    bool stopped() const override { return false; }
    bool holding() const override { return holding_; }
    void woken() override {
        if (!holding_ || !release_->load()) return;
        holding_ = false;
        curl_easy_pause(curl_, CURLPAUSE_CONT);
    }
    void abandoned() override {}

private:
    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self) {
        auto* job = static_cast<GetJob*>(self);
        if (job->hold_first_ && !job->held_once_) {
            job->held_once_ = true;
            job->holding_ = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        job->outcome_->body.append(data, size * n);
        return size * n;
    }
    static int on_socket(void* self, curl_socket_t socket, curlsocktype) {
        static_cast<GetJob*>(self)->outcome_->socket_closes_on_exec = (::fcntl(socket, F_GETFD) & FD_CLOEXEC) != 0;
        return CURL_SOCKOPT_OK;
    }

    std::string url_;
    std::shared_ptr<Outcome> outcome_;
    bool hold_first_;
    std::shared_ptr<std::atomic<bool>> release_;
    CURL* curl_ = nullptr;
    bool started_ = false;
    bool held_once_ = false;
    bool holding_ = false;
};

// Waits for the job's end; fails the test after `bound`.
bool ended_within(Outcome& outcome, std::chrono::milliseconds bound) {
    return outcome.ended.wait_for(bound) == std::future_status::ready;
}

TEST(TransferLoop, ATransferIsNeverCutWhileBytesComeHoweverLongItRuns) {
    // Three times the silence limit in all, never silent for half of it.
    OneConnection server([](int fd) {
        testing::send_all(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
        for (int i = 0; i < 10; ++i) {
            testing::send_all(fd, "x");
            std::this_thread::sleep_for(300ms);
        }
        ::shutdown(fd, SHUT_WR);
    });
    TransferLoop loop(kLimits);
    auto outcome = std::make_shared<Outcome>();
    const auto started = Clock::now();
    loop.submit(std::make_unique<GetJob>(server.url(), outcome));
    ASSERT_TRUE(ended_within(*outcome, 20s));
    EXPECT_EQ(outcome->code, CURLE_OK) << curl_easy_strerror(outcome->code) << " " << outcome->cut;
    EXPECT_EQ(outcome->cut, "");
    EXPECT_EQ(outcome->body, std::string(10, 'x'));
    EXPECT_GE(outcome->at - started, 2 * kLimits.silence);
}

TEST(TransferLoop, AConnectionThatSaysNothingIsCutAtTheSilenceLimit) {
    struct Case {
        const char* name;
        std::string before_silence;
    };
    const Case cases[] = {
        {"no head", ""},
        {"a head and then nothing", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n"},
    };
    for (const auto& c : cases) {
        OneConnection server([&](int fd) { testing::send_all(fd, c.before_silence); });
        TransferLoop loop(kLimits);
        auto outcome = std::make_shared<Outcome>();
        const auto started = Clock::now();
        loop.submit(std::make_unique<GetJob>(server.url(), outcome));
        ASSERT_TRUE(ended_within(*outcome, 20s)) << c.name;
        EXPECT_EQ(outcome->code, CURLE_OPERATION_TIMEDOUT) << c.name;
        EXPECT_EQ(outcome->cut, "nothing received for 1 s") << c.name;
        EXPECT_GE(outcome->at - started, kLimits.silence) << c.name;
    }
}

TEST(TransferLoop, TimeInWhichTheJobHoldsItsTransferBackIsNoSilence) {
    OneConnection server([](int fd) { testing::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab"); });
    TransferLoop loop(kLimits);
    auto outcome = std::make_shared<Outcome>();
    auto release = std::make_shared<std::atomic<bool>>(false);
    loop.submit(std::make_unique<GetJob>(server.url(), outcome, true, release));
    // Held for three silence limits: the transfer waits, uncut.
    EXPECT_FALSE(ended_within(*outcome, 3 * kLimits.silence));
    release->store(true);
    loop.wake();
    ASSERT_TRUE(ended_within(*outcome, 20s));
    EXPECT_EQ(outcome->code, CURLE_OK) << outcome->cut;
    EXPECT_EQ(outcome->body, "ab");
}

// A program started while a transfer runs (a page process WebKit starts)
// does not get its connection, which would stay open there after the shell
// has closed it.
TEST(TransferLoop, ATransfersConnectionIsNotInheritedByProgramsStartedMeanwhile) {
    OneConnection server([](int fd) { testing::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nab"); });
    TransferLoop loop(kLimits);
    auto outcome = std::make_shared<Outcome>();
    loop.submit(std::make_unique<GetJob>(server.url(), outcome));
    ASSERT_TRUE(ended_within(*outcome, 20s));
    EXPECT_EQ(outcome->body, "ab");
    EXPECT_TRUE(outcome->socket_closes_on_exec);
}

TEST(TransferLoop, AServerThatDoesNotTakeTheConnectionIsCutAtTheConnectLimit) {
    // A listener whose queue is full takes no new connection: its SYNs go unanswered.
    std::uint16_t port = 0;
    const int listener = testing::listen_on_loopback("127.0.0.1", 0, port, SOCK_CLOEXEC);
    std::vector<int> queued;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    for (int i = 0; i < 8; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        queued.push_back(fd);
    }
    std::this_thread::sleep_for(100ms);

    TransferLoop loop(kLimits);
    auto outcome = std::make_shared<Outcome>();
    loop.submit(std::make_unique<GetJob>("http://127.0.0.1:" + std::to_string(port) + "/", outcome));
    const bool ended = ended_within(*outcome, 20s);
    for (const int fd : queued) ::close(fd);
    ::close(listener);
    ASSERT_TRUE(ended);
    EXPECT_EQ(outcome->code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(outcome->code);
    EXPECT_EQ(outcome->cut, "no connection within 1 s");
}

}  // namespace
}  // namespace corvane::ipc::detail
