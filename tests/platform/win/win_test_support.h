// Helpers of the Windows tests. This file owns their one time limit: a generous bound on waits
// for things that end by themselves, so that a fault fails the test instead of hanging it.
#pragma once

#include "platform/win/unique_handle.h"
#include "platform/win/windows_api.h"

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::test {

inline constexpr DWORD kWaitLimitMs = 60000;

// A new empty folder under the temporary folder, removed with its content at the end.
class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Sets an environment variable of this process for a scope (children inherit it), then puts
// the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::wstring name, const std::optional<std::wstring>& value);
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment();

private:
    std::wstring m_name;
    std::optional<std::wstring> m_old;
};

std::optional<std::wstring> environment_value(const std::wstring& name);

// A folder holding probe.exe under the given tool names (".exe" added), put first on PATH for
// as long as it lives, so that the usual program search finds the probe by those names.
class ToolFolder {
public:
    explicit ToolFolder(std::initializer_list<std::wstring> names);
    const std::filesystem::path& path() const { return m_folder.path(); }

private:
    TempFolder m_folder;
    ScopedEnvironment m_search_path;
};

// The bytes as hexadecimal digits (how the probe is told what to print).
std::wstring hex(const std::string& bytes);

// The folder of the running test program, which also holds probe.exe and recorder-setup.exe.
std::filesystem::path programs_folder();
std::filesystem::path probe_path();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// Waits (within the limit) for the process with this id to end; its exit code, or nullopt when
// it could not be waited for or did not end in time.
std::optional<DWORD> wait_for_exit(int pid);

// Closes the menu this thread shows once the limit has passed, for as long as it lives: a menu
// that nothing picks then fails its test instead of hanging it.
class MenuTimeLimit {
public:
    MenuTimeLimit();
    MenuTimeLimit(const MenuTimeLimit&) = delete;
    MenuTimeLimit& operator=(const MenuTimeLimit&) = delete;
    ~MenuTimeLimit();

private:
    UINT_PTR m_timer;
};

// A named event (manual reset, not set) with a name no other test uses.
struct NamedEvent {
    std::wstring name;
    UniqueHandle handle;
};
NamedEvent make_named_event(const std::wstring& purpose);

// The arguments as CommandLineToArgvW splits this command line.
std::vector<std::wstring> split_command_line(const std::wstring& command_line);

std::wstring to_wide(const std::string& utf8);
std::string to_utf8(const std::wstring& utf16);

// A security descriptor's access list as the system reads it: whether it keeps out what a
// parent folder would pass on, and its entries.
struct AccessEntry {
    BYTE type = 0;  // ACCESS_ALLOWED_ACE_TYPE, ...
    BYTE flags = 0; // OBJECT_INHERIT_ACE, ...
    DWORD mask = 0;
    std::wstring sid;
    bool operator==(const AccessEntry&) const = default;
};
struct Access {
    bool protected_from_parent = false;
    std::vector<AccessEntry> entries;
};
Access access_of(PSECURITY_DESCRIPTOR descriptor);

// The running user's SID as a string ("S-1-5-21-...").
std::wstring current_user_sid();

} // namespace nimbrel::test
