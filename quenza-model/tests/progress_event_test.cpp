/*
 * Checks the JSON text written for progress events and the helpers that classify them. Table cases
 * compare the complete text, so a change in key names, key order or number form fails here. A
 * second test covers is_terminal and one type name.
 */
#include "quenza-model/progress_event.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace quenza;

TEST(ProgressEvent, EveryVariantInWireForm) {
    // An absent optional leaves its key out, as with the first Error, which has no entity_id. A
    // float that is present but not finite keeps its key and writes null. Percentages are
    // formatted as floats: 100/3 gives 33.333332, whereas widening it to double first would add
    // digits. Expected texts are raw literals, so the backslashes in the last case are escapes in
    // the JSON output itself.
    struct Case {
        ProgressEvent event;
        const char* text;
    } cases[] = {
        {progress::Start{"j", "r", 18446744073709551615ull},
         R"({"type":"start","job_id":"j","run_id":"r","total_records":18446744073709551615})"},
        {progress::EntityStart{"e1", "users", 5000},
         R"({"type":"entity_start","entity_id":"e1","entity_name":"users","target_count":5000})"},
        {progress::Progress{"e1", "users", 2000, 5000, 40.0f, std::nullopt},
         R"({"type":"progress","entity_id":"e1","entity_name":"users","rows_generated":2000,"rows_total":5000,"progress_percent":40.0})"},
        {progress::Progress{"e1", "u", 1, 3, 100.0f / 3.0f, 1234.5f},
         R"({"type":"progress","entity_id":"e1","entity_name":"u","rows_generated":1,"rows_total":3,"progress_percent":33.333332,"throughput_rows_per_second":1234.5})"},
        {progress::Progress{"e", "n", 0, 0, std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity()},
         R"({"type":"progress","entity_id":"e","entity_name":"n","rows_generated":0,"rows_total":0,"progress_percent":null,"throughput_rows_per_second":null})"},
        {progress::EntityComplete{"e1", "users", 10, 3},
         R"({"type":"entity_complete","entity_id":"e1","entity_name":"users","rows_written":10,"duration_ms":3})"},
        {progress::Complete{"j", "r", 100, 20, 2},
         R"({"type":"complete","job_id":"j","run_id":"r","total_rows":100,"total_duration_ms":20,"entities_completed":2})"},
        {progress::Error{"j", "r", std::nullopt, "Sink error: x"},
         R"({"type":"error","job_id":"j","run_id":"r","error":"Sink error: x"})"},
        {progress::Error{"j", "r", "e2", "boom"},
         R"({"type":"error","job_id":"j","run_id":"r","entity_id":"e2","error":"boom"})"},
        {progress::Cancelled{"j", "r"}, R"({"type":"cancelled","job_id":"j","run_id":"r"})"},
        {progress::Paused{"j", "r"}, R"({"type":"paused","job_id":"j","run_id":"r"})"},
        {progress::EntityStart{"e", "na\"me\\\nü", 1},
         R"({"type":"entity_start","entity_id":"e","entity_name":"na\"me\\\nü","target_count":1})"},
    };
    for (const Case& c : cases) EXPECT_EQ(serialize_progress_event(c.event), c.text);
}

TEST(ProgressEvent, TerminalEvents) {
    EXPECT_TRUE(is_terminal(progress::Complete{}));
    EXPECT_TRUE(is_terminal(progress::Error{}));
    EXPECT_TRUE(is_terminal(progress::Cancelled{}));
    // A pause does not count as the end of a run, so a consumer that stops on terminal events
    // would keep listening after it.
    EXPECT_FALSE(is_terminal(progress::Paused{}));
    EXPECT_FALSE(is_terminal(progress::Progress{}));
    // The type name matches the `type` value in the serialized form.
    EXPECT_EQ(progress_event_type(progress::EntityComplete{}), "entity_complete");
}
