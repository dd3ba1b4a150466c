# make demo: set up, build and run the demo.   make test: set up, build and run every test.
# make bench: velto against its peers (make bench-quick: small inputs, a minute or two).
SHELL := /bin/bash
VENV := .venv
PY := $(VENV)/bin/python
SOURCES := $(shell find src -type f) CMakeLists.txt pyproject.toml tools/stub_docs.py
MODULE_DIR := build/module
ASAN_DIR := build/asan
FUZZ_DIR := build/fuzz
FUZZ_SECONDS ?= 60
CPP_DIR := build/cpp
CPP_FILES = $(shell git ls-files '*.cpp' '*.hpp')
# Warnings fail the build of everything `make test` builds; the demo, like a plain
# `pip install .`, is built without -Werror so that a newer compiler cannot stop it.
WERROR := $(if $(filter test test-% fuzz-smoke,$(MAKECMDGOALS)),ON,OFF)

.PHONY: demo test test-python test-numpy1 test-cpp test-asan test-tsan fuzz-smoke format format-check \
	setup bench bench-quick bench-venv
.DELETE_ON_ERROR:

demo: $(VENV)/.installed-$(WERROR)
	$(PY) examples/demo.py

test: format-check test-python test-numpy1 test-cpp test-asan test-tsan fuzz-smoke

setup: $(VENV)/.ready-test

# `demo` installs the build tools and NumPy; `test` also the test tools, GoogleTest and clang.
$(VENV)/.ready-%: tools/bootstrap.sh pyproject.toml
	bash tools/bootstrap.sh $(VENV) $*
	touch $@

# Built with or without -Werror: a change of the setting rebuilds the module.
$(VENV)/.installed-$(WERROR): $(VENV)/.ready-demo $(SOURCES)
	$(PY) -m pip install --quiet --disable-pip-version-check --no-build-isolation \
	    -Ccmake.define.VELTO_WERROR=$(WERROR) .
	rm -f $(VENV)/.installed-*
	touch $@

format: $(VENV)/.ready-test
	$(VENV)/bin/clang-format -i $(CPP_FILES)

format-check: $(VENV)/.ready-test
	$(VENV)/bin/clang-format --dry-run --Werror $(CPP_FILES)

test-python: $(VENV)/.installed-$(WERROR) $(VENV)/.ready-test
	$(PY) -m pytest -q

# A Python of another venv sees the module that `make` built through this.
built_module = PYTHONPATH=$(abspath $(MODULE_DIR))

# The exports once more against NumPy 1.x, in a venv of its own that sees the built module.
test-numpy1: $(VENV)/.installed-$(WERROR) $(VENV)/.ready-test
	test -x $(VENV)-numpy1/bin/python || $(PY) -m venv $(VENV)-numpy1
	$(VENV)-numpy1/bin/python -c 'import numpy, pytest' 2>/dev/null || \
	    $(VENV)-numpy1/bin/python -m pip install --quiet --disable-pip-version-check "numpy<2" pytest
	$(built_module) $(VENV)-numpy1/bin/python -m pytest -q \
	    -p no:cacheprovider tests/python/test_export.py tests/python/test_from_dict.py

cmake_python = -DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir)

test-cpp: $(VENV)/.ready-test
	$(VENV)/bin/cmake -S . -B $(CPP_DIR) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	    -DVELTO_PYTHON=OFF -DVELTO_TESTS=ON -DVELTO_WERROR=ON >/dev/null
	$(VENV)/bin/cmake --build $(CPP_DIR)
	cd $(CPP_DIR) && $(abspath $(VENV))/bin/ctest --output-on-failure

# The same suites once more with AddressSanitizer and UndefinedBehaviorSanitizer: dangling views
# and column references live in the binding layer, so the module itself is built instrumented.
test-asan: $(VENV)/.ready-test
	$(VENV)/bin/cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_SANITIZE=ON -DVELTO_TESTS=ON -DVELTO_WERROR=ON \
	    $(cmake_python) >/dev/null
	$(VENV)/bin/cmake --build $(ASAN_DIR)
	cd $(ASAN_DIR) && $(abspath $(VENV))/bin/ctest --output-on-failure
	LD_PRELOAD="$$(g++ -print-file-name=libasan.so) $$(g++ -print-file-name=libstdc++.so)" ASAN_OPTIONS=detect_leaks=0 \
	    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 VELTO_SANITIZED=1 \
	    PYTHONPATH=$(abspath $(ASAN_DIR)) $(PY) -m pytest -q -p no:cacheprovider

# The parallel read's C++ tests, the interrupt hook's in a read (only the calling thread may
# call it) and the block cache's from several threads, under ThreadSanitizer. This build leaves
# utf8proc out, so that the case changes' tests show what a build without it does.
TSAN_DIR := build/tsan
test-tsan: $(VENV)/.ready-test
	$(VENV)/bin/cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_PYTHON=OFF -DVELTO_TESTS=ON -DVELTO_TSAN=ON \
	    -DVELTO_UTF8PROC=OFF -DVELTO_WERROR=ON >/dev/null
	$(VENV)/bin/cmake --build $(TSAN_DIR) --target velto_tests
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_DIR)/velto_tests \
	    --gtest_filter='ColumnWorkers.*:ParallelRead.*:Interrupt.Read*:CaseMapping.*:BlockCache.Threads*'

# Each libFuzzer target briefly, seeded from its committed corpus (read only: new inputs go to a
# scratch directory, and so do the reproducers libFuzzer writes for slow or crashing inputs). A
# crash, leak or sanitizer report fails the run.
fuzz-smoke: $(VENV)/.ready-test
	$(VENV)/bin/cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_FUZZ=ON -DVELTO_WERROR=ON \
	    -DVELTO_PYTHON=OFF >/dev/null
	$(VENV)/bin/cmake --build $(FUZZ_DIR)
	for target in $(FUZZ_DIR)/fuzz_*; do \
	    name=$$(basename $$target); corpus=fuzz/corpus/$${name#fuzz_}; scratch=$$(mktemp -d); \
	    mkdir -p $$corpus; \
	    if $$target -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 -artifact_prefix=$$scratch/ \
	        $$scratch $$corpus \
	        >$$scratch.log 2>&1; then \
	        echo "$$name: $$(grep -E '^stat::number_of_executed_units' $$scratch.log)"; \
	        rm -rf $$scratch $$scratch.log; \
	    else \
	        tail -n 60 $$scratch.log; echo "$$name failed (its inputs are in $$scratch)"; exit 1; \
	    fi; \
	done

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

# The benchmark's own C++ tools: the splitter alone, which ends the full run's table, and the
# cleaning operations alone (build/bench-tools/op_speed, run by hand).
SPLIT_SPEED := build/bench-tools/split_speed
build/bench-tools/%: $(VENV)/.ready-demo $(SOURCES) bench/%.cpp
	$(VENV)/bin/cmake -S . -B build/bench-tools -G Ninja -DCMAKE_MAKE_PROGRAM=$(abspath $(VENV))/bin/ninja \
	    -DVELTO_PYTHON=OFF -DVELTO_BENCH=ON >/dev/null
	$(VENV)/bin/cmake --build build/bench-tools --target $*

bench: $(VENV)/.installed-$(WERROR) bench-venv $(SPLIT_SPEED)
	$(built_module) $(BENCH_VENV)/bin/python bench/suite.py --charts docs --splitter $(SPLIT_SPEED) \
	    $(BENCH_ARGS)

bench-quick: $(VENV)/.installed-$(WERROR) bench-venv
	$(built_module) $(BENCH_VENV)/bin/python bench/suite.py --quick --charts docs $(BENCH_ARGS)
