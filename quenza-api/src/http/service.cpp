#include "http/service.hpp"

#include "handlers/connection/test_connection.hpp"
#include "handlers/health/health.hpp"
#include "handlers/jobs/cancel_run.hpp"
#include "handlers/jobs/run_job.hpp"
#include "handlers/jobs/run_status.hpp"
#include "handlers/jobs/stream_run.hpp"
#include "handlers/sample/sample.hpp"
#include "handlers/sinks/list_sinks.hpp"
#include "http/host_guard.hpp"
#include "http/json_body.hpp"
#include "http/request_log.hpp"

namespace quenza::api {

Service::Service(std::shared_ptr<ApiState> state, ServiceOptions options)
    : state_(std::move(state)), options_(std::move(options)) {}

std::optional<Response> Service::screen(const Request& head) const {
    if (options_.loopback_only) {
        const std::string_view host = head.header("host");
        // A request without Host (HTTP/1.0) names no other site.
        if (!host.empty() && !is_loopback_host(host)) return host_refused(host);
    }
    if (head.method == bhttp::verb::options) return options_.cors.preflight(head);
    return std::nullopt;
}

std::variant<Service::Admitted, Response> Service::admit(const Request& head,
                                                         std::optional<std::uint64_t> content_length) const {
    auto matched = router_.match(head.method, head.path());
    if (auto* answer = std::get_if<Response>(&matched)) return std::move(*answer);
    Admitted a{std::move(std::get<RouteMatch>(matched))};
    a.reads_json = a.route.id == RouteId::RunJob || a.route.id == RouteId::TestConnection;
    a.blocking = a.route.id == RouteId::TestConnection || a.route.id == RouteId::Sample;
    if (a.reads_json) {
        if (!is_json_content_type(head.header("content-type"))) return unsupported_media_type();
        if (content_length && *content_length > kJsonBodyLimit) return body_too_large();
    }
    return a;
}

Reply Service::respond(const Request& request, const Admitted& admitted, std::shared_ptr<const LogSpan> span) const {
    SpanScope scope(span.get());
    const std::vector<std::string>& p = admitted.route.params;
    switch (admitted.route.id) {
        case RouteId::Health: return {health(), nullptr};
        case RouteId::Ready: return {ready(), nullptr};
        case RouteId::ListSinks: return {list_sinks(), nullptr};
        case RouteId::RunJob: return {run_job(state_, request), nullptr};
        case RouteId::RunStatus: return {get_run_status(*state_, p[0], p[1]), nullptr};
        case RouteId::CancelRun: return {cancel_run(*state_, p[0], p[1]), nullptr};
        case RouteId::TestConnection: return {test_sink_connection(request), nullptr};
        case RouteId::Sample: return {get_sample(*state_, p[0], p[1], request.query()), nullptr};
        case RouteId::StreamRun: {
            Response head = Response::empty(200);
            head.headers.set(bhttp::field::content_type, "text/event-stream");
            head.headers.set(bhttp::field::cache_control, "no-cache");
            // A HEAD request learns the head without subscribing to anything.
            if (request.method == bhttp::verb::head) return {std::move(head), nullptr};
            return {std::move(head), stream_run(state_, p[0], p[1], std::move(span))};
        }
    }
    return {Response::empty(500), nullptr};
}

void Service::finish(const Request& request, Response& response) const {
    options_.cors.decorate(request.header("origin"), response.headers);
}

Reply Service::handle(const Request& request) const {
    if (auto early = screen(request)) return {std::move(*early), nullptr};
    RequestLog request_log(request);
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
