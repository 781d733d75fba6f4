/*
 * Makes and runs the program's top-level windows, each a Win32 frame holding a WebView2 view, and
 * carries calls from their pages to the command bridge and the answers back. make_shell prepares
 * COM, the window class, the runtime and its environment, then builds the shell; run opens the
 * configured windows one by one, calls the setup hook and pumps messages until an exit is asked
 * for. A window enters m_windows once its frame exists, gets its view later through completion
 * handlers, and leaves the map when WM_DESTROY arrives. Public operations are handed to the window
 * thread through on_loop, since m_windows has no lock; m_labels, under its own lock, mirrors the
 * names for other threads. If the browser process ends, the views are detached and made again in a
 * new environment while the frames stay.
 */
#include "base/config.h"
#include "platform/folders.h"
#include "platform/win/system_error.h"
#include "platform/win/wide_text.h"
#include "shell/builtin_pages.h"
#include "shell/caller_origin.h"
#include "shell/page_scripts.h"
#include "shell/posted_call.h"
#include "shell/webview2/callback.h"
#include "shell/webview2/downloads.h"
#include "shell/webview2/image_decoder.h"
#include "shell/webview2/runtime.h"
#include "shell/webview2/transport_script.h"
#include "shell/webview2/transport_secret.h"
#include "shell/webview2/tray_icon.h"
#include "shell/webview2/webview2_shell.h"
#include "shell/webview2/window_frame.h"

#include <cstdio>
#include <cstdlib>
#include <shlwapi.h>
#include <utility>

namespace nimbrel::webview2 {
namespace {

// make_shell registers the class under this name and open_window creates frames from it, so both
// must use the same constant.
constexpr wchar_t kWindowClass[] = L"NimbrelWindow";

std::string builtin_url(std::string_view path) {
    return std::string(kBuiltinOrigin) + (path.starts_with('/') ? "" : "/") + std::string(path);
}

// A script for the top document only: AddScriptToExecuteOnDocumentCreated runs in every frame.
std::string top_document_only(const std::string& script) {
    // The line break before the closing brace matters: without it, a script that ends in a "//"
    // comment would swallow the brace and the whole block would fail to parse.
    return "if (window === window.top) {\n" + script + "\n}";
}

// Adds a script every document of `view` runs before its own, then calls `then` (once the
// engine has it in place, which the first navigation must wait for).
void add_page_script(const ComPtr<ICoreWebView2>& view, const std::string& script,
                     std::function<void()> then) {
    // The result here only says whether the engine accepted the request; the script is in place
    // when the handler runs. If the request is refused, `then` is called directly, so the chain
    // towards the first navigation goes on without the script instead of leaving the window blank.
    const HRESULT added =
        with_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
                     LPCWSTR>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [then](HRESULT, LPCWSTR) {
                then();
                return S_OK;
            },
            [&](auto* handler) {
                return view->AddScriptToExecuteOnDocumentCreated(widen(script).c_str(), handler);
            });
    if (FAILED(added)) {
        std::fprintf(stderr, "the web view took no page script: %s\n", hresult_text(added).c_str());
        then();
    }
}

// The runtime's own browser features that pages of this program have no use for are off: its
// developer tools (until a page of the program asks for them) and its browser keys (reload,
// print, find, history navigation, zoom keys of the browser), which would reload or leave the
// service's application under the user's hands. Keys of the page and the menus' accelerators
// still come through AcceleratorKeyPressed.
void keep_to_the_page(ICoreWebView2* view) {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(view->get_Settings(settings.out())) || !settings) {
        std::fprintf(stderr, "the web view's settings cannot be read: its defaults stay\n");
        return;
    }
    settings->put_AreDevToolsEnabled(FALSE);
    // The browser keys are a setting of a later interface. A runtime that does not have it gives
    // an empty pointer, and its keys then stay as they are.
    if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
        keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
}

} // namespace

// Members are built in the order the header declares them: m_plan comes first because m_bridge and
// m_service read it, and m_tasks comes before m_probe, which refers to it. The bridge is built
// before m_tasks and m_menus, so the lambdas given to it may be stored but must not be called
// until construction is over.
WebViewShell::WebViewShell(ShellPlan plan, Runtime runtime, std::filesystem::path data_folder,
                           ComPtr<ICoreWebView2Environment> environment,
                           std::unique_ptr<LoopTasks> tasks)
    : m_plan(std::move(plan)),
      m_bridge(
          PermissionTable(m_plan.service_origin, kBuiltinOrigin),
          [this](CommandCall& call) {
              return m_plan.command_handler && m_plan.command_handler(*this, call);
          },
          [this](const Caller& caller, Operation operation, const nlohmann::json& args) {
              return facility(caller, operation, args);
          },
          {.path_style = PathStyle::Windows,
           .resource_dir = [this] { return resource_dir(); },
           .decode_image = decode_image,
           .menus_changed = [this] { m_menus.refresh(); },
           .show_tray =
               [this](TrayIcon& tray) -> std::expected<std::unique_ptr<TrayPresence>, std::string> {
               auto icon = NotifyIcon::show(tray, [this](std::string_view event,
                                                         const nlohmann::json& payload) {
                   // The null target sends the event to all windows. With `replace`, text that is
                   // not valid UTF-8 gets replacement characters; the default handling of dump
                   // would throw out of the tray's callback.
                   deliver(std::string(event),
                           payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                           nullptr);
               });
               if (!icon) {
                   return std::unexpected(icon.error());
               }
               return std::move(*icon);
           }}),
      m_runtime(runtime), m_data_folder(std::move(data_folder)),
      m_environment(std::move(environment)), m_tasks(std::move(tasks)),
      m_service(parse_origin(m_plan.service_origin)), m_probe(*m_tasks) {
    if (auto secret = transport_secret()) {
        m_secret = std::move(*secret);
    } else {
        // Without it no call is taken: the pages then get no commands.
        std::fprintf(stderr, "the command bridge has no secret: %s\n", secret.error().c_str());
    }
    // This must come after the secret is set, because the transport script is generated with the
    // secret inside it.
    m_page_scripts = page_scripts(transport_script(kTransportScript, m_secret), m_plan.facilities);
}

