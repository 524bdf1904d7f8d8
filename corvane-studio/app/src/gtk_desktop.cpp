/*
 * Carries out the page's desktop requests: dialogs, clipboard, notifications, shortcuts, links,
 * window queries, exit and restart. Each request is moved into a closure that post_to_ui hands to
 * the UI thread, and its result goes back through the DesktopReply that came with it; exit and
 * restart have no reply and call a hook instead. Where GTK or D-Bus answers later, the reply is
 * moved to the heap, passed as the callback's data and freed there by a unique_ptr. The shell's
 * own shortcuts and the page's share one table of grabs, and page_shortcuts_ tells them apart.
 */
#include "gtk_desktop.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <memory>

#include "corvane-core/log/log.hpp"
#include "global_shortcut.hpp"
#include "ui_thread.hpp"

namespace corvane::app {
namespace {

using quenza::json::Value;

// Wraps a text as the error side of a DesktopAnswer; a success is passed to the reply as a plain
// Value.
DesktopAnswer fail(std::string text) { return quenza::make_err(std::move(text)); }

Value xy(double x, double y) {
    Value v = Value::object({});
    v.set("x", Value::f64(x));
    v.set("y", Value::f64(y));
    return v;
}

Value size(double width, double height) {
    Value v = Value::object({});
    v.set("width", Value::f64(width));
    v.set("height", Value::f64(height));
    return v;
}

// Sizes and positions go to the page in physical pixels, as monitors count them.
Value monitor_json(GdkMonitor* monitor) {
    // No monitor is a valid answer, not an error: the page gets the default Value, as when a point
    // lies outside all monitors.
    if (monitor == nullptr) return Value();
    // GDK counts in logical pixels, so each number is multiplied by this monitor's own scale: 1920
    // x 1080 at scale 2 goes out as 3840 x 2160.
    const int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle geometry;
    GdkRectangle work;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    Value v = Value::object({});
    const char* model = gdk_monitor_get_model(monitor);
    v.set("name", model != nullptr ? Value::string(model) : Value());
    v.set("size", size(geometry.width * scale, geometry.height * scale));
    v.set("position", xy(geometry.x * scale, geometry.y * scale));
    v.set("scaleFactor", Value::f64(scale));
    // The work area is the part of the monitor that panels and docks leave free, so it can be
    // smaller than size and start at another position.
    Value area = Value::object({});
    area.set("position", xy(work.x * scale, work.y * scale));
    area.set("size", size(work.width * scale, work.height * scale));
    v.set("workArea", std::move(area));
    return v;
}

// The dialog's reply travels with the dialog and is used once.
struct DialogCall {
    // Kept beside the reply because the response handlers need the kind, and for files the
    // multiple flag, long after show_dialog has returned. show_dialog allocates the pair; the
    // handler that gets the response frees it.
    DialogRequest request;
    DesktopReply reply;
};

// Closing the dialog by its window button also arrives here, as a response that is neither OK nor
// YES, so Ask and Confirm then answer false. A Message answers the default Value whichever way it
// was closed.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (call->request.kind == DialogRequest::Kind::Message) call->reply(Value());
    else call->reply(Value::boolean(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES));
}

void on_file_response(GtkDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
    Value answer;
    // With any other response, such as Cancel or a closed window, answer stays the default Value,
    // which is how the page sees that nothing was chosen.
    if (response == GTK_RESPONSE_ACCEPT) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        // The request decides the shape of the answer, not the number of files picked: one file
        // chosen with multiple set is still an array of one path.
        if (call->request.kind == DialogRequest::Kind::Open && call->request.multiple) {
            quenza::json::Array paths;
            GSList* names = gtk_file_chooser_get_filenames(chooser);
            for (GSList* n = names; n != nullptr; n = n->next)
                paths.push_back(Value::string(static_cast<char*>(n->data)));
            // The caller owns both the list and the names in it, so both are freed.
            g_slist_free_full(names, g_free);
            answer = Value::array(std::move(paths));
        } else if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
            answer = Value::string(name);
            g_free(name);
        }
    }
    // Only now may the dialog go: the chosen names are read from the chooser, which is the dialog
    // itself.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    call->reply(std::move(answer));
}

