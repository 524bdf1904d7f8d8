#include "http/session.hpp"

#include <array>
#include <chrono>
#include <exception>
#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <fmt/format.h>

#include "http/json_body.hpp"
#include "http/request_log.hpp"
#include "quenza-model/log.hpp"

namespace quenza::api {

namespace asio = boost::asio;
namespace beast = boost::beast;
using asio::ip::tcp;

namespace {

constexpr auto kToken = asio::as_tuple(asio::use_awaitable);

//! Request heads larger than this are refused (431-like, answered 400).
constexpr std::uint32_t kHeaderLimit = 64 * 1024;

using Parser = bhttp::request_parser<bhttp::string_body>;

Request request_of(const Parser& parser) {
    const auto& msg = parser.get();
    Request r;
    r.method = msg.method();
    r.target = std::string(msg.target());
    r.version = msg.version();
    for (const auto& field : msg.base()) r.headers.insert(field.name_string(), field.value());
    return r;
}

asio::awaitable<bool> write_response(beast::tcp_stream& stream, const Request& request, Response& response,
                                     bool keep_alive, const ConnectionLimits& limits) {
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(response.status), request.version};
    for (const auto& field : response.headers) res.insert(field.name_string(), field.value());
    res.keep_alive(keep_alive);
    if (request.method == bhttp::verb::head) {
        // The head of the GET answer, without its body.
        res.content_length(response.body.size());
    } else {
        res.body() = std::move(response.body);
        res.prepare_payload();
    }
    stream.expires_after(limits.send_timeout);
    auto [ec, n] = co_await bhttp::async_write(stream, res, kToken);
    co_return !ec && keep_alive;
}

//! Reads the body into the parser; the client may pause at most body_timeout
//! between two pieces of it.
asio::awaitable<boost::system::error_code> read_body(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                                     Parser& parser, const ConnectionLimits& limits) {
    while (!parser.is_done()) {
        stream.expires_after(limits.body_timeout);
        auto [ec, n] = co_await bhttp::async_read_some(stream, buffer, parser, kToken);
        if (ec) co_return ec;
    }
    co_return boost::system::error_code{};
}

//! Reads the rest of a body that no handler wants and drops it; false when
//! the connection cannot carry another request (too long, or broken).
asio::awaitable<bool> drain_body(beast::tcp_stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                 const ConnectionLimits& limits) {
    if (parser.is_done()) co_return true;
    if (parser.get()[bhttp::field::expect] == "100-continue") co_return false;  // never asked for
    if (auto declared = parser.content_length(); declared && *declared > kJsonBodyLimit) co_return false;
    parser.body_limit(kJsonBodyLimit);
    const auto ec = co_await read_body(stream, buffer, parser, limits);
    co_return !ec;
}

//! Waits for the first byte of the next request on a kept-alive connection, at
//! most keepalive_timeout; false when none comes.
asio::awaitable<bool> await_next_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                         const ConnectionLimits& limits) {
    if (buffer.size() > 0) co_return true;
    stream.expires_after(limits.keepalive_timeout);
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), kToken);
    if (ec) co_return false;
    buffer.commit(n);
    co_return true;
}

template <class F>
asio::awaitable<Reply> on_pool(asio::any_io_executor pool, F f) {
    auto body = [f = std::move(f)]() mutable -> asio::awaitable<Reply> { co_return f(); };
    auto op = asio::co_spawn(pool, std::move(body), asio::use_awaitable);
    co_return co_await std::move(op);
}

Reply internal_error() { return {Response::text(500, "Internal Server Error"), nullptr}; }

std::string_view request_method_text(const Request& request) { return bhttp::to_string(request.method); }

//! Closes after an answer that refused a body the client may still be
//! sending: closing at once would reset the connection and could destroy the
//! answer before the client reads it. So stop sending, read and drop what
//! still comes for a short while, then close.
asio::awaitable<void> linger_close(beast::tcp_stream& stream) {
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(2));
    std::array<char, 16 * 1024> scratch;
    std::uint64_t dropped = 0;
    while (dropped < 64 * 1024 * 1024) {
        auto [read_ec, n] = co_await stream.async_read_some(asio::buffer(scratch), kToken);
        if (read_ec) break;
        dropped += n;
    }
    stream.socket().close(ec);
}

}  // namespace

