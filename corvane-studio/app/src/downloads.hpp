#pragma once
// The downloads of the web context's views. One is carried out only when it
// comes from the app's documents (DocumentPolicy::is_app_download); it goes
// into the user's download folder under the name it was given (a link's or
// an attachment's, read past WebKit's own rules for a file name) made a
// plain file name (download_name.hpp), through a DownloadFile: written in a
// private folder, moved next to the user's files under a free name once
// complete, removed when it fails or is cancelled. Refused ones are logged
// at warn with the origin only. UI thread.

#include <webkit2/webkit2.h>

#include <set>

#include "document_policy.hpp"

namespace corvane::app {

class Downloads {
public:
    //! Takes every download of `context`, which must outlive the object.
    Downloads(WebKitWebContext* context, const DocumentPolicy& documents);
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;
    //! Downloads still running are cancelled and their files removed.
    ~Downloads();

    struct Running;  //!< one download's state, owned by its WebKitDownload

private:
    static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self);

    WebKitWebContext* context_;
    const DocumentPolicy& documents_;
    std::set<Running*> running_;
};

}  // namespace corvane::app
