// The machine's identifiers on Windows: the registry's MachineGuid through `reg`, and disk 0's
// serial, the product UUID and the first physical adapter's MAC through one PowerShell command.
#include "commands/identity_parse.h"
#include "platform/capture.h"
#include "platform/machine_sources.h"

namespace nimbrel {
namespace {

constexpr const char* kComponentScript =
    "$ErrorActionPreference='SilentlyContinue'; "
    "(Get-CimInstance Win32_DiskDrive | Where-Object Index -eq 0).SerialNumber; "
    "(Get-CimInstance Win32_ComputerSystemProduct).UUID; "
    "(Get-CimInstance Win32_NetworkAdapter | Where-Object { $_.PhysicalAdapter -and "
    "$_.MACAddress } | Select-Object -First 1).MACAddress";

} // namespace

// Windows has no machine name beyond COMPUTERNAME, which the portable lookup reads itself.
std::optional<std::string> platform_machine_name() {
    return std::nullopt;
}

std::optional<std::string> platform_machine_guid() {
    auto output = run_and_capture(
        {.program = "reg",
         .args = {"query", "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "/v", "MachineGuid"}});
    if (!output) {
        return std::nullopt;
    }
    return machine_guid_from_reg(*output);
}

std::optional<std::array<std::string, 3>> platform_component_values() {
    auto output =
        run_and_capture({.program = "powershell",
                         .args = {"-NoProfile", "-NonInteractive", "-Command", kComponentScript}});
    if (!output) {
        return std::nullopt;
    }
    return component_lines(*output);
}

} // namespace nimbrel
