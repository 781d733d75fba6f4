/*
 * Runs the Python server as a child process and talks to it through files and its standard output:
 * routes go in as JSON, the port comes back as a line, and requests are read from a log.
 */
#include "update/support/update_server.h"

#include "support/scratch_dir.h"

#include <fstream>
#include <stdexcept>

namespace nimbrel::test {

UpdateServer::UpdateServer(const std::filesystem::path& folder, const ServerCert& cert,
                           const nlohmann::json& routes, int port, const std::string& address)
    : m_log(folder / "requests.log") {
    auto routes_file = folder / "routes.json";
    write_file(routes_file, routes.dump());
    // Emptied before the child starts, so requests() finds nothing left by an earlier server in
    // the same folder.
    write_file(m_log, "");
    m_process = std::make_unique<Child>(
        Child::start({NIMBREL_PYTHON3,
                      std::string(NIMBREL_SOURCE_DIR) + "/tests/update/support/update_server.py",
                      cert.cert.string(), cert.key.string(), routes_file.string(), m_log.string(),
                      std::to_string(port), address},
                     ChildOptions{.in = Stream::Null, .err = Stream::Null}));
    // Blocks until the child prints its port, the only way to learn it when `port` is 0.
    const auto listening = m_process->read_line();
    if (!listening) {
        throw std::runtime_error("the update server did not start");
    }
    m_port = std::stoi(*listening);
}

std::string UpdateServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(m_port) + path;
}

// Rereads the whole log on each call; a line that is not valid JSON makes parse throw.
std::vector<nlohmann::json> UpdateServer::requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(m_log);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

} // namespace nimbrel::test