GtkWidget* message_dialog(GtkWindow* parent, const DialogRequest& r) {
    // The level is looked at before the kind, so an Ask at level Warning shows the warning type;
    // only without Error or Warning does the kind choose between info and question.
    const GtkMessageType type = r.level == DialogRequest::Level::Error     ? GTK_MESSAGE_ERROR
                                : r.level == DialogRequest::Level::Warning ? GTK_MESSAGE_WARNING
                                : r.kind == DialogRequest::Kind::Message   ? GTK_MESSAGE_INFO
                                                                           : GTK_MESSAGE_QUESTION;
    // The message goes in through "%s" because the parameter is a printf format: a text such as
    // "100% done" would otherwise be misread. There are no stock buttons, since the switch below
    // adds them with the request's labels.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               type, GTK_BUTTONS_NONE, "%s", r.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
    // The response ids chosen here are what on_message_response tests: YES and OK count as true,
    // NO and CANCEL as false. A new button needs an id that fits that test. An underscore in a
    // label marks the letter used with Alt.
    switch (r.kind) {
        case DialogRequest::Kind::Ask:
            gtk_dialog_add_button(GTK_DIALOG(dialog), r.cancel_label.value_or("_No").c_str(), GTK_RESPONSE_NO);
            gtk_dialog_add_button(GTK_DIALOG(dialog), r.ok_label.value_or("_Yes").c_str(), GTK_RESPONSE_YES);
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
            break;
        case DialogRequest::Kind::Confirm:
            gtk_dialog_add_button(GTK_DIALOG(dialog), r.cancel_label.value_or("_Cancel").c_str(), GTK_RESPONSE_CANCEL);
            gtk_dialog_add_button(GTK_DIALOG(dialog), r.ok_label.value_or("_OK").c_str(), GTK_RESPONSE_OK);
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
            break;
        // Reached by Message, since show_dialog sends Open and Save to file_dialog. It has one
        // button, and cancel_label is not used.
        default:
            gtk_dialog_add_button(GTK_DIALOG(dialog), r.ok_label.value_or("_OK").c_str(), GTK_RESPONSE_OK);
            gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
            break;
    }
    return dialog;
}

GtkWidget* file_dialog(GtkWindow* parent, const DialogRequest& r) {
    const bool save = r.kind == DialogRequest::Kind::Save;
    // Save is tested first, so directory has no effect on a save dialog.
    const GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                        : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(r.title.c_str(), parent, action, "_Cancel", GTK_RESPONSE_CANCEL,
                                                    save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK does not allow multiple selection with the save action, so the flag is masked out there.
    gtk_file_chooser_set_select_multiple(chooser, !save && r.multiple);
    // The question about an existing file is asked by the chooser before it accepts, so
    // on_file_response sees only a name the user has agreed to.
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (r.default_path && !r.default_path->empty()) {
        const std::filesystem::path path(*r.default_path);
        // With an error code the test does not throw: a path that is missing or cannot be read
        // simply counts as not a directory.
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec)) {
            gtk_file_chooser_set_current_folder(chooser, path.c_str());
        } else if (save) {
            // The file to save may not exist yet, so folder and name are set apart:
            // /srv/docs/plan.txt opens /srv/docs with plan.txt typed in. A bare plan.txt has no
            // parent, so only the name is set.
            if (path.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
            gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
        } else {
            gtk_file_chooser_set_filename(chooser, path.c_str());
        }
    }
    for (const auto& f : r.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) {
            // Extensions come without a dot: "png" becomes "*.png", while "*" is kept as it is,
            // since "*.*" would leave out names without a dot.
            gtk_file_filter_add_pattern(filter, ext == "*" ? "*" : ("*." + ext).c_str());
        }
        // The chooser takes over the filter's floating reference, so it is not released here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
    return dialog;
}

// GTK calls this once per request, with null when the clipboard holds nothing it can give as text;
// that is answered with the default Value, not an error.
void on_clipboard_text(GtkClipboard*, const gchar* text, gpointer data) {
    std::unique_ptr<DesktopReply> reply(static_cast<DesktopReply*>(data));
    (*reply)(text != nullptr ? Value::string(text) : Value());
}

