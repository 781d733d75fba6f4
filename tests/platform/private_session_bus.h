// A private D-Bus session bus for tests, optionally with a real Secret Service
// (gnome-keyring-daemon, its login keyring unlocked with an empty password). The bus knows no
// service files, so nothing is started behind the test's back. Children are ended by their
// process id when the object goes. DBUS_SESSION_BUS_ADDRESS is pointed at the bus; the caller
// restores it (ScratchUser does).
#pragma once

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace nimbrel::test {

// Apart from the tests' own Child (e2e/support/web_test.h), so that a test can use both.
namespace bus_detail {

// A started child; SIGTERM and a wait when it goes.
class Child {
public:
    // stdin_fd / stdout_fd: descriptors to hand the child as its standard input and output;
    // -1 gives /dev/null.
    Child(const std::vector<std::string>& argv, int stdin_fd = -1, int stdout_fd = -1) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdin_fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
        } else {
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        }
        if (stdout_fd >= 0) {
            posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        int err = posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (err != 0) {
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            wait();
        }
    }

    // Waits for the child's end; its exit status, or -1 when it did not exit normally.
    int wait() {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
};

} // namespace bus_detail

class PrivateSessionBus {
public:
    enum class SecretService { No, Yes };

    PrivateSessionBus(const std::filesystem::path& folder, SecretService secrets) {
        std::filesystem::create_directories(folder);
        auto config = folder / "bus.conf";
        std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir="
                              << folder.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                 "</busconfig>\n";
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        // The daemon prints its address once it listens: that is the signal to go on.
        m_bus = std::make_unique<Child>(std::vector<std::string>{"dbus-daemon",
                                                                 "--config-file=" + config.string(),
                                                                 "--nofork", "--print-address"},
                                        -1, out[1]);
        ::close(out[1]);
        m_address = read_line(out[0]);
        ::close(out[0]);
        if (m_address.empty()) {
            throw std::runtime_error("dbus-daemon gave no address");
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", m_address.c_str(), 1);
        if (secrets == SecretService::Yes) {
            start_keyring();
        }
    }

    ~PrivateSessionBus() {
        m_keyring.reset();
        m_bus.reset();
    }

    const std::string& address() const { return m_address; }

private:
    using Child = bus_detail::Child;

    static std::string read_line(int fd) {
        std::string line;
        char c = 0;
        while (::read(fd, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }

    void start_keyring() {
        // --unlock reads the login keyring's password from standard input: an empty line
        // creates that keyring unlocked.
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        m_keyring = std::make_unique<Child>(std::vector<std::string>{"gnome-keyring-daemon",
                                                                     "--unlock", "--foreground",
                                                                     "--components=secrets"},
                                            in[0]);
        ::close(in[0]);
        if (::write(in[1], "\n", 1) != 1) {
            throw std::runtime_error("write");
        }
        ::close(in[1]);
        Child wait_for_name(
            {"gdbus", "wait", "--session", "--timeout", "60", "org.freedesktop.secrets"});
        if (wait_for_name.wait() != 0) {
            throw std::runtime_error("the Secret Service did not appear on the bus");
        }
    }

    std::unique_ptr<Child> m_bus;
    std::unique_ptr<Child> m_keyring;
    std::string m_address;
};

} // namespace nimbrel::test
