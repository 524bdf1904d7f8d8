/*
 * Appends each batch as CSV text to a file chosen by the entity's name. write_batch has CsvFormat
 * build the header and the rows in two separate buffers, then hands both to append_locked together
 * with the path. Nothing is held back between batches, so finalize has only a log line to write. A
 * failing step ends the batch with its own error, and total_bytes_ then keeps its earlier value.
 */
#include "quenza-sink/csv_sink.hpp"

#include <atomic>

#include "../locked_append.hpp"
#include "../thread_buffer.hpp"
#include "csv_format.hpp"
#include "quenza-model/log.hpp"
#include "quenza-sink/file_sink.hpp"

namespace quenza::sink {
namespace {

constexpr std::string_view kTarget = "quenza_sink::csv";

class CsvSink final : public FileSink {
public:
    // The delimiter is read through this->config() because the parameter of the same name has
    // already been moved into the base. Without a configured delimiter it is a comma.
    CsvSink(std::filesystem::path output_dir, SinkConfig config)
        : FileSink(std::move(output_dir), std::move(config), {"CSV", kTarget}),
          format_(this->config().csv_delimiter.value_or(U',')) {}

    VoidResult initialize() override {
        if (auto refused = check_delimiter(); !refused.ok()) return refused;
        return FileSink::initialize();
    }

    Result<WriteResult, SinkError> write_batch(std::string_view entity_name, RecordBatch records) override {
        const auto start = std::chrono::steady_clock::now();
        // Comes before the delimiter check: an empty batch succeeds and touches no file even when
        // the delimiter is unusable.
        if (records.empty()) return WriteResult{};
        // Repeated from initialize, so a batch written without that call is still refused before a
        // path is built.
        if (auto refused = check_delimiter(); !refused.ok()) return make_err(std::move(refused).error());
        auto path = build_output_path(entity_name, "csv");
        if (!path.ok()) return make_err(std::move(path).error());

        // Everything is formatted before any lock is taken; the lock covers one append.
        ThreadBuffer<0> header;
        if (config().csv_header) format_.append_header(header.text(), records);
        ThreadBuffer<1> body;
        format_.append_rows(body.text(), records);
        auto size = append_locked(*path, header.text(), body.text());
        if (!size.ok()) return make_err(std::move(size).error());

        // Relaxed order is enough, as no other data is published through this number.
        total_bytes_.store(*size, std::memory_order_relaxed);
        const std::uint64_t written = records.size();
        std::string file_path = path->string();
        const std::uint64_t ms = elapsed_ms(start);
        log::debug(kTarget, "Wrote {} records to {} in {}ms", written, file_path, ms);
        return WriteResult{written, 0, *size, std::move(file_path), ms};
    }

    VoidResult finalize() override {
        log::info(kTarget, "CSV sink finalized. Total bytes written: {}", total_bytes_.load(std::memory_order_relaxed));
        return {};
    }

    SinkType sink_type() const override { return SinkType::Csv; }

private:
    VoidResult check_delimiter() const {
        if (format_.delimiter_is_usable()) return {};
        return make_err(SinkError::invalid_configuration(
            "CSV delimiter cannot be a double quote, a carriage return or a line feed"));
    }

    CsvFormat format_;
    //! Size of the file that the last successful batch wrote to (of whichever entity).
    std::atomic<std::uint64_t> total_bytes_{0};
};

}  // namespace

std::unique_ptr<Sink> make_csv_sink(std::filesystem::path output_dir, SinkConfig config) {
    return std::make_unique<CsvSink>(std::move(output_dir), std::move(config));
}

}  // namespace quenza::sink
