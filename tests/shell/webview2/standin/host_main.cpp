// The program's start-up with the WebView2 backend and the stand-in runtime, without the update
// client: its setup hook starts a thread that does what the test asks through named events
// (NIMBREL_HOST_EVENTS names their common prefix), as the supervisor thread does through the
// same App operations: open the update window or a second window, hide, show or focus the
// main window, close a window, restart, exit.
#include "main/startup.h"
#include "platform/win/wide_text.h"
#include "platform/win/windows_api.h"
#include "update/update_window.h"

#include <array>
#include <thread>

namespace {

// The actions, in the order of their events' suffixes (standin host_actions()).
constexpr std::array<const wchar_t*, 8> kActions = {
    L"update-window", L"second-window", L"hide-main", L"show-main",
    L"focus-main",    L"close-second",  L"restart",   L"exit"};

void act(nimbrel::App& app, std::size_t action) {
    switch (action) {
    case 0:
        app.create_window(nimbrel::update_window_options("1.0.0", "1.0.1"));
        break;
    case 1:
        app.create_window({.label = "second",
                           .url = "/index.html",
                           .title = "second",
                           .width = 400,
                           .height = 300,
                           .min_width = 0,
                           .min_height = 0,
                           .resizable = true,
                           .minimizable = true,
                           .maximizable = true,
                           .centred = true,
                           .init_script = {}});
        break;
    case 2:
        app.hide_window("main");
        break;
    case 3:
        app.show_window("main");
        break;
    case 4:
        app.focus_window("main");
        break;
    case 5:
        app.close_window("second");
        break;
    case 6:
        app.restart();
        break;
    case 7:
        app.request_exit(0);
        break;
    default:
        break;
    }
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(nimbrel::narrow(argv[i]));
    }
    return nimbrel::run_program(std::move(args), {}, [](nimbrel::App& app) {
        wchar_t prefix[512] = L"";
        if (::GetEnvironmentVariableW(L"NIMBREL_HOST_EVENTS", prefix, 512) == 0) {
            return;
        }
        std::vector<HANDLE> events;
        for (const wchar_t* action : kActions) {
            events.push_back(::OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE,
                                          (std::wstring(prefix) + L"-" + action).c_str()));
        }
        // Runs until the process ends, as the supervisor does.
        std::thread([&app, events] {
            for (;;) {
                const DWORD woke = ::WaitForMultipleObjects(static_cast<DWORD>(events.size()),
                                                            events.data(), FALSE, INFINITE);
                if (woke >= WAIT_OBJECT_0 + events.size()) {
                    return;
                }
                act(app, woke - WAIT_OBJECT_0);
            }
        }).detach();
    });
}
