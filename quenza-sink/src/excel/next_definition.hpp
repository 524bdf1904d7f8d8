#pragma once
// For functions this program defines in front of a library's: the definition its own
// hides, the next one in symbol lookup order (null if there is none).

#include <dlfcn.h>

namespace quenza::sink {

template <typename Fn>
Fn next_definition(const char* name) noexcept {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace quenza::sink
