#include "run.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_icon.hpp"
#include "app_menu.hpp"
#include "app_page_keeper.hpp"
#include "corvane-core/app/app_config.hpp"
#include "corvane-core/app/app_state.hpp"
#include "corvane-core/app/dev_server.hpp"
#include "corvane-core/log/file_logger.hpp"
#include "corvane-core/log/log.hpp"
#include "corvane-core/process/port_tools.hpp"
#include "corvane-core/runtime/runtime.hpp"
#include "corvane-core/shell/menu_model.hpp"
#include "corvane-core/shell/quit_controller.hpp"
#include "corvane-core/shell/restart.hpp"
#include "corvane-ipc/capability.hpp"
#include "corvane-ipc/page_resources.hpp"
#include "corvane-ipc/http_commands.hpp"
#include "corvane-reporting/reporter.hpp"
#include "corvane-sidecars/primary.hpp"
#include "corvane-sidecars/shutdown.hpp"
#include "quenza-model/json/reader.hpp"
#include "corvane-core/platform/processes.hpp"
#include "corvane-core/shell/accelerator.hpp"
#include "document_policy.hpp"
#include "download_link_script.hpp"
#include "downloads.hpp"
#include "global_shortcut.hpp"
#include "gtk_app_context.hpp"
#include "gtk_desktop.hpp"
#include "ipc_bridge.hpp"
#include "main_window.hpp"
#include "navigation_policy.hpp"
#include "press_place_script.hpp"
#include "termination_signals.hpp"
#include "tray.hpp"
#include "ui_thread.hpp"
#include "web_scheme.hpp"

namespace corvane::app {
namespace {

constexpr auto kTarget = log::target::kApp;

// What the window loads, and the development server's origin in development mode.
struct ApplicationContext {
    std::string start_url;
    std::optional<std::string> dev_server_origin;
};

ApplicationContext make_context() {
    ApplicationContext ctx;
    ctx.start_url = std::string(kEmbeddedOrigin) + "/index.html";
    if (auto dev = config::dev_server_from_environment()) {
        if (*dev) {
            ctx.start_url = (*dev)->url;
            ctx.dev_server_origin = (*dev)->origin;
            log::info(kTarget, "Development mode: loading the web UI from {}", ctx.start_url);
        } else {
            std::fprintf(stderr, "%s; using the embedded web UI\n", dev->error().c_str());
            log::warn(kTarget, "{}; using the embedded web UI", dev->error());
        }
    }
    return ctx;
}

// The context is built on a thread of its own with an 8 MiB stack, so that a
// large configuration cannot overflow the stack of the thread that builds it.
ApplicationContext make_context_on_big_stack() {
    struct Job {
        ApplicationContext result;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8u << 20);
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            static_cast<Job*>(p)->result = make_context();
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::abort();
    }
    pthread_join(thread, nullptr);
    return job.result;
}

// The last thing before the process ends, however the event loop ended.
void exit_safety_net() {
    log::info(kTarget, "App exit \u2014 synchronous sidecar port cleanup (safety net)");
    for (std::uint16_t port :
         {config::kPrimaryBackendPort, config::kOpenCodePort, config::kDataGeneratorPort, config::kDataMigrationPort}) {
        process::kill_processes_on_port(port);
    }
    // What is not listening yet (a sidecar still starting) or no longer (a
    // sidecar's orphaned child) goes too: nothing the shell started outlives it.
    process::kill_started_processes();
}

// Once the event loop has ended, the runtime's threads get this long to
// finish; a blocking call that never returns (a Secret Service waiting for a
// password) must not keep the process alive.
constexpr std::chrono::seconds kRuntimeStopBound{2};

// Everything the UI thread's handlers reach.
struct Shell {
    GtkAppContext& app;
    MainWindow main;
    shell::QuitController quit;
    std::unique_ptr<Tray> tray;
    MenuHandlers menu_handlers;
    std::optional<std::filesystem::path> icon_theme;  //!< where the application's icon is
    GtkDesktop* desktop = nullptr;
    AppPageKeeper* keeper = nullptr;
};

// Does nothing once the window is gone.
void show_main_window(Shell& shell) {
    if (shell.main.window == nullptr) return;
    gtk_widget_show(shell.main.window);
    gtk_window_present(GTK_WINDOW(shell.main.window));
}

// A close during the shutdown lets GTK destroy the window: nothing may use it after.
void on_window_destroyed(GtkWidget*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    shell.main = MainWindow{};
    shell.app.set_main_view(nullptr);
    if (shell.desktop != nullptr) shell.desktop->set_window(nullptr, nullptr);
}

// Stops every sidecar, then ends the event loop; the process exits with 0.
// The page's transfers end first: their waiting calls are answered, their
// connections closed, and no new one starts while the sidecars stop.
Task<void> shutdown_task(GtkAppContext& app, std::string_view target, std::string line) {
    log::info(target, "{}", line);
    ipc::end_fetches();
    co_await sidecars::stop_all_sidecars(app);
    post_to_ui([] { gtk_main_quit(); });
}

void start_shutdown(Shell& shell, std::string_view target, std::string line) {
    shell.app.runtime().spawn(shutdown_task(shell.app, target, std::move(line)));
}

// Tray quit, the menu's quit item, termination signals: false when a stop
// was already under way.
bool request_quit(Shell& shell, std::string_view target, std::string line) {
    if (!shell.quit.on_quit_request()) return false;
    start_shutdown(shell, target, std::move(line));
    return true;
}

gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    switch (shell.quit.on_close_request()) {
        case shell::CloseAction::AllowClose: return FALSE;
        case shell::CloseAction::Hide: gtk_widget_hide(window); return TRUE;
        case shell::CloseAction::StartShutdown:
            start_shutdown(shell, kTarget, "Window close \u2014 stopping sidecars before exit...");
            return TRUE;
    }
    return TRUE;
}

