// Which addresses are the app's documents and downloads, what becomes of the
// others, and what of them the log may show.
#include "document_policy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::app {
namespace {

const DocumentPolicy kEmbedded({"corvane://localhost"});
const DocumentPolicy kDevServer({"http://127.0.0.1:1420/index.html"});

TEST(DocumentPolicy, OriginsAreNormalised) {
    EXPECT_EQ(kDevServer.origins(), std::vector<std::string>{"http://127.0.0.1:1420"});
    EXPECT_EQ(DocumentPolicy({"HTTP://LocalHost:80/", "not a url"}).origins(),
              std::vector<std::string>{"http://localhost"});
}

struct Case {
    const char* url;
    bool document;  // embedded / development server
    bool download;
};

TEST(DocumentPolicy, AppDocumentsAndDownloads) {
    const Case embedded[] = {
        {"corvane://localhost/index.html", true, true},
        {"corvane://localhost", true, true},
        {"CORVANE://LOCALHOST/assets/app.js", true, true},
        {"corvane://localhost.evil/index.html", false, false},
        {"corvane://other/index.html", false, false},
        {"blob:corvane://localhost/6a09c43c", false, true},  // made by the app's page
        {"blob:http://127.0.0.1:9999/6a09c43c", false, false},
        {"blob:null/6a09c43c", false, false},
        {"data:text/csv,a,b", false, false},  // no origin tells who made it
        {"about:blank", false, false},
        {"http://localhost/index.html", false, false},
        {"corvane://user@localhost/index.html", false, false},
        {"", false, false},
    };
    for (const auto& c : embedded) {
        EXPECT_EQ(kEmbedded.is_app_document(c.url), c.document) << c.url;
        EXPECT_EQ(kEmbedded.is_app_download(c.url), c.download) << c.url;
    }
    const Case dev[] = {
        {"http://127.0.0.1:1420/", true, true},           {"http://127.0.0.1:1420/settings?tab=2#x", true, true},
        {"http://127.0.0.1:1421/", false, false},         {"https://127.0.0.1:1420/", false, false},
        {"http://localhost:1420/", false, false},  // another origin, though the same machine
        {"corvane://localhost/index.html", false, false}, {"blob:http://127.0.0.1:1420/6a09c43c", false, true},
    };
    for (const auto& c : dev) {
        EXPECT_EQ(kDevServer.is_app_document(c.url), c.document) << c.url;
        EXPECT_EQ(kDevServer.is_app_download(c.url), c.download) << c.url;
    }
}

TEST(DocumentPolicy, WebAndMailAddressesAreHandedOverAnythingElseDropped) {
    const std::pair<const char*, Elsewhere> cases[] = {
        {"https://docs.example.com/guide?x=1#y", Elsewhere::HandOver},
        {"http://127.0.0.1:9999/away.html", Elsewhere::HandOver},
        {"mailto:someone@example.com?subject=hi", Elsewhere::HandOver},
        {"mailto:", Elsewhere::Drop},
        {"file:///etc/passwd", Elsewhere::Drop},
        {"javascript:alert(1)", Elsewhere::Drop},
        {"data:text/html,<p>hi</p>", Elsewhere::Drop},
        {"blob:http://127.0.0.1:1420/6a09c43c", Elsewhere::Drop},
        {"about:blank", Elsewhere::Drop},
        {"corvane://localhost/index.html", Elsewhere::Drop},
        {"ftp://example.com/file", Elsewhere::Drop},
        {"https:///nohost", Elsewhere::Drop},
        {"https://example.com/a b", Elsewhere::Drop},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(elsewhere(url), expected) << url;
}

TEST(DocumentPolicy, TheLogGetsTheOriginOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://docs.example.com/guide/secret?token=abc#part", "https://docs.example.com"},
        {"HTTP://Example.COM:80/x", "http://example.com"},
        {"http://127.0.0.1:9999/away.html?q=1", "http://127.0.0.1:9999"},
        {"blob:http://127.0.0.1:9999/6a09c43c", "http://127.0.0.1:9999"},
        {"https://user:password@example.com/", "https:"},
        {"mailto:someone@example.com?subject=private", "mailto:"},
        {"data:text/plain;base64,c2VjcmV0", "data:"},
        {"file:///home/ada/private.txt", "file:"},
        {"Corvane-Test:secret", "corvane-test:"},
        {"no scheme at all", "an address without a scheme"},
        {"", "an address without a scheme"},
    };
    for (const auto& [url, expected] : cases) EXPECT_EQ(origin_for_log(url), expected) << url;
}

}  // namespace
}  // namespace corvane::app
