#pragma once
// A small server that speaks the MongoDB wire protocol, for driving the real
// C driver in tests without a database.
//
// It listens on 127.0.0.1 (a free port), serves every connection on its own
// thread and answers: the handshake (OP_QUERY isMaster/ismaster/hello with an
// OP_REPLY, OP_MSG hello/isMaster; wire versions 0 to 13, so the driver then
// speaks OP_MSG), ping, insert (recording database, collection and
// documents, from the command body or from a document sequence), and every
// other command with {ok: 1}. It has no users: every authentication attempt
// is refused with code 18, and the user name the client tried is recorded.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quenza::sink::mongo_test {

//! A BSON document as canonical extended JSON, which shows every value's type
//! ({ "$numberLong" : "5" } for a 64-bit integer, { "$numberInt" : "5" } for a
//! 32-bit one); "<invalid BSON>" when it cannot be read.
std::string canonical_json(const std::uint8_t* data, std::size_t size);

struct ReceivedInsert {
    std::string database;
    std::string collection;
    std::vector<std::vector<std::uint8_t>> documents;  //!< raw BSON, in the order sent
};

class WireTestServer {
public:
    WireTestServer();
    ~WireTestServer();
    WireTestServer(const WireTestServer&) = delete;
    WireTestServer& operator=(const WireTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    //! "mongodb://127.0.0.1:<port>" followed by `rest` (a path, options).
    std::string uri(std::string_view rest = "") const;

    //! Stops answering: closes every connection and closes each new one at
    //! once. The port stays taken, so nothing else can answer on it.
    void go_down();

    //! Answers every insert from now on with a write error and stores nothing.
    void fail_inserts();
    //! Holds each insert until `count` inserts are in progress at the same
    //! time (a sink that never gets there fails the test after a long wait
    //! instead of hanging it).
    void hold_inserts_until(int count);

    std::vector<ReceivedInsert> inserts() const;
    //! Names of the commands received, in order (handshakes included).
    std::vector<std::string> commands() const;
    //! User names of the refused authentication attempts.
    std::vector<std::string> authentication_users() const;
    //! The most inserts that were in progress at once.
    int peak_concurrent_inserts() const;

private:
    struct Message;
    void accept_loop();
    void serve(int fd);
    bool answer(int fd, const Message& request);

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;

    mutable std::mutex mutex_;
    std::condition_variable insert_cv_;
    bool stopping_ = false;
    bool down_ = false;
    std::set<int> open_fds_;
    std::vector<std::thread> connections_;
    std::vector<ReceivedInsert> inserts_;
    std::vector<std::string> commands_;
    std::vector<std::string> auth_users_;
    bool fail_inserts_ = false;
    int hold_target_ = 0;
    int in_flight_ = 0;
    int peak_in_flight_ = 0;
    int next_connection_id_ = 1;
};

}  // namespace quenza::sink::mongo_test
