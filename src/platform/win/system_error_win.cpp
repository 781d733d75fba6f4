#include "platform/win/system_error.h"
#include "platform/win/wide_text.h"

#include <memory>

namespace nimbrel {

std::string system_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::unique_ptr<wchar_t, decltype(&::LocalFree)> owned(buffer, &::LocalFree);
    std::wstring_view message(buffer ? buffer : L"", length);
    // The system's texts end with a line break.
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.remove_suffix(1);
    }
    std::string text = message.empty() ? "Unknown error" : narrow(message);
    return text + " (os error " + std::to_string(code) + ")";
}

std::string last_error_text() {
    return system_error_text(::GetLastError());
}

} // namespace nimbrel
