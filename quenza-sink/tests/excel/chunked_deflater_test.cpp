// The parallel deflater's output is checked by zlib's raw inflate (an inflater independent
// of the compressor), against the input, and its CRC-32 against zlib's crc32 of the input.
#include "excel/chunked_deflater.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>

#include "excel/byte_buffer.hpp"
#include "excel/raw_deflate.hpp"
#include "excel/worker_pool.hpp"

using namespace quenza::sink;

namespace {

constexpr std::size_t kChunk = 64 * 1024;

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// Rows of sheet XML from a small vocabulary: matches reach across chunk boundaries.
std::string sheet_xml(std::size_t n) {
    static const char* const words[] = {"amber", "birch", "cedar", "delta", "ember", "fjord", "grove", "harbor"};
    std::mt19937 rng(7);
    std::string s;
    for (int row = 2; s.size() < n; ++row)
        s += "<row r=\"" + std::to_string(row) + "\"><c r=\"A" + std::to_string(row) + "\" t=\"inlineStr\"><is><t>" +
             words[rng() % 8] + " " + words[rng() % 8] + "</t></is></c></row>";
    s.resize(n);
    return s;
}

//! Raw-inflates `stream`; fails the test unless it is one complete deflate stream.
std::string inflate_raw(const std::string& stream) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    int status = Z_OK;
    char buf[65536];
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        status = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    }
    EXPECT_EQ(status, Z_STREAM_END) << (z.msg ? z.msg : "");
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the end of the stream";
    inflateEnd(&z);
    return out;
}

//! One-shot deflate at the same level, for comparing sizes.
std::size_t single_stream_size(const std::string& input) {
    ByteBuffer out;
    const std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(input.data()), input.size());
    EXPECT_EQ(raw_deflate::compress(raw_deflate::kDefaultLevel, {}, bytes, true, out), raw_deflate::Status::Ok);
    return out.size();
}

ChunkedDeflater::Output append_to(std::string& out) {
    return [&out](const unsigned char* data, std::size_t size) {
        out.append(reinterpret_cast<const char*>(data), size);
        return true;
    };
}

struct RoundTrip {
    const char* name;
    std::string input;
    std::size_t chunk_size;
    std::size_t piece;  //!< bytes per write call
    std::size_t workers;
};

}  // namespace

TEST(ChunkedDeflater, OutputInflatesToTheInput) {
    const std::size_t big = ChunkedDeflater::kDefaultChunkSize;
    const RoundTrip cases[] = {
        {"empty", "", kChunk, 1, 2},
        {"one_byte", "x", kChunk, 1, 2},
        {"exactly_one_chunk", random_bytes(kChunk, 1), kChunk, 4096, 2},
        {"one_chunk_and_one_byte", random_bytes(kChunk + 1, 2), kChunk, 4096, 2},
        {"one_chunk_and_one_byte_written_at_once", sheet_xml(kChunk + 1), kChunk, kChunk + 1, 2},
        {"random_several_chunks", random_bytes(9 * kChunk + 123, 3), kChunk, 16384, 4},
        {"repetitive_several_chunks", std::string(7 * kChunk + 5, 'a'), kChunk, 10000, 4},
        {"sheet_xml_more_chunks_than_in_flight", sheet_xml(20 * kChunk - 1), kChunk, 16384, 1},
        {"sheet_xml_pieces_across_chunks", sheet_xml(5 * kChunk), kChunk, 3 * kChunk / 2 + 7, 4},
        {"default_chunk_exactly", sheet_xml(big), big, 16384, 2},
        {"default_chunks_several", sheet_xml(3 * big + 17), big, 16384, 2},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerPool pool(c.workers);
        std::string out;
        ChunkedDeflater deflater(pool, append_to(out), c.chunk_size);
        for (std::size_t at = 0; at < c.input.size(); at += c.piece)
            ASSERT_TRUE(deflater.write(c.input.data() + at, std::min(c.piece, c.input.size() - at)));
        ASSERT_TRUE(deflater.finish());

        EXPECT_EQ(inflate_raw(out), c.input);
        EXPECT_EQ(deflater.crc(), crc32_z(0, reinterpret_cast<const Bytef*>(c.input.data()), c.input.size()));
        EXPECT_EQ(deflater.input_size(), c.input.size());
        // An input of one chunk is deflated on the caller's thread; a longer one chunk by chunk.
        const std::size_t chunks = (c.input.size() + c.chunk_size - 1) / c.chunk_size;
        EXPECT_EQ(deflater.chunks_dispatched(), chunks > 1 ? chunks : 0);
        // Input that does not compress is stored, not expanded: a zip part's room is
        // reserved from that bound.
        EXPECT_LE(out.size(), c.input.size() + c.input.size() / 1024 + 64 * (chunks + 1));
    }
}

