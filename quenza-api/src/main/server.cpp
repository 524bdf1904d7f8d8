/*
 * Starts the server, runs it and ends the process in an orderly way. run_server reads the command
 * line, installs the log, builds the executor and state, binds the port and only then lets threads
 * run the io_context. The calling thread is one of the workers and stays in io.run until
 * GracefulStop stops the context. Failures before that point are printed on standard error and
 * become the exit status.
 */
#include "main/server.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>

#include "http/listener.hpp"
#include "http/service.hpp"
#include "main/cli.hpp"
#include "main/graceful_stop.hpp"
#include "main/console_log.hpp"
#include "main/log_filter.hpp"
#include "main/version.hpp"
#include "quenza-engine/job_executor.hpp"
#include "quenza-model/log.hpp"
#include "state/api_state.hpp"
#include "state/spawn_logged.hpp"

namespace quenza::api {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

constexpr std::string_view kTarget = "quenza_api";

//! Threads for handlers that block (sink tests, samples): a slow database
//! must not hold up the threads that answer HTTP.
constexpr std::size_t kBlockingThreads = 16;

//! How long a stop waits for runs and connections to end; the process is gone
//! well within the 2 s that a supervisor gives it.
constexpr std::chrono::milliseconds kStopDeadline{1500};

// The number is added only for errors of the system category, where it is an errno value; other
// categories give their message alone.
std::string os_error_text(const boost::system::error_code& ec) {
    if (ec.category() == boost::system::system_category())
        return fmt::format("{} (os error {})", ec.message(), ec.value());
    return ec.message();
}

Result<std::vector<tcp::endpoint>, std::string> resolve(const std::string& host, std::uint16_t port) {
    const std::string address_text = fmt::format("{}:{}", host, port);
    const std::size_t colon = address_text.rfind(':');
    const std::string host_part = address_text.substr(0, colon);

    // A literal socket address is used as it is: "127.0.0.1:8766", "[::1]:8766".
    boost::system::error_code ec;
    // Brackets mark an IPv6 literal and are stripped for parsing; "[]" is too short to count as
    // one. Text that does not parse goes on to the lookup below.
    if (host_part.size() > 2 && host_part.front() == '[' && host_part.back() == ']') {
        const auto v6 = asio::ip::make_address_v6(host_part.substr(1, host_part.size() - 2), ec);
        if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(v6, port)};
    } else {
        // An IPv6 address without brackets, such as "::1", fails here and is left to getaddrinfo,
        // which reads numeric addresses too.
        const auto v4 = asio::ip::make_address_v4(host_part, ec);
        if (!ec) return std::vector<tcp::endpoint>{tcp::endpoint(v4, port)};
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = ::getaddrinfo(host_part.c_str(), nullptr, &hints, &found); rc != 0)
        return make_err(fmt::format("failed to lookup address information: {}", ::gai_strerror(rc)));
    std::vector<tcp::endpoint> endpoints;
    for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
        tcp::endpoint ep;
        if (ai->ai_family == AF_INET || ai->ai_family == AF_INET6) {
            // The copy brings the address family along with the address. The lookup was made
            // without a service, so the port is set afterwards.
            std::memcpy(ep.data(), ai->ai_addr, ai->ai_addrlen);
            ep.port(port);
            endpoints.push_back(ep);
        }
    }
    ::freeaddrinfo(found);
    return endpoints;
}

// The brackets keep the port apart from the colons of an IPv6 address: [::1]:8766.
std::string endpoint_text(const tcp::endpoint& ep) {
    if (ep.address().is_v6()) return fmt::format("[{}]:{}", ep.address().to_string(), ep.port());
    return fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

// A variable that is set but empty gives an empty view, not nullopt. The view points into the
// environment and is valid only while that variable is unchanged.
std::optional<std::string_view> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string_view(v);
}

}  // namespace

