/*
 * Builds the policy as one string that grows from left to right, directive by directive in a fixed
 * order, with the script hashes taken from the caller or from the bundle.
 */
#include "corvane-bundle/csp.hpp"

#include <initializer_list>

namespace corvane::bundle {

namespace {

void add_directive(std::string& policy, std::string_view name, std::initializer_list<std::string_view> sources) {
    // The separator goes in front of each directive but the first, so the text never ends in one.
    if (!policy.empty()) {
        policy += "; ";
    }
    policy += name;
    for (std::string_view source : sources) {
        policy += ' ';
        policy += source;
    }
}

}  // namespace

std::string content_security_policy(std::span<const std::string_view> script_hashes) {
    std::string policy;
    add_directive(policy, "default-src", {"'self'", "ipc:", "corvane:"});

    add_directive(policy, "script-src", {"'self'"});
    // Hashes are appended to the end of the text, so they belong to script-src only while it is
    // the last directive added. With no hashes, 'self' stands alone.
    for (std::string_view hash : script_hashes) {
        policy += " '";
        policy += hash;
        policy += '\'';
    }

    add_directive(policy, "style-src", {"'self'", "'unsafe-inline'", "blob:", "data:", "asset:"});
    add_directive(policy, "img-src",
                  {"'self'", "asset:", "data:", "blob:", "http://127.0.0.1:*", "http://localhost:*"});

    const std::string hosted = "https://*." + std::string(hosting_domain);
    add_directive(
        policy, "connect-src",
        {"'self'", "ipc:", "ipc://localhost", "corvane:", "http://127.0.0.1:*", "http://localhost:*", hosted});

    add_directive(policy, "font-src", {"'self'", "data:"});
    return policy;
}

std::string content_security_policy(const WebBundle& bundle) { return content_security_policy(bundle.script_hashes); }

}  // namespace corvane::bundle
