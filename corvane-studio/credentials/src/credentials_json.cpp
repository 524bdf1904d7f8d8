/*
 * Converts between JSON text and a flat list of name and value strings, the one shape it accepts.
 * Reading makes a single pass with one position, pos_, which also gives the place for error
 * messages. Each string literal is measured before it is decoded, so its output buffer is sized
 * once. Writing escapes what JSON demands and lays out one member per line, in a form the reader
 * takes back.
 */
#include <optional>

#include <fmt/format.h>

#include "corvane-credentials/file_io.hpp"

namespace corvane::credentials {
namespace {

// Reads one JSON object of strings. Messages name the place, never the text.
class ObjectReader {
public:
    explicit ObjectReader(std::string_view text) : text_(text) {}

    // Members are kept in the order of the text and repeated names are all kept; sorting that out
    // is left to the caller.
    quenza::Result<StringMembers, std::string> read() {
        StringMembers members;
        skip_space();
        if (at_end()) return fail("EOF while parsing a value");
        if (text_[pos_] != '{') return fail("expected a JSON object of strings");
        ++pos_;
        skip_space();
        // The empty object is handled ahead of the loop, because the loop insists on a name.
        if (!at_end() && text_[pos_] == '}') {
            ++pos_;
            return finish(std::move(members));
        }
        for (;;) {
            skip_space();
            if (at_end()) return fail("EOF while parsing an object");
            // This also refuses a comma before the closing brace: after {"a":"b", the loop comes
            // back here and finds } where a name must start.
            if (text_[pos_] != '"') return fail("key must be a string");
            std::string name;
            if (auto err = read_string_into_name(name)) return fail(*err);
            skip_space();
            if (at_end()) return fail("EOF while parsing an object");
            if (text_[pos_] != ':') return fail("expected `:`");
            ++pos_;
            skip_space();
            if (at_end()) return fail("EOF while parsing a value");
            if (text_[pos_] != '"') return fail("invalid type: expected a string value");
            Secret value;
            if (auto err = read_string_into_secret(value)) return fail(*err);
            members.emplace_back(std::move(name), std::move(value));
            skip_space();
            if (at_end()) return fail("EOF while parsing an object");
            if (text_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (text_[pos_] == '}') {
                ++pos_;
                return finish(std::move(members));
            }
            return fail("expected `,` or `}`");
        }
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    void skip_space() {
        while (!at_end() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // Runs after the closing brace. White space may follow, but a second value or stray text makes
    // the whole read fail.
    quenza::Result<StringMembers, std::string> finish(StringMembers members) {
        skip_space();
        if (!at_end()) return fail("trailing characters");
        return members;
    }

    quenza::Err<std::string> fail(std::string_view what) const {
        std::size_t line = 1, column = 0;
        const std::size_t end = pos_ < text_.size() ? pos_ + 1 : text_.size();
        for (std::size_t i = 0; i < end; ++i) {
            if (text_[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        return quenza::make_err(fmt::format("{} at line {} column {}", what, line, column));
    }

    // Raw length of the string literal starting at pos_ (at its opening quote),
    // an upper bound of its decoded size; none when it never closes.
    std::optional<std::size_t> raw_length() const {
        for (std::size_t i = pos_ + 1; i < text_.size(); ++i) {
            if (text_[i] == '\\') {
                // Skips the escaped character too, so an escaped quote does not end the literal.
                // The literal "a\"b" has raw length 4 and decodes to 3 bytes.
                ++i;
                continue;
            }
            if (text_[i] == '"') return i - pos_ - 1;
        }
        return std::nullopt;
    }

    std::optional<std::string> read_string_into_name(std::string& out) {
        const auto bound = raw_length();
        if (!bound) {
            // Moving to the end makes the message point at the end of the text, where the closing
            // quote was missed.
            pos_ = text_.size();
            return std::string("EOF while parsing a string");
        }
        out.resize(*bound);
        std::size_t size = 0;
        if (auto err = decode(out.data(), size)) return err;
        out.resize(size);
        return std::nullopt;
    }

    // Decodes straight into the Secret's own buffer, with no std::string in between, and then cuts
    // it down to the decoded size.
    std::optional<std::string> read_string_into_secret(Secret& out) {
        const auto bound = raw_length();
        if (!bound) {
            pos_ = text_.size();
            return std::string("EOF while parsing a string");
        }
        out = Secret::of_size(*bound);
        std::size_t size = 0;
        if (auto err = decode(out.data(), size)) return err;
        out.shrink_to(size);
        return std::nullopt;
    }

    // Reads four hex digits, so 00e9 gives 0xE9. pos_ moves on success alone; on a bad digit it
    // stays at the first of the four.
    std::optional<unsigned> hex4() {
        if (pos_ + 4 > text_.size()) return std::nullopt;
        unsigned v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text_[pos_ + static_cast<std::size_t>(k)];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
            else return std::nullopt;
        }
        pos_ += 4;
        return v;
    }

    // Writes one to four bytes and returns how many. U+00E9 takes the second branch: E9 >> 6 is 3,
    // giving C3, and the low six bits 29 give A9.
    static std::size_t put_utf8(char* out, char32_t cp) {
        if (cp < 0x80) {
            out[0] = static_cast<char>(cp);
            return 1;
        }
        if (cp < 0x800) {
            out[0] = static_cast<char>(0xC0 | (cp >> 6));
            out[1] = static_cast<char>(0x80 | (cp & 0x3F));
            return 2;
        }
        if (cp < 0x10000) {
            out[0] = static_cast<char>(0xE0 | (cp >> 12));
            out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (cp & 0x3F));
            return 3;
        }
        out[0] = static_cast<char>(0xF0 | (cp >> 18));
        out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (cp & 0x3F));
        return 4;
    }

    // Decodes the literal at pos_ into `out` (room for its raw length).
    std::optional<std::string> decode(char* out, std::size_t& size) {
        ++pos_;  // opening quote
        for (;;) {
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return std::nullopt;
            }
            // JSON allows these bytes inside a string in escaped form only, so a raw line break
            // ends the read with an error.
            if (static_cast<unsigned char>(c) < 0x20) {
                return std::string("control character (\\u0000-\\u001F) found while parsing a string");
            }
            if (c != '\\') {
                out[size++] = c;
                ++pos_;
                continue;
            }
            ++pos_;
            const char e = text_[pos_++];
            switch (e) {
                case '"': out[size++] = '"'; break;
                case '\\': out[size++] = '\\'; break;
                case '/': out[size++] = '/'; break;
                case 'b': out[size++] = '\b'; break;
                case 'f': out[size++] = '\f'; break;
                case 'n': out[size++] = '\n'; break;
                case 'r': out[size++] = '\r'; break;
                case 't': out[size++] = '\t'; break;
                case 'u': {
                    auto unit = hex4();
                    if (!unit) return std::string("invalid escape");
                    char32_t cp = *unit;
                    // A trailing surrogate is valid only right after a leading one, and that case
                    // is consumed below.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::string("lone trailing surrogate in hex escape");
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (pos_ + 2 > text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
                            return std::string("lone leading surrogate in hex escape");
                        }
                        pos_ += 2;
                        auto low = hex4();
                        if (!low) return std::string("invalid escape");
                        if (*low < 0xDC00 || *low > 0xDFFF) return std::string("lone leading surrogate in hex escape");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                    }
                    size += put_utf8(out + size, cp);
                    break;
                }
                // Steps back so that the error names the column of the unknown escape letter.
                default: --pos_; return std::string("invalid escape");
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

quenza::Result<StringMembers, std::string> parse_string_object(std::string_view text) {
    return ObjectReader(text).read();
}

std::string json_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string format_string_object(const std::vector<std::pair<std::string, std::string>>& members) {
    if (members.empty()) return "{}";
    std::string out = "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
        out += "  ";
        out += json_quote(members[i].first);
        out += ": ";
        out += json_quote(members[i].second);
        // JSON allows no comma after the last member, and the reader above would refuse one.
        if (i + 1 < members.size()) out += ',';
        out += '\n';
    }
    out += '}';
    return out;
}

}  // namespace corvane::credentials
