#pragma once
// The route table: which handler a method and path lead to.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "http/message.hpp"

namespace quenza::api {

enum class RouteId {
    Health,
    Ready,
    RunJob,
    RunStatus,
    StreamRun,
    CancelRun,
    TestConnection,
    Sample,
    ListSinks,
};

struct RouteMatch {
    RouteId id;
    std::vector<std::string> params;  //!< the {captures}, percent-decoded, in path order
};

class Router {
public:
    //! The server's nine routes.
    Router();

    //! The route for this method and path; otherwise the answer: 404 (no route
    //! has the path), 405 with Allow (the path's route has another method), or
    //! 400 (a capture that is not UTF-8 once decoded). A GET route also answers HEAD.
    std::variant<RouteMatch, Response> match(bhttp::verb method, std::string_view path) const;

private:
    struct Route {
        bhttp::verb method;
        std::vector<std::string> segments;  //!< literal text, or "{name}" for a capture
        RouteId id;
    };
    std::vector<Route> routes_;
};

}  // namespace quenza::api
