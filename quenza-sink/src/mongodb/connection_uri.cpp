/*
 * Builds the MongoDB connection string for a sink configuration and keeps its password out of
 * logs. Building the string and collecting its secrets follow the same choice: a given connection
 * string wins over the separate fields, and credentials count only when user name and password are
 * both set. Masking and secret collection share one search for the user information, so they agree
 * on where a password starts and ends. Scrubbing then applies the collected secrets to arbitrary
 * text.
 */
#include "connection_uri.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

namespace quenza::sink::mongo {
namespace {

constexpr std::string_view kMask = "*****";

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes leniently: a "%" without two hexadecimal digits after it is copied as it stands.
// "p%40ss" becomes "p@ss", while "50%" and "%zz" stay unchanged.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_digit(text[i + 1]);
            const int lo = hex_digit(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Where the user information of a connection string lies: from after "://"
// (or the start) up to the last "@". The last one, because a password may hold
// an unescaped "@"; an "@" in the options only makes the mask hide more.
struct UserInfo {
    std::size_t colon;  //!< the ":" that ends the user name
    std::size_t at;     //!< the "@" that ends the password
};

std::optional<UserInfo> find_user_info(std::string_view uri) {
    const std::size_t scheme_end = uri.find("://");
    const std::size_t start = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
    const std::size_t at = uri.rfind('@');
    if (at == std::string_view::npos || at < start) return std::nullopt;
    // The first colon ends the user name; later ones are part of the password, as in "u:a:b@h".
    const std::size_t colon = uri.find(':', start);
    if (colon == std::string_view::npos || colon > at) return std::nullopt;
    return UserInfo{colon, at};
}

void add_secret(std::vector<std::string>& secrets, std::string s) {
    // An empty text could never match in scrub_secrets, and the two forms of a password are equal
    // when nothing in it needs encoding, so one copy is enough.
    if (s.empty() || std::find(secrets.begin(), secrets.end(), s) != secrets.end()) return;
    secrets.push_back(std::move(s));
}

}  // namespace

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // As an unsigned char, a byte above 0x7F still gives valid indexes into kHex, where a
        // negative char would not: 0xC3 becomes "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

std::string build_connection_uri(std::string_view database_name, const SinkConfig& config) {
    if (config.connection_string) return *config.connection_string;

    std::string uri = config.ssl_enabled ? "mongodb+srv://" : "mongodb://";
    if (config.username && config.password) {
        // Encoding keeps a "@", ":" or "/" in the credentials from being read as a delimiter of
        // the URI.
        uri += percent_encode(*config.username);
        uri += ':';
        uri += percent_encode(*config.password);
        uri += '@';
    }
    uri += config.host ? std::string_view(*config.host) : std::string_view("localhost");
    if (!config.ssl_enabled) fmt::format_to(std::back_inserter(uri), ":{}", config.port.value_or(27017));
    uri += '/';
    uri += database_name;
    if (config.auth_database) {
        uri += "?authSource=";
        uri += *config.auth_database;
    }
    return uri;
}

std::string mask_connection_uri(std::string_view uri) {
    auto info = find_user_info(uri);
    if (!info) return std::string(uri);
    return fmt::format("{}:{}{}", uri.substr(0, info->colon), kMask, uri.substr(info->at));
}

std::vector<std::string> connection_secrets(const SinkConfig& config) {
    std::vector<std::string> secrets;
    if (config.connection_string) {
        const std::string_view uri = *config.connection_string;
        if (auto info = find_user_info(uri)) {
            const std::string_view password = uri.substr(info->colon + 1, info->at - info->colon - 1);
            add_secret(secrets, std::string(password));
            // The decoded form is listed too, since an error text may quote the password as it
            // reads after parsing.
            add_secret(secrets, percent_decode(password));
        }
    } else if (config.username && config.password) {
        add_secret(secrets, *config.password);
        add_secret(secrets, percent_encode(*config.password));
    }
    return secrets;
}

std::string scrub_secrets(std::string text, std::span<const std::string> secrets) {
    if (secrets.empty()) return text;
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        // The longest secret that starts here, so one inside another leaves no remainder.
        std::size_t match = 0;
        for (const std::string& secret : secrets)
            if (secret.size() > match && text.compare(i, secret.size(), secret) == 0) match = secret.size();
        if (match) {
            out += kMask;
            // Jumps past the whole match, so a match never starts inside text that is already
            // masked.
            i += match;
        } else {
            out.push_back(text[i++]);
        }
    }
    return out;
}

}  // namespace quenza::sink::mongo
