/*
 * Runs the program's windows, web views and page commands on GTK's main loop. make_shell() opens
 * the display and builds the shell; run() then opens the planned windows, calls the plan's setup
 * and stays in the loop until request_exit(). Calls that may come from other threads pass through
 * on_loop(), so that m_windows is worked on by the loop's thread, while the label set beside it
 * has a lock and can be asked from anywhere. Every window leaves by its destroy signal, which
 * window_destroyed() turns into the removal of its entry and a notice to the plan.
 */
#include "shell/gtk/gtk_shell.h"

#include "base/config.h"
#include "shell/gtk/bridge_protocol.h"
#include "shell/gtk/display_open.h"
#include "shell/gtk/image_decoder.h"
#include "shell/gtk/network_session.h"
#include "shell/gtk/program_identity.h"
#include "shell/gtk/sni_tray.h"
#include "shell/gtk/x11_window.h"
#include "shell/page_scripts.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <glib-unix.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace nimbrel::gtk {
namespace {

// Adds the slash only where it is lacking, so "index.html" and "/index.html" give the same
// address.
std::string builtin_url(std::string_view path) {
    return std::string(kBuiltinOrigin) + (path.starts_with('/') ? "" : "/") + std::string(path);
}

// The script runs at document start, ahead of the page's own scripts. The two null lists put no
// limit on which addresses get it.
void add_script(WebKitUserContentManager* scripts, const std::string& source,
                WebKitUserContentInjectedFrames frames) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(scripts, script);
    // The content manager keeps a reference of its own, so the one from webkit_user_script_new()
    // is dropped here.
    webkit_user_script_unref(script);
}

// Pages never get a second window or the system browser: window.open and target="_blank"
// create nothing.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
    return nullptr;
}

// Passes the decision to the policy of the window the view belongs to. The result tells WebKit
// whether the decision was dealt with or should take its default course.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer window) {
    return static_cast<WebWindow*>(window)->policy().decide(decision, type);
}

// Drops reach the page as drag-and-drop events; the window's policy learns of each one first,
// so that it knows what the engine loads after it.
gboolean watch_drops(GtkEventControllerLegacy*, GdkEvent* event, gpointer window) {
    if (gdk_event_get_event_type(event) == GDK_DROP_START) {
        static_cast<WebWindow*>(window)->policy().drop_delivered();
    }
    // FALSE lets the event travel on to the web view; TRUE would swallow the drop before the page
    // saw it.
    return FALSE;
}

// Holds a std::function on the heap so that it can pass through GLib's single data pointer.
struct Task {
    std::function<void()> run;
};

} // namespace

// The functions given to the bridge capture `this` and look up members when they are called, so
// the shell has to stay at one address and outlive the bridge's use of them.
GtkShell::GtkShell(ShellPlan plan)
    : m_plan(std::move(plan)), m_origins{.service = parse_origin(m_plan.service_origin),
                                         .builtin = parse_origin(kBuiltinOrigin)},
      m_bridge(
          PermissionTable(m_plan.service_origin, kBuiltinOrigin),
          [this](CommandCall& call) {
              // A plan may come without a command handler. The call then gives false, where
              // calling an empty std::function would throw.
              return m_plan.command_handler && m_plan.command_handler(*this, call);
          },
          [this](const Caller& caller, Operation operation, const nlohmann::json& args) {
              return facility(caller, operation, args);
          },
          {.path_style = PathStyle::Posix,
           .resource_dir = [this] { return resource_dir(); },
           .decode_image = decode_image,
           .menus_changed = [this] { menus_changed(); },
           .show_tray =
               [this](TrayIcon& tray) {
                   // What the tray reports goes to every window as an event, with invalid UTF-8
                   // replaced so that serialising cannot throw.
                   return show_sni_tray(
                       tray, [this](std::string_view event, const nlohmann::json& payload) {
                           deliver(std::string(event),
                                   payload.dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace),
                                   nullptr);
                       });
               }}),
      m_context(g_main_context_default()), m_loop(g_main_loop_new(m_context, FALSE)),
      m_web_context(GObjectPtr<WebKitWebContext>::adopt(webkit_web_context_new())),
      m_downloads(program_network_session(), [this](WebKitWebView* view) { return find(view); }) {
    // Held for the shell's life, so that no other thread can ever acquire the loop's context
    // and run queued work itself.
    g_main_context_acquire(m_context);

    // The web-process extension gives the interface its send function: no transport script.
    m_page_scripts = page_scripts({}, m_plan.facilities);

    WebKitWebContext* context = m_web_context.get();
    webkit_web_context_register_uri_scheme(context, kBuiltinScheme, &GtkShell::serve_builtin, this,
                                           nullptr);
    // Marking the built-in scheme as secure keeps WebKit from treating its content as mixed
    // content within an https page.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kBuiltinScheme);
    // Done before any window exists, because a web process gets its extension when it starts; one
    // already running would stay without commands.
    load_bridge_extension();
    // Without a known folder the program simply goes on with no icon of its own.
    if (const auto folder = resource_dir()) {
        use_program_icon(*folder);
    }
}

