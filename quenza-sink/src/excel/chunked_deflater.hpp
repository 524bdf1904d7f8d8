#pragma once
// One raw deflate stream compressed on several threads: the input is cut into chunks,
// each chunk is deflated on a worker with the 32 KiB before it as preset dictionary (so
// the ratio stays that of one stream), every chunk but the last ends on a byte boundary
// (sync flush) and the last one closes the stream. The compressed chunks are handed on
// in order, on the caller's thread; the CRC-32 of the input is computed alongside.
// A chunk may also be produced on the worker that deflates it (write_filled): then its
// input exists only there, and it starts without a dictionary.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "raw_deflate.hpp"

namespace quenza::sink {

class ByteBuffer;
class WorkerPool;

class ChunkedDeflater {
public:
    //! Takes the compressed stream, in order, on the thread that calls write and finish.
    //! Returning false stops the stream with Error::Output.
    using Output = std::function<bool(const unsigned char* data, std::size_t size)>;
    //! Appends a chunk's input to the (empty) buffer, on a worker thread. Returning
    //! false stops the stream with Error::Fill.
    using Fill = std::function<bool(ByteBuffer& input)>;

    enum class Error {
        None,
        Deflate,  //!< the compressor refused the level or failed
        Memory,   //!< a buffer could not be allocated
        Output,   //!< the output refused the compressed bytes
        Fill,     //!< a chunk's fill failed
    };

    static constexpr std::size_t kDefaultChunkSize = std::size_t{1} << 20;
    static constexpr std::size_t kWindow = raw_deflate::kWindow;  //!< the dictionary of a chunk

    //! `chunk_size` is raised to at least the window; `level` is the compressor's (see
    //! raw_deflate). At most four chunks per thread of the pool are in flight: chunks
    //! take unequal times, and a worker finished with one goes on with another while
    //! the chunk at the front of the stream is still being deflated.
    ChunkedDeflater(WorkerPool& pool, Output output, std::size_t chunk_size = kDefaultChunkSize,
                    int level = raw_deflate::kDefaultLevel);
    //! Waits for the chunks the workers still hold; a stream never finished is dropped.
    ~ChunkedDeflater();
    ChunkedDeflater(const ChunkedDeflater&) = delete;
    ChunkedDeflater& operator=(const ChunkedDeflater&) = delete;

    //! Adds input. False on failure (see error()); the stream is then dead.
    bool write(const void* data, std::size_t size);
    //! Adds a chunk whose input `fill` makes on a worker, after the input so far.
    //! False on failure (see error()); the stream is then dead.
    bool write_filled(Fill fill);
    //! Ends the stream and hands on everything left. False on failure (see error()).
    //! An input that fits one chunk is deflated here, on the caller's thread.
    bool finish();

    Error error() const noexcept { return error_; }
    //! CRC-32 and length of the input; complete once finish() succeeded.
    std::uint32_t crc() const noexcept { return crc_; }
    std::uint64_t input_size() const noexcept { return input_size_; }
    //! How many chunks went to the workers.
    std::uint64_t chunks_dispatched() const noexcept { return dispatched_; }

    struct Chunk;

private:
    std::unique_ptr<Chunk> take_chunk() noexcept;
    bool start_chunk();
    bool dispatch(bool last, bool carry_dictionary = true);
    bool hand_on(Chunk& chunk);
    bool drain(std::size_t keep);
    bool fail(Error error);
    void wait_for_workers() noexcept;

    const int level_;
    WorkerPool& pool_;
    const Output output_;
    const std::size_t chunk_size_;
    const std::size_t max_in_flight_;

    std::unique_ptr<Chunk> current_;                //!< being filled
    std::deque<std::unique_ptr<Chunk>> in_flight_;  //!< dispatched, in stream order
    std::vector<std::unique_ptr<Chunk>> spare_;     //!< written out, kept for reuse
    std::uint32_t crc_ = 0;
    std::uint64_t input_size_ = 0;
    std::uint64_t dispatched_ = 0;
    Error error_ = Error::None;
    bool finished_ = false;

    std::atomic<bool> cancelled_{false};  //!< workers skip the chunks they have not begun
    std::mutex mutex_;
    std::condition_variable done_;  //!< a chunk's `done` turned true (under mutex_)
};

}  // namespace quenza::sink
