# The two commands of the README:
#   make demo   set up, build and start the demo on the terminal simulator
#   make test   set up, build and run every test: the suite, the same suite
#               under AddressSanitizer + UndefinedBehaviorSanitizer, and each
#               fuzz target for a bounded time
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all setup build test test-suite test-sanitize test-fuzz demo clean

all: build

setup:
	bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) -G Ninja
	cmake --build $(BUILD) -j $(JOBS)

test: test-suite test-sanitize test-fuzz

test-suite: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize: setup
	bash scripts/test_sanitize.sh $(BUILD)-sanitize

test-fuzz: setup
	bash scripts/fuzz.sh $(FUZZ_SECONDS)

demo: build
	scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-fuzz
