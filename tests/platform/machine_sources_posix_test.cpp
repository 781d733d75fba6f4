/*
 * Builds small copies of the /etc, sysfs and udev files in scratch folders and checks what the
 * machine id and component readers make of them. Both readers take the root folder as an argument,
 * which is what lets a fixture stand in for the real system. The components come back in a fixed
 * order, disk serial, product UUID, adapter address, with an empty string for what could not be
 * found; the machine id is nullopt in that case. The last test covers the name order by itself, in
 * which eth2 comes before eth10 as the adapter test also expects.
 */
#include "platform/posix/machine_sources_posix.h"
#include "support/scratch_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

using namespace nimbrel;
namespace fs = std::filesystem;

namespace {

// A throw-away root folder holding a fake sysfs/etc tree.
class FixtureTree {
public:
    const fs::path& root() const { return m_root; }

    // Makes the parent folders as needed, and writes in binary so that NULs and page headers
    // arrive unchanged.
    void file(const std::string& relative, const std::string& bytes) const {
        auto path = m_root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    void folder(const std::string& relative) const { fs::create_directories(m_root / relative); }
    // A device link as sysfs has it, to a device folder of its own.
    void device_link(const std::string& relative) const {
        folder(relative);
        // The counter gives every link a folder of its own, devices/0, devices/1 and so on, so a
        // serial written through one link cannot appear under another.
        auto target = m_root / "devices" / std::to_string(m_devices++);
        fs::create_directories(target);
        fs::create_directory_symlink(target, m_root / relative / "device");
    }

private:
    nimbrel::test::ScratchDir m_dir{"nimbrel-sources-"};
    // Initialised from m_dir, so it has to stay declared after it.
    const fs::path m_root = m_dir.path();
    mutable int m_devices = 0;
};

// Four header bytes, then the serial: the second byte is the page code 0x80, the fourth the
// length, 11 for "SATA-SERIAL". That one byte limits a serial to 255 characters.
std::string vpd_pg80(const std::string& serial) {
    std::string page = {'\0', '\x80', '\0', static_cast<char>(serial.size())};
    return page + serial;
}

} // namespace

TEST(LinuxMachineId, reads_etc_then_dbus_machine_id) {
    // The etc id wins when both files have one. Surrounding blanks are cut, and a byte that is not
    // valid UTF-8, such as 0xFF, becomes the replacement character U+FFFD, written EF BF BD.
    struct Case {
        std::optional<std::string> etc;
        std::optional<std::string> dbus;
        std::optional<std::string> guid;
    } cases[] = {
        {"3d1219c7c4c5404aaa1f6d2a48adfda4\n", "ffff\n", "3d1219c7c4c5404aaa1f6d2a48adfda4"},
        {std::nullopt, "dbus0123\n", "dbus0123"},
        {"\n", "dbus0123\n", "dbus0123"}, // an empty etc file (first boot) is skipped
        {"  spaced-id  \n", std::nullopt, "spaced-id"},
        {"id\xFF\n", std::nullopt, "id\xEF\xBF\xBD"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"", "", std::nullopt},
    };
    for (const auto& c : cases) {
        FixtureTree tree;
        // nullopt leaves the file out altogether, while an empty string creates it with no
        // content.
        if (c.etc) {
            tree.file("etc/machine-id", *c.etc);
        }
        if (c.dbus) {
            tree.file("var/lib/dbus/machine-id", *c.dbus);
        }
        EXPECT_EQ(posix::machine_guid_under(tree.root()), c.guid);
    }
}

TEST(LinuxComponents, take_the_first_real_disk_the_product_uuid_and_the_first_adapter) {
    FixtureTree tree;
    // Virtual block devices have no device link; sr0 is removable; nvme0n1 sorts before sda.
    tree.folder("sys/block/loop0");
    tree.file("sys/block/loop0/serial", "LOOPSERIAL\n");
    tree.folder("sys/block/zram0");
    // Has a device link like a real disk, so only the removable flag rules it out.
    tree.device_link("sys/block/sr0");
    tree.file("sys/block/sr0/removable", "1\n");
    tree.file("sys/block/sr0/device/serial", "CDROM\n");
    tree.device_link("sys/block/sda");
    tree.file("sys/block/sda/removable", "0\n");
    tree.file("sys/block/sda/device/vpd_pg80", vpd_pg80("SATA-SERIAL"));
    tree.folder("sys/block/nvme0n1");
    // A plain folder instead of a link: it has to serve as the device entry just as well.
    fs::create_directory(tree.root() / "sys/block/nvme0n1/device");
    tree.file("sys/block/nvme0n1/removable", "0\n");
    tree.file("sys/block/nvme0n1/device/serial", "  S4EWNX0N123456      \n");
    tree.file("sys/class/dmi/id/product_uuid", "4c4c4544-0033-3910-8052-b4c04f4e4d32\n");
    tree.folder("sys/class/net/lo");
    tree.file("sys/class/net/lo/address", "00:00:00:00:00:00\n");
    // Made before eth2, and first in plain text order too, so only comparing the numbers picks
    // eth2.
    tree.device_link("sys/class/net/eth10");
    tree.file("sys/class/net/eth10/address", "aa:aa:aa:aa:aa:10\n");
    tree.device_link("sys/class/net/eth2");
    tree.file("sys/class/net/eth2/address", "aa:aa:aa:aa:aa:02\n");

    auto values = posix::component_values_under(tree.root());
    // Only the line end is gone; the padding blanks of the serial are kept, unlike those of the
    // machine id.
    EXPECT_EQ(values[0], "  S4EWNX0N123456      ");
    EXPECT_EQ(values[1], "4c4c4544-0033-3910-8052-b4c04f4e4d32");
    EXPECT_EQ(values[2], "aa:aa:aa:aa:aa:02");
}

TEST(LinuxComponents, read_the_disk_serial_from_whichever_source_the_driver_offers) {
    // A vpd page must carry code 0x80, so the one with 0x83 gives nothing. NUL padding is cut from
    // the serial although the length byte, 4 for "AB", counts it.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files; // below sys/block/<disk>/
        std::string serial;
    } cases[] = {
        {"nvme device serial", {{"device/serial", "NVME1\n"}}, "NVME1"},
        {"virtio serial", {{"serial", "1086633413830123"}}, "1086633413830123"},
        {"scsi vpd page", {{"device/vpd_pg80", vpd_pg80("ZA1B2C3D")}}, "ZA1B2C3D"},
        {"vpd page padded with nul",
         {{"device/vpd_pg80", vpd_pg80(std::string("AB\0\0", 4))}},
         "AB"},
        {"vpd of another page", {{"device/vpd_pg80", std::string("\0\x83\0\x02XY", 6)}}, ""},
        {"udev record", {{"dev", "8:0\n"}}, "UDEV-SHORT"},
        {"blank serial falls through", {{"device/serial", "   \n"}, {"serial", "NEXT"}}, "NEXT"},
        {"nothing readable", {}, ""},
    };
    for (const auto& c : cases) {
        FixtureTree tree;
        tree.device_link("sys/block/sda");
        for (const auto& [relative, bytes] : c.files) {
            tree.file("sys/block/sda/" + relative, bytes);
        }
        // Present in every case, but only the udev case has the "dev" file whose 8:0 leads to
        // b8:0. ID_SERIAL comes first in the record to show that the short serial is the one
        // taken.
        tree.file("run/udev/data/b8:0", "S:disk/by-id/x\nE:ID_SERIAL=Maker_UDEV-SHORT\n"
                                        "E:ID_SERIAL_SHORT=UDEV-SHORT\n");
        EXPECT_EQ(posix::component_values_under(tree.root())[0], c.serial) << c.name;
    }
}