void on_notify_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<DesktopReply> reply(static_cast<DesktopReply*>(data));
    GError* error = nullptr;
    // Null means the call failed or timed out, and then error is set. The notification id in a
    // good answer is not used, so the variant is only released.
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (answer == nullptr) {
        const std::string text = fmt::format("no notification service answered: {}", error->message);
        g_error_free(error);
        (*reply)(fail(text));
        return;
    }
    g_variant_unref(answer);
    (*reply)(Value());
}

}  // namespace

void toggle_devtools(WebKitWebView* view) {
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    // The inspector counts as open when it is docked in the window or has a view of its own;
    // either one makes the toggle close it.
    if (webkit_web_inspector_is_attached(inspector) || webkit_web_inspector_get_web_view(inspector) != nullptr) {
        webkit_web_inspector_close(inspector);
    } else {
        webkit_web_inspector_show(inspector);
    }
}

// A null window or view makes query_window answer that the window is gone; with a null window,
// dialogs open without a parent.
void GtkDesktop::set_window(GtkWidget* window, WebKitWebView* view) {
    window_ = window;
    view_ = view;
}

void GtkDesktop::show_dialog(DialogRequest request, DesktopReply reply) {
    // Nothing waits for the user here: the closure shows the dialog and returns, and the response
    // handler replies later. It is mutable so that request and reply can be moved on out of it.
    post_to_ui([this, request = std::move(request), reply = std::move(reply)]() mutable {
        GtkWindow* parent = window_ != nullptr ? GTK_WINDOW(window_) : nullptr;
        const bool file = request.kind == DialogRequest::Kind::Open || request.kind == DialogRequest::Kind::Save;
        GtkWidget* dialog = file ? file_dialog(parent, request) : message_dialog(parent, request);
        // The move comes after the dialog is built, because both builders read the request.
        auto* call = new DialogCall{std::move(request), std::move(reply)};
        g_signal_connect(dialog, "response", G_CALLBACK(file ? on_file_response : on_message_response), call);
        gtk_widget_show_all(dialog);
        gtk_window_present(GTK_WINDOW(dialog));
    });
}

void GtkDesktop::read_clipboard(DesktopReply reply) {
    post_to_ui([reply = std::move(reply)]() mutable {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        // The callback can carry only one pointer, so the reply moves to the heap;
        // on_clipboard_text takes it back and frees it.
        gtk_clipboard_request_text(clipboard, on_clipboard_text, new DesktopReply(std::move(reply)));
    });
}

void GtkDesktop::write_clipboard(std::string text, DesktopReply reply) {
    post_to_ui([text = std::move(text), reply = std::move(reply)] {
        GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
        gtk_clipboard_store(clipboard);  // stays after the shell ends, where a clipboard manager runs
        reply(Value());
    });
}

void GtkDesktop::notify(std::string title, std::string body, DesktopReply reply) {
    post_to_ui([title = std::move(title), body = std::move(body), reply = std::move(reply)]() mutable {
        GError* error = nullptr;
        // This returns the process's shared session bus connection with a reference of our own, or
        // null with error set when there is no bus.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (bus == nullptr) {
            const std::string text = fmt::format("no session bus for notifications: {}", error->message);
            g_error_free(error);
            reply(fail(text));
            return;
        }
        // The notification has no buttons and no hints, but the signature of Notify still demands
        // both arrays, so two empty builders are passed. g_variant_new uses them up, and they need
        // no clearing.
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        // In the Notify protocol the 0 means that no earlier notification is replaced, and the -1
        // leaves the display time to the notification service.
        GVariant* params = g_variant_new("(susssasa{sv}i)", "Corvane Studio", 0u, "com.corvane.studio", title.c_str(),
                                         body.c_str(), &actions, &hints, -1);
        // The call does not block: on_notify_done gets the answer, or an error after 5000 ms
        // without one. The floating params are taken over by the call.
        g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                               "org.freedesktop.Notifications", "Notify", params, G_VARIANT_TYPE("(u)"),
                               G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_notify_done,
                               new DesktopReply(std::move(reply)));
        // Only our own reference goes; the pending call keeps the connection alive until it has
        // its answer.
        g_object_unref(bus);
    });
}

