#pragma once
// Memory for many byte strings that live and die together (the compressed pages of
// a Parquet row group, the encoded cells of a workbook): they are copied into large
// blocks, freed together. reset() keeps the blocks, already faulted in, for the next
// round.
//
// Such data runs to hundreds of megabytes of fresh memory; with a heap allocation
// per string each one would be faulted in 4 KiB at a time. Blocks from 2 MiB on are
// mapped with transparent huge pages advised, which cuts those faults by a factor of
// 512 where the system allows.
// Not synchronised: the owner serialises its use.

#include <cstddef>
#include <vector>

namespace quenza::sink {

class BlockArena {
public:
    //! Blocks start at `first_block` bytes and double up to `max_block` (a larger
    //! request gets a block of its own size).
    explicit BlockArena(std::size_t first_block = std::size_t{64} << 10, std::size_t max_block = std::size_t{8} << 20)
        : next_size_(first_block), max_block_(max_block) {}
    ~BlockArena();
    BlockArena(const BlockArena&) = delete;
    BlockArena& operator=(const BlockArena&) = delete;

    //! `size` bytes that stay put until the arena is reset or destroyed; nullptr
    //! when memory cannot be had. The caller may fill them after letting go of
    //! whatever lock serialises the arena.
    char* allocate(std::size_t size);
    //! Forgets every allocation but keeps the blocks for the next round.
    void reset() noexcept {
        current_ = 0;
        used_ = 0;
    }

private:
    struct Block {
        char* data;
        std::size_t size;
        bool mapped;  //!< from mmap (else from the heap)
    };
    static Block new_block(std::size_t size);

    std::vector<Block> blocks_;
    std::size_t current_ = 0;  //!< the block allocations come from
    std::size_t used_ = 0;     //!< bytes used in the current block
    std::size_t next_size_;
    std::size_t max_block_;
};

}  // namespace quenza::sink
