// What the tests of the Windows setup program share: where an install goes in this Wine
// prefix, what it registers, a process run in a job of the test's own (so that the test can
// wait for it and for all it starts), and the setup log.
#pragma once

#include "platform/win/unique_handle.h"
#include "platform/win/windows_api.h"
#include "win_test_support.h"

#include <filesystem>
#include <optional>
#include <string>

namespace nimbrel::test {

std::filesystem::path known_folder(REFKNOWNFOLDERID id);

// %LOCALAPPDATA%\Programs\<identifier>, the setup program's per-user folder.
std::filesystem::path install_folder(const std::wstring& identifier);
std::filesystem::path setup_log(const std::wstring& identifier);
std::filesystem::path start_menu_link();
std::wstring uninstall_key(const std::wstring& identifier);
inline const std::wstring kSchemeKey = L"Software\\Classes\\nimbrel";

// A text value under HKEY_CURRENT_USER; nothing when the key or the value is missing.
std::optional<std::wstring> registry_text(const std::wstring& key, const wchar_t* value);
bool registry_key_exists(const std::wstring& key);

// Removes what an install may have left: the tests' prefix is theirs alone.
void clear_install(const std::wstring& identifier);

std::string utf16_file_text(const std::filesystem::path& path);

// Waits until the setup log holds the text, woken by the folder's change notifications rather
// than by polling; false once nothing changed for `quiet_limit_ms` (a setup program that waits
// for a copy of the program writes nothing for its whole wait).
bool log_comes_to_hold(const std::filesystem::path& log, const std::string& text,
                       DWORD quiet_limit_ms = kWaitLimitMs);

// A program run to its end with its standard output and error on one pipe, read to the end.
struct Output {
    std::optional<DWORD> status; // nothing when it could not be started or did not end in time
    std::string text;
};
Output run_and_read_output(const std::wstring& command_line);

// A process started with its command line in a job of the test's own, so that the test can
// wait for it and for every process it starts (the uninstaller runs a copy of itself from the
// temporary folder; the setup program starts the installed program).
class JobRun {
public:
    explicit JobRun(const std::wstring& command_line);

    HANDLE process() const { return m_process.get(); }

    // Waits (within the limit) until every process of the job has ended; the first one's exit
    // code.
    std::optional<DWORD> wait_for_all();
    // Ends every process of the job (a program the setup program started and left running).
    bool end_all();

private:
    UniqueHandle m_job;
    UniqueHandle m_port;
    UniqueHandle m_process;
};

} // namespace nimbrel::test
