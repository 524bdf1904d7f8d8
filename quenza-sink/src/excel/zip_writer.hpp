#pragma once
// The zip container of a workbook, written front to back in one pass (PKWARE's
// APPNOTE): parts whose bytes are at hand are deflated here with their sizes in the
// local header; a part deflated elsewhere while it is written (a worksheet) has its
// CRC-32 and sizes in a data descriptor after its data. Sizes and offsets from
// `zip64_from` up go into ZIP64 records; 0xFFFFFFFF by default, lower in tests.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quenza::sink {

class ZipWriter {
public:
    //! Takes the container's bytes, in order. Returning false fails the container.
    using Output = std::function<bool(const unsigned char* data, std::size_t size)>;

    static constexpr std::uint64_t kZip64From = 0xFFFFFFFF;

    enum class Error {
        None,
        Output,   //!< the output refused bytes
        Deflate,  //!< the compressor failed, or memory ran out
        Bound,    //!< a part grew past the bound it was opened with
        State,    //!< a call out of order
    };

    //! `dos_time`: modification time and date of every part, in MS-DOS form (date << 16 | time).
    ZipWriter(Output output, std::uint32_t dos_time, std::uint64_t zip64_from = kZip64From);

    //! Adds a whole part, deflated at the fastest level.
    bool add(std::string_view name, std::string_view data);

    //! Opens a part whose raw deflate stream follows through write(); neither of its
    //! sizes will reach `size_bound`.
    bool begin(std::string_view name, std::uint64_t size_bound);
    bool write(const unsigned char* data, std::size_t size);
    //! Closes the open part with the CRC-32 and size of its data.
    bool end(std::uint32_t crc, std::uint64_t size);

    //! Writes the central directory and the end records, and hands on what is left.
    bool finish();

    Error error() const noexcept { return error_; }
    //! Bytes of the container so far.
    std::uint64_t position() const noexcept { return position_; }

    //! The MS-DOS form of a local time.
    static std::uint32_t dos_time_of(int year, int month, int day, int hour, int minute, int second) noexcept;

private:
    struct Entry {
        std::string name;
        std::uint32_t crc = 0;
        std::uint64_t compressed = 0;
        std::uint64_t size = 0;
        std::uint64_t offset = 0;
        bool descriptor = false;   //!< sizes after the data
        bool zip64_local = false;  //!< the local header has the ZIP64 sizes
    };

    bool emit(const void* data, std::size_t size);
    bool flush();
    bool fail(Error error);
    void local_header(const Entry& entry);
    void central_header(const Entry& entry);

    Output output_;
    const std::uint32_t dos_time_;
    const std::uint64_t zip64_from_;
    std::vector<Entry> entries_;
    std::string pending_;  //!< small writes, handed on together
    std::uint64_t position_ = 0;
    bool open_ = false;  //!< the last entry is a part being written
    std::uint64_t open_bound_ = 0;
    Error error_ = Error::None;
    bool finished_ = false;
};

}  // namespace quenza::sink
