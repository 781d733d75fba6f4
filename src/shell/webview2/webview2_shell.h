// The Win32 + WebView2 window shell.
//
// Threads: the object is created, run and destroyed on the thread that runs the message loop
// (the window thread), in COM's single-threaded apartment. The App methods may be called from
// any thread: they are carried to the window thread through a message-only window, and
// everything Win32 and WebView2 is touched there.
#pragma once

#include "shell/bridge.h"
#include "shell/reload_backoff.h"
#include "shell/shell.h"
#include "shell/webview2/com_ptr.h"
#include "shell/webview2/loop_tasks.h"
#include "shell/webview2/menu_view.h"
#include "shell/webview2/runtime.h"
#include "shell/webview2/service_probe.h"
#include "shell/webview2/web_window.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nimbrel::webview2 {

// Built-in pages are served from memory under this origin: a name under ".invalid" never
// resolves, so nothing but this program can ever answer it.
inline constexpr char kBuiltinOrigin[] = "https://nimbrel-app.invalid";

class WebViewShell final : public Shell {
public:
    // The environment came from `runtime` with its data in `data_folder`; a new one comes the
    // same way when the runtime's browser process ends.
    WebViewShell(ShellPlan plan, Runtime runtime, std::filesystem::path data_folder,
                 ComPtr<ICoreWebView2Environment> environment, std::unique_ptr<LoopTasks> tasks);
    ~WebViewShell() override;
    WebViewShell(const WebViewShell&) = delete;
    WebViewShell& operator=(const WebViewShell&) = delete;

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

    // The windows' procedure.
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam,
                                             LPARAM lparam);

private:
    // Runs the task now when called on the window thread, else queues it there.
    void on_loop(std::function<void()> task) { m_tasks->run(std::move(task)); }
    // Starts the window; `done` learns whether its web view came up (on the window thread).
    bool open_window(WindowOptions options, std::function<void(bool)> done);
    // Asks the environment for the window's web view; false when it could not even be asked.
    bool start_view(const std::shared_ptr<WebWindow>& window, std::function<void(bool)> done);
    // The browser process ended: every window gets a new web view in a new environment, after
    // a wait that grows while it keeps ending (ReloadBackoff); without one the program ends.
    void browser_ended();
    // Starts the wait before the next try.
    void renew_after();
    void renew_environment();
    void view_created(const std::shared_ptr<WebWindow>& window, HRESULT result,
                      ICoreWebView2Controller* controller, std::function<void(bool)> done);
    void watch_view(const std::shared_ptr<WebWindow>& window);
    void watch_frame(const std::shared_ptr<WebWindow>& window, ICoreWebView2Frame* frame);
    void serve_builtin(ICoreWebView2WebResourceRequestedEventArgs* args);
    // A posted call through `channel` of `window` from a document at `source`; its answer goes
    // back through that channel, to that document alone.
    void receive_call(const std::shared_ptr<WebWindow>& window, MessageChannels::Channel channel,
                      const std::string& source, const std::string& message);
    std::shared_ptr<WebWindow> find(std::string_view label);
    std::shared_ptr<WebWindow> find(HWND window);
    void window_destroyed(HWND window);
    void forget_label(const std::string& label);
    void deliver(const std::string& event, const std::string& payload_json,
                 const std::string* target);
    void final_exit();
    [[nodiscard]] std::expected<nlohmann::json, std::string>
    facility(const Caller& caller, Operation operation, const nlohmann::json& args);
    // menu_facility_win.cpp
    [[nodiscard]] std::expected<nlohmann::json, std::string>
    menu_facility(const Caller& caller, Operation operation, const nlohmann::json& args);
    void menu_picked(HWND window, const std::shared_ptr<MenuEntry>& entry);
    void watch_menu_keys(const std::shared_ptr<WebWindow>& window);

    ShellPlan m_plan;
    // Every call of the transport script carries it (posted_call.h); made for this run, never
    // stored, never shown.
    std::string m_secret;
    std::string m_page_scripts;
    CommandBridge m_bridge;
    Runtime m_runtime;
    std::filesystem::path m_data_folder;
    ComPtr<ICoreWebView2Environment> m_environment;
    std::unique_ptr<LoopTasks> m_tasks;
    WindowMenus m_menus{[this](HWND window, const std::shared_ptr<MenuEntry>& entry) {
        menu_picked(window, entry);
    }};
    std::optional<Origin> m_service;
    ServiceProbe m_probe;
    // Tries at a new environment before the program gives up.
    static constexpr int kRenewAttempts = 5;
    // The LoopTasks slot of the wait before a new environment.
    static constexpr UINT_PTR kRenewTimer = 1;
    ReloadBackoff m_renew_backoff;
    bool m_renewing = false;
    int m_renew_failures = 0;
    std::map<std::string, std::shared_ptr<WebWindow>, std::less<>> m_windows;
    // The labels of m_windows plus those of windows asked for and not yet made: what
    // has_window() answers on any thread.
    mutable std::mutex m_labels_lock;
    std::set<std::string, std::less<>> m_labels;
    RunEventHandler m_on_run_event;
    bool m_exit_requested = false;
    bool m_final_exit_done = false;
    bool m_shutting_down = false;
    int m_exit_status = 0;
};

} // namespace nimbrel::webview2
