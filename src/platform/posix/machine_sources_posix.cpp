/*
 * Reads values that identify a Linux machine from sysfs, the udev database, the machine-id files
 * and uname. The functions in namespace posix take a root folder, so they work on a fixture tree
 * as well; the platform_ functions pass "/". The small readers turn a missing or unreadable file
 * into "" or nullopt, and a caller that has another source goes on to it. Device names are sorted
 * with natural_less before the first fitting one is taken, so the choice does not depend on the
 * order in which the folder lists them.
 */
#include "platform/posix/machine_sources_posix.h"

#include "base/utf8_text.h"
#include "platform/identity_parse.h"
#include "platform/machine_sources.h"
#include "platform/posix/unique_fd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/utsname.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace nimbrel {
namespace posix {
namespace {

// sysfs attributes fit in a page; a larger file (a fixture, a strange mount) is cut here.
constexpr std::size_t kMaxSourceBytes = 64 * 1024;

// nullopt means that open or read failed; an empty file gives an empty string.
std::optional<std::string> read_bytes(const std::filesystem::path& file) {
    UniqueFd fd{::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    if (!fd) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < kMaxSourceBytes) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // The size is tested before each read, so the last one can overshoot: 65000 bytes and a full
    // buffer of 4096 make 69096, cut to 65536.
    if (bytes.size() > kMaxSourceBytes) {
        bytes.resize(kMaxSourceBytes);
    }
    return bytes;
}

// The first line of a one-value file, decoded; "" when it cannot be read.
std::string first_line(const std::filesystem::path& file) {
    auto bytes = read_bytes(file);
    if (!bytes) {
        return "";
    }
    auto lines = output_lines(*bytes);
    return lines.empty() ? "" : lines.front();
}

bool blank(std::string_view text) {
    return utf8::trim_white_space(text).empty();
}

// Looks at the link itself, so a "device" link counts even if its target is missing. An error
// counts as absent.
bool entry_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::vector<std::string> entries_in_natural_order(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    std::ranges::sort(names, natural_less);
    return names;
}

// SCSI VPD page 0x80 (unit serial number): a four-byte header whose last two bytes give the
// length, then the serial as ASCII.
std::string serial_from_vpd_pg80(const std::filesystem::path& file) {
    auto bytes = read_bytes(file);
    if (!bytes || bytes->size() < 4 || static_cast<unsigned char>((*bytes)[1]) != 0x80) {
        return "";
    }
    // The length is big-endian: 00 14 (hex) gives 20, so the serial is bytes 4 to 23. The casts
    // keep bytes above 0x7f from turning negative, and substr shortens a length that runs past the
    // data.
    std::size_t length =
        (static_cast<unsigned char>((*bytes)[2]) << 8) | static_cast<unsigned char>((*bytes)[3]);
    auto serial = std::string_view(*bytes).substr(4, length);
    // Padding NULs end the text.
    serial = serial.substr(0, serial.find('\0'));
    return utf8::decode_lossy(serial);
}

// udev names the record of a block device after its numbers: "8:0" in `dev` leads to
// run/udev/data/b8:0.
std::string serial_from_udev(const std::filesystem::path& root, const std::filesystem::path& disk) {
    std::string device_numbers = first_line(disk / "dev");
    if (blank(device_numbers)) {
        return "";
    }
    auto record = read_bytes(root / "run/udev/data" /
                             ("b" + std::string(utf8::trim_white_space(device_numbers))));
    if (!record) {
        return "";
    }
    constexpr std::string_view kKey = "E:ID_SERIAL_SHORT=";
    for (const auto& line : output_lines(*record)) {
        if (line.starts_with(kKey)) {
            return line.substr(kKey.size());
        }
    }
    return "";
}

// Asks only the first disk that has a device link and is not removable. If that one has no serial
// the answer is "", so the value does not move on to another disk.
std::string disk_serial(const std::filesystem::path& root) {
    auto block = root / "sys/block";
    for (const auto& name : entries_in_natural_order(block)) {
        auto disk = block / name;
        // Loop, RAM, zram, device-mapper and md devices have no device link; CD and card
        // readers are removable.
        if (!entry_exists(disk / "device") ||
            utf8::trim_white_space(first_line(disk / "removable")) == "1") {
            continue;
        }
        // All four are read before the first non-blank one is chosen. Their order is the
        // precedence, so changing it can change the serial reported for the same disk.
        for (auto serial :
             {first_line(disk / "device/serial"), first_line(disk / "serial"),
              serial_from_vpd_pg80(disk / "device/vpd_pg80"), serial_from_udev(root, disk)}) {
            if (!blank(serial)) {
                return serial;
            }
        }
        return "";
    }
    return "";
}

// Also true for empty text, so the caller tests for that first.
bool all_zero_address(std::string_view address) {
    return std::ranges::all_of(address, [](char c) { return c == '0' || c == ':'; });
}

std::string first_adapter_address(const std::filesystem::path& root) {
    auto net = root / "sys/class/net";
    for (const auto& name : entries_in_natural_order(net)) {
        // Interfaces without hardware behind them, such as lo, have no device link.
        if (!entry_exists(net / name / "device")) {
            continue;
        }
        std::string address = first_line(net / name / "address");
        auto trimmed = utf8::trim_white_space(address);
        if (!trimmed.empty() && !all_zero_address(trimmed)) {
            return address;
        }
    }
    return "";
}

} // namespace

// Compares runs of digits by value and other characters by byte: in "nvme2n1" and "nvme10n1" the
// runs 2 and 10 meet, and the shorter is the smaller. No run is converted to an integer, so a long
// one cannot overflow. std::ranges::sort relies on this being a strict order.
bool natural_less(const std::string& a, const std::string& b) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t i_end = i;
            std::size_t j_end = j;
            while (i_end < a.size() && digit(a[i_end])) {
                ++i_end;
            }
            while (j_end < b.size() && digit(b[j_end])) {
                ++j_end;
            }
            // Without leading zeros, the longer run is the larger number.
            auto x = std::string_view(a).substr(i, i_end - i);
            auto y = std::string_view(b).substr(j, j_end - j);
            while (x.size() > 1 && x.front() == '0') {
                x.remove_prefix(1);
            }
            while (y.size() > 1 && y.front() == '0') {
                y.remove_prefix(1);
            }
            if (x.size() != y.size()) {
                return x.size() < y.size();
            }
            if (x != y) {
                return x < y;
            }
            i = i_end;
            j = j_end;
            continue;
        }
        if (a[i] != b[j]) {
            // Compared as unsigned, so non-ASCII bytes sort after ASCII whether or not char is
            // signed.
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        }
        ++i;
        ++j;
    }
    // At least one name is used up here, and the one with less left comes first: "sd" before
    // "sda".
    if ((a.size() - i) != (b.size() - j)) {
        return (a.size() - i) < (b.size() - j);
    }
    // Equal under the natural order ("a01" and "a1"): fall back to bytes for a strict order.
    return a < b;
}

