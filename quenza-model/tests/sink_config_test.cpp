// The one-line log form of a sink configuration.
#include "quenza-model/sink_config.hpp"

#include <gtest/gtest.h>

using namespace quenza;

// Each configuration is compared with its complete log line, so a renamed label, a changed default
// or a different field order fails here. Fields left unset pin the defaults: the first case
// expects csv_header true and batch_size 1000 without setting either.
TEST(SinkConfigLogForm, ShowsEveryFieldAndHidesSecrets) {
    SinkConfig csv;
    csv.output_directory = "out";
    csv.csv_delimiter = U';';

    SinkConfig mongo;
    mongo.sink_type = SinkType::Mongodb;
    mongo.connection_string = "mongodb://u:secret@h";
    mongo.host = "h";
    mongo.port = 27017;
    mongo.username = "admin";
    mongo.password = "";  // present, even when empty: still masked
    mongo.ssl_enabled = true;
    // False and 0 differ from the defaults the first case shows, so the log line has to take them
    // from the configuration.
    mongo.csv_header = false;
    mongo.batch_size = 0;

    struct Case {
        const char* name;
        SinkConfig config;
        const char* text;
    } cases[] = {
        {"csv example", csv,
         "SinkConfig { sink_type: Csv, connection_string: None, host: None, port: None, database: None, "
         "username: None, password: None, schema: None, auth_database: None, ssl_enabled: false, "
         "output_directory: Some(\"out\"), file_name_pattern: None, json_format: None, csv_delimiter: Some(';'), "
         "csv_header: true, parquet_compression: None, batch_size: 1000 }"},
        {"password and connection string masked, user name in the clear", mongo,
         "SinkConfig { sink_type: Mongodb, connection_string: Some(\"*****\"), host: Some(\"h\"), port: Some(27017), "
         "database: None, username: Some(\"admin\"), password: Some(\"*****\"), schema: None, auth_database: None, "
         "ssl_enabled: true, output_directory: None, file_name_pattern: None, json_format: None, csv_delimiter: None, "
         "csv_header: false, parquet_compression: None, batch_size: 0 }"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sink_config_debug(c.config), c.text) << c.name;
        // Only the connection string of the second case contains this word; the password there is
        // empty, so its masking is checked by the full comparison above.
        EXPECT_EQ(sink_config_debug(c.config).find("secret"), std::string::npos) << c.name;
    }
}

// Host covers escaping inside a string and csv_delimiter escaping of a single character, because
// the two quote differently.
TEST(SinkConfigLogForm, EscapesWhatDoesNotPrint) {
    struct Case {
        const char* name;
        // A std::string keeps its length, which lets the short-escape case carry a leading NUL; a
        // plain C string would end there.
        std::string host;
        const char* shown;
    } cases[] = {
        {"quote and backslash", "a\"b\\c'", R"(Some("a\"b\\c'"))"},
        {"short escapes", std::string("\0\t\r\n", 4), R"(Some("\0\t\r\n"))"},
        {"other control characters", "\x07\x1b\x7f\xc2\x85", R"(Some("\u{7}\u{1b}\u{7f}\u{85}"))"},
        {"spaces other than the space", " \xc2\xa0\xe2\x80\x83", R"(Some(" \u{a0}\u{2003}"))"},
        {"format characters and separators", "\xe2\x80\x8b\xe2\x80\xa8\xe2\x80\xa9\xef\xbb\xbf",
         R"(Some("\u{200b}\u{2028}\u{2029}\u{feff}"))"},
        {"combining mark", "e\xcc\x81", R"(Some("e\u{301}"))"},
        {"private use and unassigned", "\xee\x80\x80\xcd\xb8\xf4\x8f\xbf\xbf", R"(Some("\u{e000}\u{378}\u{10ffff}"))"},
        {"printable non-ASCII unchanged", "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80",
         "Some(\"\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80\")"},
        {"invalid UTF-8 shows the replacement character", "a\xffz", "Some(\"a\xef\xbf\xbdz\")"},
    };
    for (const Case& c : cases) {
        SinkConfig config;
        config.host = c.host;
        const std::string text = sink_config_debug(config);
        // The label before and the next label after the value make this match the entire host
        // text, so extra or missing characters at either end fail too.
        EXPECT_NE(text.find(std::string("host: ") + c.shown + ", port:"), std::string::npos) << c.name << "\n" << text;
    }

    // Quote rules swap for a single character: the apostrophe is escaped and the double quote is
    // not, the reverse of the host cases above.
    struct CharCase {
        char32_t delimiter;
        const char* shown;
    } chars[] = {
        {U'\'', R"(Some('\''))"},          {U'"', R"(Some('"'))"},
        {U'\t', R"(Some('\t'))"},          {U'\\', R"(Some('\\'))"},
        {U'\u0301', R"(Some('\u{301}'))"}, {U'\u00e9', "Some('\xc3\xa9')"},
    };
    for (const CharCase& c : chars) {
        SinkConfig config;
        config.csv_delimiter = c.delimiter;
        const std::string text = sink_config_debug(config);
        // As with host, the following label pins the end of the value.
        EXPECT_NE(text.find(std::string("csv_delimiter: ") + c.shown + ", csv_header"), std::string::npos) << text;
    }
}
