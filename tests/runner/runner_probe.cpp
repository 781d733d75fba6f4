// Stands in for "node" in the launcher tests. It records what a runner receives (arguments,
// environment, working folder, open descriptors and where they point) as JSON into
// "<script>.record" when the test made that FIFO, then does what the script file says: a script
// reading "exit <n>" ends with status n, anything else (or no script) waits to be killed.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>

extern char** environ;

namespace {

std::string link_target(const std::string& path) {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? "" : std::string(buffer, static_cast<std::size_t>(n));
}

nlohmann::json open_descriptors() {
    nlohmann::json fds = nlohmann::json::object();
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir) {
        return fds;
    }
    int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || std::stoi(name) == own) {
            continue;
        }
        fds[name] = link_target("/proc/self/fd/" + name);
    }
    ::closedir(dir);
    return fds;
}

} // namespace

int main(int argc, char** argv) {
    nlohmann::json record;
    record["argv"] = std::vector<std::string>(argv, argv + argc);
    record["env"] = nlohmann::json::array();
    for (char** e = environ; *e; ++e) {
        record["env"].push_back(*e);
    }
    char cwd[PATH_MAX];
    record["cwd"] = ::getcwd(cwd, sizeof cwd) ? cwd : "";
    record["fds"] = open_descriptors();
    record["pid"] = ::getpid();

    if (argc < 2) {
        return 2;
    }
    std::string script = argv[1];
    // Only a FIFO the test made is written: opening blocks until the test reads it.
    int out = ::open((script + ".record").c_str(), O_WRONLY | O_CLOEXEC);
    if (out >= 0) {
        std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        for (std::size_t done = 0; done < text.size();) {
            ssize_t n = ::write(out, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(out);
    }

    std::ifstream in(script);
    std::string order((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (order.starts_with("exit ")) {
        return std::atoi(order.c_str() + 5);
    }
    for (;;) {
        ::pause();
    }
}
