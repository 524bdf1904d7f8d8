// A response header's value as its server sent it, read back from what
// WebKit hands over.
#include "sent_header.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <string>
#include <utility>

#include "attachment_name.hpp"
#include "download_name.hpp"
#include "quenza-model/utf8.hpp"

namespace corvane::app {
namespace {

// What WebKit hands the shell for a value libsoup gives it: each byte taken
// as a Latin-1 character, written as UTF-8.
std::string as_webkit_hands(std::string_view value) {
    std::string handed;
    for (const char byte : value) quenza::utf8::append(handed, static_cast<unsigned char>(byte));
    return handed;
}

// The Content-Disposition of a response whose head holds `raw` as it is, as
// libsoup receives it.
std::string as_libsoup_receives(const std::string& raw) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Disposition: " + raw + "\r\n\r\n";
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    std::string value;
    guint status = 0;
    g_autofree char* reason = nullptr;
    if (soup_headers_parse_response(head.data(), static_cast<int>(head.size()), headers, nullptr, &status, &reason)) {
        const char* v = soup_message_headers_get_one(headers, "Content-Disposition");
        value = v != nullptr ? v : "<none>";
    }
    soup_message_headers_unref(headers);
    return value;
}

TEST(SentHeader, WebKitsWritingIsReadBack) {
    const std::string values[] = {
        "attachment; filename=\"report.csv\"",
        "attachment; filename=\"caf\u00e9 \u65e5\u672c.txt\"",
        "attachment; filename=\"\u00dcberweisung M\u00e4rz.pdf\"",
        "attachment; filename=\"\u043e\u0442\u0447\u0451\u0442.csv\"",
        "attachment; filename=\"\u00fc\U0001f600\u00ff.txt\"",
        "",
    };
    for (const std::string& value : values) EXPECT_EQ(sent_header_value(as_webkit_hands(value)), value) << value;
}

// What is no writing of WebKit's is taken as it is: characters from U+0100
// on, and Latin-1 characters whose bytes are no UTF-8.
TEST(SentHeader, AnyOtherValueIsTakenAsItIs) {
    const std::string values[] = {"caf\u00e9.txt", "\u65e5\u672c.txt", "\u00c3\u00a9\u65e5.txt", "\u00ff"};
    for (const std::string& value : values) EXPECT_EQ(sent_header_value(value), value) << value;
}

// libsoup writes each byte that is no part of a UTF-8 character as U+FFFD;
// it goes back to a byte that is none either.
TEST(SentHeader, AByteLibsoupReplacedIsNoUtf8Again) {
    EXPECT_EQ(as_libsoup_receives("caf\xe9 \xff.txt"), "caf\uFFFD \uFFFD.txt");
    EXPECT_EQ(sent_header_value(as_webkit_hands(as_libsoup_receives("caf\xe9 \xff.txt"))),
              std::string("caf") + kNotUtf8Byte + " " + kNotUtf8Byte + ".txt");
    EXPECT_EQ(sent_header_value("\uFFFD"), std::string(1, kNotUtf8Byte));
}

// From the server's bytes to the file's name: libsoup receives the head,
// WebKit hands its value over, the shell reads the name. The names are
// those the server sent, through download_name.hpp's rules only.
TEST(SentHeader, AnAttachmentIsSavedUnderTheNameItsServerSent) {
    const std::pair<std::string, std::string> cases[] = {
        {"attachment; filename=\"caf\u00e9 \u65e5\u672c.txt\"", "caf\u00e9 \u65e5\u672c.txt"},
        {"attachment; filename=\"\u00dcberweisung M\u00e4rz.pdf\"", "\u00dcberweisung M\u00e4rz.pdf"},
        {"attachment; filename=\"\u043e\u0442\u0447\u0451\u0442.csv\"", "\u043e\u0442\u0447\u0451\u0442.csv"},
        {"attachment; filename=\"caf\xe9 \xff.txt\"", "caf_ _.txt"},
        {"attachment; filename=\"Q1/Q2\u2013Bericht.pdf\"", "Q1_Q2\u2013Bericht.pdf"},
        {"attachment; filename*=UTF-8''%C3%9Cberblick%20%E2%9C%93.txt", "\u00dcberblick \u2713.txt"},
        {"attachment; filename*=UTF-8''caf%E9.txt", "caf_.txt"},
        {"attachment; filename*=iso-8859-1''Gr%FC%DFe.txt", "Gr\u00fc\u00dfe.txt"},
        {"attachment; filename=\"x.txt\"; filename*=UTF-8''%EF%BF%BD.txt", "\uFFFD.txt"},
    };
    for (const auto& [raw, expected] : cases) {
        const auto name = attachment_name(sent_header_value(as_webkit_hands(as_libsoup_receives(raw))));
        ASSERT_TRUE(name) << raw;
        EXPECT_EQ(plain_file_name(*name), expected) << raw;
    }
}

}  // namespace
}  // namespace corvane::app