// m_shutting_down is set first so that window_destroyed tells no window event handler while the
// shell is being taken apart. DestroyWindow sends WM_DESTROY before it returns, and that erases
// the map entry. If it fails and the entry is still the first one, the entry is erased by hand, as
// the loop would otherwise never end. After final_exit the map is already empty and nothing
// happens here.
WebViewShell::~WebViewShell() {
    m_shutting_down = true;
    while (!m_windows.empty()) {
        const auto first = m_windows.begin();
        if (!::DestroyWindow(first->second->window()) && m_windows.begin() == first) {
            m_windows.erase(first);
        }
    }
}

TinhHinh& WebViewShell::shared_state() {
    return *m_plan.state;
}

const std::vector<std::string>& WebViewShell::args() const {
    return m_plan.args;
}

LRESULT CALLBACK WebViewShell::window_procedure(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
    // Until an owner is known for the window, its messages go to DefWindowProcW. Messages sent
    // while make_frame is still at work also arrive before open_window has put the window into
    // m_windows, so every find below may return null.
    auto* shell = window_owner<WebViewShell>(window, message, lparam);
    if (shell != nullptr) {
        if (shell->m_menus.handle(window, message, wparam)) {
            return 0;
        }
        switch (message) {
        case WM_SIZE:
            if (auto found = shell->find(window)) {
                found->fit();
            }
            return 0;
        case WM_GETMINMAXINFO:
            if (auto found = shell->find(window)) {
                limit_size(window, found->options(), reinterpret_cast<MINMAXINFO*>(lparam));
            }
            return 0;
        case WM_DPICHANGED: {
            // The system passes a rectangle already scaled for the new DPI, given by its edges
            // while SetWindowPos wants a size: left 100 and right 900 make a width of 800.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_ENDSESSION:
            // The session ends: the program ends as when its main window is closed (the
            // runner is stopped), before the system ends the process.
            if (wparam != FALSE) {
                // Reached only when the session really ends: the message also comes with FALSE,
                // when the end was called off, and then the windows stay.
                if (auto main = shell->find(config::kMainWindow.label)) {
                    ::DestroyWindow(main->window());
                }
            }
            return 0;
        case WM_TIMER:
            ::KillTimer(window, wparam);
            // The timer is killed before its handler runs, which makes each window timer fire
            // once. Were it killed afterwards, a handler that sets the same id again would lose
            // its new timer.
            if (auto found = shell->find(window)) {
                found->timer(wparam);
            }
            return 0;
        case WM_ACTIVATE:
            // The keyboard goes to the page whenever the window becomes the active one (after
            // Alt+Tab, a click on its frame or the task bar): the web view takes it only when
            // told, and keys (and the menus' accelerators) reach the page only through it.
            if (LOWORD(wparam) != WA_INACTIVE && HIWORD(wparam) == 0) {
                // The high word of wparam is nonzero while the window is minimised; a minimised
                // window that becomes active gets no page focus.
                if (auto found = shell->find(window)) {
                    found->take_focus();
                }
            }
            break;
        case WM_MOVE:
            // The runtime places its own pop-ups (drop-downs, input method windows) from the
            // window's position, which it learns of only this way.
            if (auto found = shell->find(window); found && found->controller() != nullptr) {
                found->controller()->NotifyParentWindowPositionChanged();
            }
            return 0;
        case WM_DESTROY:
            // The system destroys a window's menu with it; the bar is the shell's.
            shell->m_menus.forget(window);
            // Every DestroyWindow in this class relies on this call to take the window out of
            // m_windows and m_labels; the callers do no clean-up of their own.
            shell->window_destroyed(window);
            return 0;
        default:
            break;
        }
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// The map's transparent comparison lets a string_view be looked up without building a string. The
// result is an owning copy, so the WebWindow stays valid for the caller even if its map entry is
// erased meanwhile, as happens when the caller destroys the window.
std::shared_ptr<WebWindow> WebViewShell::find(std::string_view label) {
    const auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second;
}

// The map is keyed by label, so a handle is found by walking all entries. Null is a normal result
// for a window that is not yet entered or already removed.
std::shared_ptr<WebWindow> WebViewShell::find(HWND window) {
    for (auto& [label, web_window] : m_windows) {
        if (web_window->window() == window) {
            return web_window;
        }
    }
    return nullptr;
}

// The label is entered on the calling thread, before the task is queued, so has_window() answers
// true as soon as this returns. If the window then cannot be made, open_window or window_destroyed
// takes the label out again.
void WebViewShell::create_window(WindowOptions options) {
    {
        std::lock_guard lock(m_labels_lock);
        m_labels.insert(options.label);
    }
    on_loop([this, options = std::move(options)]() mutable {
        open_window(std::move(options), [](bool) {});
    });
}

void WebViewShell::forget_label(const std::string& label) {
    std::lock_guard lock(m_labels_lock);
    m_labels.erase(label);
}

// A false return means that `done` is not called, so a caller must not wait for it. On true, the
// frame exists and is listed, but its web view is still being made, and `done` reports how that
// went.
bool WebViewShell::open_window(WindowOptions options, std::function<void(bool)> done) {
    std::string url;
    if (options.url.starts_with("https://")) {
        url = options.url;
    } else if (options.url.starts_with("/")) {
        url = builtin_url(options.url);
    }
    // A duplicate is refused without forget_label, because the label belongs to the window that
    // already has it; erasing it would make has_window() deny a living window.
    if (find(options.label) != nullptr) {
        return false;
    }
    if (url.empty() || options.label.empty()) {
        forget_label(options.label);
        return false;
    }
    {
        // run() comes here without passing through create_window, so the label has to be entered
        // here too. For a window from create_window, the second insert into the set changes
        // nothing.
        std::lock_guard lock(m_labels_lock);
        m_labels.insert(options.label);
    }
    HWND window = make_frame(kWindowClass, options, this);
    if (window == nullptr) {
        std::fprintf(stderr, "cannot create window `%s`: %s\n", options.label.c_str(),
                     last_error_text().c_str());
        forget_label(options.label);
        return false;
    }
    // From here on the options hold the full address. The comparison with the service's origin
    // below and the later Navigate both read it from there.
    options.url = url;
    auto web_window = std::make_shared<WebWindow>(std::move(options), window, m_plan.log);
    m_windows.emplace(web_window->label(), web_window);
    ::ShowWindow(window, SW_SHOWNORMAL);

    // Only the main window gets this, and only if its own page lies at the service's origin. It is
    // set up before the view is asked for, so it is in place when the first navigation can fail.
    if (web_window->label() == config::kMainWindow.label && m_service &&
        origin_of_uri(web_window->options().url) == m_service) {
        web_window->return_to_service(*m_service, builtin_url("/index.html"), m_probe);
    }
    if (!start_view(web_window, std::move(done))) {
        ::DestroyWindow(window);
        // DestroyWindow has already run window_destroyed, so the window is out of both the map and
        // the label set by now.
        return false;
    }
    return true;
}

// Used both for a new window and for giving an existing one a new view after the browser process
// ended. The controller arrives later, on a completion handler, and the window may be closed in
// between; the handler therefore holds it weakly and answers `done` with false if it is gone. When
// the request itself fails, `done` is not called and the caller acts on the returned false.
bool WebViewShell::start_view(const std::shared_ptr<WebWindow>& web_window,
                              std::function<void(bool)> done) {
    std::weak_ptr<WebWindow> weak = web_window;
    const HRESULT started = with_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                         HRESULT, ICoreWebView2Controller*>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this, weak, done](HRESULT result, ICoreWebView2Controller* controller) {
            if (auto alive = weak.lock()) {
                view_created(alive, result, controller, done);
            } else {
                done(false);
            }
            return S_OK;
        },
        [&](auto* handler) {
            return m_environment->CreateCoreWebView2Controller(web_window->window(), handler);
        });
    if (FAILED(started)) {
        std::fprintf(stderr, "cannot create the web view of window `%s`: %s\n",
                     web_window->label().c_str(), hresult_text(started).c_str());
        return false;
    }
    return true;
}

// m_renewing stays true through the wait, the request and any further tries, until an environment
// arrives or the program gives up. With three windows open, the first report starts the wait and
// the other two return at once.
void WebViewShell::browser_ended() {
    // Every web view reports it; one new environment answers them all.
    if (std::exchange(m_renewing, true)) {
        return;
    }
    renew_after();
}

void WebViewShell::renew_after() {
    const auto wait = m_renew_backoff.next(ReloadBackoff::Clock::now());
    std::fprintf(stderr, "the web views are made again in %lld ms\n",
                 static_cast<long long>(wait.count()));
    // On the shell's own window: whichever window reported the failure may be gone by then.
    m_tasks->after(kRenewTimer, wait, [this] { renew_environment(); });
}

// Runs when the wait is over. All windows first let go of their views and controllers, which
// belonged to the ended process; their frames stay on screen and are filled again once the new
// environment arrives.
void WebViewShell::renew_environment() {
    for (auto& [label, window] : m_windows) {
        window->detach();
    }
    // Asked again a few times, further and further apart: a browser process that has just
    // ended may still hold the data folder for a moment.
    const auto failed = [this](HRESULT result) {
        std::fprintf(stderr, "the WebView2 runtime could not be started again: %s\n",
                     hresult_text(result).c_str());
        // With kRenewAttempts at 5, failures one to four in a row each start another wait, and the
        // fifth ends the program. A success sets the count back to 0. If every window was closed
        // meanwhile, there is nothing to fill and the first failure is enough to stop.
        if (++m_renew_failures < kRenewAttempts && !m_windows.empty()) {
            renew_after();
            return;
        }
        // Nothing left to show pages with: the program ends through its exit flow.
        m_renewing = false;
        request_exit(1);
    };
    // A failure can come back in two ways, at once as the returned result or later through the
    // handler. Both lead to `failed`, so each counts as a try.
    const HRESULT asked = m_runtime.create(
        m_data_folder,
        [this, failed](HRESULT result, ComPtr<ICoreWebView2Environment> environment) {
            if (FAILED(result) || !environment) {
                // A result can report success and still bring no environment. E_FAIL then stands
                // in, so that the message does not print the text of a success.
                failed(FAILED(result) ? result : E_FAIL);
                return;
            }
            // The flag is cleared before the new views are requested, so that a process that ends
            // again can start another round; left set, browser_ended would ignore it.
            m_renewing = false;
            m_renew_failures = 0;
            m_environment = std::move(environment);
            // The windows are copied out first because a failed start_view destroys its window,
            // and window_destroyed then erases the entry from m_windows, which would invalidate
            // the iterator of a loop over the map itself.
            std::vector<std::shared_ptr<WebWindow>> windows;
            for (auto& [label, window] : m_windows) {
                windows.push_back(window);
            }
            for (const auto& window : windows) {
                // A window whose view cannot come back is closed; the main window's closing
                // ends the program.
                if (!start_view(window, [](bool) {})) {
                    ::DestroyWindow(window->window());
                }
            }
        });
    if (FAILED(asked)) {
        failed(asked);
    }
}

// Turns a delivered controller into a working window. The steps depend on their order: settings
// are applied while `view` still holds the pointer, attach hands it to the window, and the watch
// functions then read it back from the window. If there is no view, `done` hears false first and
// then the frame is destroyed, so a window without a page does not stay open.
void WebViewShell::view_created(const std::shared_ptr<WebWindow>& window, HRESULT result,
                                ICoreWebView2Controller* controller,
                                std::function<void(bool)> done) {
    ComPtr<ICoreWebView2> view;
    if (SUCCEEDED(result) && controller != nullptr) {
        result = controller->get_CoreWebView2(view.out());
    }
    if (FAILED(result) || !view) {
        std::fprintf(stderr, "cannot create the web view of window `%s`: %s\n",
                     window->label().c_str(),
                     hresult_text(FAILED(result) ? result : E_FAIL).c_str());
        done(false);
        ::DestroyWindow(window->window());
        return;
    }
    keep_to_the_page(view.get());
    // The controller is only lent to the completion handler, so a reference of its own is taken;
    // without it the controller could be released as soon as the handler returns.
    window->attach(ComPtr<ICoreWebView2Controller>::retain(controller), std::move(view));
    watch_view(window);
    watch_menu_keys(window);
    // The keyboard is the page's from the start, as it is after every activation.
    window->take_focus();

    // The page scripts are in place before the first navigation.
    std::weak_ptr<WebWindow> weak = window;
    // Runs as the last link of the script chain, some time after this method has returned. By then
    // the window may be closed, or its view detached because the browser process ended, and both
    // are checked. It loads the address from the window's options, so a window whose view was made
    // again starts from there and not from where its page had moved to.
    auto navigate = [weak, done] {
        auto alive = weak.lock();
        if (!alive || alive->view() == nullptr) {
            done(false);
            return;
        }
        const HRESULT navigated = alive->view()->Navigate(widen(alive->options().url).c_str());
        if (FAILED(navigated)) {
            // A window that cannot show its page is no window: as when its view cannot be made.
            std::fprintf(stderr, "window `%s` cannot load %s: %s\n", alive->label().c_str(),
                         alive->options().url.c_str(), hresult_text(navigated).c_str());
            done(false);
            ::DestroyWindow(alive->window());
            return;
        }
        done(true);
    };
    auto view_ref = ComPtr<ICoreWebView2>::retain(window->view());
    const std::string init_script = window->options().init_script;
    // Each step starts from the completion of the one before: the shared scripts, then the
    // window's own init script if it has one, then the navigation. The window is looked up again
    // in between because it may have gone while the engine was adding the first script.
    add_page_script(view_ref, m_page_scripts, [weak, init_script, navigate] {
        auto alive = weak.lock();
        if (init_script.empty() || !alive || alive->view() == nullptr) {
            navigate();
            return;
        }
        add_page_script(ComPtr<ICoreWebView2>::retain(alive->view()),
                        top_document_only(init_script), navigate);
    });
}

// Registers the handlers that a new view needs; it runs once for each view, so also after a
// renewal. The window owns the view and the view holds its handlers, so handlers that need the
// window keep only a weak pointer; a strong one would form a cycle and keep both alive. No handler
// is removed singly, which is why one token is overwritten by each registration.
void WebViewShell::watch_view(const std::shared_ptr<WebWindow>& window) {
    ICoreWebView2* view = window->view();
    std::weak_ptr<WebWindow> weak = window;
    EventRegistrationToken token{};

    // Pages never get a second window or the system browser: window.open and target="_blank"
    // create nothing.
    with_handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                 ICoreWebView2NewWindowRequestedEventArgs*>(
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);
            return S_OK;
        },
        [&](auto* handler) { return view->add_NewWindowRequested(handler, &token); });

    // No window shows a local file (a dropped one, say) in place of its page.
    with_handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                 ICoreWebView2NavigationStartingEventArgs*>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [weak](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            std::string uri = read_text([&](LPWSTR* out) { return args->get_Uri(out); });
            // Schemes are not case-sensitive, so "FILE:" is caught as well. A cancelled navigation
            // is not reported to the window, which goes on as if it had never begun.
            if (uri.size() >= 5 && _strnicmp(uri.c_str(), "file:", 5) == 0) {
                args->put_Cancel(TRUE);
            } else if (auto alive = weak.lock()) {
                // The engine gives the same id again when the navigation completes, which lets
                // navigation_failed tell which of several overlapping navigations has ended.
                UINT64 id = 0;
                args->get_NavigationId(&id);
                alive->navigation_starting(id, std::move(uri));
            }
            return S_OK;
        },
        [&](auto* handler) { return view->add_NavigationStarting(handler, &token); });

    // This is raised when a navigation's new document begins to load, so it marks the point where
    // the old document is replaced. The engine's own error page counts as a document too, and the
    // window is told which kind it got.
    with_handler<ICoreWebView2ContentLoadingEventHandler, ICoreWebView2*,
                 ICoreWebView2ContentLoadingEventArgs*>(
        IID_ICoreWebView2ContentLoadingEventHandler,
        [weak](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* args) {
            if (auto alive = weak.lock()) {
                BOOL error_page = FALSE;
                args->get_IsErrorPage(&error_page);
                alive->document_started(error_page != FALSE);
            }
            return S_OK;
        },
        [&](auto* handler) { return view->add_ContentLoading(handler, &token); });

    with_handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                 ICoreWebView2NavigationCompletedEventArgs*>(
        IID_ICoreWebView2NavigationCompletedEventHandler,
        [weak](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            BOOL succeeded = FALSE;
            args->get_IsSuccess(&succeeded);
            if (auto alive = weak.lock()) {
                if (!succeeded) {
                    COREWEBVIEW2_WEB_ERROR_STATUS status{};
                    args->get_WebErrorStatus(&status);
                    UINT64 id = 0;
                    args->get_NavigationId(&id);
                    int http_status = 0;
                    // The HTTP status is part of a later interface of the arguments. Where the
                    // runtime lacks it, the status stays 0, and navigation_failed has only the web
                    // error to go by.
                    if (auto with_status =
                            ComPtr<ICoreWebView2NavigationCompletedEventArgs>::retain(args)
                                .query<ICoreWebView2NavigationCompletedEventArgs2>(
                                    IID_ICoreWebView2NavigationCompletedEventArgs2)) {
                        with_status->get_HttpStatusCode(&http_status);
                    }
                    if (alive->navigation_failed(id, status, http_status)) {
                        return S_OK; // the offline page is on its way
                    }
                }
                // Also reached for a failed navigation that navigation_failed did not take over,
                // so page_loaded does not by itself mean that the page was fetched.
                alive->page_loaded();
            }
            return S_OK;
        },
        [&](auto* handler) { return view->add_NavigationCompleted(handler, &token); });

    // Built-in pages, served from memory.
    view->AddWebResourceRequestedFilter(widen(std::string(kBuiltinOrigin) + "/*").c_str(),
                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    // The handler captures the shell and not the window, because the answer depends only on the
    // requested address. It uses the shell's current environment, so it also works for views made
    // after a renewal.
    with_handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                 ICoreWebView2WebResourceRequestedEventArgs*>(
        IID_ICoreWebView2WebResourceRequestedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            serve_builtin(args);
            return S_OK;
        },
        [&](auto* handler) { return view->add_WebResourceRequested(handler, &token); });

    // Calls from the top document; it alone gets their answers.
    with_handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                 ICoreWebView2WebMessageReceivedEventArgs*>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [this, weak](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (auto alive = weak.lock()) {
                receive_call(
                    alive, MessageChannels::kTopDocument,
                    read_text([&](LPWSTR* out) { return args->get_Source(out); }),
                    read_text([&](LPWSTR* out) { return args->get_WebMessageAsJson(out); }));
            }
            return S_OK;
        },
        [&](auto* handler) { return view->add_WebMessageReceived(handler, &token); });

    // A page whose process ended (or hangs) is loaded again; a browser process that ended takes
    // every web view with it.
    with_handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
                 ICoreWebView2ProcessFailedEventArgs*>(
        IID_ICoreWebView2ProcessFailedEventHandler,
        [this, weak](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            // The window decides what a failure calls for; only the answer NewEnvironment concerns
            // the shell, since a new environment affects every window and not just the one that
            // reported.
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            args->get_ProcessFailedKind(&kind);
            if (auto alive = weak.lock();
                alive && alive->process_failed(kind) == ProcessRecovery::NewEnvironment) {
                browser_ended();
            }
            return S_OK;
        },
        [&](auto* handler) { return view->add_ProcessFailed(handler, &token); });

    // Calls from frames come through each frame's own channel, with that frame's document.
    if (auto frames =
            ComPtr<ICoreWebView2>::retain(view).query<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
        // Downloads and frames both need this later interface. Without it the frames are never
        // watched, so calls from them are not received. A download is judged by what the window
        // knows of who asked for it, against the service's origin; once the window is gone it is
        // refused.
        window->downloads().watch(frames.get(), [this, weak](const std::string& uri) {
            auto alive = weak.lock();
            return alive && takes_download(alive->download_ask(uri), m_service);
        });
        with_handler<ICoreWebView2FrameCreatedEventHandler, ICoreWebView2*,
                     ICoreWebView2FrameCreatedEventArgs*>(
            IID_ICoreWebView2FrameCreatedEventHandler,
            [this, weak](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
                ComPtr<ICoreWebView2Frame> frame;
                if (auto alive = weak.lock(); alive && SUCCEEDED(args->get_Frame(frame.out()))) {
                    watch_frame(alive, frame.get());
                }
                return S_OK;
            },
            [&](auto* handler) { return frames->add_FrameCreated(handler, &token); });
    }
}

