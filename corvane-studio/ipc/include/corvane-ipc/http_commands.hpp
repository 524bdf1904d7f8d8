#pragma once
// The HTTP service of the page ("plugin:http|…"), on libcurl.
//
//   fetch {url, method?, headers?, body?, maxRedirections?}
//       method: text, "GET" when absent or null; headers: array of [name, value]
//       pairs; body: string (sent as UTF-8) or null; maxRedirections: whole
//       number, 20 when absent or null; 0 answers a redirect response as it is.
//     → once the head of the final response has arrived:
//       {rid, status, statusText, url (the final URL), headers: [[name, value]…]}
//   fetch_send {rid}        → the same head again. fetch already sends the
//                             request; this name only reads back its head.
//   fetch_read_body {rid}   → {data, done}: data is base64 (standard, padded) of
//                             every body byte that arrived since the last read;
//                             it waits until there is at least one byte or the
//                             body ended. With done true the body is complete
//                             and the rid is forgotten.
//   fetch_cancel {rid}      → null: stops the transfer and forgets the rid
//   fetch_cancel_body {rid} → null: the same, for a request whose head the page
//                             has and whose body it no longer wants
// Cancelling an unknown rid answers null (it may have ended already); the
// other commands refuse an unknown rid ("no fetch request with id N"). A
// cancelled request (by the page, its document's end or the shell's stop)
// answers every call still to be answered with "request cancelled", also when
// its whole body had arrived: a read never reports done for bytes it did not
// deliver. One the page cancelled, or the shell's stop, answers so to every
// later call of its document that names it too, one sent in the same tick as
// the cancel included (the last kClosedMemory of the document are
// remembered: page_resources.hpp); a request read to its end is forgotten.
//
// What fetch guarantees:
//   - only http and https, never another scheme (also not on a redirect);
//   - the URL of every hop is judged by the capability's fetch scope before
//     anything is sent to it, so the final URL is in scope too; a redirect
//     out of scope fails the call and nothing is sent there;
//   - redirects are followed here, one request per hop: 303 (and 301/302 after
//     a POST) continue as GET without body; on a hop to another origin the
//     page's Authorization, Cookie and Proxy-Authorization headers are dropped;
//   - no cookie engine, no .netrc, no stored credentials: the request carries
//     only the headers the page gave for it; Host, Content-Length,
//     Transfer-Encoding and Connection are set by the transfer, not the page;
//   - a transfer is never cut while bytes move, however long it runs (a
//     stream that follows a run). It fails with "request timed out: no
//     connection within 30 s" when it has no connection by then, and with
//     "request timed out: nothing received for 300 s" when, connected, it
//     neither receives nor sends a byte for 5 minutes (transfer_loop.hpp).
//     There is no bound on a whole answer: the shell cannot tell a stream
//     from a slow answer, and the page ends what it no longer wants;
//   - at most kFetchUnreadLimit bytes of a body wait unread in the shell:
//     then the transfer waits (the server is held back) until the page reads.
// A request belongs to the document that made it (page_resources.hpp): only
// its calls reach it, and it is cancelled, its body dropped, when that
// document goes.
// Every transfer runs on one thread of the service's own (a libcurl multi
// handle), one easy handle per hop: a transfer holds no thread while it waits
// on the network, so open response streams, however many, never hold up the
// other commands. The commands themselves run as tasks on the runtime's
// workers; the functions below may be called from any thread.

#include <cstdint>

#include "corvane-ipc/command_table.hpp"

namespace corvane::ipc {

//! The most body bytes a request keeps for the page's next read.
inline constexpr std::size_t kFetchUnreadLimit = 16u << 20;

//! The shell is stopping: every request is cancelled, and every fetch from
//! now on fails at once with "fetch refused: the shell is stopping".
void end_fetches();
//! How many requests are known (running or with an unread body), of every document.
std::size_t open_fetches();
//! How many calls wait on the request `rid` right now (0 when unknown).
std::size_t fetch_waiters(std::uint64_t rid);

namespace commands {

Task<Answer> http_fetch(CommandEnv env, Args args);
Task<Answer> http_fetch_send(CommandEnv env, Args args);
Task<Answer> http_fetch_read_body(CommandEnv env, Args args);
Answer http_fetch_cancel(const CommandEnv& env, const Args& args);
Answer http_fetch_cancel_body(const CommandEnv& env, const Args& args);

inline constexpr Param kFetch[] = {{"url", ArgType::Text},
                                   {"method", ArgType::Json},
                                   {"headers", ArgType::Json},
                                   {"body", ArgType::Json},
                                   {"maxRedirections", ArgType::Json}};
inline constexpr Param kFetchRid[] = {{"rid", ArgType::Count}};

}  // namespace commands
}  // namespace corvane::ipc
