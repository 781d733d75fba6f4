#include "platform/win/system_error.h"
#include "shell/webview2/callback.h"
#include "shell/webview2/runtime.h"

#include <cstdio>
#include <optional>

namespace nimbrel::webview2 {
namespace {

// The loader's entry point that creates an environment (WebView2.h declares it).
using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

struct LoadedModule {
    using Value = HMODULE;
    static constexpr HMODULE kNone = nullptr;
    static bool held(HMODULE module) { return module != nullptr; }
    static void give_back(HMODULE module) { ::FreeLibrary(module); }
};

} // namespace

std::string hresult_text(HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    std::string text = system_error_text(static_cast<DWORD>(result));
    // The system's text ends with its own "(os error N)": the code in hexadecimal reads better.
    if (const auto own = text.rfind(" (os error "); own != std::string::npos) {
        text.resize(own);
    }
    return text + " (" + code + ")";
}

std::expected<ComPtr<ICoreWebView2Environment>, std::string>
start_runtime(const std::filesystem::path& folder) {
    const std::filesystem::path loader_path = folder / kLoaderFile;
    // A full path with these flags: the loader's own dependencies come from its folder and
    // System32, nothing from the search path.
    Owned<LoadedModule> loader(
        ::LoadLibraryExW(loader_path.c_str(), nullptr,
                         LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!loader) {
        return std::unexpected("cannot load the WebView2 loader " + loader_path.string() + ": " +
                               last_error_text());
    }
    auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
        ::GetProcAddress(loader.get(), "CreateCoreWebView2EnvironmentWithOptions")));
    if (create == nullptr) {
        return std::unexpected(loader_path.string() +
                               " is not a WebView2 loader: " + last_error_text());
    }

    std::optional<HRESULT> answer;
    ComPtr<ICoreWebView2Environment> environment;
    const HRESULT started = with_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                         HRESULT, ICoreWebView2Environment*>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [&](HRESULT result, ICoreWebView2Environment* made) {
            answer = result;
            if (SUCCEEDED(result)) {
                environment = ComPtr<ICoreWebView2Environment>::retain(made);
            }
            return S_OK;
        },
        [&](auto* handler) { return create(nullptr, nullptr, nullptr, handler); });
    if (FAILED(started)) {
        answer = started;
    }
    // The runtime answers through this thread's messages.
    MSG message;
    while (!answer && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    if (!answer || FAILED(*answer) || !environment) {
        return std::unexpected(
            "the WebView2 runtime could not be started: " + hresult_text(answer.value_or(E_ABORT)) +
            "; is the Microsoft Edge WebView2 runtime installed?");
    }
    // The loader stays loaded for the process: the environment's objects came through it.
    (void)loader.release();
    return environment;
}

} // namespace nimbrel::webview2
