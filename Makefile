# make demo: set up, build and run the demo.   make test: set up, build and run every test.
# make bench: velto against its peers (make bench-quick: small inputs, a minute or two).
SHELL := /bin/bash
# A pipeline fails when any command in it fails.
.SHELLFLAGS := -o pipefail -c
VENV := .venv
PY := $(VENV)/bin/python
SOURCES := $(shell find src -type f) CMakeLists.txt pyproject.toml tools/stub_docs.py
TEST_SOURCES := $(shell find tests/cpp -type f)
# One build folder per configuration, so that going from one to another rebuilds only what
# changed. The demo's module is built like a plain `pip install .`, without -Werror, so that a
# newer compiler cannot stop it; everything `make test` builds fails on a warning.
DEMO_DIR := build/demo
TEST_DIR := build/test
ASAN_DIR := build/asan
TSAN_DIR := build/tsan
FUZZ_DIR := build/fuzz
COVERAGE_DIR := build/coverage
FUZZ_SECONDS ?= 60
CPP_FILES = $(shell git ls-files '*.cpp' '*.hpp')

.PHONY: demo test test-python test-types test-numpy1 test-cpp test-asan test-tsan fuzz-smoke coverage format format-check \
	setup bench bench-quick bench-batches bench-cluster bench-dates bench-venv bench-stages
.DELETE_ON_ERROR:

demo: $(VENV)/.installed-demo
	$(PY) examples/demo.py

test: format-check test-python test-types test-numpy1 test-cpp test-asan test-tsan fuzz-smoke

setup: $(VENV)/.ready-test

# `demo` installs the build tools and NumPy; `test` also the test tools, GoogleTest and clang.
$(VENV)/.ready-%: tools/bootstrap.sh pyproject.toml
	bash tools/bootstrap.sh $(VENV) $*
	touch $@

ninja = -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja
# Builds the module in folder $(1) with the CMake settings $(2), showing the build's progress
# (pip's own lines left out), and installs it into the venv in place of the one there.
# Its last line says how long that took (bash counts SECONDS from the recipe line's start).
install_module = $(PY) -m pip install --verbose --disable-pip-version-check --no-build-isolation \
	    -Cbuild-dir=$(1) $(2) . | grep --line-buffered -E '^  [^ ]|^ERROR' && \
	    echo "Built and installed $(1) in $$SECONDS s"

$(VENV)/.installed-demo: $(VENV)/.ready-demo $(SOURCES)
	$(call install_module,$(DEMO_DIR),-Ccmake.define.VELTO_WERROR=OFF)
	rm -f $(VENV)/.installed-*
	touch $@

# The test build holds the C++ tests too, which link the module's own libraries.
$(VENV)/.installed-test: $(VENV)/.ready-test $(SOURCES) $(TEST_SOURCES)
	$(call install_module,$(TEST_DIR),-Ccmake.define.VELTO_WERROR=ON -Ccmake.define.VELTO_TESTS=ON)
	rm -f $(VENV)/.installed-*
	touch $@

format: $(VENV)/.ready-test
	$(VENV)/bin/clang-format -i $(CPP_FILES)

format-check: $(VENV)/.ready-test
	$(VENV)/bin/clang-format --dry-run --Werror $(CPP_FILES)

test-python: $(VENV)/.installed-test
	$(PY) -m pytest -q

# The stub as a type checker finds it where the module is installed, on a script that uses
# every public class.
test-types: $(VENV)/.installed-test
	cd tests/typing && MYPYPATH= $(abspath $(VENV))/bin/mypy --strict --cache-dir=/dev/null uses_every_class.py

# A Python of another venv sees the module that `make` built in folder $(1) through this.
built_module = PYTHONPATH=$(abspath $(1))

# The exports once more against NumPy 1.x, in a venv of its own that sees the built module.
test-numpy1: $(VENV)/.installed-test
	test -x $(VENV)-numpy1/bin/python || $(PY) -m venv $(VENV)-numpy1
	$(VENV)-numpy1/bin/python -c 'import numpy, pytest' 2>/dev/null || \
	    $(VENV)-numpy1/bin/python -m pip install --quiet --disable-pip-version-check "numpy<2" pytest
	$(call built_module,$(TEST_DIR)) $(VENV)-numpy1/bin/python -m pytest -q \
	    -p no:cacheprovider tests/python/test_export.py tests/python/test_from_dict.py

test-cpp: $(VENV)/.installed-test
	cd $(TEST_DIR) && $(abspath $(VENV))/bin/ctest --output-on-failure

# The same suites once more with AddressSanitizer and UndefinedBehaviorSanitizer: dangling views
# and column references live in the binding layer, so the module itself is built instrumented.
cmake_python = -DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir)

test-asan: $(VENV)/.ready-test
	$(VENV)/bin/cmake -S . -B $(ASAN_DIR) $(ninja) \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_SANITIZE=ON -DVELTO_TESTS=ON -DVELTO_WERROR=ON \
	    $(cmake_python) >/dev/null
	$(VENV)/bin/cmake --build $(ASAN_DIR)
	cd $(ASAN_DIR) && $(abspath $(VENV))/bin/ctest --output-on-failure
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" ASAN_OPTIONS=detect_leaks=0 \
	    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 VELTO_SANITIZED=1 \
	    $(call built_module,$(ASAN_DIR)) $(PY) -m pytest -q -p no:cacheprovider

