#pragma once
// Which documents the window serves, and what becomes of an address outside
// them. The app's own documents are those of its origins: the embedded files
// (corvane://localhost), or the development server's in development mode.
// Plain values; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace corvane::app {

//! What becomes of an address the window does not show.
enum class Elsewhere {
    HandOver,  //!< a web or mail address: to the user's default program
    Drop,      //!< anything else: nothing happens
};

class DocumentPolicy {
public:
    //! `origins` as URLs or origins; each is normalised, one that is neither is dropped.
    explicit DocumentPolicy(const std::vector<std::string>& origins);

    //! The normalised origins ("corvane://localhost", "http://127.0.0.1:1420").
    const std::vector<std::string>& origins() const noexcept { return origins_; }

    //! Whether a document at `url` is one of the app's: its origin is one of
    //! the origins. No other form of address counts (blob:, data:, about:).
    bool is_app_document(std::string_view url) const;

    //! Whether a download of `url` comes from the app's documents: an address
    //! of the origins, or a blob: address that one of their documents made.
    bool is_app_download(std::string_view url) const;

private:
    std::vector<std::string> origins_;
};

//! The origins of `documents` as a JSON array, for the shell's scripts in the pages.
std::string origins_json(const DocumentPolicy& documents);

//! An address outside the app: web and mail addresses that plugin:shell|open
//! would open are handed over, anything else is dropped.
Elsewhere elsewhere(std::string_view url);

//! What of `url` goes into the log: its origin ("https://docs.example.com"),
//! the origin inside a blob: address, else only its scheme ("mailto:",
//! "data:"). Never a path, a query or a mail address.
std::string origin_for_log(std::string_view url);

}  // namespace corvane::app
