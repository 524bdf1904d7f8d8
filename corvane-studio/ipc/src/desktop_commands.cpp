#include "corvane-ipc/desktop_commands.hpp"

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <vector>

#include "corvane-core/log/log.hpp"
#include "corvane-ipc/errors.hpp"
#include "corvane-ipc/handed_link.hpp"
#include "corvane-ipc/page_resources.hpp"
#include "quenza-model/ascii.hpp"

namespace corvane::ipc {
namespace {

using quenza::json::Value;

constexpr auto kTarget = log::target::kApp;

Answer fail(std::string text) { return quenza::make_err(std::move(text)); }

// The desktop, or an answer saying that this command needs it.
Desktop* desktop_for(const CommandEnv& env, std::string_view command, const Responder& respond) {
    Desktop* desktop = env.app != nullptr ? env.app->desktop() : nullptr;
    if (desktop == nullptr) respond(fail(fmt::format("command {} needs the application window", command)));
    return desktop;
}

// An optional text member: null or missing is none; anything else but a string is an error.
quenza::Result<std::optional<std::string>, std::string> optional_text(const Value& v, std::string_view what) {
    if (v.is_null()) return std::optional<std::string>();
    if (!v.is_string()) return quenza::make_err(fmt::format("{} must be a string", what));
    return std::optional<std::string>(std::string(v.as_string()));
}

quenza::Result<bool, std::string> optional_flag(const Value* v, std::string_view what) {
    if (v == nullptr || v->is_null()) return false;
    if (!v->is_bool()) return quenza::make_err(fmt::format("{} must be true or false", what));
    return v->as_bool();
}

quenza::Result<DialogRequest::Level, std::string> dialog_level(const Value& kind) {
    if (kind.is_null()) return DialogRequest::Level::Info;
    if (kind.is_string()) {
        const auto k = kind.as_string();
        if (k == "info") return DialogRequest::Level::Info;
        if (k == "warning") return DialogRequest::Level::Warning;
        if (k == "error") return DialogRequest::Level::Error;
    }
    return quenza::make_err(std::string("expected \"info\", \"warning\" or \"error\""));
}

quenza::Result<std::vector<FileFilter>, std::string> read_filters(const Value* v) {
    std::vector<FileFilter> filters;
    if (v == nullptr || v->is_null()) return filters;
    const auto bad = [] { return quenza::make_err(std::string("filters must be a list of {name, extensions}")); };
    if (!v->is_array()) return bad();
    for (const auto& item : v->as_array()) {
        if (!item.is_object()) return bad();
        const Value* name = item.find("name");
        const Value* extensions = item.find("extensions");
        if (name == nullptr || !name->is_string() || extensions == nullptr || !extensions->is_array()) return bad();
        FileFilter filter{std::string(name->as_string()), {}};
        for (const auto& ext : extensions->as_array()) {
            if (!ext.is_string() || ext.as_string().empty()) return bad();
            filter.extensions.emplace_back(ext.as_string());
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

// Runs a dialog of the desktop with the answer going straight to the page.
void show(const CommandEnv& env, std::string_view command, DialogRequest request, Responder respond) {
    if (Desktop* desktop = desktop_for(env, command, respond))
        desktop->show_dialog(std::move(request), std::move(respond));
}

// message / ask / confirm: message, title, kind, okLabel[, cancelLabel].
void message_dialog(DialogRequest::Kind kind, std::string_view command, const CommandEnv& env, const Args& args,
                    Responder respond) {
    DialogRequest request;
    request.kind = kind;
    request.message = args.text(0);
    auto title = optional_text(args.json(1), "title");
    if (!title) return respond(fail(errors::invalid_args(command, "title", title.error())));
    request.title = title->value_or("");
    auto level = dialog_level(args.json(2));
    if (!level) return respond(fail(errors::invalid_args(command, "kind", level.error())));
    request.level = *level;
    auto ok = optional_text(args.json(3), "okLabel");
    if (!ok) return respond(fail(errors::invalid_args(command, "okLabel", ok.error())));
    request.ok_label = std::move(*ok);
    if (args.size() > 4) {
        auto cancel = optional_text(args.json(4), "cancelLabel");
        if (!cancel) return respond(fail(errors::invalid_args(command, "cancelLabel", cancel.error())));
        request.cancel_label = std::move(*cancel);
    }
    show(env, command, std::move(request), std::move(respond));
}

void file_dialog(DialogRequest::Kind kind, std::string_view command, const CommandEnv& env, const Args& args,
                 Responder respond) {
    auto request = read_file_dialog(kind, args.json(0));
    if (!request) return respond(fail(errors::invalid_args(command, "options", request.error())));
    show(env, command, std::move(request).value(), std::move(respond));
}

// One text or a list of texts, each read as a key combination.
quenza::Result<std::vector<shell::Accelerator>, std::string> read_shortcuts(const Value& v) {
    std::vector<const Value*> items;
    if (v.is_string()) {
        items.push_back(&v);
    } else if (v.is_array() && !v.as_array().empty()) {
        for (const auto& item : v.as_array()) items.push_back(&item);
    } else {
        return quenza::make_err(std::string("expected a shortcut or a non-empty list of shortcuts"));
    }
    std::vector<shell::Accelerator> out;
    for (const Value* item : items) {
        if (!item->is_string()) return quenza::make_err(std::string("every shortcut must be a string"));
        auto acc = shell::parse_accelerator(item->as_string());
        if (!acc) return quenza::make_err(std::move(acc).error());
        out.push_back(std::move(acc).value());
    }
    return out;
}

// A global shortcut that a document grabbed: given back when the document
// goes (the next document of the page then may grab it again).
class PageShortcut final : public PageResource {
public:
    PageShortcut(AppContext* app, shell::Accelerator accelerator) : app_(app), accelerator_(std::move(accelerator)) {}
    void release() override {
        if (Desktop* desktop = app_->desktop()) desktop->unregister_shortcut(accelerator_, [](DesktopAnswer) {});
    }
    bool is(const shell::Accelerator& accelerator) const { return accelerator.canonical() == accelerator_.canonical(); }

private:
    AppContext* app_;
    shell::Accelerator accelerator_;
};

// Keeps the shortcuts a call grabbed for its document; when the document is
// gone meanwhile, they are given back at once.
Answer keep_shortcuts(AppContext* app, DocumentId document, const std::vector<shell::Accelerator>& shortcuts) {
    bool kept = true;
    for (const auto& accelerator : shortcuts) {
        kept = page_resources().add(document, std::make_shared<PageShortcut>(app, accelerator)).has_value() && kept;
    }
    if (!kept) return fail(errors::document_gone());
    return Value();
}

// Registers shortcuts[i..] one after another; on a failure the ones this call
// registered are released again, so a call takes all or none.
void register_from(const CommandEnv& env, Desktop* desktop, std::shared_ptr<std::vector<shell::Accelerator>> shortcuts,
                   std::size_t i, Responder respond) {
    if (i == shortcuts->size()) return respond(keep_shortcuts(env.app, env.document, *shortcuts));
    auto next = [env, desktop, shortcuts, i, respond](DesktopAnswer answer) mutable {
        if (answer) return register_from(env, desktop, shortcuts, i + 1, std::move(respond));
        for (std::size_t k = 0; k < i; ++k) desktop->unregister_shortcut((*shortcuts)[k], [](DesktopAnswer) {});
        respond(std::move(answer));
    };
    desktop->register_shortcut((*shortcuts)[i], std::move(next));
}

void unregister_from(DocumentId document, Desktop* desktop, std::shared_ptr<std::vector<shell::Accelerator>> shortcuts,
                     std::size_t i, Responder respond) {
    if (i == shortcuts->size()) return respond(Value());
    auto next = [document, desktop, shortcuts, i, respond](DesktopAnswer answer) mutable {
        if (!answer) return respond(std::move(answer));
        const shell::Accelerator& given_back = (*shortcuts)[i];
        page_resources().take_first(document, [&](const PageResource& r) {
            const auto* shortcut = dynamic_cast<const PageShortcut*>(&r);
            return shortcut != nullptr && shortcut->is(given_back);
        });
        unregister_from(document, desktop, shortcuts, i + 1, std::move(respond));
    };
    desktop->unregister_shortcut((*shortcuts)[i], std::move(next));
}

}  // namespace

quenza::Result<DialogRequest, std::string> read_file_dialog(DialogRequest::Kind kind, const Value& options) {
    DialogRequest request;
    request.kind = kind;
    if (options.is_null()) return request;
    if (!options.is_object()) return quenza::make_err(std::string("the options must be an object"));
    const Value null;
    const auto member = [&](std::string_view key) {
        const Value* v = options.find(key);
        return v != nullptr ? v : &null;
    };
    auto title = optional_text(*member("title"), "title");
    if (!title) return quenza::make_err(std::move(title).error());
    request.title = title->value_or("");
    auto path = optional_text(*member("defaultPath"), "defaultPath");
    if (!path) return quenza::make_err(std::move(path).error());
    request.default_path = std::move(*path);
    auto filters = read_filters(member("filters"));
    if (!filters) return quenza::make_err(std::move(filters).error());
    request.filters = std::move(*filters);
    if (kind == DialogRequest::Kind::Open) {
        auto multiple = optional_flag(member("multiple"), "multiple");
        if (!multiple) return quenza::make_err(std::move(multiple).error());
        auto directory = optional_flag(member("directory"), "directory");
        if (!directory) return quenza::make_err(std::move(directory).error());
        request.multiple = *multiple;
        request.directory = *directory;
    }
    return request;
}

std::optional<std::string> refuse_open_url(std::string_view url) {
    for (char c : url) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) return std::string("the link holds spaces or control characters");
    }
    const auto colon = url.find(':');
    const std::string_view scheme = url.substr(0, colon == std::string_view::npos ? 0 : colon);
    if (quenza::ascii::iequals(scheme, "mailto")) {
        if (url.size() == colon + 1) return std::string("the mail link has no address");
        return std::nullopt;
    }
    if (!quenza::ascii::iequals(scheme, "http") && !quenza::ascii::iequals(scheme, "https"))
        return std::string("only http, https and mailto links may be opened");
    const std::string_view rest = url.substr(colon + 1);
    if (!rest.starts_with("//")) return std::string("the link has no host");
    const std::string_view authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    const std::string_view host =
        authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    if (host.empty() || host.starts_with(':')) return std::string("the link has no host");
    return std::nullopt;
}

namespace commands {

void dialog_message(const CommandEnv& env, const Args& args, Responder respond) {
    message_dialog(DialogRequest::Kind::Message, "plugin:dialog|message", env, args, std::move(respond));
}
void dialog_ask(const CommandEnv& env, const Args& args, Responder respond) {
    message_dialog(DialogRequest::Kind::Ask, "plugin:dialog|ask", env, args, std::move(respond));
}
void dialog_confirm(const CommandEnv& env, const Args& args, Responder respond) {
    message_dialog(DialogRequest::Kind::Confirm, "plugin:dialog|confirm", env, args, std::move(respond));
}
void dialog_open(const CommandEnv& env, const Args& args, Responder respond) {
    file_dialog(DialogRequest::Kind::Open, "plugin:dialog|open", env, args, std::move(respond));
}
void dialog_save(const CommandEnv& env, const Args& args, Responder respond) {
    file_dialog(DialogRequest::Kind::Save, "plugin:dialog|save", env, args, std::move(respond));
}

void clipboard_read_text(const CommandEnv& env, const Args&, Responder respond) {
    if (Desktop* desktop = desktop_for(env, "plugin:clipboard|read_text", respond))
        desktop->read_clipboard(std::move(respond));
}

void clipboard_write_text(const CommandEnv& env, const Args& args, Responder respond) {
    if (Desktop* desktop = desktop_for(env, "plugin:clipboard|write_text", respond))
        desktop->write_clipboard(args.text(0), std::move(respond));
}

void notification_notify(const CommandEnv& env, const Args& args, Responder respond) {
    constexpr std::string_view kCommand = "plugin:notification|notify";
    const Value& options = args.json(0);
    const Value* title = options.is_object() ? options.find("title") : nullptr;
    if (title == nullptr || !title->is_string() || title->as_string().empty())
        return respond(fail(errors::invalid_args(kCommand, "options", "a notification needs a title")));
    const Value* body = options.find("body");
    if (body != nullptr && !body->is_null() && !body->is_string())
        return respond(fail(errors::invalid_args(kCommand, "options", "body must be a string")));
    if (Desktop* desktop = desktop_for(env, kCommand, respond)) {
        desktop->notify(std::string(title->as_string()),
                        body != nullptr && body->is_string() ? std::string(body->as_string()) : std::string(),
                        std::move(respond));
    }
}

Answer notification_granted(const CommandEnv&, const Args&) { return Value::string("granted"); }
Answer notification_is_granted(const CommandEnv&, const Args&) { return Value::boolean(true); }

void shortcut_register(const CommandEnv& env, const Args& args, Responder respond) {
    constexpr std::string_view kCommand = "plugin:global-shortcut|register";
    auto shortcuts = read_shortcuts(args.json(0));
    if (!shortcuts) return respond(fail(errors::invalid_args(kCommand, "shortcuts", shortcuts.error())));
    if (Desktop* desktop = desktop_for(env, kCommand, respond)) {
        register_from(env, desktop, std::make_shared<std::vector<shell::Accelerator>>(std::move(*shortcuts)), 0,
                      std::move(respond));
    }
}

void shortcut_unregister(const CommandEnv& env, const Args& args, Responder respond) {
    constexpr std::string_view kCommand = "plugin:global-shortcut|unregister";
    auto shortcuts = read_shortcuts(args.json(0));
    if (!shortcuts) return respond(fail(errors::invalid_args(kCommand, "shortcuts", shortcuts.error())));
    if (Desktop* desktop = desktop_for(env, kCommand, respond)) {
        unregister_from(env.document, desktop, std::make_shared<std::vector<shell::Accelerator>>(std::move(*shortcuts)),
                        0, std::move(respond));
    }
}

void shell_open(const CommandEnv& env, const Args& args, Responder respond) {
    constexpr std::string_view kCommand = "plugin:shell|open";
    if (!args.json(1).is_null())
        return respond(fail(errors::invalid_args(kCommand, "with", "links open in the default program only")));
    // As a click on the link would go (handed_link.hpp).
    auto link = handed_link(args.text(0));
    if (!link) return respond(fail(errors::invalid_args(kCommand, "path", link.error())));
    if (Desktop* desktop = desktop_for(env, kCommand, respond)) {
        if (link->mail) log::info(kTarget, "{}: mailto: handed to the default program{}", kCommand, link->note);
        desktop->open_uri(std::move(link).value().url, std::move(respond));
    }
}

void process_exit(const CommandEnv& env, const Args& args, Responder respond) {
    constexpr std::string_view kCommand = "plugin:process|exit";
    const Value& code = args.json(0);
    int exit_code = 0;
    if (!code.is_null()) {
        const bool fits =
            (code.is_u64() && code.as_u64() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) ||
            (code.is_i64() && code.as_i64() >= std::numeric_limits<int>::min());
        if (!fits) return respond(fail(errors::invalid_args(kCommand, "code", "expected a whole number")));
        exit_code = code.is_u64() ? static_cast<int>(code.as_u64()) : static_cast<int>(code.as_i64());
    }
    if (Desktop* desktop = desktop_for(env, kCommand, respond)) {
        respond(Value());
        desktop->exit_app(exit_code);
    }
}

void process_restart(const CommandEnv& env, const Args&, Responder respond) {
    if (Desktop* desktop = desktop_for(env, "plugin:process|restart", respond)) {
        respond(Value());
        desktop->restart_app();
    }
}

void query_window(WindowQuery query, const CommandEnv& env, const Args& args, Responder respond) {
    const bool webview = query == WindowQuery::WebviewPosition || query == WindowQuery::WebviewSize ||
                         query == WindowQuery::ToggleDevtools;
    const std::string_view command = webview ? "plugin:webview" : "plugin:window";
    const Value& label = args.json(0);
    if (!label.is_null() && !(label.is_string() && label.as_string() == "main")) {
        const std::string shown = label.is_string() ? std::string(label.as_string()) : std::string("(not a text)");
        return respond(fail(fmt::format("{} {} not found", webview ? "webview" : "window", shown)));
    }
    Value point;
    if (query == WindowQuery::MonitorFromPoint) {
        const Value& x = args.json(1);
        const Value& y = args.json(2);
        if (!x.is_number() || !y.is_number())
            return respond(
                fail(errors::invalid_args("plugin:window|monitor_from_point", "x", "x and y must be numbers")));
        point = Value::object({});
        point.set("x", Value::f64(x.to_f64()));
        point.set("y", Value::f64(y.to_f64()));
    }
    if (Desktop* desktop = desktop_for(env, command, respond))
        desktop->query_window(query, std::move(point), std::move(respond));
}

Answer window_get_all(const CommandEnv&, const Args&) { return Value::array({Value::string("main")}); }

Answer webview_get_all(const CommandEnv&, const Args&) {
    Value view = Value::object({});
    view.set("label", Value::string("main"));
    view.set("windowLabel", Value::string("main"));
    return Value::array({std::move(view)});
}

}  // namespace commands
}  // namespace corvane::ipc
