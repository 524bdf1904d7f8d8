#pragma once
// Cross-origin answers: which web pages may call the API from a browser.
//
// The server writes files wherever a posted job says, so only the pages that
// the user allowed get access-control headers: by default the desktop shell's
// own pages and the web UI's development server on port 1420; every other page
// only when named with --cors-origin.

#include <string>
#include <string_view>
#include <vector>

#include "http/message.hpp"

namespace quenza::api {

class CorsPolicy {
public:
    //! Allowed origins, one entry each: "*" (any origin), an exact origin such
    //! as "corvane://localhost", or an origin ending in ":*" for any port (or
    //! none), such as "http://localhost:*". No entries: the defaults.
    explicit CorsPolicy(std::vector<std::string> entries);
    //! The defaults.
    CorsPolicy() : CorsPolicy(std::vector<std::string>{}) {}

    static std::vector<std::string> default_origins();

    bool allows(std::string_view origin) const;

    //! The answer to an OPTIONS request, whatever its path: 200, empty body,
    //! the allow headers only for an allowed origin.
    Response preflight(const Request& request) const;
    //! Adds the allow-origin header (allowed origins only) and vary.
    void decorate(std::string_view origin, bhttp::fields& headers) const;

private:
    struct Entry {
        std::string origin;  //!< lower case; without ":*" for a wildcard port
        bool any_port = false;
    };
    std::vector<Entry> entries_;
    bool any_origin_ = false;
};

}  // namespace quenza::api
