# Loopwright: `make run` builds and starts the program, `make test` builds and runs every test.
# Both install the Debian packages they need first.

JOBS ?= $(shell nproc)
TEST_BUILD ?= build/test
RUN_BUILD ?= build/run
BENCH_BUILD ?= build/bench

.PHONY: all deps test test-optimised run bench fuzz tsan configure-test clean

all: test

deps:
	@tools/install-deps

# The code model (CMake File API) tells the graph check where each include folder comes from.
configure-test: deps
	mkdir -p $(TEST_BUILD)/.cmake/api/v1/query && touch $(TEST_BUILD)/.cmake/api/v1/query/codemodel-v2
	cmake -S . -B $(TEST_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLW_SANITIZE=ON -DLW_WERROR=ON \
	  -DLW_BENCHMARKS=OFF \
	  --graphviz=$(TEST_BUILD)/graph/targets.dot
	tools/check-target-graph $(TEST_BUILD)/graph/targets.dot $(TEST_BUILD)

# The tracked C++ files must be as the pinned formatter makes them (tools/check-format --fix).
# Every test must run: a test that skips for a missing tool or a server that did not start fails
# the run, unless LW_ALLOW_SKIPS=1 (a machine without those tools). A test file that fails is run
# once more, for the shared machine's timing; the summary at the end names every skip and rerun.
# A selection that holds no test (a label no file carries any more) fails rather than passing empty.
LW_ALLOW_SKIPS ?=
define run_suite
	rm -f $(1)/test-log.tsv
	cd $(1) && LW_TEST_LOG=$(abspath $(1))/test-log.tsv LW_STRICT_SKIPS=1 \
	  LW_ALLOW_SKIPS=$(LW_ALLOW_SKIPS) ctest --output-on-failure -j $(JOBS) --timeout 900 \
	  --repeat until-pass:2 --no-tests=error -LE fuzz $(2); status=$$?; \
	  $(CURDIR)/tools/test-summary test-log.tsv; exit $$status
endef
# Then the files labelled "optimised" run again in the build users run (see test-optimised):
# the sanitizers' calls keep the stores and loops whose removal those files catch.
test: configure-test
	tools/check-format
	cmake --build $(TEST_BUILD) -j $(JOBS)
	$(call run_suite,$(TEST_BUILD))
	$(RUN_CONFIGURE)
	cmake --build $(RUN_BUILD) -j $(JOBS) --target lw_optimised_tests
	$(call run_suite,$(RUN_BUILD),-L optimised)

# ARGS: files or folders to open, e.g. `make run ARGS=~/Loops`.
RUN_CONFIGURE = cmake -S . -B $(RUN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLW_BENCHMARKS=OFF
run: deps
	$(RUN_CONFIGURE)
	cmake --build $(RUN_BUILD) -j $(JOBS) --target Loopwright
	$(RUN_BUILD)/Application/Loopwright $(ARGS)

# The whole suite in the build users run (the folder and options of `make run`): optimisation
# shows faults the Debug build hides (a store a signal handler reads removed as dead, a loop that
# outruns the thread it waits for).
test-optimised: deps
	$(RUN_CONFIGURE)
	cmake --build $(RUN_BUILD) -j $(JOBS)
	$(call run_suite,$(RUN_BUILD))

# Benchmarks in an optimised build; figures go to build/bench/results.
bench: deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@mkdir -p $(BENCH_BUILD)/results
	@for b in $$(find $(BENCH_BUILD) -name '*_bench' -type f -perm -u+x); do \
	  echo "== $$b"; $$b --benchmark_out=$(BENCH_BUILD)/results/$$(basename $$b).json || exit 1; \
	done

# The fuzz targets need clang; each runs for LW_FUZZ_SECONDS (default 60). Crashes are written
# into the target's corpus folder, which `make test` replays in every build.
LW_FUZZ_SECONDS ?= 60
fuzz:
	@tools/install-deps --fuzz
	CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DLW_BENCHMARKS=OFF -DLW_FUZZ=ON -DLW_FUZZ_SECONDS=$(LW_FUZZ_SECONDS)
	cmake --build build/fuzz -j $(JOBS) --target lw_fuzzers
	cd build/fuzz && ctest -L fuzz --output-on-failure

# The tests under ThreadSanitizer, by hand (not in CI). TSAN_TESTS narrows them (a ctest -R pattern).
TSAN_TESTS ?= .
tsan: deps
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLW_TSAN=ON -DLW_WERROR=ON \
	  -DLW_BENCHMARKS=OFF
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && ctest --output-on-failure -j $(JOBS) --timeout 900 --repeat until-pass:2 -LE fuzz -R '$(TSAN_TESTS)'

clean:
	rm -rf build
