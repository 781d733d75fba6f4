// Version parsing and order: the update check parses the manifest's version and compares it
// with the running one on every check.
#include "base/version.h"

#include <array>
#include <benchmark/benchmark.h>
#include <string_view>

namespace {

// Times parsing, ordering and percent-encoding of version strings. These texts mix plain versions,
// pre-releases and build suffixes; the parse and order benchmarks cycle through them, so their
// figures are averages over the mix.
constexpr std::array<std::string_view, 6> kTexts = {
    "0.1.26", "1.4.2", "1.2.0-beta.1", "1.2.0-beta.1+abc.7", "10.20.30-rc.1.2.3", "1.0.0+001",
};

void version_parse(benchmark::State& state) {
    std::size_t i = 0;
    for (auto _ : state) {
        // The index wraps: passes 0 to 5 take the texts in order and pass 6 starts again at
        // "0.1.26".
        auto v = nimbrel::parse_version(kTexts[i++ % kTexts.size()]);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(version_parse);

void version_parse_lenient_with_leading_v(benchmark::State& state) {
    for (auto _ : state) {
        auto v = nimbrel::parse_version_lenient("vv1.2.0-beta.1+abc");
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(version_parse_lenient_with_leading_v);

void version_order(benchmark::State& state) {
    std::array<nimbrel::Version, kTexts.size()> versions;
    for (std::size_t i = 0; i < kTexts.size(); ++i) {
        // Parsed ahead of the loop so only comparison is timed. The result is dereferenced
        // directly, so every text in kTexts must parse.
        versions[i] = *nimbrel::parse_version(kTexts[i]);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const auto& a = versions[i % versions.size()];
        // Pairs each version with its neighbour; at i = 5 the last is compared with the first.
        const auto& b = versions[(i + 1) % versions.size()];
        ++i;
        benchmark::DoNotOptimize(a <=> b);
    }
}
BENCHMARK(version_order);

void version_order_of_pre_releases_differing_last(benchmark::State& state) {
    // The two differ only in the eleventh pre-release identifier, 10 against 11, so a left-to
    // right comparison must pass ten equal ones first.
    auto a = *nimbrel::parse_version("1.2.3-rc.1.2.3.4.5.6.7.8.9.10");
    auto b = *nimbrel::parse_version("1.2.3-rc.1.2.3.4.5.6.7.8.9.11");
    for (auto _ : state) {
        benchmark::DoNotOptimize(a <=> b);
    }
}
BENCHMARK(version_order_of_pre_releases_differing_last);

void version_percent_encode(benchmark::State& state) {
    for (auto _ : state) {
        auto s = nimbrel::percent_encode_version("1.2.0-beta.1+abc.7");
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(version_percent_encode);

} // namespace
