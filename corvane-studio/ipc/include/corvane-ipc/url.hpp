#pragma once
// URLs as the capability check reads them: strictly, refusing anything that
// another URL parser could read differently (user information, backslashes,
// white space, encoded slashes, hosts with unusual characters).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenza-model/result.hpp"

namespace corvane::ipc {

struct Url {
    std::string scheme;                 //!< lower case
    std::string host;                   //!< lower case; "[::1]" for an IPv6 address
    std::optional<std::uint16_t> port;  //!< none when absent or the scheme's default
    std::vector<std::string> path;      //!< segments after "." and ".." are applied; "/" is {""}

    //! "scheme://host" with ":port" when one is set.
    std::string origin() const;
};

enum class UrlProblem : std::uint8_t {
    Malformed,  //!< not "scheme://host[:port][/path][?query][#fragment]" within the rules above
    UserInfo,   //!< carries "user@" or "user:password@" before the host
};

quenza::Result<Url, UrlProblem> parse_url(std::string_view text);

//! The normalised origin of a page URL or origin, none when it has none.
std::optional<std::string> origin_of(std::string_view url);

//! "http://localhost:*/**": scheme and host literally, the port literally, any
//! port with "*", the default port when left out; the path as a glob.
class UrlPattern {
public:
    static quenza::Result<UrlPattern, std::string> parse(std::string_view pattern);
    bool matches(const Url& url) const;

private:
    std::string scheme_;
    std::string host_;
    bool any_port_ = false;
    std::optional<std::uint16_t> port_;
    std::vector<std::string> path_;
};

}  // namespace corvane::ipc
