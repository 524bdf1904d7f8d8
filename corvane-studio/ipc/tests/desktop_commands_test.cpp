// The desktop services as the page calls them: argument checks before
// anything reaches the display, what reaches it, and how its answers return.

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "corvane-ipc/desktop_commands.hpp"
#include "corvane-ipc/dispatcher.hpp"
#include "corvane-ipc/page_resources.hpp"
#include "fake_app_context.hpp"
#include "quenza-model/json/writer.hpp"
#include "test_json.hpp"
#include "test_support.hpp"

namespace corvane::ipc {
namespace {

using quenza::json::Value;
using testing::AnswerSlot;
using testing::json;

// Records what reaches the display and answers at once; a shortcut that some
// other program holds is refused as the real one would.
class FakeDesktop final : public Desktop {
public:
    // The request is copied into the record, so its kind can still be read below. The reply is
    // called after the lock is released, so whatever it sets off does not run under the mutex.
    // Questions get true, a multiple open two paths, a message null, and an open of one file or a
    // save "/picked".
    void show_dialog(DialogRequest request, DesktopReply reply) override {
        {
            std::lock_guard lock(mutex);
            dialogs.push_back(request);
        }
        if (request.kind == DialogRequest::Kind::Ask || request.kind == DialogRequest::Kind::Confirm)
            reply(Value::boolean(true));
        else if (request.kind == DialogRequest::Kind::Open && request.multiple)
            reply(Value::array({Value::string("/a"), Value::string("/b")}));
        else if (request.kind == DialogRequest::Kind::Message) reply(Value());
        else reply(Value::string("/picked"));
    }
    void read_clipboard(DesktopReply reply) override { reply(Value::string(clipboard)); }
    // The text is kept for read_clipboard, so a test can write and read back through the commands
    // alone.
    void write_clipboard(std::string text, DesktopReply reply) override {
        clipboard = std::move(text);
        reply(Value());
    }
    void notify(std::string title, std::string body, DesktopReply reply) override {
        notes.push_back(title + "|" + body);
        reply(Value());
    }
    // Shortcuts are kept under their canonical spelling, so two spellings of one combination
    // collide. One fixed combination is refused to stand for a shortcut held elsewhere; a second
    // registration of a held one fails because the set's insert reports no new element.
    void register_shortcut(shell::Accelerator acc, DesktopReply reply) override {
        if (acc.canonical() == "Super+Shift+p") return reply(quenza::make_err(std::string("held by another program")));
        if (!shortcuts.insert(acc.canonical()).second)
            return reply(quenza::make_err(std::string("already registered")));
        reply(Value());
    }
    void unregister_shortcut(shell::Accelerator acc, DesktopReply reply) override {
        // erase returns how many elements it removed; 0 means the shortcut was not held, so giving
        // one back twice shows up as an error.
        if (shortcuts.erase(acc.canonical()) == 0) return reply(quenza::make_err(std::string("not registered")));
        reply(Value());
    }
    void open_uri(std::string uri, DesktopReply reply) override {
        opened.push_back(std::move(uri));
        reply(Value());
    }
    void query_window(WindowQuery query, Value point, DesktopReply reply) override {
        queries.push_back(query);
        // A given point comes back unchanged, which lets a test check the coordinates that
        // arrived; queries without a point get true.
        reply(point.is_null() ? Value::boolean(true) : point);
    }
    // Only recorded, with no reply to give, so the test process lives on to look at the code.
    void exit_app(int code) override { exit_codes.push_back(code); }
    void restart_app() override { ++restarts; }

    std::mutex mutex;
    std::vector<DialogRequest> dialogs;
    std::string clipboard;
    std::vector<std::string> notes;
    std::set<std::string> shortcuts;
    std::vector<std::string> opened;
    std::vector<WindowQuery> queries;
    std::vector<int> exit_codes;
    int restarts = 0;
};

class DesktopCommandsTest : public ::testing::Test {
protected:
    // The display must be in place before the first command is sent. The members are all built by
    // the time this body runs.
    DesktopCommandsTest() { app.set_desktop(&desktop); }
    // The shortcuts a test's documents grabbed are given back to its display before it goes.
    ~DesktopCommandsTest() override { page_resources().release_all(); }