void GtkDesktop::register_shortcut(shell::Accelerator accelerator, DesktopReply reply) {
    post_to_ui([this, accelerator = std::move(accelerator), reply = std::move(reply)] {
        const std::string name = accelerator.canonical();
        // The handler refers to the application context and holds its own copy of the name,
        // without this object, so the context must outlive the grab. A press is sent to the page
        // as event "global-shortcut" with state "Pressed", its release with "Released".
        AppContext& app = app_;
        auto grabbed = GlobalShortcut::grab(accelerator, [&app, name](bool pressed) {
            Value payload = Value::object({});
            payload.set("shortcut", Value::string(name));
            payload.set("state", Value::string(pressed ? "Pressed" : "Released"));
            app.emit("global-shortcut", payload);
        });
        if (!grabbed) return reply(fail(std::move(grabbed).error()));
        // Recorded only after the grab succeeded, because unregister_shortcut takes an entry here
        // as proof that the page owns the grab.
        page_shortcuts_.insert(name);
        reply(Value());
    });
}

void GtkDesktop::unregister_shortcut(shell::Accelerator accelerator, DesktopReply reply) {
    post_to_ui([this, accelerator = std::move(accelerator), reply = std::move(reply)] {
        const std::string name = accelerator.canonical();
        GlobalShortcut* shortcut = GlobalShortcut::find(accelerator);
        if (shortcut == nullptr) return reply(fail(fmt::format("shortcut {} is not registered", name)));
        // Only what the page grabbed is the page's to release (not the shell's own).
        if (page_shortcuts_.erase(name) == 0) return reply(fail(fmt::format("shortcut {} belongs to the shell", name)));
        // This deletes the shortcut, so the pointer must not be used afterwards. The page's entry
        // was already removed by the erase above, which leaves the name free to be registered
        // again.
        shortcut->release();
        reply(Value());
    });
}

// Success means that a program for the address was launched, not that it could show it. No handler
// for the scheme is one way to get the error text.
void GtkDesktop::open_uri(std::string uri, DesktopReply reply) {
    post_to_ui([uri = std::move(uri), reply = std::move(reply)] {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
            const std::string text = fmt::format("could not open the link: {}", error->message);
            g_error_free(error);
            return reply(fail(text));
        }
        reply(Value());
    });
}

