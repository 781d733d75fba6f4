// Opening the display while the X server drops connections, as it does while it resets after
// its last client left. Runs in private mount and network namespaces with a socket folder
// (/tmp/.X11-unix) of its own, so that the display sockets are the test's alone.
#include "e2e/support/web_test.h"
#include "shell/gtk/display_open.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace nimbrel {
namespace {

namespace fs = std::filesystem;

void enter_private_sockets() {
    ASSERT_EQ(unshare(CLONE_NEWNS | CLONE_NEWNET), 0) << std::strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    std::error_code ignored;
    fs::create_directories("/tmp/.X11-unix", ignored);
    ASSERT_EQ(mount("tmpfs", "/tmp/.X11-unix", "tmpfs", 0, "size=1m,mode=1777"), 0)
        << std::strerror(errno);
    // The server of this test takes any local client: no cookie to find.
    unsetenv("XAUTHORITY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
}

// A Unix socket at `path` that accepts connections and closes them unanswered, as a resetting
// X server does. Closed with the object.
class DroppingListener {
public:
    explicit DroppingListener(const fs::path& path) : m_path(path) {
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_fd, 16) != 0) {
            throw std::runtime_error(std::string("listener: ") + std::strerror(errno));
        }
    }
    ~DroppingListener() { close(m_fd); }
    DroppingListener(const DroppingListener&) = delete;
    DroppingListener& operator=(const DroppingListener&) = delete;

    // Waits for one connection (up to the tests' patience) and closes it; true when one came.
    bool drop_one() const {
        pollfd readable{.fd = m_fd, .events = POLLIN, .revents = 0};
        const int limit = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(test::kPatience).count());
        if (poll(&readable, 1, limit) != 1) {
            return false;
        }
        const int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return false;
        }
        close(client);
        return true;
    }

private:
    fs::path m_path;
    int m_fd = -1;
};

// A real Xvfb on display `number` in this namespace; ready once constructed.
class Xvfb {
public:
    explicit Xvfb(int number)
        : m_child(
              test::Child::start({"Xvfb", ":" + std::to_string(number), "-nolisten", "tcp",
                                  "-noreset", "-screen", "0", "640x480x24", "-displayfd", "1"})) {
        // -displayfd writes the number once the server accepts clients.
        if (!m_child.read_line(test::kPatience)) {
            throw std::runtime_error("Xvfb did not start: " + m_child.read_stderr());
        }
    }
    ~Xvfb() {
        m_child.signal(SIGTERM);
        (void)m_child.wait(test::kTimeLimit);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

private:
    test::Child m_child;
};

// A display number whose lock file no server holds (the lock files live in the shared /tmp).
int free_display_number(int after) {
    int number = after + 1;
    while (fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
        ++number;
    }
    return number;
}

TEST(DisplayOpen, a_server_that_drops_the_first_connection_is_tried_again) {
    enter_private_sockets();
    const int real = free_display_number(1);
    const Xvfb server(real);
    const std::string real_socket = "/tmp/.X11-unix/X" + std::to_string(real);
    // Display 1 drops the first connection; after that its socket leads to the real server.
    auto listener = std::make_unique<DroppingListener>("/tmp/.X11-unix/X1");
    bool dropped = false;
    std::thread resetting([&] {
        dropped = listener->drop_one();
        fs::remove("/tmp/.X11-unix/X1");
        fs::create_symlink(real_socket, "/tmp/.X11-unix/X1");
    });
    setenv("DISPLAY", ":1", 1);

    const bool opened = gtk::open_display();
    resetting.join();

    EXPECT_TRUE(dropped) << "the first connection never came";
    ASSERT_TRUE(opened);
    ASSERT_NE(gdk_display_get_default(), nullptr);
    EXPECT_STREQ(gdk_display_get_name(gdk_display_get_default()), ":1");
    // GTK works on it: a window can be made and shown.
    GtkWidget* window = gtk_window_new();
    gtk_window_present(GTK_WINDOW(window));
    EXPECT_TRUE(gtk_widget_get_realized(window));
    gtk_window_destroy(GTK_WINDOW(window));
}

TEST(DisplayOpen, no_server_at_all_is_a_failure_after_the_retries) {
    enter_private_sockets();
    setenv("DISPLAY", ":1", 1);
    EXPECT_FALSE(gtk::open_display());
    EXPECT_EQ(gdk_display_get_default(), nullptr);
    // Asked again, GTK already counts itself initialised: the display must still be missing.
    EXPECT_FALSE(gtk::open_display());
}

} // namespace
} // namespace nimbrel
