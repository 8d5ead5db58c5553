# The two commands of the README:
#   make demo  installs what is needed, builds the programs, the reader and the sample library, and serves it
#   make test  installs what is needed, builds (plus a sanitizer build of the tests), runs every test and
#              checks that clang compiles every product source (scripts/clang-check)
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
PORT ?= 8080
# The builds below are make processes of their own: their "Entering directory" lines are noise here.
MAKEFLAGS += --no-print-directory
# A new build folder is made for Ninja when it is there (scripts/install-deps installs it): with some four
# hundred test programs per build, make's pass over every target's folder costs minutes that Ninja does not.
# A folder made before keeps its generator.
generator = $$(test -e $(1)/CMakeCache.txt || ! command -v ninja >/dev/null || echo -G Ninja)

.PHONY: deps build programs asan-build test demo bench clean

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# What the demo runs: the daemon, the engine, the compiled sample library, and the reader program mvt with
# its library and the X font folder of the TeX fonts; no test programs.
programs: deps
	cmake -S . -B $(BUILD) $(call generator,$(BUILD)) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target tavorin tavorin-engine sample-books mvt tex-fonts help-books

asan-build: deps
	cmake -S . -B $(ASAN_BUILD) $(call generator,$(ASAN_BUILD)) -DCMAKE_BUILD_TYPE=Debug -DTAVORIN_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

# The clang check runs even when a test failed, and a failure of either fails the target.
test: build asan-build
	status=0; \
	./scripts/run-tests $(BUILD) $(ASAN_BUILD) $(JOBS) || status=1; \
	./scripts/clang-check $(BUILD) $(JOBS) || status=1; \
	exit $$status

demo: programs
	@./scripts/demo $(BUILD) $(PORT)

bench: build
	./bench/install-deps
	./bench/run-all $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