TEST(LinuxComponents, are_empty_when_nothing_can_be_read) {
    FixtureTree tree;
    // The first disk without any serial source does not hand the question to the next disk.
    tree.device_link("sys/block/sda");
    tree.device_link("sys/block/sdb");
    tree.file("sys/block/sdb/device/serial", "SECOND\n");
    tree.device_link("sys/class/net/eth0");
    // An address of all zeros counts as none, even on an adapter with a device link.
    tree.file("sys/class/net/eth0/address", "00:00:00:00:00:00\n");
    tree.folder("sys/class/dmi/id");
    tree.file("sys/class/dmi/id/product_uuid", "secret\n");
    fs::permissions(tree.root() / "sys/class/dmi/id/product_uuid", fs::perms::none);
    auto values = posix::component_values_under(tree.root());
    EXPECT_EQ(values[0], "");
    if (::geteuid() != 0) { // root reads files whatever their mode
        EXPECT_EQ(values[1], "");
    }
    EXPECT_EQ(values[2], "");
    // A root that does not exist gives three empty values, not an exception.
    EXPECT_EQ(posix::component_values_under(tree.root() / "missing"),
              (std::array<std::string, 3>{"", "", ""}));
}

TEST(LinuxComponents, cut_a_huge_source_file_instead_of_reading_it_all) {
    FixtureTree tree;
    // 1 << 20 is 1,048,576 bytes, of which the first 65,536 are expected back.
    tree.file("sys/class/dmi/id/product_uuid", std::string(1 << 20, 'u'));
    EXPECT_EQ(posix::component_values_under(tree.root())[1].size(), 64U * 1024U);
}

TEST(NaturalOrder, compares_digit_runs_as_numbers) {
    std::vector<std::string> names = {"sdaa",  "sdb",  "nvme10n1", "nvme2n1",
                                      "eth10", "eth2", "sda",      "eth02"};
    // eth02 and eth2 hold equal numbers, yet the order must still tell them apart: the sort is not
    // stable, so a tie could come out either way.
    std::ranges::sort(names, posix::natural_less);
    EXPECT_EQ(names, (std::vector<std::string>{"eth02", "eth2", "eth10", "nvme2n1", "nvme10n1",
                                               "sda", "sdaa", "sdb"}));
}
