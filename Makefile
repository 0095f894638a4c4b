# Convenience front end over CMake. `make demo` first installs what the build needs and is missing
# (scripts/setup.sh: Debian packages through apt-get, as root or through sudo), then builds and
# lists the bundled sample; `make test` builds what is out of date in $(BUILD) and runs every
# test. Nothing here deletes a build first: `make clean` does that.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
GENERATOR = $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")

.PHONY: all setup build test demo test-sanitize clean

all: build

# Installs cmake, ninja-build, g++, make, pkg-config and libgtest-dev where they are missing.
setup:
	scripts/setup.sh

build:
	cmake -S . -B $(BUILD) $(GENERATOR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Lists the bundled sample mailbox with the command-line tool, on a fresh machine too.
demo: setup
	$(MAKE) build
	$(BUILD)/tool/mboxfilter list tests/data/sample.mbox

# The same tests under AddressSanitizer and UBSan, in a Debug build (asserts on).
test-sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DMBOXFILTER_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug $(CMAKE_FLAGS)"

clean:
	rm -rf build build-asan
