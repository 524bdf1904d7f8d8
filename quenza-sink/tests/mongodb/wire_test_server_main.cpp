// The wire-protocol test server as a program of its own, for tests written in
// other languages (the documentation's MongoDB example). Runs on the main thread:
// prints "port N" once listening, then answers each line "inserts" on standard
// input with one line: a JSON array of the inserts received so far, each
// {"database", "collection", "documents"} with the documents as canonical
// extended JSON. Ends at the end of its input.
#include <cstdio>
#include <iostream>
#include <string>

#include "wire_test_server.hpp"

namespace {

// A database or collection name as a JSON string.
std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
            continue;
        }
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

std::string inserts_json(const quenza::sink::mongo_test::WireTestServer& server) {
    std::string out = "[";
    bool first_insert = true;
    for (const auto& insert : server.inserts()) {
        if (!first_insert) out += ",";
        first_insert = false;
        out += "{\"database\":" + json_string(insert.database) + ",\"collection\":" + json_string(insert.collection) +
               ",\"documents\":[";
        bool first_document = true;
        for (const auto& document : insert.documents) {
            if (!first_document) out += ",";
            first_document = false;
            out += quenza::sink::mongo_test::canonical_json(document.data(), document.size());
        }
        out += "]}";
    }
    return out + "]";
}

}  // namespace

int main() {
    quenza::sink::mongo_test::WireTestServer server;
    std::cout << "port " << server.port() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "inserts") std::cout << inserts_json(server) << std::endl;
    }
    return 0;
}
