// The machine's identifiers on Windows: Wine's own reg.exe answers the registry's MachineGuid;
// probe.exe, named powershell.exe and put first on the search path, prints the CIM lines.
#include "commands/identity.h"
#include "platform/machine_sources.h"
#include "win_test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace nimbrel {
namespace {

using test::ScopedEnvironment;

TEST(MachineSources, the_machine_guid_is_the_registry_value_read_through_reg) {
    std::wstring expected(64, L'\0');
    // The API counts in bytes, not characters: 64 characters of two bytes make 128.
    DWORD size = static_cast<DWORD>(expected.size() * sizeof(wchar_t));
    ASSERT_EQ(::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography",
                             L"MachineGuid", RRF_RT_REG_SZ, nullptr, expected.data(), &size),
              ERROR_SUCCESS);
    // The buffer is still 64 characters long after the read, and the unused NULs would spoil the
    // comparison.
    expected.resize(std::wcslen(expected.c_str()));
    ASSERT_FALSE(expected.empty());

    EXPECT_EQ(platform_machine_guid(), test::to_utf8(expected));
}

TEST(MachineSources, windows_gives_no_machine_name_of_its_own) {
    EXPECT_EQ(platform_machine_name(), std::nullopt);
}

TEST(MachineSources, the_machine_name_is_read_wide_and_given_as_utf8) {
    // Outside the ANSI code page's reach as UTF-8: the narrow copy would be neither.
    ScopedEnvironment name(L"COMPUTERNAME", L"M\u00C1Y-1 \u1EDD");
    // U+00C1 becomes the bytes C3 81 and U+1EDD becomes E1 BB 9D.
    EXPECT_EQ(environment_text("COMPUTERNAME"), "M\xC3\x81Y-1 \xE1\xBB\x9D");
    EXPECT_EQ(machine_name(), "M\xC3\x81Y-1 \xE1\xBB\x9D");
    // A variable set to nothing gives an empty string, an unset one gives no value, and the two
    // must stay distinct.
    ScopedEnvironment empty(L"NIMBREL_TEST_EMPTY", L"");
    EXPECT_EQ(environment_text("NIMBREL_TEST_EMPTY"), "");
    EXPECT_EQ(environment_text("NIMBREL_TEST_SURELY_UNSET"), std::nullopt);
}

TEST(MachineSources, powershell_gets_the_cim_script_and_its_first_three_lines_come_back_raw) {
    test::ToolFolder tools({L"powershell"});
    auto report = tools.path() / L"report.json";
    ScopedEnvironment report_to(L"NIMBREL_PROBE_REPORT", report.wstring());
    // Sent as hex, which the probe decodes, so that the line ends and the non-ASCII bytes reach
    // its output exactly.
    ScopedEnvironment output(L"NIMBREL_PROBE_STDOUT",
                             test::hex("  SN-0042 \xC3\xA9 \r\nNone\r\n0\r\nignored\r\n"));

    auto values = platform_component_values();
    ASSERT_TRUE(values);
    // Only the line ends are taken off. The outer spaces, "None" and "0" come through as printed,
    // and the fourth line is dropped.
    EXPECT_EQ(*values, (std::array<std::string, 3>{"  SN-0042 \xC3\xA9 ", "None", "0"}));

    auto record = nlohmann::json::parse(test::read_file(report));
    auto argv = record["crt_argv"].get<std::vector<std::string>>();
    ASSERT_FALSE(argv.empty());
    // The first item is the program itself and is skipped. The script, full of spaces and pipes,
    // must arrive as one argument.
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.end()),
              (std::vector<std::string>{
                  "-NoProfile", "-NonInteractive", "-Command",
                  "$ErrorActionPreference='SilentlyContinue'; (Get-CimInstance Win32_DiskDrive | "
                  "Where-Object Index -eq 0).SerialNumber; (Get-CimInstance "
                  "Win32_ComputerSystemProduct).UUID; (Get-CimInstance Win32_NetworkAdapter | "
                  "Where-Object { $_.PhysicalAdapter -and $_.MACAddress } | Select-Object -First "
                  "1).MACAddress"}));
}

TEST(MachineSources, fewer_lines_than_three_leave_the_missing_ones_empty) {
    test::ToolFolder tools({L"powershell"});
    struct Case {
        std::string printed;
        std::array<std::string, 3> values;
    };
    // The empty text becomes an empty variable, which the probe treats as unset, so it prints
    // nothing and three empty strings come back. In the last case the second line has no line end
    // and still counts.
    const std::vector<Case> cases = {
        {"", {"", "", ""}},
        {"4C4C4544-0042-3510-8052-B4C04F4B4D32\r\n",
         {"4C4C4544-0042-3510-8052-B4C04F4B4D32", "", ""}},
        {"UUID\r\n00:1A:2B:3C:4D:5E", {"UUID", "00:1A:2B:3C:4D:5E", ""}},
    };
    for (const auto& c : cases) {
        ScopedEnvironment output(L"NIMBREL_PROBE_STDOUT", test::hex(c.printed));
        auto values = platform_component_values();
        ASSERT_TRUE(values) << c.printed;
        EXPECT_EQ(*values, c.values) << c.printed;
    }
}

TEST(MachineSources, without_powershell_the_component_values_are_missing) {
    test::TempFolder empty;
    // PATH is replaced as a whole, not extended, so no powershell can be found through it. That
    // gives no value at all, unlike a powershell that runs and prints nothing.
    ScopedEnvironment search_path(L"PATH", empty.path().wstring());
    EXPECT_EQ(platform_component_values(), std::nullopt);
}

} // namespace
} // namespace nimbrel