// Tries the addresses in the order of the lookup and returns the first on which listening
// succeeds. If none does, the error of the last one tried is reported.
Result<tcp::acceptor, std::string> bind_listener(asio::io_context& io, const std::string& host, std::uint16_t port) {
    auto endpoints = resolve(host, port);
    if (!endpoints) return make_err(std::move(endpoints).error());
    if (endpoints->empty()) return make_err(std::string("could not resolve to any address"));
    std::string last_error;
    for (const tcp::endpoint& ep : *endpoints) {
        // A new acceptor for each address; a failed one closes its socket when it goes out of
        // scope.
        tcp::acceptor acceptor(io);
        boost::system::error_code ec;
        acceptor.open(ep.protocol(), ec);
        // Lets a restarted server bind while old connections on the port are still in TIME_WAIT.
        // Each step runs only if the one before it succeeded, so ec keeps the first failure.
        if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor.bind(ep, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) return acceptor;
        last_error = os_error_text(ec);
    }
    return make_err(std::move(last_error));
}

int run_server(int argc, const char* const* argv, unsigned workers) {
    CliOutcome cli = parse_command_line(argc, argv, std::cout, std::cerr);
    if (!cli.args) return cli.exit_status;
    const CliArgs& args = *cli.args;

    std::vector<std::string> notes;
    LogFilter filter = build_log_filter(env("QUENZA_LOG"), args.debug, notes);
    // The log backend is not installed yet, so the notes go straight to standard error.
    for (const std::string& note : notes) std::cerr << "QUENZA_LOG: " << note << '\n';
    log::set_backend(std::make_shared<ConsoleLog>(std::move(filter), colours_wanted(std::getenv("NO_COLOR")), 1));

    log::info(kTarget, "Starting Quenza API v{}", kVersion);

    asio::io_context io(static_cast<int>(workers));
    asio::thread_pool blocking(kBlockingThreads);

    engine::ExecutorSettings engine_settings;
    // Settings are overwritten only where a hidden option was given; otherwise their own defaults
    // stay.
    if (args.run_forget_after) engine_settings.cleanup_delay = *args.run_forget_after;
    auto executor = std::make_shared<engine::JobExecutor>(io.get_executor(), std::move(engine_settings));
    ApiSettings api_settings;
    if (args.run_retention) api_settings.run_retention = *args.run_retention;
    if (args.stream_keepalive) api_settings.stream_keepalive = *args.stream_keepalive;
    auto state = std::make_shared<ApiState>(io.get_executor(), executor, api_settings);

    auto acceptor = bind_listener(io, args.host, args.port);
    if (!acceptor) {
        std::cerr << "Error: " << acceptor.error() << '\n';
        return 1;
    }
    // Read back from the socket: with --port 0 the system picks the port, and the log line must
    // show the real one.
    const tcp::endpoint local = acceptor->local_endpoint();
    log::info(kTarget, "Listening on http://{}", endpoint_text(local));

    // The loopback flag follows the address actually bound, not the host text, so a name like
    // "localhost" is judged by what it resolved to.
    ServiceOptions options{CorsPolicy(args.cors_origins), local.address().is_loopback()};
    auto service = std::make_shared<const Service>(state, std::move(options));
    auto connections = std::make_shared<Connections>(args.limits);
    // Shared because both the accept loop and GracefulStop use it; `acceptor` is moved from here
    // on.
    auto listener = std::make_shared<tcp::acceptor>(std::move(*acceptor));
    auto accept_strand = asio::make_strand(io);
    // It gets the same strand as the accept loop, so closing the acceptor cannot overlap with an
    // accept. Declared after io, it is also destroyed before it.
    GracefulStop stop(io, accept_strand, listener, connections, executor, kStopDeadline);
    stop.arm();
    spawn_logged(accept_strand, accept_loop(listener, service, blocking.get_executor(), connections), kTarget,
                 [] { return std::string("Accepting connections"); });

    std::vector<std::thread> threads;
    // `workers` includes the calling thread and must be at least 1: with 4, three threads are
    // started and this one is the fourth.
    threads.reserve(workers - 1);
    for (unsigned i = 1; i < workers; ++i) threads.emplace_back([&io] { io.run(); });
    io.run();
    // io.stop makes run return on every thread, so the joins wait only for handlers that are
    // already executing.
    for (std::thread& t : threads) t.join();
    if (stop.forced()) {
        // Whatever still runs (a sink that does not answer) must not hold the exit
        // up: files that its run would write at its end never appear.
        std::fflush(stdout);
        std::fflush(stderr);
        // _Exit runs no destructors, and the blocking pool's destructor would wait for its
        // threads. It need not flush stdio either, hence the explicit flushes. The status is 0
        // here as well, so a forced stop still reports success.
        std::_Exit(0);
    }
    return 0;
}

}  // namespace quenza::api