// Gives a frame its own channel and connects its events to it. The channel from keep_frame names
// the frame in every handler until forget_frame is called on its destruction. The handlers capture
// the channel and not the frame, so that a frame is not kept alive by its own handlers. The
// message interface is queried first, so that a frame which cannot post takes no channel.
void WebViewShell::watch_frame(const std::shared_ptr<WebWindow>& window,
                               ICoreWebView2Frame* frame) {
    auto kept = ComPtr<ICoreWebView2Frame>::retain(frame);
    auto messages = kept.query<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2);
    if (!messages) {
        return; // a runtime without frame messages: the frame cannot call at all
    }
    std::weak_ptr<WebWindow> weak = window;
    EventRegistrationToken token{};
    const auto channel = window->keep_frame(ComPtr<ICoreWebView2Frame>::retain(kept.get()));
    with_handler<ICoreWebView2FrameWebMessageReceivedEventHandler, ICoreWebView2Frame*,
                 ICoreWebView2WebMessageReceivedEventArgs*>(
        IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
        [this, weak, channel](ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (auto alive = weak.lock()) {
                receive_call(
                    alive, channel, read_text([&](LPWSTR* out) { return args->get_Source(out); }),
                    read_text([&](LPWSTR* out) { return args->get_WebMessageAsJson(out); }));
            }
            return S_OK;
        },
        [&](auto* handler) { return messages->add_WebMessageReceived(handler, &token); });
    // A download that a frame's navigation leads to is the frame's; the document that starts
    // the navigation is going.
    with_handler<ICoreWebView2FrameNavigationStartingEventHandler, ICoreWebView2Frame*,
                 ICoreWebView2NavigationStartingEventArgs*>(
        IID_ICoreWebView2FrameNavigationStartingEventHandler,
        [weak, channel](ICoreWebView2Frame*, ICoreWebView2NavigationStartingEventArgs* args) {
            if (auto alive = weak.lock()) {
                alive->frame_navigation(channel,
                                        read_text([&](LPWSTR* out) { return args->get_Uri(out); }));
            }
            return S_OK;
        },
        [&](auto* handler) { return messages->add_NavigationStarting(handler, &token); });
    // A frame can load one document after another on the same channel. The window is told at each
    // change, so that what belonged to the previous document is not taken for the new one's.
    with_handler<ICoreWebView2FrameContentLoadingEventHandler, ICoreWebView2Frame*,
                 ICoreWebView2ContentLoadingEventArgs*>(
        IID_ICoreWebView2FrameContentLoadingEventHandler,
        [weak, channel](ICoreWebView2Frame*, ICoreWebView2ContentLoadingEventArgs*) {
            if (auto alive = weak.lock()) {
                alive->frame_document_started(channel);
            }
            return S_OK;
        },
        [&](auto* handler) { return messages->add_ContentLoading(handler, &token); });
    with_handler<ICoreWebView2FrameDestroyedEventHandler, ICoreWebView2Frame*, IUnknown*>(
        IID_ICoreWebView2FrameDestroyedEventHandler,
        [weak, channel](ICoreWebView2Frame*, IUnknown*) {
            if (auto alive = weak.lock()) {
                alive->forget_frame(channel);
            }
            return S_OK;
        },
        [&](auto* handler) { return kept->add_Destroyed(handler, &token); });
    // Frames inside frames.
    if (auto nested = kept.query<ICoreWebView2Frame7>(IID_ICoreWebView2Frame7)) {
        // A child is passed to this same method, which registers for its children in turn, so
        // frames are followed to any depth. A runtime without this interface reports only the
        // frames directly under the top document.
        with_handler<ICoreWebView2FrameChildFrameCreatedEventHandler, ICoreWebView2Frame*,
                     ICoreWebView2FrameCreatedEventArgs*>(
            IID_ICoreWebView2FrameChildFrameCreatedEventHandler,
            [this, weak](ICoreWebView2Frame*, ICoreWebView2FrameCreatedEventArgs* args) {
                ComPtr<ICoreWebView2Frame> child;
                if (auto alive = weak.lock(); alive && SUCCEEDED(args->get_Frame(child.out()))) {
                    watch_frame(alive, child.get());
                }
                return S_OK;
            },
            [&](auto* handler) { return nested->add_FrameCreated(handler, &token); });
    }
}