// Gives the real path of the extension's folder, with symbolic links resolved, and only when the
// extension file is in it. The refusal names the path as it was looked for, before resolving.
std::expected<std::filesystem::path, std::string> GtkShell::bridge_extension_folder() const {
    const auto beside = resource_dir();
    if (!beside) {
        return std::unexpected(beside.error());
    }
    const auto folder = *beside / bridge::kExtensionsFolder;
    std::error_code error;
    auto found = std::filesystem::canonical(folder, error);
    // canonical() fails for a folder that does not exist, and the file test is then skipped. Both
    // calls take the error code, so neither throws.
    if (error || !std::filesystem::is_regular_file(found / bridge::kExtensionFile, error)) {
        return std::unexpected("no " + (folder / bridge::kExtensionFile).string());
    }
    return found;
}

void GtkShell::load_bridge_extension() {
    // Without the extension no page has a way to call: the interface rejects every call.
    const auto folder = bridge_extension_folder();
    if (!folder) {
        std::fprintf(stderr,
                     "the command bridge's web-process extension is missing (%s): pages get no "
                     "commands\n",
                     folder.error().c_str());
        return;
    }
    WebKitWebContext* context = m_web_context.get();
    // The web processes run in a sandbox that sees only what it is given.
    webkit_web_context_add_path_to_sandbox(context, folder->c_str(), TRUE);
    webkit_web_context_set_web_process_extensions_directory(context, folder->c_str());
    // g_variant_new() takes variable arguments and reads each by its type letter, so the integers
    // must have exactly the widths of "(ut)", 32 and 64 bits; the cast makes sure of the second.
    // The new value is floating and WebKit takes it over.
    webkit_web_context_set_web_process_extensions_initialization_user_data(
        context, g_variant_new(bridge::kInitialisationType, bridge::kProtocol,
                               static_cast<guint64>(bridge::kMaxRequestBytes)));
}

// The flag is set before any window goes, so that window_destroyed() no longer calls the plan's
// handler with a shell that is being taken apart.
GtkShell::~GtkShell() {
    m_shutting_down = true;
    for (auto& signal_source : m_signal_sources) {
        g_source_remove(signal_source);
    }
    // Each destroy runs window_destroyed(), which erases the entry; that is what ends this loop.
    // begin() is asked anew every time because the erased iterator is no longer valid.
    while (!m_windows.empty()) {
        gtk_window_destroy(m_windows.begin()->second->window());
    }
    g_main_loop_unref(m_loop);
    // Gives back the ownership that the constructor took, which has to happen on the same thread.
    g_main_context_release(m_context);
}

// The plan must carry a state: the pointer is followed without a test.
TinhHinh& GtkShell::shared_state() {
    return *m_plan.state;
}

const std::vector<std::string>& GtkShell::args() const {
    return m_plan.args;
}

// On the thread that owns the loop the task runs at once and is finished on return. From any other
// thread it is queued, and the caller returns before it has run, so nothing there may count on its
// effect.
void GtkShell::on_loop(std::function<void()> task) {
    if (g_main_context_is_owner(m_context)) {
        task();
        return;
    }
    GSource* source = g_idle_source_new();
    // An idle source starts at a lower priority, behind redrawing. The default priority puts
    // queued tasks level with ordinary events, so a busy page cannot hold them back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            static_cast<Task*>(data)->run();
            // Each source runs its task once. Removing it also calls the destroy function below,
            // which frees the Task; the same happens if the source goes without having run.
            return G_SOURCE_REMOVE;
        },
        new Task{std::move(task)}, [](gpointer data) { delete static_cast<Task*>(data); });
    g_source_attach(source, m_context);
    g_source_unref(source);
}

// The pointer is good only until the window is destroyed, so callers look the label up again in
// each task instead of keeping it.
WebWindow* GtkShell::find(std::string_view label) {
    const auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second.get();
}

// Goes through the windows one by one, since they are keyed by label and not by view. Null means
// the view belongs to no open window.
WebWindow* GtkShell::find(WebKitWebView* view) {
    for (auto& [label, window] : m_windows) {
        if (window->view() == view) {
            return window.get();
        }
    }
    return nullptr;
}