// Every level the compressor offers joins its chunks into one stream, with and without
// a dictionary (filled chunks start without one), on text and on input that does not compress.
TEST(ChunkedDeflater, EveryLevelJoinsIntoOneStream) {
    const std::string input = sheet_xml(3 * kChunk + 99) + random_bytes(2 * kChunk, 5);
    WorkerPool pool(3);
    for (int level = 0; level <= 3; ++level) {
        SCOPED_TRACE(level);
        std::string out;
        ChunkedDeflater deflater(pool, append_to(out), kChunk, level);
        ASSERT_TRUE(deflater.write(input.data(), 2 * kChunk));
        ASSERT_TRUE(deflater.write_filled(
            [&input](ByteBuffer& chunk) { return chunk.append(std::string_view(input).substr(2 * kChunk, kChunk)); }));
        ASSERT_TRUE(deflater.write(input.data() + 3 * kChunk, input.size() - 3 * kChunk));
        ASSERT_TRUE(deflater.finish());
        EXPECT_EQ(inflate_raw(out), input);
        EXPECT_EQ(deflater.crc(), crc32_z(0, reinterpret_cast<const Bytef*>(input.data()), input.size()));
        EXPECT_EQ(deflater.input_size(), input.size());
    }
}

// Each chunk starts from the previous chunk's last window, so chunking costs next to
// nothing in size: a few bytes per chunk for the flush.
TEST(ChunkedDeflater, SizeStaysThatOfOneStream) {
    const std::string input = sheet_xml(16 * kChunk);
    WorkerPool pool(4);
    std::string out;
    ChunkedDeflater deflater(pool, append_to(out), kChunk);
    ASSERT_TRUE(deflater.write(input.data(), input.size()));
    ASSERT_TRUE(deflater.finish());
    const std::size_t single = single_stream_size(input);
    EXPECT_LE(out.size(), single + single / 200 + 16 * 16) << "single stream: " << single;
}

TEST(ChunkedDeflater, LevelTheCompressorRefusesFailsTheStream) {
    const int bad_level = 9;
    for (std::size_t size : {std::size_t{10}, 5 * kChunk}) {
        SCOPED_TRACE(size);
        const std::string input = sheet_xml(size);
        WorkerPool pool(2);
        std::string out;
        ChunkedDeflater deflater(pool, append_to(out), kChunk, bad_level);
        const bool ok = deflater.write(input.data(), input.size()) && deflater.finish();
        EXPECT_FALSE(ok);
        EXPECT_EQ(deflater.error(), ChunkedDeflater::Error::Deflate);
        EXPECT_TRUE(out.empty());
        EXPECT_FALSE(deflater.write("x", 1));
        EXPECT_FALSE(deflater.finish());
    }
}

TEST(ChunkedDeflater, OutputRefusalStopsTheStream) {
    const std::string input = sheet_xml(12 * kChunk);
    WorkerPool pool(2);
    int calls = 0;
    ChunkedDeflater deflater(
        pool, [&calls](const unsigned char*, std::size_t) { return ++calls < 2; }, kChunk);
    bool ok = true;
    for (std::size_t at = 0; ok && at < input.size(); at += 4096) ok = deflater.write(input.data() + at, 4096);
    ok = ok && deflater.finish();
    EXPECT_FALSE(ok);
    EXPECT_EQ(deflater.error(), ChunkedDeflater::Error::Output);
    EXPECT_EQ(calls, 2);  // nothing is handed on after the refusal
    EXPECT_FALSE(deflater.write(input.data(), 1));
}

// A stream dropped half way (its writer gave up) leaves no chunk in the pool's way.
TEST(ChunkedDeflater, StreamNeverFinishedIsDropped) {
    WorkerPool pool(2);
    const std::string input = sheet_xml(8 * kChunk);
    for (int round = 0; round < 3; ++round) {
        std::string out;
        ChunkedDeflater abandoned(pool, append_to(out), kChunk);
        ASSERT_TRUE(abandoned.write(input.data(), input.size()));
    }
    std::string out;
    ChunkedDeflater deflater(pool, append_to(out), kChunk);
    ASSERT_TRUE(deflater.write(input.data(), input.size()));
    ASSERT_TRUE(deflater.finish());
    EXPECT_EQ(inflate_raw(out), input);
}
