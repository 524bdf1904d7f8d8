/*
 * Checks the texts built when a sink, generator, job or JSON error is held in an ExecutionError.
 * Each table row converts its inner error while the row is built, and message() must then put the
 * category in front of the inner text.
 */
#include "quenza-model/errors.hpp"

#include <gtest/gtest.h>

using namespace quenza;

TEST(Errors, MessagesNestTheirInnerErrors) {
    struct Case {
        // Rows copy-initialize this member, so the conversions from SinkError, GeneratorError,
        // JobError and JsonError must stay implicit for the table to compile.
        ExecutionError error;
        const char* text;
    } cases[] = {
        {SinkError::invalid_configuration("Unknown compression: "),
         "Sink error: Invalid configuration: Unknown compression: "},
        {GeneratorError::missing_config("list_values is required for list type"),
         "Generator error: Missing configuration: list_values is required for list type"},
        {GeneratorError{GeneratorError::Kind::ReferenceNotFound, "orders", "id"},
         "Generator error: Reference not found: entity=orders, column=id"},
        {JobError{JobError::Kind::RunNotFound, "j1", "r1"}, "Job error: Run not found: job=j1, run=r1"},
        {JobError{JobError::Kind::InvalidState, "ready", "draft"},
         "Job error: Invalid job state: expected ready, got draft"},
        {JsonError{"expected value", 3, 7}, "Serialization error: expected value at line 3 column 7"},
        {JsonError{"expected value", 0, 0}, "Serialization error: expected value"},
        {ExecutionError::internal("Batch channel closed"), "Internal error: Batch channel closed"},
        {ExecutionError::configuration("x"), "Configuration error: x"},
        {ExecutionError::io("No such file or directory"), "IO error: No such file or directory"},
        {SinkError{SinkError::Kind::WriteFailed, ""}, "Sink error: Write failed: "},
        {SinkError{SinkError::Kind::SchemaMismatch, "a\n{b}"}, "Sink error: Schema mismatch: a\n{b}"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text);
    // Formatted on its own, a SinkError carries no `Sink error: ` prefix; that part appears only
    // once an ExecutionError holds it.
    EXPECT_EQ(fmt::format("{}", SinkError::file_error("boom")), "File error: boom");
}
