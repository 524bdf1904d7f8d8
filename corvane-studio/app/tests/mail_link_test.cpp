// What a mail link keeps on its way to the user's mail program.
#include "mail_link.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace corvane::app {
namespace {

struct Case {
    const char* url;
    const char* expected;
    bool left_out;
};

void expect_cases(const Case* begin, const Case* end) {
    for (const Case* c = begin; c != end; ++c) {
        const auto link = plain_mail_link(c->url);
        ASSERT_TRUE(link) << c->url;
        EXPECT_EQ(link->url, c->expected) << c->url;
        EXPECT_EQ(link->left_out, c->left_out) << c->url;
    }
}

TEST(MailLink, OnlyTheFieldsOfAPlainMessageAreKept) {
    const Case cases[] = {
        {"mailto:someone@example.com", "mailto:someone@example.com", false},
        {"mailto:a@example.com,b@example.com?to=c@example.com&cc=d@example.com&bcc=e@example.com&subject=Hi&"
         "body=text&in-reply-to=%3Cid@example.com%3E",
         "mailto:a@example.com,b@example.com?to=c@example.com&cc=d@example.com&bcc=e@example.com&subject=Hi&"
         "body=text&in-reply-to=%3Cid@example.com%3E",
         false},
        // Names as mail programs read them: decoded, without case; written anew.
        {"MAILTO:a@example.com?SUBJECT=x&%63c=b@example.com&In-Reply-To=1",
         "mailto:a@example.com?subject=x&cc=b@example.com&in-reply-to=1", false},
        {"mailto:a@example.com?to=b@example.com&to=c@example.com",
         "mailto:a@example.com?to=b@example.com&to=c@example.com", false},
        {"mailto:a@example.com?subject=Hi&attach=/etc/passwd&body=text", "mailto:a@example.com?subject=Hi&body=text",
         true},
        {"mailto:?attach=/etc/passwd", "mailto:", true},
        {"mailto:a@example.com?&subject=s&&", "mailto:a@example.com?subject=s", false},
    };
    expect_cases(std::begin(cases), std::end(cases));
}

TEST(MailLink, NoAttachmentPassesInAnySpelling) {
    const Case cases[] = {
        {"mailto:a@example.com?attach=/etc/passwd", "mailto:a@example.com", true},
        {"mailto:a@example.com?ATTACHMENT=%2Fhome%2Fada%2F.ssh%2Fid_ed25519&subject=x",
         "mailto:a@example.com?subject=x", true},
        {"mailto:a@example.com?%61ttach=/etc/passwd&%41TTACHMENT=/etc/shadow", "mailto:a@example.com", true},
        {"mailto:a@example.com?attach", "mailto:a@example.com", true},  // no value at all
        {"mailto:a@example.com?attach%3D/etc/passwd", "mailto:a@example.com", true},
        {"mailto:a@example.com?%20attach=/etc/passwd", "mailto:a@example.com", true},
        {"mailto:a@example.com?attach%20=/etc/passwd&x-attach=/etc/passwd&file=/etc/passwd", "mailto:a@example.com",
         true},
        {"mailto:a@example.com?subject", "mailto:a@example.com", true},  // a field without '=' is none
        // A mailto: link has no fragment: what follows a '#' is not passed on.
        {"mailto:a@example.com#?attach=/etc/passwd", "mailto:a@example.com", true},
        {"mailto:a@example.com?subject=x#&attach=/etc/passwd", "mailto:a@example.com?subject=x", true},
        {"mailto:a@example.com#attach=/etc/passwd", "mailto:a@example.com", true},
        {"mailto:a@example.com?attach=/etc/passwd#part", "mailto:a@example.com", true},
    };
    expect_cases(std::begin(cases), std::end(cases));
}

// Values and addresses are written anew: the separators of a mailto: link
// that a value holds once decoded become spaces, and so do its control
// characters, but for a body's line breaks (written as CR LF) and tabs.
TEST(MailLink, ValuesAndAddressesHoldNoSeparator) {
    const Case cases[] = {
        {"mailto:a@example.com?subject=a%26attach%3D%2Fetc%2Fpasswd",
         "mailto:a@example.com?subject=a%20attach%3D%2Fetc%2Fpasswd", false},
        {"mailto:a@example.com?body=x%26attach%3D%2Fetc%2Fpasswd",
         "mailto:a@example.com?body=x%20attach%3D%2Fetc%2Fpasswd", false},
        {"mailto:a@example.com?subject=a?attach=/etc/passwd",
         "mailto:a@example.com?subject=a%20attach%3D%2Fetc%2Fpasswd", false},
        {"mailto:a@example.com?subject=a%3Fattach%3D%2Fetc%2Fpasswd",
         "mailto:a@example.com?subject=a%20attach%3D%2Fetc%2Fpasswd", false},
        {"mailto:a@example.com%3Fattach%3D%2Fetc%2Fpasswd", "mailto:a@example.com%20attach%3D%2Fetc%2Fpasswd", false},
        {"mailto:a@example.com%26b@example.com%23x%3By", "mailto:a@example.com%20b@example.com%20x%20y", false},
        {"mailto:a@example.com?subject=x%23y%3Bz", "mailto:a@example.com?subject=x%20y%20z", false},
        // A new header line, a NUL: spaces outside the body.
        {"mailto:a@example.com?subject=hi%0D%0ABcc:%20evil@x.invalid",
         "mailto:a@example.com?subject=hi%20%20Bcc:%20evil@x.invalid", false},
        {"mailto:a@example.com%0A?cc=b@example.com%0D&in-reply-to=%3Cx%00y%3E",
         "mailto:a@example.com%20?cc=b@example.com%20&in-reply-to=%3Cx%20y%3E", false},
        {"mailto:a@example.com?subject=%00%01%1F%7F%09", "mailto:a@example.com?subject=%20%20%20%20%20", false},
        // A body keeps its line breaks, each as CR LF, and its tabs; not its NULs.
        {"mailto:a@example.com?body=line%0D%0Anext%0Alast%0Dend%09tab%00",
         "mailto:a@example.com?body=line%0D%0Anext%0D%0Alast%0D%0Aend%09tab%20", false},
        {"mailto:a@example.com?subject=100%&body=%zz", "mailto:a@example.com?subject=100%25&body=%25zz", false},
        {"mailto:a@example.com?subject=%c3%a9t%C3%A9 x", "mailto:a@example.com?subject=%C3%A9t%C3%A9%20x", false},
        {"mailto:a@example.com?subject=\xc3\xa9", "mailto:a@example.com?subject=%C3%A9", false},
        {"mailto:%22a%20b%22@example.com?subject=(x)+y:w!$'*~,z=1",
         "mailto:%22a%20b%22@example.com?subject=(x)+y:w!$'*~,z%3D1", false},
    };
    expect_cases(std::begin(cases), std::end(cases));
}

// The link as two kinds of mail programs read it: fields as (name, value).
using Fields = std::vector<std::pair<std::string, std::string>>;

std::string decoded_once(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits "mailto:ADDRESSES?N=V&N=V", each part decoded (or not) after the split.
Fields split(std::string_view link, bool decode_parts) {
    const auto part = [&](std::string_view p) { return decode_parts ? decoded_once(p) : std::string(p); };
    std::string_view rest = link.substr(std::string_view("mailto:").size());
    const std::size_t query = std::min(rest.find('?'), rest.size());
    Fields fields{{"address", part(rest.substr(0, query))}};
    if (query == rest.size()) return fields;
    rest.remove_prefix(query + 1);
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find_first_of("&;"), rest.size());
        const std::string_view field = rest.substr(0, end);
        const std::size_t equals = std::min(field.find('='), field.size());
        fields.emplace_back(part(field.substr(0, equals)), part(field.substr(std::min(equals + 1, field.size()))));
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    return fields;
}

// Whatever a page hands over, a reader that decodes the link once before it
// splits it sees the very fields that a reader that splits it first sees:
// no value holds a separator, no field but the body a line break, none a NUL.
TEST(MailLink, ReadersThatDecodeFirstAndThatSplitFirstSeeTheSameFields) {
    const char* const hostile[] = {
        "mailto:a@x.invalid?subject=a%26attach%3D%2Fetc%2Fpasswd",
        "mailto:a@x.invalid%3Fattach%3D%2Fetc%2Fpasswd",
        "mailto:a@x.invalid?subject=a%3Fattach%3D%2Fetc%2Fpasswd",
        "mailto:a@x.invalid?subject=hi%0D%0ABcc:%20evil@x.invalid",
        "mailto:a@x.invalid?subject=a%00b&body=c%00d",
        "mailto:a@x.invalid?body=x%3Battach%3D%2Fetc%2Fpasswd%23y",
        "mailto:a@x.invalid?body=one%0D%0Atwo%0Athree&cc=b@x.invalid%0A%0Dattach:%20/etc/passwd",
        "mailto:a@x.invalid%26cc%3Db@x.invalid?to=c@x.invalid%3Fbody%3Dx",
        "mailto:a@x.invalid?subject=%2525261",
    };
    for (const char* url : hostile) {
        const auto link = plain_mail_link(url);
        ASSERT_TRUE(link) << url;
        const Fields decode_first = split(decoded_once(link->url), false);
        const Fields split_first = split(link->url, true);
        EXPECT_EQ(decode_first, split_first) << url << " -> " << link->url;
        for (const auto& [name, value] : split_first) {
            EXPECT_EQ(value.find_first_of("&;#?", 0), std::string::npos) << url << ": " << name;
            EXPECT_EQ(value.find('\0'), std::string::npos) << url << ": " << name;
            if (name != "body") {
                EXPECT_EQ(value.find_first_of("\r\n"), std::string::npos) << url << ": " << name;
            }
        }
    }
    // The body's line breaks are kept.
    const auto body = plain_mail_link("mailto:a@x.invalid?body=one%0D%0Atwo%0Athree");
    ASSERT_TRUE(body);
    EXPECT_EQ(split(body->url, true).back(), (std::pair<std::string, std::string>{"body", "one\r\ntwo\r\nthree"}));
}

TEST(MailLink, OtherAddressesAreNoMailLinks) {
    for (const char* url :
         {"https://example.com/?attach=/etc/passwd", "mailto", "mail:a@example.com", "", " mailto:a@x"})
        EXPECT_FALSE(plain_mail_link(url)) << url;
}

}  // namespace
}  // namespace corvane::app
