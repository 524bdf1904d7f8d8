// The name a Content-Disposition gives an attachment.
#include "attachment_name.hpp"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <optional>
#include <string>

namespace corvane::app {
namespace {

// The filename libsoup reads from the parameters of `disposition` (all
// after its first ';'), filename* first: what the shell read before it
// read the parameters one by one.
std::optional<std::string> libsoups_name(const std::string& disposition) {
    const auto semicolon = disposition.find(';');
    if (semicolon == std::string::npos) return std::nullopt;
    GHashTable* parameters = soup_header_parse_semi_param_list(disposition.c_str() + semicolon + 1);
    std::optional<std::string> name;
    if (const auto* v = static_cast<const char*>(g_hash_table_lookup(parameters, "filename")); v != nullptr) name = v;
    soup_header_free_param_list(parameters);
    return name;
}

TEST(AttachmentName, TheNameOfAnAttachment) {
    struct Case {
        std::string disposition;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"attachment; filename=\"report.csv\"", "report.csv"},
        {"Attachment ;filename=report.csv", "report.csv"},
        {"attachment; filename=\"a \\\"quoted\\\"; name.txt\"; size=12", "a \"quoted\"; name.txt"},
        {"attachment; filename=\"Q1/Q2 summary.csv\"", "Q1/Q2 summary.csv"},
        {"attachment; filename=\"caf\u00e9 \u65e5\u672c.txt\"", "caf\u00e9 \u65e5\u672c.txt"},
        {"attachment; filename=\"caf\xff.txt\"", "caf\xff.txt"},
        {"attachment; filename*=UTF-8''%C3%9Cberblick%20Q1%2FQ2.txt", "\u00dcberblick Q1/Q2.txt"},
        {"attachment; filename*=utf-8'en'na%C3%AFve.txt", "na\u00efve.txt"},
        {"attachment; filename*=ISO-8859-1''Gr%FC%DFe.txt", "Gr\u00fc\u00dfe.txt"},
        // filename* comes first, wherever it stands.
        {"attachment; filename=\"fallback.txt\"; filename*=UTF-8''na%C3%AFve.txt", "na\u00efve.txt"},
        {"attachment; FILENAME*=UTF-8''na%C3%AFve.txt; filename=\"fallback.txt\"", "na\u00efve.txt"},
        // One libsoup cannot read (a charset other than UTF-8 and ISO-8859-1, quotes) is none.
        {"attachment; filename*=KOI8-R''%D0; filename=\"plain.txt\"", "plain.txt"},
        {"attachment; filename*=\"UTF-8''quoted.txt\"; filename=\"plain.txt\"", "plain.txt"},
        // An empty one is none, whichever it is.
        {"attachment; filename=\"real.txt\"; filename*=UTF-8''", "real.txt"},
        {"attachment; filename*=UTF-8''; filename=real.txt", "real.txt"},
        {"attachment; filename*=UTF-8''", std::nullopt},
        {"attachment; filename=\"\"", std::nullopt},
        {"attachment; filename=\"\"; filename=\"second.txt\"", "second.txt"},
        {"attachment; filename=", std::nullopt},
        // No attachment, or no name.
        {"attachment", std::nullopt},
        {"attachment; size=12", std::nullopt},
        {"attachment; filenames=x.txt", std::nullopt},
        {"inline; filename=\"shown.txt\"", std::nullopt},
        {"attachments; filename=\"x.txt\"", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [disposition, name] : cases) {
        EXPECT_EQ(attachment_name(disposition), name) << disposition;
        // Where libsoup reads a name, it is the same.
        if (const auto read = libsoups_name(disposition); read && !read->empty() && name) {
            EXPECT_EQ(*read, *name) << disposition;
        }
    }
}

}  // namespace
}  // namespace corvane::app
