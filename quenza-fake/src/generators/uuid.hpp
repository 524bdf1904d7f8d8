#pragma once
// Version-4 UUIDs from the operating system's random source.

#include "quenza-fake/generator.hpp"

namespace quenza::fake {

inline constexpr std::size_t kUuidTextSize = 36;

//! Writes a random version-4 UUID as 36 lower-case hyphenated characters.
void write_uuid_v4(char* out);

//! A fresh version-4 UUID text per value.
class UuidGenerator final : public ValueGenerator {
public:
    Result<json::Value, GeneratorError> generate(const GenerationContext& ctx) const override;
    std::string_view name() const override { return "uuid"; }
};

}  // namespace quenza::fake
