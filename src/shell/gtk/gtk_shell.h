// The GTK 4 + WebKitGTK 6.0 window shell.
//
// Threads: the object is created, run and destroyed on the thread that runs the GTK main loop
// (the event-loop thread). The App methods may be called from any thread: they are carried
// to that thread, where everything GTK and WebKit is touched.
#pragma once

#include "shell/bridge.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/page_policy.h"
#include "shell/gtk/web_window.h"
#include "shell/shell.h"

#include <functional>
#include <gtk/gtk.h>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>
#include <webkit/webkit.h>

namespace nimbrel::gtk {

// The scheme and host of built-in pages.
inline constexpr char kBuiltinScheme[] = "nimbrel-app";
inline constexpr char kBuiltinOrigin[] = "nimbrel-app://localhost";

class GtkShell final : public Shell {
public:
    explicit GtkShell(ShellPlan plan);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    TinhHinh& shared_state() override;
    const Log& log() const override { return m_plan.log; }
    const std::vector<std::string>& args() const override;
    void create_window(WindowOptions options) override;
    void hide_window(std::string label) override;
    void show_window(std::string label) override;
    void focus_window(std::string label) override;
    void close_window(std::string label) override;
    bool has_window(std::string_view label) const override;
    void eval(std::string label, std::string script) override;
    void broadcast(std::string event, std::string json_payload) override;
    void request_exit(int status) override;
    [[noreturn]] void restart() override;
    [[nodiscard]] std::expected<std::filesystem::path, std::string> resource_dir() const override;
    int run(RunEventHandler on_run_event) override;

private:
    // Runs the task now when called on the event-loop thread, else queues it there.
    void on_loop(std::function<void()> task);
    bool open_window(WindowOptions options);
    WebWindow* find(std::string_view label);
    WebWindow* find(WebKitWebView* view);
    void window_destroyed(WebWindow* window);
    void deliver(const std::string& event, const std::string& payload_json,
                 const std::string* target);
    void final_exit();

    static void serve_builtin(WebKitURISchemeRequest* request, gpointer self);
    // A command call from a page's web process (bridge_calls.cpp).
    static gboolean receive_call(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
    // Points the web context at the bridge's web-process extension beside the executable.
    void load_bridge_extension();
    [[nodiscard]] std::expected<std::filesystem::path, std::string> bridge_extension_folder() const;
    static gboolean on_signal(gpointer self);
    [[nodiscard]] std::expected<nlohmann::json, std::string>
    facility(const Caller& caller, Operation operation, const nlohmann::json& args);
    // menu_facility.cpp
    [[nodiscard]] std::expected<nlohmann::json, std::string>
    menu_facility(const Caller& caller, Operation operation, const nlohmann::json& args);
    WindowMenus& menus_of(WebWindow& window);
    void menu_activated(const std::string& label, const std::shared_ptr<MenuEntry>& entry);
    void menus_changed();

    ShellPlan m_plan;
    PageOrigins m_origins;
    std::string m_page_scripts;
    CommandBridge m_bridge;
    GMainContext* m_context;
    GMainLoop* m_loop;
    GObjectPtr<WebKitWebContext> m_web_context;
    std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> m_windows;
    // The labels of m_windows plus those of windows asked for and not yet made: what
    // has_window() answers on any thread.
    mutable std::mutex m_labels_lock;
    std::set<std::string, std::less<>> m_labels;
    Downloads m_downloads;
    std::vector<guint> m_signal_sources;
    RunEventHandler m_on_run_event;
    bool m_exit_requested = false;
    bool m_final_exit_done = false;
    bool m_shutting_down = false;
    int m_exit_status = 0;
};

} // namespace nimbrel::gtk