// Each case replies once and returns. Numbers leave in physical pixels, so GTK's logical ones are
// multiplied by the window's scale. Only MonitorFromPoint reads point, which must then hold the
// numbers x and y.
void GtkDesktop::query_window(WindowQuery query, Value point, DesktopReply reply) {
    post_to_ui([this, query, point = std::move(point), reply = std::move(reply)] {
        if (window_ == nullptr || view_ == nullptr) return reply(fail("the window is gone"));
        GtkWindow* window = GTK_WINDOW(window_);
        GdkWindow* gdk = gtk_widget_get_window(window_);
        GdkDisplay* display = gtk_widget_get_display(window_);
        // A window that is not realized has no GdkWindow yet; the state is then empty, so the
        // queries for flags taken from it answer false.
        const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
        const int scale = gtk_widget_get_scale_factor(window_);
        using Q = WindowQuery;
        switch (query) {
            case Q::AvailableMonitors: {
                quenza::json::Array all;
                for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
                    all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
                return reply(Value::array(std::move(all)));
            }
            case Q::CurrentMonitor:
                return reply(monitor_json(gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr));
            case Q::PrimaryMonitor: {
                GdkMonitor* primary = gdk_display_get_primary_monitor(display);
                // Not every desktop marks a primary monitor; the first one stands in, and only
                // with no monitor at all is the answer the default Value.
                if (primary == nullptr && gdk_display_get_n_monitors(display) > 0)
                    primary = gdk_display_get_monitor(display, 0);
                return reply(monitor_json(primary));
            }
            case Q::MonitorFromPoint: {
                // The page's point is in physical pixels but GDK's geometry is logical, so it is
                // divided first: at scale 2, x = 3000 is looked up as 1500.
                const int x = static_cast<int>(point.find("x")->to_f64()) / scale;
                const int y = static_cast<int>(point.find("y")->to_f64()) / scale;
                for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
                    GdkMonitor* m = gdk_display_get_monitor(display, i);
                    GdkRectangle g;
                    gdk_monitor_get_geometry(m, &g);
                    // The right and bottom edges are left out, so neighbours do not overlap: with
                    // monitors at 0 and 1920, each 1920 wide, x = 1920 belongs to the second.
                    if (x >= g.x && x < g.x + g.width && y >= g.y && y < g.y + g.height) return reply(monitor_json(m));
                }
                return reply(Value());
            }
            case Q::CursorPosition: {
                GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
                int x = 0;
                int y = 0;
                gdk_device_get_position(pointer, nullptr, &x, &y);
                return reply(xy(x * scale, y * scale));
            }
            case Q::InnerPosition: {
                int x = 0;
                int y = 0;
                if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
                return reply(xy(x * scale, y * scale));
            }
            case Q::InnerSize: {
                int w = 0;
                int h = 0;
                gtk_window_get_size(window, &w, &h);
                return reply(size(w * scale, h * scale));
            }
            case Q::OuterPosition:
            case Q::OuterSize: {
                GdkRectangle frame{};
                // The frame extents include the title bar and borders drawn by the window manager.
                // Without a GdkWindow the zeroed frame is answered.
                if (gdk != nullptr) gdk_window_get_frame_extents(gdk, &frame);
                if (query == Q::OuterPosition) return reply(xy(frame.x * scale, frame.y * scale));
                return reply(size(frame.width * scale, frame.height * scale));
            }
            case Q::ScaleFactor: return reply(Value::f64(scale));
            case Q::Theme: {
                gboolean dark = FALSE;
                gchar* theme = nullptr;
                g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name",
                             &theme, nullptr);
                // Dark can be set in two ways, by the preference flag or by choosing a theme whose
                // name says so, such as Adwaita-dark; either is enough.
                const bool named_dark = theme != nullptr && g_str_has_suffix(theme, "-dark");
                g_free(theme);
                return reply(Value::string(dark || named_dark ? "dark" : "light"));
            }
            case Q::Title: {
                const char* title = gtk_window_get_title(window);
                return reply(Value::string(title != nullptr ? title : ""));
            }
            case Q::IsAlwaysOnTop: return reply(Value::boolean((state & GDK_WINDOW_STATE_ABOVE) != 0));
            case Q::IsClosable: return reply(Value::boolean(gtk_window_get_deletable(window)));
            case Q::IsDecorated: return reply(Value::boolean(gtk_window_get_decorated(window)));
            case Q::IsEnabled: return reply(Value::boolean(gtk_widget_get_sensitive(window_)));
            case Q::IsFocused: return reply(Value::boolean(gtk_window_is_active(window)));
            case Q::IsFullscreen: return reply(Value::boolean((state & GDK_WINDOW_STATE_FULLSCREEN) != 0));
            // GTK has no separate setting for maximizing, so both queries follow the resizable
            // flag.
            case Q::IsMaximizable:
            case Q::IsResizable: return reply(Value::boolean(gtk_window_get_resizable(window)));
            case Q::IsMaximized: return reply(Value::boolean(gtk_window_is_maximized(window)));
            case Q::IsMinimizable: return reply(Value::boolean(true));
            case Q::IsMinimized: return reply(Value::boolean((state & GDK_WINDOW_STATE_ICONIFIED) != 0));
            case Q::IsVisible: return reply(Value::boolean(gtk_widget_get_visible(window_)));
            // An action among the queries: the reply means that the change was asked for, and the
            // window manager may carry it out later.
            case Q::ToggleMaximize:
                if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
                else gtk_window_maximize(window);
                return reply(Value());
            case Q::WebviewPosition: {
                int x = 0;
                int y = 0;
                // The position is relative to the top left corner of the window, not of the
                // screen. When the two cannot be related, x and y keep their zeros.
                gtk_widget_translate_coordinates(GTK_WIDGET(view_), window_, 0, 0, &x, &y);
                return reply(xy(x * scale, y * scale));
            }
            case Q::WebviewSize:
                return reply(size(gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * scale,
                                  gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * scale));
            case Q::ToggleDevtools: toggle_devtools(view_); return reply(Value());
        }
        // Reached only by a value that matches no case, so that even then the caller gets an
        // answer.
        reply(fail("unknown window query"));
    });
}

void GtkDesktop::exit_app(int code) {
    post_to_ui([this, code] {
        // The hook is looked up when the closure runs, and without one the request does nothing.
        // There is no reply to tell the caller.
        if (hooks_.exit) hooks_.exit(code);
    });
}

void GtkDesktop::restart_app() {
    post_to_ui([this] {
        if (hooks_.restart) hooks_.restart();
    });
}

}  // namespace corvane::app
