// Process creation shared by the runner launcher and the captured tools: CreateProcessW with
// explicit standard handles, and a handle list naming exactly the handles the child inherits,
// so that no other inheritable handle of this process (made by another thread, or a library)
// leaks into it.
#pragma once

#include "platform/win/unique_handle.h"

#include <expected>
#include <string>

namespace nimbrel {

struct ProcessStart {
    const wchar_t* application = nullptr; // null: the first word of the command line is searched
    std::wstring command_line;
    const wchar_t* environment = nullptr; // a UTF-16 block; null: this process's environment
    DWORD flags = 0;                      // creation flags besides EXTENDED_STARTUPINFO_PRESENT
    // Each an inheritable handle, or null for none.
    HANDLE std_input = nullptr;
    HANDLE std_output = nullptr;
    HANDLE std_error = nullptr;
};

struct StartedProcess {
    UniqueHandle process;
    UniqueHandle thread;
    DWORD pid = 0;
};

// The error is the system's error code.
[[nodiscard]] std::expected<StartedProcess, DWORD> start_process(ProcessStart start);

// The null device (NUL), opened with an inheritable handle.
UniqueHandle open_null_device(DWORD access);

// An inheritable duplicate of `handle`; empty when `handle` is none or cannot be duplicated.
UniqueHandle inheritable_duplicate(HANDLE handle);

} // namespace nimbrel
