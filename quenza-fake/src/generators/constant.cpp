/*
 * Answers without reading the row context: a stored value, or a default-built JSON value for null.
 */
#include "generators/constant.hpp"

namespace quenza::fake {

Result<json::Value, GeneratorError> ConstantGenerator::generate(const GenerationContext&) const { return value_; }

Result<json::Value, GeneratorError> NullGenerator::generate(const GenerationContext&) const { return json::Value(); }

}  // namespace quenza::fake
