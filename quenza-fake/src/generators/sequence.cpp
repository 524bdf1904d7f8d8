/*
 * Hands out numbers from an atomic counter, as JSON integers or, when framing text was configured,
 * as a string assembled in place.
 */
#include "generators/sequence.hpp"

#include <charconv>
#include <cstring>

namespace quenza::fake {

// The flag tests presence, not content, so an empty prefix alone already turns the number 5 into
// the string "5".
SequenceGenerator::SequenceGenerator(std::int64_t start, std::int64_t step, std::optional<std::string> prefix,
                                     std::optional<std::string> suffix)
    : counter_(start),
      step_(step),
      as_text_(prefix.has_value() || suffix.has_value()),
      prefix_(std::move(prefix).value_or(std::string())),
      suffix_(std::move(suffix).value_or(std::string())) {}

Result<json::Value, GeneratorError> SequenceGenerator::generate(const GenerationContext&) const {
    // Atomic addition on a signed integer wraps around; it is never undefined.
    const std::int64_t n = counter_.fetch_add(step_, std::memory_order_relaxed);
    if (!as_text_) return json::Value::i64(n);
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    const auto digit_count = static_cast<std::size_t>(end - digits);
    char* out = nullptr;
    // The three copies fill exactly this length: prefix "S" with n = -5 needs 1 + 2 + 0 bytes.
    json::Value v = json::Value::string_uninit(prefix_.size() + digit_count + suffix_.size(), &out);
    std::memcpy(out, prefix_.data(), prefix_.size());
    std::memcpy(out + prefix_.size(), digits, digit_count);
    std::memcpy(out + prefix_.size() + digit_count, suffix_.data(), suffix_.size());
    return v;
}

}  // namespace quenza::fake
