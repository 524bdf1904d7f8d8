#pragma once
// A pull reader over one JSON text.
//
// The record readers of the job model drive it token by token and read
// straight into their structs; no tree of values is built except for the
// any-JSON values that a record holds. The reader keeps the path from the top
// of the document to the value being read and turns every failure into a
// JsonReadError with its kind, message, line, column and path.
//
// Positions follow one convention: an error "at the last byte" is reported at
// the byte consumed last, an error "at the next byte" at the byte about to be
// read (both 1-based within their line; the line count starts at 1 and lines
// end at line feeds).
//
// Every operation that can fail returns false after storing its error; the
// first error ends reading (take_error() hands it over).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quenza-model/json/read_error.hpp"
#include "quenza-model/json/value.hpp"

namespace quenza::json {

//! A number as written: an integer >= 0, a negative integer, or anything else as a float.
struct Number {
    enum class Kind : std::uint8_t { U64, I64, F64 };
    Kind kind = Kind::U64;
    std::uint64_t u = 0;  //!< Kind::U64
    std::int64_t i = 0;   //!< Kind::I64 (always < 0)
    double f = 0.0;       //!< Kind::F64
};

class Reader {
public:
    //! Arrays and objects read into values may nest this deep (the outermost is level 1).
    static constexpr std::size_t kMaxDepth = 127;
    static constexpr int kEnd = -1;

    explicit Reader(std::string_view text) noexcept : text_(text) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // ---- bytes ---------------------------------------------------------
    //! Skips whitespace and returns the next byte without consuming it, or kEnd.
    int peek_token() noexcept {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
            ++pos_;
        }
        return kEnd;
    }
    int peek_byte() const noexcept { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd; }
    void bump() noexcept { ++pos_; }
    std::size_t offset() const noexcept { return pos_; }

    // ---- containers ----------------------------------------------------
    enum class Next : std::uint8_t { Item, End, Failed };

    //! Opens the array or object whose bracket is the next byte (consumes it);
    //! refuses a level beyond kMaxDepth.
    bool enter();
    void leave() noexcept { --depth_; }

    //! Before each element of an open array: Item when one follows, End when
    //! the closing bracket is next (not consumed). `first` tracks the separator.
    Next next_element(bool& first);
    //! Before each member of an open object: Item when a key follows (its
    //! opening quote consumed, read it with string_body), End when the closing
    //! brace is next (not consumed).
    Next next_key(bool& first);
    //! The colon after a key.
    bool colon();
    //! Closes an array after its last wanted element: "trailing characters" /
    //! "trailing comma" when more elements follow.
    bool close_array();
    //! Closes an object whose closing brace is next.
    bool close_object();
    //! Only whitespace may follow the top-level value.
    bool finish();

    // ---- scalars -------------------------------------------------------
    //! Reads a string whose opening quote was consumed. `out` views the text or
    //! an internal buffer and stays valid until the next string is read.
    bool string_body(std::string_view& out);
    //! Reads a number whose first byte ('-' or a digit) is next.
    bool number(Number& out);
    //! Checks the rest of a literal (after its first letter was consumed).
    bool literal(std::string_view rest);

    // ---- whole values --------------------------------------------------
    //! Reads any JSON value (nesting counted against kMaxDepth).
    bool value(Value& out);
    //! Skips any well-formed JSON value without a nesting limit and without
    //! recursion, so a body of deeply nested brackets cannot exhaust the stack.
    bool skip();

    // ---- errors --------------------------------------------------------
    //! Refuses the next value as of the wrong kind: "invalid type: {}, expected {}"
    //! with the value's description (strings, numbers and literals are read for it).
    bool fail_invalid_type(std::string_view expected);
    //! A data error at the last byte read.
    bool fail_data(std::string message);
    bool fail_syntax_at_next(std::string_view message);
    bool fail_syntax_at_last(std::string_view message);
    bool fail_eof_at_next(std::string_view message);
    bool fail_eof_at_last(std::string_view message);

    bool failed() const noexcept { return failed_; }
    const JsonReadError& error() const noexcept { return error_; }
    JsonReadError take_error() noexcept { return std::move(error_); }

    // ---- path ----------------------------------------------------------
    //! A key segment; the key must stay valid until pop() unless it views the
    //! reader's own string buffer, which is copied.
    void push_key(std::string_view key);
    void push_index(std::size_t index);
    void pop() noexcept { path_.pop_back(); }
    std::string path_text() const;

    //! "integer `5`", "floating point `1.5`": the description of a number in messages.
    static std::string describe(const Number& n);

private:
    struct Segment {
        std::string_view key;
        std::size_t index = 0;
        bool is_index = false;
        bool owns_key = false;
        std::string owned;
        std::string_view name() const noexcept { return owns_key ? std::string_view(owned) : key; }
    };

    bool fail(JsonReadError::Kind kind, std::string message, std::size_t end_offset);
    bool escape();
    bool unicode_escape();
    bool hex4(std::uint16_t& out);
    bool skip_string();
    bool skip_number();
    bool object_value(Value& out);
    bool array_value(Value& out);

    std::string_view text_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
    std::string scratch_;
    std::vector<Segment> path_;
    JsonReadError error_;
    bool failed_ = false;
};

}  // namespace quenza::json
