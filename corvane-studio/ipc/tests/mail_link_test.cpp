// What a mail link keeps on its way to the user's mail program.
#include "corvane-ipc/mail_link.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "quenza-model/ascii.hpp"

namespace corvane::ipc {
namespace {

// ---------------------------------------------------------------------------
// The link as the two kinds of mail programs read it: the address and the
// fields as (name, value).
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

// "mailto:ADDRESSES?N=V&N=V" split at the first '?' and then at each of
// `separators`; each part decoded after the split when `decode_parts`.
Fields split(std::string_view link, std::string_view separators, bool decode_parts) {
    const auto part = [&](std::string_view p) { return decode_parts ? decoded_once(p) : std::string(p); };
    std::string_view rest = link.substr(std::string_view("mailto:").size());
    const std::size_t query = std::min(rest.find('?'), rest.size());
    Fields fields{{"address", part(rest.substr(0, query))}};
    if (query == rest.size()) return fields;
    rest.remove_prefix(query + 1);
    while (true) {
        const std::size_t end = std::min(rest.find_first_of(separators), rest.size());
        const std::string_view field = rest.substr(0, end);
        const std::size_t equals = field.find('=');
        if (equals != std::string_view::npos)
            fields.emplace_back(part(field.substr(0, equals)), part(field.substr(equals + 1)));
        if (end == rest.size()) break;
        rest.remove_prefix(end + 1);
    }
    return fields;
}

// As RFC 6068 reads it: split at '&', then each part decoded.
Fields split_first(std::string_view link) { return split(link, "&", true); }

// As a program that decodes the whole link once and then splits it, at any
// of '?', '&' and ';'.
Fields decode_first(std::string_view link) { return split(decoded_once(link), "?&;", false); }

// The fields of `fields` that a mail program acts on, by name, as the most
// lenient of them reads a name: spaces around it skipped, decoded once more,
// without case.
std::vector<std::string> acted_on(const Fields& fields) {
    std::vector<std::string> names;
    for (const auto& [raw, value] : fields) {
        std::string name = decoded_once(raw);
        const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
        name.erase(name.begin(), std::find_if_not(name.begin(), name.end(), space));
        name.erase(std::find_if_not(name.rbegin(), name.rend(), space).base(), name.end());
        std::transform(name.begin(), name.end(), name.begin(), quenza::ascii::to_lower);
        if (name == "address" || std::ranges::find(kActedOnFields, name) != kActedOnFields.end()) names.push_back(name);
    }
    return names;
}

// Whatever the link, a program that decodes it first acts on the very fields
// that one that splits it first acts on (its values may end early, at a
// separator that opens no field: that is what decoding first costs), and
// neither on an attachment.
void expect_the_same_fields_either_way(std::string_view url, std::string_view link) {
    const auto split = acted_on(split_first(link));
    EXPECT_EQ(acted_on(decode_first(link)), split) << url << " -> " << link;
    for (const std::string& name : split) EXPECT_FALSE(name.starts_with("attach")) << url << " -> " << link;
}

// ---------------------------------------------------------------------------
// A table: a link a page offers, the link handed to the mail program, and
// what a program that splits it first, as RFC 6068 says, reads from it.
struct Case {
    const char* name;  //!< what the case shows
    const char* url;
    const char* handed;
    Fields read;
};

void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const auto link = plain_mail_link(c.url);
        ASSERT_TRUE(link) << c.name;
        EXPECT_EQ(link->url, c.handed) << c.name;
        EXPECT_EQ(split_first(link->url), c.read) << c.name;
        expect_the_same_fields_either_way(c.url, link->url);
    }
}

