// The machine's own identifiers, as this platform gives them. The portable identity code
// (commands/identity.h) applies the fallbacks and the value filter.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace nimbrel {

// An environment variable's value as the system holds it, in UTF-8 (Windows: read wide, as the
// narrow copy is in the ANSI code page; Linux: the bytes as they are); nullopt when unset.
std::optional<std::string> environment_text(const char* name);

// A machine name when neither COMPUTERNAME nor HOSTNAME is usable (Linux: the kernel's host
// name; Windows: none).
std::optional<std::string> platform_machine_name();

// The machine GUID; nullopt when it cannot be read (Windows: reg; Linux: machine-id files).
std::optional<std::string> platform_machine_guid();

// Disk 0 serial, product UUID and first physical MAC, in this order, raw (unfiltered);
// nullopt when the source cannot be started (Windows: powershell; Linux: sysfs).
std::optional<std::array<std::string, 3>> platform_component_values();

} // namespace nimbrel
