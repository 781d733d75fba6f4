// The stand-in's entry point (CreateCoreWebView2EnvironmentWithOptions), its log, and its
// driver: a hidden window of the program's window thread that takes a test's commands as
// WM_COPYDATA messages (JSON, see docs/windows-standin.md) and runs them there, where the
// runtime delivers its events.
#include "views.h"

#include <deque>
#include <mutex>
#include <set>

namespace standin {
namespace {

// Plays the WebView2 runtime inside the program's process, so that a test can choose its answers
// and read what was asked of it. The first environment call makes a driver window on the calling
// thread; commands sent to it run there and either set rules for later calls or raise events at
// once. An environment's completion is queued and run from a posted message, so the caller has
// returned before its handler is invoked. All parts share one State: its log has a lock, while the
// rest has none and belongs to the window thread.
constexpr wchar_t kDriverClass[] = L"NimbrelStandInDriver";
// WM_APP and above are left to applications, so no system message can be mistaken for this one.
constexpr UINT kLater = WM_APP + 1;
// WM_COPYDATA's dwData for a command.
constexpr ULONG_PTR kCommand = 0x57A1;

struct State {
    // Guards log, changed and sequence, so the numbers rise in the order of the written lines.
    std::mutex log_lock;
    HANDLE log = INVALID_HANDLE_VALUE;
    // Set after every entry: the test waits on it.
    HANDLE changed = nullptr;
    // The first entry gets 1. The count is per process, so a restarted program that appends to the
    // same file begins at 1 again.
    std::uint64_t sequence = 0;
    // Plain pointers that own nothing: the constructor of Counted enters an object and its
    // destructor takes it out.
    std::set<Counted*> live;
    // Numbers are not reused, so the log can tell apart two objects that had the same address one
    // after the other.
    std::uint64_t next_number = 0;
    HWND driver = nullptr;
    // Made by the first "deactivate" and kept for the following ones.
    HWND other_window = nullptr;
    // Each task has one posted kLater message, and each message runs one task, in the order of
    // queueing.
    std::deque<std::function<void()>> later;
    // Holds at most one rule for a method; the "refuse" command replaces or removes it.
    std::vector<std::pair<std::string, HRESULT>> refusals;
    // Rules are only ever added; the newest that fits an address wins.
    std::vector<std::pair<std::string, Outcome>> outcomes;
    // Taken from the front, one for each environment call; an empty queue means "ok".
    std::deque<std::string> environment_answers;
    // Handlers of environments that are never answered, kept as the runtime would.
    std::vector<Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>> unanswered;
};

State& state() {
    static State* the_state = new State; // lives to the process's end, DLL detach included
    return *the_state;
}

// Unset, empty and too long all come back as an empty string. For a value that does not fit, the
// call returns the size it needs, which is why a result of 32768 or more is turned away as well.
std::string environment_value(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD got = ::GetEnvironmentVariableW(name, buffer, 32768);
    return got == 0 || got >= 32768 ? std::string() : utf8(buffer);
}

// Text is read as hexadecimal, with or without 0x. It has to be the unsigned conversion:
// "0x80004005" is above the largest signed 32-bit value and would be out of range for stol, while
// the cast afterwards gives the negative HRESULT.
HRESULT parse_hr(const json& value) {
    if (value.is_number()) {
        return static_cast<HRESULT>(value.get<std::int64_t>());
    }
    return static_cast<HRESULT>(std::stoul(value.get<std::string>(), nullptr, 16));
}

// A command without "view" means view 1. The pointer is borrowed from the table, and the exception
// for an unknown view ends in run_commands as a logged failure with the answer -1.
Controller* controller_of(const json& command) {
    const auto found = table().controllers.find(command.value("view", std::uint64_t{1}));
    if (found == table().controllers.end()) {
        throw std::runtime_error("no such view");
    }
    return found->second;
}

// Borrowed from the table like a controller; a caller whose next step may let go of the frame
// takes its own reference first.
Frame* frame_of(std::uint64_t id) {
    const auto found = table().frames.find(id);
    if (found == table().frames.end()) {
        throw std::runtime_error("no such frame");
    }
    return found->second;
}

// Handlers of the view and its controller are counted together, and the reference counts are given
// so that a test can notice one that was not given back. The bounds are left, top, right and
// bottom, not a width and height.
json describe_view(Controller* controller) {
    WebView* view = controller->view();
    RECT bounds{};
    controller->get_Bounds(&bounds);
    BOOL visible = FALSE;
    controller->get_IsVisible(&visible);
    return {{"view", controller->id()},
            {"closed", controller->closed()},
            {"visible", visible != FALSE},
            {"bounds", {bounds.left, bounds.top, bounds.right, bounds.bottom}},
            {"document", view->document().number},
            {"uri", view->document().uri},
            {"settings", view->settings()->describe()},
            {"handlers", view->handler_count() + controller->handler_count()},
            {"controller_references", controller->references()},
            {"view_references", view->references()}};
}

// One command of a test; its answer is the command's value (an id, a count, 1).
std::int64_t run_command(const json& command) {
    auto& s = state();
    const std::string what = command.at("do").get<std::string>();
    if (what == "refuse") {
        const std::string method = command.at("method");
        // The old rule goes first in any case, so a command without "hr" simply lifts the refusal.
        std::erase_if(s.refusals, [&](const auto& rule) { return rule.first == method; });
        if (command.contains("hr")) {
            s.refusals.emplace_back(method, parse_hr(command.at("hr")));
        }
        return 1;
    }
    if (what == "environment-answers") {
        for (const auto& answer : command.at("answers")) {
            s.environment_answers.push_back(answer.get<std::string>());
        }
        return 1;
    }
    if (what == "outcome") {
        Outcome outcome;
        outcome.status = static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(command.value("status", 0));
        // The default follows the status: a successful navigation gets 200, a failed one 0, as no
        // HTTP answer arrived.
        outcome.http = command.value("http", outcome.status == 0 ? 200 : 0);
        outcome.hold = command.value("hold", false);
        s.outcomes.emplace_back(command.at("prefix").get<std::string>(), outcome);
        return 1;
    }
    if (what == "finish-navigation") {
        // The held navigation `id` goes on by the rules now in force.
        for (auto& [number, controller] : table().controllers) {
            (void)number;
            // The command names no view, so the navigation's number is offered to each of them.
            controller->view()->navigation_step(command.at("id").get<UINT64>());
        }
        return 1;
    }
    if (what == "message") {
        if (command.contains("frame")) {
            frame_of(command.at("frame"))->message(command.value("source", ""), command.at("json"));
        } else {
            controller_of(command)->view()->message(command.value("source", ""),
                                                    command.at("json"));
        }
        return 1;
    }
    if (what == "frame") {
        WebView* view = controller_of(command)->view();
        // One above the highest number in the table: with frames 1 and 4 the next is 5, and the
        // first is 1.
        const std::uint64_t id = table().frames.empty() ? 1 : table().frames.rbegin()->first + 1;
        // adopt takes over the reference that comes with new, where retain would add a second one
        // that nobody gives back.
        auto frame = Ref<Frame>::adopt(new Frame(id, view->id(), command.value("name", "")));
        // Logged before the event is raised, so it stands ahead of whatever the program does in
        // its handler.
        record({{"what", "frame created"},
                {"view", view->id()},
                {"frame", id},
                {"parent", command.value("parent", std::uint64_t{0})}});
        // A nested frame is announced by its parent frame, any other by the view.
        if (command.contains("parent")) {
            frame_of(command.at("parent"))->child_created(frame.get());
        } else {
            view->frame_created(frame.get());
        }
        // Navigated only after the announcement, so that handlers added in response to it hear of
        // this navigation.
        if (command.contains("uri")) {
            frame->navigate(command.at("uri"), command.value("navigation", true));
        }
        // The runtime keeps the frame as long as the page holds it: the test destroys it.
        frame->hold();
        return static_cast<std::int64_t>(id);
    }
    if (what == "frame-navigate") {
        frame_of(command.at("frame"))
            ->navigate(command.at("uri"), command.value("navigation", true));
        return 1;
    }
    if (what == "frame-destroy") {
        // destroy may give up the last other reference; this one keeps the object alive until the
        // call has returned.
        auto frame = Ref<Frame>::retain(frame_of(command.at("frame")));
        frame->destroy();
        return 1;
    }
    if (what == "download") {
        // The answer is the number by which "download-step" finds the download again.
        return static_cast<std::int64_t>(controller_of(command)->view()->download(
            command.at("uri"), command.value("path", std::string()), command.value("mime", "")));
    }
    if (what == "download-step") {
        const auto found = table().downloads.find(command.at("download").get<std::uint64_t>());
        if (found == table().downloads.end()) {
            throw std::runtime_error("no such download under way");
        }
        // Copied out of the table first, so that nothing depends on the iterator should the step
        // remove the entry.
        auto operation = found->second;
        operation->step(command);
        return 1;
    }
    if (what == "process-failed") {
        const auto kind =
            static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(command.at("kind").get<int>());
        Controller* first = controller_of(command);
        // Other kinds concern the named view alone, and its controller stays usable.
        if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
            first->view()->process_failed(kind);
            return 1;
        }
        // The browser process takes every web view with it; each hears of it, the named one
        // first; the environment answers no more.
        std::vector<Ref<Controller>> all{Ref<Controller>::retain(first)};
        for (auto& [number, controller] : table().controllers) {
            (void)number;
            // The views are gathered with references before any event is raised: a handler may
            // close a view or destroy its window, which could change the table during the loop or
            // free a controller still to be told. Closed ones are left out.
            if (controller != first && !controller->closed()) {
                all.push_back(Ref<Controller>::retain(controller));
            }
        }
        // Comes ahead of the events, so a handler that turns to the old environment at once
        // already finds it lost.
        for (Environment* environment : table().environments) {
            environment->lose();
        }
        for (auto& controller : all) {
            controller->view()->process_failed(kind);
        }
        // A separate loop, so that every view has reported the failure before the first controller
        // is lost.
        for (auto& controller : all) {
            controller->lose();
        }
        return 1;
    }
    if (what == "key") {
        return controller_of(command)->key(
            static_cast<COREWEBVIEW2_KEY_EVENT_KIND>(command.value("kind", 0)),
            command.at("vk").get<UINT>());
    }
    if (what == "request") {
        const json response = controller_of(command)->view()->request(
            command.at("uri"),
            static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(command.value("context", 0)));
        // 0 tells the test that the program left the request to the engine.
        return response.is_object() ? response.value("status", 0) : 0;
    }
    if (what == "new-window") {
        controller_of(command)->view()->new_window(command.at("uri"));
        return 1;
    }
    if (what == "state") {
        // The answer to a command is a single number, so the description goes into the log.
        record({{"what", "state"}, {"of", describe_view(controller_of(command))}});
        return 1;
    }
    if (what == "objects") {
        record_live_objects("live");
        return static_cast<std::int64_t>(s.live.size());
    }
    if (what == "deactivate") {
        // Another window of the process takes the foreground, as after Alt+Tab.
        if (s.other_window == nullptr) {
            // Shares the driver's class, but the procedure compares handles, so this window gets
            // only default handling.
            s.other_window = ::CreateWindowExW(0, kDriverClass, L"stand-in other window",
                                               WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                               nullptr, ::GetModuleHandleW(nullptr), nullptr);
        }
        ::ShowWindow(s.other_window, SW_SHOW);
        ::SetForegroundWindow(s.other_window);
        ::SetActiveWindow(s.other_window);
        // Windows may refuse a change of foreground, so the answer reports what really became
        // active.
        return ::GetActiveWindow() == s.other_window ? 1 : 0;
    }
    if (what == "activate") {
        HWND parent = controller_of(command)->parent();
        ::SetForegroundWindow(parent);
        ::SetActiveWindow(parent);
        return ::GetActiveWindow() == parent ? 1 : 0;
    }
    if (what == "destroy-parent") {
        // As the user closing the window.
        return ::DestroyWindow(controller_of(command)->parent()) ? 1 : 0;
    }
    if (what == "page-navigate") {
        // The page navigates itself (a link, a script): a download when "download" names the
        // runtime's suggested path.
        controller_of(command)->view()->page_navigation(
            command.at("uri"), command.contains("download")
                                   ? std::optional<std::string>(command.at("download"))
                                   : std::nullopt);
        return 1;
    }
    if (what == "move-parent") {
        HWND parent = controller_of(command)->parent();
        // Size, stacking order and activation are left alone, so the program hears of a move and
        // nothing else.
        return ::SetWindowPos(parent, nullptr, command.at("x"), command.at("y"), 0, 0,
                              SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)
                   ? 1
                   : 0;
    }
    throw std::runtime_error("unknown command");
}

// Takes one command or an array and returns the answer of the last one in the array; an empty
// array gives 1. An exception stops the rest, is logged with the whole text and gives -1, while
// the commands already run keep their effect.
std::int64_t run_commands(const std::string& text) {
    try {
        const json parsed = json::parse(text);
        std::int64_t answer = 1;
        for (const auto& command : parsed.is_array() ? parsed : json::array({parsed})) {
            answer = run_command(command);
            // What follows at once, in the same turn of the program's loop.
            for (const auto& next : command.value("then", json::array())) {
                // The answers of these are dropped, and a "then" inside one of them is not
                // followed.
                run_command(next);
            }
        }
        return answer;
    } catch (const std::exception& error) {
        record({{"what", "command failed"}, {"command", text}, {"error", error.what()}});
        return -1;
    }
}

LRESULT CALLBACK driver_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // False for the other window, and also for the messages that arrive while the driver is still
    // being created, as the handle is stored only afterwards.
    if (window == state().driver) {
        if (message == kLater) {
            auto& queue = state().later;
            if (!queue.empty()) {
                // Moved out and removed before it runs, because a task may queue another or pump
                // messages and so come back here.
                auto task = std::move(queue.front());
                queue.pop_front();
                task();
            }
            return 0;
        }
        if (message == WM_COPYDATA) {
            const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
            // WM_COPYDATA can come from any process; a foreign tag gets the same -1 as a failed
            // command.
            if (data->dwData != kCommand) {
                return -1;
            }
            // The data is valid only during the message and carries its length instead of a
            // terminator, so it is copied by size. The sender stays blocked until the commands
            // have run and gets their answer as the result.
            return static_cast<LRESULT>(
                run_commands(std::string(static_cast<const char*>(data->lpData), data->cbData)));
        }
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// Made on the first call of the program's window thread.
void start_driver() {
    auto& s = state();
    // Later environment calls find the window and leave it, so the start-up script runs once per
    // process.
    if (s.driver != nullptr) {
        return;
    }
    WNDCLASSEXW driver{};
    driver.cbSize = sizeof driver;
    driver.lpfnWndProc = driver_procedure;
    driver.hInstance = ::GetModuleHandleW(nullptr);
    driver.lpszClassName = kDriverClass;
    ::RegisterClassExW(&driver);
    // A hidden top-level window: other processes' messages reach it.
    s.driver = ::CreateWindowExW(0, kDriverClass, L"stand-in driver", WS_POPUP, 0, 0, 0, 0, nullptr,
                                 nullptr, ::GetModuleHandleW(nullptr), nullptr);
    // Gives the test the handle to send commands to, and the process id that tells a restarted
    // program from the first.
    record({{"what", "driver"},
            {"window", reinterpret_cast<std::uintptr_t>(s.driver)},
            {"process", ::GetCurrentProcessId()}});
    // The test's first commands, in force before the program's first call is answered.
    if (const std::string script = environment_value(L"NIMBREL_STANDIN_SCRIPT"); !script.empty()) {
        // Run after the window's handle is stored, because a command may queue a task that is
        // posted to it.
        run_commands(script);
    }
}

} // namespace

std::string utf8(const wchar_t* text) {
    if (text == nullptr) {
        return {};
    }
    // With -1 the length includes the terminator: "abc" gives 4 and a string of 3. An empty text
    // gives 1 and needs no conversion.
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(length > 0 ? length - 1 : 0, '\0');
    if (length > 1) {
        ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    }
    return out;
}

// Works by size, not by terminator, so an embedded null survives; an empty text gives a length of
// 0 and an empty result.
std::wstring wide(const std::string& text) {
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(length, L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                          length);
    return out;
}

// For strings handed out through COM, which the receiver frees with CoTaskMemFree. The size is in
// bytes with the terminator: "ab" takes 6. Null when there is no memory.
LPWSTR co_text(const std::string& text) {
    const std::wstring value = wide(text);
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((value.size() + 1) * sizeof(wchar_t)));
    if (out != nullptr) {
        std::copy(value.begin(), value.end(), out);
        out[value.size()] = L'\0';
    }
    return out;
}