// The user's text, however many question marks, ampersands, semicolons,
// hashes and addresses it holds, reaches the mail program byte for byte.
TEST(MailLink, TheUsersTextArrivesWhole) {
    expect_cases({
        {"a question, an ampersand, hashes, a semicolon and a percent sign",
         "mailto:someone@example.org?subject=Q%26A%3A%20can%20we%20meet%3F&body=Hi%2C%0Asee%20%2312%20%26%20%2313%3B%"
         "2050%25%20done",
         "mailto:someone@example.org?subject=Q%26A:%20can%20we%20meet%3F&body=Hi,%0D%0Asee%20%2312%20%26%20%2313%3B%"
         "2050%25%20done",
         {{"address", "someone@example.org"},
          {"subject", "Q&A: can we meet?"},
          {"body", "Hi,\r\nsee #12 & #13; 50% done"}}},
        {"a web address with a query in a body",
         "mailto:someone@example.org?body=https%3A%2F%2Fx.org%2F%3Fa%3D1%26b%3D2",
         "mailto:someone@example.org?body=https:%2F%2Fx.org%2F%3Fa%3D1%26b%3D2",
         {{"address", "someone@example.org"}, {"body", "https://x.org/?a=1&b=2"}}},
        {"a hash",
         "mailto:someone@example.org?subject=C%23",
         "mailto:someone@example.org?subject=C%23",
         {{"address", "someone@example.org"}, {"subject", "C#"}}},
        {"separators followed by other names, or by a field's name without '='",
         "mailto:a@example.org?subject=to%20do%3B%20cc%20me%3F%20%26body&body=ask%3Fsubject%26bcc%20list%3Bto-do%3D1",
         "mailto:a@example.org?subject=to%20do%3B%20cc%20me%3F%20%26body&body=ask%3Fsubject%26bcc%20list%3Bto-do%3D1",
         {{"address", "a@example.org"}, {"subject", "to do; cc me? &body"}, {"body", "ask?subject&bcc list;to-do=1"}}},
        {"names that only begin like a field's",
         "mailto:a@example.org?body=%26attachments%3D2%26x-attach%3D1%26bccx%3D3%26to.do%3D4",
         "mailto:a@example.org?body=%26attachments%3D2%26x-attach%3D1%26bccx%3D3%26to.do%3D4",
         {{"address", "a@example.org"}, {"body", "&attachments=2&x-attach=1&bccx=3&to.do=4"}}},
        {"an address with a plus and a comma",
         "mailto:ada+news@example.org,%22Grace%20H.%22%20%3Cgrace@example.org%3E?cc=c%2Bd@example.org",
         "mailto:ada%2Bnews@example.org,%22Grace%20H.%22%20%3Cgrace@example.org%3E?cc=c%2Bd@example.org",
         {{"address", "ada+news@example.org,\"Grace H.\" <grace@example.org>"}, {"cc", "c+d@example.org"}}},
        {"a '%' that encodes nothing, and text as it stands",
         "mailto:a@example.org?subject=100%&body=1+1=2 (%zz) \xc3\xa9",
         "mailto:a@example.org?subject=100%25&body=1%2B1%3D2%20(%25zz)%20%C3%A9",
         {{"address", "a@example.org"}, {"subject", "100%"}, {"body", "1+1=2 (%zz) \xc3\xa9"}}},
        {"a body keeps its control characters, its line breaks as CR LF",
         "mailto:a@example.org?body=one%0D%0Atwo%0Athree%0Dfour%09tab%1B%00end",
         "mailto:a@example.org?body=one%0D%0Atwo%0D%0Athree%0D%0Afour%09tab%1B%00end",
         {{"address", "a@example.org"}, {"body", std::string("one\r\ntwo\r\nthree\r\nfour\ttab\x1b") + '\0' + "end"}}},
    });
}

