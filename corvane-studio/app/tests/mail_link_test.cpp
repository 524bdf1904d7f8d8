// What a mail link keeps on its way to the user's mail program.
#include "mail_link.hpp"

#include <gtest/gtest.h>

#include <string>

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

// Values and addresses are encoded anew: whatever a mail program decodes
// before it splits the link, it finds no separator that the page put there.
TEST(MailLink, ValuesAndAddressesHoldNoSeparator) {
    const Case cases[] = {
        {"mailto:a@example.com?body=x%26attach%3D%2Fetc%2Fpasswd",
         "mailto:a@example.com?body=x%26attach%3D%2Fetc%2Fpasswd", false},
        {"mailto:a@example.com?subject=a?attach=/etc/passwd",
         "mailto:a@example.com?subject=a%3Fattach%3D%2Fetc%2Fpasswd", false},
        {"mailto:a@example.com%3Fattach%3D/etc/passwd", "mailto:a@example.com%3Fattach%3D%2Fetc%2Fpasswd", false},
        {"mailto:a@example.com?subject=100%&body=%zz", "mailto:a@example.com?subject=100%25&body=%25zz", false},
        {"mailto:a@example.com?subject=%c3%a9t%C3%A9 x&body=line%0D%0Anext",
         "mailto:a@example.com?subject=%C3%A9t%C3%A9%20x&body=line%0D%0Anext", false},
        {"mailto:a@example.com?subject=\xc3\xa9", "mailto:a@example.com?subject=%C3%A9", false},
        {"mailto:%22a%20b%22@example.com?subject=(x)+y;z:w!$'*~",
         "mailto:%22a%20b%22@example.com?subject=(x)+y;z:w!$'*~", false},
    };
    expect_cases(std::begin(cases), std::end(cases));
}

TEST(MailLink, OtherAddressesAreNoMailLinks) {
    for (const char* url :
         {"https://example.com/?attach=/etc/passwd", "mailto", "mail:a@example.com", "", " mailto:a@x"})
        EXPECT_FALSE(plain_mail_link(url)) << url;
}

}  // namespace
}  // namespace corvane::app
