# make demo   install what is missing, build, run the tour over examples/*.volp
# make test   install what is missing, build, run the C++ and Python tests
# make bench  benchmarks against the peers (not part of the tests)
# make fuzz   build the libFuzzer harnesses with clang and run each FUZZ_TIME seconds
# make test-sanitize   the core and the module built with ASan and UBSan, every
#             suite run against them (the Python process preloads the runtime)
# make examples-wasm   rebuild the example marker module from its C source (clang-19)

PYTHON    ?= python3
BUILD     ?= build
FUZZ_BUILD ?= build-fuzz
SAN_BUILD ?= build-sanitize
FUZZ_TIME ?= 60
JOBS      ?= $(shell nproc 2>/dev/null || echo 2)
GENERATOR := $(shell command -v ninja >/dev/null 2>&1 && echo "-G Ninja")
PKG       := $(abspath $(BUILD))/pkg

export PYTHONPATH := $(PKG)$(if $(PYTHONPATH),:$(PYTHONPATH))

.PHONY: all deps build test test-cpp test-python test-sanitize demo bench fuzz examples-wasm install clean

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

# The interpreter itself is not instrumented: the ASan runtime is preloaded
# into it, CPython's own allocator is bypassed so that ASan sees every
# object, and leak checking is left to the C++ suites (CPython keeps memory
# until exit by design). A failed allocation returns null, so that the
# MemoryError paths run as they do in production.
SAN_COMMON := allocator_may_return_null=1:detect_stack_use_after_return=1:strict_string_checks=1
SAN_ENV := ASAN_OPTIONS=$(SAN_COMMON) UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

$(SAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(SAN_BUILD) $(GENERATOR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1" -DVOLP_SANITIZE=ON \
	  -DVOLP_BUILD_TESTS=ON -DPython_EXECUTABLE=$$(command -v $(PYTHON))

test-sanitize: deps $(SAN_BUILD)/CMakeCache.txt
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && $(SAN_ENV) ctest --output-on-failure
	LD_PRELOAD=$$($$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' $(SAN_BUILD)/CMakeCache.txt) \
	  -print-file-name=libasan.so) PYTHONMALLOC=malloc VOLP_SANITIZE=1 \
	  ASAN_OPTIONS=$(SAN_COMMON):detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  PYTHONPATH=$(abspath $(SAN_BUILD))/pkg $(PYTHON) -m pytest -q tests/python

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
	rm -rf $(BUILD) $(FUZZ_BUILD) $(SAN_BUILD)
