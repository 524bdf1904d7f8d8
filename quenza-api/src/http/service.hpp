#pragma once
// The server's request handling without sockets: the layers around the routes
// (host guard, CORS, body extraction) and the dispatch to the route handlers.
//
// A session calls the steps in order: screen and admit on the request head,
// then, with the body read, respond, and finish on the answer.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "http/cors.hpp"
#include "http/message.hpp"
#include "http/router.hpp"
#include "http/sse_session.hpp"
#include "main/log_span.hpp"
#include "state/api_state.hpp"

namespace quenza::api {

struct ServiceOptions {
    CorsPolicy cors;
    //! Refuse requests whose Host is not a loopback name (the server listens on loopback).
    bool loopback_only = true;
};

class Service {
public:
    Service(std::shared_ptr<ApiState> state, ServiceOptions options, std::vector<Route> routes = api_routes());

    //! Answers that come before any route: 400 for a request that does not name
    //! exactly one host (two Host headers; none on HTTP/1.1), the host refusal,
    //! and the CORS preflight of every OPTIONS request. Such answers are sent as they are.
    std::optional<Response> screen(const Request& head) const;

    struct Admitted {
        RouteMatch route;
        bool reads_json = false;  //!< the body is read (up to kJsonBodyLimit) and parsed
        bool blocking = false;    //!< the handler blocks: run it off the HTTP threads
    };
    //! The route of the request, or its answer: 404, 405, and for JSON routes
    //! 415 (no JSON content type) and 413 (declared length above the limit).
    std::variant<Admitted, Response> admit(const Request& head, std::optional<std::uint64_t> content_length) const;

    //! Runs the route's handler on the complete request.
    Reply respond(const Request& request, const Admitted& admitted, std::shared_ptr<const LogSpan> span = {}) const;

    //! Adds the CORS headers to an answer that passed the layers.
    void finish(const Request& request, Response& response) const;

    //! Every step at once, on the calling thread (for tests).
    Reply handle(const Request& request) const;

    const std::shared_ptr<ApiState>& state() const noexcept { return state_; }

private:
    std::shared_ptr<ApiState> state_;
    ServiceOptions options_;
    Router router_;
};

}  // namespace quenza::api
