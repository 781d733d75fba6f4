#include "platform/update_platform.h"

namespace nimbrel {

const UpdatePlatform& update_platform() {
    static constexpr UpdatePlatform kWindows{.target = "windows",
                                             .arch = "x86_64",
                                             .installers = InstallerTable::Windows,
                                             .node_program = "node.exe",
                                             .node_record = ".setup/node.identity"};
    return kWindows;
}

} // namespace nimbrel
