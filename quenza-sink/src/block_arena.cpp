#include "block_arena.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace quenza::sink {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

BlockArena::~BlockArena() {
    for (const Block& block : blocks_) {
        if (block.mapped) ::munmap(block.data, block.size);
        else std::free(block.data);
    }
}

BlockArena::Block BlockArena::new_block(std::size_t size) {
    if (size >= kHugePage) {
        // Map one huge page more than needed and trim, so the block starts on a huge-page boundary.
        const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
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
    return Block{static_cast<char*>(std::malloc(size)), size, false};
}

char* BlockArena::allocate(std::size_t size) {
    // After a reset the kept blocks serve first, in order; a block without room is left behind.
    while (current_ < blocks_.size() && blocks_[current_].size - used_ < size) {
        ++current_;
        used_ = 0;
    }
    if (current_ == blocks_.size()) {
        // Room for the block's entry first, so that a mapped block is never lost.
        if (blocks_.size() == blocks_.capacity()) {
            try {
                blocks_.reserve(2 * blocks_.size() + 4);
            } catch (const std::bad_alloc&) {
                return nullptr;
            }
        }
        Block block = new_block(std::max(size, next_size_));
        if (!block.data) return nullptr;
        blocks_.push_back(block);
        used_ = 0;
        next_size_ = std::min(next_size_ * 2, max_block_);
    }
    char* out = blocks_[current_].data + used_;
    used_ += size;
    return out;
}

}  // namespace quenza::sink
