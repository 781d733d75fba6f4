/*
 * Tests how a downloaded installer's kind is told from its first bytes. Each row is classified
 * twice, by the Windows and by the Linux table, since the same bytes may be a setup program for
 * one and nothing for the other; only the zip rows agree on a kind.
 */
#include "update/installer_kind.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

using nimbrel::classify_installer;
using nimbrel::InstallerKind;
using nimbrel::InstallerTable;

// A signature cut short gives no kind: seven of the package's eight bytes, `PK` or `M` alone.
// `PK\x01\x02` is a zip signature too, but not one that starts an archive.
TEST(InstallerKind, is_told_by_the_first_bytes_for_each_platform) {
    using std::nullopt;
    struct Case {
        std::string bytes;
        std::optional<InstallerKind> windows;
        std::optional<InstallerKind> linux;
    } cases[] = {
        {"MZ\x90\x00", InstallerKind::SetupProgram, nullopt},
        {"MZ", InstallerKind::SetupProgram, nullopt},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", 12), InstallerKind::InstallerPackage,
         nullopt},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), nullopt, nullopt},
        {std::string("PK\x03\x04", 4), InstallerKind::Zip, InstallerKind::Zip},
        {std::string("PK\x05\x06", 4), InstallerKind::Zip, InstallerKind::Zip},
        {std::string("PK\x07\x08", 4), InstallerKind::Zip, InstallerKind::Zip},
        {std::string("PK00PK\x03\x04", 8), InstallerKind::Zip, InstallerKind::Zip},
        {std::string("PK\x01\x02", 4), nullopt, nullopt},
        {"PK", nullopt, nullopt},
        {"\x7f"
         "ELF\x02\x01",
         nullopt, InstallerKind::SetupProgram},
        {"#!/bin/sh\n", nullopt, InstallerKind::SetupProgram},
        {"#!", nullopt, InstallerKind::SetupProgram},
        {"M", nullopt, nullopt},
        {"", nullopt, nullopt},
        {"<html>", nullopt, nullopt},
        {"\x7f"
         "EL",
         nullopt, nullopt},
    };
    for (const auto& c : cases) {
        // The length comes from the string, so bytes after a NUL count and the empty row becomes
        // an empty span.
        auto bytes =
            std::span(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size());
        EXPECT_EQ(classify_installer(bytes, InstallerTable::Windows), c.windows) << c.bytes;
        EXPECT_EQ(classify_installer(bytes, InstallerTable::Linux), c.linux) << c.bytes;
    }
}
