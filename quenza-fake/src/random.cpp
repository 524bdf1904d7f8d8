#include "random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quenza::fake {
namespace {

// A generator that cannot be seeded would repeat the same data in every
// process; there is no sound value to hand out instead.
[[noreturn]] void random_source_failed(int err) {
    std::fprintf(stderr, "fatal: the operating system's random source failed: %s\n", std::strerror(err));
    std::abort();
}

bool fill_from_urandom(unsigned char* out, std::size_t size) {
    std::FILE* f = std::fopen("/dev/urandom", "rb");
    if (f == nullptr) return false;
    const bool ok = std::fread(out, 1, size, f) == size;
    std::fclose(f);
    return ok;
}

struct OsRandomPool {
    static constexpr std::size_t kSize = 4096;
    std::uint8_t bytes[kSize] = {};
    std::size_t pos = kSize;  // empty until the first take
};
constinit thread_local OsRandomPool tls_pool;

}  // namespace

void Rng::seed(const std::uint64_t (&state)[4]) noexcept {
    std::memcpy(s_, state, sizeof s_);
    // The all-zero state is the one state xoshiro never leaves.
    if ((s_[0] | s_[1] | s_[2] | s_[3]) == 0) s_[0] = 0x9E3779B97F4A7C15ull;
    seeded_ = true;
}

void detail::seed_thread_rng() noexcept {
    std::uint64_t state[4];
    os_random_fill(state, sizeof state);
    tls_rng.seed(state);
}

void os_random_fill(void* out, std::size_t size) noexcept {
    auto* p = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t got = ::getrandom(p, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            if (err == ENOSYS && fill_from_urandom(p, size)) return;
            random_source_failed(err);
        }
        p += got;
        size -= static_cast<std::size_t>(got);
    }
}

void os_random_take(std::uint8_t* out, std::size_t size) noexcept {
    OsRandomPool& pool = tls_pool;
    if (OsRandomPool::kSize - pool.pos < size) {
        os_random_fill(pool.bytes, OsRandomPool::kSize);
        pool.pos = 0;
    }
    std::memcpy(out, pool.bytes + pool.pos, size);
    // Bytes handed out are not kept around longer than needed.
    std::memset(pool.bytes + pool.pos, 0, size);
    pool.pos += size;
}

}  // namespace quenza::fake
