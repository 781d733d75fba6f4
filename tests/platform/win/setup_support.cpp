/*
 * Support for tests that install and remove the program for the current user: it works out where
 * an install leaves its files, shortcut, log and registry entries, reads them back, and clears
 * them. The paths and keys derive from an identifier, apart from the shortcut and the scheme key,
 * which are fixed. Programs run in one of two ways: through a pipe that gathers their output, or
 * in a job object whose completion port tells when the started program and its descendants have
 * ended.
 */
#include "setup_support.h"

#include "win_test_support.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

namespace nimbrel::test {

namespace fs = std::filesystem;

// A failed lookup is recorded as a test failure and gives an empty path. The shell allocates the
// string, so it is copied before being freed.
fs::path known_folder(REFKNOWNFOLDERID id) {
    wchar_t* path = nullptr;
    EXPECT_EQ(::SHGetKnownFolderPath(id, 0, nullptr, &path), S_OK);
    fs::path out = path ? fs::path(path) : fs::path();
    ::CoTaskMemFree(path);
    return out;
}

fs::path install_folder(const std::wstring& identifier) {
    return known_folder(FOLDERID_LocalAppData) / L"Programs" / identifier;
}

fs::path setup_log(const std::wstring& identifier) {
    return known_folder(FOLDERID_LocalAppData) / identifier / L"setup.log";
}

fs::path start_menu_link() {
    return known_folder(FOLDERID_Programs) / L"Nimbrel.lnk";
}

std::wstring uninstall_key(const std::wstring& identifier) {
    return L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + identifier;
}

// Gives nullopt when the key or value is missing or is not REG_SZ, and an empty string when the
// value exists but is empty. A null value name reads the key's default value.
std::optional<std::wstring> registry_text(const std::wstring& key, const wchar_t* value) {
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_REG_SZ, nullptr, nullptr,
                       &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_REG_SZ, nullptr, text.data(),
                       &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    text.resize(size / sizeof(wchar_t));
    // Sizes are in bytes and include the terminator: "abc" comes back as 8 bytes, so 4 characters,
    // and loses its final null here.
    while (!text.empty() && text.back() == L'\0') {
        text.pop_back();
    }
    return text;
}

bool registry_key_exists(const std::wstring& key) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(opened);
    return true;
}

void clear_install(const std::wstring& identifier) {
    std::error_code ignored;
    // Errors are ignored because a test may start with nothing installed.
    fs::remove_all(install_folder(identifier), ignored);
    fs::remove(setup_log(identifier), ignored);
    fs::remove(start_menu_link(), ignored);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, uninstall_key(identifier).c_str());
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kSchemeKey.c_str());
}

// Two bytes make one character and an odd last byte is dropped, so 7 bytes give 3 characters.
std::string utf16_file_text(const fs::path& path) {
    std::string bytes = read_file(path);
    return to_utf8(std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2));
}

// The limit applies to each quiet spell, not to the whole wait: any change in the log's folder
// starts it afresh.
bool log_comes_to_hold(const fs::path& log, const std::string& text, DWORD quiet_limit_ms) {
    fs::create_directories(log.parent_path());
    // The watch opens before the first read, so text written between a read and the wait still
    // wakes the loop. It needs an existing folder.
    UniqueHandle change(::FindFirstChangeNotificationW(
        log.parent_path().c_str(), FALSE,
        FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_FILE_NAME));
    EXPECT_TRUE(change);
    for (;;) {
        std::error_code missing;
        if (fs::exists(log, missing) && utf16_file_text(log).find(text) != std::string::npos) {
            return true;
        }
        if (::WaitForSingleObject(change.get(), quiet_limit_ms) != WAIT_OBJECT_0) {
            return false;
        }
        ::FindNextChangeNotification(change.get());
    }
}

Output run_and_read_output(const std::wstring& command_line) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) {
        return {};
    }
    UniqueHandle reader(read_end);
    UniqueHandle writer(write_end);
    ::SetHandleInformation(reader.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writer.get();
    startup.hStdError = writer.get();
    PROCESS_INFORMATION started{};
    std::wstring line = command_line;
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &started)) {
        return {};
    }
    UniqueHandle process(started.hProcess);
    UniqueHandle thread(started.hThread);
    // The child has its own copy of the write end. Were this one kept open, the read loop would
    // never see the pipe end.
    writer.reset();
    Output output;
    char buffer[4096];
    DWORD got = 0;
    // Output is drained before waiting for the exit, since a child that fills the pipe would block
    // and never end.
    while (::ReadFile(reader.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        output.text.append(buffer, got);
    }
    DWORD status = 0;
    if (::WaitForSingleObject(process.get(), kWaitLimitMs) == WAIT_OBJECT_0 &&
        ::GetExitCodeProcess(process.get(), &status)) {
        output.status = status;
    }
    return output;
}

JobRun::JobRun(const std::wstring& command_line) {
    // Wine starts its desktop process (explorer.exe /desktop) from the first process that needs
    // the desktop, and it stays for as long as the prefix runs: started by a setup program in
    // the job, it would keep the job from ever emptying. This process brings it up first.
    ::GetDesktopWindow();
    m_job.reset(::CreateJobObjectW(nullptr, nullptr));
    m_port.reset(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
    JOBOBJECT_ASSOCIATE_COMPLETION_PORT port{.CompletionKey = m_job.get(),
                                             .CompletionPort = m_port.get()};
    EXPECT_TRUE(::SetInformationJobObject(m_job.get(), JobObjectAssociateCompletionPortInformation,
                                          &port, sizeof port));
    std::wstring line = command_line;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created{};
    // Started suspended so that it joins the job before running any code; otherwise a child it
    // started early could escape the job and the wait.
    EXPECT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                                 nullptr, nullptr, &startup, &created))
        << to_utf8(command_line);
    m_process.reset(created.hProcess);
    UniqueHandle thread(created.hThread);
    EXPECT_TRUE(::AssignProcessToJobObject(m_job.get(), m_process.get()));
    ::ResumeThread(thread.get());
}

bool JobRun::end_all() {
    return ::TerminateJobObject(m_job.get(), 1) != 0;
}

// Returns the exit code of the first process only, once the job is empty, or nullopt if no message
// arrives within the limit. The emptying message is consumed, so this works once per run.
std::optional<DWORD> JobRun::wait_for_all() {
    for (;;) {
        DWORD message = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED detail = nullptr;
        if (!::GetQueuedCompletionStatus(m_port.get(), &message, &key, &detail, kWaitLimitMs)) {
            return std::nullopt;
        }
        if (message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
            break;
        }
    }
    DWORD code = 0;
    if (::WaitForSingleObject(m_process.get(), kWaitLimitMs) != WAIT_OBJECT_0 ||
        !::GetExitCodeProcess(m_process.get(), &code)) {
        return std::nullopt;
    }
    return code;
}

} // namespace nimbrel::test
