// Our installer download, as the update step runs it: into memory, with the progress rule of
// the update page. Usage: download_bench URL. Prints what arrived, how many progress reports
// there were and the process's peak resident memory, as JSON.
#include "update/download.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: download_bench URL\n");
        return 2;
    }
    nimbrel::DownloadOptions options;
    options.url = argv[1];
    std::uint64_t reports = 0;
    std::int64_t last_percentage = -1;
    auto t0 = std::chrono::steady_clock::now();
    auto body = nimbrel::download_installer(options, [&](std::int64_t percentage, std::uint64_t) {
        ++reports;
        last_percentage = percentage;
    });
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!body) {
        std::fprintf(stderr, "download failed: %s\n", body.error().c_str());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"bytes\": %zu, \"seconds\": %.6f, \"progress_reports\": %llu, "
                "\"last_percentage\": %lld, \"peak_rss_kib\": %ld}\n",
                body->size(), seconds, static_cast<unsigned long long>(reports),
                static_cast<long long>(last_percentage), usage.ru_maxrss);
    return 0;
}
