#include "runner/launcher.h"

#include "base/app.h"
#include "base/config.h"
#include "platform/child_process.h"
#include "platform/data_folder.h"
#include "platform/folders.h"
#include "runner/cau_hinh.h"
#include "runner/launcher_detail.h"
#include "runner/runner_files.h"
#include "runner/tinh_hinh.h"

#include <mutex>
#include <system_error>
#include <utility>

namespace nimbrel {
namespace {

std::string_view without_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) {
        text.remove_suffix(1);
    }
    return text;
}

// Anything at the path counts, whatever its kind, a dangling link included (the link itself is
// examined, not its target); a path that cannot be examined does not.
bool something_at(const std::filesystem::path& path) {
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(path, ec);
    return !ec && std::filesystem::exists(status);
}

void stop_locked(App& app, bool exiting) {
    TinhHinh& state = app.shared_state();
    std::lock_guard lock(state.runner_lock);
    state.exiting = state.exiting || exiting;
    auto runner = std::exchange(state.runner, std::nullopt);
    if (runner) {
        const bool was_running = runner->running();
        // The lock stays held across the wait: a concurrent start waits for the old runner's end.
        runner->kill_and_wait();
        app.log().write("runner", was_running ? "stopped" : "cleared (it had ended by itself)",
                        " (pid ", runner->pid(), exiting ? ") as the program ends" : ")");
    }
}

} // namespace

std::string runner_central_url(std::string_view trung_tam) {
    if (trung_tam.empty()) {
        return std::string(without_trailing_slashes(config::kServiceOrigin));
    }
    return std::string(without_trailing_slashes(trung_tam));
}

std::vector<std::pair<std::string, std::string>>
runner_environment(const CauHinh& cau_hinh, const std::filesystem::path& home) {
    return {
        {"ZR_TRUNG_TAM_URL", runner_central_url(cau_hinh.trung_tam)},
        {"ZR_NUT", cau_hinh.nut},
        {"ZR_TOKEN", cau_hinh.token},
        {"ZR_HOME", home.string()},
        {"ZR_THEO_CHA", "1"},
    };
}

namespace {

std::expected<void, std::string> start_unless_held(App& app, const CauHinh& cau_hinh,
                                                   const ExecutableLookup& executable) {
    if (cau_hinh.token.empty()) {
        app.log().write("runner", "not started: no token is saved");
        return {};
    }
    TinhHinh& state = app.shared_state();
    // Held to the end: process creation and the broadcast included. std::mutex cannot be left
    // broken by a failing holder, so there is no "poisoned lock" outcome.
    std::lock_guard lock(state.runner_lock);
    // A runner already held stays, running or ended; once the exit handlers have run, a start
    // (a late one from the supervisor thread) would leave a runner without its program.
    if (state.runner || state.exiting) {
        return {};
    }
    auto program_path = executable();
    if (!program_path) {
        return std::unexpected(program_path.error());
    }
    auto folder = program_path->parent_path();
    if (folder.empty() || !program_path->has_relative_path()) {
        return std::unexpected(std::string("khong xac dinh duoc thu muc app"));
    }
    auto node = folder / std::string(kNodeProgram);
    if (!something_at(node)) {
        return std::unexpected("thieu Node dong kem (" + node.string() + ")");
    }
    auto resources = app.resource_dir();
    if (!resources) {
        return std::unexpected(resources.error());
    }
    // Whether the script exists is the runner's business: node reports it and ends.
    auto script = *resources / std::filesystem::path(config::kRunnerScript);
    auto child = launch_child(LaunchOptions{
        .program = node,
        .args = {script.string()},
        .extra_env = runner_environment(cau_hinh, data_folder()),
        // A program killed outright leaves no runner behind; the runner's own check
        // (ZR_THEO_CHA) stays as the second line.
        .when_parent_ends = WhenParentEnds::End,
    });
    if (!child) {
        return std::unexpected("khong bat duoc may chay: " + child.error());
    }
    app.log().write("runner", "started (pid ", child->pid(), "): ", node.string(), " ",
                    script.string());
    state.runner = std::move(*child);
    app.broadcast("may-chay-doi", "true");
    return {};
}

} // namespace

std::expected<void, std::string> start_runner_with(App& app, const CauHinh& cau_hinh,
                                                   const ExecutableLookup& executable) {
    auto started = start_unless_held(app, cau_hinh, executable);
    if (!started) {
        app.log().write("runner", "start failed: ", started.error());
    }
    return started;
}

std::expected<void, std::string> start_runner(App& app) {
    return start_runner_with(app, app.shared_state().cau_hinh.load(), current_executable);
}

std::expected<void, std::string> save_machine_config_with(App& app, CauHinh record,
                                                          const ExecutableLookup& executable) {
    CauHinhFile& file = app.shared_state().cau_hinh;
    CauHinh saved = file.load();
    if (!saved.token.empty() && (record.token != saved.token || record.nut != saved.nut)) {
        stop_runner(app);
    }
    if (auto written = file.write(record); !written) {
        return std::unexpected(written.error());
    }
    // Loaded anew, as every start does: the runner gets what the file now holds.
    return start_runner_with(app, file.load(), executable);
}

std::expected<void, std::string> save_machine_config(App& app, std::string nut, std::string token,
                                                     std::optional<std::string> trung_tam) {
    CauHinh record{.nut = std::move(nut),
                   .token = std::move(token),
                   .trung_tam = std::move(trung_tam).value_or("")};
    return save_machine_config_with(app, std::move(record), current_executable);
}

void stop_runner(App& app) {
    stop_locked(app, false);
}

void stop_runner_for_exit(App& app) {
    stop_locked(app, true);
}

bool runner_alive(App& app) {
    TinhHinh& state = app.shared_state();
    std::lock_guard lock(state.runner_lock);
    return state.runner && state.runner->running();
}

} // namespace nimbrel