// Tries the systemd file first, then the D-Bus one; a blank file counts as missing.
std::optional<std::string> machine_guid_under(const std::filesystem::path& root) {
    for (const char* file : {"etc/machine-id", "var/lib/dbus/machine-id"}) {
        std::string id = first_line(root / file);
        if (!blank(id)) {
            return std::string(utf8::trim_white_space(id));
        }
    }
    return std::nullopt;
}

// The places are fixed: disk serial, product UUID, adapter address. A value that is not found
// stays as "" so that the others keep theirs. Linux lets only root read product_uuid, so it is
// normally "" for an ordinary user.
std::array<std::string, 3> component_values_under(const std::filesystem::path& root) {
    return {disk_serial(root), first_line(root / "sys/class/dmi/id/product_uuid"),
            first_adapter_address(root)};
}

} // namespace posix

// A variable set to nothing gives an empty string, an unset one nullopt.
std::optional<std::string> environment_text(const char* name) {
    if (const char* value = std::getenv(name)) {
        return value;
    }
    return std::nullopt;
}

std::optional<std::string> platform_machine_name() {
    utsname names{};
    if (::uname(&names) != 0) {
        return std::nullopt;
    }
    std::string name = utf8::decode_lossy(names.nodename);
    // "(none)" is the kernel's text for a host name that was never set.
    if (name.empty() || name == "(none)") {
        return std::nullopt;
    }
    return name;
}

std::optional<std::string> platform_machine_guid() {
    return posix::machine_guid_under("/");
}

std::optional<std::array<std::string, 3>> platform_component_values() {
    // sysfs needs no program to be started, so this source is always there; unreadable values
    // are "" and dropped by the value filter.
    return posix::component_values_under("/");
}

} // namespace nimbrel