// The label is recorded before the window is opened, so has_window() answers true as soon as this
// returns, even while the opening is still queued.
void GtkShell::create_window(WindowOptions options) {
    {
        std::lock_guard lock(m_labels_lock);
        m_labels.insert(options.label);
    }
    on_loop([this, options = std::move(options)]() mutable { open_window(std::move(options)); });
}

bool GtkShell::open_window(WindowOptions options) {
    std::string url;
    if (options.url.starts_with("https://")) {
        url = options.url;
    } else if (options.url.starts_with("/")) {
        url = builtin_url(options.url);
    }
    // This test has to come before the one below, which erases the label: for a duplicate, the
    // label belongs to the window already open and must stay.
    if (find(options.label) != nullptr) {
        return false;
    }
    if (url.empty() || options.label.empty()) {
        // Takes back the label that create_window() recorded in advance, or has_window() would go
        // on reporting a window that never opened.
        std::lock_guard lock(m_labels_lock);
        m_labels.erase(options.label);
        return false;
    }
    {
        std::lock_guard lock(m_labels_lock);
        // Windows that run() opens do not pass through create_window(), so their label is recorded
        // here. For the others it is already there and nothing changes.
        m_labels.insert(options.label);
    }

    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    add_script(scripts, m_page_scripts, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
    // The page interface goes into every frame, but a window's own start script only into the top
    // one, so embedded frames do not run it.
    if (!options.init_script.empty()) {
        add_script(scripts, options.init_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);
    }
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_web_context.get(), "network-session",
                     program_network_session(), "user-content-manager", scripts, nullptr));
    // The web view now holds the content manager; this drops the reference from its creation.
    g_object_unref(scripts);

    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_title(window, options.title.c_str());
    gtk_window_set_default_size(window, options.width, options.height);
    gtk_window_set_resizable(window, options.resizable);
    // The size request is the least the view may shrink to. A window that cannot be resized takes
    // its size from its content, so there the full size is requested: 800 by 600 with a minimum of
    // 400 by 300 asks for 800 by 600 when fixed and for 400 by 300 when resizable.
    gtk_widget_set_size_request(GTK_WIDGET(view),
                                options.resizable ? options.min_width : options.width,
                                options.resizable ? options.min_height : options.height);
    gtk_window_set_child(window, GTK_WIDGET(view));

    auto owned =
        std::make_unique<WebWindow>(std::move(options), window, view, m_origins, m_plan.log);
    // The plain pointer is taken before ownership moves into the map. The signal handlers below
    // use it, and `options` has been moved from by now, so later reads go through
    // web_window->options().
    WebWindow* web_window = owned.get();
    m_windows.emplace(web_window->label(), std::move(owned));
    // Only the main window, and only when it starts on the service's origin, gets a ServiceReturn
    // with the built-in index page. The test that a service origin exists comes first because it
    // is dereferenced below.
    if (web_window->label() == config::kMainWindow.label && m_origins.service &&
        uri_origin(url.c_str()) == m_origins.service) {
        web_window->return_to_service(std::make_unique<ServiceReturn>(view, *m_origins.service, url,
                                                                      builtin_url("/index.html")));
    }

    g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
    g_signal_connect(view, "user-message-received", G_CALLBACK(&GtkShell::receive_call), this);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), web_window);
    GtkEventController* drops = gtk_event_controller_legacy_new();
    // In the capture phase the window sees an event before the web view inside it does, which is
    // what lets the policy learn of a drop first.
    gtk_event_controller_set_propagation_phase(drops, GTK_PHASE_CAPTURE);
    g_signal_connect(drops, "event", G_CALLBACK(watch_drops), web_window);
    gtk_widget_add_controller(GTK_WIDGET(window), drops);
    g_signal_connect(
        view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
            static_cast<WebWindow*>(data)->process_ended(reason);
        }),
        web_window);
    g_signal_connect(view, "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char* uri, GError* error,
                                    gpointer data) -> gboolean {
                         // FALSE lets the engine show its own error page.
                         return static_cast<WebWindow*>(data)->load_failed(uri, error) ? TRUE
                                                                                       : FALSE;
                     }),
                     web_window);
    g_signal_connect(view, "load-failed-with-tls-errors",
                     G_CALLBACK(+[](WebKitWebView*, char* uri, GTlsCertificate*,
                                    GTlsCertificateFlags errors, gpointer data) -> gboolean {
                         static_cast<WebWindow*>(data)->certificate_refused(uri, errors);
                         return FALSE; // load-failed follows, as for any failure
                     }),
                     web_window);
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                         // The started and redirected stages are passed over; the window hears
                         // only of the commit and the finish.
                         auto* target = static_cast<WebWindow*>(data);
                         if (event == WEBKIT_LOAD_COMMITTED) {
                             target->page_committed();
                         } else if (event == WEBKIT_LOAD_FINISHED) {
                             target->page_finished();
                         }
                     }),
                     web_window);
    // Centring waits for the realize signal, as the window has no surface to place before that.
    if (web_window->options().centred) {
        g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                             centre_window(GTK_WINDOW(widget));
                         }),
                         nullptr);
    }
    // A signal handler gets one data pointer, so the shell and the window travel together in this.
    // The closure's notify function frees it when the handler goes.
    struct Destroyed {
        GtkShell* shell;
        WebWindow* window;
    };
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            auto* destroyed = static_cast<Destroyed*>(data);
            destroyed->shell->window_destroyed(destroyed->window);
        }),
        new Destroyed{this, web_window},
        [](gpointer data, GClosure*) { delete static_cast<Destroyed*>(data); }, GConnectFlags{});

    // Loading starts only after all handlers are connected, so no decision, failure or message of
    // the first page is missed.
    webkit_web_view_load_uri(view, url.c_str());
    gtk_window_present(window);
    return true;
}

