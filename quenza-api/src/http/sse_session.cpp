/*
 * Sends an event stream over a connection: first the head, then each item the source yields, until
 * the source ends or a write fails. Every co_return is preceded by one call to source.ended, which
 * tells the source how the stream finished. The result is true only if the connection can carry
 * another request.
 */
#include "http/sse_session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

namespace quenza::api {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

namespace {

SseEnd end_of(const boost::system::error_code& ec) {
    return ec == boost::beast::error::timeout ? SseEnd::SendTimedOut : SseEnd::ClientGone;
}

}  // namespace

asio::awaitable<bool> run_sse_session(boost::beast::tcp_stream& stream, unsigned version, bool keep_alive,
                                      const bhttp::fields& extra, EventSource& source,
                                      std::chrono::milliseconds keepalive, std::chrono::milliseconds send_timeout) {
    // Errors come back as values instead of exceptions, so each failed write can reach
    // source.ended.
    const auto token = asio::as_tuple(asio::use_awaitable);
    // HTTP/1.0 has no chunks: the body ends with the connection.
    const bool chunked = version >= 11;

    bhttp::response<bhttp::empty_body> head{bhttp::status::ok, version};
    for (const auto& field : extra) head.insert(field.name_string(), field.value());
    // These use set after the extra headers were inserted, so they replace any value given there.
    head.set(bhttp::field::content_type, "text/event-stream");
    head.set(bhttp::field::cache_control, "no-cache");
    head.keep_alive(chunked && keep_alive);
    if (chunked) head.chunked(true);
    bhttp::response_serializer<bhttp::empty_body> serializer{head};
    stream.expires_after(send_timeout);
    // Writes only the head; the loop below frames the body itself.
    if (auto [ec, n] = co_await bhttp::async_write_header(stream, serializer, token); ec) {
        source.ended(end_of(ec), send_timeout);
        co_return false;
    }

    for (;;) {
        SseItem item = co_await source.next(keepalive);
        std::string_view text;
        if (item.kind == SseItem::Kind::End) break;
        // The view may point into item, which must live until the write is done. Any kind other
        // than Frame and End sends the keep-alive text.
        text = item.kind == SseItem::Kind::Frame ? std::string_view(item.text) : kSseKeepAlive;
        boost::system::error_code ec;
        // Renewed for each write, so the limit bounds one send and not the whole stream.
        stream.expires_after(send_timeout);
        if (chunked)
            std::tie(ec, std::ignore) =
                co_await asio::async_write(stream, bhttp::make_chunk(asio::buffer(text.data(), text.size())), token);
        else
            std::tie(ec, std::ignore) =
                co_await asio::async_write(stream, asio::buffer(text.data(), text.size()), token);
        if (ec) {
            source.ended(end_of(ec), send_timeout);
            co_return false;
        }
    }
    // Without chunks only closing marks the end of the body, so the connection cannot be reused.
    if (!chunked) {
        source.ended(SseEnd::Finished, send_timeout);
        co_return false;
    }
    stream.expires_after(send_timeout);
    // The last chunk tells the client that the body is complete; if it fails, the stream does not
    // count as finished.
    auto [ec, n] = co_await asio::async_write(stream, bhttp::make_chunk_last(), token);
    source.ended(ec ? end_of(ec) : SseEnd::Finished, send_timeout);
    co_return !ec && keep_alive;
}

}  // namespace quenza::api
