#pragma once
// The route table: every route is one row (method, path pattern, what is done with
// its body, where its handler runs, the handler), and the matching of a request to it.

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/message.hpp"
#include "http/sse_session.hpp"
#include "main/log_span.hpp"

namespace quenza::api {

class ApiState;

//! A handler's answer: a response, or the head of an event stream and its source.
struct Reply {
    Response response;
    std::unique_ptr<EventSource> stream;
};

//! What a route does with a request body.
enum class BodyPolicy {
    Ignored,  //!< read and dropped, whatever it holds
    Json,     //!< a JSON content type is required; read up to kJsonBodyLimit for the handler
};

//! Where a route's handler runs.
enum class RunsOn {
    Io,        //!< on the connection's thread: the handler never blocks
    Blocking,  //!< on the pool for handlers that block (sink tests, sample generation)
};

//! What a handler gets: the shared state, the complete request and the path's captures.
struct RouteCall {
    const std::shared_ptr<ApiState>& state;
    const Request& request;
    const std::vector<std::string>& params;  //!< the {captures}, percent-decoded, in path order
    std::shared_ptr<const LogSpan> span;     //!< the request's log span, for streams that log later
};

using RouteHandler = Reply (*)(const RouteCall&);

struct Route {
    bhttp::verb method;
    std::string_view pattern;  //!< literal segments and {name} captures
    BodyPolicy body;
    RunsOn runs_on;
    RouteHandler handler;
};

//! The server's nine routes.
const std::vector<Route>& api_routes();

struct RouteMatch {
    const Route* route = nullptr;
    std::vector<std::string> params;  //!< the {captures}, percent-decoded, in path order
};

class Router {
public:
    explicit Router(std::vector<Route> routes = api_routes());

    //! The route for this method and path; otherwise the answer: 404 (no route
    //! has the path), 405 with Allow (the path's route has another method), or
    //! 400 (a capture that is not UTF-8 once decoded). A GET route also answers HEAD.
    std::variant<RouteMatch, Response> match(bhttp::verb method, std::string_view path) const;

private:
    struct Entry {
        Route route;
        std::vector<std::string> segments;  //!< literal text, or "{name}" for a capture
    };
    std::vector<Entry> entries_;
};

}  // namespace quenza::api
