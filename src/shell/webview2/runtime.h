// The WebView2 runtime, reached through WebView2Loader.dll from the program's own folder.
//
// The loader is the SDK's DLL, loaded by its full path beside the executable and never looked
// for along the DLL search path, so no other folder can hand the program a loader of its own.
// (The SDK's static loader library is built for MSVC's runtime and does not link with
// mingw-w64.)
#pragma once

#include "shell/webview2/com_ptr.h"

#include <expected>
#include <filesystem>
#include <string>

namespace nimbrel::webview2 {

// The loader's file beside the executable.
inline constexpr wchar_t kLoaderFile[] = L"WebView2Loader.dll";

// Loads the loader from `folder` and creates the runtime's environment with its defaults (no
// browser folder, data folder or options of the program's own), waiting on this thread's
// message loop for the runtime's answer. The error is the shell's description: what failed,
// the system's text and code. Call on the window thread, which COM's single-threaded
// apartment has been entered on.
[[nodiscard]] std::expected<ComPtr<ICoreWebView2Environment>, std::string>
start_runtime(const std::filesystem::path& folder);

// The text for a failed HRESULT: the system's description and the code in hexadecimal.
std::string hresult_text(HRESULT result);

} // namespace nimbrel::webview2
