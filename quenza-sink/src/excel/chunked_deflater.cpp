#include "chunked_deflater.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "byte_buffer.hpp"
#include "worker_pool.hpp"

namespace quenza::sink {

struct ChunkedDeflater::Chunk {
    ByteBuffer input;            //!< the dictionary, then the chunk's data
    std::size_t dictionary = 0;  //!< leading bytes of `input` that are only the dictionary
    ByteBuffer output;
    Fill fill;              //!< makes `input` on the worker, when set
    std::uint32_t crc = 0;  //!< of the data
    bool last = false;
    Error error = Error::None;
    bool done = false;  //!< guarded by the deflater's mutex while dispatched

    std::size_t data_size() const noexcept { return input.size() - dictionary; }
    const unsigned char* data() const noexcept { return input.data() + dictionary; }

    void reset() noexcept {
        input.clear();
        output.clear();
        dictionary = 0;
        fill = nullptr;
        crc = 0;
        last = false;
        error = Error::None;
        done = false;
    }
};

namespace {

using Chunk = ChunkedDeflater::Chunk;
using Error = ChunkedDeflater::Error;

// Deflates one chunk into its output: on any thread, touching nothing but the chunk.
void deflate_chunk(Chunk& chunk, int level) noexcept {
    if (chunk.fill) {
        bool filled = false;
        try {
            filled = chunk.fill(chunk.input);
        } catch (...) {}
        if (!filled) {
            chunk.error = Error::Fill;
            return;
        }
    }
    const std::span<const unsigned char> dictionary(chunk.input.data(), chunk.dictionary);
    const std::span<const unsigned char> data(chunk.data(), chunk.data_size());
    switch (raw_deflate::compress(level, dictionary, data, chunk.last, chunk.output)) {
        case raw_deflate::Status::Ok: break;
        case raw_deflate::Status::Memory: chunk.error = Error::Memory; return;
        case raw_deflate::Status::Refused: chunk.error = Error::Deflate; return;
    }
    chunk.crc = raw_deflate::crc32(0, data.data(), data.size());
}

}  // namespace

ChunkedDeflater::ChunkedDeflater(WorkerPool& pool, Output output, std::size_t chunk_size, int level)
    : level_(level),
      pool_(pool),
      output_(std::move(output)),
      chunk_size_(std::max(chunk_size, kWindow)),
      max_in_flight_(4 * pool.size()) {
    spare_.reserve(max_in_flight_ + 1);
}

ChunkedDeflater::~ChunkedDeflater() {
    cancelled_.store(true, std::memory_order_relaxed);
    wait_for_workers();
}

bool ChunkedDeflater::write(const void* data, std::size_t size) {
    if (error_ != Error::None) return false;
    if (finished_) return fail(Error::Deflate);
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (!current_ && !start_chunk()) return false;
        if (current_->data_size() == chunk_size_) {
            // More input follows a full chunk: it is not the last one.
            if (!dispatch(false)) return false;
            continue;
        }
        const std::size_t n = std::min(size, chunk_size_ - current_->data_size());
        ByteBuffer& in = current_->input;
        if (!in.reserve(std::max(in.size() + n, std::min(2 * in.capacity(), current_->dictionary + chunk_size_))))
            return fail(Error::Memory);
        std::memcpy(in.data() + in.size(), p, n);
        in.set_size(in.size() + n);
        p += n;
        size -= n;
    }
    return true;
}

bool ChunkedDeflater::write_filled(Fill fill) {
    if (error_ != Error::None) return false;
    if (finished_) return fail(Error::Deflate);
    // The input so far goes first, as a chunk of its own; the filled chunk cannot have
    // its dictionary, nor can it give one to the input after it.
    if (current_ && current_->data_size() > 0 && !dispatch(false, false)) return false;
    if (!start_chunk()) return false;
    current_->fill = std::move(fill);
    return dispatch(false, false);
}

