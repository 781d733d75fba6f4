// Our signature check of an installer, as the update step runs it: the file is read into
// memory, then verified against its minisign signature and a public key.
// Usage: verify_bench FILE PUBKEY_FILE VERSION   (the signature is FILE.minisig, as for
// `minisign -V`). Prints the time to read the file and the wall and CPU time of the
// verification call as JSON, and exits 0 when the signature holds.
#include "update/signature.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sodium.h>
#include <span>
#include <string>
#include <vector>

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

// CPU time of this process: on a busy machine steadier than wall time.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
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
    // Filled the way the update step fills it: chunks appended to a vector (the download's
    // write callback), so the pages are first written from user space. On the benchmark
    // machines' shadow-paged guests, pages first written by the kernel (one big read())
    // cost an extra fault-like trap each on the first user-space pass, which would be
    // charged to the verification.
    std::vector<unsigned char> bytes;
    {
        std::ifstream in(argv[1], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[1]);
            return 1;
        }
        std::vector<char> chunk(1 << 16);
        while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount()) {
            bytes.insert(bytes.end(), chunk.data(), chunk.data() + in.gcount());
        }
    }
    std::span<const unsigned char> data(bytes);
    const std::string signature_text = base64(*signature);
    const std::string pubkey_text = base64(*pubkey);
    auto t1 = Clock::now();
    const double c1 = cpu_seconds();
    auto verified = nimbrel::verify_signature(data, signature_text, pubkey_text, argv[3]);
    const double c2 = cpu_seconds();
    auto t2 = Clock::now();
    if (!verified) {
        std::fprintf(stderr, "verification failed: %s\n", verified.error().c_str());
        return 1;
    }
    std::printf("{\"read_s\": %.6f, \"verify_s\": %.6f, \"verify_cpu_s\": %.6f}\n",
                std::chrono::duration<double>(t1 - t0).count(),
                std::chrono::duration<double>(t2 - t1).count(), c2 - c1);
    return 0;
}
