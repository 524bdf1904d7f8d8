#pragma once
// What a mail link may carry to the user's mail program, whichever way it
// gets there (a link the user clicks, a window a click handler opens, the
// page's plugin:shell|open). Several mail programs read header fields such
// as "attach" and "attachment" of a mailto: link as local files to attach to
// the new message, so only the fields of a plain message are kept. And mail
// programs read a link in two ways: most split it at its separators and then
// decode each part (as RFC 6068 says), some decode the whole link once and
// then split it. So the link is written anew: every character of its
// addresses and values is kept and written percent-encoded, and only what
// would give a program of the second kind a field of its own is changed:
// - in an address or a value, as decoded, a '?', '&' or ';' that is followed
//   by the name of a field a mail program acts on (kActedOnFields, without
//   case, percent-decoded once more) and then '=', with spaces, tabs and line
//   breaks allowed before and after the name, becomes a space ("a&bcc=x"
//   becomes "a bcc=x"; "Q&A", "?a=1&b=2" and "#12" stay); a separator so
//   changed is a space to the one before it ("&&bcc=" loses both);
// - outside the body, a control character (U+0000 to U+001F, U+007F) becomes
//   a space; the body keeps them all, its line breaks (CR LF, CR or LF)
//   written as CR LF (RFC 6068).
// Plain functions; any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::ipc {

//! The fields a mail link keeps, in the spelling the shell writes.
inline constexpr std::array<std::string_view, 6> kMailFields = {"to", "cc", "bcc", "subject", "body", "in-reply-to"};

//! The names of fields that mail programs act on: a separator in a value
//! that a decoding would turn into one of them is changed.
inline constexpr std::array<std::string_view, 8> kActedOnFields = {"to",   "cc",          "bcc",    "subject",
                                                                   "body", "in-reply-to", "attach", "attachment"};

struct MailLink {
    std::string url;        //!< "mailto:" with the addresses and the fields kept
    bool left_out = false;  //!< a field or a fragment of the original was not kept
    bool changed = false;   //!< a separator or a control character of an address or a value became a space
};

//! For a mailto: link (the scheme compared without case): the link with its
//! addresses and only the fields of kMailFields (names compared after
//! percent-decoding, without case; kept in their order, written in lower
//! case), the addresses and each value decoded, changed as above only, and
//! encoded again so that only letters, digits and -._~!$'()*,:@ stay as they
//! are. A field without '=' and everything from the first '#' (a mailto:
//! link has no fragment) are left out. Nothing for any other address.
std::optional<MailLink> plain_mail_link(std::string_view url);

//! What the log adds to "... handed to the default program" for `link`:
//! what of the page's link it left out or changed; "" for neither.
std::string handed_note(const MailLink& link);

}  // namespace corvane::ipc