bool ChunkedDeflater::finish() {
    if (error_ != Error::None) return false;
    if (finished_) return true;
    finished_ = true;
    if (!current_ && !start_chunk()) return false;
    if (dispatched_ == 0) {
        // The whole input is one chunk: no worker is worth waking.
        current_->last = true;
        deflate_chunk(*current_, level_);
        if (!hand_on(*current_)) return false;
    } else if (!dispatch(true) || !drain(0)) {
        return false;
    }
    current_.reset();
    spare_.clear();
    return true;
}

std::unique_ptr<Chunk> ChunkedDeflater::take_chunk() noexcept {
    if (spare_.empty()) return std::unique_ptr<Chunk>(new (std::nothrow) Chunk);
    std::unique_ptr<Chunk> chunk = std::move(spare_.back());
    spare_.pop_back();
    chunk->reset();
    return chunk;
}

bool ChunkedDeflater::start_chunk() {
    current_ = take_chunk();
    return current_ ? true : fail(Error::Memory);
}

bool ChunkedDeflater::dispatch(bool last, bool carry_dictionary) {
    std::unique_ptr<Chunk> next;
    if (!last && carry_dictionary) {
        // The next chunk starts with this one's last window of data as its dictionary.
        next = take_chunk();
        if (!next) return fail(Error::Memory);
        const std::size_t dictionary = std::min(kWindow, current_->data_size());
        if (!next->input.reserve(dictionary + chunk_size_)) return fail(Error::Memory);
        std::memcpy(next->input.data(), current_->data() + current_->data_size() - dictionary, dictionary);
        next->input.set_size(dictionary);
        next->dictionary = dictionary;
    }
    Chunk* chunk = current_.get();
    chunk->last = last;
    try {
        in_flight_.push_back(std::move(current_));
    } catch (const std::bad_alloc&) {
        return fail(Error::Memory);
    }
    current_ = std::move(next);
    ++dispatched_;
    try {
        pool_.submit([this, chunk] {
            if (!cancelled_.load(std::memory_order_relaxed)) deflate_chunk(*chunk, level_);
            // Notified under the lock: once `done` is seen the deflater may be gone.
            std::lock_guard lock(mutex_);
            chunk->done = true;
            done_.notify_all();
        });
    } catch (...) {
        // No worker to be had: this chunk is deflated here.
        deflate_chunk(*chunk, level_);
        std::lock_guard lock(mutex_);
        chunk->done = true;
    }
    return drain(max_in_flight_);
}

bool ChunkedDeflater::drain(std::size_t keep) {
    while (!in_flight_.empty()) {
        Chunk& front = *in_flight_.front();
        {
            std::unique_lock lock(mutex_);
            if (!front.done && in_flight_.size() <= keep) return true;
            done_.wait(lock, [&front] { return front.done; });
        }
        if (!hand_on(front)) return false;
        spare_.push_back(std::move(in_flight_.front()));  // within the reserved room
        in_flight_.pop_front();
    }
    return true;
}

bool ChunkedDeflater::hand_on(Chunk& chunk) {
    if (chunk.error != Error::None) return fail(chunk.error);
    input_size_ += chunk.data_size();
    if (!output_(chunk.output.data(), chunk.output.size())) return fail(Error::Output);
    crc_ = static_cast<std::uint32_t>(crc32_combine(crc_, chunk.crc, static_cast<z_off_t>(chunk.data_size())));
    return true;
}

bool ChunkedDeflater::fail(Error error) {
    error_ = error;
    cancelled_.store(true, std::memory_order_relaxed);
    wait_for_workers();
    in_flight_.clear();
    spare_.clear();
    current_.reset();
    return false;
}

void ChunkedDeflater::wait_for_workers() noexcept {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] {
        return std::all_of(in_flight_.begin(), in_flight_.end(), [](const auto& c) { return c->done; });
    });
}

}  // namespace quenza::sink
