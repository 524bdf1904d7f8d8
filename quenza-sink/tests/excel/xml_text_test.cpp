/*
 * Escapes fixed texts into XML element text and compares the result byte for byte with the
 * expected XML. Both tests go through one helper that sizes its buffer with the bound function,
 * lets the escaper fill it and cuts it to what was written, so the bound must hold before the
 * escaper runs. The two predicates, plain and needs-preserve, are checked on the same texts as the
 * escaper.
 */
#include "excel/xml_text.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace quenza::sink;

namespace {

// The escaper returns the end of what it wrote, so the difference from the start of the buffer is
// the escaped length.
std::string escaped(std::string_view text) {
    std::string out(xml_text_bound(text.size()), '\0');
    out.resize(static_cast<std::size_t>(append_xml_text(out.data(), text) - out.data()));
    return out;
}

}  // namespace

TEST(XmlText, EscapesWhatXmlCannotHoldAsIs) {
    using namespace std::string_literals;
    // A false `plain` does not mean that the text changes: "first_name" comes out as it went in
    // and still counts as not plain. The reverse must hold, so a row with `plain` set needs `xml`
    // equal to `text`.
    struct Case {
        const char* name;
        std::string text;
        std::string xml;
        bool plain;
        bool preserve;
    } cases[] = {
        {"clean_text_goes_as_it_is", "Ada Lovelace", "Ada Lovelace", true, false},
        {"markup_characters", "a<b & c>d", "a&lt;b &amp; c&gt;d", false, false},
        {"quotes_need_nothing_in_element_text", "\"it's\"", "\"it's\"", true, false},
        {"nul_no_longer_ends_the_text", "a\0b"s, "a_x0000_b", false, false},
        {"control_characters", "\x01\x08\x0B\x0C\x1F", "_x0001__x0008__x000B__x000C__x001F_", false, false},
        {"tab_and_line_feed_stay", "a\tb\nc", "a\tb\nc", false, false},
        {"carriage_return_survives_line_end_normalisation", "a\r\nb", "a&#13;\nb", false, false},
        {"literal_escape_reads_back_as_itself", "_x0041_", "_x005F_x0041_", false, false},
        {"literal_escape_upper_case_x", "a_X00fF_b", "a_x005F_X00fF_b", false, false},
        {"not_an_escape_without_four_hex_digits", "_x004_ _x00G1_ _x0041", "_x004_ _x00G1_ _x0041", false, false},
        {"underscores_elsewhere", "first_name", "first_name", false, false},
        {"utf8_stays", "\u00c4rger \u03b2 \u6f22 \U0001F600", "\u00c4rger \u03b2 \u6f22 \U0001F600", false, false},
        {"noncharacters_fffe_ffff", "a\uFFFE\uFFFFb", "a_xFFFE__xFFFF_b", false, false},
        {"malformed_utf8_becomes_replacement", "a\xff\xc3(b", "a\uFFFD\uFFFD(b", false, false},
        {"delete_is_allowed", "a\x7f", "a\x7f", true, false},
        {"leading_space", " a", " a", false, true},
        {"trailing_line_feed", "a\n", "a\n", false, true},
        {"only_spaces", "   ", "   ", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(escaped(c.text), c.xml);
        EXPECT_EQ(xml_text_is_plain(c.text), c.plain);
        EXPECT_EQ(xml_text_needs_preserve(c.text), c.preserve);
        EXPECT_LE(c.xml.size(), xml_text_bound(c.text.size()));
    }
}

// The bound holds for the worst text: every byte one that expands most.
TEST(XmlText, BoundHoldsForTheWorstText) {
    // In the last text the underscore that closes one "_x0041_" also opens the next, and the final
    // "_" closes the last one.
    for (const std::string& text : {std::string(1000, '\x01'), std::string(1000, '&'), std::string(1000, '\xff'), [] {
                                        std::string s;
                                        for (int i = 0; i < 200; ++i) s += "_x0041";
                                        return s + "_";
                                    }()}) {
        const std::string xml = escaped(text);
        EXPECT_LE(xml.size(), xml_text_bound(text.size()));
        // Shows that the text did expand, without which the bound would be tested on nothing.
        EXPECT_GT(xml.size(), text.size());
    }
}
