/*
 * Encodes fields straight into the output string. A field header stores the distance from the
 * previous field id, so last_id_ follows the innermost open struct and outer_ids_ keeps the ids of
 * those around it; each begin_struct() or field_struct() therefore needs its end_struct().
 */
#include "parquet/thrift_compact_writer.hpp"

namespace quenza::sink::parquet {

void ThriftCompactWriter::begin_struct() {
    outer_ids_.push_back(last_id_);
    last_id_ = 0;
}

void ThriftCompactWriter::end_struct() {
    out_.push_back('\0');
    // The next field of the enclosing struct takes its delta from the field that held this struct.
    last_id_ = outer_ids_.back();
    outer_ids_.pop_back();
}

void ThriftCompactWriter::field_i16(std::int16_t id, std::int16_t value) {
    field_header(id, CompactType::I16);
    write_varint(zigzag(value));
}

void ThriftCompactWriter::field_i32(std::int16_t id, std::int32_t value) {
    field_header(id, CompactType::I32);
    write_varint(zigzag(value));
}

void ThriftCompactWriter::field_i64(std::int16_t id, std::int64_t value) {
    field_header(id, CompactType::I64);
    write_varint(zigzag(value));
}

void ThriftCompactWriter::field_bool(std::int16_t id, bool value) {
    // A boolean field carries its value in the type nibble and has no payload.
    field_header(id, value ? CompactType::BoolTrue : CompactType::BoolFalse);
}

void ThriftCompactWriter::field_binary(std::int16_t id, std::string_view value) {
    field_header(id, CompactType::Binary);
    element_binary(value);
}

void ThriftCompactWriter::field_struct(std::int16_t id) {
    // The header must come first, as its delta needs the outer last_id_, which begin_struct()
    // resets.
    field_header(id, CompactType::Struct);
    begin_struct();
}

void ThriftCompactWriter::field_list(std::int16_t id, CompactType element, std::size_t size) {
    field_header(id, CompactType::List);
    const auto elem = static_cast<std::uint8_t>(element);
    // Sizes up to 14 share a byte with the type: 3 structs give 0x3C. The nibble 15 announces a
    // separate size, so 20 I32 values give 0xF5, then varint 20.
    if (size < 15) {
        out_.push_back(static_cast<char>((size << 4) | elem));
    } else {
        out_.push_back(static_cast<char>(0xF0 | elem));
        write_varint(size);
    }
}

void ThriftCompactWriter::element_binary(std::string_view value) {
    write_varint(value.size());
    out_.append(value);
}

void ThriftCompactWriter::field_header(std::int16_t id, CompactType type) {
    // Id 3 of type I32 after id 1 has delta 2 and gives the single byte 0x25. A delta outside 1 to
    // 15 takes a bare type byte, then the full id.
    const int delta = id - last_id_;
    if (delta > 0 && delta <= 15) {
        out_.push_back(static_cast<char>((delta << 4) | static_cast<int>(type)));
    } else {
        out_.push_back(static_cast<char>(type));
        write_varint(zigzag(id));
    }
    last_id_ = id;
}

}  // namespace quenza::sink::parquet
