# Convenience front end over CMake and CTest.
#   make          configure and build into build/
#   make test     bootstrap, then build and run every test, plainly and under ASan+UBSan
#   make asan     build the sanitizer tree only (build-asan/)
#   make tsan     build the ThreadSanitizer tree only (build-tsan/)
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
FUZZ_SECONDS ?= 60

.PHONY: all build asan tsan test test-plain test-asan test-tsan bootstrap demo fuzz bench clean format-check format

all: build

bootstrap:
	bash scripts/bootstrap

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=address,undefined $(CMAKE_ARGS)

$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=thread $(CMAKE_ARGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

asan: $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

tsan: $(TSAN_BUILD)/build.ninja
	cmake --build $(TSAN_BUILD) -j $(JOBS)

# Tests run with a throw-away store folder, so none of them can reach the user's own store.
RUN_CTEST = store=$$(mktemp -d) && KVARCHIV_STORE=$$store ctest --output-on-failure -j $(JOBS)

test-plain: build
	cd $(BUILD) && $(RUN_CTEST); rc=$$?; rm -rf "$$store"; exit $$rc

test-asan: asan
	cd $(ASAN_BUILD) && $(RUN_CTEST); rc=$$?; rm -rf "$$store"; exit $$rc

# The threaded families (encoder, streaming decoder, platform threads) under ThreadSanitizer.
test-tsan: tsan
	cd $(TSAN_BUILD) && $(RUN_CTEST) -L 'encode|decode|integration|platform|api|logging'; rc=$$?; rm -rf "$$store"; exit $$rc

test: bootstrap
	$(MAKE) test-plain
	$(MAKE) test-asan
	$(MAKE) test-tsan

demo: bootstrap
	$(MAKE) build
	$(BUILD)/bin/kvarchiv demo

# Every fuzz target for FUZZ_SECONDS on the committed corpus (clang, its own build-fuzz tree).
fuzz: bootstrap
	bash fuzz/run_fuzzers.sh $(FUZZ_SECONDS)

# Whole archives through the public interface against the sum of their stages and the peers.
bench: bootstrap build
	cmake --build $(BUILD) --target bench

# The sources against the committed .clang-format (format rewrites them in that style).
format-check: bootstrap
	bash scripts/format-check

format: bootstrap
	bash scripts/format-check --fix

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD)

# The Windows DLLs from the same sources, cross-built with mingw-w64 (build-windows/); the tests
# run under Wine. libcrypto is cross-built once into build-windows/openssl and kept there.
WIN_BUILD  ?= build-windows
WIN_JOBS   ?= $(JOBS)

.PHONY: bootstrap-windows windows windows-test

bootstrap-windows: bootstrap
	bash scripts/bootstrap-windows

$(WIN_BUILD)/openssl/.built:
	bash scripts/build-windows-openssl $(WIN_BUILD)/openssl $(WIN_JOBS)

$(WIN_BUILD)/build.ninja: $(WIN_BUILD)/openssl/.built
	cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake $(CMAKE_ARGS)

windows: bootstrap-windows
	$(MAKE) $(WIN_BUILD)/build.ninja
	cmake --build $(WIN_BUILD) -j $(WIN_JOBS)

# The test programs that do not need the Linux stand-in, and the interoperation test (archives
# from the Linux build read by the Windows build and the reverse), under wine64 in a Wine prefix of
# the build tree.
WINE ?= $(shell command -v wine64 2>/dev/null || echo /usr/lib/wine/wine64)
WIN_PREFIX = $(abspath $(WIN_BUILD))/wineprefix
WIN_ENV = WINEPREFIX=$(WIN_PREFIX) WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

windows-test: windows build
	cmake $(WIN_BUILD) -DKV_LINUX_BUILD_DIR=$(abspath $(BUILD))
	cmake --build $(WIN_BUILD) --target windows_tests -j $(WIN_JOBS)
	test -f $(WIN_PREFIX)/system.reg || $(WIN_ENV) $(WINE) wineboot -i
	cd $(WIN_BUILD) && $(WIN_ENV) ctest --output-on-failure -j $(WIN_JOBS) -L windows