// Setting no response leaves the request to the engine. Once the address is known to be under the
// built-in origin, a response is made in every case: an unknown path gets a 404 with an empty body
// instead of being tried on the network.
void WebViewShell::serve_builtin(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.out())) || !request) {
        return;
    }
    const std::string uri = read_text([&](LPWSTR* out) { return request->get_Uri(out); });
    const auto builtin = parse_origin(kBuiltinOrigin);
    const auto path = builtin ? builtin_request_path(uri, *builtin) : std::nullopt;
    if (!path) {
        return; // not ours: the engine goes on as it would
    }
    // The namespace is spelled out because this member has the same name and would hide the free
    // function.
    const auto page = nimbrel::serve_builtin(*path);
    // SHCreateMemStream copies the bytes it is given, so the stream does not depend on `page`
    // after this statement.
    ComPtr<IStream> body(page
                             ? ::SHCreateMemStream(reinterpret_cast<const BYTE*>(page->body.data()),
                                                   static_cast<UINT>(page->body.size()))
                             : ::SHCreateMemStream(nullptr, 0));
    const std::string headers =
        page ? "Content-Type: " + std::string(page->content_type) + "\r\nCache-Control: no-store"
             : std::string("Cache-Control: no-store");
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(m_environment->CreateWebResourceResponse(
            body.get(), page ? 200 : 404, page ? L"OK" : L"Not Found", widen(headers).c_str(),
            response.out()))) {
        args->put_Response(response.get());
    }
}

