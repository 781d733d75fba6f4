#include "platform/console.h"
#include "platform/win/unique_handle.h"
#include "platform/win/windows_api.h"

namespace nimbrel {
namespace {

bool write_all(HANDLE out, std::string_view text) {
    DWORD written = 0;
    return ::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

} // namespace

void write_to_console(std::string_view text) {
    // Redirected output is handed to a windowed program as its standard output handle.
    HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (out != nullptr && out != INVALID_HANDLE_VALUE && write_all(out, text)) {
        return;
    }
    // Started from a command prompt: its console, which the prompt shows after our end.
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        UniqueHandle console(::CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
        if (console) {
            (void)write_all(console.get(), text);
        }
        ::FreeConsole();
    }
}

} // namespace nimbrel
