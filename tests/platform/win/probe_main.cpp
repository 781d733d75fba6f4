// probe.exe: started by the tests (directly, or under another name as a stand-in for reg or
// powershell). It records what it was given and then behaves as its NIMBREL_PROBE_* variables
// ask. Its standard output may be the null device, so the record goes to a file.
#include "platform/child_process.h"
#include "platform/folders.h"
#include "platform/installer_launch.h"
#include "platform/win/wide_text.h"
#include "platform/win/windows_api.h"
#include "update/installer_kind_mark.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

using nimbrel::narrow;
using nimbrel::widen;

namespace {

// An empty variable counts as unset: a probe started by a probe turns its parent's requests
// off that way.
std::optional<std::wstring> variable(const wchar_t* name) {
    DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    value.resize(::GetEnvironmentVariableW(name, value.data(), size));
    if (value.empty()) {
        return std::nullopt;
    }
    return value;
}

std::string file_type(HANDLE handle) {
    if (!handle || handle == INVALID_HANDLE_VALUE) {
        return "none";
    }
    DWORD mode = 0;
    if (::GetConsoleMode(handle, &mode)) {
        return "console";
    }
    switch (::GetFileType(handle)) {
    case FILE_TYPE_CHAR:
        return "char";
    case FILE_TYPE_DISK:
        return "disk";
    case FILE_TYPE_PIPE:
        return "pipe";
    default:
        return "unknown";
    }
}

std::string read_all(HANDLE handle) {
    std::string data;
    char buffer[4096];
    DWORD count = 0;
    while (handle && handle != INVALID_HANDLE_VALUE &&
           ::ReadFile(handle, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        data.append(buffer, count);
    }
    return data;
}

void write_all(HANDLE handle, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD count = 0;
        if (!::WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                         &count, nullptr)) {
            return;
        }
        done += count;
    }
}

std::string from_hex(const std::wstring& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(narrow(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (auto name = variable(L"NIMBREL_PROBE_STARTED_EVENT")) {
        HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name->c_str());
        ::SetEvent(event);
        ::CloseHandle(event);
    }

    nlohmann::json report;
    report["pid"] = ::GetCurrentProcessId();
    std::wstring command_line = ::GetCommandLineW();
    report["command_line"] = narrow(command_line);
    int count = 0;
    wchar_t** split = ::CommandLineToArgvW(command_line.c_str(), &count);
    report["argv"] = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        report["argv"].push_back(narrow(split[i]));
    }
    ::LocalFree(split);
    report["crt_argv"] = nlohmann::json::array();
    for (int i = 0; i < argc; ++i) {
        report["crt_argv"].push_back(narrow(argv[i]));
    }
    report["environment"] = nlohmann::json::array();
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
            report["environment"].push_back(narrow(p));
        }
        ::FreeEnvironmentStringsW(block);
    }
    report["stdin_type"] = file_type(::GetStdHandle(STD_INPUT_HANDLE));
    report["stdout_type"] = file_type(::GetStdHandle(STD_OUTPUT_HANDLE));
    report["stderr_type"] = file_type(::GetStdHandle(STD_ERROR_HANDLE));
    report["console_window"] = ::GetConsoleWindow() != nullptr;
    if (variable(L"NIMBREL_PROBE_READ_STDIN")) {
        report["stdin"] = read_all(::GetStdHandle(STD_INPUT_HANDLE));
    }
    // What a copy installed by a setup program reads of its installer kind (the probe stands
    // in for the program there).
    report["installer_kind"] = nimbrel::recorded_installer_kind().value_or("");
    auto executable = nimbrel::current_executable();
    report["executable"] = executable ? narrow(executable->wstring()) : executable.error();

    // A handle value of the parent: if it had been inherited, this byte reaches the parent.
    if (auto leak = variable(L"NIMBREL_PROBE_LEAK_HANDLE")) {
        DWORD written = 0;
        auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::stoull(*leak)));
        report["leak_write"] = ::WriteFile(handle, "L", 1, &written, nullptr) != FALSE;
    }

    std::optional<std::wstring> report_path = variable(L"NIMBREL_PROBE_REPORT");
    auto save_report = [&] {
        if (report_path) {
            std::ofstream(std::filesystem::path(*report_path), std::ios::binary) << report.dump();
        }
    };
    save_report();

    if (auto hex = variable(L"NIMBREL_PROBE_STDOUT")) {
        write_all(::GetStdHandle(STD_OUTPUT_HANDLE), from_hex(*hex));
    }
    if (auto fill = variable(L"NIMBREL_PROBE_FILL")) {
        auto size = static_cast<std::size_t>(std::stoull(*fill));
        write_all(::GetStdHandle(STD_ERROR_HANDLE), std::string(size, 'e'));
        write_all(::GetStdHandle(STD_OUTPUT_HANDLE), std::string(size, 'o'));
    }
    if (auto file = variable(L"NIMBREL_PROBE_INSTALL_FILE")) {
        nimbrel::InstallerLaunch launch{
            .file = *file,
            .argv = {},
            .parameters = narrow(variable(L"NIMBREL_PROBE_INSTALL_PARAMETERS").value_or(L"")),
            .env = {}};
        report["install_error"] = nimbrel::start_installer_and_exit(launch);
        save_report();
        return 3;
    }
    // Starts a child the runner's way (another probe that hangs), tied to this process's end
    // when the value is "end", records its pid, tells the test and hangs.
    if (auto tie = variable(L"NIMBREL_PROBE_SPAWN")) {
        auto child = nimbrel::launch_child(
            {.program = executable.value_or(std::filesystem::path(argv[0])),
             .args = {},
             .extra_env = {{"NIMBREL_PROBE_SPAWN", ""},
                           {"NIMBREL_PROBE_REPORT", ""},
                           {"NIMBREL_PROBE_SPAWNED_EVENT", ""},
                           {"NIMBREL_PROBE_HANG", "1"}},
             .when_parent_ends = *tie == L"end" ? nimbrel::WhenParentEnds::End
                                                : nimbrel::WhenParentEnds::KeepRunning});
        report["spawned"] = child ? nlohmann::json(child->pid()) : nlohmann::json(child.error());
        save_report();
        if (auto name = variable(L"NIMBREL_PROBE_SPAWNED_EVENT")) {
            HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, name->c_str());
            ::SetEvent(event);
            ::CloseHandle(event);
        }
        ::Sleep(INFINITE);
    }
    if (variable(L"NIMBREL_PROBE_HANG")) {
        ::Sleep(INFINITE);
    }
    return 0;
}