// Takes one posted message from parsing to the bridge. The channel says where an answer must go,
// and the document named in the call says for whom it is meant; both are kept with the answer
// because the frame or page may have changed by the time a command finishes.
void WebViewShell::receive_call(const std::shared_ptr<WebWindow>& window,
                                MessageChannels::Channel channel, const std::string& source,
                                const std::string& message) {
    auto posted = parse_posted_call(message, m_secret);
    if (!posted) {
        // If the message could be read far enough to give a document and a call id, the page gets
        // a rejection under that id and its pending call ends. Otherwise there is nobody to
        // address and the message is dropped.
        if (const auto& call = posted.error().call) {
            window->channels().heard(channel, call->first);
            window->post_to(channel, call->first,
                            posted_answer(call->first, call->second, false, posted.error().text));
        }
        return;
    }
    // The channel has to learn the document before anything can be posted to it, so this comes
    // before the bridge runs, which may answer at once.
    window->channels().heard(channel, posted->document);
    // Who is calling is the engine's word: the window whose web view the message came through,
    // and the address of the document that sent it, narrowed by the origin that document's
    // transport read at its creation.
    const std::string origin = caller_origin(source, posted->document_origin);
    // The state shared by resolve, reject and their copies. The window is held weakly, so a
    // command that runs for long does not keep a closed window alive; its answer is then
    // discarded.
    struct Answer {
        std::weak_ptr<WebWindow> window;
        MessageChannels::Channel channel;
        std::string document;
        std::int64_t id;
        bool settled = false;
        // A call every holder dropped unanswered still gets an answer.
        ~Answer() {
            if (!settled) {
                post(false, "the command gave no answer");
            }
        }
        void settle(bool admitted, const nlohmann::json& value) {
            // The first answer wins: a command that resolves and later rejects sends only the
            // result, and the flag also keeps the destructor from adding its own answer.
            if (!std::exchange(settled, true)) {
                post(admitted, value);
            }
        }
        // To the calling document only, and only while its channel still holds it: an answer
        // (a machine's token, say) never reaches a document that came after it.
        void post(bool admitted, const nlohmann::json& value) const {
            if (auto alive = window.lock()) {
                alive->post_to(channel, document, posted_answer(document, id, admitted, value));
            }
        }
    };
    // The last holder may let go on any thread, and a plain delete would run the destructor, and
    // with it post_to, right there. The deleter therefore passes the raw pointer on to the window
    // thread. It does so through `this`, as resolve and reject do, so the shell must outlive every
    // CommandCall that a command still holds.
    auto answer = std::shared_ptr<Answer>(
        new Answer{
            .window = window, .channel = channel, .document = posted->document, .id = posted->id},
        [this](Answer* done) {
            // Settled (and dropped) on the window thread, where the web view may be touched.
            on_loop([done] { delete done; });
        });
    CommandCall call;
    call.resolve = [this, answer](nlohmann::json value) {
        on_loop([answer, value = std::move(value)] { answer->settle(true, value); });
    };
    call.reject = [this, answer](std::string error) {
        on_loop([answer, error = std::move(error)] { answer->settle(false, error); });
    };
    // The caller is described by the shell's own label for the window and the narrowed origin, not
    // by anything in the request itself.
    m_bridge.handle({.window = window->label(), .origin = origin, .document = posted->document},
                    posted->request, std::move(call));
}

