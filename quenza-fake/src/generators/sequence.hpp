#pragma once
// Consecutive numbers from an atomic counter, optionally framed by a prefix and suffix.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "quenza-fake/generator.hpp"

namespace quenza::fake {

class SequenceGenerator final : public ValueGenerator {
public:
    SequenceGenerator(std::int64_t start, std::int64_t step, std::optional<std::string> prefix,
                      std::optional<std::string> suffix);
    //! Each call takes the next counter value, also from several threads at once;
    //! the counter wraps around at the ends of the signed 64-bit range.
    Result<json::Value, GeneratorError> generate(const GenerationContext& ctx) const override;
    std::string_view name() const override { return "sequence"; }

private:
    mutable std::atomic<std::int64_t> counter_;
    std::int64_t step_;
    bool as_text_;  //!< a prefix or a suffix is present
    std::string prefix_;
    std::string suffix_;
};

}  // namespace quenza::fake
