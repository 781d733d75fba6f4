// What a program killed outright leaves behind: no runner for more than two seconds, no broken
// configuration file; and the token never in clear text on disk or in the program's output.
// The program is hardening_client (support/hardening_client.cpp), run as a scratch user.
#include "hardening/support/hardening_limits.h"
#include "platform/data_folder.h"
#include "platform/private_session_bus.h"
#include "runner/cau_hinh.h"
#include "runner/launcher_test_support.h"
#include "support/child.h"
#include "support/scratch_user.h"

#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <sodium.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>

using namespace nimbrel;
using namespace nimbrel::test;

namespace {

const CauHinh kOldRecord{"nut-cu", "token-cu", "https://cu.example"};
const CauHinh kNewRecord{"nut-moi", "token-moi", ""};

// hardening_client with one command, the input as its standard input, its standard error on
// its standard output. Killed and reaped when the owner goes.
class Client {
public:
    Client(const std::string& command, const std::string& input)
        : m_child(
              Child::start({HARDENING_CLIENT, command}, ChildOptions{.err = Stream::ToStdout})) {
        m_child.write_stdin(input + "\n");
        m_child.close_stdin();
    }

    // The next line of output, up to the time limit; nullopt at its end or on the limit.
    std::optional<std::string> line() { return m_child.read_line(kTimeLimit); }

    // Everything it prints until it ends, and its exit status.
    std::pair<std::string, int> finish() {
        std::string all = m_child.read_stdout();
        return {all, m_child.wait()};
    }

    void kill_now() { m_child.kill_now(); }

private:
    Child m_child;
};

class LeftBehind : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string(NIMBREL_NODE).empty()) {
            GTEST_SKIP() << "no Node.js on this machine";
        }
    }
    ScratchUser user; // HOME, XDG folders and session bus of its own: the client inherits them
};

std::string random_token() {
    std::string token = "tok-";
    std::random_device random;
    for (int i = 0; i < 6; ++i) {
        token += std::to_string(random());
    }
    return token;
}

std::string base64(const std::string& text) {
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                      text.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// The files below `root` whose bytes hold `needle`.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& needle) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && read_file(entry.path()).find(needle) != std::string::npos) {
            found.push_back(entry.path());
        }
    }
    return found;
}

} // namespace

TEST_F(LeftBehind, a_runner_outlives_its_killed_program_by_at_most_two_seconds) {
    // Orphans come to this process: they can be watched and reaped here, and their pids cannot
    // be taken by another process meanwhile.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Case {
        const char* name;
        const char* command;
        // The reference runner on its own learns its parent only once Node has started it: a
        // program killed before then is not noticed (the parent-death tie covers that).
        bool wait_for_the_runners_start;
    } cases[] = {
        {"started as the program starts it, killed at once", "start-runner", false},
        {"started as the program starts it, killed once it runs", "start-runner", true},
        {"the reference runner alone (ZR_THEO_CHA)", "start-reference-runner", true},
    };
    for (const auto& c : cases) {
        fs::remove(data_folder() / "may-chay.log");
        Client client(c.command, "token-" + std::string(c.command));
        auto line = client.line();
        while (line && !line->starts_with("pid ")) {
            line = client.line();
        }
        ASSERT_TRUE(line) << c.name << ": no pid";
        int runner = std::stoi(line->substr(4));
        ProcessWatch watch(runner);
        if (c.wait_for_the_runners_start) {
            ASSERT_TRUE(wait_for_file(data_folder() / "may-chay.log")) << c.name;
        }
        client.kill_now();
        EXPECT_TRUE(watch.ended_within(kRunnerFollowLimit)) << c.name;
        // Reap it (it is this process's child now); a runner still there is ended here.
        ::kill(runner, SIGKILL);
        EXPECT_EQ(::waitpid(runner, nullptr, 0), runner) << c.name;
    }
    EXPECT_TRUE(child_processes().empty());
}

TEST_F(LeftBehind,
       a_program_killed_while_writing_the_configuration_leaves_the_old_or_the_new_file) {
    constexpr int kRounds = 40;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_us(0, 30000);
    int old_seen = 0;
    int new_seen = 0;
    for (int round = 0; round < kRounds; ++round) {
        Client writer("write-loop", "");
        ASSERT_EQ(writer.line(), "ready") << "round " << round;
        // A random moment: somewhere inside one of the writes that follow each other.
        std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
        writer.kill_now();

        auto bytes = read_file(data_folder() / std::string(kCauHinhFileName));
        ASSERT_TRUE(parse_machine_config(bytes)) << "round " << round << ": " << bytes;
        CauHinh loaded = load_machine_config();
        ASSERT_TRUE(loaded == kOldRecord || loaded == kNewRecord)
            << "round " << round << ": " << loaded.nut << " / " << loaded.trung_tam;
        old_seen += loaded == kOldRecord;
        new_seen += loaded == kNewRecord;
    }
    // Both records were met: the kills did land at different moments.
    EXPECT_GT(old_seen, 0);
    EXPECT_GT(new_seen, 0);
    // A killed writer may leave its temporary file; the next write clears it away.
    ASSERT_TRUE(write_machine_config(kOldRecord));
    for (const auto& entry : fs::directory_iterator(data_folder())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
            << entry.path();
    }
}

TEST_F(LeftBehind, the_token_never_appears_in_clear_text_on_disk_or_in_the_programs_output) {
    enum class Keys { KeyFile, SecretService };
    for (Keys keys : {Keys::KeyFile, Keys::SecretService}) {
        const char* name = keys == Keys::KeyFile ? "key file" : "Secret Service";
        std::optional<PrivateSessionBus> bus;
        if (keys == Keys::SecretService) {
            if (!fs::exists("/usr/bin/gnome-keyring-daemon")) {
                continue; // the key file case stands alone
            }
            bus.emplace(user.root() / "bus", PrivateSessionBus::SecretService::Yes);
        }
        // GLib and libsecret say everything they would ever log.
        ScratchEnv verbose;
        verbose.set("G_MESSAGES_DEBUG", "all");
        std::string token = random_token();

        Client client("save-and-load", token);
        auto [output, status] = client.finish();
        EXPECT_EQ(status, 0) << name << ": " << output;
        // The program did what it was asked, so the token was really saved, loaded and used.
        EXPECT_NE(output.find("luu_may resolved null"), std::string::npos) << name << output;
        EXPECT_NE(output.find("xem_may token same"), std::string::npos) << name << output;
        EXPECT_NE(output.find("load token same"), std::string::npos) << name << output;
        EXPECT_NE(output.find("may_chay_song resolved true"), std::string::npos) << name << output;
        EXPECT_NE(output.find("luu_may rejected: "), std::string::npos) << name << output;
        EXPECT_NE(output.find("done"), std::string::npos) << name << output;

        for (const std::string& form : {token, base64(token)}) {
            EXPECT_EQ(output.find(form), std::string::npos) << name << ": " << output;
            // The whole scratch user: data folder, key folder, keyrings, runner log, home.
            EXPECT_EQ(files_holding(user.root(), form), std::vector<fs::path>{}) << name;
        }
        auto stored = read_file(data_folder() / std::string(kCauHinhFileName));
        EXPECT_NE(stored.find(keys == Keys::KeyFile ? "nbk1f:" : "nbk1s:"), std::string::npos)
            << name << ": " << stored;
        fs::remove_all(data_folder());
    }
}
