#pragma once
// A server-sent-event answer: takes over the connection after the request was
// read, writes the head and then every item of an event source as it comes.

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/fields.hpp>

namespace quenza::api {

//! One step of an event stream.
struct SseItem {
    enum class Kind { Frame, KeepAlive, End };
    Kind kind = Kind::End;
    std::string text;  //!< the frame's wire text ("event: ...\ndata: ...\n\n")

    static SseItem frame(std::string text) { return {Kind::Frame, std::move(text)}; }
    static SseItem keep_alive() { return {Kind::KeepAlive, {}}; }
    static SseItem end() { return {Kind::End, {}}; }
};

//! How a server-sent-event answer ended.
enum class SseEnd {
    Finished,     //!< the source ended the stream
    ClientGone,   //!< a write failed: the client closed the connection
    SendTimedOut  //!< the client did not take a write within the send timeout
};

//! Where the frames come from. `next` answers KeepAlive when `quiet` passes
//! without a frame; after End it is not called again. `ended` is told once how
//! the answer ended (not when the server stops without waiting for it).
class EventSource {
public:
    virtual ~EventSource() = default;
    virtual boost::asio::awaitable<SseItem> next(std::chrono::milliseconds quiet) = 0;
    virtual void ended(SseEnd how, std::chrono::milliseconds send_timeout) {
        (void)how;
        (void)send_timeout;
    }
};

//! The keep-alive comment: a lone colon line and an empty line.
inline constexpr std::string_view kSseKeepAlive = ":\n\n";

//! Writes a 200 text/event-stream head (plus `extra` headers) and the source's
//! items until it ends or the client goes away. HTTP/1.1 bodies are chunked,
//! so the connection may serve more requests afterwards: the result says whether it can.
//! The stream is never idle-limited; a write that the client does not take within
//! `send_timeout` ends it.
boost::asio::awaitable<bool> run_sse_session(boost::beast::tcp_stream& stream, unsigned version, bool keep_alive,
                                             const boost::beast::http::fields& extra, EventSource& source,
                                             std::chrono::milliseconds keepalive,
                                             std::chrono::milliseconds send_timeout);

}  // namespace quenza::api
