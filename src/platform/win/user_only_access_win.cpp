/*
 * Builds the access list for private folders in two steps: the SID is read from the process token
 * as text, then placed in a descriptor string that Windows parses. Either step's failure returns a
 * message instead of a descriptor.
 */
#include "platform/win/system_error.h"
#include "platform/win/unique_handle.h"
#include "platform/win/user_only_access.h"

#include <sddl.h>
#include <vector>

namespace nimbrel {

std::expected<std::wstring, std::string> current_user_sid() {
    HANDLE raw_token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token)) {
        return std::unexpected(last_error_text());
    }
    UniqueHandle token(raw_token);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    // The SID lies in this buffer behind the TOKEN_USER that points to it, so the buffer must
    // outlive the conversion to text.
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return std::unexpected(last_error_text());
    }
    OwnedPtr<wchar_t, ::LocalFree> text;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                                  text.out())) {
        return std::unexpected(last_error_text());
    }
    return std::wstring(text.get());
}

std::expected<SecurityDescriptor, std::string> user_only_descriptor() {
    auto user = current_user_sid();
    if (!user) {
        return std::unexpected("the user's SID is not known: " + user.error());
    }
    // P blocks entries from the parent folder. Each A entry allows FA, full file access, and OICI
    // passes it on to files and subfolders; SY is the system account.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + *user + L")(A;OICI;FA;;;SY)";
    SecurityDescriptor descriptor;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                descriptor.out(), nullptr)) {
        return std::unexpected(last_error_text());
    }
    return descriptor;
}

} // namespace nimbrel
