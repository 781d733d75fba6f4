// The Linux identity sources, read below a root folder so that tests can hand in a fixture
// tree; the platform functions read them below "/".
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace nimbrel::posix {

// etc/machine-id, then var/lib/dbus/machine-id: the first line of the first file that has a
// non-blank one.
std::optional<std::string> machine_guid_under(const std::filesystem::path& root);

// Disk serial, product UUID and MAC address, raw; "" for each that cannot be read.
// - disk: the first entry of sys/block (in natural name order) that has a device link and is
//   not removable; its serial from device/serial, serial, device/vpd_pg80 or the udev record's
//   ID_SERIAL_SHORT (run/udev/data/b<major>:<minor>), the first that gives one;
// - product UUID: sys/class/dmi/id/product_uuid (readable by root only on most systems);
// - MAC: address of the first entry of sys/class/net (natural name order) that has a device
//   link and an address other than all zeros.
std::array<std::string, 3> component_values_under(const std::filesystem::path& root);

// Orders names with digit runs compared as numbers ("sdb" < "sdaa", "nvme2n1" < "nvme10n1").
bool natural_less(const std::string& a, const std::string& b);

} // namespace nimbrel::posix
