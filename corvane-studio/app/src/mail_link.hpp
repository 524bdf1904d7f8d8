#pragma once
// What a mail link may carry to the user's mail program. Several mail
// programs read header fields such as "attach" and "attachment" of a mailto:
// link as local files to attach to the new message, and each reads the link
// in its own way: some split it at its separators and then decode each part,
// others decode the whole link once and then split it. So a link that a
// page hands over is rebuilt in a form both kinds read alike: its addresses
// and the header fields of a plain message only, no fragment (a mailto: link
// has none), each value decoded and written anew without anything that one
// decoding would turn into a separator or a new header line:
// - '&', ';', '#' and '?' become a space, in the addresses and in every value;
// - a control character becomes a space (NUL included), except that the
//   body keeps its line breaks, each written as CR LF (RFC 6068), and its tabs.
// Plain functions; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace corvane::app {

struct MailLink {
    std::string url;        //!< "mailto:" with the addresses and the fields kept
    bool left_out = false;  //!< a field or a fragment of the original was not kept
};

//! For a mailto: link (the scheme compared without case): the link with its
//! addresses and only the fields to, cc, bcc, subject, body and in-reply-to
//! (names compared after percent-decoding, without case; kept in their order,
//! written in lower case), the addresses and each value decoded, reduced as
//! above and encoded again so that only letters, digits and -._~!$'()*+,:@
//! stay as they are; a field without '=' and everything from the first '#'
//! are left out. Nothing for any other address.
std::optional<MailLink> plain_mail_link(std::string_view url);

}  // namespace corvane::app
