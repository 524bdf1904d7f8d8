#pragma once
// Turns a rule's fakerMethod text into a FakerMethod, once, when the generator
// is built. Names are matched after lower-casing; unknown names fall back to
// single lorem words with a warning for standard error.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "faker/faker_method.hpp"
#include "quenza-model/errors.hpp"
#include "quenza-model/result.hpp"

namespace quenza::fake {

struct ResolvedFakerMethod {
    FakerMethod method;
    //! The line (without its line break) to write to standard error, when the
    //! name matched nothing and the method fell back to Word.
    std::optional<std::string> warning;
};

//! Fails only with InvalidPattern, for unreadable arguments.
Result<ResolvedFakerMethod, GeneratorError> resolve_faker_method(std::string_view text);

// Argument readers; each takes one argument text.
Result<std::int64_t, GeneratorError> parse_integer_arg(std::string_view piece);
Result<double, GeneratorError> parse_float_arg(std::string_view piece);
//! `text` without a leading "String:" label.
std::string_view strip_string_prefix(std::string_view text);
std::vector<std::string> parse_list_arg(std::string_view text);

}  // namespace quenza::fake
