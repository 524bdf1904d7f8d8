#include "run.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "corvane-core/app/app_config.hpp"
#include "corvane-core/app/app_state.hpp"
#include "corvane-core/app/dev_server.hpp"
#include "corvane-core/log/file_logger.hpp"
#include "corvane-core/log/log.hpp"
#include "corvane-core/process/port_tools.hpp"
#include "corvane-core/runtime/runtime.hpp"
#include "corvane-reporting/reporter.hpp"
#include "gtk_app_context.hpp"
#include "ipc_bridge.hpp"
#include "main_window.hpp"
#include "web_scheme.hpp"

namespace corvane::app {
namespace {

constexpr auto kTarget = log::target::kApp;

// What the window loads and which origin may call the shell.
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
    for (std::uint16_t port : {config::kPrimaryBackendPort, config::kOpenCodePort, config::kDataGeneratorPort,
                               config::kDataMigrationPort}) {
        process::kill_processes_on_port(port);
    }
}

}  // namespace

int run(int argc, char** argv) {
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

    // 8. The build: web context with the embedded files, the bridge, the window.
    WebKitWebContext* web_context = webkit_web_context_new();
    register_web_scheme(web_context);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    IpcBridge bridge(app, content, context.dev_server_origin);
    MainWindow main = create_main_window(web_context, content, context.start_url);
    app.set_main_view(main.view);
    bridge.attach(main.view);

    g_signal_connect(main.window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         gtk_main_quit();
                         return FALSE;
                     }),
                     nullptr);

    // 9. The event loop.
    gtk_main();

    app.set_main_view(nullptr);
    exit_safety_net();
    // Tasks still running reach the application context: they end before it goes.
    runtime.shutdown();
    return 0;
}

}  // namespace corvane::app