// Runs from the window's destroy signal, whatever caused it. The entry must hold this very object:
// a label alone could by then stand for another window.
void GtkShell::window_destroyed(WebWindow* window) {
    const auto found = m_windows.find(window->label());
    if (found == m_windows.end() || found->second.get() != window) {
        return;
    }
    // The view may live longer than the WebWindow if something else holds a reference to it, and
    // its signals would then reach a deleted object. Handlers are matched by their data pointer,
    // so those given the window and those given the shell take one call each.
    g_signal_handlers_disconnect_by_data(window->view(), window);
    g_signal_handlers_disconnect_by_data(window->view(), this);
    // The object is moved out of the map before the entry is erased, so it lives until the end of
    // this function and its label can still be read, while the plan's handler no longer finds it
    // as open.
    std::unique_ptr<WebWindow> gone = std::move(found->second);
    m_windows.erase(found);
    {
        std::lock_guard lock(m_labels_lock);
        m_labels.erase(gone->label());
    }
    if (!m_shutting_down && m_plan.window_event_handler) {
        m_plan.window_event_handler(*this,
                                    {.label = gone->label(), .kind = WindowEventKind::Destroyed});
    }
}

// Takes the label and not a pointer, because the window may be gone by the time the task runs; an
// unknown label is then ignored. Showing, focusing, closing and eval() work the same way.
void GtkShell::hide_window(std::string label) {
    on_loop([this, label = std::move(label)] {
        if (WebWindow* window = find(label)) {
            gtk_widget_set_visible(GTK_WIDGET(window->window()), FALSE);
        }
    });
}

void GtkShell::show_window(std::string label) {
    on_loop([this, label = std::move(label)] {
        if (WebWindow* window = find(label)) {
            gtk_widget_set_visible(GTK_WIDGET(window->window()), TRUE);
        }
    });
}

// Presenting a hidden window also makes it visible, so no show_window() is needed before it.
void GtkShell::focus_window(std::string label) {
    on_loop([this, label = std::move(label)] {
        if (WebWindow* window = find(label)) {
            gtk_window_present(window->window());
        }
    });
}

// Destroys the window outright, without the close request that a click on its close button raises.
void GtkShell::close_window(std::string label) {
    on_loop([this, label = std::move(label)] {
        if (WebWindow* window = find(label)) {
            gtk_window_destroy(window->window());
        }
    });
}

// Asks the locked label set instead of m_windows, which keeps it usable from any thread. The
// answer also covers windows whose opening is still queued.
bool GtkShell::has_window(std::string_view label) const {
    std::lock_guard lock(m_labels_lock);
    return m_labels.contains(label);
}

void GtkShell::eval(std::string label, std::string script) {
    on_loop([this, label = std::move(label), script = std::move(script)]() mutable {
        if (WebWindow* window = find(label)) {
            window->eval(std::move(script));
        }
    });
}

void GtkShell::broadcast(std::string event, std::string json_payload) {
    on_loop([this, event = std::move(event), json_payload = std::move(json_payload)] {
        // Only well-formed JSON reaches a page; it is re-serialised by the library.
        if (auto payload = broadcast_payload(event, json_payload)) {
            deliver(event, *payload, nullptr);
        }
    });
}

