/*
 * Sets up a process to run the web engine against a local HTTPS server and hands back what its
 * pages report. The order of calls matters: make_test_tls writes the certificates,
 * enter_test_namespace then makes the process trust them and points its data folders into the same
 * temporary folder, and a TestServer started after that inherits the namespace, so its port lies
 * in the private network when one was asked for. The server speaks in lines of text on its output,
 * told apart by the words LISTENING, REQUEST and REPORT.
 */
#include "e2e/support/web_test.h"

#include "support/test_ca.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdexcept>
#include <unistd.h>

namespace nimbrel::test {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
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
        run_or_throw(command);
    }
}

} // namespace

TlsFiles make_test_tls(const std::vector<std::string>& extra_hosts) {
    // mkdtemp replaces the X's in this very string, so `pattern` is the real folder's path from
    // here on.
    std::string pattern = (std::filesystem::temp_directory_path() / "nimbrel-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        fail("mkdtemp");
    }
    const TestCa ca(pattern);
    std::string names = "DNS:localhost,IP:127.0.0.1";
    for (const auto& host : extra_hosts) {
        names += ",DNS:" + host;
    }
    const ServerCert server = ca.issue("server", names);
    TlsFiles tls{.folder = pattern,
                 .ca_cert = ca.ca_file(),
                 .server_cert = server.cert,
                 .server_key = server.key};

    // One exit handler serves all calls: the first call registers it, later ones just add their
    // folder to the list. A folder that cannot be removed is skipped without disturbing the exit.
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
    // The script refuses to run in the namespace this process leaves.
    const std::string outside = std::filesystem::read_symlink("/proc/self/ns/mnt").string();
    // The link to the old mount namespace had to be read before this point; after unshare the same
    // path names the new one.
    const int flags = CLONE_NEWNS | (options.private_network ? CLONE_NEWNET : 0);
    if (unshare(flags) != 0) {
        fail("unshare");
    }
    // The mounts are the namespace's: made by a child in it, they hold for this process too.
    std::vector<std::string> trust{std::string(NIMBREL_SOURCE_DIR) + "/tests/support/trust-test-ca",
                                   outside, tls.ca_cert, tls.folder};
    // The host names follow the three fixed arguments, as many as there are.
    trust.insert(trust.end(), options.local_hosts.begin(), options.local_hosts.end());
    run_or_throw(trust);
    if (options.private_network) {
        private_network_up();
    }
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    // The engine keeps its caches and storage here, not in the user's folders.
    const auto home = tls.folder / "home";
    // Being inside the certificate folder, it goes with it when the process ends.
    std::filesystem::create_directories(home);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
        setenv(name, home.c_str(), 1);
    }
}

// Blocks until the server's first line, so a constructed object has a listening server. For
// "LISTENING 8443", dropping the first 10 characters leaves 8443; that is also how a requested
// port 0 turns into the real one.
TestServer::TestServer(const TlsFiles& tls, const std::filesystem::path& folder,
                       const std::string& host, int port)
    : m_child(Child::start({NIMBREL_PYTHON3,
                            std::string(NIMBREL_SOURCE_DIR) + "/tests/e2e/support/test_server.py",
                            folder, tls.server_cert, tls.server_key, host, std::to_string(port)})) {
    const auto line = m_child.read_line(kPatience);
    if (!line || !line->starts_with("LISTENING ")) {
        throw std::runtime_error("the test server did not start: " + m_child.read_stderr());
    }
    m_port = std::stoi(line->substr(10));
}

// Requests read on the way are kept across calls, and lines of other kinds are dropped. The
// patience is given anew for each line, not once for the whole wait. A report that is not valid
// JSON comes back as a discarded value instead of an exception, and a timeout as null with a test
// failure, so callers should check the type before using it.
nlohmann::json TestServer::next_report(const std::function<void()>& pump) {
    while (const auto line = m_child.read_line(kPatience, pump)) {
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
