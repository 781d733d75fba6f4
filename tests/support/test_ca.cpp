/*
 * Runs the openssl tool to make a self-signed CA on construction and, with issue(), server
 * certificates signed by it. Everything lies in the caller's folder, and issue() reads the CA's
 * certificate and key from there again, so the folder must stay as long as certificates are
 * issued.
 */
#include "support/test_ca.h"

#include "support/child.h"
#include "support/scratch_dir.h"

#include <stdexcept>

namespace nimbrel::test {
TestCa::TestCa(const std::filesystem::path& folder, KeyKind kind)
    : m_folder(folder), m_ca(folder / "ca.pem"), m_ca_key(folder / "ca.key"),
      m_new_key(kind == KeyKind::P256 ? std::vector<std::string>{"-newkey", "ec", "-pkeyopt",
                                                                 "ec_paramgen_curve:P-256"}
                                      : std::vector<std::string>{"-newkey", "rsa:2048"}) {
    std::vector<std::string> argv{"openssl", "req", "-x509"};
    argv.insert(argv.end(), m_new_key.begin(), m_new_key.end());
    // -nodes leaves the key unencrypted, so openssl asks for no passphrase.
    argv.insert(argv.end(),
                {"-nodes", "-keyout", m_ca_key.string(), "-out", m_ca.string(), "-days", "2",
                 "-subj", "/CN=Nimbrel Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    run_or_throw(argv);
}

ServerCert TestCa::issue(const std::string& name, const std::string& alt_names) const {
    // The name is both file stem and common name: issuing the same name twice overwrites the first
    // certificate and key.
    ServerCert out{m_folder / (name + ".pem"), m_folder / (name + ".key")};
    auto csr = m_folder / (name + ".csr");
    auto ext = m_folder / (name + ".ext");
    // The extensions go in at signing, through -extfile, since the request carries none.
    write_file(ext, "subjectAltName=" + alt_names +
                        "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    std::vector<std::string> argv{"openssl", "req"};
    argv.insert(argv.end(), m_new_key.begin(), m_new_key.end());
    argv.insert(argv.end(), {"-nodes", "-keyout", out.key.string(), "-out", csr.string(), "-subj",
                             "/CN=" + name});
    run_or_throw(argv);
    run_or_throw({"openssl", "x509", "-req", "-in", csr.string(), "-CA", m_ca.string(), "-CAkey",
                  m_ca_key.string(), "-CAcreateserial", "-out", out.cert.string(), "-days", "2",
                  "-extfile", ext.string()});
    return out;
}

} // namespace nimbrel::test
