// Values per second of the value generators, the engine's inner loop.
// Each benchmark calls generate() as the engine does: one value per call,
// with the row index advancing, and the value dropped afterwards.
#include <benchmark/benchmark.h>

#include "quenza-fake/generator.hpp"

using namespace quenza;
using namespace quenza::fake;

namespace {

SharedValueGenerator build(GeneratorType type, GenerationRuleConfig params) {
    GeneratorConfig config;
    config.generator_type = type;
    config.params = std::move(params);
    return create_generator(config).value();
}

SharedValueGenerator faker(std::string method) {
    GenerationRuleConfig p;
    p.faker_method = std::move(method);
    return build(GeneratorType::Faker, std::move(p));
}

void run(benchmark::State& state, const SharedValueGenerator& gen) {
    GenerationContext ctx = new_generation_context("bench");
    for (auto _ : state) {
        auto v = gen->generate(ctx);
        benchmark::DoNotOptimize(v);
        ++ctx.row_index;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void BM_FirstName(benchmark::State& state) { run(state, faker("firstName")); }
void BM_Email(benchmark::State& state) { run(state, faker("email")); }
void BM_PhoneNumber(benchmark::State& state) { run(state, faker("phoneNumber")); }
void BM_CompanyName(benchmark::State& state) { run(state, faker("companyName")); }
void BM_Pattern3Parts(benchmark::State& state) { run(state, faker("regex([A-Z]{3}-\\d{4}-[a-z0-9]{2})")); }

void BM_IntegerRange(benchmark::State& state) {
    GenerationRuleConfig p;
    p.range_min = 1;
    p.range_max = 1000000;
    run(state, build(GeneratorType::Range, std::move(p)));
}

void BM_WeightedList(benchmark::State& state) {
    GenerationRuleConfig p;
    p.list_values = std::vector<std::string>{"bronze", "silver", "gold", "platinum"};
    p.list_distribution = "weighted";
    p.list_weights = std::vector<double>{50, 30, 15, 5};
    run(state, build(GeneratorType::List, std::move(p)));
}

void BM_Sequence(benchmark::State& state) { run(state, build(GeneratorType::Sequence, {})); }

void BM_Uuid(benchmark::State& state) { run(state, build(GeneratorType::Uuid, {})); }

}  // namespace

BENCHMARK(BM_FirstName);
BENCHMARK(BM_Email);
BENCHMARK(BM_PhoneNumber);
BENCHMARK(BM_CompanyName);
BENCHMARK(BM_IntegerRange);
BENCHMARK(BM_WeightedList);
BENCHMARK(BM_Sequence);
BENCHMARK(BM_Uuid);
BENCHMARK(BM_Pattern3Parts);
