// Speed of turning generated rows into BSON documents for the MongoDB sink:
// a batch of 1000 rows written back to back into one reused buffer, against
// one separately allocated document per row.
#include <benchmark/benchmark.h>

#include "bson_document.hpp"

using namespace quenza;
using json::Value;

namespace {

// Builds one batch of mixed values, among them a small array, and encodes it in two ways so that
// the costs can be compared. One benchmark appends all rows to a DocumentBatch that lives across
// iterations; the other creates a Document per row and appends its values one by one. Both report
// rows per second over the same 1000 rows, and building the batch is outside the timing.
RecordBatch sample_batch(std::size_t rows) {
    auto keys = std::make_shared<RecordKeys>(
        std::vector<std::string>{"id", "uuid", "first_name", "email", "score", "active", "tags"});
    RecordBatch batch(keys, rows);
    for (std::size_t i = 0; i < rows; ++i) {
        auto row = batch.append_row();
        row[0] = Value::u64(i);
        row[1] = Value::string("0b7f3c2e-6a34-4d57-9a8e-1f2d3c4b5a69");
        row[2] = Value::string("Christopher");
        row[3] = Value::string("christopher.smith@example.com");
        row[4] = Value::f64(1234.5678 + static_cast<double>(i));
        row[5] = Value::boolean(i % 2 == 0);
        row[6] = Value::array({Value::string("a"), Value::u64(i)});
    }
    return batch;
}

}  // namespace

static void BM_BatchIntoSharedBuffer(benchmark::State& state) {
    const RecordBatch batch = sample_batch(1000);
    sink::mongo::DocumentBatch documents;
    for (auto _ : state) {
        documents.clear();
        for (std::size_t i = 0; i < batch.size(); ++i) (void)documents.append_row(batch.keys(), batch.row(i));
        benchmark::DoNotOptimize(documents.documents());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch.size()));
}
BENCHMARK(BM_BatchIntoSharedBuffer);

static void BM_BatchOneDocumentPerRow(benchmark::State& state) {
    const RecordBatch batch = sample_batch(1000);
    std::vector<sink::mongo::Document> documents;
    for (auto _ : state) {
        // Destroys the previous iteration's documents inside the timed loop, so freeing them
        // counts towards this variant's cost. The vector keeps its capacity.
        documents.clear();
        for (std::size_t i = 0; i < batch.size(); ++i) {
            sink::mongo::Document doc;
            auto values = batch.row(i);
            // Keys and values run in parallel: position c of the row belongs to key c of the
            // batch.
            for (std::size_t c = 0; c < values.size(); ++c)
                (void)sink::mongo::append_value(doc.get(), batch.keys()[c], values[c]);
            // Moved, so the vector takes over the document instead of encoding or copying it
            // again.
            documents.push_back(std::move(doc));
        }
        benchmark::DoNotOptimize(documents.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch.size()));
}
BENCHMARK(BM_BatchOneDocumentPerRow);
