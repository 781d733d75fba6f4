// The scripted HTTPS update server (update_server.py) run for one test.
#pragma once

#include "support/child.h"
#include "support/test_ca.h"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace nimbrel::test {

class UpdateServer {
public:
    // `routes`: path -> list of responses (see update_server.py); on `port` (or any free one)
    // of `address`. Throws when it cannot listen there.
    UpdateServer(const std::filesystem::path& folder, const ServerCert& cert,
                 const nlohmann::json& routes, int port = 0,
                 const std::string& address = "127.0.0.1");

    int port() const { return m_port; }
    // "https://127.0.0.1:<port>" + path
    std::string url(const std::string& path) const;
    // The requests received so far: {"path", "headers"} each.
    std::vector<nlohmann::json> requests() const;

private:
    std::filesystem::path m_log;
    std::unique_ptr<Child> m_process;
    int m_port = 0;
};

} // namespace nimbrel::test
