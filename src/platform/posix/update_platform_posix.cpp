/*
 * Hands callers one fixed description of the Linux x86_64 build, with nothing detected at run
 * time.
 */
#include "platform/update_platform.h"

namespace nimbrel {

const UpdatePlatform& update_platform() {
    // Static because the function returns a reference to it; constexpr, so no first call
    // initialises it.
    static constexpr UpdatePlatform kLinux{.target = "linux",
                                           .arch = "x86_64",
                                           .installers = InstallerTable::Linux,
                                           .node_program = "node",
                                           .node_record = ".setup/node.identity"};
    return kLinux;
}

} // namespace nimbrel
