/*
 * Answers WebKit's requests for the custom scheme out of the embedded web bundle. Registration
 * ties the handler to a web context; each request then goes from its URI to a bundle path, a
 * decompressed body and a response with headers. Every path through the handler finishes the
 * request once, failures with an empty body and a status.
 */
#include "web_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "corvane-bundle/csp.hpp"
#include "corvane-bundle/decompress.hpp"
#include "corvane-bundle/web_bundle.hpp"
#include "corvane-core/log/log.hpp"

namespace corvane::app {
namespace {

void finish_status(WebKitURISchemeRequest* request, guint status, const char* reason) {
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, status, reason);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(empty);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    const bool local = parsed != nullptr && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0;
    std::string path = parsed != nullptr ? g_uri_get_path(parsed) : "";
    if (parsed != nullptr) g_uri_unref(parsed);
    if (!local) {
        finish_status(request, 404, "Not Found");
        return;
    }
    if (path.empty() || path == "/") path = "/index.html";

    const auto& bundle = bundle::web_bundle();
    const bundle::WebFile* file = bundle.find(path);
    if (file == nullptr) {
        finish_status(request, 404, "Not Found");
        return;
    }
    auto body = bundle::decompress(*file);
    if (!body) {
        log::error(log::target::kApp, "Embedded file {} cannot be read: {}", path, body.error());
        finish_status(request, 500, "Internal Server Error");
        return;
    }
    // GBytes takes its own copy, so WebKit can go on reading the stream after `body` is gone.
    GBytes* bytes = g_bytes_new(body->data(), body->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    const std::string mime(file->mime_type);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Built when the first file is served, then reused for all later responses.
    static const std::string csp = bundle::content_security_policy(bundle);
    soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request holds its own references by now; these calls drop only the local ones.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_web_scheme(WebKitWebContext* context) {
    const std::string scheme(kScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace corvane::app
