# make demo   install what is missing, build, run the tour over examples/*.volp
# make test   install what is missing, build, run the C++ and Python tests
# make bench  benchmarks against the peers (not part of the tests)
# make fuzz   build the libFuzzer harnesses with clang and run each FUZZ_TIME seconds
# make examples-wasm   rebuild the example marker module from its C source (clang-19)

PYTHON    ?= python3
BUILD     ?= build
FUZZ_BUILD ?= build-fuzz
FUZZ_TIME ?= 60
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
PKG       := $(abspath $(BUILD))/pkg

export PYTHONPATH := $(PKG)$(if $(PYTHONPATH),:$(PYTHONPATH))

.PHONY: all deps build test test-cpp test-python demo bench fuzz examples-wasm install clean

all: build

deps:
	@PYTHON=$(PYTHON) sh tools/deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=Release \
	  -DVOLP_BUILD_TESTS=ON -DPython_EXECUTABLE=$$(command -v $(PYTHON))

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test-cpp: build
	cd $(BUILD) && ctest --output-on-failure

test-python: build
	$(PYTHON) -m pytest -q tests/python

test: test-cpp test-python

demo: build
	$(PYTHON) examples/tour.py examples/*.volp

bench: build
	@PYTHON=$(PYTHON) sh tools/deps.sh bench
	$(PYTHON) bench/run_all.py

fuzz:
	@PYTHON=$(PYTHON) sh tools/deps.sh fuzz
	cmake -S fuzz -B $(FUZZ_BUILD) $(GENERATOR) -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	FUZZ_TIME=$(FUZZ_TIME) FUZZ_BUILD=$(FUZZ_BUILD) sh fuzz/run.sh

# The example marker package's module, built from C for wasm32 with no libc
# and no imports; the result is committed next to its source.
EXAMPLE_MODULE := examples/packages/volp_packages/@examples/text/src
examples-wasm:
	@PYTHON=$(PYTHON) sh tools/deps.sh wasm
	clang-19 --target=wasm32 -nostdlib -O2 -Wall -Wextra -Wl,--no-entry \
	  -Wl,--export=volp_markers -Wl,--export=volp_alloc -Wl,--export=volp_apply \
	  -o $(EXAMPLE_MODULE)/main.wasm $(EXAMPLE_MODULE)/text.c

install: deps
	$(PYTHON) -m pip install .

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
