/*
 * Renders the error types as text for people to read. Each fmt_ function switches on the error's
 * kind and appends a fixed prefix and the stored details to the caller's string.
 * fmt_execution_error puts its own prefix in front and passes generator, sink and job errors on to
 * their functions, so nested errors read from the outside in. The message() methods run the same
 * functions on a fresh string.
 */
#include "quenza-model/errors.hpp"

namespace quenza {
namespace {

// Appends the parts from left to right; the comma fold guarantees that order. Each part must be
// something std::string::append takes as its single argument, so numbers have to be formatted
// beforehand.
template <class... Parts>
void put(std::string& out, Parts&&... parts) {
    (out.append(std::forward<Parts>(parts)), ...);
}

}  // namespace

// Adds to out without clearing it, which is what lets fmt_execution_error write its prefix first.
// The switch has no default, so a kind without a case would append nothing.
void fmt_sink_error(std::string& out, const SinkError& e) {
    using K = SinkError::Kind;
    switch (e.kind) {
        case K::ConnectionFailed: put(out, "Connection failed: ", e.detail); break;
        case K::WriteFailed: put(out, "Write failed: ", e.detail); break;
        case K::AuthenticationFailed: put(out, "Authentication failed: ", e.detail); break;
        case K::InvalidConfiguration: put(out, "Invalid configuration: ", e.detail); break;
        case K::FileError: put(out, "File error: ", e.detail); break;
        case K::DatabaseError: put(out, "Database error: ", e.detail); break;
        case K::SchemaMismatch: put(out, "Schema mismatch: ", e.detail); break;
    }
}

void fmt_generator_error(std::string& out, const GeneratorError& e) {
    using K = GeneratorError::Kind;
    switch (e.kind) {
        case K::UnknownType: put(out, "Unknown generator type: ", e.detail); break;
        case K::InvalidPattern: put(out, "Invalid pattern: ", e.detail); break;
        case K::MissingConfig: put(out, "Missing configuration: ", e.detail); break;
        // The one generator error that uses column as well as detail; here detail holds the
        // entity.
        case K::ReferenceNotFound: put(out, "Reference not found: entity=", e.detail, ", column=", e.column); break;
        case K::SequenceOverflow: put(out, "Sequence overflow: ", e.detail); break;
        case K::Regex: put(out, "Regex error: ", e.detail); break;
    }
}

// What first and second mean depends on the kind: job and run for RunNotFound, expected and actual
// state for InvalidState.
void fmt_job_error(std::string& out, const JobError& e) {
    using K = JobError::Kind;
    switch (e.kind) {
        case K::NotFound: put(out, "Job not found: ", e.first); break;
        case K::RunNotFound: put(out, "Run not found: job=", e.first, ", run=", e.second); break;
        case K::InvalidState: put(out, "Invalid job state: expected ", e.first, ", got ", e.second); break;
        case K::AlreadyRunning: put(out, "Job already running: ", e.first); break;
        case K::Cancelled: put(out, "Job cancelled: ", e.first); break;
        case K::Validation: put(out, "Validation error: ", e.first); break;
    }
}

std::string JsonError::text() const {
    if (line == 0) return message;
    return fmt::format("{} at line {} column {}", message, line, column);
}

void fmt_execution_error(std::string& out, const ExecutionError& e) {
    switch (e.kind()) {
        case ExecutionError::Kind::Generator:
            out.append("Generator error: ");
            // The index given to std::get must be the alternative that kind() stands for, since a
            // mismatch throws std::bad_variant_access. Reordering the variant means changing these
            // cases too.
            fmt_generator_error(out, std::get<0>(e.data_));
            break;
        case ExecutionError::Kind::Sink:
            out.append("Sink error: ");
            fmt_sink_error(out, std::get<1>(e.data_));
            break;
        case ExecutionError::Kind::Job:
            out.append("Job error: ");
            fmt_job_error(out, std::get<2>(e.data_));
            break;
        case ExecutionError::Kind::Configuration: put(out, "Configuration error: ", std::get<3>(e.data_)); break;
        case ExecutionError::Kind::Io: put(out, "IO error: ", std::get<4>(e.data_)); break;
        case ExecutionError::Kind::Serialization: put(out, "Serialization error: ", std::get<5>(e.data_).text()); break;
        case ExecutionError::Kind::Internal: put(out, "Internal error: ", std::get<6>(e.data_)); break;
    }
}

std::string SinkError::message() const {
    std::string s;
    fmt_sink_error(s, *this);
    return s;
}
std::string GeneratorError::message() const {
    std::string s;
    fmt_generator_error(s, *this);
    return s;
}
std::string JobError::message() const {
    std::string s;
    fmt_job_error(s, *this);
    return s;
}
std::string ExecutionError::message() const {
    std::string s;
    fmt_execution_error(s, *this);
    return s;
}

}  // namespace quenza
