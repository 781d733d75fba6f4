/*
 * Tests how downloaded bytes become an installer ready to start, and how the process hands over to
 * it. The first tests call prepare_installer with the Linux or the Windows table as an argument,
 * so both sets of rules run on one system, and look at the files, modes and command it produces.
 * The later ones start a setup program from a child process, because success ends the caller; the
 * child's status and what the script wrote down tell what happened. TMPDIR points into the
 * fixture's own folder, so leftovers can be seen.
 */
#include "support/child_run.h"
#include "support/scratch_dir.h"
#include "update/install.h"
#include "update/support/recording_setup.h"
#include "update/support/zip_fixture.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

using namespace nimbrel::test;
using nimbrel::install_update;
using nimbrel::InstallerTable;
using nimbrel::prepare_installer;
using nimbrel::config::InstallMode;
namespace fs = std::filesystem;

namespace {

// Borrows the string's bytes without copying. A temporary string passed here lives until the end
// of the full expression, which covers the call that takes the span.
std::span<const unsigned char> bytes_of(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

unsigned mode_of(const fs::path& p) {
    struct stat st {};
    stat(p.c_str(), &st);
    // Keeps the permission, set-id and sticky bits and drops the file type. For a missing file the
    // zeroed struct gives 0, which matches no mode expected here.
    return st.st_mode & 07777;
}

// The order of the members matters: tmp is built from dir, and tmp_env from tmp. On the way out
// TMPDIR is restored before dir removes the folder.
class Install : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directory(tmp); }

    std::string zip(const nlohmann::json& entries) {
        // The counter gives each archive a file name of its own. The archives go into dir, not
        // tmp, so they don't disturb tmp_is_empty().
        return read_file(write_zip(dir / ("fixture" + std::to_string(++zips) + ".zip"), entries));
    }

    bool tmp_is_empty() const { return fs::is_empty(tmp); }

    ScratchDir dir;
    // Every temporary folder of the installation goes here, where the test can see it.
    fs::path tmp = dir / "tmp";
    ScopedEnv tmp_env{"TMPDIR", tmp.string()};
    int zips = 0;
    // The first entry is the program's own path, which is not passed on to the installer. The
    // others hold a space and an empty string, which careless joining or splitting would lose.
    const std::vector<std::string> args{"/opt/nimbrel/nimbrel", "--x=a b", ""};
};

} // namespace

TEST_F(Install, writes_a_linux_setup_program_privately_and_builds_its_command) {
    // The ELF literal is split because E is a hex digit: written in one piece, the escape would
    // run on past 7f.
    for (std::string setup : {std::string("#!/bin/sh\nexit 0\n"), std::string("\x7f"
                                                                              "ELF\x02\x01\x01")}) {
        auto prepared = prepare_installer(bytes_of(setup), InstallMode::Quiet, args,
                                          InstallerTable::Linux, std::nullopt);
        ASSERT_TRUE(prepared) << prepared.error();
        const auto& file = prepared->launch.file;
        EXPECT_EQ(file.parent_path(), prepared->folder.path());
        // The installer sits in a folder of its own directly below TMPDIR.
        EXPECT_EQ(file.parent_path().parent_path(), tmp);
        EXPECT_EQ(read_file(file), setup);
        EXPECT_EQ(mode_of(file), 0700u);
        EXPECT_EQ(mode_of(prepared->folder.path()), 0700u);
        EXPECT_EQ(prepared->launch.argv,
                  (std::vector<std::string>{"/S", "/UPDATE", "/R", "/ARGS", "--x=a b", ""}));
        // It unpacks where its copy lies, without hashing the verified bytes a second time.
        EXPECT_EQ(prepared->launch.env, (std::vector<std::pair<std::string, std::string>>{
                                            {"TMPDIR", tmp.string()}, {"SETUP_NOCHECK", "1"}}));
    }
    EXPECT_TRUE(tmp_is_empty()); // each folder went with its owner
}

