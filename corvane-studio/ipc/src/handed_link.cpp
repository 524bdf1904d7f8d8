/*
 * Turns a URL into the link to hand on. A mailto link is rewritten first, and refuse_open_url then
 * judges the very text that is returned, whichever branch produced it.
 */
#include "corvane-ipc/handed_link.hpp"

#include <optional>
#include <utility>

#include "corvane-ipc/desktop_commands.hpp"
#include "corvane-ipc/mail_link.hpp"

namespace corvane::ipc {

quenza::Result<HandedLink, std::string> handed_link(std::string_view url) {
    HandedLink link;
    if (std::optional<MailLink> mail = plain_mail_link(url)) {
        link.mail = true;
        link.note = handed_note(*mail);
        link.url = std::move(mail->url);
    } else {
        link.url = url;
    }
    if (std::optional<std::string> reason = refuse_open_url(link.url)) return quenza::make_err(std::move(*reason));
    return link;
}

}  // namespace corvane::ipc
