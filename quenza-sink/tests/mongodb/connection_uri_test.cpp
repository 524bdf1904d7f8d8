#include "connection_uri.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "driver.hpp"

using namespace quenza;
using namespace quenza::sink::mongo;

namespace {

SinkConfig mongo_config(const std::function<void(SinkConfig&)>& edit = [](SinkConfig&) {}) {
    SinkConfig c;
    c.sink_type = SinkType::Mongodb;
    c.database = "shop";
    edit(c);
    return c;
}

}  // namespace

TEST(BuildConnectionUri, FromConfiguration) {
    struct Case {
        const char* name;
        SinkConfig config;
        const char* database;
        const char* expected;
    };
    const Case cases[] = {
        {"defaults", mongo_config(), "shop", "mongodb://localhost:27017/shop"},
        {"srv form has no port", mongo_config([](SinkConfig& c) {
             c.ssl_enabled = true;
             c.port = 1234;
         }),
         "shop", "mongodb+srv://localhost/shop"},
        {"port and auth database", mongo_config([](SinkConfig& c) {
             c.port = 27018;
             c.auth_database = "admin";
         }),
         "shop", "mongodb://localhost:27018/shop?authSource=admin"},
        {"empty auth database still appended", mongo_config([](SinkConfig& c) { c.auth_database = ""; }), "shop",
         "mongodb://localhost:27017/shop?authSource="},
        {"only user name: no credentials", mongo_config([](SinkConfig& c) { c.username = "ann"; }), "shop",
         "mongodb://localhost:27017/shop"},
        {"only password: no credentials", mongo_config([](SinkConfig& c) { c.password = "pw"; }), "shop",
         "mongodb://localhost:27017/shop"},
        {"credentials percent-encoded", mongo_config([](SinkConfig& c) {
             c.host = "db.internal";
             c.username = "a@b:c/d%e";
             c.password = "p@ss:w/rd%~._-";
         }),
         "shop", "mongodb://a%40b%3Ac%2Fd%25e:p%40ss%3Aw%2Frd%25~._-@db.internal:27017/shop"},
        {"non-ASCII and spaces encoded byte by byte", mongo_config([](SinkConfig& c) {
             c.username = "j\xc3\xb6rg";
             c.password = "a b+c";
         }),
         "shop", "mongodb://j%C3%B6rg:a%20b%2Bc@localhost:27017/shop"},
        {"srv form with credentials", mongo_config([](SinkConfig& c) {
             c.ssl_enabled = true;
             c.host = "cluster0.example.net";
             c.username = "u";
             c.password = "p";
         }),
         "shop", "mongodb+srv://u:p@cluster0.example.net/shop"},
        {"database name unchanged", mongo_config(), " sales ", "mongodb://localhost:27017/ sales "},
        {"connection string wins over every other key", mongo_config([](SinkConfig& c) {
             c.connection_string = "mongodb://other:1/elsewhere";
             c.host = "h";
             c.port = 2;
             c.username = "u";
             c.password = "p";
             c.auth_database = "admin";
             c.ssl_enabled = true;
         }),
         "shop", "mongodb://other:1/elsewhere"},
        {"empty connection string used as is", mongo_config([](SinkConfig& c) { c.connection_string = ""; }), "shop",
         ""},
    };
    for (const Case& c : cases) EXPECT_EQ(build_connection_uri(c.database, c.config), c.expected) << c.name;
}

// The driver must read back exactly the user name and password that were set.
TEST(BuildConnectionUri, DriverReadsCredentialsUnchanged) {
    const std::pair<const char*, const char*> credentials[] = {
        {"plain", "secret"},
        {"a@b", "p@ss:w/rd"},
        {"100%", "%41%"},
        {"name with space", "?#[]=&+,;"},
        {"j\xc3\xb6rg", "\xe5\xaf\x86\xe7\xa0\x81"},
    };
    for (const auto& [user, password] : credentials) {
        SinkConfig config = mongo_config([&](SinkConfig& c) {
            c.username = user;
            c.password = password;
            c.auth_database = "admin";
        });
        auto uri = Uri::parse(build_connection_uri("shop", config));
        ASSERT_TRUE(uri.ok()) << user << ": " << uri.error();
        EXPECT_STREQ(mongoc_uri_get_username(uri->get()), user);
        EXPECT_STREQ(mongoc_uri_get_password(uri->get()), password);
        EXPECT_STREQ(mongoc_uri_get_database(uri->get()), "shop");
        EXPECT_STREQ(mongoc_uri_get_auth_source(uri->get()), "admin");
    }
}

TEST(MaskConnectionUri, HidesThePasswordOnly) {
    struct Case {
        const char* uri;
        const char* masked;
    };
    const Case cases[] = {
        {"mongodb://user:pass@host:27017/db", "mongodb://user:*****@host:27017/db"},
        {"mongodb+srv://u:p%40x@cluster.example.net/db?authSource=admin",
         "mongodb+srv://u:*****@cluster.example.net/db?authSource=admin"},
        {"mongodb://localhost:27017/shop", "mongodb://localhost:27017/shop"},
        {"mongodb://h1:1,h2:2/db?replicaSet=rs", "mongodb://h1:1,h2:2/db?replicaSet=rs"},
        {"mongodb://user@host/db", "mongodb://user@host/db"},
        {"", ""},
        {"user:secret@host", "user:*****@host"},
        // A password with raw "@", ":" or "/" is hidden whole.
        {"mongodb://user:p@ss@host/db", "mongodb://user:*****@host/db"},
        {"mongodb://user:a/b:c@host/db", "mongodb://user:*****@host/db"},
        {"mongodb://user:a:b@c@h1:1,h2:2/db", "mongodb://user:*****@h1:1,h2:2/db"},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_connection_uri(c.uri), c.masked) << c.uri;
}

TEST(ConnectionSecrets, CoverEveryFormOfThePassword) {
    struct Case {
        const char* name;
        SinkConfig config;
        std::vector<std::string> secrets;
    };
    const Case cases[] = {
        {"built credentials: as given and encoded",
         mongo_config([](SinkConfig& c) {
             c.username = "u";
             c.password = "p@ss w";
         }),
         {"p@ss w", "p%40ss%20w"}},
        {"password without user name is not used", mongo_config([](SinkConfig& c) { c.password = "unused"; }), {}},
        {"empty password",
         mongo_config([](SinkConfig& c) {
             c.username = "u";
             c.password = "";
         }),
         {}},
        {"connection string: as written and decoded",
         mongo_config([](SinkConfig& c) {
             c.connection_string = "mongodb://u:p%40ss@h/db";
             c.password = "ignored";
         }),
         {"p%40ss", "p@ss"}},
        {"connection string without password",
         mongo_config([](SinkConfig& c) { c.connection_string = "mongodb://u@h/db"; }),
         {}},
    };
    for (const Case& c : cases) {
        auto secrets = connection_secrets(c.config);
        std::sort(secrets.begin(), secrets.end());
        auto expected = c.secrets;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(secrets, expected) << c.name;
    }
}

TEST(ScrubSecrets, ReplacesEveryOccurrence) {
    const std::vector<std::string> secrets = {"ab", "abcd", "p%40ss"};
    struct Case {
        const char* text;
        const char* scrubbed;
    };
    const Case cases[] = {
        {"nothing here", "nothing here"},        {"ab then ab", "***** then *****"},
        {"abcd is longer", "***** is longer"},  // the longest match, no "cd" left over
        {"user:p%40ss@host", "user:*****@host"}, {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(scrub_secrets(c.text, secrets), c.scrubbed) << c.text;
}
