/*
 * Answers a connection test in one pass: the body is parsed, the sink is built from its
 * configuration, its test is run, and the outcome becomes JSON with the time taken. Each step
 * returns early on failure, so a sink is only tested once it has been created.
 */
#include "handlers/connection/test_connection.hpp"

#include <chrono>

#include "http/json_body.hpp"
#include "quenza-model/elapsed.hpp"
#include "quenza-model/json/writer.hpp"
#include "quenza-model/log.hpp"
#include "quenza-model/request_reader.hpp"
#include "quenza-sink/factory.hpp"

namespace quenza::api {
namespace {

constexpr std::string_view kTarget = "quenza_api::handlers::connection";

using Clock = std::chrono::steady_clock;

// Used for a sink that could not be created and for one whose test failed. The message goes
// through the JSON writer, so quotes in it cannot break the body.
Response failed(std::uint64_t latency, const SinkError& error) {
    std::string body;
    body.reserve(128);
    body.append("{\"success\":false,\"latencyMs\":");
    json::append_u64(body, latency);
    body.append(",\"error\":");
    json::append_string(body, error.message());
    body.push_back('}');
    return Response::json(400, std::move(body));
}

}  // namespace

Response test_sink_connection(const Request& request) {
    auto parsed = read_test_connection_request(request.body);
    // Rejected before the clock starts, so this answer does not come from failed().
    if (!parsed) return json_rejection(parsed.error());
    SinkConfig config = std::move(parsed->sink);
    // Copied now because the configuration is moved into create_sink, while the type is still
    // needed for the last message.
    const SinkType type = config.sink_type;

    // Started before the sink is created, so the latency includes building it.
    const Clock::time_point start = Clock::now();
    log::info(kTarget, "Testing connection for sink type: {}", fmt_sink_type_debug(type));
    auto created = sink::create_sink(std::move(config));
    if (!created) return failed(elapsed_ms(start), created.error());

    const sink::SharedSink& shared = *created;
    auto tested = shared.with_shared([](sink::Sink& s) { return s.test_connection(); });
    // Read once, so the log and the answer give the same number.
    const std::uint64_t latency = elapsed_ms(start);
    if (!tested) {
        log::error(kTarget, "Connection test failed: {}", tested.error());
        return failed(latency, tested.error());
    }
    log::info(kTarget, "Connection test successful ({}ms)", latency);
    std::string body;
    body.reserve(128);
    body.append("{\"success\":true,\"latencyMs\":");
    json::append_u64(body, latency);
    body.append(",\"details\":");
    json::append_string(body, fmt::format("{} connection successful", fmt_sink_type_debug(type)));
    body.push_back('}');
    return Response::json(200, std::move(body));
}

}  // namespace quenza::api
