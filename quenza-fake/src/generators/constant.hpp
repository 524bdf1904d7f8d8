#pragma once
// Generators whose value never changes: a constant (also the fixed texts of
// pattern, reference and ai rules) and null.

#include "quenza-fake/generator.hpp"

namespace quenza::fake {

class ConstantGenerator final : public ValueGenerator {
public:
    explicit ConstantGenerator(json::Value value) : value_(std::move(value)) {}
    Result<json::Value, GeneratorError> generate(const GenerationContext& ctx) const override;
    std::string_view name() const override { return "constant"; }

private:
    json::Value value_;
};

class NullGenerator final : public ValueGenerator {
public:
    Result<json::Value, GeneratorError> generate(const GenerationContext& ctx) const override;
    std::string_view name() const override { return "null"; }
};

}  // namespace quenza::fake