# The parallel read's C++ tests, the interrupt hook's in a read (only the calling thread may
# call it) and the block cache's from several threads, under ThreadSanitizer. This build leaves
# utf8proc out, so that the case changes' tests show what a build without it does.
test-tsan: $(VENV)/.ready-test
	$(VENV)/bin/cmake -S . -B $(TSAN_DIR) $(ninja) \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_PYTHON=OFF -DVELTO_TESTS=ON -DVELTO_TSAN=ON \
	    -DVELTO_UTF8PROC=OFF -DVELTO_WERROR=ON >/dev/null
	$(VENV)/bin/cmake --build $(TSAN_DIR) --target velto_tests
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_DIR)/velto_tests \
	    --gtest_filter='ColumnWorkers.*:ParallelRead.*:SourceThread.*:Interrupt.Read*:CaseMapping.*:BlockCache.Threads*'

# Not part of `make test`: the C++ and Python suites on a build that counts what they reach, then
# gcovr's table of lines and of branches for each file of src/. A line that several template
# instances or inline copies run is counted once; branches to a thrown exception's unwinding are
# left out, since no test could take them all.
gcovr = $(VENV)/bin/gcovr --root . --filter src/ --object-directory $(COVERAGE_DIR) \
	    --merge-lines --exclude-throw-branches --exclude-unreachable-branches --sort uncovered-percent
coverage: $(VENV)/.ready-test
	$(VENV)/bin/cmake -S . -B $(COVERAGE_DIR) $(ninja) \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_COVERAGE=ON -DVELTO_TESTS=ON -DVELTO_WERROR=ON \
	    $(cmake_python) >/dev/null
	$(VENV)/bin/cmake --build $(COVERAGE_DIR)
	find $(COVERAGE_DIR) -name '*.gcda' -delete
	cd $(COVERAGE_DIR) && $(abspath $(VENV))/bin/ctest --output-on-failure
	$(call built_module,$(COVERAGE_DIR)) $(PY) -m pytest -q -p no:cacheprovider
	$(gcovr) --txt-metric line
	$(gcovr) --txt-metric branch

# Each libFuzzer target briefly on its committed corpus, as many at once as there are processors
# (tools/fuzz_smoke.sh).
fuzz-smoke: $(VENV)/.ready-test
	$(VENV)/bin/cmake -S . -B $(FUZZ_DIR) $(ninja) \
	    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_FUZZ=ON -DVELTO_WERROR=ON \
	    -DVELTO_PYTHON=OFF >/dev/null
	$(VENV)/bin/cmake --build $(FUZZ_DIR)
	bash tools/fuzz_smoke.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# The benchmark suite runs in a venv of its own holding the peer libraries; like test-numpy1 it
# sees the module that `make` built. Inputs are generated once into /tmp/velto-bench. A run of
# every case ends by drawing docs/benchmark.png (and, in the full run, docs/benchmark_memory.png)
# from the latest.json it leaves beside the inputs; bench/chart.py redraws them from that file.
BENCH_VENV := .venv-bench

# Made once; made again from nothing if it has lost its interpreter. The peers are pyproject.toml's
# `bench` list, at their current releases.
bench-venv:
	test -x $(BENCH_VENV)/bin/python || rm -rf $(BENCH_VENV)
	bash tools/bootstrap.sh $(BENCH_VENV) bench

# The benchmark's own C++ tools: the splitter alone, which ends the full run's table, each stage
# of a read alone (bench-stages) and the cleaning operations alone (build/bench-tools/op_speed,
# run by hand).
SPLIT_SPEED := build/bench-tools/split_speed
build/bench-tools/%: $(VENV)/.ready-demo $(SOURCES) bench/%.cpp
	$(VENV)/bin/cmake -S . -B build/bench-tools $(ninja) \
	    -DVELTO_PYTHON=OFF -DVELTO_BENCH=ON >/dev/null
	$(VENV)/bin/cmake --build build/bench-tools --target $*

# Each stage of a read alone (bench/stage_speed.cpp) on the full run's read inputs, beside the
# copy bandwidth: what a change to one stage did, in seconds rather than a full run.
STAGE_SPEED := build/bench-tools/stage_speed
STAGE_FILES ?= $(addprefix /tmp/velto-bench/full/,mixed.csv int.csv float.csv text.csv simple.csv.gz)
bench-stages: $(STAGE_SPEED)
	$(STAGE_SPEED) $(STAGE_FILES)

bench: $(VENV)/.installed-demo bench-venv $(SPLIT_SPEED)
	$(call built_module,$(DEMO_DIR)) $(BENCH_VENV)/bin/python bench/suite.py --charts docs --splitter $(SPLIT_SPEED) \
	    $(BENCH_ARGS)

bench-quick: $(VENV)/.installed-demo bench-venv
	$(call built_module,$(DEMO_DIR)) $(BENCH_VENV)/bin/python bench/suite.py --quick --charts docs $(BENCH_ARGS)

# Dates read by inference and by a format against the peers (bench/bench_dates.py).
bench-dates: $(VENV)/.installed-demo bench-venv
	$(call built_module,$(DEMO_DIR)) $(BENCH_VENV)/bin/python bench/bench_dates.py $(BENCH_ARGS)

# Reading in batches against a read and the peers' batch readers (bench/bench_batches.py).
bench-batches: $(VENV)/.installed-demo bench-venv
	$(call built_module,$(DEMO_DIR)) $(BENCH_VENV)/bin/python bench/bench_batches.py $(BENCH_ARGS)

# One file read in ranges on a LocalCluster of two workers against dask.dataframe.read_csv
# (bench/bench_cluster.py); BENCH_ARGS="--quick" for a 40 MB smoke run.
bench-cluster: $(VENV)/.installed-demo bench-venv
	$(call built_module,$(DEMO_DIR)) $(BENCH_VENV)/bin/python bench/bench_cluster.py $(BENCH_ARGS)
