// The machine configuration file: `xem_may` loads it on every call, `luu_may` writes it.
#include "runner/cau_hinh.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

const nimbrel::CauHinh kRecord{
    .nut = "node-7f3a",
    .token = "tok_9b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e",
    .trung_tam = "https://central.nimbrel.example/",
};

// A private data folder, with the per-user folders pointed into it so that the token key the
// write makes stays there too.
const std::filesystem::path& folder() {
    static const std::filesystem::path dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "cau-hinh-bench-XXXXXX");
        std::filesystem::path p = mkdtemp(tmpl.data());
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
            setenv(var, p.c_str(), 1);
        }
        return p;
    }();
    return dir;
}

void cau_hinh_parse(benchmark::State& state) {
    const std::string bytes = nimbrel::format_machine_config(kRecord);
    for (auto _ : state) {
        auto r = nimbrel::parse_machine_config(bytes);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(cau_hinh_parse);

void cau_hinh_format(benchmark::State& state) {
    for (auto _ : state) {
        auto s = nimbrel::format_machine_config(kRecord);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(cau_hinh_format);

void cau_hinh_write(benchmark::State& state) {
    for (auto _ : state) {
        auto r = nimbrel::write_machine_config(kRecord, folder());
        if (!r) {
            state.SkipWithError(r.error().c_str());
            break;
        }
    }
}
BENCHMARK(cau_hinh_write);

// A load that reads and parses the file every time, then unprotects the token.
void cau_hinh_load(benchmark::State& state) {
    if (!nimbrel::write_machine_config(kRecord, folder())) {
        state.SkipWithError("write failed");
        return;
    }
    for (auto _ : state) {
        auto r = nimbrel::load_machine_config(folder());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(cau_hinh_load);

// What xem_may does: the file is unchanged, so the load only checks its identity under the
// lock and unprotects the token.
void cau_hinh_load_unchanged(benchmark::State& state) {
    nimbrel::CauHinhFile file;
    if (!file.write(kRecord, folder())) {
        state.SkipWithError("write failed");
        return;
    }
    for (auto _ : state) {
        auto r = file.load(folder());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(cau_hinh_load_unchanged);

} // namespace
