#include "e2e/support/web_test.h"

#include "support/scratch_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace nimbrel::test {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void run_tool(const std::vector<std::string>& argv) {
    Child child = Child::start(argv);
    const auto status =
        child.wait(std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
    if (status != 0) {
        throw std::runtime_error(argv.front() + " failed: " + child.read_stderr());
    }
}

void bind_over(const std::filesystem::path& source, const char* target) {
    if (mount(source.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
        fail(std::string("bind mount over ") + target);
    }
}

// Loopback, plus a default route into a link that leads nowhere: the engine loads nothing
// while the system's network monitor reports no network, and with only loopback it does.
void private_network_up() {
    for (const auto& command : std::vector<std::vector<std::string>>{
             {"ip", "link", "set", "lo", "up"},
             {"ip", "link", "add", "nimbrel0", "type", "veth", "peer", "name", "nimbrel1"},
             {"ip", "link", "set", "nimbrel1", "up"},
             {"ip", "address", "add", "10.253.0.1/24", "dev", "nimbrel0"},
             {"ip", "link", "set", "nimbrel0", "up"},
             {"ip", "route", "add", "default", "via", "10.253.0.2", "dev", "nimbrel0"},
         }) {
        run_tool(command);
    }
}

} // namespace

bool eventually(const std::function<bool()>& ready) {
    const auto deadline = Clock::now() + kPatience;
    while (!ready()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

TlsFiles make_test_tls(const std::vector<std::string>& extra_hosts) {
    std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
    }
    TlsFiles tls{.folder = pattern,
                 .ca_cert = std::filesystem::path(pattern) / "ca.crt",
                 .server_cert = std::filesystem::path(pattern) / "server.crt",
                 .server_key = std::filesystem::path(pattern) / "server.key"};
    const auto ca_key = tls.folder / "ca.key";
    const auto request = tls.folder / "server.csr";
    const auto extensions = tls.folder / "server.ext";

    run_tool({"openssl",
              "req",
              "-x509",
              "-newkey",
              "ec",
              "-pkeyopt",
              "ec_paramgen_curve:prime256v1",
              "-nodes",
              "-keyout",
              ca_key,
              "-out",
              tls.ca_cert,
              "-days",
              "3",
              "-subj",
              "/CN=Nimbrel Test CA",
              "-addext",
              "basicConstraints=critical,CA:TRUE",
              "-addext",
              "keyUsage=critical,keyCertSign,cRLSign"});
    run_tool({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-keyout", tls.server_key, "-out", request, "-subj", "/CN=localhost"});
    std::string names = "DNS:localhost,IP:127.0.0.1";
    for (const auto& host : extra_hosts) {
        names += ",DNS:" + host;
    }
    write_file(extensions, "subjectAltName=" + names +
                               "\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n");
    run_tool({"openssl", "x509", "-req", "-in", request, "-CA", tls.ca_cert, "-CAkey", ca_key,
              "-CAcreateserial", "-out", tls.server_cert, "-days", "3", "-extfile", extensions});

    static std::vector<std::filesystem::path> folders;
    if (folders.empty()) {
        std::atexit([] {
            for (const auto& folder : folders) {
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
            }
        });
    }
    folders.push_back(tls.folder);
    return tls;
}

void enter_test_namespace(const TlsFiles& tls, const Namespace& options) {
    const int flags = CLONE_NEWNS | (options.private_network ? CLONE_NEWNET : 0);
    if (unshare(flags) != 0) {
        fail("unshare");
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fail("make mounts private");
    }
    const char* system_bundle = "/etc/ssl/certs/ca-certificates.crt";
    const auto bundle = tls.folder / "bundle.crt";
    write_file(bundle, read_file(system_bundle) + "\n" + read_file(tls.ca_cert));
    bind_over(bundle, system_bundle);

    if (!options.local_hosts.empty()) {
        std::string hosts = "127.0.0.1 localhost";
        for (const auto& host : options.local_hosts) {
            hosts += " " + host;
        }
        hosts += "\n::1 localhost\n";
        const auto file = tls.folder / "hosts";
        write_file(file, hosts);
        bind_over(file, "/etc/hosts");
    }
    if (options.private_network) {
        private_network_up();
    }
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    // The engine keeps its caches and storage here, not in the user's folders.
    const auto home = tls.folder / "home";
    std::filesystem::create_directories(home);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
        setenv(name, home.c_str(), 1);
    }
}

Child Child::start(const std::vector<std::string>& argv,
                   const std::vector<std::pair<std::string, std::string>>& extra_env,
                   const std::vector<std::string>& removed_env) {
    // Everything the child needs is prepared before fork: only exec follows it.
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::string name(text.substr(0, text.find('=')));
        const bool replaced =
            std::ranges::any_of(extra_env, [&](auto& e) { return e.first == name; });
        const bool removed = std::ranges::find(removed_env, name) != removed_env.end();
        if (!replaced && !removed) {
            env_text.emplace_back(text);
        }
    }
    for (const auto& [name, value] : extra_env) {
        env_text.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& entry : env_text) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_pointers;
    for (auto& arg : args) {
        arg_pointers.push_back(arg.data());
    }
    arg_pointers.push_back(nullptr);

    int in[2];
    int out[2];
    int err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        fail("pipe");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execvpe(arg_pointers[0], arg_pointers.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    Child child;
    child.m_pid = pid;
    child.m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    child.m_stdin = in[1];
    child.m_stdout = out[0];
    child.m_stderr = err[0];
    return child;
}

Child::Child(Child&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_pidfd(std::exchange(other.m_pidfd, -1)),
      m_stdin(std::exchange(other.m_stdin, -1)), m_stdout(std::exchange(other.m_stdout, -1)),
      m_stderr(std::exchange(other.m_stderr, -1)), m_status(other.m_status) {
}

Child::~Child() {
    if (m_pid > 0 && !m_status) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    for (int fd : {m_pidfd, m_stdin, m_stdout, m_stderr}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void Child::signal(int signal_number) const {
    kill(m_pid, signal_number);
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
    if (m_status) {
        return m_status;
    }
    pollfd ended{.fd = m_pidfd, .events = POLLIN, .revents = 0};
    if (poll(&ended, 1, static_cast<int>(limit.count())) != 1) {
        return std::nullopt;
    }
    int status = 0;
    waitpid(m_pid, &status, 0);
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m_status;
}

std::string Child::read_stderr() {
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(m_stderr, chunk, sizeof chunk)) > 0) {
        text.append(chunk, static_cast<size_t>(got));
    }
    return text;
}

TestServer::TestServer(const TlsFiles& tls, const std::filesystem::path& folder,
                       const std::string& host, int port)
    : m_child(Child::start({"node",
                            std::string(NIMBREL_SOURCE_DIR) + "/tests/e2e/support/test_server.js",
                            folder, tls.server_cert, tls.server_key, host, std::to_string(port)})) {
    const auto line = next_line({});
    if (!line || !line->starts_with("LISTENING ")) {
        throw std::runtime_error("the test server did not start: " + m_child.read_stderr());
    }
    m_port = std::stoi(line->substr(10));
}

std::optional<std::string> TestServer::next_line(const std::function<void()>& pump) {
    const auto deadline = Clock::now() + kPatience;
    while (Clock::now() < deadline) {
        if (const auto end = m_buffer.find('\n'); end != std::string::npos) {
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            return line;
        }
        pollfd readable{.fd = m_child.stdout_fd(), .events = POLLIN, .revents = 0};
        if (poll(&readable, 1, pump ? 5 : 100) == 1) {
            char chunk[4096];
            const ssize_t got = read(m_child.stdout_fd(), chunk, sizeof chunk);
            if (got <= 0) {
                return std::nullopt;
            }
            m_buffer.append(chunk, static_cast<size_t>(got));
        }
        if (pump) {
            pump();
        }
    }
    return std::nullopt;
}

nlohmann::json TestServer::next_report(const std::function<void()>& pump) {
    while (const auto line = next_line(pump)) {
        if (line->starts_with("REQUEST ")) {
            m_requests.push_back(line->substr(8));
        } else if (line->starts_with("REPORT ")) {
            return nlohmann::json::parse(line->substr(7), nullptr, false);
        }
    }
    std::string seen;
    for (const auto& request : m_requests) {
        seen += "\n  " + request;
    }
    ADD_FAILURE() << "no page reported back in time; requests seen:" << seen;
    return nlohmann::json();
}

std::filesystem::path pages_folder() {
    return std::filesystem::path(NIMBREL_SOURCE_DIR) / "tests/e2e/pages";
}

} // namespace nimbrel::test
