// What the update client sends and accepts on this platform: the template values of the
// update endpoint and which table of installer kinds applies to a download.
#pragma once

#include <string_view>

namespace nimbrel {

enum class InstallerTable {
    Windows, // setup program ("MZ"), installer package (MSI), ZIP holding either
    Linux,   // setup program (ELF or "#!"), ZIP holding one
};

struct UpdatePlatform {
    std::string_view target; // {{target}}
    std::string_view arch;   // {{arch}}
    InstallerTable installers;
    // The Node.js build's file in the install folder, and the setup programs' record of it
    // (its digest and file identity) there, which tells whether a thin release can be taken.
    std::string_view node_program;
    std::string_view node_record;
};

const UpdatePlatform& update_platform();

} // namespace nimbrel
