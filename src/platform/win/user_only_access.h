// A folder's access for the user alone, as mode 0700 is on POSIX: full control for the user and
// for the system (which runs the user's own services, such as indexing and backup, as on any
// profile folder), inherited by everything made inside, nothing inherited from above.
#pragma once

#include "base/owned.h"
#include "platform/win/windows_api.h"

#include <expected>
#include <string>

namespace nimbrel {

using SecurityDescriptor = OwnedPtr<void, ::LocalFree>;

// The string form of the running user's SID, or the system's description of the failure.
[[nodiscard]] std::expected<std::wstring, std::string> current_user_sid();

// The descriptor to create such folders with (its access list alone is set).
[[nodiscard]] std::expected<SecurityDescriptor, std::string> user_only_descriptor();

} // namespace nimbrel