asio::awaitable<void> run_session(beast::tcp_stream stream, std::shared_ptr<const Service> service,
                                  asio::any_io_executor blocking, std::unique_ptr<Connections::Slot> slot,
                                  std::shared_ptr<std::string> serving) {
    slot->attach(stream);
    const ConnectionLimits& limits = slot->limits();
    beast::flat_buffer buffer;
    const auto keepalive = service->state()->settings().stream_keepalive;
    bool unread_body = false;  //!< the last request's body was not read to its end
    for (bool first = true;; first = false) {
        if (slot->server_stopping()) break;
        // Between requests only the idle limit applies; once a request has begun, its
        // whole head must come within the header limit.
        slot->waiting_for_request(true);
        if (!first && !co_await await_next_request(stream, buffer, limits)) break;
        Parser parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // checked per route below
        stream.expires_after(limits.header_timeout);
        auto [head_ec, head_n] = co_await bhttp::async_read_header(stream, buffer, parser, kToken);
        slot->waiting_for_request(false);
        if (head_ec) {
            if (head_ec != bhttp::error::end_of_stream && head_ec != asio::error::eof &&
                head_ec != asio::error::connection_reset && head_ec != asio::error::operation_aborted &&
                head_ec != beast::error::timeout) {
                Request bad;
                Response r = Response::text(400, "Bad Request: " + head_ec.message());
                co_await write_response(stream, bad, r, false, limits);
            }
            break;
        }
        Request request = request_of(parser);
        *serving = fmt::format("{} {}", request_method_text(request), request.target);
        // After this answer the connection closes when the server stops.
        const bool wants_keep_alive = parser.get().keep_alive() && !slot->server_stopping();

        if (auto early = service->screen(request)) {
            // A request that does not say which site it is for ends the connection.
            bool keep = wants_keep_alive && early->status != 400;
            if (keep) keep = co_await drain_body(stream, buffer, parser, limits);
            unread_body = !parser.is_done();
            if (!co_await write_response(stream, request, *early, keep, limits)) break;
            continue;
        }

        RequestLog request_log(request);
        std::optional<std::uint64_t> declared;
        if (auto n = parser.content_length()) declared = *n;
        auto admitted = service->admit(request, declared);

        Reply reply;
        bool keep = wants_keep_alive;
        if (auto* answer = std::get_if<Response>(&admitted)) {
            // A refused body is not read: past the limit the connection closes.
            if (answer->status == 413) keep = false;
            if (keep) keep = co_await drain_body(stream, buffer, parser, limits);
            reply.response = std::move(*answer);
        } else {
            const Service::Admitted& route = std::get<Service::Admitted>(admitted);
            bool have_request = true;
            if (route.reads_json && !parser.is_done()) {
                if (parser.get()[bhttp::field::expect] == "100-continue") {
                    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                    stream.expires_after(limits.send_timeout);
                    co_await asio::async_write(stream, asio::buffer(kContinue.data(), kContinue.size()), kToken);
                }
                // A chunked body stops at the limit: it is never buffered whole.
                parser.body_limit(kJsonBodyLimit);
                const auto ec = co_await read_body(stream, buffer, parser, limits);
                if (ec == bhttp::error::body_limit) {
                    reply.response = body_too_large();
                    keep = false;
                    have_request = false;
                } else if (ec && ec.category() == bhttp::make_error_code(bhttp::error::bad_chunk).category()) {
                    // A body that does not parse (a bad chunk, an early end):
                    // the client is still there and gets told why.
                    reply.response = body_unreadable(ec.message());
                    keep = false;
                    have_request = false;
                } else if (ec) {
                    break;  // the connection itself failed, or the client stalled
                }
                if (have_request) request.body = std::move(parser.get().body());
            } else if (!route.reads_json && keep) {
                keep = co_await drain_body(stream, buffer, parser, limits);
            }
            if (have_request) {
                try {
                    if (route.blocking) {
                        // Named, outside the co_await expression: GCC 12 destroys
                        // temporaries with destructors inside one twice.
                        auto work = [&service, &request, &route, &request_log] {
                            return service->respond(request, route, request_log.span());
                        };
                        auto op = on_pool(blocking, std::move(work));
                        reply = co_await std::move(op);
                    } else {
                        reply = service->respond(request, route, request_log.span());
                    }
                } catch (const std::exception& e) {
                    SpanScope scope(request_log.span().get());
                    log::error(kRequestLogTarget, "handler failed: {}", e.what());
                    reply = internal_error();
                }
            }
        }
        request_log.finished(reply.response.status);
        service->finish(request, reply.response);
        unread_body = !parser.is_done();

        if (reply.stream) {
            keep = co_await run_sse_session(stream, request.version, keep, reply.response.headers, *reply.stream,
                                            keepalive, limits.send_timeout);
            if (!keep) break;
            continue;
        }
        if (!co_await write_response(stream, request, reply.response, keep, limits)) break;
    }
    if (unread_body) {
        co_await linger_close(stream);
        co_return;
    }
    boost::system::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.socket().close(ignored);
}

}  // namespace quenza::api
