#pragma once
// A collector on 127.0.0.1 for the tests: it takes HTTP/1.1 requests one
// connection at a time, keeps each one and answers with a chosen status.
//
// Requests are stored before the answer goes out, so a client that has its
// answer finds its request here. A process forked from the test (a death
// test's child) reaches the same collector: the parent's thread accepts.
// The constructor returns once that thread waits for connections: a fork
// while the thread still starts could copy the allocator's locks held, and
// the child would hang at its first allocation.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::reporting::testing {

struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class FakeCollector {
public:
    explicit FakeCollector(int status = 200);
    ~FakeCollector();
    FakeCollector(const FakeCollector&) = delete;
    FakeCollector& operator=(const FakeCollector&) = delete;

    std::uint16_t port() const noexcept { return port_; }
    //! `http://{key}@127.0.0.1:{port}/{project}`.
    std::string dsn(const std::string& key = "abc123", const std::string& project = "42") const;

    std::vector<Request> requests() const;
    //! Waits until `count` requests arrived (or a generous deadline passed,
    //! which only a broken test ever reaches) and returns them.
    std::vector<Request> wait_for(std::size_t count) const;

private:
    void serve();
    void handle(int fd);

    int status_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    bool serving_ = false;
    std::vector<Request> requests_;
};

}  // namespace corvane::reporting::testing
