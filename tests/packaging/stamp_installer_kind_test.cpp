// tools/stamp-installer-kind: what it must refuse, leaving the file as it was (that a built
// program reads what it writes is tested with the record's reader in tests/update).
#include "support/child.h"
#include "support/scratch_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using nimbrel::test::quoted;
using nimbrel::test::read_file;
using nimbrel::test::run_command;

const fs::path kTool = fs::path(NIMBREL_SOURCE_DIR) / "tools/stamp-installer-kind";
// The kind has 32 bytes of room, all NUL while unstamped, between the tag and the closing bar. The
// room is built by count because a NUL inside a plain literal would end the string there.
const std::string kEmptyRecord = "NIMBREL-INSTALLER-KIND:" + std::string(32, '\0') + "|";

class StampInstallerKind : public testing::Test {
protected:
    void SetUp() override {}

    // Each call overwrites the same file. The temporary stream closes at the end of its statement,
    // so the bytes are on disk before the path is returned.
    fs::path file_with(const std::string& bytes) {
        const auto file = m_folder / "program";
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

    nimbrel::test::ScratchDir m_scratch{"stamp-test-"};
    const fs::path m_folder = m_scratch.path();
};

TEST_F(StampInstallerKind, files_without_exactly_one_record_and_unusable_kinds_are_refused) {
    struct Case {
        const char* what;
        std::string bytes;
        // Goes into the command line unquoted, so the empty kind brings its own quotes; a bare
        // empty string would drop the argument.
        std::string kind;
    };
    // The first four spoil the record, the last four only the kind: 33 letters is one over the
    // room.
    const std::vector<Case> cases = {
        {"no record", "an ELF file without the tag", "setup"},
        {"the tag without its room", "NIMBREL-INSTALLER-KIND:setup|", "setup"},
        {"two records", "a" + kEmptyRecord + "b" + kEmptyRecord, "setup"},
        {"room not closed", "NIMBREL-INSTALLER-KIND:" + std::string(32, '\0') + "x", "setup"},
        {"upper case kind", kEmptyRecord, "Setup"},
        {"kind with a dash", kEmptyRecord, "set-up"},
        {"kind longer than the room", kEmptyRecord, std::string(33, 'a')},
        {"empty kind", kEmptyRecord, "''"},
    };
    for (const auto& c : cases) {
        const auto file = file_with(c.bytes);
        EXPECT_NE(
            run_command(quoted(kTool.string()) + " " + quoted(file.string()) + " " + c.kind).status,
            0)
            << c.what;
        EXPECT_EQ(read_file(file), c.bytes) << c.what;
    }
}

} // namespace
