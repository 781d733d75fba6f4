// A certificate authority made for one test with the openssl tool, and server certificates
// it signed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace nimbrel::test {

// The kind of key the CA and its certificates get.
enum class KeyKind {
    P256,    // ECDSA on P-256
    Rsa2048, // RSA: Wine's check of ECDSA certificate signatures fails now and then
};

struct ServerCert {
    std::filesystem::path cert;
    std::filesystem::path key;
};

class TestCa {
public:
    explicit TestCa(const std::filesystem::path& folder, KeyKind kind = KeyKind::P256);

    const std::filesystem::path& ca_file() const { return m_ca; }
    // A server certificate for the given subjectAltName, e.g. "IP:127.0.0.1".
    ServerCert issue(const std::string& name, const std::string& alt_names) const;

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_ca;
    std::filesystem::path m_ca_key;
    std::vector<std::string> m_new_key; // openssl req's options for a new key of the kind
};

} // namespace nimbrel::test
