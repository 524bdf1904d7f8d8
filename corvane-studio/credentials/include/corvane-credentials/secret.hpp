#pragma once
// A secret text that wipes its bytes when it goes: the buffer is zeroed on
// destruction, on assignment over it and after a move out of it. Growth is
// avoided (the size is known before the bytes are written), so no freed
// buffer still holds a copy.

#include <string>
#include <string_view>

namespace corvane::credentials {

class Secret {
public:
    Secret() = default;
    explicit Secret(std::string_view text);
    //! `size` bytes to be written through data(); no reallocation afterwards.
    static Secret of_size(std::size_t size);

    Secret(const Secret& other) : Secret(other.view()) {}
    Secret(Secret&& other) noexcept;
    Secret& operator=(const Secret& other);
    Secret& operator=(Secret&& other) noexcept;
    ~Secret() { wipe(); }

    std::string_view view() const noexcept { return text_; }
    char* data() noexcept { return text_.data(); }
    std::size_t size() const noexcept { return text_.size(); }
    bool empty() const noexcept { return text_.empty(); }
    //! Shortens to `size` bytes (never grows; the buffer stays and is wiped with the rest).
    void shrink_to(std::size_t size) noexcept {
        if (size < text_.size()) text_.resize(size);
    }

    friend bool operator==(const Secret& a, const Secret& b) noexcept { return a.text_ == b.text_; }

private:
    void wipe() noexcept;
    std::string text_;
};

//! Zeroes the whole buffer of `s` (its capacity, not only its size) and empties it.
void wipe(std::string& s) noexcept;

}  // namespace corvane::credentials
