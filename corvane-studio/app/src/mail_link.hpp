#pragma once
// What a mail link may carry to the user's mail program. Several mail
// programs read the header fields "attach" and "attachment" of a mailto: link
// as local files to attach to the new message; a link that a page hands over
// loses them. Plain functions; any thread.

#include <string>
#include <string_view>

namespace corvane::app {

//! `url` without the attach and attachment fields when it is a mailto: link
//! (field names compared without case, after percent-decoding, as mail
//! programs read them); every other field, and any other address, unchanged.
std::string without_attachments(std::string_view url);

}  // namespace corvane::app
