#pragma once
// Encoder for the Thrift compact protocol, the encoding of Parquet's page
// headers and file footer. Only what those structures need: integers, binary,
// booleans, lists and nested structs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "varint.hpp"

namespace quenza::sink::parquet {

//! Element and field types as the compact protocol numbers them.
enum class CompactType : std::uint8_t {
    BoolTrue = 1,
    BoolFalse = 2,
    Byte = 3,
    I16 = 4,
    I32 = 5,
    I64 = 6,
    Double = 7,
    Binary = 8,
    List = 9,
    Set = 10,
    Map = 11,
    Struct = 12,
};

//! Appends one top-level struct (and everything nested in it) to a string.
//! Fields must be written in ascending id order within each struct.
class ThriftCompactWriter {
public:
    explicit ThriftCompactWriter(std::string& out) : out_(out) {}

    //! Starts a struct: the top-level one or an element of a list of structs.
    void begin_struct();
    //! Writes the stop byte of the innermost open struct.
    void end_struct();

    void field_i16(std::int16_t id, std::int16_t value);
    void field_i32(std::int16_t id, std::int32_t value);
    void field_i64(std::int16_t id, std::int64_t value);
    void field_bool(std::int16_t id, bool value);
    void field_binary(std::int16_t id, std::string_view value);
    //! A struct-typed field; its fields follow, closed by end_struct().
    void field_struct(std::int16_t id);
    //! A list field header; the `size` elements follow.
    void field_list(std::int16_t id, CompactType element, std::size_t size);

    void element_i32(std::int32_t value) { write_varint(zigzag(value)); }
    void element_i64(std::int64_t value) { write_varint(zigzag(value)); }
    //! A list element of type bool (list type CompactType::BoolTrue): 1 for true, 2 for false.
    void element_bool(bool value) { out_.push_back(value ? 1 : 2); }
    void element_binary(std::string_view value);

private:
    void field_header(std::int16_t id, CompactType type);
    void write_varint(std::uint64_t v) { append_varint(out_, v); }

    std::string& out_;
    std::int16_t last_id_ = 0;
    std::vector<std::int16_t> outer_ids_;  //!< last field id of each enclosing struct
};

}  // namespace quenza::sink::parquet
