// The self-update on Linux, end to end, with real release builds of 0.1.26 and 0.1.27 signed
// with one key (made by update_e2e_releases.sh): the setup program installs 0.1.26, the program
// finds 0.1.27 on a local HTTPS update server, downloads and verifies it, starts the setup
// program and ends; the setup program swaps the install folder and starts 0.1.27. Everything
// runs in private mount and network namespaces in which the test CA is trusted and
// nimbrel.test is this machine; the programs themselves are the shipped ones, unchanged.
#include "e2e/support/web_test.h"
#include "e2e/support/x11_probe.h"
#include "platform/private_session_bus.h"
#include "support/scratch_user.h"
#include "update/download.h"
#include "update/failed_update.h"
#include "update/signature.h"
#include "update/update_check.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace nimbrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

const fs::path kWork = UPDATE_E2E_WORK;
const fs::path kSource = NIMBREL_SOURCE_DIR;
constexpr std::string_view kIdentifier = "test.nimbrel.update-e2e";
const std::string kOldVersion = "0.1.26";
const std::string kNewVersion = "0.1.27";
const auto kPatienceMs = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience);

// The release key's id as the program writes it: 16 digits (minisign drops leading zeros).
std::string release_key_id() {
    const std::string file = read_file(kWork / "key/nimbrel.pub");
    std::string id = file.substr(file.find("public key ") + 11);
    id = id.substr(0, id.find('\n'));
    return std::string(16 - std::min<std::size_t>(16, id.size()), '0') + id;
}

fs::path setup_program(std::string_view version) {
    return kWork / "setup" / ("nimbrel-" + std::string(version) + "-linux-x86_64-setup.run");
}

// The thin setup program: the same without the Node.js build.
fs::path thin_setup_program(std::string_view version) {
    return kWork / "setup" / ("nimbrel-" + std::string(version) + "-linux-x86_64-thin-setup.run");
}

std::string full_name(std::string_view version) {
    return setup_program(version).filename().string();
}

std::string thin_name(std::string_view version) {
    return thin_setup_program(version).filename().string();
}

// Changes one byte of the file in place and gives it back its modification time: the same
// device, inode, size and time, other content.
void edit_keeping_identity(const fs::path& file) {
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(4096);
        const char byte = static_cast<char>(f.get());
        f.seekp(4096);
        f.put(static_cast<char>(byte ^ 0x01));
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

struct Process {
    int pid = 0;
    fs::path exe;
};

// The processes whose executable file lies in `folder`.
std::vector<Process> processes_in(const fs::path& folder) {
    std::vector<Process> found;
    const std::string prefix = folder.string() + "/";
    // Without exceptions: processes elsewhere come and go while the table is read.
    std::error_code scan;
    for (fs::directory_iterator entry("/proc", scan), end; !scan && entry != end;
         entry.increment(scan)) {
        const std::string name = entry->path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code ec;
        std::string exe = fs::read_symlink(entry->path() / "exe", ec).string();
        if (ec) {
            continue;
        }
        if (exe.ends_with(" (deleted)")) {
            exe.resize(exe.size() - std::string_view(" (deleted)").size());
        }
        if (exe.starts_with(prefix)) {
            found.push_back({std::stoi(name), exe});
        }
    }
    return found;
}

int parent_of(int pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto end = stat.rfind(')');
    if (end == std::string::npos) {
        return 0;
    }
    std::istringstream rest(stat.substr(end + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    return parent;
}

// Every file under a folder with its size and modification time: what "unchanged" compares.
std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> snapshot(const fs::path& folder) {
    std::map<std::string, std::pair<std::uintmax_t, std::int64_t>> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder)] = {
                entry.file_size(), entry.last_write_time().time_since_epoch().count()};
        }
    }
    return files;
}

// The names in a folder.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename());
    }
    std::ranges::sort(names);
    return names;
}

// A system library hidden from every process this test starts from now on, as on a machine that
// lacks it: an overlay on its folder whose upper layer removes it (a whiteout). Only this test's
// mount namespace sees it.
class HiddenLibrary {
public:
    HiddenLibrary(const fs::path& scratch, const std::string& name)
        : m_folder(fs::canonical(fs::path("/lib/x86_64-linux-gnu") / name).parent_path()) {
        fs::create_directories(scratch / "upper");
        fs::create_directories(scratch / "work");
        if (mknod((scratch / "upper" / name).c_str(), S_IFCHR, makedev(0, 0)) != 0) {
            throw std::runtime_error("cannot make a whiteout for " + name);
        }
        const std::string options = "lowerdir=" + m_folder.string() +
                                    ",upperdir=" + (scratch / "upper").string() +
                                    ",workdir=" + (scratch / "work").string();
        if (mount("overlay", m_folder.c_str(), "overlay", 0, options.c_str()) != 0) {
            throw std::runtime_error("cannot hide " + name + ": " + std::strerror(errno));
        }
        if (fs::exists(m_folder / name)) {
            throw std::runtime_error(name + " is still there");
        }
    }
    HiddenLibrary(const HiddenLibrary&) = delete;
    HiddenLibrary& operator=(const HiddenLibrary&) = delete;
    ~HiddenLibrary() { umount2(m_folder.c_str(), MNT_DETACH); }

private:
    fs::path m_folder;
};

// The update server of update_e2e_server.py on https://nimbrel.test, serving one manifest.
class UpdateServer {
public:
    UpdateServer(const TlsFiles& tls, const fs::path& manifest)
        : m_child(
              Child::start({NIMBREL_PYTHON3, (kSource / "tests/e2e/update_e2e_server.py").string(),
                            tls.server_cert, tls.server_key, "127.0.0.1", "443",
                            (kWork / "site").string(), manifest})) {
        const auto line = next_line();
        if (!line || !line->starts_with("LISTENING ")) {
            throw std::runtime_error("the update server did not start: " + m_child.read_stderr());
        }
    }

    // The first line, of all it has written, that starts with `prefix`; nullopt when none came
    // within the tests' patience.
    std::optional<std::string> find(std::string_view prefix) {
        return find_line([&](const std::string& line) { return line.starts_with(prefix); });
    }

    // The first report of the given kind from the page with the given serial number (the
    // program started first loads page 1, the one after it page 2).
    std::optional<nlohmann::json> report(std::string_view kind, int page) {
        std::optional<nlohmann::json> found;
        find_line([&](const std::string& line) {
            if (!line.starts_with("REPORT ")) {
                return false;
            }
            auto report = nlohmann::json::parse(line.substr(7), nullptr, false);
            if (report.is_object() && report.value("kind", "") == kind &&
                report.value("page", 0) == page) {
                found = std::move(report);
                return true;
            }
            return false;
        });
        return found;
    }

