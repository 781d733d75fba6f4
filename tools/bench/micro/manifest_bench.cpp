// Reading the update manifest: every check reads one, and a periodic check runs every three
// hours for the whole life of the program.
#include "update/manifest.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

// Times reading a manifest from JSON text in memory and choosing an entry from the parsed result.
// Two benchmarks parse a whole body on each pass, one with four platform entries and one with a
// single top-level entry. The third parses once, then times only the choice. Bodies are built
// before the loops, so that work stays out of the figures.
std::string signature_text() {
    // The length of a real one: base64 of a four-line minisign signature file.
    return std::string(412, 'A') + "==";
}

std::string manifest_with_platforms() {
    const std::string sig = signature_text();
    return R"({"version":"v1.4.2","notes":"Sua loi va cai thien toc do","pub_date":"2026-11-30T08:15:00Z","platforms":{)"
           R"("linux-x86_64-setup":{"url":"https://nimbrel.example/releases/1.4.2/nimbrel-1.4.2.run","signature":")" +
           sig +
           R"("},"linux-x86_64":{"url":"https://nimbrel.example/releases/1.4.2/nimbrel-1.4.2.zip","signature":")" +
           sig +
           R"("},"windows-x86_64-nsis":{"url":"https://nimbrel.example/releases/1.4.2/nimbrel-1.4.2-setup.exe","signature":")" +
           sig +
           R"("},"windows-x86_64-msi":{"url":"https://nimbrel.example/releases/1.4.2/nimbrel-1.4.2.msi","signature":")" +
           sig + R"("}}})";
}

void manifest_read_with_four_platforms(benchmark::State& state) {
    const std::string body = manifest_with_platforms();
    for (auto _ : state) {
        auto m = nimbrel::read_manifest(body);
        // Marks the result as used, so the compiler cannot drop the parse as dead work.
        benchmark::DoNotOptimize(m);
    }
    // Total bytes over all passes, for a throughput figure: 1,000 passes over a 2,000-byte body
    // count as 2,000,000.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(manifest_read_with_four_platforms);

void manifest_read_top_level_entry(benchmark::State& state) {
    const std::string body =
        R"({"version":"1.4.2","url":"https://nimbrel.example/r/1.4.2.run","signature":")" +
        signature_text() + R"("})";
    for (auto _ : state) {
        auto m = nimbrel::read_manifest(body);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(manifest_read_top_level_entry);

void manifest_choose_entry(benchmark::State& state) {
    auto m = *nimbrel::read_manifest(manifest_with_platforms());
    // The body holds both linux-x86_64-setup and linux-x86_64, names these parts can spell.
    auto keys = nimbrel::platform_keys("linux", "x86_64", std::string("setup"));
    for (auto _ : state) {
        auto e = nimbrel::choose_entry(m, keys);
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(manifest_choose_entry);

} // namespace
