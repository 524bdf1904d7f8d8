#include "downloads.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <utility>

#include "attachment_name.hpp"
#include "corvane-core/log/log.hpp"
#include "download_file.hpp"
#include "download_folder.hpp"
#include "download_name.hpp"
#include "sent_header.hpp"

namespace corvane::app {

struct Downloads::Running {
    Downloads* owner;          // null once the Downloads is gone
    WebKitDownload* download;  // the download whose data this is
    std::string origin;        // of its address, for the log
    std::optional<DownloadFile> file;
    std::optional<std::string> failure;

    ~Running() {
        if (owner != nullptr) owner->running_.erase(this);
    }
};

namespace {

constexpr auto kTarget = log::target::kApp;
constexpr char kRunningKey[] = "corvane-download";

using Running = Downloads::Running;

// WebKit reports a body that broke off before its announced length as
// finished; it is not complete. (An encoded body's length is not its size.)
std::optional<std::string> incomplete(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (response == nullptr) return std::nullopt;
    const guint64 announced = webkit_uri_response_get_content_length(response);
    const guint64 received = webkit_download_get_received_data_length(download);
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const bool encoded = headers != nullptr && soup_message_headers_get_one(headers, "Content-Encoding") != nullptr;
    if (announced == 0 || encoded || received == announced) return std::nullopt;
    return fmt::format("{} of {} bytes arrived", received, announced);
}

// The name the attachment's server gave it (attachment_name.hpp), read from
// the header as the server sent it (sent_header.hpp): WebKit hands the
// header's value over changed, and its own reading of the name cuts it at
// its last '/'.
std::optional<std::string> attachment_name_of(WebKitDownload* download) {
    WebKitURIResponse* response = webkit_download_get_response(download);
    SoupMessageHeaders* headers = response != nullptr ? webkit_uri_response_get_http_headers(response) : nullptr;
    const char* value = headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    if (value == nullptr) return std::nullopt;
    return attachment_name(sent_header_value(value));
}

// The name the download was given, before WebKit's rules for a file name,
// as WebKit picks it: an attachment's filename, else the name of an app's
// link as the shell's script wrote it (download_link_script.hpp), each with
// the extension WebKit adds to a name without a dot; else WebKit's own (from
// the address); else, when WebKit has none (it gives none for an attachment
// whose filename is empty), the address's. An empty name is none: a name is
// never only the extension added to it.
std::string given_name(WebKitDownload* download, std::string_view suggested) {
    std::optional<std::string> name = attachment_name_of(download);
    if (!name || name->empty()) name = link_name(suggested);
    if (name && !name->empty()) return with_added_extension(std::move(*name), suggested);
    if (!suggested.empty()) return std::string(suggested);
    WebKitURIResponse* response = webkit_download_get_response(download);
    const char* address = response != nullptr ? webkit_uri_response_get_uri(response) : nullptr;
    return address != nullptr ? address_name(address) : std::string();
}

void refuse(WebKitDownload* download, const Running& running, std::string_view why) {
    log::error(kTarget, "Download from {} not carried out: {}", running.origin, why);
    webkit_download_cancel(download);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* running = static_cast<Running*>(data);
    const std::filesystem::path folder = download_folder();
    if (const int e = make_download_folder(folder); e != 0) {
        refuse(download, *running,
               fmt::format("the download folder {} cannot be made: {}", folder.string(),
                           std::system_category().message(e)));
        return TRUE;
    }
    auto file =
        DownloadFile::create(folder, plain_file_name(given_name(download, suggested != nullptr ? suggested : "")));
    if (!file) {
        refuse(download, *running, file.error());
        return TRUE;
    }
    g_autofree gchar* uri = g_filename_to_uri(file->partial_path().c_str(), nullptr, nullptr);
    if (uri == nullptr) {
        refuse(download, *running, "its file has no address");
        return TRUE;
    }
    running->file.emplace(std::move(file).value());
    webkit_download_set_destination(download, uri);
    return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) { static_cast<Running*>(data)->failure = error->message; }

// After a failure too: then its file goes.
void on_finished(WebKitDownload* download, gpointer data) {
    auto* running = static_cast<Running*>(data);
    if (!running->file) return;
    if (!running->failure) running->failure = incomplete(download);
    if (running->failure) {
        running->file->discard();
        log::warn(kTarget, "Download from {} failed ({}); its partial file is removed", running->origin,
                  *running->failure);
    } else if (auto saved = running->file->finish()) {
        log::info(kTarget, "Download from {} saved as {}", running->origin, saved->string());
    } else {
        log::error(kTarget, "Download from {} not saved: {}", running->origin, saved.error());
    }
    running->file.reset();
}

}  // namespace

Downloads::Downloads(WebKitWebContext* context, const DocumentPolicy& documents)
    : context_(context), documents_(documents) {
    g_signal_connect(context_, "download-started", G_CALLBACK(on_started), this);
}

Downloads::~Downloads() {
    g_signal_handlers_disconnect_by_data(context_, this);
    for (Running* running : running_) {
        running->owner = nullptr;
        if (running->file) running->file->discard();
        webkit_download_cancel(running->download);
    }
}

void Downloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
    auto* downloads = static_cast<Downloads*>(self);
    const char* url = webkit_uri_request_get_uri(webkit_download_get_request(download));
    const std::string origin = origin_for_log(url != nullptr ? url : "");
    if (url == nullptr || !downloads->documents_.is_app_download(url)) {
        log::warn(kTarget, "Download from {} not carried out: only the app's pages download", origin);
        webkit_download_cancel(download);
        return;
    }
    auto* running = new Running{downloads, download, origin, std::nullopt, std::nullopt};
    downloads->running_.insert(running);
    g_object_set_data_full(G_OBJECT(download), kRunningKey, running,
                           [](gpointer p) { delete static_cast<Running*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), running);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), running);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), running);
}

}  // namespace corvane::app
