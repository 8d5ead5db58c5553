# The two commands of the README:
#   make demo  installs what is needed, builds, and serves the sample library on localhost
#   make test  installs what is needed, builds (plus a sanitizer build of the tests) and runs every test
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
PORT ?= 8080

.PHONY: deps build asan-build test demo bench clean

deps:
	./scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

asan-build: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTAVORIN_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test: build asan-build
	./scripts/run-tests $(BUILD) $(ASAN_BUILD)

demo: build
	./scripts/demo $(BUILD) $(PORT)

bench: build
	./bench/run-all $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)
