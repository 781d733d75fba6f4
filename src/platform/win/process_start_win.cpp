/*
 * Creates child processes and prepares the handles they are given. start_process gathers the
 * distinct usable standard handles, wraps them in a HandleListAttribute and passes that to
 * CreateProcessW, so the vector, the attribute and the startup structure must all live until that
 * call returns. Failures come back as the raw system code, read before any cleanup can change it.
 * The other two functions make inheritable handles, the kind the list requires.
 */
#include "platform/win/process_start.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace nimbrel {
namespace {

// PROC_THREAD_ATTRIBUTE_LIST holding the handle list. The list refers to `handles`, which must
// stay in place until the process is created.
class HandleListAttribute {
public:
    explicit HandleListAttribute(std::vector<HANDLE>& handles) {
        // With a null list this call fails by design and only reports the bytes needed, so its
        // result is not checked.
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage = std::make_unique<std::byte[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.get());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            m_error = ::GetLastError();
            return;
        }
        // Set only once the list is initialised, so the destructor never deletes a list that was
        // not set up, yet still deletes one whose update fails below.
        m_list = list;
        if (!::UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         handles.data(), handles.size() * sizeof(HANDLE), nullptr,
                                         nullptr)) {
            m_error = ::GetLastError();
        }
    }
    HandleListAttribute(const HandleListAttribute&) = delete;
    HandleListAttribute& operator=(const HandleListAttribute&) = delete;
    ~HandleListAttribute() {
        if (m_list) {
            ::DeleteProcThreadAttributeList(m_list);
        }
    }

    LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_list; }
    DWORD error() const { return m_error; }

private:
    // Holds the bytes m_list points into; they are released after the destructor's body has
    // deleted the list.
    std::unique_ptr<std::byte[]> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
    DWORD m_error = ERROR_SUCCESS;
};

} // namespace

std::expected<StartedProcess, DWORD> start_process(ProcessStart start) {
    std::vector<HANDLE> inherited;
    for (HANDLE h : {start.std_input, start.std_output, start.std_error}) {
        // Each handle once: the same handle may serve as output and error.
        if (h && h != INVALID_HANDLE_VALUE &&
            std::find(inherited.begin(), inherited.end(), h) == inherited.end()) {
            inherited.push_back(h);
        }
    }

    STARTUPINFOEXW info{};
    // The size of the extended structure, which has to go together with
    // EXTENDED_STARTUPINFO_PRESENT below for the attribute list to be read.
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = start.std_input;
    info.StartupInfo.hStdOutput = start.std_output;
    info.StartupInfo.hStdError = start.std_error;

    // Declared after `inherited`, whose elements it points to, and so destroyed before it. Without
    // handles it stays null, and inheritance is switched off in the call.
    std::unique_ptr<HandleListAttribute> attribute;
    if (!inherited.empty()) {
        attribute = std::make_unique<HandleListAttribute>(inherited);
        if (attribute->error() != ERROR_SUCCESS) {
            return std::unexpected(attribute->error());
        }
        info.lpAttributeList = attribute->get();
    }

    PROCESS_INFORMATION created{};
    // CreateProcessW may write into the command line buffer.
    std::wstring command_line = std::move(start.command_line);
    if (!::CreateProcessW(
            start.application, command_line.data(), nullptr, nullptr,
            inherited.empty() ? FALSE : TRUE, start.flags | EXTENDED_STARTUPINFO_PRESENT,
            const_cast<wchar_t*>(start.environment), nullptr, &info.StartupInfo, &created)) {
        return std::unexpected(::GetLastError());
    }
    // Both handles belong to the caller from here on; closing them does not end the child.
    return StartedProcess{.process = UniqueHandle(created.hProcess),
                          .thread = UniqueHandle(created.hThread),
                          .pid = created.dwProcessId};
}

UniqueHandle open_null_device(DWORD access) {
    SECURITY_ATTRIBUTES inherit{.nLength = sizeof(SECURITY_ATTRIBUTES),
                                .lpSecurityDescriptor = nullptr,
                                .bInheritHandle = TRUE};
    return UniqueHandle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      OPEN_EXISTING, 0, nullptr));
}

UniqueHandle inheritable_duplicate(HANDLE handle) {
    if (!handle || handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    HANDLE copy = nullptr;
    // DUPLICATE_SAME_ACCESS makes the access argument of 0 ignored; TRUE is what makes the copy
    // inheritable.
    if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return {};
    }
    return UniqueHandle(copy);
}

} // namespace nimbrel
