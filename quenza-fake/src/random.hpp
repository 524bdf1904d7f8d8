#pragma once
// Random draws for the generators: one xoshiro256** generator per thread,
// seeded from the operating system on first use, so no draw ever takes a lock.
// Bytes that must come straight from the operating system (UUIDs) are read
// through a per-thread buffer refilled 4 KiB at a time.

#include <cstddef>
#include <cstdint>

namespace quenza::fake {

class Rng {
public:
    constexpr Rng() = default;

    std::uint64_t next() noexcept {
        const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
        const std::uint64_t t = s_[1] << 17;
        s_[2] ^= s_[0];
        s_[3] ^= s_[1];
        s_[1] ^= s_[2];
        s_[0] ^= s_[3];
        s_[2] ^= t;
        s_[3] = rotl(s_[3], 45);
        return result;
    }

    //! Uniform in [0, n); n must be above 0. Unbiased (multiply and reject).
    [[gnu::always_inline]] std::uint64_t below(std::uint64_t n) noexcept {
        const unsigned __int128 m = static_cast<unsigned __int128>(next()) * n;
        if (static_cast<std::uint64_t>(m) < n) [[unlikely]]
            return below_slow(n, m);
        return static_cast<std::uint64_t>(m >> 64);
    }

    //! Uniform in [lo, hi], both included; lo must not be above hi.
    std::int64_t between(std::int64_t lo, std::int64_t hi) noexcept {
        const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
        const std::uint64_t offset = span == UINT64_MAX ? next() : below(span + 1);
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + offset);
    }

    //! Uniform in [0, 1) with 53-bit resolution.
    double unit() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

    //! Uniform in [0, 1] with 53-bit resolution: both ends can come up.
    double unit_closed() noexcept { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740991.0); }

    //! A float from `lo` to `hi`, both possible. The span hi - lo must be finite
    //! and not negative; the result never leaves [lo, hi] despite rounding.
    double uniform_closed(double lo, double hi) noexcept {
        const double x = lo + (hi - lo) * unit_closed();
        return x > hi ? hi : x;
    }

    bool coin() noexcept { return (next() >> 63) != 0; }

    bool seeded() const noexcept { return seeded_; }
    void seed(const std::uint64_t (&state)[4]) noexcept;

private:
    [[gnu::noinline]] std::uint64_t below_slow(std::uint64_t n, unsigned __int128 m) noexcept {
        const std::uint64_t threshold = (0 - n) % n;
        while (static_cast<std::uint64_t>(m) < threshold) m = static_cast<unsigned __int128>(next()) * n;
        return static_cast<std::uint64_t>(m >> 64);
    }
    static constexpr std::uint64_t rotl(std::uint64_t x, int k) noexcept { return (x << k) | (x >> (64 - k)); }

    std::uint64_t s_[4] = {0, 0, 0, 0};
    bool seeded_ = false;
};

//! Decimal digits from few draws: a 64-bit draw read as a fraction in [0, 1)
//! gives its next digit as the integer part of ten times itself, and the
//! fraction left over carries on. Eight digits use 27 of the 64 bits, so a
//! fresh draw comes every eight digits and every digit stays uniform to
//! within 2^-37.
class DigitSource {
public:
    explicit DigitSource(Rng& rng) noexcept : rng_(rng) {}

    //! A digit 0 to 9.
    char digit() noexcept { return static_cast<char>('0' + scaled(10)); }
    //! A digit 1 to 9.
    char nonzero_digit() noexcept { return static_cast<char>('1' + scaled(9)); }

private:
    unsigned scaled(unsigned n) noexcept {
        if (left_ == 0) {
            fraction_ = rng_.next();
            left_ = 8;
        }
        --left_;
        const unsigned __int128 m = static_cast<unsigned __int128>(fraction_) * n;
        fraction_ = static_cast<std::uint64_t>(m);
        return static_cast<unsigned>(m >> 64);
    }

    Rng& rng_;
    std::uint64_t fraction_ = 0;
    unsigned left_ = 0;
};

namespace detail {
inline constinit thread_local Rng tls_rng;
void seed_thread_rng() noexcept;
}  // namespace detail

//! The calling thread's generator, seeded from the operating system on first use.
inline Rng& thread_rng() noexcept {
    if (!detail::tls_rng.seeded()) [[unlikely]]
        detail::seed_thread_rng();
    return detail::tls_rng;
}

//! Fills `out` with bytes from the operating system's random source.
void os_random_fill(void* out, std::size_t size) noexcept;

//! `size` (at most 4096) bytes from the operating system's random source,
//! served from a per-thread buffer so most calls make no system call.
void os_random_take(std::uint8_t* out, std::size_t size) noexcept;

}  // namespace quenza::fake
