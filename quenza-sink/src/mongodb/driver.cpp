/*
 * Wraps libmongoc calls so that callers get owned handles and error strings instead of raw
 * pointers and bson_error_t. Parsing a URI or creating a pool first makes sure that the driver is
 * initialized; the pool then hands out clients, and database and collection handles work through
 * such a client. Driver failures pass through one formatter, which adds the numeric code where the
 * error came from the server.
 */
#include "driver.hpp"

#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "quenza-model/log.hpp"

namespace quenza::sink::mongo {
namespace {

// The driver's own diagnostics go through our log, not straight to the console.
void route_driver_log(mongoc_log_level_t level, const char* domain, const char* message, void*) {
    constexpr std::string_view target = "quenza_sink::mongodb::driver";
    log::Level ours = log::Level::Trace;
    switch (level) {
        case MONGOC_LOG_LEVEL_ERROR:
        case MONGOC_LOG_LEVEL_CRITICAL: ours = log::Level::Error; break;
        case MONGOC_LOG_LEVEL_WARNING: ours = log::Level::Warn; break;
        case MONGOC_LOG_LEVEL_MESSAGE:
        case MONGOC_LOG_LEVEL_INFO: ours = log::Level::Info; break;
        case MONGOC_LOG_LEVEL_DEBUG: ours = log::Level::Debug; break;
        case MONGOC_LOG_LEVEL_TRACE: ours = log::Level::Trace; break;
    }
    log::emit(ours, target, "{}: {}", domain ? domain : "", message ? message : "");
}

}  // namespace

void ensure_driver_initialized() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The handler goes in before mongoc_init, so messages logged during initialization are
        // routed as well.
        mongoc_log_set_handler(route_driver_log, nullptr);
        mongoc_init();
    });
}

std::string error_text(const bson_error_t& error) {
    // In these two domains the code is the server's own number, which can be looked up in the
    // server's error list.
    if (error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_WRITE_CONCERN)
        return fmt::format("{} (server error code {})", error.message, error.code);
    return error.message;
}

bool has_nul(std::string_view text) noexcept { return text.find('\0') != std::string_view::npos; }

Result<Uri, std::string> Uri::parse(std::string_view text) {
    if (has_nul(text)) return make_err(std::string("Invalid connection string: it contains a NUL byte"));
    ensure_driver_initialized();
    bson_error_t error{};
    // A string_view need not end in a NUL, and the driver reads up to one, so it gets a terminated
    // copy.
    const std::string owned(text);
    mongoc_uri_t* uri = mongoc_uri_new_with_error(owned.c_str(), &error);
    if (!uri) return make_err(error_text(error));
    return Uri(uri);
}

PooledClient::~PooledClient() {
    // A moved-from handle holds no client and pushes nothing. The push runs before the pool_
    // member gives up its reference, so the pool still exists here.
    if (client_) mongoc_client_pool_push(pool_->pool_, client_);
}

Result<std::shared_ptr<ClientPool>, std::string> ClientPool::create(const Uri& uri) {
    ensure_driver_initialized();
    bson_error_t error{};
    mongoc_client_pool_t* pool = mongoc_client_pool_new_with_error(uri.get(), &error);
    if (!pool) return make_err(error_text(error));
    // Version 2 reports server failures in their own domain with the server's code.
    mongoc_client_pool_set_error_api(pool, MONGOC_ERROR_API_VERSION_2);
    // The constructor is private, so make_shared could not call it.
    return std::shared_ptr<ClientPool>(new ClientPool(pool));
}

ClientPool::~ClientPool() { mongoc_client_pool_destroy(pool_); }

// shared_from_this needs a pool that a shared_ptr already owns, which create guarantees.
PooledClient ClientPool::pop() { return PooledClient(shared_from_this(), mongoc_client_pool_pop(pool_)); }

Result<void, std::string> Database::run_command(const bson_t* command) {
    Reply reply;
    bson_error_t error{};
    if (!mongoc_database_command_simple(db_, command, nullptr, reply.get(), &error)) return make_err(error_text(error));
    return {};
}

Result<std::uint64_t, std::string> Collection::insert_many(const bson_t* const* documents, std::size_t count) {
    Reply reply;
    bson_error_t error{};
    // The driver's signature lacks the inner const; it does not modify the documents.
    if (!mongoc_collection_insert_many(coll_, const_cast<const bson_t**>(documents), count, nullptr, reply.get(),
                                       &error))
        return make_err(error_text(error));
    bson_iter_t it;
    std::uint64_t inserted = 0;
    // A reply without a numeric count yields 0, as does a negative count, which would otherwise
    // turn into a huge unsigned value.
    if (bson_iter_init_find(&it, reply.get(), "insertedCount") && BSON_ITER_HOLDS_NUMBER(&it)) {
        const std::int64_t n = bson_iter_as_int64(&it);
        inserted = n > 0 ? static_cast<std::uint64_t>(n) : 0;
    }
    return inserted;
}

}  // namespace quenza::sink::mongo
