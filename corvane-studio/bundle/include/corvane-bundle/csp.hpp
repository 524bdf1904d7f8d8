#pragma once
// The Content-Security-Policy the shell sends with every page of the bundle.

#include <span>
#include <string>
#include <string_view>

#include "corvane-bundle/web_bundle.hpp"

namespace corvane::bundle {

//! Where the hosted web front lives; the page may call its preview deployments.
inline constexpr std::string_view hosting_domain = "vercel.app";

//! The policy text: default-src, script-src ('self' and one 'sha256-...' per
//! hash, in the given order), style-src, img-src, connect-src, font-src,
//! separated by "; ". Hashes come as "sha256-<base64>", without quotes.
std::string content_security_policy(std::span<const std::string_view> script_hashes);

//! The policy for this bundle's scripts.
std::string content_security_policy(const WebBundle& bundle);

}  // namespace corvane::bundle
