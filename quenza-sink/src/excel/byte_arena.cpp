/*
 * Packs copied byte strings one after another into the last block and opens a new block when the
 * next string does not fit. The rest of the old block then stays unused. Blocks are released only
 * by the destructor, which keeps the returned views valid until then.
 */
#include "byte_arena.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quenza::sink {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Caps the doubling only; a longer string still gets a block of its own size. Sizes run 256 KiB,
// 512 KiB, 1 MiB, 2 MiB, so the fourth regular block is the first to be mapped.
constexpr std::size_t kMaxBlock = std::size_t{16} << 20;

}  // namespace

ByteArena::~ByteArena() {
    for (const Block& block : blocks_) {
        if (block.mapped) ::munmap(block.data, block.size);
        else std::free(block.data);
    }
}

ByteArena::Block ByteArena::new_block(std::size_t size) {
    if (size >= kHugePage) {
        // One huge page more than needed, trimmed so that the block starts on a huge-page boundary.
        const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
        // For 3 MiB, rounded is 4 MiB and 6 MiB are mapped. If they start at address 5 MiB,
        // aligned is 6 MiB, and 1 MiB is unmapped at each end.
        void* raw = ::mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (raw != MAP_FAILED) {
            const auto start = reinterpret_cast<std::uintptr_t>(raw);
            const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
            if (aligned > start) ::munmap(raw, aligned - start);
            const std::uintptr_t end = start + rounded + kHugePage;
            if (end > aligned + rounded)
                ::munmap(reinterpret_cast<void*>(aligned + rounded), end - (aligned + rounded));
            ::madvise(reinterpret_cast<void*>(aligned), rounded, MADV_HUGEPAGE);  // advice only; may be ignored
            return Block{reinterpret_cast<char*>(aligned), rounded, true};
        }
    }
    // Also reached when mmap fails. A null from malloc is passed on in the block, and copy turns
    // it into std::bad_alloc.
    return Block{static_cast<char*>(std::malloc(size)), size, false};
}

std::string_view ByteArena::copy(std::string_view bytes) {
    if (bytes.empty()) return {};
    if (blocks_.empty() || blocks_.back().size - used_ < bytes.size()) {
        blocks_.reserve(blocks_.size() + 1);  // so that a new block is never lost
        const Block block = new_block(std::max(bytes.size(), next_size_));
        if (!block.data) throw std::bad_alloc();
        blocks_.push_back(block);
        used_ = 0;
        next_size_ = std::min(next_size_ * 2, kMaxBlock);
    }
    char* out = blocks_.back().data + used_;
    std::memcpy(out, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {out, bytes.size()};
}

}  // namespace quenza::sink
