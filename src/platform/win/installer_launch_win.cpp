// The last step of an update on Windows: the shell's "open" verb on the installer, then the
// immediate end of this process.
#include "platform/installer_launch.h"
#include "platform/win/system_error.h"
#include "platform/win/wide_text.h"
#include "platform/win/windows_api.h"

#include <cstdint>
#include <cstdlib>

namespace nimbrel {

std::string start_installer_and_exit(const InstallerLaunch& launch) {
    // The shell may hand the verb to extensions that need COM on the calling thread.
    HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::wstring file = launch.file.wstring();
    std::wstring parameters = widen(launch.parameters);
    // The shell's verb hands the installer this process's environment: the variables go there,
    // and this process ends right after.
    for (const auto& [name, value] : launch.env) {
        ::SetEnvironmentVariableW(widen(name).c_str(), widen(value).c_str());
    }
    ::SetLastError(ERROR_SUCCESS);
    HINSTANCE result =
        ::ShellExecuteW(nullptr, L"open", file.c_str(),
                        parameters.empty() ? nullptr : parameters.c_str(), nullptr, SW_SHOW);
    auto code = reinterpret_cast<std::intptr_t>(result);
    if (code <= 32) {
        DWORD error = ::GetLastError();
        if (SUCCEEDED(com)) {
            ::CoUninitialize();
        }
        // The shell does not always set the last error; its small result codes for missing
        // files, paths and access are the system's codes.
        return system_error_text(error != ERROR_SUCCESS ? error : static_cast<DWORD>(code));
    }
    // End now, with status 0 and without any exit handling: TerminateProcess stops every
    // thread at once and runs no DLL detach code. ExitProcess (and so std::_Exit and exit) would
    // first end the other threads and then run the DLLs' detach code, which can hang on a lock
    // such a thread held (the web view's, the loader's) and keep the old program alive while
    // the installer waits for it to go.
    ::TerminateProcess(::GetCurrentProcess(), 0);
    std::_Exit(0); // not reached: TerminateProcess on this process does not return
}

} // namespace nimbrel
