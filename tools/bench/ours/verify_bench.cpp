// Our signature check of an installer, as the update step runs it: the file is read into
// memory, then verified against its minisign signature and a public key.
// Usage: verify_bench FILE PUBKEY_FILE VERSION   (the signature is FILE.minisig, as for
// `minisign -V`). Prints {"read_s":..,"verify_s":..} and exits 0 when the signature holds.
#include "update/signature.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sodium.h>
#include <span>
#include <string>

namespace {

std::optional<std::string> read_text(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The update settings carry key and signature files as base64 of the whole file.
std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: verify_bench FILE PUBKEY_FILE VERSION\n");
        return 2;
    }
    if (sodium_init() < 0) {
        return 1;
    }
    const std::string sig_path = std::string(argv[1]) + ".minisig";
    auto signature = read_text(sig_path.c_str());
    auto pubkey = read_text(argv[2]);
    if (!signature || !pubkey) {
        std::fprintf(stderr, "cannot read the signature or the public key\n");
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    // Left uninitialised: the read fills it, and zeroing 100 MB first would only add time.
    std::unique_ptr<unsigned char[]> buffer;
    std::size_t size = 0;
    {
        std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        size = static_cast<std::size_t>(in.tellg());
        buffer = std::make_unique_for_overwrite<unsigned char[]>(size);
        in.seekg(0);
        in.read(reinterpret_cast<char*>(buffer.get()), static_cast<std::streamsize>(size));
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
    }
    std::span<const unsigned char> data(buffer.get(), size);
    auto t1 = Clock::now();
    auto verified = nimbrel::verify_signature(data, base64(*signature), base64(*pubkey), argv[3]);
    auto t2 = Clock::now();
    if (!verified) {
        std::fprintf(stderr, "verification failed: %s\n", verified.error().c_str());
        return 1;
    }
    std::printf("{\"read_s\": %.6f, \"verify_s\": %.6f}\n",
                std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t2 - t1).count());
    return 0;
}
