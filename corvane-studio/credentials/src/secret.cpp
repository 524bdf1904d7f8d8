/*
 * Keeps secret text in a string whose buffer is zeroed when its content is replaced or moved away.
 */
#include "corvane-credentials/secret.hpp"

#include <sodium.h>

namespace corvane::credentials {

// Zeroes the whole capacity, not just the current size, since bytes of an earlier, longer text may
// lie past the end.
void wipe(std::string& s) noexcept {
    if (s.capacity() > 0) sodium_memzero(s.data(), s.capacity());
    s.clear();
}

Secret::Secret(std::string_view text) {
    text_.reserve(text.size());
    text_.assign(text.data(), text.size());
}

Secret Secret::of_size(std::size_t size) {
    Secret s;
    s.text_.resize(size);
    return s;
}

// Moving a short string copies it out of its inline buffer, so the source is wiped explicitly.
Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.wipe(); }

Secret& Secret::operator=(const Secret& other) {
    if (this != &other) {
        wipe();
        if (other.size() > text_.capacity()) {
            std::string fresh;
            fresh.reserve(other.size());
            text_.swap(fresh);  // fresh was wiped above, nothing to zero
        }
        text_.assign(other.text_.data(), other.size());
    }
    return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        wipe();
        text_ = std::move(other.text_);
        other.wipe();
    }
    return *this;
}

void Secret::wipe() noexcept { credentials::wipe(text_); }

}  // namespace corvane::credentials
