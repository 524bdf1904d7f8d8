/*
 * Finds the route for a method and path. The constructor splits each pattern into segments once;
 * match splits the path the same way, picks the most specific fitting pattern, then looks for the
 * method among the rows with that pattern, and only then decodes the captures. Literal segments
 * are compared with the path as it was sent, without decoding.
 */
#include "http/router.hpp"

#include <fmt/format.h>

#include "http/percent.hpp"

namespace quenza::api {
namespace {

// A bare "{}" has size 2 and counts as literal text.
bool is_capture(std::string_view segment) { return segment.size() > 2 && segment.front() == '{'; }

std::vector<std::string> split_pattern(std::string_view pattern) {
    std::vector<std::string> out;
    // Drops the leading slash, so a pattern must not be empty. "/a/{b}" gives "a" and "{b}"; "/"
    // gives one empty segment.
    pattern.remove_prefix(1);
    while (true) {
        const std::size_t slash = pattern.find('/');
        out.emplace_back(pattern.substr(0, slash));
        if (slash == std::string_view::npos) break;
        pattern.remove_prefix(slash + 1);
    }
    return out;
}

// The views point into the caller's path. A path without a leading slash gives no segments and so
// fits no route, since split_pattern yields at least one. "/a/" gives "a" and "", so it differs
// from "/a".
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> out;
    if (path.empty() || path.front() != '/') return out;
    path.remove_prefix(1);
    while (true) {
        const std::size_t slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

}  // namespace

Router::Router(std::vector<Route> routes) {
    entries_.reserve(routes.size());
    for (const Route& r : routes) entries_.push_back(Entry{r, split_pattern(r.pattern)});
}

std::variant<RouteMatch, Response> Router::match(bhttp::verb method, std::string_view path) const {
    const std::vector<std::string_view> segments = split_path(path);

    // Of the patterns that fit the path, the one with literal segments where
    // the others capture wins, comparing from the left: ".../run/{job_id}/{run_id}"
    // takes "/api/v1/jobs/datagen/run/sample/x" from ".../{job_id}/sample/{entity}".
    const Entry* best = nullptr;
    for (const Entry& route : entries_) {
        if (route.segments.size() != segments.size()) continue;
        bool fits = true;
        for (std::size_t i = 0; i < segments.size() && fits; ++i) {
            const std::string& p = route.segments[i];
            fits = is_capture(p) ? !segments[i].empty() : p == segments[i];
        }
        if (!fits) continue;
        // The first position where one is literal and the other a capture decides; on a tie the
        // earlier row stays.
        if (best) {
            bool better = false;
            for (std::size_t i = 0; i < segments.size(); ++i) {
                const bool mine = !is_capture(route.segments[i]);
                const bool theirs = !is_capture(best->segments[i]);
                if (mine != theirs) {
                    better = mine;
                    break;
                }
            }
            if (!better) continue;
        }
        best = &route;
    }
    if (!best) return Response::empty(404);

    const bhttp::verb wanted = method == bhttp::verb::head ? bhttp::verb::get : method;
    const Entry* chosen = nullptr;
    std::string allow;
    for (const Entry& entry : entries_) {
        // Segments are compared as text, capture names included, so rows for several methods of
        // one path must spell their captures alike.
        if (entry.segments != best->segments) continue;
        const bhttp::verb m = entry.route.method;
        if (m == wanted) chosen = &entry;
        if (!allow.empty()) allow.push_back(',');
        allow.append(bhttp::to_string(m));
        if (m == bhttp::verb::get) allow.append(",HEAD");
    }
    if (!chosen) {
        Response r = Response::empty(405);
        r.headers.set(bhttp::field::allow, allow);
        return r;
    }

    // The match points into entries_, so it must not outlive the router.
    RouteMatch m{&chosen->route, {}};
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (!is_capture(chosen->segments[i])) continue;
        // Decoding after the split keeps an escaped "%2F" inside its capture.
        auto decoded = percent_decode(segments[i]);
        if (!decoded)
            return Response::text(
                400, fmt::format("Invalid URL: the path segment `{}` is not valid UTF-8 once decoded", segments[i]));
        m.params.push_back(std::move(*decoded));
    }
    return m;
}

}  // namespace quenza::api
