#pragma once
// Requests and answers as the route handlers see them: plain values, no socket.

#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>

namespace quenza::api {

namespace bhttp = boost::beast::http;

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kTextType = "text/plain; charset=utf-8";

struct Request {
    bhttp::verb method = bhttp::verb::get;
    std::string target;  //!< as sent, query included
    unsigned version = 11;
    bhttp::fields headers;
    std::string body;

    //! The target's path (before any '?'); an absolute-form target loses its scheme and authority.
    std::string_view path() const;
    //! The authority of an absolute-form target ("http://host:port/path" gives
    //! "host:port"), or nothing for the usual origin-form target ("/path").
    std::optional<std::string_view> authority() const;
    //! The text after the first '?', or empty.
    std::string_view query() const;
    std::string_view header(std::string_view name) const;

    static Request make(bhttp::verb method, std::string target, std::string body = {},
                        std::string_view content_type = {});
};

struct Response {
    unsigned status = 200;
    bhttp::fields headers;
    std::string body;

    std::string_view header(std::string_view name) const;

    static Response json(unsigned status, std::string body);
    static Response text(unsigned status, std::string body);
    //! No body and no content type.
    static Response empty(unsigned status);
};

}  // namespace quenza::api
