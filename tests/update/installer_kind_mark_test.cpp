/*
 * Tests the installer kind that is recorded inside the program's binary. The reader is first given
 * 32-byte records directly; then a copy of this test program is stamped by the packaging tool and
 * started again to print what it finds in itself. Each stamp must be followed by a new run, as the
 * kind is read from the copy on disk.
 */
#include "support/child.h"
#include "support/scratch_dir.h"
#include "update/installer_kind_mark.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace nimbrel::test;
using nimbrel::read_installer_kind_record;
using nimbrel::recorded_installer_kind;
namespace fs = std::filesystem;

namespace {

// A copy of this test program started with this variable prints its recorded kind and ends.
const bool g_print_entry = [] {
    // This runs while globals are initialised, before main, so the copy prints and ends without
    // starting a test.
    if (std::getenv("NIMBREL_PRINT_INSTALLER_KIND")) {
        std::printf("%s\n", recorded_installer_kind().value_or("<none>").c_str());
        // `_exit` does not flush stdio, so the line would be lost in a pipe without this.
        std::fflush(stdout);
        _exit(0);
    }
    return true;
}();

} // namespace

// The word ends at the first NUL, but 32 letters fill the record and leave none, so the reader
// must also stop at its end.
TEST(InstallerKindMark, reads_a_lower_case_word_or_nothing) {
    using namespace std::string_literals;
    struct Case {
        std::string room;
        std::optional<std::string> kind;
    } cases[] = {
        {std::string(32, '\0'), std::nullopt},
        {"setup" + std::string(27, '\0'), "setup"},
        {"msi" + std::string(29, '\0'), "msi"},
        {"Setup" + std::string(27, '\0'), std::nullopt},
        {"set up" + std::string(26, '\0'), std::nullopt},
        {"setup\0junk"s + std::string(22, '\0'), "setup"},
        {std::string(32, 'a'), std::string(32, 'a')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_installer_kind_record(c.room), c.kind);
    }
}

TEST(InstallerKindMark, is_not_recorded_by_the_build_and_recorded_by_the_packaging_step) {
    ASSERT_TRUE(g_print_entry);
    EXPECT_EQ(recorded_installer_kind(), std::nullopt);

    ScratchDir dir;
    auto copy = dir / "nimbrel";
    fs::copy_file("/proc/self/exe", copy);
    // Set before the first start: without it the copy would run the tests, this one included, and
    // copy itself again.
    ScopedEnv print("NIMBREL_PRINT_INSTALLER_KIND", "1");
    EXPECT_EQ(run_tool({copy.string()}).out, "<none>\n");

    auto stamp = std::string(NIMBREL_SOURCE_DIR) + "/tools/stamp-installer-kind";
    EXPECT_EQ(run_tool({NIMBREL_PYTHON3, stamp, copy.string(), "setup"}).status, 0);
    EXPECT_EQ(run_tool({copy.string()}).out, "setup\n");
    // Stamped again: the record is found by its shape, not by its emptiness.
    EXPECT_EQ(run_tool({NIMBREL_PYTHON3, stamp, copy.string(), "msi"}).status, 0);
    EXPECT_EQ(run_tool({copy.string()}).out, "msi\n");
    EXPECT_NE(run_tool({NIMBREL_PYTHON3, stamp, copy.string(), "Not A Kind"}).status, 0);
}