TEST_F(Install, writes_windows_installers_by_kind_whatever_the_download_was_called) {
    auto exe = prepare_installer(bytes_of("MZ\x90\x00"), InstallMode::Quiet, args,
                                 InstallerTable::Windows, std::nullopt);
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_EQ(exe->launch.file.filename(), "nimbrel-setup.exe");
    // Windows takes the parameters as one string, so the argument with a space and the empty one
    // need quotes to stay separate arguments.
    EXPECT_EQ(exe->launch.parameters, R"(/S /UPDATE /R /ARGS "--x=a b" "")");

    std::string msi_bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    auto msi = prepare_installer(bytes_of(msi_bytes), InstallMode::Quiet, args,
                                 InstallerTable::Windows, std::string("C:\\Windows"));
    ASSERT_TRUE(msi) << msi.error();
    // An MSI package is no program: msiexec from the given Windows folder is started, and the
    // package is its second argument.
    EXPECT_EQ(msi->launch.file, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(msi->launch.argv.at(1), (msi->folder.path() / "nimbrel-setup.msi").string());
    EXPECT_EQ(read_file(msi->folder.path() / "nimbrel-setup.msi"), msi_bytes);

    // Setup.EXE comes before nimbrel.msi at the top level and is still passed over, so the ending
    // is matched in lower case only. sub/inner.exe is skipped for lying in a folder, and
    // nimbrel.exe for coming later.
    auto zipped =
        prepare_installer(bytes_of(zip({{{"name", "readme.txt"}, {"data", "r"}},
                                        {{"name", "sub/"}, {"dir", true}},
                                        {{"name", "sub/inner.exe"}, {"data", "MZ"}},
                                        {{"name", "Setup.EXE"}, {"data", "MZ"}},
                                        {{"name", "nimbrel.msi"}, {"data", "msi"}},
                                        {{"name", "nimbrel.exe"}, {"data", "MZ"}}})),
                          InstallMode::Quiet, args, InstallerTable::Windows, std::nullopt);
    ASSERT_TRUE(zipped) << zipped.error();
    // The first ".exe" or ".msi" met at the top of the archive.
    EXPECT_EQ(zipped->launch.argv.at(1), (zipped->folder.path() / "nimbrel.msi").string());
}

TEST_F(Install, takes_the_first_setup_program_out_of_a_zip_on_linux) {
    // On Linux the content decides, not the name: notes.txt is passed over, and setup.run is taken
    // for its #! start, ahead of later.run. The mode 0104755 is a regular file with the
    // set-user-ID bit and 0755.
    auto prepared = prepare_installer(
        bytes_of(zip({{{"name", "notes.txt"}, {"data", "not a program"}},
                      {{"name", "setup.run"}, {"data", "#!/bin/sh\n"}, {"mode", 0104755}},
                      {{"name", "later.run"}, {"data", "#!/bin/sh\n"}}})),
        InstallMode::Quiet, args, InstallerTable::Linux, std::nullopt);
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(prepared->launch.file, prepared->folder.path() / "setup.run");
    EXPECT_EQ(mode_of(prepared->launch.file), 0700u); // never the archive's set-id mode
    // An unpacked file that is not the chosen program gets no execute bit.
    EXPECT_EQ(mode_of(prepared->folder.path() / "notes.txt"), 0600u);
}

TEST_F(Install, refuses_what_is_no_installer_and_leaves_nothing_behind) {
    // The bytes are too short, of no known kind, meant for the other system, or an archive with
    // nothing to start. The damaged archive begins like a zip, so it fails only when it is opened.
    struct Case {
        const char* name;
        std::string bytes;
        InstallerTable table;
    } cases[] = {
        {"text", "hello", InstallerTable::Linux},
        {"one byte", "M", InstallerTable::Windows},
        {"empty", "", InstallerTable::Linux},
        {"exe on linux", "MZ\x90", InstallerTable::Linux},
        {"script on windows", "#!/bin/sh\n", InstallerTable::Windows},
        {"zip without installer", zip({{{"name", "a.txt"}, {"data", "a"}}}),
         InstallerTable::Windows},
        {"zip with a nested exe only", zip({{{"name", "d/x.exe"}, {"data", "MZ"}}}),
         InstallerTable::Windows},
        {"zip without a program", zip({{{"name", "a.txt"}, {"data", "a"}}}), InstallerTable::Linux},
        {"damaged zip", std::string("PK\x03\x04garbage", 11), InstallerTable::Linux},
    };
    for (const auto& c : cases) {
        auto prepared =
            prepare_installer(bytes_of(c.bytes), InstallMode::Quiet, args, c.table, std::nullopt);
        EXPECT_FALSE(prepared) << c.name;
    }
    // The results are gone by now, and a refusal must have removed whatever it had already
    // unpacked.
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(Install, refuses_a_zip_whose_entries_reach_outside_its_folder) {
    // A valid script, so that the content gives no reason to refuse and the entry's path or link
    // has to be the cause.
    const std::string setup = "#!/bin/sh\n";
    struct Case {
        const char* name;
        // The last case starts with a usable setup.sh: one bad entry refuses the whole archive,
        // even when the program was found before it.
        nlohmann::json entries;
    } cases[] = {
        {"dot-dot", {{{"name", "../escaped.sh"}, {"data", setup}}}},
        {"inner dot-dot", {{{"name", "a/../../escaped.sh"}, {"data", setup}}}},
        {"backslash dot-dot", {{{"name", "..\\escaped.sh"}, {"data", setup}}}},
        {"absolute", {{{"name", (dir / "escaped.sh").string()}, {"data", setup}}}},
        {"drive", {{{"name", "C:/escaped.sh"}, {"data", setup}}}},
        {"symlink out",
         {{{"name", "link"}, {"symlink", dir.path().string()}},
          {{"name", "link/escaped.sh"}, {"data", setup}}}},
        {"symlink file", {{{"name", "setup.sh"}, {"symlink", "/bin/sh"}}}},
        {"good entry first",
         {{{"name", "setup.sh"}, {"data", setup}}, {{"name", "../escaped.sh"}, {"data", setup}}}},
    };
    for (const auto& c : cases) {
        auto prepared = prepare_installer(bytes_of(zip(c.entries)), InstallMode::Quiet, args,
                                          InstallerTable::Linux, std::nullopt);
        EXPECT_FALSE(prepared) << c.name;
        // The absolute path and the link lead into dir, while the dot-dot names climb from the
        // unpacking folder into tmp, so both places are looked at.
        EXPECT_FALSE(fs::exists(dir / "escaped.sh")) << c.name;
        EXPECT_FALSE(fs::exists(tmp / "escaped.sh")) << c.name;
    }
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(Install, starts_the_setup_program_detached_and_ends_the_process_with_status_0) {
    RecordingSetup setup(dir.path());
    // A descriptor that any careless child would inherit.
    int leaky = open("/dev/zero", O_RDONLY);
    ASSERT_GE(leaky, 0);
    // The last argument holds a double quote and ends in a backslash; it has to arrive unchanged,
    // as no shell or quoting step may touch it.
    const std::vector<std::string> program_args{"/opt/nimbrel/nimbrel", "--flag", "a b", "",
                                                R"(q"t\)"};
    // On success install_update ends the child with status 0 and the lambda never returns. The
    // values 2 and 3 therefore tell a return without an error text from one with it.
    int status = run_in_child([&] {
        std::string failure =
            install_update(bytes_of(setup.script()), InstallMode::Quiet, program_args);
        return failure.empty() ? 2 : 3; // only a failure returns
    });
    close(leaky);
    EXPECT_EQ(status, 0);

    // The setup program runs on after the child has ended, so its report may come later than the
    // child's status.
    auto report = setup.wait_for_report();
    EXPECT_EQ(report.args, (std::vector<std::string>{"/S", "/UPDATE", "/R", "/ARGS", "--flag",
                                                     "a b", "", R"(q"t\)"}));
    // Its own session, the null device for its streams, nothing else of ours.
    EXPECT_EQ(report.session, report.pid);
    for (const char* stream : {"0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null"}) {
        EXPECT_NE(std::find(report.descriptors.begin(), report.descriptors.end(), stream),
                  report.descriptors.end())
            << stream;
    }
    for (const auto& d : report.descriptors) {
        EXPECT_EQ(d.find("/dev/zero"), std::string::npos) << d;
    }
}

TEST_F(Install, the_setup_program_learns_that_the_process_has_ended_from_its_second_descriptor) {
    // It takes over, then reads its second descriptor to the end and looks at the process that
    // started it (its parent). The system closes an ending process's descriptors after it has
    // released its memory but before it turns into a zombie, so at end-of-file the parent may
    // still be listed as running; what counts is that no mapping of it is left (none is read,
    // whether it is still there, a zombie or gone).
    RecordingSetup setup(dir.path(), "parent=$PPID\n"
                                     "printf 1 >&\"$NIMBREL_SETUP_READY_FD\"\n"
                                     "read _ <&\"$NIMBREL_PROGRAM_END_FD\"\n"
                                     "echo \"read $?\"\n"
                                     "cat /proc/$parent/maps 2>/dev/null | wc -c\n");
    int status = run_in_child([&] {
        std::string failure = install_update(bytes_of(setup.script()), InstallMode::Quiet, args);
        return failure.empty() ? 2 : 3; // only a failure returns
    });
    EXPECT_EQ(status, 0);

    auto report = setup.wait_for_report();
    const auto said = report.said;
    // End-of-file (status 1), not a descriptor it lacked (2), with the process already ended.
    EXPECT_EQ(said, "read 1\n0");
}

TEST_F(Install, reports_a_setup_program_that_cannot_start_and_goes_on) {
    int status = run_in_child([] {
        // Built by hand, without prepare_installer, so that the file to start is sure to be
        // missing.
        nimbrel::InstallerLaunch launch{
            .file = "/nonexistent/setup", .argv = {"/S"}, .parameters = "", .env = {}};
        std::string failure = nimbrel::start_installer_and_exit(launch);
        // Status 7 means that the call returned and named the system's reason; 8 means that it
        // returned with some other text.
        return failure.find("No such file") != std::string::npos ? 7 : 8;
    });
    EXPECT_EQ(status, 7);
}

TEST_F(Install, the_process_ends_only_once_the_setup_program_has_taken_over) {
    const fs::path working = dir / "working.pid";
    // Writing to the ready descriptor or ending with status 0 counts as taking over. Another
    // status or a signal comes back as an error text, and the calling process lives on. The first
    // script stores its process id before it confirms, so the file is there once the child has
    // ended; exec keeps that id for sleep.
    struct Case {
        const char* what;
        std::string script;
        int status;          // of the process that installs
        std::string failure; // what install_update answered, when it returned
    } cases[] = {
        {"confirms on its descriptor, then works on",
         "#!/bin/sh\necho $$ >'" + working.string() +
             "'\nprintf 1 >&\"$NIMBREL_SETUP_READY_FD\"\nexec sleep 30\n",
         0, ""},
        {"finishes with status 0 without a word", "#!/bin/sh\nexit 0\n", 0, ""},
        {"fails before it took over (a broken archive)", "#!/bin/sh\nexit 1\n", 3,
         "the setup program ended with status 1 before it took over"},
        {"is killed before it took over", "#!/bin/sh\nkill -9 $$\n", 3,
         "the setup program was ended by signal 9 before it took over"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path answer = dir / "answer.txt";
        // Removed before each case, so an earlier answer can't pass for this one.
        fs::remove(answer);
        int status = run_in_child([&] {
            std::string failure = install_update(bytes_of(c.script), InstallMode::Quiet, args);
            // The child has its own copy of memory, so the text travels back through a file. It is
            // written only when install_update returns.
            write_file(answer, failure);
            return 3; // only a failure returns
        });
        EXPECT_EQ(status, c.status);
        if (c.status == 3) {
            EXPECT_EQ(read_file(answer), c.failure);
        }
    }
    // The one still working was left running by the ended process: it is its own.
    const int pid = std::atoi(read_file(working).c_str());
    // atoi gives 0 for a missing or empty file, and kill with 0 would signal the test's own
    // process group.
    ASSERT_GT(pid, 0);
    // kill succeeds only while the process exists, so this both proves that the program is still
    // there and ends it before its 30 seconds are over.
    EXPECT_EQ(kill(pid, SIGKILL), 0);
}