// The owning copy from find keeps the label readable after the entry is erased. The handler is
// called last, when has_window() already answers false, so it can ask for a new window with the
// same label.
void WebViewShell::window_destroyed(HWND handle) {
    const auto window = find(handle);
    if (!window) {
        return;
    }
    m_windows.erase(window->label());
    forget_label(window->label());
    if (!m_shutting_down && m_plan.window_event_handler) {
        m_plan.window_event_handler(*this,
                                    {.label = window->label(), .kind = WindowEventKind::Destroyed});
    }
}

// Like the other operations by label, this does nothing if the window does not exist when the task
// runs.
void WebViewShell::hide_window(std::string label) {
    on_loop([this, label = std::move(label)] {
        if (auto window = find(label)) {
            ::ShowWindow(window->window(), SW_HIDE);
            // The controller has a visibility of its own, and setting it lets the engine stop
            // drawing a page nobody sees. It is null while the view is still being made or made
            // again, so the frame alone is hidden then.
            if (window->controller() != nullptr) {
                window->controller()->put_IsVisible(FALSE);
            }
        }
    });
}

void WebViewShell::show_window(std::string label) {
    on_loop([this, label = std::move(label)] {
        if (auto window = find(label)) {
            ::ShowWindow(window->window(), SW_SHOW);
            if (window->controller() != nullptr) {
                window->controller()->put_IsVisible(TRUE);
            }
        }
    });
}

