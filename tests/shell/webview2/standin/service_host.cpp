// Runs one Windows test program under Wine with the program's service origin answering: a real
// HTTPS server on port 443 of a loopback address of its own (another run's may hold one), with
// a certificate of a test CA for the service's host name, and, in a private mount namespace
// (trust-test-ca), a hosts file that puts the name on that address and the CA among the
// system's. The network stays the machine's: Wine's sockets are made by its server, which the
// tests share, in the network namespace it was started in.
//
// Usage: service_host HOST WINE PROGRAM [ARGUMENT...]
// The program learns of the CA (NIMBREL_TEST_CA_FILE) and of the server's record of the
// requests it got (NIMBREL_TEST_REQUESTS, one JSON line each) by their Windows paths. Its exit
// status is this one's.
#include "support/child.h"
#include "support/scratch_dir.h"
#include "support/test_ca.h"
#include "support/wine_path.h"
#include "update/support/update_server.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using nimbrel::test::ScopedEnv;
using nimbrel::test::wine_path;
using json = nlohmann::json;

int run(const std::string& host, const std::vector<std::string>& program) {
    nimbrel::test::ScratchDir dir;
    nimbrel::test::TestCa ca(dir.path(), nimbrel::test::KeyKind::Rsa2048);
    const auto cert = ca.issue("service", "DNS:" + host);

    // The service root, as a service that is up answers it.
    const json routes = {{"/", json::array({{{"body", "<!doctype html><title>service</title>"},
                                             {"headers", {{"Content-Type", "text/html"}}}}})}};
    std::unique_ptr<nimbrel::test::UpdateServer> server;
    std::string address;
    for (int last = 1; !server && last < 255; ++last) {
        address = "127.0.83." + std::to_string(last);
        try {
            server = std::make_unique<nimbrel::test::UpdateServer>(dir.path(), cert, routes, 443,
                                                                   address);
        } catch (const std::runtime_error&) {
            // Taken: the next address.
        }
    }
    if (!server) {
        throw std::runtime_error("no loopback address has port 443 free");
    }

    // The script refuses to run in the namespace this process leaves.
    const std::string outside = std::filesystem::read_symlink("/proc/self/ns/mnt").string();
    if (::unshare(CLONE_NEWNS) != 0) {
        throw std::runtime_error(std::string("unshare: ") + std::strerror(errno));
    }
    nimbrel::test::run_or_throw({std::string(NIMBREL_SOURCE_DIR) + "/tests/support/trust-test-ca",
                                 "--address", address, outside, ca.ca_file().string(),
                                 dir.path().string(), host});

    ScopedEnv ca_file("NIMBREL_TEST_CA_FILE", wine_path(ca.ca_file()));
    ScopedEnv requests("NIMBREL_TEST_REQUESTS", wine_path(dir / "requests.log"));
    auto result = nimbrel::test::run_tool(program);
    std::cout << result.out << std::flush;
    return result.status;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: service_host HOST WINE PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    try {
        return run(args[0], {args.begin() + 1, args.end()});
    } catch (const std::exception& e) {
        std::fprintf(stderr, "service_host: %s\n", e.what());
        return 1;
    }
}
