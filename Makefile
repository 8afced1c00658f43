# The developer's entry points. Each one installs what it needs first, so any of them works as the
# first command on a fresh machine.
PRESET ?= dev
BUILD_DIR := build/$(PRESET)

.PHONY: bootstrap build run test bench fuzz format clean

bootstrap:
	scripts/bootstrap

build: bootstrap
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)

# The program against the stand-in gateway (started on loopback and stopped afterwards). It builds
# only the program and the stand-in, and only what is out of date. VERBOSE=1 shows every log.
run:
	@VERBOSE=$(VERBOSE) scripts/run $(BUILD_DIR)

# Every test: core unit and integration tests, interface tests, end-to-end journeys.
test: bootstrap
	scripts/test

bench: bootstrap
	scripts/bench

# Every fuzz target for FUZZ_SECONDS each (instrumented build in build/fuzz).
FUZZ_SECONDS ?= 60
fuzz: bootstrap
	scripts/fuzz -t $(FUZZ_SECONDS)

format:
	git ls-files -- '*.c' '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
