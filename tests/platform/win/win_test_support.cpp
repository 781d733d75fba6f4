/*
 * Gives the Windows tests scratch folders, environment changes, events and bounded waits, and
 * turns system structures into plain values they can compare. The scoped types make their change
 * in the constructor and undo it in the destructor, so a test that stops early still cleans up.
 * ToolFolder combines two of them with probe_path(), which expects probe.exe beside the running
 * program.
 */
#include "win_test_support.h"

#include "platform/win/wide_text.h"
#include "platform/win/windows_api.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sddl.h>
#include <system_error>
#include <vector>

namespace nimbrel::test {

TempFolder::TempFolder() {
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    m_path = std::filesystem::temp_directory_path() /
             (L"nimbrel-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
              std::to_wstring(counter.QuadPart));
    std::filesystem::create_directories(m_path);
}

TempFolder::~TempFolder() {
    // A destructor must not throw, so a file still in use simply stays behind.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::optional<std::wstring> environment_value(const std::wstring& name) {
    // The first call measures and counts the terminator; the second answers the length without it.
    // For "abc" that is 4, then 3, and the resize drops the spare character. A variable set to
    // nothing still measures 1, so it gives an empty string, not nullopt.
    DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    DWORD length = ::GetEnvironmentVariableW(name.c_str(), value.data(), size);
    value.resize(length);
    return value;
}

ScopedEnvironment::ScopedEnvironment(std::wstring name, const std::optional<std::wstring>& value)
    : m_name(std::move(name)), m_old(environment_value(m_name)) {
    ::SetEnvironmentVariableW(m_name.c_str(), value ? value->c_str() : nullptr);
}

ScopedEnvironment::~ScopedEnvironment() {
    ::SetEnvironmentVariableW(m_name.c_str(), m_old ? m_old->c_str() : nullptr);
}

// The folder is declared before the path change, so PATH is put back before the folder goes.
// Should a copy throw, both members are already built and are still undone.
ToolFolder::ToolFolder(std::initializer_list<std::wstring> names)
    : m_search_path(L"PATH",
                    m_folder.path().wstring() + L";" + environment_value(L"PATH").value_or(L"")) {
    for (const auto& name : names) {
        std::filesystem::copy_file(probe_path(), m_folder.path() / (name + L".exe"));
    }
}

std::wstring hex(const std::string& bytes) {
    static constexpr wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring out;
    // Read as unsigned so that bytes from 0x80 up index the digits correctly: 0xE9 gives 14 and 9,
    // hence "e9".
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0xF];
    }
    return out;
}

std::filesystem::path programs_folder() {
    std::wstring buffer(32768, L'\0');
    DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return std::filesystem::path(buffer).parent_path();
}

// A timer without a window belongs to the calling thread, and its callback runs when that thread's
// menu loop dispatches messages. Make and destroy this on the thread that shows the menu. The
// system picks the id the destructor needs.
MenuTimeLimit::MenuTimeLimit()
    : m_timer(
          ::SetTimer(nullptr, 0, kWaitLimitMs, [](HWND, UINT, UINT_PTR, DWORD) { ::EndMenu(); })) {
}

MenuTimeLimit::~MenuTimeLimit() {
    ::KillTimer(nullptr, m_timer);
}

std::filesystem::path probe_path() {
    return programs_folder() / L"probe.exe";
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

std::optional<DWORD> wait_for_exit(int pid) {
    UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                       static_cast<DWORD>(pid)));
    // The wait comes first because a process that still runs also reports an exit code,
    // STILL_ACTIVE (259), which would pass for a real one.
    if (!process || ::WaitForSingleObject(process.get(), kWaitLimitMs) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(process.get(), &code)) {
        return std::nullopt;
    }
    return code;
}

NamedEvent make_named_event(const std::wstring& purpose) {
    LARGE_INTEGER counter{};
    ::QueryPerformanceCounter(&counter);
    std::wstring name = L"Local\\nimbrel-test-" + purpose + L"-" +
                        std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(counter.QuadPart);
    return {name, UniqueHandle(::CreateEventW(nullptr, TRUE, FALSE, name.c_str()))};
}

std::vector<std::wstring> split_command_line(const std::wstring& command_line) {
    int count = 0;
    wchar_t** parts = ::CommandLineToArgvW(command_line.c_str(), &count);
    std::vector<std::wstring> out(parts, parts + (parts ? count : 0));
    ::LocalFree(parts);
    return out;
}

std::wstring to_wide(const std::string& utf8) {
    return widen(utf8);
}
std::string to_utf8(const std::wstring& utf16) {
    return narrow(utf16);
}

Access access_of(PSECURITY_DESCRIPTOR descriptor) {
    Access access;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    access.protected_from_parent = (control & SE_DACL_PROTECTED) != 0;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) {
            continue;
        }
        // Every standard entry kind starts with a header and a mask; allow and deny entries end
        // with the SID.
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        AccessEntry entry{.type = allowed->Header.AceType,
                          .flags = allowed->Header.AceFlags,
                          .mask = allowed->Mask,
                          .sid = {}};
        wchar_t* sid = nullptr;
        // SidStart is the first word of a SID stored inside the entry, so its address serves as
        // the SID pointer. An entry whose SID cannot be converted is still listed, with an empty
        // sid.
        if (::ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &sid)) {
            entry.sid = sid;
            ::LocalFree(sid);
        }
        access.entries.push_back(std::move(entry));
    }
    return access;
}

std::wstring current_user_sid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    // Asking with no buffer fails but fills in the size needed. The SID pointer in TOKEN_USER
    // points into that same buffer, so the text is made while it lives.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::wstring text;
    wchar_t* sid = nullptr;
    if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        text = sid;
        ::LocalFree(sid);
    }
    ::CloseHandle(token);
    return text;
}

} // namespace nimbrel::test