void on_menu_item(Shell& shell, std::string_view id) {
    const auto action = shell::menu_action(id);
    WebKitWebView* view = shell.main.view;
    switch (action.kind) {
        case shell::MenuAction::Kind::Nothing: break;
        case shell::MenuAction::Kind::Emit: {
            quenza::json::Value payload;  // the model's payloads are JSON texts ("" for none)
            if (!action.payload.empty()) {
                quenza::json::Reader reader(action.payload);
                if (!reader.value(payload)) payload = quenza::json::Value();
            }
            shell.app.emit(action.event, payload);
            break;
        }
        case shell::MenuAction::Kind::Reload:
            if (shell.keeper != nullptr) shell.keeper->reload();
            break;
        case shell::MenuAction::Kind::ToggleDevtools: toggle_devtools(view); break;
        case shell::MenuAction::Kind::OpenUrl: {
            const std::string url(action.url);
            g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);
            break;
        }
    }
}

void on_standard_item(Shell& shell, shell::StandardAction action) {
    using A = shell::StandardAction;
    WebKitWebView* view = shell.main.view;
    GtkWindow* window = GTK_WINDOW(shell.main.window);
    switch (action) {
        case A::None: break;
        case A::Quit:
            // Never a bypass of the orderly stop: the same path as the tray's quit.
            request_quit(shell, log::target::kApp, "Quit requested from the menu, stopping all sidecars...");
            break;
        case A::Undo: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_UNDO); break;
        case A::Redo: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_REDO); break;
        case A::Cut: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_CUT); break;
        case A::Copy: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_COPY); break;
        case A::Paste: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_PASTE); break;
        case A::SelectAll: webkit_web_view_execute_editing_command(view, WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
        case A::Fullscreen: {
            GdkWindow* gdk = gtk_widget_get_window(shell.main.window);
            const bool full = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
            if (full) gtk_window_unfullscreen(window);
            else gtk_window_fullscreen(window);
            break;
        }
        case A::Minimize: gtk_window_iconify(window); break;
        case A::Maximize:
            if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
            else gtk_window_maximize(window);
            break;
        case A::CloseWindow: gtk_window_close(window); break;
    }
}

void on_tray_item(Shell& shell, std::string_view id) {
    switch (shell::tray_action(id)) {
        case shell::TrayAction::Nothing: break;
        case shell::TrayAction::ShowWindow: show_main_window(shell); break;
        case shell::TrayAction::Quit:
            request_quit(shell, log::target::kTray, "Quit requested from tray, stopping all sidecars...");
            break;
    }
}

void on_global_shortcut(Shell& shell) {
    log::info(kTarget, "Global shortcut triggered: Cmd+Shift+P");
    show_main_window(shell);
    shell.app.emit("open-command-palette", quenza::json::Value());
}

// Menu, tray, global shortcut, then the primary backend's start.
void setup_app(Shell& shell) {
    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(shell.main.window), accel);
    shell.menu_handlers.on_item = [&shell](std::string_view id) { on_menu_item(shell, id); };
    shell.menu_handlers.on_standard = [&shell](shell::StandardAction a) { on_standard_item(shell, a); };
    GtkWidget* bar = build_app_menu(accel, shell.menu_handlers);
    gtk_box_pack_start(GTK_BOX(shell.main.box), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);

    shell.tray = std::make_unique<Tray>([&shell](std::string_view id) { on_tray_item(shell, id); }, shell.icon_theme);
    shell.app.set_tray(shell.tray.get());
    log::info(kTarget, "System tray created");
    if (!Tray::host_available()) {
        log::info(log::target::kTray, "No system tray host is running: the tray icon is not shown");
    }

    auto shortcut =
        GlobalShortcut::grab(*shell::parse_accelerator("Super+Shift+P"), [&shell](bool) { on_global_shortcut(shell); });
    if (!shortcut) log::warn(kTarget, "Failed to register global shortcut: {}", shortcut.error());
    else log::info(kTarget, "Global shortcut registered: Cmd+Shift+P");

    if (std::getenv("VITE_API_BASE_URL") != nullptr) {
        log::info(kTarget, "VITE_API_BASE_URL is set \u2014 skipping tarvik backend sidecar (using external backend)");
    } else {
        shell.app.runtime().spawn(sidecars::primary_sidecar_task(shell.app));
    }
}

