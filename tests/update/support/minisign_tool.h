// Keys and signatures made by the real minisign tool, in the forms the update client reads.
#pragma once

#include <filesystem>
#include <string>

namespace nimbrel::test {

struct MinisignKey {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    std::string pubkey; // base64 of the public-key file: the update setting's form
};

// A password-less key pair in `folder`, files named after `name`.
MinisignKey make_minisign_key(const std::filesystem::path& folder, const std::string& name);

enum class SignatureFormat { Prehashed, Legacy };

// Signs `file`; returns base64 of the signature file (the manifest's form). Without a trusted
// comment minisign writes its default one (timestamp and file name).
std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file,
                          SignatureFormat format, const std::string& trusted_comment = "");

std::string base64(const std::string& bytes);
std::string unbase64(const std::string& text);

} // namespace nimbrel::test
