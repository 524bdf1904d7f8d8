#pragma once
// Stand-in for a sink kind whose implementation is not built yet.
#include "quenza-sink/sink.hpp"

namespace quenza::sink {
class UnbuiltSink final : public Sink {
public:
    explicit UnbuiltSink(SinkType type) : type_(type) {}
    VoidResult initialize() override { return fail(); }
    Result<WriteResult, SinkError> write_batch(std::string_view, RecordBatch) override { return fail(); }
    VoidResult finalize() override { return fail(); }
    SinkType sink_type() const override { return type_; }
    VoidResult test_connection() override { return fail(); }

private:
    static Err<SinkError> fail() { return make_err(SinkError::write_failed("sink not built")); }
    SinkType type_;
};
}  // namespace quenza::sink
