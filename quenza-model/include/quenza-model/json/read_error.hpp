#pragma once
// The error of every reader of the job model: what went wrong, where in the
// body (line and byte column) and at which value (the path from the top).

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace quenza {

struct JsonReadError {
    enum class Kind : std::uint8_t {
        Data,        //!< well-formed JSON that does not fit the record
        Syntax,      //!< text that is not well-formed JSON
        EndOfInput,  //!< the body ends inside a value
    };

    Kind kind = Kind::Syntax;
    std::string message;  //!< e.g. "missing field `id`"
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::string path;  //!< e.g. "job.entities[0]"; empty at the top

    //! "{path}: {message} at line {line} column {column}", without "{path}: " when the path is empty.
    std::string text() const;

    friend bool operator==(const JsonReadError&, const JsonReadError&) = default;
};

}  // namespace quenza

template <>
struct fmt::formatter<quenza::JsonReadError> : fmt::formatter<std::string_view> {
    template <class Ctx>
    auto format(const quenza::JsonReadError& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.text(), ctx);
    }
};
