// The installer kind of this copy of the program, recorded in the program file itself.
//
// The build leaves the record empty ("not recorded"); the packaging step overwrites it in the
// finished executable with the kind of installer that carries the copy ("setup" for our setup
// program on Linux, "nsis" or "msi" on Windows): tools/stamp-installer-kind does it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// The text that precedes the record in the program file; the packaging step searches for it.
inline constexpr std::string_view kInstallerKindTag = "NIMBREL-INSTALLER-KIND:";
// Room for the kind after the tag, NUL-padded, then a closing "|" that tells the record apart
// from a mere copy of the tag elsewhere in the file.
inline constexpr std::size_t kInstallerKindRoom = 32;
inline constexpr char kInstallerKindEnd = '|';

// The recorded kind, or nothing when the record is empty or not a plain lower-case word.
std::optional<std::string> recorded_installer_kind();

// The record's meaning, separated from the program file so that it can be tested on its own:
// the bytes after the tag up to the first NUL.
std::optional<std::string> read_installer_kind_record(std::string_view room);

} // namespace nimbrel
