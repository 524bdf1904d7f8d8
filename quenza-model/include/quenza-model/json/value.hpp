#pragma once
// The JSON value of the whole system: null, boolean, unsigned 64-bit integer,
// negative 64-bit integer, 64-bit float, text, array and insertion-ordered object.
//
// A value is 40 bytes. Texts of up to 38 bytes live inline (names, e-mail
// addresses, UUIDs); longer texts, arrays and objects own one heap block.
// Generators build one value per cell, and a batch of rows moves from the
// generating thread to a writer thread, so keeping texts inline saves an
// allocation and a cross-thread free per cell.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenza::json {

enum class Kind : std::uint8_t {
    Null,
    Bool,
    U64,  //!< an integer >= 0
    I64,  //!< an integer < 0 (never holds a non-negative value)
    F64,
    String,
    Array,
    Object,
};

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  //!< members in insertion order

class Value {
public:
    static constexpr std::size_t kInlineCapacity = 38;

    Value() noexcept {
        kind_ = Kind::Null;
        raw_[kSmallSizeOffset] = 0;
    }
    ~Value() { release(); }

    Value(const Value& other) { copy_from(other); }
    Value(Value&& other) noexcept {
        std::memcpy(raw_, other.raw_, sizeof raw_);
        kind_ = other.kind_;
        other.kind_ = Kind::Null;
    }
    Value& operator=(const Value& other) {
        if (this != &other) {
            Value tmp(other);
            *this = std::move(tmp);
        }
        return *this;
    }
    Value& operator=(Value&& other) noexcept {
        if (this != &other) {
            release();
            std::memcpy(raw_, other.raw_, sizeof raw_);
            kind_ = other.kind_;
            other.kind_ = Kind::Null;
        }
        return *this;
    }

    // ---- construction -------------------------------------------------
    static Value null() noexcept { return Value(); }
    static Value boolean(bool b) noexcept {
        Value v;
        v.kind_ = Kind::Bool;
        v.raw_[0] = b ? 1 : 0;
        return v;
    }
    static Value u64(std::uint64_t n) noexcept {
        Value v;
        v.kind_ = Kind::U64;
        std::memcpy(v.raw_, &n, sizeof n);
        return v;
    }
    //! Any signed integer; non-negative values are stored as U64.
    static Value i64(std::int64_t n) noexcept {
        if (n >= 0) return u64(static_cast<std::uint64_t>(n));
        Value v;
        v.kind_ = Kind::I64;
        std::memcpy(v.raw_, &n, sizeof n);
        return v;
    }
    static Value f64(double d) noexcept {
        Value v;
        v.kind_ = Kind::F64;
        std::memcpy(v.raw_, &d, sizeof d);
        return v;
    }
    static Value string(std::string_view s) {
        char* dst = nullptr;
        Value v = string_uninit(s.size(), &dst);
        if (!s.empty()) std::memcpy(dst, s.data(), s.size());
        return v;
    }
    //! A text of `size` bytes whose contents the caller writes through `*out`.
    static Value string_uninit(std::size_t size, char** out);
    static Value array(Array items);
    static Value object(Object members);

    // ---- inspection ---------------------------------------------------
    Kind kind() const noexcept { return kind_; }
    bool is_null() const noexcept { return kind_ == Kind::Null; }
    bool is_bool() const noexcept { return kind_ == Kind::Bool; }
    bool is_u64() const noexcept { return kind_ == Kind::U64; }
    bool is_i64() const noexcept { return kind_ == Kind::I64; }
    bool is_f64() const noexcept { return kind_ == Kind::F64; }
    bool is_integer() const noexcept { return kind_ == Kind::U64 || kind_ == Kind::I64; }
    bool is_number() const noexcept { return is_integer() || kind_ == Kind::F64; }
    bool is_string() const noexcept { return kind_ == Kind::String; }
    bool is_array() const noexcept { return kind_ == Kind::Array; }
    bool is_object() const noexcept { return kind_ == Kind::Object; }

    bool as_bool() const noexcept { return raw_[0] != 0; }
    std::uint64_t as_u64() const noexcept { return load<std::uint64_t>(); }
    std::int64_t as_i64() const noexcept { return load<std::int64_t>(); }
    double as_f64() const noexcept { return load<double>(); }
    //! Any number as the nearest 64-bit float.
    double to_f64() const noexcept {
        switch (kind_) {
            case Kind::U64: return static_cast<double>(as_u64());
            case Kind::I64: return static_cast<double>(as_i64());
            case Kind::F64: return as_f64();
            default: return 0.0;
        }
    }
    std::string_view as_string() const noexcept {
        auto tag = static_cast<unsigned char>(raw_[kSmallSizeOffset]);
        if (tag != kHeapTag) return {raw_, tag};
        return {load<char*>(), static_cast<std::size_t>(load_at<std::uint64_t>(8))};
    }
    const Array& as_array() const noexcept { return *load<Array*>(); }
    Array& as_array() noexcept { return *load<Array*>(); }
    const Object& as_object() const noexcept { return *load<Object*>(); }
    Object& as_object() noexcept { return *load<Object*>(); }

    //! Member of an object by key (first match), or nullptr.
    const Value* find(std::string_view key) const noexcept;
    //! Sets a member of an object: an existing key keeps its position.
    void set(std::string_view key, Value value);

    friend bool operator==(const Value& a, const Value& b) noexcept;

private:
    // The byte after the inline capacity holds an inline text's size, or kHeapTag when the text lives on the heap
    // (pointer in bytes 0-7, size in bytes 8-15).
    static constexpr std::size_t kSmallSizeOffset = kInlineCapacity;
    static constexpr unsigned char kHeapTag = 0xFF;

    template <class T>
    T load() const noexcept {
        T t;
        std::memcpy(&t, raw_, sizeof t);
        return t;
    }
    template <class T>
    T load_at(std::size_t offset) const noexcept {
        T t;
        std::memcpy(&t, raw_ + offset, sizeof t);
        return t;
    }
    template <class T>
    void store(T t, std::size_t offset = 0) noexcept {
        std::memcpy(raw_ + offset, &t, sizeof t);
    }
    bool owns_heap() const noexcept {
        return kind_ >= Kind::Array ||
               (kind_ == Kind::String && static_cast<unsigned char>(raw_[kSmallSizeOffset]) == kHeapTag);
    }
    void release() noexcept {
        if (owns_heap()) release_heap();
    }
    void release_heap() noexcept;
    void copy_from(const Value& other);

    alignas(8) char raw_[kInlineCapacity + 1];
    Kind kind_;
};

struct Member {
    std::string key;
    Value value;
    friend bool operator==(const Member&, const Member&) = default;
};

static_assert(sizeof(Value) == 40, "json::Value must stay compact");

}  // namespace quenza::json