    const std::vector<std::string>& seen() const { return m_seen; }

private:
    std::optional<std::string> find_line(const std::function<bool(const std::string&)>& wanted) {
        for (const auto& line : m_seen) {
            if (wanted(line)) {
                return line;
            }
        }
        while (const auto line = next_line()) {
            m_seen.push_back(*line);
            if (wanted(*line)) {
                return line;
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> next_line() { return m_child.read_line(kPatience); }

    Child m_child;
    std::vector<std::string> m_seen;
};

// How an update goes: the manifest served, what happens to the installation before the old
// version starts, and the releases the old version downloads, in order.
struct UpdateWay {
    fs::path manifest = kWork / "site/manifest.json";
    std::function<void(const fs::path& install)> before_start = [](const fs::path&) {};
    std::vector<std::string> downloads = {thin_name(kNewVersion)};
    bool node_kept = true; // the installed node is the same file after the update
};

class UpdateEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(setup_program(kOldVersion)) &&
                    fs::exists(setup_program(kNewVersion)))
            << "the releases are made by the update_e2e_releases test first";
        m_tls = make_test_tls({"nimbrel.test"});
        enter_test_namespace(m_tls, {.local_hosts = {"nimbrel.test"}, .private_network = true});
        // The programs the setup program starts are not our children; as a subreaper this
        // process gets them when their parents end, so that none outlives the test unseen.
        prctl(PR_SET_CHILD_SUBREAPER, 1);

        std::string pattern = (fs::temp_directory_path() / "nimbrel-update-e2e-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_root = pattern;
        for (const char* folder : {"home", "config", "data", "cache", "tmp", "state"}) {
            fs::create_directories(m_root / folder);
        }
        // A space in the path: the installer, the desktop entry and the relaunch quote it.
        m_install = m_root / "Nimbrel app";
        m_env = {{"HOME", (m_root / "home").string()},
                 {"XDG_CONFIG_HOME", (m_root / "config").string()},
                 {"XDG_DATA_HOME", (m_root / "data").string()},
                 {"XDG_CACHE_HOME", (m_root / "cache").string()},
                 {"XDG_STATE_HOME", (m_root / "state").string()},
                 {"TMPDIR", (m_root / "tmp").string()},
                 {"GTK_A11Y", "none"},
                 {"NO_AT_BRIDGE", "1"}};
    }

    void TearDown() override {
        // Everything that runs from the install folder (programs, runners) ends with the test.
        for (int round = 0; round < 50; ++round) {
            const auto left = processes_in(m_install);
            if (left.empty()) {
                break;
            }
            for (const auto& process : left) {
                kill(process.pid, SIGKILL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        reap_orphans();
        EXPECT_TRUE(processes_in(m_install).empty()) << "a process outlived the test";
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
    }

    // Collects the exit status of every adopted process that has ended.
    static void reap_orphans() {
        int status = 0;
        while (waitpid(-1, &status, WNOHANG) > 0) {
        }
    }

    fs::path data_folder() const { return m_root / "config" / kIdentifier; }
    // The diagnostic log, which the programs started with the log on (log_on()) write.
    fs::path diagnostic_log() const { return m_root / "state" / kIdentifier / "nimbrel.log"; }
    void log_on() { m_env.emplace_back("NIMBREL_LOG", "1"); }
    // The log's lines from the first that holds `from` on, each checked for its form, and
    // never one holding the saved token.
    std::vector<std::string> logged_from(const std::string& from) const {
        std::vector<std::string> lines;
        const std::string text = read_file(diagnostic_log());
        EXPECT_EQ(text.find("token-e2e"), std::string::npos) << text;
        for (const auto& line : lines_of(text)) {
            if (!lines.empty() || line.find(from) != std::string::npos) {
                lines.push_back(line.substr(std::min<std::size_t>(line.size(), 25)));
            }
        }
        return lines;
    }
    void update_and_check(const UpdateWay& way);
    fs::path own_data() const { return m_root / "data" / kIdentifier; }

    // Runs a setup program to its end; its exit status.
    int run_setup(std::string_view version, const std::vector<std::string>& parameters) {
        std::vector<std::string> argv{setup_program(version).string()};
        argv.insert(argv.end(), parameters.begin(), parameters.end());
        return run_to_end(argv).status;
    }

    struct Ended {
        int status = -1;
        std::string errors;
    };

    // Runs a program of the setup (the setup program, or an installation's uninstall script)
    // to its end, without a session bus unless `extra` names one; its exit status and what it
    // wrote on standard error.
    Ended run_to_end(const std::vector<std::string>& argv, const Env& extra = {}) {
        Env env = m_env;
        env.insert(env.end(), extra.begin(), extra.end());
        Child child = Child::start(argv, env, {"DBUS_SESSION_BUS_ADDRESS"});
        const auto status = child.wait(kPatienceMs);
        EXPECT_TRUE(status) << argv.front() << " did not finish";
        return {.status = status.value_or(-1), .errors = child.read_stderr()};
    }

    void install_old_version_with_a_machine_configuration() {
        ASSERT_EQ(run_setup(kOldVersion, {"/S", "/D=" + m_install.string()}), 0);
        // A saved configuration with a token, so that the program starts its runner. A token
        // without the protected form's prefix reads as plain text.
        fs::create_directories(data_folder());
        std::ofstream(data_folder() / "cau-hinh.json") << nlohmann::json{
            {"nut", "nut-e2e"},
            {"token", "token-e2e"},
            {"trung_tam", "https://trung-tam.nimbrel.test"}}.dump(2);
    }

    // The installed program with its output in program.log (a pipe nobody reads could fill
    // up and stop it); the shell execs it, so the child is the program itself.
    Child start_installed_program() {
        return Child::start({"/bin/sh", "-c", "exec \"$0\" >>\"$1\" 2>&1",
                             (m_install / "nimbrel").string(), (m_root / "program.log").string()},
                            m_env, {"DBUS_SESSION_BUS_ADDRESS"});
    }

    // The runner started by the program `parent`: it runs the installed Node.js with the
    // installed runner script, and wrote its start line into ZR_HOME (the data folder).
    ::testing::AssertionResult runner_started_by(int parent) {
        int runner = 0;
        const bool started = eventually([&] {
            for (const auto& line : lines_of(read_file(data_folder() / "may-chay.log"))) {
                const auto at = line.find(" pid=");
                if (line.find(" bat dau ") == std::string::npos || at == std::string::npos) {
                    continue;
                }
                const int pid = std::atoi(line.c_str() + at + 5);
                if (parent_of(pid) == parent) {
                    runner = pid;
                    return true;
                }
            }
            return false;
        });
        if (!started) {
            return ::testing::AssertionFailure()
                   << "no runner of pid " << parent << " noted its start; log:\n"
                   << read_file(data_folder() / "may-chay.log");
        }
        std::error_code ec;
        const auto exe = fs::read_symlink("/proc/" + std::to_string(runner) + "/exe", ec);
        const auto command = read_file("/proc/" + std::to_string(runner) + "/cmdline");
        if (exe != m_install / "node") {
            return ::testing::AssertionFailure() << "the runner runs " << exe;
        }
        if (command.find((m_install / "may-chay/src/index.js").string()) == std::string::npos) {
            return ::testing::AssertionFailure() << "the runner's command line: " << command;
        }
        return ::testing::AssertionSuccess();
    }

    TlsFiles m_tls;
    fs::path m_root;
    fs::path m_install;
    Env m_env;
};

TEST_F(UpdateEndToEnd, the_setup_program_installs_into_the_given_folder_and_registers_the_scheme) {
    ASSERT_EQ(run_setup(kOldVersion, {"/S", "/D=" + m_install.string()}), 0);

    const std::string icon = "icons/hicolor/256x256/apps/" + std::string(kIdentifier) + ".png";
    for (const std::string file :
         {"nimbrel", "web-extensions/nimbrel-bridge.so", "node", "node-LICENSE",
          "may-chay/src/index.js", icon.c_str(), "uninstall"}) {
        EXPECT_TRUE(fs::is_regular_file(m_install / file)) << file;
    }
    EXPECT_EQ(fs::status(m_install / "node").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
    // The Node.js shipped is the pinned official build, whatever this machine's own node is.
    Child pinned = Child::start({(kSource / "scripts/bundled-node").string(), "version"});
    Child shipped = Child::start({(m_install / "node").string(), "--version"}, m_env);
    ASSERT_EQ(pinned.wait(kPatienceMs), 0);
    ASSERT_EQ(shipped.wait(kPatienceMs), 0);
    char pinned_text[64] = {};
    char shipped_text[64] = {};
    ASSERT_GT(read(pinned.stdout_fd(), pinned_text, sizeof pinned_text - 1), 0);
    ASSERT_GT(read(shipped.stdout_fd(), shipped_text, sizeof shipped_text - 1), 0);
    EXPECT_EQ(std::string(shipped_text), "v" + std::string(pinned_text));
    // The program records the kind of installer that carries it.
    Child kind = Child::start({(kSource / "tools/stamp-installer-kind").string(), "--read",
                               (m_install / "nimbrel").string()});
    ASSERT_EQ(kind.wait(kPatience), 0);
    char text[64] = {};
    ASSERT_GT(read(kind.stdout_fd(), text, sizeof text - 1), 0);
    EXPECT_EQ(std::string(text), "setup\n");

    const auto entry =
        lines_of(read_file(m_root / "data/applications" / (std::string(kIdentifier) + ".desktop")));
    auto has = [&](const std::string& line) {
        return std::ranges::find(entry, line) != entry.end();
    };
    EXPECT_TRUE(has("MimeType=x-scheme-handler/nimbrel;"));
    EXPECT_TRUE(has("Exec=\"" + (m_install / "nimbrel").string() + "\" %u"));
    // The program's windows go by the identifier (update_and_check sees them): the desktop
    // matches them to this entry, and shows its icon, the one the program itself uses.
    EXPECT_TRUE(has("StartupWMClass=" + std::string(kIdentifier)));
    EXPECT_TRUE(has("Icon=" + (m_install / icon).string()));
    EXPECT_EQ(read_file(own_data() / "install-location"), m_install.string() + "\n");
    // A valid entry, and the desktop's handler table names it for the scheme.
    Child validate = Child::start(
        {"desktop-file-validate",
         (m_root / "data/applications" / (std::string(kIdentifier) + ".desktop")).string()});
    EXPECT_EQ(validate.wait(kPatienceMs), 0) << validate.read_stderr();
    const auto handlers = lines_of(read_file(m_root / "data/applications/mimeinfo.cache"));
    EXPECT_NE(std::ranges::find(handlers, "x-scheme-handler/nimbrel=" + std::string(kIdentifier) +
                                              ".desktop;"),
              handlers.end());
}

TEST_F(UpdateEndToEnd, an_update_keeps_the_installed_node_only_while_it_is_the_file_installed) {
    // Both versions ship the same Node.js build. What the installed copy went through before
    // the update, and whether the update keeps that very file (else it unpacks its own).
    struct Case {
        std::string name;
        std::function<void(const fs::path& install)> before_update;
        bool kept;
    };
    const std::vector<Case> cases = {
        {"untouched", [](const fs::path&) {}, true},
        {"written to, same size",
         [](const fs::path& install) {
             std::fstream node(install / "node", std::ios::in | std::ios::out | std::ios::binary);
             node.seekp(4096);
             node.put('\x90');
         },
         false},
        {"replaced by another file",
         [](const fs::path& install) {
             fs::copy_file(install / "node", install / "node.copy");
             fs::rename(install / "node.copy", install / "node");
         },
         false},
        {"without the install's record",
         [](const fs::path& install) { fs::remove(install / ".setup/node.identity"); }, false},
        {"recorded with another digest",
         [](const fs::path& install) {
             const auto record = install / ".setup/node.identity";
             std::string text = read_file(record);
             text[0] = text[0] == '0' ? '1' : '0';
             std::ofstream(record) << text;
         },
         false},
    };
    const auto pristine = m_root / "node.pristine";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(m_install, ignored);
        ASSERT_EQ(run_setup(kOldVersion, {"/S", "/D=" + m_install.string()}), 0);
        if (!fs::exists(pristine)) {
            fs::copy_file(m_install / "node", pristine);
        }
        c.before_update(m_install);
        struct stat old_node {};
        ASSERT_EQ(stat((m_install / "node").c_str(), &old_node), 0);
        const auto old_program = read_file(m_install / "nimbrel");

        ASSERT_EQ(run_setup(kNewVersion, {"/S", "/D=" + m_install.string()}), 0);

        struct stat new_node {};
        ASSERT_EQ(stat((m_install / "node").c_str(), &new_node), 0);
        EXPECT_EQ(new_node.st_ino == old_node.st_ino, c.kept);
        EXPECT_EQ(new_node.st_mode & 0777, 0755U);
        EXPECT_TRUE(read_file(m_install / "node") == read_file(pristine))
            << "the installed node is not the build the setup program carries";
        EXPECT_NE(read_file(m_install / "nimbrel"), old_program) << "the program was not replaced";
        for (const auto& name : names_in(m_install.parent_path())) {
            EXPECT_FALSE(name.starts_with("." + m_install.filename().string() + "."))
                << name << " was left beside the install folder";
        }
    }
}

// The whole self-update: the old version downloads, verifies and hands over to the setup
// program, which installs and starts the new version with its runner.
void UpdateEndToEnd::update_and_check(const UpdateWay& way) {
    log_on();
    install_old_version_with_a_machine_configuration();
    const std::string pinned_node = read_file(m_install / "node");
    way.before_start(m_install);
    struct stat old_node {};
    ASSERT_EQ(stat((m_install / "node").c_str(), &old_node), 0);
    UpdateServer server(m_tls, way.manifest);

    const auto started = Clock::now();
    Child old_program = start_installed_program();
    const int old_pid = old_program.pid();

    // The update window shows (the main window is hidden meanwhile) and the release downloads.
    std::optional<TopLevel> update_window;
    while (!update_window && Clock::now() < started + kPatience && !old_program.wait(0ms)) {
        update_window = find_top_level(old_pid, "Nimbrel");
        if (update_window && (update_window->width != 460 || update_window->height != 250)) {
            update_window.reset();
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(update_window) << "no 460 x 250 window titled Nimbrel while the old version ran"
                               << " (it ended: " << old_program.wait(0ms).value_or(-1) << ")\n"
                               << read_file(m_root / "program.log");
    if (update_window) {
        // Named as the desktop entry says, with the icon installed beside the program.
        const std::string id(kIdentifier);
        EXPECT_EQ(update_window->wm_class, (std::pair{id, id}));
        EXPECT_TRUE(update_window->icon_size);
    }
    const auto download = server.find("DOWNLOADED /releases/" + way.downloads.back());
    ASSERT_TRUE(download) << "no download of " << way.downloads.back() << "; the server saw:\n"
                          << testing::PrintToString(server.seen());
    const auto downloaded = Clock::now() - started;
    // The old version hands over to the setup program and ends with status 0.
    EXPECT_EQ(old_program.wait(kPatienceMs), 0) << read_file(m_root / "program.log");
    const auto handed_over = Clock::now() - started;
    // Each release downloaded once, whole, in the order expected.
    std::vector<std::string> downloads;
    for (const auto& line : server.seen()) {
        if (line.starts_with("DOWNLOADED /releases/")) {
            const auto name = line.substr(std::string_view("DOWNLOADED /releases/").size());
            downloads.push_back(name.substr(0, name.find(' ')));
        }
    }
    EXPECT_EQ(downloads, way.downloads);

    // The new version's page: the second page served.
    ASSERT_TRUE(server.report("loaded", 2)) << testing::PrintToString(server.seen());
    const auto first_page = Clock::now() - started;
    const auto probe = server.report("cap_nhat_xem", 2);
    ASSERT_TRUE(probe) << testing::PrintToString(server.seen());
    EXPECT_EQ((*probe)["first"]["ok"]["hien"], kNewVersion) << probe->dump();
    EXPECT_EQ((*probe)["first"]["ok"]["vua_len"], kNewVersion) << probe->dump();
    EXPECT_EQ((*probe)["second"]["ok"]["vua_len"], "") << probe->dump();
    // It asked for updates as the new version and was told there are none.
    EXPECT_TRUE(server.find("REQUEST GET /update/linux/x86_64/0.1.27"));
    const auto seconds = [](auto duration) {
        return std::chrono::duration<double>(duration).count();
    };
    std::printf("update wall time from the old version's start to the new version's first page: "
                "%.1f s (downloaded at %.1f s, old version ended at %.1f s)\n",
                seconds(first_page), seconds(downloaded), seconds(handed_over));

    // It runs from the install folder, as a new process, and starts its runner from there.
    std::vector<Process> programs;
    ASSERT_TRUE(eventually([&] {
        programs.clear();
        for (const auto& process : processes_in(m_install)) {
            if (process.exe == m_install / "nimbrel") {
                programs.push_back(process);
            }
        }
        return programs.size() == 1;
    }));
    EXPECT_NE(programs.front().pid, old_pid);
    EXPECT_TRUE(runner_started_by(programs.front().pid));
    // The runner runs the Node.js build the setup program installed or kept: the pinned one.
    struct stat new_node {};
    ASSERT_EQ(stat((m_install / "node").c_str(), &new_node), 0);
    EXPECT_EQ(new_node.st_ino == old_node.st_ino, way.node_kept);
    EXPECT_TRUE(read_file(m_install / "node") == pinned_node) << "the installed node is not the "
                                                                 "pinned build";
    EXPECT_TRUE(server.report("may_chay_song", 2));

    // The old version is gone as a whole, nothing is left beside the install folder, and the
    // update's temporary copy of the setup program went with the setup program.
    for (const auto& entry : fs::directory_iterator(m_root)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".Nimbrel app.")) << entry.path();
    }
    for (const auto& folder : {m_root / "tmp", data_folder()}) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with("nimbrel-update-"))
                << entry.path();
        }
    }
    EXPECT_FALSE(fs::exists(data_folder() / "vua-cap-nhat.txt"));
    // The engine's data stays where no install goes.
    EXPECT_TRUE(fs::is_directory(own_data() / "webkit"));
    EXPECT_FALSE(fs::exists(m_install / "webkit"));
    const auto log = lines_of(read_file(own_data() / "setup.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().ends_with("installed Nimbrel 0.1.27 into " + m_install.string()))
        << log.back();

    // The diagnostic log tells the whole story, the setup program's part included: what the
    // old version found, fetched, verified and handed over, and what the new one did.
    const std::string start =
        "start Nimbrel " + kOldVersion +
        ", installer kind setup, origin https://nimbrel.test, update key id " + release_key_id();
    ASSERT_TRUE(eventually([&] {
        const auto lines = logged_from(start);
        return std::ranges::any_of(lines,
                                   [](const auto& l) { return l.starts_with("runner started"); });
    })) << read_file(diagnostic_log());
    const auto lines = logged_from(start);
    const auto at = [&](std::string_view prefix) {
        return std::ranges::find_if(lines, [&](const auto& l) { return l.starts_with(prefix); });
    };
    // Which setup program it took and why, then each download, its verification and its
    // hand-over; a thin setup program that refuses says so before the old version goes on.
    const auto url = [](const std::string& name) {
        return "https://nimbrel.test/releases/" + name;
    };
    const auto kind = [](const std::string& name) {
        return std::string(name.find("-thin-") != std::string::npos ? "thin" : "full");
    };
    std::vector<std::string> story = {
        start,
        "update check: newer release 0.1.27 at " + url(full_name(kNewVersion)),
        "update check: newer release 0.1.27 at " + url(full_name(kNewVersion)),
    };
    if (way.manifest == kWork / "site/manifest.json") {
        story.push_back(kind(way.downloads.front()) == "thin"
                            ? "update taking the thin release of 0.1.27: the installed Node.js "
                              "build is the one it needs (sha256 "
                            : "update taking the full release of 0.1.27, not the thin one: ");
    }
    for (const auto& name : way.downloads) {
        const auto size = fs::file_size(kWork / "site/releases" / name);
        const bool thin = kind(name) == "thin";
        const std::string marked = thin ? " (thin)" : "";
        story.push_back("update downloaded 0.1.27" + marked + ": " + std::to_string(size) +
                        " bytes from " + url(name));
        story.push_back("update release 0.1.27" + marked + " verified: signed with key id " +
                        release_key_id() + " for version 0.1.27");
        story.push_back(std::string("update handing over to the ") +
                        (thin ? "thin setup program" : "setup program") + " of 0.1.27");
        story.push_back("setup 0.1.27: started by the program to update it");
        if (name != way.downloads.back()) {
            story.push_back("setup 0.1.27: refused: this thin setup program needs the installed "
                            "Node.js build sha256 ");
            story.push_back("update hand-over to the thin setup program of 0.1.27 failed: the "
                            "setup program ended with status 3 before it took over");
        }
    }
    ASSERT_GE(lines.size(), story.size()) << read_file(diagnostic_log());
    for (std::size_t i = 0; i < story.size(); ++i) {
        EXPECT_TRUE(lines[i].starts_with(story[i]))
            << "line " << i << ": " << lines[i] << "\nexpected: " << story[i] << "\n"
            << read_file(diagnostic_log());
    }
    // The setup program's lines and the new version's interleave as they happen; each is there.
    for (const std::string& line :
         {"setup 0.1.27: installed Nimbrel 0.1.27 into " + m_install.string(),
          "start Nimbrel 0.1.27, installer kind setup, origin https://nimbrel.test, update key "
          "id " +
              release_key_id(),
          std::string("update check https://nimbrel.test/update/linux/x86_64/0.1.27: no newer "
                      "release (status 204)")}) {
        EXPECT_NE(at(line), lines.end()) << line << "\n" << read_file(diagnostic_log());
    }
    // The new version's runner (its pid is the runner's own), from the install folder.
    const auto runner = at("runner started (pid ");
    ASSERT_NE(runner, lines.end()) << read_file(diagnostic_log());
    EXPECT_NE(runner->find("): " + (m_install / "node").string() + " " +
                           (m_install / "may-chay/src/index.js").string()),
              std::string::npos)
        << *runner;
}

TEST_F(UpdateEndToEnd,
       a_thin_update_is_installed_and_the_new_version_comes_up_with_its_runner_on_the_kept_node) {
    update_and_check(UpdateWay{});
}

TEST_F(UpdateEndToEnd,
       an_edited_node_makes_the_thin_setup_program_refuse_and_the_full_release_installs) {
    // The record still matches the file (same inode, size and time), so the old version takes
    // the thin release; its setup program hashes the file, refuses before it takes over, and the
    // old version takes the full release at once, which brings the build afresh.
    UpdateWay way;
    way.before_start = [](const fs::path& install) { edit_keeping_identity(install / "node"); };
    way.downloads = {thin_name(kNewVersion), full_name(kNewVersion)};
    way.node_kept = false;
    update_and_check(way);
    EXPECT_NE(read_file(own_data() / "setup.log")
                  .find(kNewVersion + " refused: this thin setup program needs the installed "
                                      "Node.js build sha256 "),
              std::string::npos)
        << read_file(own_data() / "setup.log");
}

TEST_F(UpdateEndToEnd, the_thin_setup_program_installs_only_over_the_build_it_needs) {
    // What the installation holds where its node should be, and whether the thin setup program
    // installs over it. A copy of the very build is that build, whatever its inode.
    struct Case {
        std::string what;
        std::function<void(const fs::path& install)> make;
        bool installs;
    };
    const std::vector<Case> cases = {
        {"the build, copied to a new file",
         [](const fs::path& install) {
             fs::copy_file(install / "node", install / "node.copy");
             fs::rename(install / "node.copy", install / "node");
         },
         true},
        {"another file", [](const fs::path& install) { std::ofstream(install / "node") << "x"; },
         false},
        {"the build, edited in place", [](const fs::path& i) { edit_keeping_identity(i / "node"); },
         false},
        {"no node", [](const fs::path& install) { fs::remove(install / "node"); }, false},
        {"a link to the build",
         [this](const fs::path& install) {
             fs::rename(install / "node", m_root / "node-elsewhere");
             fs::create_symlink(m_root / "node-elsewhere", install / "node");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove_all(m_install, ignored);
        fs::remove(m_root / "node-elsewhere", ignored);
        ASSERT_EQ(run_setup(kOldVersion, {"/S", "/D=" + m_install.string()}), 0);
        c.make(m_install);
        auto before = snapshot(m_install);
        const auto log_before = read_file(own_data() / "setup.log");

        const auto ended = run_to_end(
            {thin_setup_program(kNewVersion).string(), "/S", "/D=" + m_install.string()});

        if (c.installs) {
            EXPECT_EQ(ended.status, 0) << ended.errors;
            EXPECT_TRUE(lines_of(read_file(own_data() / "setup.log"))
                            .back()
                            .ends_with("installed Nimbrel 0.1.27 into " + m_install.string()));
            EXPECT_NE(snapshot(m_install), before);
            continue;
        }
        // Refused before anything changed, with a line in the setup log; only the record that
        // claimed the build is gone, so that the next update takes the full release.
        EXPECT_EQ(ended.status, 3) << ended.errors;
        EXPECT_NE(ended.errors.find("run the full setup program"), std::string::npos)
            << ended.errors;
        EXPECT_FALSE(fs::exists(m_install / ".setup/node.identity"));
        before.erase(".setup/node.identity");
        EXPECT_EQ(snapshot(m_install), before);
        const auto log = read_file(own_data() / "setup.log").substr(log_before.size());
        EXPECT_NE(log.find(kNewVersion + " refused: this thin setup program needs the installed "
                                         "Node.js build sha256 "),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("nothing was installed"), std::string::npos) << log;
    }
}

TEST_F(UpdateEndToEnd, a_client_of_the_standard_manifest_rules_takes_the_full_release) {
    // The manifest the release tool published, read as any client that follows the standard
    // rules alone reads it: the thin member is nothing to it, and what it names is the full
    // setup program, signed for the version, which installs on its own.
    ASSERT_EQ(run_setup(kOldVersion, {"/S", "/D=" + m_install.string()}), 0);
    fs::copy_file(m_install / "node", m_root / "pinned-node");
    std::ofstream(m_install / "node", std::ios::app) << "not the pinned build";
    UpdateServer server(m_tls, kWork / "site/manifest.json");
    UpdateSettings settings{
        .endpoints = {"https://nimbrel.test/update/{{target}}/{{arch}}/{{current_version}}"},
        .pubkey = read_file(kWork / "site/releases/pubkey.b64"),
        .install_mode = config::InstallMode::Quiet,
        .installer_kind = "setup",
        .current_version = *parse_version(kOldVersion),
        .ca_file = std::nullopt,
    };
    while (!settings.pubkey.empty() && settings.pubkey.back() == '\n') {
        settings.pubkey.pop_back();
    }
    const auto release = check_release(settings, 15s);
    ASSERT_TRUE(release && *release) << (release ? "no newer release" : release.error());
    EXPECT_EQ((*release)->version, kNewVersion);
    EXPECT_EQ((*release)->url, "https://nimbrel.test/releases/" + full_name(kNewVersion));
    EXPECT_FALSE((*release)->thin);
    // Our reading of the same manifest sees the thin release beside it.
    const auto ours = check_release(settings, 15s, Log(), ThinOffers::Read);
    ASSERT_TRUE(ours && *ours && (*ours)->thin);
    EXPECT_EQ((*ours)->thin->url, "https://nimbrel.test/releases/" + thin_name(kNewVersion));

    DownloadOptions download;
    download.url = (*release)->url;
    auto bytes = download_installer(download, [](std::int64_t, std::uint64_t) {});
    ASSERT_TRUE(bytes) << bytes.error();
    ASSERT_TRUE(verify_signature(*bytes, (*release)->signature, settings.pubkey, kNewVersion));
    const auto downloaded = m_root / "downloaded-setup.run";
    std::ofstream(downloaded, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
    fs::permissions(downloaded, fs::perms::owner_all);
    const auto ended = run_to_end({downloaded.string(), "/S", "/D=" + m_install.string()});
    EXPECT_EQ(ended.status, 0) << ended.errors;
    EXPECT_TRUE(lines_of(read_file(own_data() / "setup.log"))
                    .back()
                    .ends_with("installed Nimbrel 0.1.27 into " + m_install.string()));
    // It brought the build: the installation holds the pinned Node.js again.
    EXPECT_EQ(read_file(m_install / "node"), read_file(m_root / "pinned-node"));
}

TEST_F(UpdateEndToEnd, an_update_works_when_the_temporary_folder_forbids_running_programs) {
    // TMPDIR on a file system mounted noexec, as /tmp is on hardened machines.
    ASSERT_EQ(mount("tmpfs", (m_root / "tmp").c_str(), "tmpfs", MS_NOEXEC, "size=256m"), 0);
    update_and_check(UpdateWay{});
    umount2((m_root / "tmp").c_str(), MNT_DETACH);
}

TEST_F(UpdateEndToEnd, a_tampered_setup_program_is_refused_and_the_old_version_keeps_running) {
    log_on();
    install_old_version_with_a_machine_configuration();
    const auto before = snapshot(m_install);
    UpdateServer server(m_tls, kWork / "site/tampered/manifest.json");

    Child old_program = start_installed_program();
    ASSERT_TRUE(server.find("DOWNLOADED /releases/tampered/"))
        << testing::PrintToString(server.seen());

    // Verification fails; after its failure path the old version starts its runner, and its
    // page sees it run.
    ASSERT_TRUE(server.report("may_chay_song", 1)) << testing::PrintToString(server.seen());
    EXPECT_TRUE(runner_started_by(old_program.pid()));
    EXPECT_EQ(old_program.wait(std::chrono::milliseconds(0)), std::nullopt)
        << "the old version ended";

    // Nothing was installed and no marker announces an update.
    EXPECT_EQ(snapshot(m_install), before);
    EXPECT_FALSE(fs::exists(data_folder() / "vua-cap-nhat.txt"));
    EXPECT_EQ(lines_of(read_file(own_data() / "setup.log")).size(), 1U);
    // The log says why: the download, its refusal, then the runner; no hand-over.
    const auto lines = logged_from("start Nimbrel " + kOldVersion);
    const auto size = fs::file_size(kWork / "site/tampered/nimbrel-0.1.27-linux-x86_64-setup.run");
    const std::vector<std::string> story = {
        "update downloaded 0.1.27: " + std::to_string(size) +
            " bytes from "
            "https://nimbrel.test/releases/tampered/nimbrel-0.1.27-linux-x86_64-setup.run",
        "update release 0.1.27 refused: signature verification failed: the file's signature does "
        "not verify",
    };
    const auto downloaded = std::ranges::find(lines, story[0]);
    ASSERT_NE(downloaded, lines.end()) << read_file(diagnostic_log());
    ASSERT_LT(downloaded + 1, lines.end());
    EXPECT_EQ(*(downloaded + 1), story[1]);
    EXPECT_TRUE(std::ranges::any_of(downloaded + 2, lines.end(), [&](const auto& line) {
        return line.starts_with("runner started (pid ");
    })) << read_file(diagnostic_log());
    EXPECT_FALSE(std::ranges::any_of(
        lines, [](const auto& line) { return line.find("handing over") != std::string::npos; }));
    for (const auto& process : processes_in(m_install)) {
        EXPECT_TRUE(process.pid == old_program.pid() || process.exe == m_install / "node")
            << process.exe;
    }
}

TEST_F(UpdateEndToEnd, the_setup_program_waits_for_the_running_program_before_replacing_it) {
    install_old_version_with_a_machine_configuration();
    const auto before = snapshot(m_install);
    // No update server: the program finds no release and runs on.
    Child old_program = start_installed_program();
    ASSERT_TRUE(runner_started_by(old_program.pid()));

    std::vector<std::string> argv{setup_program(kNewVersion).string(), "/S", "/UPDATE", "/ARGS"};
    Child setup = Child::start(argv, m_env, {"DBUS_SESSION_BUS_ADDRESS"});
    ASSERT_TRUE(eventually([&] {
        return read_file(own_data() / "setup.log").find("waiting for the program") !=
               std::string::npos;
    })) << read_file(own_data() / "setup.log");
    EXPECT_EQ(snapshot(m_install), before);
    EXPECT_EQ(setup.wait(std::chrono::milliseconds(0)), std::nullopt);

    old_program.signal(SIGTERM);
    EXPECT_EQ(old_program.wait(kPatienceMs), 0);
    EXPECT_EQ(setup.wait(kPatienceMs), 0);
    EXPECT_NE(snapshot(m_install), before);
    EXPECT_TRUE(lines_of(read_file(own_data() / "setup.log"))
                    .back()
                    .ends_with("installed Nimbrel 0.1.27 into " + m_install.string()));
}

TEST_F(UpdateEndToEnd, a_setup_program_that_runs_out_of_space_leaves_the_old_version_whole) {
    // The install folder on a small file system of its own: 0.1.26 fits, a second copy beside
    // it does not, so laying out 0.1.27 fails half-way. Its name holds a tab, a quotation mark,
    // a backslash and a byte that is no UTF-8, which the failure line names.
    const auto small = m_root / "small";
    fs::create_directories(small);
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=160m"), 0);
    m_install = small / "app\t\"x\\\xff";
    ASSERT_EQ(run_setup(kOldVersion, {"/S", "/D=" + m_install.string()}), 0);
    // Without the install's record of its Node.js the update brings its own, which no longer
    // fits.
    ASSERT_TRUE(fs::remove(m_install / ".setup/node.identity"));
    const auto before = snapshot(m_install);
    const auto record_file = data_folder() / "cap-nhat-loi.txt";
    const std::string reason =
        "cannot lay out the new files beside " + small.string() + "/app \"x\\";

    // Run as an update, it records the failure for the program: how many times in a row this
    // version failed, counted on from a record of it, else from the start.
    struct Case {
        const char* what;
        std::optional<std::string> record_before; // nullopt: none
        std::uint32_t failures;
    } cases[] = {
        {"no record", std::nullopt, 1},
        {"its own record", "", 2},
        {"a record of another version",
         "phien_ban=0.1.28\nloai=full\nso_lan=5\nluc=2027-01-04T14:38:00Z\nly_do=x\n", 1},
        {"a record of a thin setup program",
         "phien_ban=0.1.27\nloai=thin\nso_lan=5\nluc=2027-01-04T14:38:00Z\nly_do=x\n", 1},
        {"an unreadable count",
         "phien_ban=0.1.27\nloai=full\nso_lan=05\nluc=2027-01-04T14:38:00Z\nly_do=x\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.record_before && !c.record_before->empty()) {
            std::ofstream(record_file) << *c.record_before;
        }
        const auto started =
            std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        EXPECT_EQ(run_setup(kNewVersion, {"/S", "/UPDATE", "/D=" + m_install.string()}), 1);

        EXPECT_EQ(snapshot(m_install), before);
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(small)) {
            beside.push_back(entry.path().filename());
        }
        EXPECT_EQ(beside, std::vector<std::string>{m_install.filename()});
        EXPECT_TRUE(
            lines_of(read_file(own_data() / "setup.log"))
                .back()
                .ends_with("failed: cannot lay out the new files beside " + m_install.string()))
            << read_file(own_data() / "setup.log");
        const auto record = parse_failed_update(read_file(record_file));
        ASSERT_TRUE(record) << read_file(record_file);
        EXPECT_EQ(record->version.text(), kNewVersion);
        EXPECT_EQ(record->kind, SetupKind::Full);
        EXPECT_EQ(record->failures, c.failures);
        EXPECT_GE(record->at, started);
        EXPECT_LE(record->at, std::chrono::system_clock::now());
        EXPECT_EQ(record->reason, reason);
    }
    // Installed by hand, the same setup program leaves no record.
    fs::remove(record_file);
    EXPECT_NE(run_setup(kNewVersion, {"/S", "/D=" + m_install.string()}), 0);
    EXPECT_FALSE(fs::exists(record_file));
    EXPECT_EQ(snapshot(m_install), before);
    umount2(small.c_str(), MNT_DETACH);
}

// The same small file system under a self-update: the setup program fails after it took over,
// records the failure and starts the old version again (/R). That start, and any other within the
// back-off, runs the old version with its runner instead of downloading the release again; once
// the back-off has passed, one start tries once more.
TEST_F(UpdateEndToEnd, an_update_that_cannot_be_installed_is_downloaded_once_per_back_off) {
    const auto small = m_root / "small";
    fs::create_directories(small);
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=160m"), 0);
    m_install = small / "app";
    log_on();
    install_old_version_with_a_machine_configuration();
    ASSERT_TRUE(fs::remove(m_install / ".setup/node.identity"));
    const auto before = snapshot(m_install);
    const auto record_file = data_folder() / "cap-nhat-loi.txt";
    UpdateServer server(m_tls, kWork / "site/manifest.json");
    auto count_seen = [&](std::string_view prefix) {
        return std::ranges::count_if(
            server.seen(), [&](const std::string& line) { return line.starts_with(prefix); });
    };
    // The one program that runs from the install folder once `gone` has ended.
    auto program_after = [&](int gone) {
        int found = 0;
        EXPECT_TRUE(eventually([&] {
            found = 0;
            for (const auto& process : processes_in(m_install)) {
                if (process.exe == m_install / "nimbrel" && process.pid != gone) {
                    found = found ? -1 : process.pid;
                }
            }
            return found > 0;
        })) << "no single program after pid "
            << gone;
        return found;
    };
    // A start with the record in place, by the setup program or by anyone: the old version runs
    // with its runner, and its page sees the just-updated marker as no update and removes it.
    auto runs_on_without_downloading = [&](int page, int program) {
        ASSERT_TRUE(server.report("may_chay_song", page)) << testing::PrintToString(server.seen());
        EXPECT_TRUE(runner_started_by(program));
        const auto probe = server.report("cap_nhat_xem", page);
        ASSERT_TRUE(probe);
        EXPECT_EQ((*probe)["first"]["ok"]["hien"], kOldVersion) << probe->dump();
        EXPECT_EQ((*probe)["first"]["ok"]["vua_len"], "") << probe->dump();
        EXPECT_FALSE(fs::exists(data_folder() / "vua-cap-nhat.txt"));
        EXPECT_EQ(snapshot(m_install), before);
    };
    auto record = [&] {
        std::map<std::string, std::string> fields;
        for (const auto& line : lines_of(read_file(record_file))) {
            const auto equals = line.find('=');
            fields[line.substr(0, equals)] =
                equals == std::string::npos ? "" : line.substr(equals + 1);
        }
        return fields;
    };

    // Started by its user: it downloads the release and hands over to the setup program.
    Child first = start_installed_program();
    ASSERT_TRUE(server.find("DOWNLOADED /releases/nimbrel-0.1.27-linux-x86_64-setup.run"))
        << testing::PrintToString(server.seen());
    EXPECT_EQ(first.wait(kPatienceMs), 0);
    const int restarted = program_after(first.pid());
    runs_on_without_downloading(2, restarted);
    EXPECT_EQ(count_seen("REQUEST GET /releases/"), 1);
    EXPECT_EQ(count_seen("DOWNLOADED "), 1);
    auto failed = record();
    EXPECT_EQ(failed["phien_ban"], kNewVersion);
    EXPECT_EQ(failed["loai"], "full");
    EXPECT_EQ(failed["so_lan"], "1");
    EXPECT_NE(failed["ly_do"].find(m_install.parent_path().string()), std::string::npos)
        << failed["ly_do"];
    const auto log = lines_of(read_file(own_data() / "setup.log"));
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(log.back().ends_with("failed: " + failed["ly_do"])) << log.back();

    // Closed, then started again within the back-off: nothing is downloaded.
    kill(restarted, SIGTERM);
    ASSERT_TRUE(eventually([&] { return processes_in(m_install).empty(); }));
    Child second = start_installed_program();
    runs_on_without_downloading(3, second.pid());
    EXPECT_EQ(count_seen("REQUEST GET /releases/"), 1);
    second.signal(SIGTERM);
    EXPECT_EQ(second.wait(kPatienceMs), 0);
    ASSERT_TRUE(eventually([&] { return processes_in(m_install).empty(); }));

    // Two hours later (the record aged by as much) the next start tries once more, fails the same
    // way, and the back-off after a second failure holds the setup program's restart too.
    auto aged = read_file(record_file);
    const auto at = aged.find("luc=") + 4;
    std::tm when{};
    ASSERT_NE(strptime(aged.substr(at, 20).c_str(), "%Y-%m-%dT%H:%M:%SZ", &when), nullptr);
    const std::time_t earlier = timegm(&when) - 2 * 3600;
    gmtime_r(&earlier, &when);
    char text[32];
    ASSERT_EQ(std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &when), 20U);
    aged.replace(at, 20, text);
    std::ofstream(record_file) << aged;
    Child third = start_installed_program();
    EXPECT_EQ(third.wait(kPatienceMs), 0) << "it did not hand over";
    runs_on_without_downloading(5, program_after(third.pid()));
    EXPECT_EQ(count_seen("REQUEST GET /releases/"), 2);
    EXPECT_EQ(count_seen("DOWNLOADED "), 2);
    failed = record();
    EXPECT_EQ(failed["phien_ban"], kNewVersion);
    EXPECT_EQ(failed["so_lan"], "2");

    // The log tells it all in order: the setup program's failure, the back-off at its restart
    // and at the next start, then the try after it and the second failure's longer back-off.
    std::vector<std::string> story;
    for (const auto& line : logged_from("start Nimbrel " + kOldVersion)) {
        for (const char* kind : {"setup 0.1.27: failed: ", "update backing off 0.1.27: ",
                                 "update back-off over: ", "update handing over "}) {
            if (line.starts_with(kind)) {
                story.push_back(kind);
            }
        }
    }
    EXPECT_EQ(story,
              (std::vector<std::string>{
                  "update handing over ", "setup 0.1.27: failed: ", "update backing off 0.1.27: ",
                  "update backing off 0.1.27: ", "update back-off over: ", "update handing over ",
                  "setup 0.1.27: failed: ", "update backing off 0.1.27: "}))
        << read_file(diagnostic_log());
    const auto lines = logged_from("start Nimbrel " + kOldVersion);
    const auto last = std::ranges::find_if(lines.rbegin(), lines.rend(), [](const auto& line) {
        return line.starts_with("update backing off 0.1.27: ");
    });
    ASSERT_NE(last, lines.rend());
    EXPECT_NE(last->find("0.1.27's setup program failed 2 times in a row, last at "),
              std::string::npos)
        << *last;
    EXPECT_NE(last->find(": " + failed["ly_do"] + "; not handed over before "), std::string::npos)
        << *last;
    umount2(small.c_str(), MNT_DETACH);
}

TEST_F(UpdateEndToEnd, a_setup_payload_without_the_bridge_extension_is_not_installed) {
    ASSERT_EQ(run_setup(kOldVersion, {"/S", "/D=" + m_install.string()}), 0);
    const auto before = snapshot(m_install);
    // The new version's payload unpacked as its setup program does, less the extension, then
    // its installer run where it lies.
    const auto unpacked = m_root / "unpacked";
    Child extract = Child::start(
        {setup_program(kNewVersion).string(), "--noexec", "--quiet", "--target", unpacked.string()},
        m_env);
    ASSERT_EQ(extract.wait(kPatienceMs), 0);
    ASSERT_TRUE(fs::remove(unpacked / "app" / "web-extensions" / "nimbrel-bridge.so"));
    Child installer = Child::start({"/bin/sh", "-c",
                                    "cd \"$0\" && exec /bin/bash ./installer.sh "
                                    "/D=\"$1\" 2>&1",
                                    unpacked.string(), m_install.string()},
                                   m_env, {"DBUS_SESSION_BUS_ADDRESS"});
    EXPECT_NE(installer.wait(kPatienceMs), 0);
    EXPECT_EQ(snapshot(m_install), before);
    EXPECT_NE(read_file(own_data() / "setup.log")
                  .find("the setup program lacks web-extensions/nimbrel-bridge.so"),
              std::string::npos)
        << read_file(own_data() / "setup.log");
}

TEST_F(UpdateEndToEnd, the_setup_program_replaces_only_folders_it_made) {
    // A user's folder of documents.
    const auto documents = m_root / "home" / "Documents";
    fs::create_directories(documents / "letters");
    std::ofstream(documents / "letters" / "a.txt") << "keep me";
    // A user's folder that the clean-up's pattern for an install folder named "Nimbrel*" would
    // match if the name were read as a glob.
    const auto lookalike = m_root / "home" / ".Nimbrel-notes.new.d";
    fs::create_directories(lookalike);
    const auto before = snapshot(documents);
    // The program's data, which a refused uninstall must not purge either.
    fs::create_directories(data_folder());
    std::ofstream(data_folder() / "cau-hinh.json") << "{}";

    struct Case {
        const char* what;
        fs::path folder;
    } refused[] = {
        {"a folder with files of its own", documents},
        {"the home folder", m_root / "home"},
        {"a folder above the home folder", m_root},
        {"a system folder", "/usr/share"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run_setup(kOldVersion, {"/S", "/D=" + c.folder.string()}), 2);
        // Nor is any of them removed as an installation.
        EXPECT_EQ(run_setup(kOldVersion, {"/S", "/UNINSTALL", "/PURGE", "/D=" + c.folder.string()}),
                  2);
        EXPECT_EQ(snapshot(documents), before);
        EXPECT_TRUE(fs::exists(lookalike));
        EXPECT_FALSE(fs::exists(own_data() / "install-location"));
        EXPECT_TRUE(fs::exists(data_folder() / "cau-hinh.json"));
    }
    // The same name under /UPDATE, with no record of an install: refused too.
    EXPECT_EQ(run_setup(kOldVersion, {"/S", "/UPDATE", "/D=" + documents.string()}), 2);
    EXPECT_EQ(snapshot(documents), before);

    // An empty folder may be taken, and the folder made is marked: a second install replaces
    // it, and the look-alike beside it stays.
    const auto empty = m_root / "home" / "Nimbrel*";
    fs::create_directories(empty);
    // An empty folder is no installation to remove, though it may be installed into.
    EXPECT_EQ(run_setup(kOldVersion, {"/S", "/UNINSTALL", "/D=" + empty.string()}), 2);
    EXPECT_TRUE(fs::is_directory(empty));
    ASSERT_EQ(run_setup(kOldVersion, {"/S", "/D=" + empty.string()}), 0);
    EXPECT_TRUE(fs::is_regular_file(empty / "nimbrel"));
    EXPECT_EQ(read_file(empty / ("." + std::string(kIdentifier) + ".installed")),
              std::string(kIdentifier) + "\n");
    ASSERT_EQ(run_setup(kNewVersion, {"/S", "/D=" + empty.string()}), 0);
    EXPECT_TRUE(fs::exists(lookalike));
    EXPECT_EQ(snapshot(documents), before);
}

TEST_F(UpdateEndToEnd, a_setup_program_that_misses_a_library_names_it_and_changes_nothing) {
    ASSERT_EQ(run_setup(kOldVersion, {"/S", "/D=" + m_install.string()}), 0);
    const auto before = snapshot(m_install);
    const auto log_before = read_file(own_data() / "setup.log");
    const auto fresh = m_root / "fresh";
    const auto beside = names_in(m_root);

    struct Case {
        std::string library;
        std::string package;
    } cases[] = {
        // The web engine: the program and its web-process extension need it.
        {"libwebkitgtk-6.0.so.4", "Debian/Ubuntu: libwebkitgtk-6.0-4; Fedora: webkitgtk6.0"},
        // One that the program alone needs.
        {"libsodium.so.23", "Debian/Ubuntu: libsodium23; Fedora: libsodium"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        HiddenLibrary hidden(m_root / "tmp" / ("hidden-" + c.library), c.library);
        for (const auto& folder : {m_install, fresh}) {
            const auto ended =
                run_to_end({setup_program(kNewVersion).string(), "/S", "/D=" + folder.string()});
            EXPECT_EQ(ended.status, 1) << ended.errors;
            EXPECT_NE(ended.errors.find("missing: " + c.library + " (" + c.package + ")"),
                      std::string::npos)
                << ended.errors;
            EXPECT_NE(ended.errors.find("nothing was installed"), std::string::npos)
                << ended.errors;
            // Only what is missing is named.
            EXPECT_EQ(ended.errors.find("libgtk-4.so.1"), std::string::npos) << ended.errors;
        }
        EXPECT_EQ(snapshot(m_install), before);
        EXPECT_EQ(read_file(own_data() / "setup.log"), log_before);
        EXPECT_EQ(names_in(m_root), std::vector<std::string>(beside)) << "something was made";
    }
    // With every library there, the same setup program installs.
    ASSERT_EQ(run_setup(kNewVersion, {"/S", "/D=" + fresh.string()}), 0);
    EXPECT_TRUE(fs::is_regular_file(fresh / "nimbrel"));
}

TEST_F(UpdateEndToEnd, an_installation_is_removed_with_its_scheme_and_the_data_only_when_purged) {
    // The program writes its log too, which goes with the data.
    log_on();
    // A user of the test's own: the keyring daemon keeps its files under these folders too.
    ScratchEnv user;
    for (const auto& [name, value] : m_env) {
        user.set(name, value);
    }
    fs::create_directories(m_root / "run");
    fs::permissions(m_root / "run", fs::perms::owner_all);
    user.set("XDG_RUNTIME_DIR", (m_root / "run").string());
    user.unset("DBUS_SESSION_BUS_ADDRESS");
    PrivateSessionBus bus(m_root / "run" / "bus", PrivateSessionBus::SecretService::Yes);
    const Env with_bus{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    // The token key item as the program stores it (libsecret keeps the schema's name in the
    // "xdg:schema" attribute), and one of another application.
    auto keyring = [&](const std::string& action, const std::string& application,
                       const std::string& secret = "") {
        Child tool = action == "store"
                         ? Child::start({"/bin/sh", "-c",
                                         "printf %s \"$0\" | exec secret-tool store --label=key "
                                         "xdg:schema nimbrel.TokenKey application \"$1\"",
                                         secret, application},
                                        with_bus)
                         : Child::start({"secret-tool", action, "xdg:schema", "nimbrel.TokenKey",
                                         "application", application},
                                        with_bus);
        char found[128] = {};
        const auto got = read(tool.stdout_fd(), found, sizeof found - 1);
        EXPECT_TRUE(tool.wait(kPatienceMs));
        return got > 0 ? std::string(found, static_cast<std::size_t>(got)) : std::string();
    };
    const std::string other_application = "test.nimbrel.other";
    keyring("store", other_application, "key-of-another-application");
    const auto entry = m_root / "data/applications" / (std::string(kIdentifier) + ".desktop");
    // What is not the program's: another application's entry and data.
    fs::create_directories(m_root / "config" / other_application);
    std::ofstream(m_root / "config" / other_application / "settings") << "keep";
    fs::create_directories(m_root / "data/applications");
    std::ofstream(m_root / "data/applications/other.desktop") << "[Desktop Entry]\n";

    struct Case {
        const char* what;
        bool by_script; // the "uninstall" beside the program, else the setup program
        bool purge;
    } cases[] = {
        {"the setup program's /UNINSTALL", false, false},
        {"the uninstall script beside the program", true, false},
        {"the uninstall script with /PURGE", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(own_data());
        fs::remove_all(data_folder());
        install_old_version_with_a_machine_configuration();
        ASSERT_TRUE(fs::exists(entry));
        // The program makes its data: its runner notes its start in the data folder. The key of
        // a sealed token lies in the key file or in the keyring.
        Child program = start_installed_program();
        ASSERT_TRUE(runner_started_by(program.pid()));
        std::ofstream(own_data() / "token-key") << "key-file";
        keyring("store", std::string(kIdentifier), "key-of-nimbrel");

        std::vector<std::string> argv{(m_install / "uninstall").string(), "/S"};
        if (!c.by_script) {
            argv = {setup_program(kNewVersion).string(), "/S", "/UNINSTALL",
                    "/D=" + m_install.string()};
        }
        if (c.purge) {
            argv.push_back("/PURGE");
        }
        // Not while the program runs: nothing is removed.
        const auto installed = snapshot(m_install);
        const auto refused = run_to_end(argv, with_bus);
        EXPECT_EQ(refused.status, 1) << refused.errors;
        EXPECT_NE(refused.errors.find("runs from"), std::string::npos) << refused.errors;
        EXPECT_EQ(snapshot(m_install), installed);
        EXPECT_TRUE(fs::exists(entry));
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(kPatienceMs), 0);
        ASSERT_TRUE(eventually([&] { return processes_in(m_install).empty(); }));

        const auto ended = run_to_end(argv, with_bus);
        EXPECT_EQ(ended.status, 0) << ended.errors;
        // The program, its entry, its record and with them the URL scheme are gone.
        EXPECT_FALSE(fs::exists(m_install));
        EXPECT_FALSE(fs::exists(entry));
        EXPECT_FALSE(fs::exists(own_data() / "install-location"));
        const auto handlers = read_file(m_root / "data/applications/mimeinfo.cache");
        EXPECT_EQ(handlers.find("x-scheme-handler/nimbrel"), std::string::npos) << handlers;
        EXPECT_EQ(handlers.find(std::string(kIdentifier)), std::string::npos) << handlers;
        // The data goes only when purged.
        EXPECT_EQ(fs::exists(data_folder() / "cau-hinh.json"), !c.purge);
        EXPECT_EQ(fs::exists(data_folder() / "may-chay.log"), !c.purge);
        EXPECT_EQ(fs::exists(data_folder()), !c.purge);
        EXPECT_EQ(fs::exists(own_data() / "token-key"), !c.purge);
        EXPECT_EQ(fs::exists(own_data()), !c.purge);
        // The web engine's data and cache, which the program made at its start.
        EXPECT_EQ(fs::exists(own_data() / "webkit"), !c.purge);
        EXPECT_EQ(fs::exists(diagnostic_log().parent_path()), !c.purge);
        EXPECT_EQ(fs::exists(m_root / "cache" / kIdentifier), !c.purge);
        EXPECT_EQ(keyring("lookup", std::string(kIdentifier)), c.purge ? "" : "key-of-nimbrel");
        // Nothing else.
        EXPECT_EQ(keyring("lookup", other_application), "key-of-another-application");
        EXPECT_EQ(read_file(m_root / "config" / other_application / "settings"), "keep");
        EXPECT_TRUE(fs::exists(m_root / "data/applications/other.desktop"));
        EXPECT_TRUE(fs::is_directory(m_root / "data/keyrings"));
    }
}

} // namespace
} // namespace nimbrel::test
