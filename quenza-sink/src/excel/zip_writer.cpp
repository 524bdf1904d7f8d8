/*
 * Builds a zip archive as a forward-only stream of bytes. add() writes a whole part at once, while
 * begin(), write() and end() stream one that is already deflated; both leave an entry in a list
 * that finish() turns into the central directory. Small writes collect in a buffer before they
 * reach the output, and a running position supplies the offsets. The first error is kept and makes
 * the later calls return false, so a caller may check only the result of finish().
 */
#include "zip_writer.hpp"

#include <span>

#include "byte_buffer.hpp"
#include "raw_deflate.hpp"

namespace quenza::sink {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;

constexpr std::uint16_t kVersion = 20;       // deflate
constexpr std::uint16_t kVersionZip64 = 45;  // ZIP64 records
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kFastest = 0x6;  // bits 1 and 2: deflated at the fastest level
constexpr std::uint16_t kDescriptorFollows = 0x8;
constexpr std::uint16_t kZip64Tag = 0x0001;
constexpr std::uint32_t kSentinel32 = 0xFFFFFFFF;
// Buffered bytes are handed on once they reach this size; a single write this large skips the
// buffer.
constexpr std::size_t kPendingMax = 64 * 1024;

// Low byte first, as zip stores its numbers: 20 is written as 14 00 in hex. The wider forms build
// on this one.
void put16(std::string& out, std::uint16_t v) {
    const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    out.append(b, 2);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}
void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace

ZipWriter::ZipWriter(Output output, std::uint32_t dos_time, std::uint64_t zip64_from)
    : output_(std::move(output)), dos_time_(dos_time), zip64_from_(zip64_from) {}

std::uint32_t ZipWriter::dos_time_of(int year, int month, int day, int hour, int minute, int second) noexcept {
    // An earlier year would make the shifted year field negative.
    if (year < 1980) return (1u << 5 | 1u) << 16;  // the earliest the form holds, 1980-01-01
    // For 2024-03-15 10:30:20 the date is 44 << 9 | 3 << 5 | 15 = 0x586F and the time 10 << 11 |
    // 30 << 5 | 10 = 0x53CA. Seconds are halved, so an odd second is rounded down.
    const auto date = static_cast<std::uint32_t>((year - 1980) << 9 | month << 5 | day);
    const auto time = static_cast<std::uint32_t>(hour << 11 | minute << 5 | second / 2);
    return date << 16 | time;
}

// Keeps the first error, which is the cause of those that follow. The result is always false, so
// callers can return it directly.
bool ZipWriter::fail(Error error) {
    if (error_ == Error::None) error_ = error;
    return false;
}

bool ZipWriter::emit(const void* data, std::size_t size) {
    pending_.append(static_cast<const char*>(data), size);
    // Buffered bytes count too, so position_ is the offset in the finished container whether or
    // not they have been handed on.
    position_ += size;
    return pending_.size() < kPendingMax || flush();
}

bool ZipWriter::flush() {
    if (pending_.empty()) return true;
    const bool ok = output_(reinterpret_cast<const unsigned char*>(pending_.data()), pending_.size());
    // The buffer is emptied even when the output refused it; the recorded error stops the
    // container from going on.
    pending_.clear();
    return ok || fail(Error::Output);
}

void ZipWriter::local_header(const Entry& entry) {
    std::string h;
    const bool zip64 = entry.zip64_local;
    put32(h, kLocalSignature);
    put16(h, zip64 ? kVersionZip64 : kVersion);
    put16(h, static_cast<std::uint16_t>(kFastest | (entry.descriptor ? kDescriptorFollows : 0)));
    put16(h, kDeflated);
    put32(h, dos_time_);
    // The CRC-32 of a streamed part is not known yet; end() puts it in the descriptor.
    put32(h, entry.descriptor ? 0 : entry.crc);
    // With the sizes in a descriptor after the data, the header holds zeros (in the
    // ZIP64 extra field when there is one).
    const std::uint64_t compressed = entry.descriptor ? 0 : entry.compressed;
    const std::uint64_t size = entry.descriptor ? 0 : entry.size;
    put32(h, zip64 ? kSentinel32 : static_cast<std::uint32_t>(compressed));
    put32(h, zip64 ? kSentinel32 : static_cast<std::uint32_t>(size));
    put16(h, static_cast<std::uint16_t>(entry.name.size()));
    // Tag 2, length 2 and two sizes of 8 bytes make 20.
    put16(h, zip64 ? 20 : 0);
    h += entry.name;
    if (zip64) {
        put16(h, kZip64Tag);
        put16(h, 16);
        // The extra field has the uncompressed size first, the reverse of the 32-bit fields above.
        put64(h, size);
        put64(h, compressed);
    }
    emit(h.data(), h.size());
}

void ZipWriter::central_header(const Entry& entry) {
    // Each value moves to the ZIP64 extra field by itself, except that a part with ZIP64 sizes in
    // its local header has both sizes there, however small they turned out.
    const bool size64 = entry.zip64_local || entry.size >= zip64_from_;
    const bool compressed64 = entry.zip64_local || entry.compressed >= zip64_from_;
    const bool offset64 = entry.offset >= zip64_from_;
    const std::uint16_t extra = static_cast<std::uint16_t>(8 * (size64 + compressed64 + offset64));
    std::string h;
    put32(h, kCentralSignature);
    put16(h, kVersionZip64);  // made by: MS-DOS attributes, this version of the format
    put16(h, extra > 0 || entry.zip64_local ? kVersionZip64 : kVersion);
    put16(h, static_cast<std::uint16_t>(kFastest | (entry.descriptor ? kDescriptorFollows : 0)));
    put16(h, kDeflated);
    put32(h, dos_time_);
    put32(h, entry.crc);
    put32(h, compressed64 ? kSentinel32 : static_cast<std::uint32_t>(entry.compressed));
    put32(h, size64 ? kSentinel32 : static_cast<std::uint32_t>(entry.size));
    put16(h, static_cast<std::uint16_t>(entry.name.size()));
    // The 4 bytes are the tag and length: an offset alone gives 8 bytes of values and a field of
    // 12.
    put16(h, static_cast<std::uint16_t>(extra > 0 ? extra + 4 : 0));
    put16(h, 0);  // comment
    put16(h, 0);  // disk
    put16(h, 0);  // internal attributes
    put32(h, 0);  // external attributes
    put32(h, offset64 ? kSentinel32 : static_cast<std::uint32_t>(entry.offset));
    h += entry.name;
    if (extra > 0) {
        put16(h, kZip64Tag);
        put16(h, extra);
        // The values have no labels. A reader takes them in this order for the 32-bit fields that
        // hold the sentinel, so the tests here must match those above.
        if (size64) put64(h, entry.size);
        if (compressed64) put64(h, entry.compressed);
        if (offset64) put64(h, entry.offset);
    }
    emit(h.data(), h.size());
}

bool ZipWriter::add(std::string_view name, std::string_view data) {
    if (error_ != Error::None) return false;
    if (open_ || finished_) return fail(Error::State);
    const std::span<const unsigned char> input(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    ByteBuffer compressed;
    if (raw_deflate::compress(raw_deflate::kDefaultLevel, {}, input, true, compressed) != raw_deflate::Status::Ok)
        return fail(Error::Deflate);
    Entry entry;
    entry.name = std::string(name);
    // The checksum covers the data before compression.
    entry.crc = raw_deflate::crc32(0, data.data(), data.size());
    entry.compressed = compressed.size();
    entry.size = data.size();
    entry.offset = position_;
    entry.zip64_local = entry.size >= zip64_from_ || entry.compressed >= zip64_from_;
    local_header(entry);
    entries_.push_back(std::move(entry));
    if (!emit(compressed.data(), compressed.size())) return false;
    // local_header() returns nothing, so a failed flush inside it shows only in error_.
    return error_ == Error::None;
}

bool ZipWriter::begin(std::string_view name, std::uint64_t size_bound) {
    if (error_ != Error::None) return false;
    if (open_ || finished_) return fail(Error::State);
    Entry entry;
    entry.name = std::string(name);
    entry.offset = position_;
    entry.descriptor = true;
    // The width of the sizes has to be chosen before they are known, so the bound decides it.
    entry.zip64_local = size_bound >= zip64_from_;
    local_header(entry);
    entries_.push_back(std::move(entry));
    open_ = true;
    open_bound_ = size_bound;
    return error_ == Error::None;
}

bool ZipWriter::write(const unsigned char* data, std::size_t size) {
    if (error_ != Error::None) return false;
    if (!open_) return fail(Error::State);
    entries_.back().compressed += size;
    if (size < kPendingMax) return emit(data, size);
    // What is buffered must go out first to keep the bytes in order; the large block then goes to
    // the output without a copy.
    if (!flush()) return false;
    position_ += size;
    return output_(data, size) || fail(Error::Output);
}

bool ZipWriter::end(std::uint32_t crc, std::uint64_t size) {
    if (error_ != Error::None) return false;
    if (!open_) return fail(Error::State);
    open_ = false;
    Entry& entry = entries_.back();
    entry.crc = crc;
    entry.size = size;
    // The bound is exclusive. Below zip64_from_ it guarantees that both sizes fit the 32-bit
    // descriptor begin() settled on.
    if (entry.size >= open_bound_ || entry.compressed >= open_bound_) return fail(Error::Bound);
    std::string d;
    put32(d, kDescriptorSignature);
    put32(d, crc);
    // The descriptor's sizes are 8 bytes wide exactly when the local header has a ZIP64 field.
    if (entry.zip64_local) {
        put64(d, entry.compressed);
        put64(d, entry.size);
    } else {
        put32(d, static_cast<std::uint32_t>(entry.compressed));
        put32(d, static_cast<std::uint32_t>(entry.size));
    }
    return emit(d.data(), d.size()) && error_ == Error::None;
}

bool ZipWriter::finish() {
    if (error_ != Error::None) return false;
    if (open_ || finished_) return fail(Error::State);
    finished_ = true;
    const std::uint64_t directory_offset = position_;
    for (const Entry& entry : entries_) central_header(entry);
    const std::uint64_t directory_size = position_ - directory_offset;
    const std::uint64_t count = entries_.size();

    // 0xFFFF in the 16-bit count is itself the ZIP64 marker, so 65535 entries already need the
    // record.
    const bool count64 = count >= 0xFFFF;
    const bool size64 = directory_size >= zip64_from_;
    const bool offset64 = directory_offset >= zip64_from_;
    std::string e;
    if (count64 || size64 || offset64) {
        // Nothing in `e` has been emitted yet, so position_ is where the ZIP64 end record will
        // start.
        const std::uint64_t record_offset = position_;
        put32(e, kZip64EndSignature);
        // 2 + 2 + 4 + 4 + 4 * 8 = 44: two versions, two disk numbers, two counts, the directory's
        // size and its offset.
        put64(e, 44);  // the record's size after this field
        put16(e, kVersionZip64);
        put16(e, kVersionZip64);
        put32(e, 0);  // this disk
        put32(e, 0);  // the disk of the directory
        put64(e, count);
        put64(e, count);
        put64(e, directory_size);
        put64(e, directory_offset);
        put32(e, kZip64LocatorSignature);
        put32(e, 0);  // the disk of the ZIP64 end record
        put64(e, record_offset);
        put32(e, 1);  // disks
    }
    put32(e, kEndSignature);
    put16(e, 0);
    put16(e, 0);
    put16(e, count64 ? 0xFFFF : static_cast<std::uint16_t>(count));
    put16(e, count64 ? 0xFFFF : static_cast<std::uint16_t>(count));
    put32(e, size64 ? kSentinel32 : static_cast<std::uint32_t>(directory_size));
    put32(e, offset64 ? kSentinel32 : static_cast<std::uint32_t>(directory_offset));
    put16(e, 0);  // comment
    emit(e.data(), e.size());
    return flush() && error_ == Error::None;
}

}  // namespace quenza::sink