// What could give a program that decodes first a field of its own is
// changed, and only that: the separator before the name becomes a space,
// and so does a control character outside a body.
TEST(MailLink, OnlyWhatWouldOpenAFieldIsChanged) {
    expect_cases({
        {"'&' and a field's name, in a subject",
         "mailto:a@x.invalid?subject=a%26attach%3D%2Fetc%2Fpasswd",
         "mailto:a@x.invalid?subject=a%20attach%3D%2Fetc%2Fpasswd",
         {{"address", "a@x.invalid"}, {"subject", "a attach=/etc/passwd"}}},
        {"'&bcc=' in a body",
         "mailto:a@x.invalid?body=hi%26bcc%3Devil@x.invalid",
         "mailto:a@x.invalid?body=hi%20bcc%3Devil@x.invalid",
         {{"address", "a@x.invalid"}, {"body", "hi bcc=evil@x.invalid"}}},
        {"'?' and a field's name, spaces and any case",
         "mailto:a@x.invalid?subject=x%3FSubject%20%3Dy&body=z%26%20%09BCC%20%3De@x.invalid",
         "mailto:a@x.invalid?subject=x%20Subject%20%3Dy&body=z%20%20%09BCC%20%3De@x.invalid",
         {{"address", "a@x.invalid"}, {"subject", "x Subject =y"}, {"body", "z  \tBCC =e@x.invalid"}}},
        {"';' and a field's name, unencoded in the page's link",
         "mailto:a@x.invalid?subject=x;attachment=/etc/passwd&body=y?in-reply-to=1",
         "mailto:a@x.invalid?subject=x%20attachment%3D%2Fetc%2Fpasswd&body=y%20in-reply-to%3D1",
         {{"address", "a@x.invalid"}, {"subject", "x attachment=/etc/passwd"}, {"body", "y in-reply-to=1"}}},
        {"in an address",
         "mailto:a@x.invalid%3Fattach%3D%2Fetc%2Fpasswd%3Bcc%3Db@x.invalid",
         "mailto:a@x.invalid%20attach%3D%2Fetc%2Fpasswd%20cc%3Db@x.invalid",
         {{"address", "a@x.invalid attach=/etc/passwd cc=b@x.invalid"}}},
        {"a name a second decoding makes",
         "mailto:a@x.invalid?body=x%26%2561ttach%3D%2Fetc%2Fpasswd",
         "mailto:a@x.invalid?body=x%20%2561ttach%3D%2Fetc%2Fpasswd",
         {{"address", "a@x.invalid"}, {"body", "x %61ttach=/etc/passwd"}}},
        {"a separator that a changed one leaves before a name",
         "mailto:a@x.invalid?body=x%26%26%3Bbcc%3De",
         "mailto:a@x.invalid?body=x%20%20%20bcc%3De",
         {{"address", "a@x.invalid"}, {"body", "x   bcc=e"}}},
        {"line breaks around a name in a body",
         "mailto:a@x.invalid?body=x%26%0D%0Ato%0A%3De",
         "mailto:a@x.invalid?body=x%20%0D%0Ato%0D%0A%3De",
         {{"address", "a@x.invalid"}, {"body", "x \r\nto\r\n=e"}}},
        {"a new header line outside a body",
         "mailto:a@x.invalid?subject=hi%0D%0ABcc:%20evil@x.invalid",
         "mailto:a@x.invalid?subject=hi%20%20Bcc:%20evil@x.invalid",
         {{"address", "a@x.invalid"}, {"subject", "hi  Bcc: evil@x.invalid"}}},
        {"control characters outside a body, a line break before a name",
         "mailto:a@x.invalid%0A?cc=b@x.invalid%0D&in-reply-to=%3Cx%00y%3E&subject=%01%1F%7F%09&to=c%26%0Acc%3Dd",
         "mailto:a@x.invalid%20?cc=b@x.invalid%20&in-reply-to=%3Cx%20y%3E&subject=%20%20%20%20&to=c%20%20cc%3Dd",
         {{"address", "a@x.invalid "},
          {"cc", "b@x.invalid "},
          {"in-reply-to", "<x y>"},
          {"subject", "    "},
          {"to", "c  cc=d"}}},
    });
}

