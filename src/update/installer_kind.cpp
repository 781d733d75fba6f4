/*
 * Recognises an installer by comparing its leading bytes with known signatures, first the ZIP ones
 * for every platform and then those of the chosen table.
 */
#include "update/installer_kind.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace nimbrel {
namespace {

bool starts_with(std::span<const unsigned char> bytes, std::string_view magic) {
    // The length test keeps std::equal from reading past short input. The cast matters where char
    // is signed: \xD0 would be -48 there and never equal the byte 208.
    return bytes.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin(),
                      [](char m, unsigned char b) { return static_cast<unsigned char>(m) == b; });
}

bool is_zip(std::span<const unsigned char> bytes) {
    using namespace std::string_view_literals;
    // Local file header, empty archive, spanned archive marker, and the spanned-archive start.
    constexpr std::array kZipMagics = {"PK\x03\x04"sv, "PK\x05\x06"sv, "PK\x07\x08"sv,
                                       "PK00PK\x03\x04"sv};
    return std::any_of(kZipMagics.begin(), kZipMagics.end(),
                       [&](std::string_view m) { return starts_with(bytes, m); });
}

} // namespace

// The archive search in install.cpp passes just four bytes, so a longer signature added here could
// not match there.
bool is_linux_setup_program(std::span<const unsigned char> bytes) {
    // The literal is split because E is a hex digit and would otherwise be read as part of the \x
    // escape.
    return starts_with(bytes, "\x7f"
                              "ELF") ||
           starts_with(bytes, "#!");
}

std::optional<InstallerKind> classify_installer(std::span<const unsigned char> bytes,
                                                InstallerTable table) {
    if (bytes.size() < 2) {
        return std::nullopt;
    }
    if (is_zip(bytes)) {
        return InstallerKind::Zip;
    }
    switch (table) {
    case InstallerTable::Windows:
        if (starts_with(bytes, "MZ")) {
            return InstallerKind::SetupProgram;
        }
        if (starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1")) {
            return InstallerKind::InstallerPackage;
        }
        break;
    case InstallerTable::Linux:
        if (is_linux_setup_program(bytes)) {
            return InstallerKind::SetupProgram;
        }
        break;
    }
    return std::nullopt;
}

} // namespace nimbrel
