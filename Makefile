# Thin wrapper over CMake. `make run` and `make test` each do their own set-up: `make run`
# installs only what building and running the programs needs (scripts/install-deps run), `make
# test` the rest as well.
JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory
CMAKE_FLAGS ?=
# Warnings are errors in these builds (and so in CI); WERROR=OFF builds on regardless.
WERROR ?= ON
CTEST_FLAGS ?= --output-on-failure --no-tests=error -j$(JOBS)

.PHONY: all deps build release format format-check run-targets test quick asan tsan fuzz run run-gui bench install deb clean

all: build

deps:
	@scripts/install-deps run gui test

build: deps
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=$(WERROR) -DCORVANE_TESTS=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j$(JOBS)

# The optimised configuration a packager builds: the optimiser's extra warnings must stay away too.
release: deps
	@cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DCORVANE_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-release -j$(JOBS)

# The tree's one format (.clang-format): format rewrites the sources, format-check (run by CI)
# names every file that differs and fails.
FORMAT_FILES = git ls-files -- '*.cpp' '*.h'
format: deps
	@$(FORMAT_FILES) | xargs clang-format -i
format-check: deps
	@$(FORMAT_FILES) | xargs clang-format --dry-run -Werror

test: build
	ctest --test-dir build $(CTEST_FLAGS)

# Everything but the tests labelled slow (time-outs, exhaustion, the soak).
quick: build
	ctest --test-dir build $(CTEST_FLAGS) -LE slow

# Every test runs under both sanitizers; a test that truly cannot would carry the label
# no-sanitize and say why beside it.
asan: deps
	@cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=address -DCORVANE_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-asan -j$(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/sanitizers/lsan.supp \
	  ctest --test-dir build-asan $(CTEST_FLAGS) -LE no-sanitize

tsan: deps
	@cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=thread -DCORVANE_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-tsan -j$(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/sanitizers/tsan.supp \
	  ctest --test-dir build-tsan $(CTEST_FLAGS) -LE no-sanitize

# libFuzzer targets (tests/fuzz), built with clang into build-fuzz/ and each run for FUZZ_SECONDS
# from its seeds in tests/fuzz/corpus/<target>; what they find lands in build-fuzz/artifacts/.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS = fuzz_settings fuzz_query_parse fuzz_run_query fuzz_book_index fuzz_session \
  fuzz_service fuzz_status fuzz_abook_source fuzz_ph_reply fuzz_inet_text fuzz_ph_web \
  fuzz_proxy_header
fuzz:
	@scripts/install-deps run gui test fuzz
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=address \
	  -DCORVANE_FUZZ=ON -DCORVANE_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	@cmake --build build-fuzz -j$(JOBS) --target fuzz_targets
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p build-fuzz/corpus/$$t build-fuzz/artifacts/$$t; \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
	  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	    build-fuzz/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	    -artifact_prefix=build-fuzz/artifacts/$$t/ build-fuzz/corpus/$$t tests/fuzz/corpus/$$t \
	    2>build-fuzz/artifacts/$$t.log || { tail -40 build-fuzz/artifacts/$$t.log; exit 1; }; \
	  grep -E '^stat::number_of_executed_units' build-fuzz/artifacts/$$t.log || true; \
	done

# The demo needs the programs, not the tests: on a fresh machine it is up much sooner. The tests
# stay configured where GoogleTest is installed (a tree that `make test` set up keeps them);
# without it the build goes without them.
RUN_TARGETS = corvane-host corvaneh wsock32 ph ph-web abook demo_addressbook
RUN_TESTS = $(if $(wildcard /usr/include/gtest/gtest.h),ON,OFF)
run-targets:
	@cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=$(WERROR) \
	  -DCORVANE_TESTS=$(RUN_TESTS) $(CMAKE_FLAGS) >/dev/null
	@cmake --build build -j$(JOBS) --target $(RUN_TARGETS) $(RUN_EXTRA_TARGETS)

run:
	@scripts/install-deps run
	@$(MAKE) run-targets
	@scripts/run-demo

# The desktop display is a library of its own that --gui loads.
run-gui:
	@scripts/install-deps run gui
	@$(MAKE) run-targets RUN_EXTRA_TARGETS=corvane_display_sdl
	@scripts/run-demo --gui

# Figures from the optimised build, as it is packaged.
bench: release
	@scripts/install-bench-deps
	@BENCH_BIN=$(CURDIR)/build-release/bin bench/run

# make install PREFIX=/usr/local DESTDIR=/tmp/stage: the programs, libraries, manual and service
# files under DESTDIR/PREFIX (the service files under /etc and /var for PREFIX=/usr).
PREFIX ?= /usr/local
install: build
	DESTDIR=$(DESTDIR) cmake --install build --prefix $(PREFIX) --strip

# build/corvane*_<version>_<arch>.deb: one package a component (packaging/CMakeLists.txt)
deb: build
	cd build && cpack -G DEB

clean:
	rm -rf build build-asan build-tsan build-fuzz build-release
