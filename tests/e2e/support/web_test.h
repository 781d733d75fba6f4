// What the tests that run the real web engine share: a test CA trusted inside a private mount
// namespace and a local HTTPS server whose pages report back.
#pragma once

#include "support/child.h"
#include "support/time_limit.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nimbrel::test {

struct TlsFiles {
    std::filesystem::path folder;
    std::filesystem::path ca_cert;
    std::filesystem::path server_cert;
    std::filesystem::path server_key;
};

// A test CA (TestCa) and a server certificate for localhost, 127.0.0.1 and `extra_hosts`, in a
// new temporary folder removed when the process ends.
TlsFiles make_test_tls(const std::vector<std::string>& extra_hosts = {});

struct Namespace {
    // Host names to resolve to 127.0.0.1.
    std::vector<std::string> local_hosts;
    // A network of its own (loopback only), so that fixed ports cannot collide.
    bool private_network = false;
};

// Moves this process, and every child it starts afterwards, into a private mount namespace in
// which the test CA is trusted as the system's own (bind-mounted over the system bundle), and
// optionally into its own network namespace with its own hosts file. The machine is untouched.
// Must run before the process starts any thread.
void enter_test_namespace(const TlsFiles& tls, const Namespace& options);

// The tests' HTTPS server (test_server.py): serves `folder` on host:port (0: any free port).
class TestServer {
public:
    TestServer(const TlsFiles& tls, const std::filesystem::path& folder,
               const std::string& host = "127.0.0.1", int port = 0);

    int port() const { return m_port; }
    // The next report a page POSTed to /report, parsed. `pump` runs while waiting (the GLib
    // loop of an in-process test); it must not block for long.
    nlohmann::json next_report(const std::function<void()>& pump = {});
    // Every request path the server has seen so far (lines read while waiting for reports).
    const std::vector<std::string>& requests() const { return m_requests; }

private:
    Child m_child;
    std::vector<std::string> m_requests;
    int m_port = 0;
};

// Folder of the test pages.
std::filesystem::path pages_folder();

} // namespace nimbrel::test
