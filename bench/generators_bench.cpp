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

// Building a generator (once per column of every entity, and per sample
// request) from a pattern as long as a request body may be, made of unclosed
// brackets: each is a literal until the output limit refuses the pattern.
void BM_CompileUnclosedPattern(benchmark::State& state) {
    GeneratorConfig config;
    config.generator_type = GeneratorType::Faker;
    config.params.faker_method = "regex(" + std::string(static_cast<std::size_t>(state.range(0)), '[') + ")";
    for (auto _ : state) {
        auto gen = create_generator(config);
        benchmark::DoNotOptimize(gen);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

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
BENCHMARK(BM_CompileUnclosedPattern)->Arg(1 << 16)->Arg(1 << 21)->Unit(benchmark::kMillisecond);