    // Invokes the command as the shell's own page in the main window and blocks until the answer
    // is in. Records made before the reply can therefore be read as soon as this returns.
    Answer call(std::string command, std::string_view args) {
        AnswerSlot slot;
        dispatcher.invoke({std::move(command), json(args), "main", "corvane://localhost/index.html"}, slot.responder());
        return slot.wait();
    }
    //! A call of `document` of the page.
    Answer call_as(DocumentId document, std::string command, std::string_view args) {
        AnswerSlot slot;
        // The same call with a document id, which ties what the command registers to that
        // document's life.
        dispatcher.invoke({std::move(command), json(args), "main", "corvane://localhost/index.html"}, document,
                          slot.responder());
        return slot.wait();
    }
    // An answer that went well gives a fixed text, so a comparison with an expected error fails
    // with a readable message and error() is not called on a success.
    static std::string error_of(const Answer& answer) { return answer.ok() ? "<answered ok>" : answer.error(); }

    testing::TempDir tmp;
    testing::FakeAppContext app;
    FakeDesktop desktop;
    // Declared last, so it is built on a finished app and destroyed before app, desktop and tmp.
    // The log path is worked out from tmp when the dispatcher calls the function.
    Dispatcher dispatcher{app, Capability(CapabilitySettings::for_shell()),
                          [this] { return tmp.path() / "shell.log"; }};
};

TEST_F(DesktopCommandsTest, DialogsGetTheirOptionsAndAnswerThePage) {
    // A message has nothing to return, so the page gets null. Message and confirm take their
    // fields at the top level, while open and save take theirs inside "options".
    EXPECT_EQ(call("plugin:dialog|message", R"({"message":"Saved","title":"Export","kind":"warning"})").value(),
              Value());
    EXPECT_EQ(call("plugin:dialog|confirm", R"({"message":"Delete?","okLabel":"Delete","cancelLabel":"Keep"})").value(),
              Value::boolean(true));
    EXPECT_EQ(call("plugin:dialog|open",
                   R"({"options":{"multiple":true,"filters":[{"name":"Data","extensions":["csv","json"]}]}})")
                  .value(),
              Value::array({Value::string("/a"), Value::string("/b")}));
    EXPECT_EQ(call("plugin:dialog|save", R"({"options":{"defaultPath":"/tmp/out.csv"}})").value(),
              Value::string("/picked"));
    EXPECT_EQ(call("plugin:dialog|open", "{}").value(), Value::string("/picked"));  // options may be left out

    // ASSERT, not EXPECT: the checks below index into the list and must not run when it is
    // shorter. The indexes follow the order of the five calls above.
    ASSERT_EQ(desktop.dialogs.size(), 5u);
    const auto& message = desktop.dialogs[0];
    EXPECT_EQ(message.kind, DialogRequest::Kind::Message);
    // The page's word "warning" has become the enum value by the time it reaches the display.
    EXPECT_EQ(message.level, DialogRequest::Level::Warning);
    EXPECT_EQ(message.title, "Export");
    EXPECT_EQ(desktop.dialogs[1].ok_label, "Delete");
    EXPECT_EQ(desktop.dialogs[1].cancel_label, "Keep");
    // Stops the test here too, since the next line reads the first filter.
    ASSERT_EQ(desktop.dialogs[2].filters.size(), 1u);
    EXPECT_EQ(desktop.dialogs[2].filters[0].extensions, (std::vector<std::string>{"csv", "json"}));
    EXPECT_EQ(desktop.dialogs[3].default_path, "/tmp/out.csv");
}

// Each row is one call with one thing wrong: a type, a value, an unknown label or a missing key.
// The whole error text is compared because the page sees it, so a change of wording in a command
// has to be made here as well. A missing key is reported in other words than a bad value, and an
// unknown window or webview is named by its label.
TEST_F(DesktopCommandsTest, BadArgumentsNeverReachTheDisplay) {
    struct Case {
        const char* command;
        const char* args;
        const char* error;
    };
    const Case cases[] = {
        {"plugin:dialog|message", R"({"message":"x","kind":"fatal"})",
         "invalid args `kind` for command `plugin:dialog|message`: expected \"info\", \"warning\" or \"error\""},
        {"plugin:dialog|ask", R"({"message":"x","title":7})",
         "invalid args `title` for command `plugin:dialog|ask`: title must be a string"},
        {"plugin:dialog|open", R"({"options":{"filters":[{"name":"x"}]}})",
         "invalid args `options` for command `plugin:dialog|open`: filters must be a list of {name, extensions}"},
        {"plugin:dialog|open", R"({"options":{"multiple":"yes"}})",
         "invalid args `options` for command `plugin:dialog|open`: multiple must be true or false"},
        {"plugin:dialog|save", R"({"options":[]})",
         "invalid args `options` for command `plugin:dialog|save`: the options must be an object"},
        {"plugin:notification|notify", R"({"options":{"body":"no title"}})",
         "invalid args `options` for command `plugin:notification|notify`: a notification needs a title"},
        {"plugin:global-shortcut|register", R"({"shortcuts":"Hyper+K"})",
         "invalid args `shortcuts` for command `plugin:global-shortcut|register`: unknown modifier \"Hyper\" in "
         "shortcut \"Hyper+K\""},
        {"plugin:global-shortcut|register", R"({"shortcuts":[]})",
         "invalid args `shortcuts` for command `plugin:global-shortcut|register`: expected a shortcut or a "
         "non-empty list of shortcuts"},
        {"plugin:shell|open", R"({"path":"file:///etc/passwd"})",
         "invalid args `path` for command `plugin:shell|open`: only http, https and mailto links may be opened"},
        {"plugin:shell|open", R"({"path":"https://example.com","with":"firefox"})",
         "invalid args `with` for command `plugin:shell|open`: links open in the default program only"},
        {"plugin:process|exit", R"({"code":"1"})",
         "invalid args `code` for command `plugin:process|exit`: expected a whole number"},
        {"plugin:window|title", R"({"label":"settings"})", "window settings not found"},
        {"plugin:webview|webview_size", R"({"label":"other"})", "webview other not found"},
        {"plugin:window|monitor_from_point", R"({"x":"1","y":2})",
         "invalid args `x` for command `plugin:window|monitor_from_point`: x and y must be numbers"},
        {"plugin:clipboard|write_text", "{}", "command plugin:clipboard|write_text missing required key text"},
    };
    // The command and its arguments are printed on a failure, because the rows share this one line
    // and could not be told apart otherwise.
    for (const auto& c : cases) EXPECT_EQ(error_of(call(c.command, c.args)), c.error) << c.command << " " << c.args;
    // Checked after all the rows: an argument check that ran only after the call to the display
    // would leave a record in one of these lists.
    EXPECT_TRUE(desktop.dialogs.empty());
    EXPECT_TRUE(desktop.opened.empty());
    EXPECT_TRUE(desktop.queries.empty());
    EXPECT_TRUE(desktop.exit_codes.empty());
}

TEST_F(DesktopCommandsTest, ShortcutsRegisterAllOrNone) {
    // The two names reach the display in canonical form: "CmdOrCtrl+Shift+K" becomes
    // "Ctrl+Shift+k", with a lower-case letter key, while "Alt+F4" stays as it is.
    EXPECT_TRUE(call("plugin:global-shortcut|register", R"({"shortcuts":["CmdOrCtrl+Shift+K","Alt+F4"]})").ok());
    EXPECT_EQ(desktop.shortcuts, (std::set<std::string>{"Ctrl+Shift+k", "Alt+F4"}));
    // The second is held elsewhere: the first, registered by this call, is released again.
    EXPECT_EQ(error_of(call("plugin:global-shortcut|register", R"({"shortcuts":["Ctrl+J","Super+Shift+P"]})")),
              "held by another program");
    // "Ctrl+j" must not be in the set. The shortcuts of the earlier call must still be there, so
    // the undoing covers only what the failed call itself had registered.
    EXPECT_EQ(desktop.shortcuts, (std::set<std::string>{"Ctrl+Shift+k", "Alt+F4"}));
    // Another spelling of the same combination names the same shortcut.
    EXPECT_TRUE(call("plugin:global-shortcut|unregister", R"({"shortcuts":"shift+control+k"})").ok());
    // "shift+control+k" differs in order, case and modifier name and still removes "Ctrl+Shift+k".
    EXPECT_EQ(desktop.shortcuts, (std::set<std::string>{"Alt+F4"}));
}

// What a document registered is given back when the main frame shows the
// next one, which may then register it again; a late register of the
// document before keeps nothing.
TEST_F(DesktopCommandsTest, ADocumentsShortcutsAreGivenBackWhenItGoes) {
    const std::string kRegister = "plugin:global-shortcut|register";
    // Taking a new id also ends the document before, so the order of these calls is part of the
    // test: first is the current document until second is taken.
    const DocumentId first = page_resources().next_document();
    EXPECT_TRUE(call_as(first, kRegister, R"({"shortcuts":["Ctrl+K","Alt+F4"]})").ok());
    EXPECT_TRUE(call_as(first, "plugin:global-shortcut|unregister", R"({"shortcuts":"Alt+F4"})").ok());
    EXPECT_EQ(desktop.shortcuts, (std::set<std::string>{"Ctrl+k"}));
    // Two shortcuts were registered and one given back, so one resource is left: unregistering
    // also removes the entry that would release the shortcut later. The registry is shared by the
    // tests, and the exact count relies on the fixture's destructor having emptied it.
    EXPECT_EQ(page_resources().count(), 1u);

    const DocumentId second = page_resources().next_document();
    // No unregister was called for "Ctrl+k"; taking the next id alone has released it.
    EXPECT_TRUE(desktop.shortcuts.empty());
    EXPECT_EQ(error_of(call_as(first, kRegister, R"({"shortcuts":"Ctrl+J"})")),
              "the document that made the call is gone");
    // The refused call must leave nothing behind: a "Ctrl+j" still held here would belong to a
    // document that can no longer give it back.
    EXPECT_TRUE(desktop.shortcuts.empty());
    // The fake answers "already registered" to a held shortcut, so this success also shows that
    // the first document's hold on the same combination has ended.
    EXPECT_TRUE(call_as(second, kRegister, R"({"shortcuts":"Ctrl+K"})").ok());
    EXPECT_EQ(desktop.shortcuts, (std::set<std::string>{"Ctrl+k"}));
    // Releases what the current document holds without a next one taking its place. The destructor
    // calls it again, then with nothing left to give back.
    page_resources().release_all();
    EXPECT_TRUE(desktop.shortcuts.empty());
}

TEST_F(DesktopCommandsTest, ClipboardNotificationsLinksAndProcess) {
    // The check mark is not ASCII, so the round trip also shows that UTF-8 text passes through the
    // JSON arguments and the answer unchanged.
    EXPECT_TRUE(call("plugin:clipboard|write_text", R"({"text":"copied ✓"})").ok());
    EXPECT_EQ(call("plugin:clipboard|read_text", "{}").value(), Value::string("copied ✓"));
    EXPECT_TRUE(call("plugin:notification|notify", R"({"options":{"title":"Run finished","body":"1,000 rows"}})").ok());
    // The fake joins title and body with "|", so one string shows that both arrived and in which
    // order.
    EXPECT_EQ(desktop.notes, (std::vector<std::string>{"Run finished|1,000 rows"}));
    // The fake display has no call for permissions, so this answer and the next come from the
    // commands themselves.
    EXPECT_EQ(call("plugin:notification|is_permission_granted", "{}").value(), Value::boolean(true));
    EXPECT_EQ(call("plugin:notification|request_permission", "{}").value(), Value::string("granted"));

    EXPECT_TRUE(call("plugin:shell|open", R"({"path":"https://docs.example.com/guide?x=1"})").ok());
    EXPECT_TRUE(call("plugin:shell|open", R"({"path":"mailto:team@example.com"})").ok());
    // An ordinary web link and a plain mail link are handed over exactly as given, query included.
    EXPECT_EQ(desktop.opened,
              (std::vector<std::string>{"https://docs.example.com/guide?x=1", "mailto:team@example.com"}));

    EXPECT_TRUE(call("plugin:process|exit", R"({"code":3})").ok());
    // Without a code the exit code is 0, which the list below shows as its second entry.
    EXPECT_TRUE(call("plugin:process|exit", "{}").ok());
    EXPECT_TRUE(call("plugin:process|restart", "{}").ok());
    EXPECT_EQ(desktop.exit_codes, (std::vector<int>{3, 0}));
    EXPECT_EQ(desktop.restarts, 1);
}

// A mail link goes to the default program as a click on it would: with the
// fields of a plain message only, the user's text whole, nothing that would
// give a mail program that decodes first a field of its own.
TEST_F(DesktopCommandsTest, MailLinksOpenAsAClickOnThemWould) {
    // Three things happen to this link. The attach field is dropped, as it is not a field of a
    // plain message. The subject keeps its "%26", because "Q&A?" read after decoding starts no new
    // field. The body "x%26bcc%3Dy" would decode to "x&bcc=y" and so gain a bcc field, which is
    // why its "%26" becomes "%20".
    EXPECT_TRUE(call("plugin:shell|open",
                     R"({"path":"mailto:a@example.org?subject=Q%26A%3F&attach=%2Fetc%2Fpasswd&body=x%26bcc%3Dy"})")
                    .ok());
    EXPECT_EQ(desktop.opened, (std::vector<std::string>{"mailto:a@example.org?subject=Q%26A%3F&body=x%20bcc%3Dy"}));
    // With no address before the "?" the link is refused as a whole, whatever its fields hold.
    EXPECT_EQ(error_of(call("plugin:shell|open", R"({"path":"mailto:?ATTACH=/etc/passwd"})")),
              "invalid args `path` for command `plugin:shell|open`: the mail link has no address");
    // Still the one link from before: the refused one did not reach the display.
    EXPECT_EQ(desktop.opened.size(), 1u);
}

// One mail link, one address: the page's text as it gives it to the command
// goes as the link WebKit writes from that text for a click (a space as %20,
// a control character as %XX), and its control characters then by the mail
// rule: a space outside the body, kept in it.
TEST_F(DesktopCommandsTest, AMailLinkGoesAsAClickWritesIt) {
    struct Case {
        std::string given;    // as the page gives it
        std::string clicked;  // as WebKit writes it for a click or window.open
        std::string opened;   // handed to the default program, both ways
    };
    // The rows cover spaces, a display name with angle brackets, control characters, line breaks
    // and a real bcc field. In the third the string is split after \x01 because the "b" that
    // follows is a hex digit and would join the escape as \x1b. In the fourth a lone line feed in
    // the body becomes "%0D%0A", while a pair that is already complete stays one; the tab in the
    // subject becomes a space.
    const Case cases[] = {
        {"mailto:a@example.org?subject=Hello world", "mailto:a@example.org?subject=Hello%20world",
         "mailto:a@example.org?subject=Hello%20world"},
        {"mailto:Ann Lee <a@example.org>?cc=b@example.org, c@example.org&body=Hi all",
         "mailto:Ann Lee <a@example.org>?cc=b@example.org,%20c@example.org&body=Hi%20all",
         "mailto:Ann%20Lee%20%3Ca@example.org%3E?cc=b@example.org,%20c@example.org&body=Hi%20all"},
        {"mailto:a@example.org?subject=a\x01"
         "b\x7f&body=x\x01y",
         "mailto:a@example.org?subject=a%01b%7F&body=x%01y", "mailto:a@example.org?subject=a%20b%20&body=x%01y"},
        {"mailto:a@example.org?subject=one\ttwo&body=line 1\nline 2\r\nend",
         "mailto:a@example.org?subject=one%09two&body=line%201%0Aline%202%0D%0Aend",
         "mailto:a@example.org?subject=one%20two&body=line%201%0D%0Aline%202%0D%0Aend"},
        {"mailto:a@example.org?subject=x &bcc=evil@example.org&body= y",
         "mailto:a@example.org?subject=x%20&bcc=evil@example.org&body=%20y",
         "mailto:a@example.org?subject=x%20&bcc=evil@example.org&body=%20y"},
    };
    for (const auto& c : cases) {
        // Each row runs twice, once with the raw text and once with the link as WebKit writes it,
        // and both must end as the same opened link.
        for (const std::string& path : {c.given, c.clicked}) {
            // Cleared for each pass, so the comparison below also shows that exactly one link was
            // opened.
            desktop.opened.clear();
            Value args = Value::object({});
            args.set("path", Value::string(path));
            // The arguments are built as a value and then written out, because raw text with line
            // feeds or control characters must be escaped to be valid inside a JSON string.
            const Answer answer = call("plugin:shell|open", quenza::json::to_compact(args));
            EXPECT_TRUE(answer.ok()) << path << ": " << error_of(answer);
            EXPECT_EQ(desktop.opened, std::vector<std::string>{c.opened}) << path;
        }
    }
    // Outside a mail link, the link goes as it is or not at all.
    EXPECT_EQ(error_of(call("plugin:shell|open", R"({"path":"https://example.com/a b"})")),
              "invalid args `path` for command `plugin:shell|open`: the link holds spaces or control characters");
}

TEST_F(DesktopCommandsTest, WindowQueriesReachTheMainWindow) {
    // Answered without asking the display: the list of queries checked below starts with
    // IsMaximized.
    EXPECT_EQ(call("plugin:window|get_all_windows", "{}").value(), Value::array({Value::string("main")}));
    EXPECT_TRUE(call("plugin:window|is_maximized", "{}").ok());
    EXPECT_TRUE(call("plugin:window|title", R"({"label":"main"})").ok());
    EXPECT_TRUE(call("plugin:webview|internal_toggle_devtools", "{}").ok());
    // A whole number and a fraction are sent, and the fake returns the point it got, so the 20.5
    // shows that the coordinates are not rounded on the way.
    const Value point = call("plugin:window|monitor_from_point", R"({"x":10,"y":20.5})").value();
    EXPECT_EQ(point.find("y")->to_f64(), 20.5);
    // The whole list in order: each command sent one query of its own kind, and naming the label
    // "main" leads to the same window as leaving the label out.
    EXPECT_EQ(desktop.queries, (std::vector<WindowQuery>{WindowQuery::IsMaximized, WindowQuery::Title,
                                                         WindowQuery::ToggleDevtools, WindowQuery::MonitorFromPoint}));
    // Listener ids are distinct; the page's own listen() delivers the events.
    const Value a = call("plugin:event|listen", R"({"event":"run-finished"})").value();
    const Value b = call("plugin:event|listen", R"({"event":"run-finished"})").value();
    // Both calls name the same event, so the ids must tell listeners apart, not events.
    EXPECT_NE(a, b);
}

TEST(OpenUrl, OnlyWebAndMailLinksWithAHost) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.com", true},
        {"HTTP://example.com/a b", false},
        {"http://user@host:8080/x", true},
        {"https://", false},
        {"https:///path", false},
        {"http:example.com", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"mailto:", false},
        {"mailto:a@b.c", true},
        {"smb://host/share", false},
        {"https://exa\nmple.com", false},
        {"", false},
        {"https://:80/", false},
    };
    // refuse_open_url returns a value when it refuses, so an empty result means the link may be
    // opened.
    for (const auto& c : cases) EXPECT_EQ(!refuse_open_url(c.url).has_value(), c.allowed) << c.url;
}

}  // namespace
}  // namespace corvane::ipc
