/*
 * Turns system error codes into one line of text, with the number kept so that a code without a
 * message can still be identified.
 */
#include "base/owned.h"
#include "platform/win/system_error.h"
#include "platform/win/wide_text.h"

namespace nimbrel {

std::string system_error_text(DWORD code) {
    OwnedPtr<wchar_t, ::LocalFree> buffer;
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.out()), 0, nullptr);
    // On failure the length is 0, so the view is empty and the fallback text is used.
    std::wstring_view message(buffer ? buffer.get() : L"", length);
    // The system's texts end with a line break.
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.remove_suffix(1);
    }
    std::string text = message.empty() ? "Unknown error" : narrow(message);
    return text + " (os error " + std::to_string(code) + ")";
}

// Call it straight after the failing function, since later system calls may replace the code.
std::string last_error_text() {
    return system_error_text(::GetLastError());
}

} // namespace nimbrel
