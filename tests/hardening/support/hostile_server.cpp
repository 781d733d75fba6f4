/*
 * Starts a Python server as a child process and talks to it through two files and one line of
 * output. The constructor writes the listeners and routes to a JSON file, then reads back the
 * ports to build the origins. Requests come back through a log that is read afresh on each call,
 * so later calls can see more.
 */
#include "hardening/support/hostile_server.h"

#include "support/scratch_dir.h"

#include <fstream>
#include <stdexcept>

namespace nimbrel::test {

HostileServer::HostileServer(const std::filesystem::path& folder, const nlohmann::json& listeners,
                             const nlohmann::json& routes)
    : m_log(folder / "requests.log") {
    auto config = folder / "hostile-server.json";
    write_file(config, nlohmann::json{{"listeners", listeners}, {"routes", routes}}.dump());
    write_file(m_log, "");
    m_process = std::make_unique<Child>(Child::start(
        {NIMBREL_PYTHON3,
         std::string(NIMBREL_SOURCE_DIR) + "/tests/hardening/support/hostile_server.py",
         config.string(), m_log.string()},
        ChildOptions{.in = Stream::Null, .err = Stream::Null}));
    const auto line = m_process->read_line();
    if (!line) {
        throw std::runtime_error("the hostile server did not start");
    }
    auto ports = nlohmann::json::parse(*line);
    for (const auto& [name, listener] : listeners.items()) {
        // A silent listener has no "cert" either, so {"silent": true} gets an http origin.
        bool tls = listener.contains("cert");
        m_origins[name] = std::string(tls ? "https" : "http") +
                          "://127.0.0.1:" + std::to_string(ports.at(name).get<int>());
    }
}

std::string HostileServer::origin(const std::string& listener) const {
    // An unknown name throws std::out_of_range.
    return m_origins.at(listener);
}

std::vector<nlohmann::json> HostileServer::requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(m_log);
    for (std::string line; std::getline(in, line);) {
        out.push_back(nlohmann::json::parse(line));
    }
    return out;
}

std::size_t HostileServer::requests_to(const std::string& listener) const {
    std::size_t n = 0;
    for (const auto& r : requests()) {
        // The comparison adds 1 or 0; an unknown name gives 0 rather than throwing.
        n += r["listener"] == listener;
    }
    return n;
}

} // namespace nimbrel::test
