#pragma once
// The faker generator: one FakerMethod, prepared when the generator is built
// (patterns compiled, list values and date years read), then one value per call.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "faker/faker_method.hpp"
#include "pattern.hpp"
#include "quenza-fake/generator.hpp"

namespace quenza::fake {

class FakerGenerator final : public ValueGenerator {
public:
    //! Fails with InvalidPattern when a regex pattern asks for more than its limits.
    static Result<std::shared_ptr<const FakerGenerator>, GeneratorError> create(FakerMethod method);

    //! Fails with InvalidPattern only for arguments between which nothing can be
    //! drawn (numberBetween, float and randomDouble with reversed or unbounded
    //! bounds, date.between with its end year before its start year).
    Result<json::Value, GeneratorError> generate(const GenerationContext& ctx) const override;
    std::string_view name() const override { return "faker"; }

    const FakerMethod& method() const { return method_; }

    explicit FakerGenerator(FakerMethod method) : method_(std::move(method)) {}

private:
    FakerMethod method_;
    std::optional<Pattern> pattern_;         //!< Regex
    std::vector<json::Value> list_values_;   //!< ListString
    double factor_ = 1.0;                    //!< RandomDouble: 10 to the precision
    std::int64_t first_year_ = 2000;         //!< DateBetween
    std::int64_t last_year_ = 2025;          //!< DateBetween
    std::optional<std::string> draw_error_;  //!< why nothing can be drawn, if so
};

//! The year a date.between bound stands for: its first four bytes read as a
//! signed decimal number, or `fallback` when they are not one.
std::int64_t date_bound_year(std::string_view bound, std::int64_t fallback);

}  // namespace quenza::fake
