/*
 * Implements the parts of Value that own memory, along with member lookup and equality. A value is
 * a kind_ plus the raw bytes in raw_, which hold a short string directly or a pointer to a heap
 * string, Array or Object. The constructors, release_heap and copy_from must agree on that layout:
 * pointer first, string size at offset 8, and a tag or small size at kSmallSizeOffset.
 */
#include "quenza-model/json/value.hpp"

#include <new>

namespace quenza::json {

// Returns a string of fixed size whose bytes are not yet set; the caller must fill all `size`
// bytes through *out before reading the string.
Value Value::string_uninit(std::size_t size, char** out) {
    Value v;
    v.kind_ = Kind::String;
    if (size <= kInlineCapacity) {
        v.raw_[kSmallSizeOffset] = static_cast<char>(size);
        *out = v.raw_;
    } else {
        char* heap = static_cast<char*>(::operator new(size));
        v.store(heap);
        v.store(static_cast<std::uint64_t>(size), 8);
        v.raw_[kSmallSizeOffset] = static_cast<char>(kHeapTag);
        *out = heap;
    }
    return v;
}

Value Value::array(Array items) {
    Value v;
    v.kind_ = Kind::Array;
    v.store(new Array(std::move(items)));
    return v;
}

Value Value::object(Object members) {
    Value v;
    v.kind_ = Kind::Object;
    v.store(new Object(std::move(members)));
    return v;
}

// Call only for values that own heap memory: the string case frees its pointer without testing the
// tag. Setting Null keeps it from being freed twice.
void Value::release_heap() noexcept {
    switch (kind_) {
        case Kind::String: ::operator delete(load<char*>()); break;
        case Kind::Array: delete load<Array*>(); break;
        case Kind::Object: delete load<Object*>(); break;
        default: break;
    }
    kind_ = Kind::Null;
}

// Makes a deep copy. Old contents are overwritten, not freed, so this value must own nothing
// beforehand.
void Value::copy_from(const Value& other) {
    kind_ = other.kind_;
    std::memcpy(raw_, other.raw_, sizeof raw_);
    switch (other.kind_) {
        case Kind::String:
            if (static_cast<unsigned char>(other.raw_[kSmallSizeOffset]) == kHeapTag) {
                const std::string_view s = other.as_string();
                kind_ = Kind::Null;  // stays valid should the allocation throw
                char* heap = static_cast<char*>(::operator new(s.size()));
                std::memcpy(heap, s.data(), s.size());
                // Only the pointer is replaced; size and tag came with the memcpy.
                store(heap);
                kind_ = Kind::String;
            }
            break;
        case Kind::Array:
            kind_ = Kind::Null;
            store(new Array(other.as_array()));
            kind_ = Kind::Array;
            break;
        case Kind::Object:
            kind_ = Kind::Null;
            store(new Object(other.as_object()));
            kind_ = Kind::Object;
            break;
        default: break;
    }
}

// Null means either that the key is absent or that this is not an object.
const Value* Value::find(std::string_view key) const noexcept {
    if (kind_ != Kind::Object) return nullptr;
    for (const Member& m : as_object())
        if (m.key == key) return &m.value;
    return nullptr;
}

void Value::set(std::string_view key, Value value) {
    Object& members = as_object();
    for (Member& m : members) {
        if (m.key == key) {
            m.value = std::move(value);
            return;
        }
    }
    members.push_back(Member{std::string(key), std::move(value)});
}

bool operator==(const Value& a, const Value& b) noexcept {
    // Kinds must match, so U64 1 and F64 1.0 are unequal.
    if (a.kind_ != b.kind_) return false;
    switch (a.kind_) {
        case Kind::Null: return true;
        case Kind::Bool: return a.as_bool() == b.as_bool();
        case Kind::U64: return a.as_u64() == b.as_u64();
        case Kind::I64: return a.as_i64() == b.as_i64();
        case Kind::F64: {
            // Bitwise, so that -0.0 differs from 0.0 and NaN equals itself.
            std::uint64_t x = a.load<std::uint64_t>(), y = b.load<std::uint64_t>();
            return x == y;
        }
        case Kind::String: return a.as_string() == b.as_string();
        case Kind::Array: return a.as_array() == b.as_array();
        case Kind::Object: return a.as_object() == b.as_object();
    }
    return false;
}

}  // namespace quenza::json
