# SPDX-License-Identifier: GPL-2.0-or-later
# The three commands of the README:
#   make demo   set up, build and start the demo on the terminal simulator:
#               only the build's packages, only the demo's two executables
#   make test   set up, build and run every test: the suite, the same suite
#               under AddressSanitizer + UndefinedBehaviorSanitizer, and each
#               fuzz target for a bounded time; every package list
#   make dist   the release files in dist/, from the last commit
BUILD ?= build
JOBS ?= $(shell nproc)
# Tests: twice the cores, since most emulator tests wait on their guest's
# screen more than they compute.
TEST_JOBS ?= $(shell echo $$(( 2 * $$(nproc) )))
FUZZ_SECONDS ?= 60
# The demo needs the compiler, CMake, Ninja, ncurses and toml++; the tests
# need every list in scripts/packages/.
DEMO_PACKAGES = scripts/packages/build.txt
DEMO_TARGETS = kestrivo-sim kestrivo-cvt
# kestrivo-sim's options for the demo, e.g. --speed 4.
DEMO_OPTIONS ?=
# A program source that does not build for DOS fails the build, also in a
# build folder configured before; DOS_TOLERANT=ON only when asked.
DOS_TOLERANT ?= OFF

.PHONY: all setup setup-demo build test test-suite test-sanitize test-fuzz demo dist clean

all: build

setup:
	bash scripts/setup.sh

setup-demo:
	bash scripts/setup.sh $(DEMO_PACKAGES)

# The tests are asked for: a missing GoogleTest is an error here.
build: setup
	cmake -S . -B $(BUILD) -G Ninja -DKESTRIVO_BUILD_TESTS=ON -DKESTRIVO_DOS_TOLERANT=$(DOS_TOLERANT)
	cmake --build $(BUILD) -j $(JOBS)

# The three in turn; the sanitized and fuzzing builds beside the suite.
test: build
	DOS_TOLERANT=$(DOS_TOLERANT) bash scripts/test_all.sh $(BUILD) $(TEST_JOBS) $(FUZZ_SECONDS)

test-suite: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

test-sanitize: setup
	TEST_JOBS=$(TEST_JOBS) DOS_TOLERANT=$(DOS_TOLERANT) bash scripts/test_sanitize.sh $(BUILD)-sanitize

test-fuzz: setup
	bash scripts/fuzz.sh $(FUZZ_SECONDS)

demo: setup-demo
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS) --target $(DEMO_TARGETS)
	scripts/demo.sh $(BUILD) $(DEMO_OPTIONS)

# The package, the images, KESTRIVO.EXE, the source and their checksums,
# the same byte for byte at every build of one commit (scripts/dist.sh).
dist:
	bash scripts/setup.sh $(DEMO_PACKAGES) scripts/packages/dist.txt
	JOBS=$(JOBS) bash scripts/dist.sh

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-fuzz dist
