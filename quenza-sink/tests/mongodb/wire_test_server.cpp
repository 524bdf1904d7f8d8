#include "wire_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <stdexcept>

#include <bson/bson.h>

namespace quenza::sink::mongo_test {
namespace {

constexpr std::int32_t kOpReply = 1;
constexpr std::int32_t kOpQuery = 2004;
constexpr std::int32_t kOpMsg = 2013;
constexpr std::uint32_t kChecksumPresent = 1u << 0;
constexpr std::uint32_t kMoreToCome = 1u << 1;
constexpr std::size_t kMaxMessage = 48'000'000;

// Long enough for any working sink to gather its writers, short enough that
// a broken one fails the test rather than hanging it.
constexpr auto kHoldLimit = std::chrono::seconds(10);

std::int32_t load_i32(const std::uint8_t* p) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return static_cast<std::int32_t>(le32toh(static_cast<std::uint32_t>(v)));
}

void put_i32(std::vector<std::uint8_t>& out, std::int32_t v) {
    const auto u = htole32(static_cast<std::uint32_t>(v));
    const auto* p = reinterpret_cast<const std::uint8_t*>(&u);
    out.insert(out.end(), p, p + 4);
}

void put_i64(std::vector<std::uint8_t>& out, std::int64_t v) {
    const auto u = htole64(static_cast<std::uint64_t>(v));
    const auto* p = reinterpret_cast<const std::uint8_t*>(&u);
    out.insert(out.end(), p, p + 8);
}

bool read_exact(int fd, std::uint8_t* buf, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, buf, n, 0);
        if (got <= 0) return false;
        buf += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool write_all(int fd, const std::vector<std::uint8_t>& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// A BSON document inside a message; nullopt-like empty view when malformed.
struct DocView {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

bool doc_at(const std::uint8_t* p, std::size_t available, DocView& out) {
    if (available < 5) return false;
    const std::int32_t len = load_i32(p);
    if (len < 5 || static_cast<std::size_t>(len) > available) return false;
    out = {p, static_cast<std::size_t>(len)};
    return true;
}

std::string first_key(const bson_t* doc) {
    bson_iter_t it;
    if (bson_iter_init(&it, doc) && bson_iter_next(&it)) return bson_iter_key(&it);
    return {};
}

std::string string_field(const bson_t* doc, const char* key) {
    bson_iter_t it;
    if (bson_iter_init_find(&it, doc, key) && BSON_ITER_HOLDS_UTF8(&it)) return bson_iter_utf8(&it, nullptr);
    return {};
}

// The user name of a SCRAM client-first message "n,,n=<user>,r=<nonce>"
// ("=2C" and "=3D" stand for "," and "=").
std::string scram_user(const bson_t* command) {
    bson_iter_t it;
    if (!bson_iter_init_find(&it, command, "payload") || !BSON_ITER_HOLDS_BINARY(&it)) return {};
    bson_subtype_t subtype;
    std::uint32_t len = 0;
    const std::uint8_t* bin = nullptr;
    bson_iter_binary(&it, &subtype, &len, &bin);
    const std::string payload(reinterpret_cast<const char*>(bin), len);
    const std::size_t start = payload.find("n=", 3);
    if (start == std::string::npos) return {};
    const std::size_t end = payload.find(',', start);
    std::string raw = payload.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
    std::string user;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw.compare(i, 3, "=2C") == 0) {
            user += ',';
            i += 2;
        } else if (raw.compare(i, 3, "=3D") == 0) {
            user += '=';
            i += 2;
        } else {
            user += raw[i];
        }
    }
    return user;
}

void append_hello(bson_t* reply, int connection_id) {
    BSON_APPEND_BOOL(reply, "helloOk", true);
    BSON_APPEND_BOOL(reply, "ismaster", true);
    BSON_APPEND_BOOL(reply, "isWritablePrimary", true);
    BSON_APPEND_INT32(reply, "maxBsonObjectSize", 16 * 1024 * 1024);
    BSON_APPEND_INT32(reply, "maxMessageSizeBytes", 48'000'000);
    BSON_APPEND_INT32(reply, "maxWriteBatchSize", 100'000);
    BSON_APPEND_DATE_TIME(
        reply, "localTime",
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    BSON_APPEND_INT32(reply, "logicalSessionTimeoutMinutes", 30);
    BSON_APPEND_INT32(reply, "connectionId", connection_id);
    BSON_APPEND_INT32(reply, "minWireVersion", 0);
    BSON_APPEND_INT32(reply, "maxWireVersion", 13);
    BSON_APPEND_BOOL(reply, "readOnly", false);
    BSON_APPEND_DOUBLE(reply, "ok", 1.0);
}

}  // namespace

std::string canonical_json(const std::uint8_t* data, std::size_t size) {
    bson_t doc;
    if (!bson_init_static(&doc, data, size)) return "<invalid BSON>";
    char* text = bson_as_canonical_extended_json(&doc, nullptr);
    if (!text) return "<invalid BSON>";
    std::string out(text);
    bson_free(text);
    return out;
}

struct WireTestServer::Message {
    std::int32_t request_id = 0;
    std::int32_t opcode = 0;
    std::vector<std::uint8_t> bytes;  //!< the whole message, header included
};

WireTestServer::WireTestServer() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("bind/listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

void WireTestServer::go_down() {
    {
        std::lock_guard lock(mutex_);
        down_ = true;
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    insert_cv_.notify_all();
}

WireTestServer::~WireTestServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        down_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    insert_cv_.notify_all();
    acceptor_.join();
    // No new connection threads start once the acceptor has ended.
    for (std::thread& t : connections_) t.join();
    ::close(listen_fd_);
}

std::string WireTestServer::uri(std::string_view rest) const {
    return "mongodb://127.0.0.1:" + std::to_string(port_) + std::string(rest);
}

void WireTestServer::fail_inserts() {
    std::lock_guard lock(mutex_);
    fail_inserts_ = true;
}

void WireTestServer::hold_inserts_until(int count) {
    std::lock_guard lock(mutex_);
    hold_target_ = count;
}

std::vector<ReceivedInsert> WireTestServer::inserts() const {
    std::lock_guard lock(mutex_);
    return inserts_;
}

std::vector<std::string> WireTestServer::commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
}

std::vector<std::string> WireTestServer::authentication_users() const {
    std::lock_guard lock(mutex_);
    return auth_users_;
}

int WireTestServer::peak_concurrent_inserts() const {
    std::lock_guard lock(mutex_);
    return peak_in_flight_;
}

void WireTestServer::accept_loop() {
    for (;;) {
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        std::lock_guard lock(mutex_);
        if (stopping_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) continue;
        if (down_) {
            ::close(fd);
            continue;
        }
        open_fds_.insert(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void WireTestServer::serve(int fd) {
    for (;;) {
        Message m;
        m.bytes.resize(16);
        if (!read_exact(fd, m.bytes.data(), 16)) break;
        const std::int32_t length = load_i32(m.bytes.data());
        if (length < 16 || static_cast<std::size_t>(length) > kMaxMessage) break;
        m.request_id = load_i32(m.bytes.data() + 4);
        m.opcode = load_i32(m.bytes.data() + 12);
        m.bytes.resize(static_cast<std::size_t>(length));
        if (!read_exact(fd, m.bytes.data() + 16, m.bytes.size() - 16)) break;
        if (!answer(fd, m)) break;
    }
    std::lock_guard lock(mutex_);
    open_fds_.erase(fd);
    ::close(fd);
}

bool WireTestServer::answer(int fd, const Message& request) {
    const std::uint8_t* p = request.bytes.data() + 16;
    const std::uint8_t* end = request.bytes.data() + request.bytes.size();

    DocView body;
    std::map<std::string, std::vector<DocView>> sequences;
    std::uint32_t flags = 0;
    if (request.opcode == kOpQuery) {
        p += 4;  // flags
        const void* nul = std::memchr(p, 0, static_cast<std::size_t>(end - p));
        if (!nul) return false;
        p = static_cast<const std::uint8_t*>(nul) + 1 + 8;  // collection name, skip, limit
        if (p > end || !doc_at(p, static_cast<std::size_t>(end - p), body)) return false;
    } else if (request.opcode == kOpMsg) {
        if (end - p < 4) return false;
        flags = static_cast<std::uint32_t>(load_i32(p));
        p += 4;
        if (flags & kChecksumPresent) end -= 4;
        while (p < end) {
            const std::uint8_t kind = *p++;
            if (kind == 0) {
                if (!doc_at(p, static_cast<std::size_t>(end - p), body)) return false;
                p += body.size;
            } else if (kind == 1) {
                if (end - p < 4) return false;
                const std::int32_t size = load_i32(p);
                if (size < 5 || size > end - p) return false;
                const std::uint8_t* section_end = p + size;
                const std::uint8_t* q = p + 4;
                const void* nul = std::memchr(q, 0, static_cast<std::size_t>(section_end - q));
                if (!nul) return false;
                std::string identifier(reinterpret_cast<const char*>(q));
                q = static_cast<const std::uint8_t*>(nul) + 1;
                auto& docs = sequences[identifier];
                while (q < section_end) {
                    DocView d;
                    if (!doc_at(q, static_cast<std::size_t>(section_end - q), d)) return false;
                    docs.push_back(d);
                    q += d.size;
                }
                p = section_end;
            } else {
                return false;
            }
        }
    } else {
        return false;  // an opcode this server does not speak
    }

    bson_t command;
    if (!body.data || !bson_init_static(&command, body.data, body.size)) return false;
    const std::string name = first_key(&command);

    bson_t reply;
    bson_init(&reply);
    {
        std::unique_lock lock(mutex_);
        commands_.push_back(name);
        if (name == "hello" || name == "isMaster" || name == "ismaster") {
            append_hello(&reply, next_connection_id_++);
        } else if (name == "saslStart" || name == "saslContinue" || name == "authenticate") {
            if (name == "saslStart") auth_users_.push_back(scram_user(&command));
            BSON_APPEND_DOUBLE(&reply, "ok", 0.0);
            BSON_APPEND_UTF8(&reply, "errmsg", "Authentication failed.");
            BSON_APPEND_INT32(&reply, "code", 18);
            BSON_APPEND_UTF8(&reply, "codeName", "AuthenticationFailed");
        } else if (name == "insert") {
            ReceivedInsert insert;
            insert.database = string_field(&command, "$db");
            insert.collection = string_field(&command, "insert");
            for (const DocView& d : sequences["documents"]) insert.documents.emplace_back(d.data, d.data + d.size);
            bson_iter_t it, child;
            if (bson_iter_init_find(&it, &command, "documents") && BSON_ITER_HOLDS_ARRAY(&it) &&
                bson_iter_recurse(&it, &child)) {
                while (bson_iter_next(&child)) {
                    if (!BSON_ITER_HOLDS_DOCUMENT(&child)) continue;
                    std::uint32_t len = 0;
                    const std::uint8_t* data = nullptr;
                    bson_iter_document(&child, &len, &data);
                    insert.documents.emplace_back(data, data + len);
                }
            }

            ++in_flight_;
            peak_in_flight_ = std::max(peak_in_flight_, in_flight_);
            insert_cv_.notify_all();
            if (hold_target_ > 0)
                insert_cv_.wait_for(lock, kHoldLimit, [&] { return down_ || peak_in_flight_ >= hold_target_; });
            --in_flight_;

            if (fail_inserts_) {
                BSON_APPEND_INT32(&reply, "n", 0);
                bson_t errors, error;
                BSON_APPEND_ARRAY_BEGIN(&reply, "writeErrors", &errors);
                BSON_APPEND_DOCUMENT_BEGIN(&errors, "0", &error);
                BSON_APPEND_INT32(&error, "index", 0);
                BSON_APPEND_INT32(&error, "code", 11000);
                BSON_APPEND_UTF8(&error, "errmsg", "E11000 duplicate key error");
                bson_append_document_end(&errors, &error);
                bson_append_array_end(&reply, &errors);
            } else {
                BSON_APPEND_INT32(&reply, "n", static_cast<std::int32_t>(insert.documents.size()));
                inserts_.push_back(std::move(insert));
            }
            BSON_APPEND_DOUBLE(&reply, "ok", 1.0);
        } else {
            BSON_APPEND_DOUBLE(&reply, "ok", 1.0);
        }
    }

    std::vector<std::uint8_t> out;
    put_i32(out, 0);  // length, filled in below
    put_i32(out, 0);  // request id
    put_i32(out, request.request_id);
    if (request.opcode == kOpQuery) {
        put_i32(out, kOpReply);
        put_i32(out, 0);  // response flags
        put_i64(out, 0);  // cursor id
        put_i32(out, 0);  // starting from
        put_i32(out, 1);  // documents returned
    } else {
        put_i32(out, kOpMsg);
        put_i32(out, 0);   // flag bits
        out.push_back(0);  // section kind 0: the body
    }
    out.insert(out.end(), bson_get_data(&reply), bson_get_data(&reply) + reply.len);
    bson_destroy(&reply);
    const auto total = htole32(static_cast<std::uint32_t>(out.size()));
    std::memcpy(out.data(), &total, 4);

    if (request.opcode == kOpMsg && (flags & kMoreToCome)) return true;  // the client wants no answer
    return write_all(fd, out);
}

}  // namespace quenza::sink::mongo_test
