// What a mail link keeps on its way to the user's mail program.
#include "mail_link.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::app {
namespace {

TEST(MailLink, AttachmentFieldsAreRemoved) {
    const std::pair<const char*, const char*> cases[] = {
        {"mailto:someone@example.com?attach=/etc/passwd", "mailto:someone@example.com"},
        {"mailto:someone@example.com?subject=Hi&attach=/etc/passwd&body=text",
         "mailto:someone@example.com?subject=Hi&body=text"},
        {"mailto:a@example.com?attachment=%2Fhome%2Fada%2F.ssh%2Fid_ed25519&subject=x",
         "mailto:a@example.com?subject=x"},
        {"MAILTO:a@example.com?ATTACH=/etc/passwd&Attachment=/etc/shadow", "MAILTO:a@example.com"},
        // Names as the mail program reads them: percent-decoded.
        {"mailto:a@example.com?%61ttach=/etc/passwd", "mailto:a@example.com"},
        {"mailto:a@example.com?%41TTACHMENT=/etc/passwd&cc=b@example.com", "mailto:a@example.com?cc=b@example.com"},
        {"mailto:a@example.com?attach", "mailto:a@example.com"},  // no value at all
        {"mailto:?to=a@example.com&attach=/etc/passwd", "mailto:?to=a@example.com"},
        {"mailto:?attach=/etc/passwd", "mailto:"},  // nothing left to send to
        {"mailto:a@example.com?attach=/etc/passwd#part", "mailto:a@example.com#part"},
        {"mailto:a@example.com?attach=/x&attach=/y&subject=s&attachment=/z", "mailto:a@example.com?subject=s"},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(without_attachments(url), expected) << url;
}

TEST(MailLink, EverythingElseIsKept) {
    const char* kept[] = {
        "mailto:someone@example.com",
        "mailto:someone@example.com?subject=attach&body=attach%3D%2Fetc%2Fpasswd",  // only names count
        "mailto:a@example.com?attached=1&attachments=2&xattach=3",
        "mailto:a@example.com?%zzattach=1&att%ach=2",  // not valid escapes: not these names
        "mailto:a@example.com#attach=/etc/passwd",     // a fragment holds no fields
        "https://example.com/?attach=/etc/passwd",     // only mail links
        "mailto",
        "",
    };
    for (const char* url : kept) EXPECT_EQ(without_attachments(url), url) << url;
}

}  // namespace
}  // namespace corvane::app
