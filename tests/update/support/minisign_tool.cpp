/*
 * Makes key pairs and signatures by running the minisign command through run_tool, then returns
 * the files it wrote with one more layer of base64 around their whole text. A key has to be made
 * first, because signing passes its secret file's path to the tool. A nonzero exit status or text
 * that does not decode ends in a std::runtime_error.
 */
#include "update/support/minisign_tool.h"

#include "support/child.h"
#include "support/scratch_dir.h"

#include <sodium.h>
#include <stdexcept>
#include <vector>

namespace nimbrel::test {

std::string base64(const std::string& bytes) {
    // The length counts the closing NUL: 3 bytes need 4 characters plus 1, so 5. Empty input needs
    // 1, which the resize below turns into an empty string.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the NUL
    return out;
}

std::string unbase64(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    // No ignore set and no end pointer are given, so even a trailing line break makes the decoding
    // fail.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        throw std::runtime_error("not base64");
    }
    out.resize(length);
    return out;
}

MinisignKey make_minisign_key(const std::filesystem::path& folder, const std::string& name) {
    MinisignKey key{folder / (name + ".pub"), folder / (name + ".key"), {}};
    if (run_tool({"minisign", "-G", "-W", "-p", key.public_file.string(), "-s",
                  key.secret_file.string()})
            .status != 0) {
        throw std::runtime_error("minisign -G failed");
    }
    key.pubkey = base64(read_file(key.public_file));
    return key;
}

std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file,
                          SignatureFormat format, const std::string& trusted_comment) {
    auto sig_file = file.string() + ".minisig";
    std::vector<std::string> argv{"minisign", "-S",          "-s", key.secret_file.string(),
                                  "-m",       file.string(), "-x", sig_file};
    // Without -l the tool picks its own default format.
    if (format == SignatureFormat::Legacy) {
        argv.emplace_back("-l");
    }
    if (!trusted_comment.empty()) {
        argv.emplace_back("-t");
        argv.push_back(trusted_comment);
    }
    if (run_tool(argv).status != 0) {
        throw std::runtime_error("minisign -S failed");
    }
    return base64(read_file(sig_file));
}

} // namespace nimbrel::test
