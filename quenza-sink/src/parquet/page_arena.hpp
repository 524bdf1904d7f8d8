#pragma once
// Memory for the compressed pages of one row group: pages are copied into large
// blocks, freed together when the row group has been spilled or dropped.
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

    //! `size` bytes that stay put until the arena is destroyed; nullptr when
    //! memory cannot be had.
    char* allocate(std::size_t size);

private:
    struct Block {
        char* data;
        std::size_t size;
        bool mapped;  //!< from mmap (else from the heap)
    };
    static Block new_block(std::size_t size);

    std::vector<Block> blocks_;
    std::size_t used_ = 0;  //!< bytes used in the last block
    std::size_t next_size_ = std::size_t{64} << 10;
};

}  // namespace quenza::sink::parquet
