#pragma once
// A thin RAII layer over the MongoDB C driver (libmongoc / libbson).
//
// Each handle owns exactly one driver object and frees it the driver's way.
// Strings cross into the driver as C strings, so every name is checked for an
// embedded NUL first: a truncated name would silently address another database
// or collection.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <mongoc/mongoc.h>

#include "quenza-model/result.hpp"

namespace quenza::sink::mongo {

//! Initializes the driver once per process; it is never cleaned up, since
//! other sinks may still use it.
void ensure_driver_initialized();

//! The driver's text for an error; server errors carry their code.
std::string error_text(const bson_error_t& error);

//! An owned BSON document (bson_new / bson_destroy).
class Document {
public:
    Document() : doc_(bson_new()) {}
    explicit Document(bson_t* adopted) noexcept : doc_(adopted) {}
    Document(Document&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}
    Document& operator=(Document&& other) noexcept {
        if (this != &other) {
            reset();
            doc_ = std::exchange(other.doc_, nullptr);
        }
        return *this;
    }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    ~Document() { reset(); }

    bson_t* get() noexcept { return doc_; }
    const bson_t* get() const noexcept { return doc_; }

private:
    void reset() noexcept {
        if (doc_) bson_destroy(doc_);
        doc_ = nullptr;
    }
    bson_t* doc_;
};

//! A stack document that the driver fills (command replies); always destroyed.
class Reply {
public:
    Reply() noexcept { bson_init(&doc_); }
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply() { bson_destroy(&doc_); }
    bson_t* get() noexcept { return &doc_; }
    const bson_t* get() const noexcept { return &doc_; }

private:
    bson_t doc_;
};

//! Parsed client options (mongoc_uri_t).
class Uri {
public:
    //! Parses a connection string; the error is the driver's text.
    static Result<Uri, std::string> parse(std::string_view text);
    const mongoc_uri_t* get() const noexcept { return uri_.get(); }

private:
    struct Free {
        void operator()(mongoc_uri_t* u) const noexcept { mongoc_uri_destroy(u); }
    };
    explicit Uri(mongoc_uri_t* u) : uri_(u) {}
    std::unique_ptr<mongoc_uri_t, Free> uri_;
};

class ClientPool;

//! A client taken from a pool, pushed back when this handle goes away. It
//! keeps the pool alive, so an insert under way outlives the sink's handle.
class PooledClient {
public:
    PooledClient(std::shared_ptr<ClientPool> pool, mongoc_client_t* client) noexcept
        : pool_(std::move(pool)), client_(client) {}
    PooledClient(PooledClient&& other) noexcept
        : pool_(std::move(other.pool_)), client_(std::exchange(other.client_, nullptr)) {}
    PooledClient& operator=(PooledClient&&) = delete;
    PooledClient(const PooledClient&) = delete;
    PooledClient& operator=(const PooledClient&) = delete;
    ~PooledClient();

    mongoc_client_t* get() const noexcept { return client_; }

private:
    std::shared_ptr<ClientPool> pool_;
    mongoc_client_t* client_;
};

//! A thread-safe pool of clients sharing one topology (mongoc_client_pool_t).
//! Clients of the pool may be used from several threads at once, one thread
//! per client.
class ClientPool : public std::enable_shared_from_this<ClientPool> {
public:
    //! Creates a pool from parsed options (a mongodb+srv name is resolved here).
    static Result<std::shared_ptr<ClientPool>, std::string> create(const Uri& uri);
    ~ClientPool();
    ClientPool(const ClientPool&) = delete;
    ClientPool& operator=(const ClientPool&) = delete;

    //! Takes a client; blocks while the pool is exhausted.
    PooledClient pop();

private:
    friend class PooledClient;
    explicit ClientPool(mongoc_client_pool_t* pool) noexcept : pool_(pool) {}
    mongoc_client_pool_t* pool_;
};

class Database {
public:
    //! `name` must hold no NUL byte (see has_nul).
    Database(mongoc_client_t* client, const std::string& name)
        : db_(mongoc_client_get_database(client, name.c_str())) {}
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database() { mongoc_database_destroy(db_); }

    //! Runs a command document with the driver's defaults; the reply is dropped.
    Result<void, std::string> run_command(const bson_t* command);

private:
    mongoc_database_t* db_;
};

class Collection {
public:
    Collection(mongoc_client_t* client, const std::string& db, const std::string& name)
        : coll_(mongoc_client_get_collection(client, db.c_str(), name.c_str())) {}
    Collection(const Collection&) = delete;
    Collection& operator=(const Collection&) = delete;
    ~Collection() { mongoc_collection_destroy(coll_); }

    //! One ordered insert-many with the driver's defaults (an ObjectId `_id` is
    //! added to documents without one); yields the inserted count.
    Result<std::uint64_t, std::string> insert_many(const bson_t* const* documents, std::size_t count);

private:
    mongoc_collection_t* coll_;
};

//! True when the text holds a NUL byte, which a C string cannot carry.
bool has_nul(std::string_view text) noexcept;

}  // namespace quenza::sink::mongo
