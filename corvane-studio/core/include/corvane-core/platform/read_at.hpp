#pragma once
// Reading a part of an open file at a given place, without moving its file
// position. Any thread; blocking.

#include <cstddef>
#include <cstdint>

#include "quenza-model/result.hpp"

namespace corvane::platform {

//! Reads up to `size` bytes of the file `fd` at `offset` into `out`: fewer
//! only where the file ends (a file that shrank meanwhile); a read that a
//! signal interrupts goes on. The count read, or the error number.
quenza::Result<std::size_t, int> read_at(int fd, std::uint64_t offset, char* out, std::size_t size);

}  // namespace corvane::platform
