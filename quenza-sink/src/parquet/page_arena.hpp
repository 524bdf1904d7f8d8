#pragma once
// Memory for the compressed pages of one row group: pages are copied into large
// blocks, freed together when the row group is dropped. Once its pages have been
// spilled, the blocks are reset and serve the next row group, already faulted in.
//
// A row group's pages take about as much memory as its share of the file; with
// a heap allocation per page each one would arrive as fresh memory, faulted in
// 4 KiB at a time. Blocks from 2 MiB on are mapped with transparent huge pages
// advised, which cuts those faults by a factor of 512 where the system allows.

#include <cstddef>
#include <vector>

namespace quenza::sink::parquet {

class PageArena {
public:
    PageArena() = default;
    ~PageArena();
    PageArena(const PageArena&) = delete;
    PageArena& operator=(const PageArena&) = delete;

    //! `size` bytes that stay put until the arena is reset or destroyed; nullptr
    //! when memory cannot be had.
    char* allocate(std::size_t size);
    //! Forgets every allocation but keeps the blocks, already faulted in, for
    //! the next row group's pages.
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
    std::size_t next_size_ = std::size_t{64} << 10;
};

}  // namespace quenza::sink::parquet