// Ten characters and the terminator fit the buffer; a negative HRESULT such as E_FAIL comes out as
// 0x80004005.
std::string hex(HRESULT value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

void record(json entry) {
    auto& s = state();
    std::lock_guard lock(s.log_lock);
    // Opened by the first entry. Without a log path entries are dropped, and the variable is
    // looked up again the next time.
    if (s.log == INVALID_HANDLE_VALUE) {
        const std::string path = environment_value(L"NIMBREL_STANDIN_LOG");
        if (path.empty()) {
            return;
        }
        // Append access puts each write at the end of the file, and the sharing flags let the test
        // read, and a restarted program write, while this handle is open.
        s.log = ::CreateFileW(wide(path).c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (s.log == INVALID_HANDLE_VALUE) {
            return;
        }
        const std::string event = environment_value(L"NIMBREL_STANDIN_EVENT");
        if (!event.empty()) {
            s.changed = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, wide(event).c_str());
        }
    }
    entry["seq"] = ++s.sequence;
    // Invalid UTF-8 is replaced, since dump would throw on it by default. An entry has no line
    // breaks of its own, so one line is one entry, and it goes out in a single write.
    const std::string line = entry.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    DWORD written = 0;
    ::WriteFile(s.log, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    // Signalled after the write, so a test that wakes up finds the entry in the file.
    if (s.changed != nullptr) {
        ::SetEvent(s.changed);
    }
}

// The name must match exactly; S_OK means that there is no rule and the method goes on as usual.
HRESULT refusal(const char* method) {
    for (const auto& [name, result] : state().refusals) {
        if (name == method) {
            return result;
        }
    }
    return S_OK;
}

// Searched from the newest rule back, so a later rule overrides an earlier one even if its prefix
// is shorter. If a failure for the service root is followed by a success for the same prefix, the
// success counts. Without a match the default Outcome applies.
Outcome outcome_for(const std::string& uri) {
    const auto& rules = state().outcomes;
    for (auto rule = rules.rbegin(); rule != rules.rend(); ++rule) {
        if (uri.starts_with(rule->first)) {
            return rule->second;
        }
    }
    return {};
}

void later(std::function<void()> task) {
    auto& s = state();
    // Queued before the message is posted, so the message finds its task. The driver window must
    // exist by now, as a message posted to a null window would not reach its procedure.
    s.later.push_back(std::move(task));
    ::PostMessageW(s.driver, kLater, 0, 0);
}

Counted::Counted(const char* kind) : m_kind(kind), m_number(++state().next_number) {
    state().live.insert(this);
}

Counted::~Counted() {
    state().live.erase(this);
}

// The entry is written while the members can still be read, and the count is kept in a local
// because the object is gone after delete.
ULONG Counted::drop_reference() {
    const ULONG left = --m_references;
    if (left == 0) {
        record({{"what", "released"}, {"kind", m_kind}, {"object", m_number}});
        delete this;
    }
    return left;
}

void record_live_objects(const char* what) {
    json objects = json::array();
    // The set is ordered by address, so the list does not follow the order of creation; the
    // objects' numbers do.
    for (const Counted* object : state().live) {
        objects.push_back({{"kind", object->kind()},
                           {"object", object->number()},
                           {"references", object->references()}});
    }
    record({{"what", what}, {"objects", objects}});
}

} // namespace standin

using namespace standin;

// The answer taken from the queue decides how the call ends: "ok" delivers an environment to the
// handler, "never" keeps the handler and stays silent, "refuse" with a code fails the call itself,
// and a bare code lets the call succeed but hands the error to the handler.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    // Comes first because the start-up script it runs may set the answer for this very call.
    start_driver();
    if (done == nullptr) {
        return E_POINTER;
    }
    auto& s = state();
    std::string answer = "ok";
    if (!s.environment_answers.empty()) {
        answer = s.environment_answers.front();
        s.environment_answers.pop_front();
    }
    record({{"what", "CreateCoreWebView2EnvironmentWithOptions"},
            {"browser_folder", browser_folder ? json(utf8(browser_folder)) : json(nullptr)},
            {"data_folder", data_folder ? json(utf8(data_folder)) : json(nullptr)},
            {"options", options != nullptr},
            {"answer", answer}});
    // The handler is needed after this call has returned, so it gets a reference of its own, which
    // the queued task copies.
    auto keep = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::retain(done);
    if (answer == "never") {
        s.unanswered.push_back(keep);
        return S_OK;
    }
    if (answer.starts_with("refuse ")) {
        // Skips the seven characters of "refuse " with its space, leaving the code.
        return parse_hr(answer.substr(7));
    }
    // Copied, as the caller's text need not outlive the call.
    const std::string folder = data_folder ? utf8(data_folder) : "";
    later([keep, answer, folder] {
        if (answer != "ok") {
            invoke("CreateCoreWebView2Environment", keep.get(), parse_hr(answer),
                   static_cast<ICoreWebView2Environment*>(nullptr));
            return;
        }
        // The reference held here ends with the task, so the environment lives on only if
        // something else, such as the handler, has taken one.
        auto environment =
            Ref<Environment>::adopt(new Environment(++table().next_environment, folder));
        invoke("CreateCoreWebView2Environment", keep.get(), S_OK,
               static_cast<ICoreWebView2Environment*>(environment.get()));
    });
    return S_OK;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // Runs as the process ends, after the program has had its chance to let go of everything; the
    // tests read the resulting list as what was not released.
    if (reason == DLL_PROCESS_DETACH) {
        // What the program still holds as it ends.
        record_live_objects("process end");
    }
    return TRUE;
}