// Undoes a hide_window for both the frame and the controller before it moves the focus, so it also
// works on a hidden window. The system may refuse to bring the window to the front; the page is
// given the focus within it all the same.
void WebViewShell::focus_window(std::string label) {
    on_loop([this, label = std::move(label)] {
        if (auto window = find(label)) {
            ::ShowWindow(window->window(), SW_SHOW);
            ::SetForegroundWindow(window->window());
            if (window->controller() != nullptr) {
                window->controller()->put_IsVisible(TRUE);
                window->controller()->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            }
        }
    });
}

// The window is destroyed directly, without a WM_CLOSE that could be declined. WM_DESTROY erases
// the map entry during the call, and the local pointer keeps the WebWindow alive until the task
// ends.
void WebViewShell::close_window(std::string label) {
    on_loop([this, label = std::move(label)] {
        if (auto window = find(label)) {
            ::DestroyWindow(window->window());
        }
    });
}

bool WebViewShell::has_window(std::string_view label) const {
    std::lock_guard lock(m_labels_lock);
    return m_labels.contains(label);
}

void WebViewShell::eval(std::string label, std::string script) {
    on_loop([this, label = std::move(label), script = std::move(script)]() mutable {
        if (auto window = find(label)) {
            window->eval(std::move(script));
        }
    });
}

void WebViewShell::broadcast(std::string event, std::string json_payload) {
    on_loop([this, event = std::move(event), json_payload = std::move(json_payload)] {
        // Only well-formed JSON reaches a page; it is re-serialised by the library.
        if (auto payload = broadcast_payload(event, json_payload)) {
            deliver(event, *payload, nullptr);
        }
    });
}

// A null target means all windows; otherwise the label must match exactly. This must run on the
// window thread because it walks the map without a lock, and delivering must not destroy a window,
// since that would erase an entry under the loop. The payload is passed on as it is, so callers
// have to supply valid JSON text.
void WebViewShell::deliver(const std::string& event, const std::string& payload_json,
                           const std::string* target) {
    for (auto& [label, window] : m_windows) {
        if (target == nullptr || *target == label) {
            window->deliver(event, payload_json);
        }
    }
}

// The first status is the one that counts: request_exit(1) followed by request_exit(0) makes run()
// return 1. PostQuitMessage acts on the thread that calls it, so it has to be inside the task; it
// wakes a GetMessageW that is waiting with nothing to do.
void WebViewShell::request_exit(int status) {
    on_loop([this, status] {
        if (!m_exit_requested) {
            m_exit_requested = true;
            m_exit_status = status;
        }
        ::PostQuitMessage(status);
    });
}

