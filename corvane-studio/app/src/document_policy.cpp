/*
 * Judges an address by its origin alone. The constructor and the later checks all go through
 * ipc::origin_of, so both sides are in one normal form and plain string equality decides. The
 * download check is the document check with a blob: prefix taken off first.
 */
#include "document_policy.hpp"

#include <algorithm>
#include <optional>

#include "corvane-ipc/handed_link.hpp"
#include "corvane-ipc/url.hpp"
#include "quenza-model/ascii.hpp"
#include "quenza-model/json/value.hpp"
#include "quenza-model/json/writer.hpp"

namespace corvane::app {
namespace {

constexpr std::string_view kBlob = "blob:";

bool scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

bool starts_with_blob(std::string_view url) {
    // Strictly longer than the prefix: a bare "blob:" does not count, so something is always left
    // to judge once a caller removes the prefix.
    return url.size() > kBlob.size() && quenza::ascii::iequals(url.substr(0, kBlob.size()), kBlob);
}

}  // namespace

DocumentPolicy::DocumentPolicy(const std::vector<std::string>& origins) {
    for (const auto& origin : origins) {
        if (auto normalised = ipc::origin_of(origin)) origins_.push_back(std::move(*normalised));
    }
}

bool DocumentPolicy::is_app_document(std::string_view url) const {
    const auto origin = ipc::origin_of(url);
    return origin && std::find(origins_.begin(), origins_.end(), *origin) != origins_.end();
}

bool DocumentPolicy::is_app_download(std::string_view url) const {
    if (starts_with_blob(url)) url.remove_prefix(kBlob.size());
    return is_app_document(url);
}

std::string origins_json(const DocumentPolicy& documents) {
    quenza::json::Array origins;
    for (const auto& origin : documents.origins()) origins.push_back(quenza::json::Value::string(origin));
    std::string json;
    quenza::json::write_compact(json, quenza::json::Value::array(std::move(origins)));
    return json;
}

Elsewhere elsewhere(std::string_view url) { return ipc::handed_link(url) ? Elsewhere::HandOver : Elsewhere::Drop; }

std::string origin_for_log(std::string_view url) {
    std::string_view inner = url;
    if (starts_with_blob(inner)) inner.remove_prefix(kBlob.size());
    if (auto origin = ipc::origin_of(inner)) return *origin;
    // No origin of its own: the scheme says enough.
    const auto colon = url.find(':');
    // Taken from the whole address, so a blob: address whose inside has no origin is logged as
    // "blob:". Without a colon the scheme stays empty and the fixed phrase below is returned.
    std::string scheme(url.substr(0, colon == std::string_view::npos ? 0 : colon));
    if (scheme.empty() || !std::all_of(scheme.begin(), scheme.end(), scheme_char)) return "an address without a scheme";
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), quenza::ascii::to_lower);
    return scheme + ":";
}

}  // namespace corvane::app
