/*
 * Turns progress events into single JSON objects and answers two questions about them: their type
 * word and whether they end a run. Serialization visits the event variant, and the overload for
 * the held alternative chains calls on an EventWriter, which appends each member to one string.
 * Members appear in call order, after the type. The type words are written both in the overloads
 * and in a lookup table, and the two must agree.
 */
#include "quenza-model/progress_event.hpp"

#include "quenza-model/json/writer.hpp"

namespace quenza {
namespace {

// Builds one flat object. The constructor writes the opening brace and the type member, so each
// later key can start with a comma without checking whether it is first. For a paused event with
// job "j" and run "r" the result is {"type":"paused","job_id":"j","run_id":"r"}.
class EventWriter {
public:
    explicit EventWriter(std::string_view type) {
        out_.reserve(128);
        out_.append("{\"type\":");
        json::append_string(out_, type);
    }
    EventWriter& text(std::string_view key, std::string_view v) {
        // The parameter hides the member function of the same name, so this-> is needed.
        this->key(key);
        json::append_string(out_, v);
        return *this;
    }
    EventWriter& count(std::string_view key, std::uint64_t v) {
        this->key(key);
        json::append_u64(out_, v);
        return *this;
    }
    EventWriter& percent(std::string_view key, float v) {
        this->key(key);
        json::append_f32(out_, v);
        return *this;
    }
    std::string finish() {
        out_.push_back('}');
        // Moves the buffer out, so finish must be the last call on a writer.
        return std::move(out_);
    }

private:
    void key(std::string_view k) {
        out_.push_back(',');
        json::append_string(out_, k);
        out_.push_back(':');
    }
    std::string out_;
};

// std::visit needs a callable overload for each alternative, so a new event type without one fails
// to compile.
struct Serializer {
    std::string operator()(const progress::Start& e) const {
        return EventWriter("start")
            .text("job_id", e.job_id)
            .text("run_id", e.run_id)
            .count("total_records", e.total_records)
            .finish();
    }
    std::string operator()(const progress::EntityStart& e) const {
        return EventWriter("entity_start")
            .text("entity_id", e.entity_id)
            .text("entity_name", e.entity_name)
            .count("target_count", e.target_count)
            .finish();
    }
    std::string operator()(const progress::Progress& e) const {
        EventWriter w("progress");
        w.text("entity_id", e.entity_id)
            .text("entity_name", e.entity_name)
            .count("rows_generated", e.rows_generated)
            .count("rows_total", e.rows_total)
            .percent("progress_percent", e.progress_percent);
        // An absent rate leaves the key out instead of writing null.
        if (e.throughput_rows_per_second) w.percent("throughput_rows_per_second", *e.throughput_rows_per_second);
        return w.finish();
    }
    std::string operator()(const progress::EntityComplete& e) const {
        return EventWriter("entity_complete")
            .text("entity_id", e.entity_id)
            .text("entity_name", e.entity_name)
            .count("rows_written", e.rows_written)
            .count("duration_ms", e.duration_ms)
            .finish();
    }
    std::string operator()(const progress::Complete& e) const {
        return EventWriter("complete")
            .text("job_id", e.job_id)
            .text("run_id", e.run_id)
            .count("total_rows", e.total_rows)
            .count("total_duration_ms", e.total_duration_ms)
            .count("entities_completed", e.entities_completed)
            .finish();
    }
    std::string operator()(const progress::Error& e) const {
        EventWriter w("error");
        w.text("job_id", e.job_id).text("run_id", e.run_id);
        // An error that belongs to no particular entity has no entity_id key; the message still
        // comes last.
        if (e.entity_id) w.text("entity_id", *e.entity_id);
        return w.text("error", e.error).finish();
    }
    std::string operator()(const progress::Cancelled& e) const {
        return EventWriter("cancelled").text("job_id", e.job_id).text("run_id", e.run_id).finish();
    }
    std::string operator()(const progress::Paused& e) const {
        return EventWriter("paused").text("job_id", e.job_id).text("run_id", e.run_id).finish();
    }
};

// Indexed by the variant's alternative index, so the order must match the declaration of
// ProgressEvent. Reordering the alternatives would mislabel events without a compile error.
constexpr std::string_view kTypeWords[] = {"start",    "entity_start", "progress",  "entity_complete",
                                           "complete", "error",        "cancelled", "paused"};

}  // namespace

std::string_view progress_event_type(const ProgressEvent& event) { return kTypeWords[event.index()]; }

// Paused does not count as an end, unlike complete, error and cancelled.
bool is_terminal(const ProgressEvent& event) {
    return std::holds_alternative<progress::Complete>(event) || std::holds_alternative<progress::Error>(event) ||
           std::holds_alternative<progress::Cancelled>(event);
}

std::string serialize_progress_event(const ProgressEvent& event) { return std::visit(Serializer{}, event); }

}  // namespace quenza
