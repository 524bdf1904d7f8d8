// The progress-event samples of the user documentation (docs/progress.md) are what
// the stream route sends: each sample, rebuilt as an event from its own values and
// framed as the route frames it, gives back the sample's text byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <variant>
#include <string>
#include <vector>

#include "handlers/jobs/stream_run.hpp"
#include "quenza-model/json/field_readers.hpp"
#include "quenza-model/json/reader.hpp"

namespace quenza::api {
namespace {

struct Sample {
    int line = 0;  //!< in the document, 1-based
    std::string text;
};

// Every line of every block fenced as "```json event".
std::vector<Sample> event_samples(const std::string& path) {
    // A file that cannot be opened yields no samples; the test then fails at its closing check of
    // the types, not here.
    std::ifstream in(path);
    std::vector<Sample> out;
    std::string line;
    bool inside = false;
    // Counts every line, fences and blank ones too, so that a failure can point to the place in
    // the document.
    for (int number = 1; std::getline(in, line); ++number) {
        if (!inside) {
            // The fence line must match exactly, so plain json blocks and fences with trailing
            // spaces are passed over.
            inside = line == "```json event";
        } else if (line.starts_with("```")) {
            inside = false;
        } else if (!line.empty()) {
            // Each non-empty line is a sample of its own, so an event's JSON must stand on a
            // single line.
            out.push_back(Sample{number, line});
        }
    }
    return out;
}

json::Value parse(const std::string& text) {
    json::Reader reader(text);
    json::Value value;
    // ADD_FAILURE records the failure but does not leave the function, so the caller still gets a
    // value to go on with.
    if (!detail::read_any(reader, value)) ADD_FAILURE() << "not JSON: " << text;
    return value;
}

std::string text_of(const json::Value& event, std::string_view key) {
    const json::Value* v = event.find(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

std::uint64_t count_of(const json::Value& event, std::string_view key) {
    const json::Value* v = event.find(key);
    // A missing count becomes 18446744073709551615, which stands out in the frame where a 0 could
    // pass for a real count.
    return v && v->is_u64() ? v->as_u64() : ~std::uint64_t{0};
}

std::optional<float> decimal_of(const json::Value& event, std::string_view key) {
    const json::Value* v = event.find(key);
    if (!v || !v->is_number()) return std::nullopt;
    // Narrowed because the events hold floats; the sample's digits must therefore be the ones that
    // float is printed with.
    return static_cast<float>(v->to_f64());
}

// The event whose JSON the sample shows; nothing for an unknown type.
std::optional<ProgressEvent> event_of(const json::Value& sample) {
    const std::string type = text_of(sample, "type");
    const std::string job = text_of(sample, "job_id");
    const std::string run = text_of(sample, "run_id");
    const std::string entity_id = text_of(sample, "entity_id");
    const std::string entity_name = text_of(sample, "entity_name");
    if (type == "start") return progress::Start{job, run, count_of(sample, "total_records")};
    if (type == "entity_start") return progress::EntityStart{entity_id, entity_name, count_of(sample, "target_count")};
    // The percent is a required field, so its absence becomes -1, while a missing throughput stays
    // empty.
    if (type == "progress")
        return progress::Progress{entity_id,
                                  entity_name,
                                  count_of(sample, "rows_generated"),
                                  count_of(sample, "rows_total"),
                                  decimal_of(sample, "progress_percent").value_or(-1.0f),
                                  decimal_of(sample, "throughput_rows_per_second")};
    if (type == "entity_complete")
        return progress::EntityComplete{entity_id, entity_name, count_of(sample, "rows_written"),
                                        count_of(sample, "duration_ms")};
    if (type == "complete")
        return progress::Complete{job, run, count_of(sample, "total_rows"), count_of(sample, "total_duration_ms"),
                                  count_of(sample, "entities_completed")};
    if (type == "error") {
        std::optional<std::string> failing;
        // Tests for the key itself, because entity_id is an empty string when the key is absent.
        // An error without an entity must stay distinct from one whose entity has an empty id.
        if (sample.find("entity_id")) failing = entity_id;
        return progress::Error{job, run, failing, text_of(sample, "error")};
    }
    if (type == "cancelled") return progress::Cancelled{job, run};
    if (type == "paused") return progress::Paused{job, run};
    return std::nullopt;
}

TEST(EventSamples, EachSampleIsTheStreamFrameOfItsOwnValues) {
    const std::vector<Sample> samples = event_samples(QUENZA_DOCS_DIR "/progress.md");
    std::set<std::string> types;
    for (const Sample& s : samples) {
        SCOPED_TRACE("docs/progress.md:" + std::to_string(s.line));
        const json::Value sample = parse(s.text);
        const std::optional<ProgressEvent> event = event_of(sample);
        // Leaves the test at the first sample of unknown type, as the lines below dereference the
        // event.
        ASSERT_TRUE(event.has_value()) << s.text;
        // The type is taken from the rebuilt event, not from the sample's text, so a branch of
        // event_of that built the wrong kind would show in the final set.
        types.insert(std::string(progress_event_type(*event)));
        EXPECT_EQ(sse_frame(*event), "event: " + text_of(sample, "type") + "\ndata: " + s.text + "\n\n");
        // A progress sample's percent is the one the engine works out from its row counts.
        if (const auto* p = std::get_if<progress::Progress>(&*event)) {
            // Compared exactly, so the order of operations matters: division in float first, then
            // the multiplication, as in 2500 / 10000 * 100 = 25. Another order could differ in the
            // last bit. A sample needs a rows_total above 0, since 0 / 0 gives NaN, which equals
            // nothing.
            EXPECT_EQ(p->progress_percent,
                      static_cast<float>(p->rows_generated) / static_cast<float>(p->rows_total) * 100.0f);
        }
    }
    // One sample of every kind of event.
    EXPECT_EQ(types, (std::set<std::string>{"start", "entity_start", "progress", "entity_complete", "complete", "error",
                                            "cancelled", "paused"}));
}

}  // namespace
}  // namespace quenza::api
