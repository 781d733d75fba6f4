#include "update/installer_kind_mark.h"

#include <algorithm>
#include <array>

namespace nimbrel {
namespace {

// The tag, 32 NULs of room, the closing "|" (and the literal's own final NUL). volatile: the
// program must read what its file holds at run time, not the value the compiler put there.
// [[gnu::used]] keeps the otherwise unreferenced-looking bytes in the file.
[[gnu::used]] const volatile char g_installer_kind_mark[] =
    "NIMBREL-INSTALLER-KIND:"
    "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
    "|";
static_assert(sizeof g_installer_kind_mark == kInstallerKindTag.size() + kInstallerKindRoom + 2);

} // namespace

std::optional<std::string> read_installer_kind_record(std::string_view room) {
    auto end = room.find('\0');
    auto kind = room.substr(0, end);
    if (kind.empty() ||
        !std::all_of(kind.begin(), kind.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
        return std::nullopt;
    }
    return std::string(kind);
}

std::optional<std::string> recorded_installer_kind() {
    std::array<char, kInstallerKindRoom> room{};
    for (std::size_t i = 0; i < room.size(); ++i) {
        room[i] = g_installer_kind_mark[kInstallerKindTag.size() + i];
    }
    return read_installer_kind_record(std::string_view(room.data(), room.size()));
}

} // namespace nimbrel