// A null target means every window; otherwise only the window with exactly that label gets the
// event. It walks m_windows without a lock, so it has to be called on the loop's thread.
void GtkShell::deliver(const std::string& event, const std::string& payload_json,
                       const std::string* target) {
    for (auto& [label, window] : m_windows) {
        if (target == nullptr || *target == label) {
            window->deliver(event, payload_json);
        }
    }
}

// The first request decides the status: after request_exit(2), a later request_exit(0) still ends
// with 2.
void GtkShell::request_exit(int status) {
    on_loop([this, status] {
        if (!m_exit_requested) {
            m_exit_requested = true;
            m_exit_status = status;
        }
        g_main_loop_quit(m_loop);
    });
}

// Both run() and restart() come through here, and the flag makes the Exit event go out once at
// most.
void GtkShell::final_exit() {
    if (std::exchange(m_final_exit_done, true)) {
        return;
    }
    if (m_on_run_event) {
        m_on_run_event(*this, {.kind = RunEventKind::Exit, .status = m_exit_status});
    }
}

// Never returns. On the loop's thread the task runs inside on_loop() and ends in execv() or
// _Exit(); any other thread sleeps below until that has happened.
void GtkShell::restart() {
    on_loop([this] {
        final_exit();
        std::vector<char*> argv;
        for (auto& arg : m_plan.args) {
            // These point into the plan's own strings, which have to stay untouched until execv();
            // the null entry after them marks the end of the list.
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        // Nothing of this process is handed on to the next one but its arguments.
        close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        // execv() returns only when it fails. The descriptors above standard error were marked to
        // close on exec and not closed, so they are still open up to this point. _Exit() then
        // leaves without running destructors or exit handlers.
        execv("/proc/self/exe", argv.data());
        std::_Exit(1);
    });
    // Called off the event-loop thread: the loop thread replaces the process shortly.
    for (;;) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

// Follows the kernel's link to the running executable, so the answer depends neither on the
// working directory nor on how the program was called.
std::expected<std::filesystem::path, std::string> GtkShell::resource_dir() const {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::unexpected("cannot resolve the executable's folder: " + error.message());
    }
    return executable.parent_path();
}

// GLib calls this from the main loop and not inside the signal handler itself, so GTK functions
// may be used here.
gboolean GtkShell::on_signal(gpointer self) {
    // SIGTERM, SIGINT and SIGHUP end the program as closing the main window does.
    auto* shell = static_cast<GtkShell*>(self);
    if (WebWindow* main = shell->find(config::kMainWindow.label)) {
        gtk_window_destroy(main->window());
    } else {
        shell->request_exit(0);
    }
    // The source stays installed, so a second signal is handled too and the destructor still finds
    // every source it removes.
    return G_SOURCE_CONTINUE;
}

int GtkShell::run(RunEventHandler on_run_event) {
    m_on_run_event = std::move(on_run_event);
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        m_signal_sources.push_back(g_unix_signal_add(signal_number, &GtkShell::on_signal, this));
    }
    for (auto& options : m_plan.windows) {
        // open_window() gets a copy of the options, so the message below can still name the label
        // and address. A window that cannot be opened ends the start with status 1, and the Exit
        // event is still sent.
        if (!open_window(options)) {
            std::fprintf(stderr, "cannot create window `%s` for %s\n", options.label.c_str(),
                         options.url.c_str());
            m_exit_status = 1;
            final_exit();
            return m_exit_status;
        }
    }
    // Setup runs with the planned windows already open but before the loop turns, so tasks queued
    // from other threads wait until it is done.
    if (m_plan.setup) {
        m_plan.setup(*this);
    }
    // Quitting a loop that is not yet running has no effect, so an exit requested during setup has
    // to be noticed here or the program would go on running.
    if (!m_exit_requested) {
        g_main_loop_run(m_loop);
    }
    final_exit();
    return m_exit_status;
}

} // namespace nimbrel::gtk

namespace nimbrel {

// The display has to be open before the shell is built, because the constructor already creates
// WebKit objects. A failure comes back as text and no shell is made.
std::expected<std::unique_ptr<Shell>, std::string> make_shell(ShellPlan plan) {
    gtk::name_program();
    if (!gtk::open_display()) {
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        // A variable that is not set is shown as empty, since a string cannot be built from a null
        // pointer. With only DISPLAY set to ":0" the text ends in "(DISPLAY=:0,
        // WAYLAND_DISPLAY=)".
        return std::unexpected(std::string("cannot open a display (DISPLAY=") +
                               (display ? display : "") +
                               ", WAYLAND_DISPLAY=" + (wayland ? wayland : "") + ")");
    }
    return std::make_unique<gtk::GtkShell>(std::move(plan));
}

} // namespace nimbrel
