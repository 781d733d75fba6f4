// The system's description of an error, in the form "<message> (os error N)".
#pragma once

#include "platform/win/windows_api.h"

#include <string>

namespace nimbrel {

std::string system_error_text(DWORD code);

// The description of GetLastError().
std::string last_error_text();

} // namespace nimbrel
