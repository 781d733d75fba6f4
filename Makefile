# The commands a developer runs. Each builds in build/<preset>.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
XVFB := xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp"

.PHONY: deps build test test-asan test-tsan run bench package fuzz clean lint

deps:
	scripts/setup-deps

build: deps
	cmake --preset dev >/dev/null
	cmake --build --preset dev -j$(JOBS)

# Every test under AddressSanitizer + UBSan, then the tests that cross threads under
# ThreadSanitizer. Tests that need a display share one Xvfb server.
test: deps test-asan test-tsan

test-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j$(JOBS)
	$(XVFB) ctest --preset asan -j$(JOBS)

test-tsan:
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j$(JOBS)
	$(XVFB) ctest --preset tsan -j$(JOBS)

# Builds the client for the demo service's origin (build/run), starts the demo service and the
# client. Without a display: runs under Xvfb and saves build/run/screenshot.png.
run: deps
	tools/demo-service/run

lint:
	scripts/lint

clean:
	rm -rf build
