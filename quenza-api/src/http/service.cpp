/*
 * Carries a request through the layers around the route handlers. screen may answer before
 * routing, admit picks the route and checks what the head says about the body, respond runs the
 * handler, and finish adds the CORS headers. The steps are const and keep nothing between calls,
 * so the caller passes the Admitted value from admit on to respond.
 */
#include "http/service.hpp"

#include <iterator>

#include "http/host_guard.hpp"
#include "http/json_body.hpp"
#include "http/request_log.hpp"

namespace quenza::api {

Service::Service(std::shared_ptr<ApiState> state, ServiceOptions options, std::vector<Route> routes)
    : state_(std::move(state)), options_(std::move(options)), router_(std::move(routes)) {}

std::optional<Response> Service::screen(const Request& head) const {
    // Which site a request is for must be unambiguous: two Host headers may be read
    // differently by whatever stands between the client and this server.
    const auto [first_host, past_hosts] = head.headers.equal_range(bhttp::field::host);
    const auto hosts = std::distance(first_host, past_hosts);
    if (hosts > 1) return Response::text(400, "Bad Request: more than one Host header");
    // Versions are major * 10 + minor: 11 is HTTP/1.1, while 10 may come without a Host.
    if (hosts == 0 && head.version >= 11) return Response::text(400, "Bad Request: missing Host header");
    // An absolute-form target names the site itself, and the Host header is ignored.
    const std::optional<std::string_view> authority = head.authority();
    if (authority && authority->empty()) return Response::text(400, "Bad Request: the target names no host");
    if (options_.loopback_only) {
        const std::string_view host = authority ? *authority : head.header("host");
        // A request without Host (HTTP/1.0) names no other site.
        if (!host.empty() && !is_loopback_host(host)) return host_refused(host);
    }
    // Comes after the host checks, so a preflight for a refused host gets the refusal instead.
    if (head.method == bhttp::verb::options) return options_.cors.preflight(head);
    return std::nullopt;
}

std::variant<Service::Admitted, Response> Service::admit(const Request& head,
                                                         std::optional<std::uint64_t> content_length) const {
    auto matched = router_.match(head.method, head.path());
    if (auto* answer = std::get_if<Response>(&matched)) return std::move(*answer);
    Admitted a{std::move(std::get<RouteMatch>(matched))};
    a.reads_json = a.route.route->body == BodyPolicy::Json;
    a.blocking = a.route.route->runs_on == RunsOn::Blocking;
    if (a.reads_json) {
        if (!is_json_content_type(head.header("content-type"))) return unsupported_media_type();
        // Checks only a declared length. A chunked body has none, so whoever reads it must enforce
        // the limit, as run_session does.
        if (content_length && *content_length > kJsonBodyLimit) return body_too_large();
    }
    return a;
}

Reply Service::respond(const Request& request, const Admitted& admitted, std::shared_ptr<const LogSpan> span) const {
    SpanScope scope(span.get());
    // The call holds references to the state, request and params, valid only while the handler
    // runs; the span is shared, so a stream can keep it longer. Exceptions pass through to the
    // caller.
    return admitted.route.route->handler(RouteCall{state_, request, admitted.route.params, std::move(span)});
}

void Service::finish(const Request& request, Response& response) const {
    options_.cors.decorate(request.header("origin"), response.headers);
}

Reply Service::handle(const Request& request) const {
    // Returns before the request log and finish, so an early answer gets neither log events nor
    // the decoration.
    if (auto early = screen(request)) return {std::move(*early), nullptr};
    RequestLog request_log(request);
    // The body is already complete here, so its real size stands in for the declared length.
    auto admitted = admit(request, request.body.size());
    Reply reply;
    if (auto* answer = std::get_if<Response>(&admitted)) {
        reply.response = std::move(*answer);
    } else {
        reply = respond(request, std::get<Admitted>(admitted), request_log.span());
    }
    request_log.finished(reply.response.status);
    finish(request, reply.response);
    return reply;
}

}  // namespace quenza::api
