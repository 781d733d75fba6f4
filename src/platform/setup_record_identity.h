// A file's identity as the setup programs record it beside the Node.js build they install
// (.setup/node.identity): the same text for the same file, untouched; another one once the file
// is replaced or written to.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace nimbrel {

// Linux: "device:inode:size:mtime" with the modification time in seconds and nine digits of
// nanoseconds, as `stat -c '%d:%i:%s:%.9Y'` prints it. Windows: "volume:index:size:lastwrite",
// the volume serial number, the 64-bit file index, the size and the last-write time in 100 ns
// units, all unsigned decimal, as the NSIS setup program writes it from
// GetFileInformationByHandle. Nothing when the file cannot be looked at.
std::optional<std::string> setup_record_identity(const std::filesystem::path& file);

} // namespace nimbrel
