// Speed of the JSON writer on the values a generated row holds.
#include <benchmark/benchmark.h>

#include "quenza-model/json/writer.hpp"

using namespace quenza::json;

// Times two levels of the writer: a whole six-member row object, and the formatting of a single
// double. The row benchmark clears and refills one string, so after the first pass its capacity is
// normally reused and allocation hardly counts.
static void BM_WriteRowCompact(benchmark::State& state) {
    Value row = Value::object({Member{"id", Value::u64(123456)},
                               Member{"uuid", Value::string("0b7f3c2e-6a34-4d57-9a8e-1f2d3c4b5a69")},
                               Member{"first_name", Value::string("Christopher")},
                               Member{"email", Value::string("christopher.smith@example.com")},
                               Member{"score", Value::f64(1234.5678)}, Member{"active", Value::boolean(true)}});
    std::string out;
    for (auto _ : state) {
        out.clear();
        write_compact(out, row);
        benchmark::DoNotOptimize(out.data());
    }
    // Every pass writes the same row, so the last length stands for all.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_WriteRowCompact);

static void BM_FormatF64(benchmark::State& state) {
    double d = 0.1;
    char buf[48];
    for (auto _ : state) {
        // Moves to a new value each time, so the formatter does not see one constant.
        d += 1.37;
        benchmark::DoNotOptimize(format_f64(d, buf));
    }
}
BENCHMARK(BM_FormatF64);
