# The two commands of the README:
#   make demo   build and start the demo on the terminal simulator
#   make test   build and run every test
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build test demo clean

all: build

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

demo: build
	scripts/demo.sh $(BUILD)

clean:
	rm -rf $(BUILD)
