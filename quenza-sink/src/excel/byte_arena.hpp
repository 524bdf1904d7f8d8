#pragma once
// Memory for the encoded cells of a workbook: copied into large blocks that stay put
// until the arena goes. Blocks from 2 MiB on are mapped with transparent huge pages
// advised: the cells of a big run are hundreds of megabytes of fresh memory, and faulted
// in 4 KiB at a time they cost more than encoding them.
// Not synchronised: the sink holds its lock around it.

#include <cstddef>
#include <string_view>
#include <vector>

namespace quenza::sink {

class ByteArena {
public:
    ByteArena() = default;
    ~ByteArena();
    ByteArena(const ByteArena&) = delete;
    ByteArena& operator=(const ByteArena&) = delete;

    //! A copy of `bytes` that stays put while the arena lives; throws std::bad_alloc
    //! when memory cannot be had.
    std::string_view copy(std::string_view bytes);

private:
    struct Block {
        char* data;
        std::size_t size;
        bool mapped;  //!< from mmap (else from the heap)
    };
    static Block new_block(std::size_t size);

    std::vector<Block> blocks_;
    std::size_t used_ = 0;  //!< bytes used in the last block
    std::size_t next_size_ = std::size_t{256} << 10;
};

}  // namespace quenza::sink
