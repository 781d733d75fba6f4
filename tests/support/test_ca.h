// A certificate authority made for one test with the openssl tool, and server certificates
// it signed.
#pragma once

#include <filesystem>
#include <string>

namespace nimbrel::test {

struct ServerCert {
    std::filesystem::path cert;
    std::filesystem::path key;
};

class TestCa {
public:
    explicit TestCa(const std::filesystem::path& folder);

    const std::filesystem::path& ca_file() const { return m_ca; }
    // A server certificate for the given subjectAltName, e.g. "IP:127.0.0.1".
    ServerCert issue(const std::string& name, const std::string& alt_names) const;

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_ca;
    std::filesystem::path m_ca_key;
};

} // namespace nimbrel::test
