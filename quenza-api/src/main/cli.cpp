/*
 * Turns the command line into CliArgs, or into an exit status once help, version text or an error
 * has been written. Most options are bound by reference to fields of one local CliArgs, whose
 * initial values act as the defaults, so an option that is not given leaves its field alone. The
 * port is kept as text instead: decimal_port checks it during the parse and converts it
 * afterwards.
 */
#include "main/cli.hpp"

#include <charconv>
#include <ostream>
#include <string_view>

#include <CLI/CLI.hpp>

#include "main/version.hpp"

namespace quenza::api {
namespace {

constexpr std::string_view kShortAbout = "Quenza API Server";
constexpr std::string_view kLongAbout =
    "Quenza API Server: the data-generator sidecar of Corvane Studio, serving synthetic-data jobs over HTTP";

// The target stays empty unless the option is given, so the caller can tell "not set" from any
// number, 0 included.
void add_test_duration(CLI::App& app, const char* name, std::optional<std::chrono::milliseconds>& target) {
    app.add_option_function<std::uint64_t>(
           name, [&target](std::uint64_t ms) { target = std::chrono::milliseconds(ms); },
           "test only: duration in milliseconds")
        ->group("");  // hidden from the help text
}

//! A duration option given in seconds (fractions allowed), above 0.
void add_seconds(CLI::App& app, const char* name, std::chrono::milliseconds& target, const char* help) {
    // The callback writes through the reference while app.parse runs, so `target` must live at
    // least that long.
    app.add_option_function<double>(
           name,
           [&target](double seconds) {
               // Adding 0.5 before the cast rounds to the nearest millisecond: 0.0126 s becomes
               // 13.1 and then 13. The range check below keeps the result between 1 ms and
               // 86400000 ms, so a limit of zero cannot be set here.
               target = std::chrono::milliseconds(static_cast<std::int64_t>(seconds * 1000.0 + 0.5));
           },
           help)
        ->option_text("SECONDS")
        ->check(CLI::Range(0.001, 86400.0));
}

//! The port of decimal text (digits, an optional leading '+'), or nothing. The
//! parser's own number reading would take 0x10 as hex and 010 as octal.
std::optional<std::uint16_t> decimal_port(std::string_view text) {
    // Only one sign is dropped: "+8766" is accepted, while "++1" still holds a '+' and fails the
    // digit test.
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    unsigned long value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overlong digit strings end in an error code, but 65536 fits an unsigned long and needs the
    // explicit bound. Port 0 passes.
    if (ec != std::errc() || ptr != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

CliOutcome parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    // -h shows the short description, --help the long one.
    bool long_help = false;
    // The description is fixed when the App is built, before the parse, so the arguments are
    // scanned for --help first. Words after "--" are not options, so the scan ends there.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") break;
        if (a == "--help") long_help = true;
    }

    CLI::App app{std::string(long_help ? kLongAbout : kShortAbout), "quenza-api"};
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version", std::string("quenza-api ") + std::string(kVersion), "Print version");

    CliArgs args;
    // Held as text so that the validator sees exactly what was typed.
    std::string port_text = "8766";
    app.add_option("-p,--port", port_text, "Port to listen on")
        ->option_text("PORT")
        ->default_str("8766")
        ->check(CLI::Validator(
            [](const std::string& value) {
                // CLI11 takes an empty string from a validator as success and other text as the
                // error message.
                return decimal_port(value) ? std::string()
                                           : "Value " + value + " is not a decimal port number from 0 to 65535";
            },
            "", "PORT"));
    app.add_option("--host", args.host, "Host to bind to")->option_text("HOST")->default_str("127.0.0.1");
    app.add_flag("-d,--debug", args.debug, "Enable debug logging")->disable_flag_override();
    // Each occurrence takes exactly one value; without allow_extra_args(false) a list option would
    // also swallow the words that follow it.
    app.add_option("--cors-origin", args.cors_origins,
                   "Web origin allowed to call the API from a browser (repeatable; replaces the default "
                   "list): an origin such as http://localhost:5173, one ending in :* for any port, or * for "
                   "any origin. Default: the desktop shell's pages (corvane://localhost, "
                   "http://corvane.localhost) and the web UI's development server (http://localhost:1420, "
                   "http://127.0.0.1:1420)")
        ->option_text("ORIGIN")
        ->allow_extra_args(false);
    add_seconds(app, "--header-timeout", args.limits.header_timeout,
                "Seconds a client has to send a whole request head (default 60)");
    add_seconds(app, "--body-timeout", args.limits.body_timeout,
                "Longest pause, in seconds, between two pieces of a request body (default 60)");
    add_seconds(app, "--keepalive-timeout", args.limits.keepalive_timeout,
                "Seconds an idle kept-alive connection stays open (default 75)");
    add_seconds(app, "--send-timeout", args.limits.send_timeout,
                "Seconds a client has to take an answer's or a stream's bytes (default 60)");
    app.add_option("--max-connections", args.limits.max_connections,
                   "Connections open at once; past it new connections are closed at once (default 1024)")
        ->option_text("N")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20));
    add_test_duration(app, "--test-run-forget-ms", args.run_forget_after);
    add_test_duration(app, "--test-run-retention-ms", args.run_retention);
    add_test_duration(app, "--test-stream-keepalive-ms", args.stream_keepalive);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports help and version requests as exceptions too, with exit code 0; app.exit
        // then prints the text asked for.
        if (e.get_exit_code() == 0) {
            app.exit(e, out, err);
            return {std::nullopt, 0};
        }
        // Errors do not go through app.exit, so the status is 2 whatever code the library gives
        // the error.
        err << "error: " << e.what() << "\n\n" << app.help();
        return {std::nullopt, 2};
    }
    // This always holds a value: the default converts, and a given text has passed the same
    // function in the validator.
    args.port = *decimal_port(port_text);
    return {std::move(args), 0};
}

}  // namespace quenza::api
