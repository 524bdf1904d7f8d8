#pragma once
// Error kinds of the engine components and their fixed message templates.
// An outer error's message is its own prefix followed by the inner message.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

namespace quenza {

struct SinkError {
    enum class Kind : std::uint8_t {
        ConnectionFailed,      //!< "Connection failed: {}"
        WriteFailed,           //!< "Write failed: {}"
        AuthenticationFailed,  //!< "Authentication failed: {}"
        InvalidConfiguration,  //!< "Invalid configuration: {}"
        FileError,             //!< "File error: {}"
        DatabaseError,         //!< "Database error: {}"
        SchemaMismatch,        //!< "Schema mismatch: {}"
    };
    Kind kind = Kind::WriteFailed;
    std::string detail;
    int os_errno = 0;  //!< the system's error number behind the failure, 0 when there is none

    static SinkError connection_failed(std::string d) { return {Kind::ConnectionFailed, std::move(d)}; }
    static SinkError write_failed(std::string d) { return {Kind::WriteFailed, std::move(d)}; }
    static SinkError invalid_configuration(std::string d) { return {Kind::InvalidConfiguration, std::move(d)}; }
    static SinkError file_error(std::string d) { return {Kind::FileError, std::move(d)}; }

    std::string message() const;
    friend bool operator==(const SinkError&, const SinkError&) = default;
};

struct GeneratorError {
    enum class Kind : std::uint8_t {
        UnknownType,        //!< "Unknown generator type: {}"
        InvalidPattern,     //!< "Invalid pattern: {}"
        MissingConfig,      //!< "Missing configuration: {}"
        ReferenceNotFound,  //!< "Reference not found: entity={}, column={}"
        SequenceOverflow,   //!< "Sequence overflow: {}"
        Regex,              //!< "Regex error: {}"
    };
    Kind kind = Kind::MissingConfig;
    std::string detail;  //!< the text; the entity for ReferenceNotFound
    std::string column;  //!< only for ReferenceNotFound

    static GeneratorError invalid_pattern(std::string d) { return {Kind::InvalidPattern, std::move(d), {}}; }
    static GeneratorError missing_config(std::string d) { return {Kind::MissingConfig, std::move(d), {}}; }

    std::string message() const;
    friend bool operator==(const GeneratorError&, const GeneratorError&) = default;
};

struct JobError {
    enum class Kind : std::uint8_t {
        NotFound,        //!< "Job not found: {}"
        RunNotFound,     //!< "Run not found: job={}, run={}"
        InvalidState,    //!< "Invalid job state: expected {}, got {}"
        AlreadyRunning,  //!< "Job already running: {}"
        Cancelled,       //!< "Job cancelled: {}"
        Validation,      //!< "Validation error: {}"
    };
    Kind kind = Kind::Validation;
    std::string first;
    std::string second;  //!< run id (RunNotFound) or got (InvalidState)

    std::string message() const;
    friend bool operator==(const JobError&, const JobError&) = default;
};

//! A JSON error with its position; line 0 means "not tied to a position".
struct JsonError {
    std::string message;
    std::uint64_t line = 0;
    std::uint64_t column = 0;

    //! "{} at line {} column {}", or the message alone when line is 0.
    std::string text() const;
    friend bool operator==(const JsonError&, const JsonError&) = default;
};

class ExecutionError {
public:
    enum class Kind : std::uint8_t {
        Generator,      //!< "Generator error: {}"
        Sink,           //!< "Sink error: {}"
        Job,            //!< "Job error: {}"
        Configuration,  //!< "Configuration error: {}"
        Io,             //!< "IO error: {}"
        Serialization,  //!< "Serialization error: {}"
        Internal,       //!< "Internal error: {}"
    };

    ExecutionError() : data_(std::in_place_index<6>) {}
    ExecutionError(GeneratorError e) : data_(std::in_place_index<0>, std::move(e)) {}
    ExecutionError(SinkError e) : data_(std::in_place_index<1>, std::move(e)) {}
    ExecutionError(JobError e) : data_(std::in_place_index<2>, std::move(e)) {}
    ExecutionError(JsonError e) : data_(std::in_place_index<5>, std::move(e)) {}

    static ExecutionError configuration(std::string t) { return ExecutionError(std::in_place_index<3>, std::move(t)); }
    //! An I/O error, given as the operating system's text for it.
    static ExecutionError io(std::string t) { return ExecutionError(std::in_place_index<4>, std::move(t)); }
    static ExecutionError internal(std::string t) { return ExecutionError(std::in_place_index<6>, std::move(t)); }

    Kind kind() const noexcept { return static_cast<Kind>(data_.index()); }
    const GeneratorError* generator() const { return std::get_if<0>(&data_); }
    const SinkError* sink() const { return std::get_if<1>(&data_); }
    const JobError* job() const { return std::get_if<2>(&data_); }

    std::string message() const;
    friend bool operator==(const ExecutionError&, const ExecutionError&) = default;

private:
    template <std::size_t I, class T>
    ExecutionError(std::in_place_index_t<I> i, T&& t) : data_(i, std::forward<T>(t)) {}

    friend void fmt_execution_error(std::string& out, const ExecutionError& e);
    std::variant<GeneratorError, SinkError, JobError, std::string, std::string, JsonError, std::string> data_;
};

void fmt_sink_error(std::string& out, const SinkError& e);
void fmt_generator_error(std::string& out, const GeneratorError& e);
void fmt_job_error(std::string& out, const JobError& e);
void fmt_execution_error(std::string& out, const ExecutionError& e);

}  // namespace quenza

// Errors format as their messages in log lines: fmt::format("{}", err).
#define QUENZA_MESSAGE_FORMATTER(Type)                                         \
    template <>                                                                \
    struct fmt::formatter<Type> : fmt::formatter<std::string_view> {           \
        template <class Ctx>                                                   \
        auto format(const Type& e, Ctx& ctx) const {                           \
            return fmt::formatter<std::string_view>::format(e.message(), ctx); \
        }                                                                      \
    };
QUENZA_MESSAGE_FORMATTER(quenza::SinkError)
QUENZA_MESSAGE_FORMATTER(quenza::GeneratorError)
QUENZA_MESSAGE_FORMATTER(quenza::JobError)
QUENZA_MESSAGE_FORMATTER(quenza::ExecutionError)
#undef QUENZA_MESSAGE_FORMATTER
