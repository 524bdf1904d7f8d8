#pragma once
// The server's state and service without a socket: requests go straight to
// Service::handle; background tasks run when the test runs the io_context.

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "http/service.hpp"
#include "quenza-test/temp_dir.hpp"
#include "quenza-engine/job_executor.hpp"
#include "state/api_state.hpp"

namespace quenza::api::testing {

//! Runs forgotten and records removed at once, so that io.run() returns once a run is over.
inline ApiSettings quick_settings() {
    ApiSettings s;
    s.run_retention = std::chrono::milliseconds(0);
    s.stream_keepalive = std::chrono::milliseconds(50);
    return s;
}

//! The engine's settings, with a run forgotten at once after its end.
inline engine::ExecutorSettings quick_engine_settings() {
    engine::ExecutorSettings s;
    s.cleanup_delay = std::chrono::milliseconds(0);
    return s;
}

struct Harness {
    boost::asio::io_context io;
    std::shared_ptr<engine::JobExecutor> executor;
    std::shared_ptr<ApiState> state;
    Service service;

    explicit Harness(ApiSettings settings = quick_settings(), ServiceOptions options = {},
                     engine::ExecutorSettings engine_settings = quick_engine_settings())
        : executor(std::make_shared<engine::JobExecutor>(io.get_executor(), std::move(engine_settings))),
          state(std::make_shared<ApiState>(io.get_executor(), executor, settings)),
          service(state, std::move(options)) {}
    //! A run thread may still be finishing (scheduling its clean-up on `io`) after the
    //! test saw its final event: the io_context must outlive it.
    ~Harness() {
        while (executor->running_runs() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    Response call(const Request& request) { return service.handle(request).response; }
    Response get(std::string target) { return call(Request::make(bhttp::verb::get, std::move(target))); }
    Response post_json(std::string target, std::string body) {
        return call(Request::make(bhttp::verb::post, std::move(target), std::move(body), "application/json"));
    }
};

using TempDir = test_support::TempDir;

//! A job body with one entity of the given columns (JSON texts), written as CSV into `dir`.
inline std::string job_body(std::string_view job_id, std::string_view columns, const std::filesystem::path& dir,
                            std::string_view volumes = R"({"users": 3})") {
    return fmt::format(
        R"({{"job":{{"id":"{}","name":"t","status":"ready","sink":{{"sinkType":"csv","outputDirectory":"{}"}},)"
        R"("entities":[{{"id":"ent-users","name":"users","tableName":"users","columns":[{}]}}],)"
        R"("createdAt":"","updatedAt":""}},"volumes":{}}})",
        job_id, dir.string(), columns, volumes);
}

inline constexpr std::string_view kSequenceColumn =
    R"({"id":"c1","name":"id","dataType":"int","generationRule":{"type":"sequence","config":{"sequenceStart":7}}})";

}  // namespace quenza::api::testing
