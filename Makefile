# The commands a developer runs. Each builds in build/<preset>.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
XVFB := xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset"

.PHONY: deps test-deps build test test-asan test-tsan test-fuzz test-windows coverage-windows run bench package package-windows fuzz clean lint

# Each task installs the Debian packages it needs (scripts/setup-deps TASK), no more.
deps:
	scripts/setup-deps

build:
	scripts/setup-deps build
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j$(JOBS)

# Every test under AddressSanitizer + UBSan, the lint, then the tests that cross threads under
# ThreadSanitizer, the fuzz targets briefly, then the Windows OS layer under Wine. Tests
# that need a display share one Xvfb server, which must not reset itself when its last client
# leaves (-noreset): a client connecting during a reset is dropped unanswered, and parallel
# tests' programs come and go all the time.
test: test-deps test-asan lint test-tsan test-fuzz test-windows

test-deps:
	scripts/setup-deps test

test-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j$(JOBS)
	$(XVFB) ctest --preset asan -j$(JOBS)

test-tsan:
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j$(JOBS)
	$(XVFB) ctest --preset tsan -j$(JOBS)

# Fuzz targets (clang, ASan + UBSan): each replays its seeds in fuzz/corpus/ and fuzzes on.
# `make test` gives each FUZZ_TEST_SECONDS, `make fuzz` FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 10

test-fuzz:
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j$(JOBS)
	FUZZ_SECONDS=$(FUZZ_TEST_SECONDS) ctest --preset fuzz -j$(JOBS) --timeout $$(($(FUZZ_TEST_SECONDS) + 300))

fuzz:
	scripts/setup-deps fuzz
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j$(JOBS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --preset fuzz -j$(JOBS) --timeout $$(($(FUZZ_SECONDS) + 300))

# The Windows OS layer, cross-built with mingw-w64 and run under Wine. The tests boot their
# Wine prefix (build/windows/wineprefix) once per run; the first boot takes a while. Those that
# open windows (label `window`) need Wine's X display, hence Xvfb.
test-windows:
	scripts/setup-deps windows
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j$(JOBS)
	$(XVFB) ctest --preset windows -j$(JOBS)

# The line coverage of the WebView2 backend (src/shell/webview2/) by the Windows tests of the web
# view under Wine, the stand-in runtime's included (docs/windows-standin.md): a --coverage build
# in build/windows-coverage; prints each file's figure and the total.
coverage-windows:
	scripts/setup-deps windows
	scripts/windows-coverage $(JOBS)

# Builds the client for the demo service's origin (build/run), starts the demo service and the
# client. DEMO_UPDATE=1 (default): the service also offers the next patch version, built in
# build/run/update and signed with the build's development key, and the client starts by
# updating itself to it; DEMO_UPDATE=0 skips that build and offers nothing. Without a display:
# runs under Xvfb and saves build/run/screenshot-update.png, screenshot-update-install.png (the
# update window) and screenshot.png (the page).
DEMO_UPDATE ?= 1

run:
	scripts/setup-deps run
	DEMO_UPDATE=$(DEMO_UPDATE) tools/demo-service/run

# Benchmarks: never part of `make test`, and a piece that does not build or run only leaves
# "not measured" in its row of BENCHMARKS.md. The client measured is a release build made for
# the benchmark's local HTTPS origin (build/bench); the size is that of the release preset's.
# The self-update figure builds two more release builds and their setup programs the first
# time (build/bench/update-releases, by tests/e2e/update_e2e_releases.sh).
# BENCH_RUNS: runs per figure, the table holds medians.
BENCH_RUNS ?= 5
# The origin the `bench` preset builds the client for.
BENCH_ORIGIN := https://localhost:47443

bench:
	scripts/setup-deps bench
	cmake --preset release >/dev/null
	cmake --build --preset release -j$(JOBS) --target nimbrel || echo "bench: the release client did not build"
	cmake --preset bench >/dev/null
	cmake --build --preset bench -j$(JOBS) -- -k 0 || echo "bench: some benchmark programs did not build"
	E2E_BUILD_JOBS=$(JOBS) python3 tools/bench/run_bench.py --runs $(BENCH_RUNS) --origin $(BENCH_ORIGIN)

# The Linux setup program from a release build, in build/release/package/ (packaging/package).
# Deployment values come from make variables or the environment (NIMBREL_SERVICE_ORIGIN,
# NIMBREL_APP_IDENTIFIER, NIMBREL_VERSION, NIMBREL_UPDATE_PUBKEY, NIMBREL_RUNNER_DIR); one not
# given keeps the value build/release already has. The example origin and identifier, and a
# build without NIMBREL_UPDATE_PUBKEY, are refused unless NIMBREL_ALLOW_EXAMPLE=1. Its last
# lines name the origin, identifier, version, key id and runner it packed. Then sign it:
# tools/release (docs/owner-settings.md).
PACKAGE_SETTINGS := NIMBREL_SERVICE_ORIGIN NIMBREL_APP_IDENTIFIER NIMBREL_VERSION \
                    NIMBREL_UPDATE_PUBKEY NIMBREL_RUNNER_DIR NIMBREL_ALLOW_EXAMPLE
# Handed over in the environment: a value is one argument whatever it holds (a key that base64
# wrapped over two lines included).
export $(PACKAGE_SETTINGS)

package:
	scripts/setup-deps package
	JOBS=$(JOBS) packaging/package release packaging/make-setup

# The Windows setup program (NSIS) from a release cross-build, in build/windows-release/package/,
# with the same deployment values and refusals as `make package`; then sign it: tools/release.
package-windows:
	scripts/setup-deps windows
	JOBS=$(JOBS) packaging/package windows-release packaging/make-setup-windows

# Formatting and clang-tidy over the asan build's compile commands (make test runs it after the
# asan tests).
lint:
	scripts/setup-deps lint
	[ -f build/asan/compile_commands.json ] || cmake --preset asan >/dev/null
	scripts/lint build/asan

clean:
	rm -rf build
