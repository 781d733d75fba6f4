// Installer kinds, recognised by the first bytes of a download, never by its name.
#pragma once

#include "platform/update_platform.h"

#include <optional>
#include <span>

namespace nimbrel {

enum class InstallerKind {
    SetupProgram,     // Windows: "MZ"; Linux: an ELF file or a "#!" script
    InstallerPackage, // Windows only: an MSI package
    Zip,              // an archive holding one of the above
};

// The kind by the platform's table; nothing for anything else or fewer than 2 bytes.
std::optional<InstallerKind> classify_installer(std::span<const unsigned char> bytes,
                                                InstallerTable table);

// Whether the bytes start like a Linux setup program (ELF or "#!").
bool is_linux_setup_program(std::span<const unsigned char> bytes);

} // namespace nimbrel
