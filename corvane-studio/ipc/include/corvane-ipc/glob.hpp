#pragma once
// Matching a sequence of names (path components, URL path segments) against a
// pattern of the same shape: "**" stands for any number of names, none
// included; "*" for exactly one name; anything else for itself.

#include <span>
#include <string>

namespace corvane::ipc {

bool glob_match(std::span<const std::string> pattern, std::span<const std::string> names);

}  // namespace corvane::ipc
