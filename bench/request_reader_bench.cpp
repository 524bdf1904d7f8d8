// Speed of reading start-run bodies: a job of about 1 MB (many entities and
// columns with their rules) read into the records, and the same bytes under
// an extra key, which are only skipped.
#include <benchmark/benchmark.h>

#include <string>

#include "quenza-model/request_reader.hpp"

namespace {

// Builds a start-run body of about 1 MiB as text and times read_run_job_request on it in two
// arrangements. In one the entities sit in the job, so the reader has to turn them into records;
// in the other they sit under a key the request does not use. Comparing the two throughputs
// separates the cost of building records from that of passing over the bytes.
std::string entity(int e) {
    std::string s = R"({"id":"e)" + std::to_string(e) + R"(","name":"entity_)" + std::to_string(e) +
                    R"(","tableName":"public.table_)" + std::to_string(e) +
                    R"(","schemaName":"public","volumeOverride":1000,"generationOrder":)" + std::to_string(e % 7) +
                    R"(,"dependencies":["e0"],"columns":[)";
    for (int c = 0; c < 24; ++c) {
        if (c) s += ',';
        s +=
            R"({"id":"c)" + std::to_string(c) + R"(","name":"column_)" + std::to_string(c) +
            R"(","dataType":"varchar","isPrimaryKey":false,"isNullable":true,"maxLength":255,)"
            R"("defaultValue":{"label":"caf\u00e9","n":[1,2.5,-3]},"generationRule":{"type":"list","config":{)"
            R"("listValues":["alpha","beta","gamma","delta"],"listWeights":[0.1,0.2,0.3,0.4],)"
            R"("listDistribution":"weighted","fakerMethod":"person.firstName"},"aiSuggested":false,"aiConfidence":0.87}})";
    }
    return s + "]}";
}

std::string job_body(std::size_t target_bytes, bool under_extra_key) {
    std::string entities;
    // Stops at the first entity that reaches the target, so the body exceeds it by less than one
    // entity plus the wrapper.
    for (int e = 0; entities.size() < target_bytes; ++e) {
        if (e) entities += ',';
        entities += entity(e);
    }
    // Ends right after the "entities" key; each return below supplies the array and the closing
    // braces.
    const std::string job = R"({"id":"job-1","name":"Bench","status":"ready","sink":{"sinkType":"csv"},)"
                            R"("createdAt":"2024-01-01T00:00:00Z","updatedAt":"2024-01-01T00:00:00Z","entities":)";
    // The bulk comes before the job, whose own entity list is empty, so the request stays valid
    // while nearly all of its bytes are skipped.
    if (under_extra_key) return R"({"extra":[)" + entities + R"(],"job":)" + job + R"([]},"volumes":{"entity_0":10}})";
    return R"({"job":)" + job + "[" + entities + R"(]},"volumes":{"entity_0":10}})";
}

void BM_ReadRunJobRequest(benchmark::State& state) {
    const std::string body = job_body(1 << 20, false);
    for (auto _ : state) {
        auto r = quenza::read_run_job_request(body);
        // A refused body would end early and show a false speed, so it is reported as an error.
        if (!r.ok()) state.SkipWithError("refused");
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_ReadRunJobRequest)->Unit(benchmark::kMillisecond);

void BM_SkipUnderExtraKey(benchmark::State& state) {
    const std::string body = job_body(1 << 20, true);
    for (auto _ : state) {
        auto r = quenza::read_run_job_request(body);
        if (!r.ok()) state.SkipWithError("refused");
        benchmark::DoNotOptimize(r);
    }
    // Counts the whole body, skipped part included, so the rate compares directly with
    // BM_ReadRunJobRequest.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SkipUnderExtraKey)->Unit(benchmark::kMillisecond);

}  // namespace
