// The WebView2 runtime, reached through WebView2Loader.dll from the program's own folder.
//
// The loader is the SDK's DLL, loaded by its full path beside the executable and never looked
// for along the DLL search path, so no other folder can hand the program a loader of its own.
// (The SDK's static loader library is built for MSVC's runtime and does not link with
// mingw-w64.)
#pragma once

#include "shell/webview2/com_ptr.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace nimbrel::webview2 {

// The loader's file beside the executable.
inline constexpr wchar_t kLoaderFile[] = L"WebView2Loader.dll";
// The runtime's user data folder's name under the identifier's local folder.
inline constexpr char kEngineFolder[] = "webview2";

// The loaded loader. It stays loaded for the process: environments came through it.
class Runtime {
public:
    using Created = std::function<void(HRESULT, ComPtr<ICoreWebView2Environment>)>;

    // Loads the loader from `folder`. The error is the shell's description.
    [[nodiscard]] static std::expected<Runtime, std::string>
    load(const std::filesystem::path& folder);

    // Asks for a new environment with the runtime's defaults (no browser folder or options of
    // the program's own) and its data in `data_folder`; `created` learns the answer through this
    // thread's message loop. A failure to ask is returned instead.
    HRESULT create(const std::filesystem::path& data_folder, Created created) const;

private:
    using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
        PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
    explicit Runtime(CreateEnvironment create) : m_create(create) {}

    CreateEnvironment m_create;
};

// The runtime's user data folder: `kEngineFolder` in the identifier's folder of the user's local
// application data (shell/web_storage.h), the user's alone. When it cannot be had, a new private
// folder in the user's temporary folder, and the program says so on standard error: never the
// runtime's default beside the executable, which is the program's folder, replaced by updates
// and possibly read-only.
std::filesystem::path runtime_data_folder();

// How long the program waits for the runtime's environment at start: generous, since a first
// start after the runtime's own update can take a while.
inline constexpr std::chrono::milliseconds kRuntimeAnswerLimit{120000};

// Creates the runtime's environment with `data_folder`, waiting on this thread's message loop
// for the runtime's answer, at most `limit` (then the error says it did not answer). The error is
// the shell's description: what failed, the system's text and code. Call on the window thread,
// which COM's single-threaded apartment has been entered on.
[[nodiscard]] std::expected<ComPtr<ICoreWebView2Environment>, std::string>
start_runtime(const Runtime& runtime, const std::filesystem::path& data_folder,
              std::chrono::milliseconds limit = kRuntimeAnswerLimit);

// The text for a failed HRESULT: the system's description and the code in hexadecimal.
std::string hresult_text(HRESULT result);

} // namespace nimbrel::webview2