// Reached at the end of run() and from restart(), and its work is done once. The flag is set
// before the handler is called, so a handler that leads back here returns at once. The Exit event
// is sent while the windows still exist; their closing after it is no longer reported.
void WebViewShell::final_exit() {
    if (std::exchange(m_final_exit_done, true)) {
        return;
    }
    if (m_on_run_event) {
        m_on_run_event(*this, {.kind = RunEventKind::Exit, .status = m_exit_status});
    }
    // The windows go (each closes its web view's controller) and with them every object of the
    // runtime the program held, before the process ends: the runtime's browser process then
    // ends in order rather than finding its host gone. The shell itself stays for the
    // supervisor thread, whose window operations find no window from now on.
    m_shutting_down = true;
    while (!m_windows.empty()) {
        const auto first = m_windows.begin();
        // As in the destructor, an entry that outlives a failed DestroyWindow is erased by hand so
        // that the loop ends.
        if (!::DestroyWindow(first->second->window()) && m_windows.begin() == first) {
            m_windows.erase(first);
        }
    }
    // Released after the windows, whose views were made from it.
    m_environment.reset();
}

// Does not return on any path. On the window thread the task runs immediately and ends the process
// inside on_loop; on another thread it is queued, and the caller sleeps until the process is gone.
void WebViewShell::restart() {
    on_loop([this] {
        final_exit();
        // The same executable with the same command line; nothing else is handed on.
        const auto executable = current_executable();
        // CreateProcessW may write into the command line it is given, so it gets a modifiable copy
        // and not the system's own string.
        std::wstring command_line = ::GetCommandLineW();
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (executable &&
            ::CreateProcessW(executable->c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &startup, &started)) {
            ::CloseHandle(started.hThread);
            ::CloseHandle(started.hProcess);
            // _Exit leaves at once, without running static destructors, which other threads might
            // still depend on, among them a caller asleep at the end of this method.
            std::_Exit(0);
        }
        std::fprintf(stderr, "cannot start the program again: %s\n",
                     executable ? last_error_text().c_str() : executable.error().c_str());
        std::_Exit(1);
    });
    // Called off the window thread: the window thread ends the process shortly.
    for (;;) {
        ::Sleep(INFINITE);
    }
}

std::expected<std::filesystem::path, std::string> WebViewShell::resource_dir() const {
    auto executable = current_executable();
    if (!executable) {
        return std::unexpected("cannot resolve the executable's folder: " + executable.error());
    }
    return executable->parent_path();
}

// Must be called on the thread that created the shell, since windows and their messages belong to
// their thread. The result is the stored exit status and not the code carried by WM_QUIT.
int WebViewShell::run(RunEventHandler on_run_event) {
    m_on_run_event = std::move(on_run_event);
    MSG message;
    for (auto& options : m_plan.windows) {
        // Each configured window's web view is up before the next, and all before the setup hook.
        std::optional<bool> up;
        // The options are passed as a copy, so label and address are still there for the message
        // below. The callback writes to a local by reference; a pass ends normally only after it
        // has run, and the other way out leaves run() altogether.
        const bool started = open_window(options, [&up](bool ok) { up = ok; });
        // The view's completion handlers arrive through this thread's message queue, so waiting
        // without dispatching would never end. The comparison with 0 stops at WM_QUIT, which gives
        // 0, and at an error, which gives -1.
        while (started && !up && !m_exit_requested && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        // An empty `up` means that the wait ended before the view was there, for example through
        // an exit request, and counts as a failure just like false.
        if (!started || !up.value_or(false)) {
            std::fprintf(stderr, "cannot create window `%s` for %s\n", options.label.c_str(),
                         options.url.c_str());
            m_exit_status = 1;
            final_exit();
            return m_exit_status;
        }
    }
    if (m_plan.setup) {
        m_plan.setup(*this);
    }
    // The flag is tested before GetMessageW, so an exit requested in the setup hook or by a
    // message just handled ends the loop without waiting for another message.
    while (!m_exit_requested && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    final_exit();
    return m_exit_status;
}

} // namespace nimbrel::webview2

namespace nimbrel {

// The calling thread becomes the window thread. The order is needed: COM comes before the runtime,
// and the environment and task queue must both exist before the shell is built. Any failure is
// returned as text and no shell is made.
std::expected<std::unique_ptr<Shell>, std::string> make_shell(ShellPlan plan) {
    using namespace webview2;
    // A thread that is already in a single-threaded apartment gives S_FALSE, which is not a
    // failure, and the work goes on. One that is in the multithreaded apartment gets an error
    // here.
    const HRESULT apartment = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (FAILED(apartment)) {
        return std::unexpected("cannot enter COM's single-threaded apartment: " +
                               hresult_text(apartment));
    }
    if (auto registered = register_window_class(kWindowClass, &WebViewShell::window_procedure);
        !registered) {
        return std::unexpected(registered.error());
    }
    const auto folder = current_executable();
    if (!folder) {
        return std::unexpected("cannot resolve the executable's folder: " + folder.error());
    }
    // `folder` holds the path of the executable itself, so its parent is the directory where the
    // runtime is looked for.
    auto runtime = Runtime::load(folder->parent_path());
    if (!runtime) {
        return std::unexpected(runtime.error());
    }
    auto data_folder = runtime_data_folder();
    // The data folder is only read here and is moved into the shell afterwards, which needs the
    // same one to start an environment again after the browser process has ended.
    auto environment = start_runtime(*runtime, data_folder);
    if (!environment) {
        return std::unexpected(environment.error());
    }
    auto tasks = LoopTasks::make();
    if (!tasks) {
        return std::unexpected(tasks.error());
    }
    return std::make_unique<WebViewShell>(std::move(plan), *runtime, std::move(data_folder),
                                          std::move(*environment), std::move(*tasks));
}

} // namespace nimbrel
