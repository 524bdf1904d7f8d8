#pragma once
// A link on its way to the user's default program, whichever way it goes: a
// link the user clicks, a window that a click's handler opens, or the page's
// own plugin:shell|open. One link goes as one address on every way:
// - a mail link is written anew by the mail rule (mail_link.hpp), which reads
//   the link's text as it is: a space or a control character that the page
//   wrote as such counts as the same character percent-encoded (as WebKit
//   writes a clicked link: "Hello world" as "Hello%20world"), and then goes
//   by the rule (a space outside the body, kept in it);
// - any other link goes as it is;
// and only what refuse_open_url lets through goes at all (an http or https
// link with a host, or a mail link with something left to hand over).
// Plain functions; any thread.

#include <string>
#include <string_view>

#include "quenza-model/result.hpp"

namespace corvane::ipc {

struct HandedLink {
    std::string url;    //!< what the default program is given
    bool mail = false;  //!< a mail link, written anew
    std::string note;   //!< what the log adds to "... handed to the default program" (mail_link.hpp's handed_note)
};

//! What of `url` goes to the default program, or why nothing does.
quenza::Result<HandedLink, std::string> handed_link(std::string_view url);

}  // namespace corvane::ipc
