// The MongoDB sink: one collection per entity in the configured database, one
// insert-many per batch.
//
// A successful initialize keeps one client pool; every write_batch takes a
// client of its own from it, so the engine's workers insert in parallel. The
// lock on the pool handle is held only to copy the handle.

#include "quenza-sink/mongo_sink.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "bson_document.hpp"
#include "connection_uri.hpp"
#include "driver.hpp"
#include "quenza-model/elapsed.hpp"
#include "quenza-model/log.hpp"

namespace quenza::sink {
namespace {

constexpr std::string_view kTarget = "quenza_sink::mongodb";

// The name, configuration and secrets are const after construction, so threads read them without a
// lock; connection_ is the one member that changes, under connection_mutex_.
class MongoSink final : public Sink {
public:
    // secrets_ is computed from the config_ member, not from the moved-from parameter, so config_
    // must stay declared before secrets_.
    MongoSink(std::string database_name, SinkConfig config)
        : database_name_(std::move(database_name)),
          config_(std::move(config)),
          secrets_(mongo::connection_secrets(config_)) {}

    VoidResult initialize() override {
        const std::string uri = mongo::build_connection_uri(database_name_, config_);
        log::debug(kTarget, "Connecting to MongoDB: {}", mongo::mask_connection_uri(uri));
        // Connecting happens before the lock is taken, so writers do not wait for the network. If
        // it fails, the previous pool stays in place.
        auto pool = connect(uri);
        if (!pool.ok()) return make_err(std::move(pool).error());
        log::info(kTarget, "Connected to MongoDB database: {}", database_name_);
        std::shared_ptr<mongo::ClientPool> old;
        {
            std::unique_lock lock(connection_mutex_);
            old = std::exchange(connection_, std::move(*pool));
        }
        return {};  // `old` goes away here, outside the lock
    }

    // Failures come back in two ways: rows that cannot be converted are logged and counted in
    // records_failed, while a missing connection, a bad name or a failed insert turns the whole
    // batch into an error.
    Result<WriteResult, SinkError> write_batch(std::string_view entity_name, RecordBatch records) override {
        const auto start = std::chrono::steady_clock::now();
        const std::size_t total = records.size();
        log::info(kTarget, "Writing batch of {} records to {}.{}", total, database_name_, entity_name);
        // The sample costs a formatting pass, so it is built only when debug output is on; row 0
        // exists only if total is above zero.
        if (total > 0 && log::enabled(log::Level::Debug, kTarget)) {
            std::string sample;
            write_record_compact(sample, records, 0);
            log::debug(kTarget, "First record sample: {}", sample);
        }

        std::shared_ptr<mongo::ClientPool> pool;
        {
            // A shared lock lets workers copy the handle at the same time. The copy keeps the pool
            // alive if finalize or another initialize replaces it during the insert.
            std::shared_lock lock(connection_mutex_);
            pool = connection_;
        }
        if (!pool) return make_err(SinkError::connection_failed("Not connected"));

        // Reused by every batch this thread converts.
        thread_local mongo::DocumentBatch documents;
        // The object survives from this thread's previous call, even one that returned early, so
        // its old rows must go first.
        documents.clear();
        std::string record_text;
        for (std::size_t i = 0; i < total; ++i) {
            auto converted = documents.append_row(records.keys(), records.row(i));
            if (!converted.ok()) {
                record_text.clear();
                write_record_compact(record_text, records, i);
                log::error(kTarget, "Failed to convert to BSON: {} - value: {}", converted.error(), record_text);
            }
        }

        WriteResult result;
        // With an empty batch or no convertible row there is nothing to send. The result is not an
        // error; it counts all rows as failed.
        if (documents.size() == 0) {
            result.records_failed = total;
            result.duration_ms = elapsed_ms(start);
            return result;
        }

        if (mongo::has_nul(entity_name))
            return make_err(SinkError::write_failed("Invalid collection name: it contains a NUL byte"));
        const std::string collection_name(entity_name);
        mongo::PooledClient client = pool->pop();
        if (!client.get()) return make_err(SinkError::write_failed("No client available from the connection pool"));
        // Locals are destroyed in reverse order, so the collection handle goes before its client
        // returns to the pool.
        mongo::Collection collection(client.get(), database_name_, collection_name);
        auto inserted = collection.insert_many(documents.documents(), documents.size());
        if (!inserted.ok()) return make_err(SinkError::write_failed(scrub(std::move(inserted).error())));

        result.records_written = *inserted;
        // Conversion failures are included: of 100 rows with 3 unconvertible and 97 inserted, 3
        // count as failed. The minimum keeps the unsigned subtraction from wrapping if the
        // reported count exceeds total.
        result.records_failed = total - std::min<std::uint64_t>(total, *inserted);
        result.duration_ms = elapsed_ms(start);
        log::debug(kTarget, "Wrote {} documents to {}.{} in {}ms", result.records_written, database_name_, entity_name,
                   result.duration_ms);
        return result;
    }

    VoidResult finalize() override {
        std::shared_ptr<mongo::ClientPool> old;
        {
            std::unique_lock lock(connection_mutex_);
            // Batches already running hold their own reference; later ones find an empty handle
            // and fail with "Not connected". A second call merely swaps empty for empty.
            old = std::exchange(connection_, nullptr);
            log::info(kTarget, "MongoDB connection closed");
        }
        // The pool closes here (or when the last insert under way lets go of it).
        return {};
    }

    SinkType sink_type() const override { return SinkType::Mongodb; }

    // Uses a pool of its own that is dropped on return, so connection_ is neither needed nor
    // changed.
    VoidResult test_connection() override {
        auto pool = connect(mongo::build_connection_uri(database_name_, config_));
        if (!pool.ok()) return make_err(std::move(pool).error());
        return {};
    }

private:
    // Parses the connection string, creates a pool and pings the database.
    Result<std::shared_ptr<mongo::ClientPool>, SinkError> connect(const std::string& uri) const {
        // Each failure in connect leaves through here, since the driver's text may quote parts of
        // the connection string.
        auto failed = [this](std::string text) {
            return make_err(SinkError::connection_failed(scrub(std::move(text))));
        };
        if (mongo::has_nul(database_name_)) return failed("Invalid database name: it contains a NUL byte");
        auto parsed = mongo::Uri::parse(uri);
        if (!parsed.ok()) return failed(std::move(parsed).error());
        auto pool = mongo::ClientPool::create(*parsed);
        if (!pool.ok()) return failed(std::move(pool).error());
        {
            // Creating a pool does not prove that a server answers; the ping does. The block ends
            // the client's use, so it is back in the pool before the pool is handed over.
            mongo::PooledClient client = (*pool)->pop();
            if (!client.get()) return failed("No client available from the connection pool");
            mongo::Database database(client.get(), database_name_);
            mongo::Document ping;
            BSON_APPEND_INT32(ping.get(), "ping", 1);
            auto pinged = database.run_command(ping.get());
            if (!pinged.ok()) return failed(std::move(pinged).error());
        }
        return std::move(*pool);
    }

    std::string scrub(std::string text) const { return mongo::scrub_secrets(std::move(text), secrets_); }

    const std::string database_name_;
    const SinkConfig config_;
    const std::vector<std::string> secrets_;
    mutable std::shared_mutex connection_mutex_;
    std::shared_ptr<mongo::ClientPool> connection_;  //!< empty while not connected
};

}  // namespace

std::unique_ptr<Sink> make_mongo_sink(std::string database_name, SinkConfig config) {
    return std::make_unique<MongoSink>(std::move(database_name), std::move(config));
}

}  // namespace quenza::sink
