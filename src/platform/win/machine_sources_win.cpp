// The machine's identifiers on Windows: the registry's MachineGuid through `reg`, and disk 0's
// serial, the product UUID and the first physical adapter's MAC through one PowerShell command.
#include "platform/capture.h"
#include "platform/identity_parse.h"
#include "platform/machine_sources.h"
#include "platform/win/wide_text.h"
#include "platform/win/windows_api.h"

namespace nimbrel {
namespace {

constexpr const char* kComponentScript =
    "$ErrorActionPreference='SilentlyContinue'; "
    "(Get-CimInstance Win32_DiskDrive | Where-Object Index -eq 0).SerialNumber; "
    "(Get-CimInstance Win32_ComputerSystemProduct).UUID; "
    "(Get-CimInstance Win32_NetworkAdapter | Where-Object { $_.PhysicalAdapter -and "
    "$_.MACAddress } | Select-Object -First 1).MACAddress";

} // namespace

std::optional<std::string> environment_text(const char* name) {
    const std::wstring wide_name = widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                     static_cast<DWORD>(value.size()));
        if (size == 0) {
            // An empty value and an unset one both answer 0; only the latter sets the error.
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        if (size < value.size()) {
            value.resize(size);
            return narrow(value);
        }
        value.resize(size); // the size needed, terminator included
    }
}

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
