# The two commands: `make run` and `make test`. CMake + Ninja do the work underneath.
BUILD      ?= build
TEST_BUILD ?= build-test
PREFIX     ?= /usr/local
DESTDIR    ?=
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
# The project's version, from project() in CMakeLists.txt: packages carry it.
VERSION    := $(shell sed -n 's/^project(zorvo VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)

.PHONY: all deps fuzz-deps build run test format install package bench fuzz clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target zorvo

run: build
	./$(BUILD)/zorvo

$(TEST_BUILD)/build.ninja: | deps
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZORVO_SANITIZE=ON $(CMAKE_ARGS)

test: deps $(TEST_BUILD)/build.ninja
	cmake --build $(TEST_BUILD) -j $(JOBS)
	ctest --test-dir $(TEST_BUILD) --output-on-failure -j $(JOBS)

# Applies .clang-format to every C and C++ file; `make test` fails on a file
# that does not follow it.
format: deps
	scripts/format

install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix $(PREFIX)

# Configured again each time: the package's version report shows the
# project's version and the commit checked out now.
package: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) -DZORVO_VERSION=$(VERSION) $(CMAKE_ARGS)
	cmake --build $(BUILD) --target zorvo
	cd $(BUILD) && cpack -G DEB
	@if command -v lintian >/dev/null 2>&1; then \
	  lintian --fail-on error $(BUILD)/zorvo_$(VERSION)_*.deb; \
	else echo "lintian not installed: the package was not checked"; fi

bench: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target zorvo zorvo_bench
	bench/run $(BUILD)

# Fuzzing with clang's libFuzzer in its own build tree: each target runs for
# FUZZ_SECONDS on its seed corpus (see fuzz/run).
FUZZ_BUILD   ?= build-fuzz
FUZZ_SECONDS ?= 60

fuzz-deps: deps
	@scripts/install-deps clang libclang-rt-dev

$(FUZZ_BUILD)/build.ninja: | fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DZORVO_FUZZ=ON -DZORVO_TESTS=OFF $(CMAKE_ARGS)

fuzz: fuzz-deps $(FUZZ_BUILD)/build.ninja
	cmake --build $(FUZZ_BUILD) --target zorvo_fuzz
	fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(TEST_BUILD) $(FUZZ_BUILD)