// The page's process service: the same orderly stop as a quit, then the
// requested exit code or a new start of the program.
GtkDesktop::Hooks desktop_hooks(Shell& shell) {
    GtkDesktop::Hooks hooks;
    hooks.exit = [&shell](int code) {
        if (!shell.quit.on_exit_request(code)) {
            log::info(kTarget, "Exit requested by the page (code {}) while the shell is stopping: ignored", code);
            return;
        }
        start_shutdown(shell, kTarget,
                       fmt::format("Exit requested by the page (code {}), stopping all sidecars...", code));
    };
    hooks.restart = [&shell] {
        if (!shell.quit.on_restart_request()) {
            log::info(kTarget, "Restart requested by the page while the shell is stopping: ignored");
            return;
        }
        start_shutdown(shell, kTarget, "Restart requested by the page, stopping all sidecars...");
    };
    return hooks;
}

}  // namespace

int run(int argc, char** argv) {
    const std::vector<std::string> original_args(argv, argv + argc);
    // First of all: termination signals are answered from here on, and the
    // program's path is taken while it is still the file that runs (a
    // restart after an upgrade starts the new file there).
    watch_termination_signals();
    (void)platform::current_executable();

    // 1. Error reporting, kept for the life of the process.
    std::optional<reporting::Reporter> reporter = reporting::start_from_environment(release_name());

    // 2-3. The shell log.
    log::install_file_logger();
    log::info(kTarget, "Starting Corvane Studio application");

    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "corvane-studio: cannot open a display (set DISPLAY or WAYLAND_DISPLAY)\n");
        log::error(kTarget, "Cannot open a display");
        return 1;
    }

    // 5. Managed state.
    Runtime runtime;
    GtkAppContext app(runtime);

    // 7. The application context.
    const ApplicationContext context = make_context_on_big_stack();

    // 8. The build: web context with the embedded files, the bridge, the window, the setup hook.
    WebKitWebContext* web_context = webkit_web_context_new();
    register_web_scheme(web_context);
    // The app's own documents: what the window shows, downloads and calls from.
    const DocumentPolicy documents(ipc::CapabilitySettings::for_shell(context.dev_server_origin).origins);
    Downloads downloads(web_context, documents);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    IpcBridge bridge(app, content, context.dev_server_origin, documents);
    add_download_link_script(content, documents);
    add_press_place_script(content, documents);
    std::optional<std::filesystem::path> icon_theme;
    if (auto exe = platform::current_executable()) icon_theme = icon_theme_dir(*exe);
    if (icon_theme && set_default_window_icon(*icon_theme)) {
        log::info(kTarget, "Application icon from {}", icon_theme->string());
    } else {
        icon_theme.reset();
        log::warn(kTarget, "Application icon not found beside the program: windows and tray go without it");
    }
    Shell shell{app, create_main_window(web_context, content, context.start_url), {}, nullptr, {}, icon_theme};
    app.set_main_view(shell.main.view);
    GtkDesktop desktop(app, desktop_hooks(shell));
    shell.desktop = &desktop;
    desktop.set_window(shell.main.window, shell.main.view);
    app.set_desktop(&desktop);
    NavigationPolicy navigation(shell.main.view, documents, desktop);
    AppPageKeeper keeper(shell.main.view, shell.main.page_not_shown, documents, context.start_url);
    shell.keeper = &keeper;
    bridge.attach(shell.main.view);
    g_signal_connect(shell.main.window, "delete-event", G_CALLBACK(on_delete_event), &shell);
    g_signal_connect(shell.main.window, "destroy", G_CALLBACK(on_window_destroyed), &shell);

    // A logout, Ctrl+C or a kill take the orderly way out too; from here on,
    // before anything of the setup starts a sidecar.
    on_termination_signal(
        [&shell] { return request_quit(shell, kTarget, "Termination signal received, stopping all sidecars..."); });
    setup_app(shell);

    // 9. The event loop.
    gtk_main();

    app.set_main_view(nullptr);
    app.set_tray(nullptr);
    desktop.set_window(nullptr, nullptr);
    shell.desktop = nullptr;
    // What the page held goes with the window: its files, transfers, shortcuts.
    ipc::page_resources().release_all();
    exit_safety_net();
    // Tasks still running reach the application context: they end before it
    // goes, unless one of them is stuck; then the process ends without them.
    const bool stopped = runtime.shutdown_within(kRuntimeStopBound);
    if (stopped) {
        on_termination_signal(nullptr);
        app.set_desktop(nullptr);
    } else {
        log::warn(kTarget, "Background work still running {} s after the sidecars stopped, exiting without it",
                  kRuntimeStopBound.count());
        if (auto* logger = log::logger()) logger->flush();
    }
    // A restart that returns could run no program: the run has failed.
    const int exit_code =
        shell.quit.restart_requested() ? shell::restart_program(original_args) : shell.quit.exit_code();
    // A stuck task may still reach what returning would destroy.
    if (!stopped) ::_exit(exit_code);
    return exit_code;
}

}  // namespace corvane::app
