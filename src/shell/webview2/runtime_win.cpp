/*
 * Loads the WebView2 loader, picks a data folder and turns the runtime's asynchronous start into a
 * blocking call. Runtime::load() must come first, since it yields the entry point that create()
 * calls. start_runtime() then pumps the thread's messages until the handler has stored an answer,
 * the timer fires or the loop ends. Failures come back as text that hresult_text() or the system's
 * last error helps to build.
 */
#include "platform/file_io.h"
#include "platform/folders.h"
#include "platform/win/system_error.h"
#include "shell/web_storage.h"
#include "shell/webview2/callback.h"
#include "shell/webview2/runtime.h"

#include <cstdio>
#include <optional>

namespace nimbrel::webview2 {
namespace {

// Tells Owned how to hold a module, so an early return from load() frees the library again.
struct LoadedModule {
    using Value = HMODULE;
    static constexpr HMODULE kNone = nullptr;
    static bool held(HMODULE module) { return module != nullptr; }
    static void give_back(HMODULE module) { ::FreeLibrary(module); }
};

std::string utf8(const std::filesystem::path& path) {
    // UTF-8 whatever the system's code page; the copy only turns char8_t into char.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace

// E_ABORT, for example, gives the system's sentence followed by "(0x80004004)".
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

std::expected<Runtime, std::string> Runtime::load(const std::filesystem::path& folder) {
    const std::filesystem::path loader_path = folder / kLoaderFile;
    // A full path with these flags: the loader's own dependencies come from its folder and
    // System32, nothing from the search path.
    Owned<LoadedModule> loader(
        ::LoadLibraryExW(loader_path.c_str(), nullptr,
                         LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!loader) {
        return std::unexpected("cannot load the WebView2 loader " + utf8(loader_path) + ": " +
                               last_error_text());
    }
    auto create = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
        ::GetProcAddress(loader.get(), "CreateCoreWebView2EnvironmentWithOptions")));
    // The module is still owned here, so a DLL without this export is unloaded on return.
    if (create == nullptr) {
        return std::unexpected(utf8(loader_path) +
                               " is not a WebView2 loader: " + last_error_text());
    }
    // Kept for the process: the environments' objects come through it.
    (void)loader.release();
    return Runtime(create);
}

// The returned HRESULT only says whether the request was accepted; the outcome itself goes to
// `created`.
HRESULT Runtime::create(const std::filesystem::path& data_folder, Created created) const {
    return with_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                        ICoreWebView2Environment*>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [created = std::move(created)](HRESULT result, ICoreWebView2Environment* made) {
            // The handler is only lent `made` for the call, so a reference is taken to keep it. On
            // failure `created` gets an empty pointer.
            created(result, SUCCEEDED(result) ? ComPtr<ICoreWebView2Environment>::retain(made)
                                              : ComPtr<ICoreWebView2Environment>());
            return S_OK;
        },
        [&](auto* handler) {
            // An empty path is passed as null, which leaves the choice of folder to the runtime.
            return m_create(nullptr, data_folder.empty() ? nullptr : data_folder.c_str(), nullptr,
                            handler);
        });
}

std::filesystem::path runtime_data_folder() {
    auto folders = web_storage_folders(kEngineFolder);
    if (folders) {
        return std::move(folders->data);
    }
    const auto temp = user_folder(UserFolder::Temp);
    // If there is no temporary folder either, its error is carried on, so `fallback` is tested
    // once for both failures.
    auto fallback =
        temp ? make_private_folder(*temp, "nimbrel-webview2-")
             : std::expected<std::filesystem::path, std::string>(std::unexpected(temp.error()));
    std::fprintf(stderr,
                 "the web engine's folder is not available (%s): pages keep their data in %s "
                 "for now\n",
                 folders.error().c_str(),
                 fallback ? utf8(*fallback).c_str() : "the runtime's default folder");
    return fallback ? *fallback : std::filesystem::path();
}

std::expected<ComPtr<ICoreWebView2Environment>, std::string>
start_runtime(const Runtime& runtime, const std::filesystem::path& data_folder,
              std::chrono::milliseconds limit) {
    // Empty means no answer yet; the loop below runs on that, not on the value of the HRESULT.
    std::optional<HRESULT> answer;
    ComPtr<ICoreWebView2Environment> environment;
    const HRESULT started =
        runtime.create(data_folder, [&](HRESULT result, ComPtr<ICoreWebView2Environment> made) {
            answer = result;
            environment = std::move(made);
        });
    if (FAILED(started)) {
        // Counts as the answer, so neither the timer nor the loop starts.
        answer = started;
    }
    // The runtime answers through this thread's messages, within the limit: one that never
    // answers would otherwise leave the program running without a window, invisibly.
    const UINT_PTR timer =
        answer ? 0 : ::SetTimer(nullptr, 0, static_cast<UINT>(limit.count()), nullptr);
    bool late = false;
    MSG message;
    // Other windows' messages are dispatched as usual while waiting. WM_QUIT (0) or an error (-1)
    // ends the loop with `answer` still empty.
    while (!answer && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
        // A timer without a window posts to the thread with a null hwnd, under an id the system
        // chose; other timers' messages fall through to dispatch.
        if (message.message == WM_TIMER && message.hwnd == nullptr && message.wParam == timer) {
            late = true;
            break;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    if (timer != 0) {
        ::KillTimer(nullptr, timer);
    }
    if (late) {
        // The default limit of 120000 ms reads as "120 s".
        return std::unexpected("the WebView2 runtime did not answer within " +
                               std::to_string(limit.count() / 1000) +
                               " s; is the Microsoft Edge WebView2 runtime installed and working?");
    }
    // Reports E_ABORT when the loop ended without an answer. A success code that brought no
    // environment is a failure too.
    if (!answer || FAILED(*answer) || !environment) {
        return std::unexpected(
            "the WebView2 runtime could not be started: " + hresult_text(answer.value_or(E_ABORT)) +
            "; is the Microsoft Edge WebView2 runtime installed?");
    }
    return environment;
}

} // namespace nimbrel::webview2
