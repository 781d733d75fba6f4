// The hostile update server (hostile_server.py) run for one test: listeners with a trusted
// certificate, an untrusted one and one for another name, a plain HTTP listener and one that
// never speaks, all answering the same scripted routes.
#pragma once

#include "support/child.h"

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace nimbrel::test {

class HostileServer {
public:
    // `listeners`: name -> {"cert", "key"} (HTTPS), {} (plain HTTP) or {"silent": true};
    // `routes`: path -> response (see hostile_server.py).
    HostileServer(const std::filesystem::path& folder, const nlohmann::json& listeners,
                  const nlohmann::json& routes);

    // "https://127.0.0.1:<port>" (or "http://...") of a listener.
    std::string origin(const std::string& listener) const;
    // The requests received so far: {"listener", "path"} each.
    std::vector<nlohmann::json> requests() const;
    // How many requests reached the listener.
    std::size_t requests_to(const std::string& listener) const;

private:
    std::filesystem::path m_log;
    std::unique_ptr<Child> m_process;
    std::map<std::string, std::string> m_origins;
};

} // namespace nimbrel::test
