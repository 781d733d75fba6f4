// The old version in the Windows update flow: installed as nimbrel.exe by the real setup
// program, it runs the program's own supervisor and update client, the window being a stand-in
// (Wine has no web view). The stand-in keeps the update window open as the page does while the
// user leaves it alone, and records every window call, script and event on one line each in
// NIMBREL_FLOW_LOG, for the test to read after this process has ended, however it ended.
//
// The update client asks NIMBREL_FLOW_ENDPOINT of update_host's server, trusting its CA file and
// release key (NIMBREL_TEST_CA_FILE, NIMBREL_TEST_PUBKEY) and nothing else of the build's. Once
// the supervisor is done it records the runner, signals NIMBREL_FLOW_READY_EVENT when named, and
// with NIMBREL_FLOW_HANG stays until it is killed.
#include "main/supervisor.h"
#include "platform/diagnostic_log.h"
#include "platform/folders.h"
#include "platform/token_protection.h"
#include "platform/win/wide_text.h"
#include "platform/win/windows_api.h"
#include "runner/launcher.h"
#include "update/installer_kind_mark.h"
#include "update/support/recording_app.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) {
        return std::nullopt;
    }
    return std::string(value);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
        args.push_back(nimbrel::narrow(argv[i]));
    }
    auto log = variable("NIMBREL_FLOW_LOG");
    auto endpoint = variable("NIMBREL_FLOW_ENDPOINT");
    auto ca_file = variable("NIMBREL_TEST_CA_FILE");
    auto pubkey = variable("NIMBREL_TEST_PUBKEY");
    if (!log || !endpoint || !ca_file || !pubkey) {
        return 2;
    }
    nimbrel::prepare_token_protection();
    nimbrel::test::RecordingApp app(args, std::filesystem::path(*log));
    // The program's own log, as the program makes it: on with NIMBREL_LOG=1.
    app.set_log(nimbrel::diagnostic_log());
    // The runner's files are resolved against the executable's folder, as in the program.
    auto executable = nimbrel::current_executable();
    if (!executable) {
        return 2;
    }
    app.set_resource_dir(executable->parent_path());

    nimbrel::SupervisorOptions options = nimbrel::default_supervisor_options();
    options.update.settings = nimbrel::UpdateSettings{
        .endpoints = {*endpoint},
        .pubkey = *pubkey,
        .install_mode = nimbrel::config::InstallMode::Quiet,
        // "nsis", as the setup program stamped this copy: it asks for its own kind's entry.
        .installer_kind = nimbrel::recorded_installer_kind(),
        .current_version = nimbrel::running_version(),
        .ca_file = std::filesystem::path(*ca_file),
    };
    // The page's pauses are for people; the order of the steps is what is recorded.
    options.update.before_install = {};
    options.update.after_success = {};
    options.update.failure_shown = {};
    options.period = {};
    options.max_checks = 0;
    const auto start = options.start_runner;
    options.start_runner = [&start](nimbrel::App& handle) {
        start(handle);
        auto& state = handle.shared_state();
        std::lock_guard lock(state.runner_lock);
        static_cast<nimbrel::test::RecordingApp&>(handle).record(
            state.runner ? "runner " + std::to_string(state.runner->pid()) : "no runner");
    };

    nimbrel::run_supervisor(app, options);
    app.record("supervisor returned");

    if (auto name = variable("NIMBREL_FLOW_READY_EVENT")) {
        HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, nimbrel::widen(*name).c_str());
        ::SetEvent(event);
        ::CloseHandle(event);
    }
    if (variable("NIMBREL_FLOW_HANG")) {
        ::Sleep(INFINITE);
    }
    return 0;
}
