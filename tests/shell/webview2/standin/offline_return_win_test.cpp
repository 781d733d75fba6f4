// The real nimbrel.exe with the stand-in runtime, its service origin answering over real HTTPS
// (service_host): the offline page stands in for the service while the runtime cannot load it,
// and the program's own quiet request of the service root (WinHTTP, the system's trust) brings
// the window back.
#include "driver.h"
#include "shell/webview2/webview2_api.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <wincrypt.h>

namespace nimbrel::test {
namespace {

constexpr char kServiceRoot[] = "https://nimbrel.example/";
constexpr char kOffline[] = "https://nimbrel-app.invalid/index.html";

std::string from_host(const wchar_t* name) {
    const auto value = environment_value(name);
    return value ? to_utf8(*value) : std::string();
}

// Trusts the test CA for as long as it lives: the current user's root store, where Wine's
// chain engine looks (the system's bundle is read into the machine's store once per Wine
// session, maybe before this test's namespace).
class TrustedCa {
public:
    explicit TrustedCa(const std::string& pem) {
        DWORD size = 0;
        if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size,
                                    nullptr, nullptr)) {
            return;
        }
        std::vector<BYTE> der(size);
        ::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size,
                               nullptr, nullptr);
        m_store = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                                  L"Root");
        if (m_store != nullptr) {
            ::CertAddEncodedCertificateToStore(m_store, X509_ASN_ENCODING, der.data(), size,
                                               CERT_STORE_ADD_REPLACE_EXISTING, &m_cert);
        }
    }
    TrustedCa(const TrustedCa&) = delete;
    TrustedCa& operator=(const TrustedCa&) = delete;
    ~TrustedCa() {
        if (m_cert != nullptr) {
            ::CertDeleteCertificateFromStore(m_cert); // also frees it
        }
        if (m_store != nullptr) {
            ::CertCloseStore(m_store, 0);
        }
    }
    bool trusted() const { return m_cert != nullptr; }

private:
    HCERTSTORE m_store = nullptr;
    PCCERT_CONTEXT m_cert = nullptr;
};

std::vector<json> requests_seen() {
    std::vector<json> out;
    std::ifstream in(from_host(L"NIMBREL_TEST_REQUESTS"));
    for (std::string line; std::getline(in, line);) {
        out.push_back(json::parse(line));
    }
    return out;
}

TEST(StandInProgram, the_offline_page_gives_way_to_the_service_root_once_the_service_answers) {
    const std::string ca_file = from_host(L"NIMBREL_TEST_CA_FILE");
    ASSERT_FALSE(ca_file.empty()) << "run this under service_host";
    const TrustedCa ca(read_file(ca_file));
    ASSERT_TRUE(ca.trusted());

    // The runtime finds no network for the service; the service itself is up.
    StandInProgram program(StandInProgram::with(
        json::array({{{"do", "outcome"},
                      {"prefix", kServiceRoot},
                      {"status", COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED},
                      {"http", 0}}})));
    const json failed =
        program.wait_for({{"what", "navigation completed"},
                          {"uri", kServiceRoot},
                          {"status", COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED}});
    ASSERT_FALSE(failed.is_null());
    const json offline =
        program.wait_for({{"what", "Navigate"}, {"uri", kOffline}}, failed.at("n"));
    ASSERT_FALSE(offline.is_null());
    const json shown = program.wait_for(
        {{"what", "document"}, {"uri", kOffline}, {"error_page", false}}, offline.at("n"));
    ASSERT_FALSE(shown.is_null());
    // From now on the runtime loads the service as well.
    program.send({{"do", "outcome"}, {"prefix", kServiceRoot}, {"status", 0}, {"http", 200}});

    const json back =
        program.wait_for({{"what", "Navigate"}, {"uri", kServiceRoot}}, shown.at("n"));
    ASSERT_FALSE(back.is_null()) << program.output();
    EXPECT_FALSE(program
                     .wait_for({{"what", "document"}, {"uri", kServiceRoot}, {"error_page", false}},
                               back.at("n"))
                     .is_null());
    // What brought it back: the program's own request of the service root, answered (the
    // update client asks the same origin for its own path).
    const auto requests = requests_seen();
    EXPECT_TRUE(std::ranges::any_of(requests, [](const json& request) {
        return request.at("path") == "/" &&
               request.at("headers").value("User-Agent", "") == "Nimbrel";
    })) << json(requests).dump();
}

} // namespace
} // namespace nimbrel::test
