// The program the left-behind tests kill or watch. It runs the client's own operations in the
// environment it was given (the test's scratch user) and prints only what the tests read:
//
//   start-runner            saves a configuration (token from standard input) and starts the
//                           runner as the program does; prints "pid <runner's pid>", then
//                           waits to be killed
//   start-reference-runner  starts the reference runner with the runner's environment but
//                           without any tie to this process (token from standard input); prints
//                           "pid <its pid>", then waits to be killed
//   write-loop              writes two configurations in turn for ever; prints "ready" once the
//                           first is on disk
//   save-and-load           luu_may, xem_may, may_chay_song, a save that fails, and the exit
//                           stop, with the token from standard input; prints each result, with
//                           the token itself only compared, never printed
#include "commands/dispatch.h"
#include "platform/child_process.h"
#include "platform/data_folder.h"
#include "platform/folders.h"
#include "platform/token_protection.h"
#include "runner/cau_hinh.h"
#include "runner/launcher.h"
#include "runner/launcher_detail.h"
#include "runner/runner_files.h"
#include "runner/tinh_hinh.h"
#include "support/null_app.h"
#include "support/time_limit.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

using namespace nimbrel;
namespace fs = std::filesystem;

namespace {

// The records write-loop alternates between; the tests know them too.
const CauHinh kOldRecord{"nut-cu", "token-cu", "https://cu.example"};
const CauHinh kNewRecord{"nut-moi", "token-moi", ""};

// Broadcasts go to standard output, where the tests read them; a restart ends the process.
class ClientApp : public test::NullApp {
public:
    ClientApp() : NullApp({"hardening_client"}, NIMBREL_SOURCE_DIR) {}
    void broadcast(std::string event, std::string payload) override {
        std::cout << "broadcast " << event << " " << payload << std::endl;
    }
    [[noreturn]] void restart() override { std::_Exit(3); }
};

std::string token_from_stdin() {
    std::string token;
    std::getline(std::cin, token);
    return token;
}

[[noreturn]] void wait_to_be_killed() {
    for (;;) {
        ::pause();
    }
}

// Runs a command as the page would and prints how it was settled; a result is printed unless
// it is `hidden` (xem_may answers with the token).
nlohmann::json call(App& app, const std::string& name, nlohmann::json args, bool hidden = false) {
    nlohmann::json result;
    CommandCall c{
        .name = name,
        .args = std::move(args),
        .resolve =
            [&](nlohmann::json value) {
                result = value;
                std::cout << name << " resolved" << (hidden ? std::string() : " " + value.dump())
                          << std::endl;
            },
        .reject =
            [&](std::string error) { std::cout << name << " rejected: " << error << std::endl; }};
    handle_command(app, c);
    return result;
}

int start_runner_command() {
    ClientApp app;
    if (auto written = write_machine_config({"nut-1", token_from_stdin(), ""}); !written) {
        std::cerr << "write: " << written.error() << std::endl;
        return 1;
    }
    if (auto started = start_runner(app); !started) {
        std::cerr << "start: " << started.error() << std::endl;
        return 1;
    }
    std::lock_guard lock(app.shared_state().runner_lock);
    std::cout << "pid " << app.shared_state().runner->pid() << std::endl;
    wait_to_be_killed();
}

int start_reference_runner_command() {
    auto exe = current_executable();
    if (!exe) {
        return 1;
    }
    CauHinh record{"nut-1", token_from_stdin(), ""};
    auto child = launch_child(LaunchOptions{
        .program = exe->parent_path() / std::string(kNodeProgram),
        .args = {std::string(NIMBREL_SOURCE_DIR) + "/may-chay/src/index.js"},
        .extra_env = runner_environment(record, data_folder()),
        .when_parent_ends = WhenParentEnds::KeepRunning,
    });
    if (!child) {
        std::cerr << "launch: " << child.error() << std::endl;
        return 1;
    }
    std::cout << "pid " << child->pid() << std::endl;
    wait_to_be_killed();
}

int write_loop_command() {
    for (long i = 0;; ++i) {
        if (auto written = write_machine_config(i % 2 == 0 ? kOldRecord : kNewRecord); !written) {
            std::cerr << "write: " << written.error() << std::endl;
            return 1;
        }
        if (i == 0) {
            std::cout << "ready" << std::endl;
        }
    }
}

int save_and_load_command() {
    std::string token = token_from_stdin();
    ClientApp app;
    // As in the program, the key's fetch has its answer before the first command comes.
    if (!wait_for_token_protection(test::kTimeLimit)) {
        std::cerr << "the token key's fetch did not end" << std::endl;
        return 1;
    }
    call(app, "luu_may", {{"nut", "nut-1"}, {"token", token}, {"trungTam", "https://c.example/"}});
    auto shown = call(app, "xem_may", nlohmann::json::object(), /*hidden=*/true);
    std::cout << "xem_may token " << (shown.value("token", "") == token ? "same" : "different")
              << std::endl;
    std::cout << "load token " << (load_machine_config().token == token ? "same" : "different")
              << std::endl;
    call(app, "may_chay_song", nlohmann::json::object());

    // A save whose write fails: the data folder is a file for a moment.
    fs::path folder = data_folder();
    fs::path aside = folder.string() + ".aside";
    fs::rename(folder, aside);
    {
        std::FILE* f = std::fopen(folder.c_str(), "w");
        if (f)
            std::fclose(f);
    }
    call(app, "luu_may", {{"nut", "nut-2"}, {"token", token + "-2"}});
    fs::remove(folder);
    fs::rename(aside, folder);

    call(app, "luu_may", {{"nut", "nut-3"}, {"token", token}});
    stop_runner_for_exit(app);
    std::cout << "done" << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    prepare_token_protection(); // as the program does first
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "start-runner") {
        return start_runner_command();
    }
    if (command == "start-reference-runner") {
        return start_reference_runner_command();
    }
    if (command == "write-loop") {
        return write_loop_command();
    }
    if (command == "save-and-load") {
        return save_and_load_command();
    }
    std::cerr << "usage: hardening_client start-runner|start-reference-runner|write-loop|"
                 "save-and-load"
              << std::endl;
    return 2;
}