// Whatever a page hands over, a program that decodes the link first acts on
// no field that one that splits it first does not.
TEST(MailLink, ProgramsThatDecodeFirstActOnNoFieldOfTheirOwn) {
    const char* const hostile[] = {
        "mailto:a@x.invalid?subject=a%26attach%3D%2Fetc%2Fpasswd",
        "mailto:a@x.invalid%3Fattach%3D%2Fetc%2Fpasswd",
        "mailto:a@x.invalid?subject=a%3Fattach%3D%2Fetc%2Fpasswd",
        "mailto:a@x.invalid?subject=a%00b&body=c%00d%26bcc%3Dx",
        "mailto:a@x.invalid?body=x%3Battach%3D%2Fetc%2Fpasswd%23y",
        "mailto:a@x.invalid?body=one%0D%0Atwo%0Athree&cc=b@x.invalid%0A%0Dattach:%20/etc/passwd",
        "mailto:a@x.invalid%26cc%3Db@x.invalid?to=c@x.invalid%3Fbody%3Dx",
        "mailto:a@x.invalid?subject=%2525261%26%252562cc%3D1",
        "mailto:a@x.invalid?body=%26%20%20%26%26%20%3B%3F%20%20To%20%20%3Dx",
        "mailto:a@x.invalid?body=%26%2520bcc%253D%26%20%2562cc%20%3D1",
        "mailto:?body=%3Fsubject%3D%26%3Bsubject%3D%3F%3Fsubject%3D",
    };
    for (const char* url : hostile) {
        const auto link = plain_mail_link(url);
        ASSERT_TRUE(link) << url;
        expect_the_same_fields_either_way(url, link->url);
    }
}

// ---------------------------------------------------------------------------
struct KeptCase {
    const char* url;
    const char* expected;
    bool left_out;
};

void expect_kept(const std::vector<KeptCase>& cases) {
    for (const KeptCase& c : cases) {
        const auto link = plain_mail_link(c.url);
        ASSERT_TRUE(link) << c.url;
        EXPECT_EQ(link->url, c.expected) << c.url;
        EXPECT_EQ(link->left_out, c.left_out) << c.url;
    }
}

TEST(MailLink, OnlyTheFieldsOfAPlainMessageAreKept) {
    expect_kept({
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
    });
}

TEST(MailLink, NoAttachmentPassesInAnySpelling) {
    expect_kept({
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
    });
}

// A link that holds nothing to change says so; one that does, too.
TEST(MailLink, ItTellsWhetherAnythingWasChanged) {
    const std::pair<const char*, bool> cases[] = {
        {"mailto:a@example.org?subject=Q%26A%3A%20can%20we%20meet%3F&body=see%20%2312%0A", false},
        {"mailto:a@example.org?attach=/etc/passwd", false},
        {"mailto:a@example.org?subject=a%26bcc%3Db", true},
        {"mailto:a@example.org?subject=a%0Ab", true},
    };
    for (const auto& [url, changed] : cases) EXPECT_EQ(plain_mail_link(url)->changed, changed) << url;
}

// A long run of separators is read in time proportional to its length.
TEST(MailLink, LongRunsOfSeparatorsAreReadInLinearTime) {
    std::string url = "mailto:a@x.invalid?body=";
    for (int i = 0; i < 200000; ++i) url += "%26%20";
    url += "bcc%3Dx";
    const auto link = plain_mail_link(url);
    ASSERT_TRUE(link);
    EXPECT_EQ(split_first(link->url).back().second, std::string(400000, ' ') + "bcc=x");
}

TEST(MailLink, OtherAddressesAreNoMailLinks) {
    for (const char* url :
         {"https://example.com/?attach=/etc/passwd", "mailto", "mail:a@example.com", "", " mailto:a@x"})
        EXPECT_FALSE(plain_mail_link(url)) << url;
}

}  // namespace
}  // namespace corvane::ipc
