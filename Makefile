# Convenience front end over CMake. `make test` builds everything from scratch and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all build test demo sanitize test-sanitize clean

all: build

build:
	cmake -S . -B $(BUILD) $(GENERATOR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Lists the bundled sample mailbox with the command-line tool.
demo: build
	$(BUILD)/tool/mboxfilter list tests/data/sample.mbox

test-sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DMBOXFILTER_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)"

clean:
	rm -rf build build-asan
