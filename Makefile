# Entry points: `make test` (what CI runs), `make demo`, `make bench`,
# `make tsan`, `make fuzz`, `make sim-soak`, `make build-cost`, `make clean`.
NPROC := $(shell nproc)
# The tests wait on sockets, processes and timers for about 40% of their
# time: three entries a processor keep the processors busy (a two-core run
# of the whole set: 1346 s at -j2, 899 s at -j4, 738 s at -j6), and four
# more for the few long entries that wait nearly all their time (the demo,
# the rebuilt realm's files, the engines' retry backoff), which hold a
# slot each for 20-45 s (two cores: 261-263 s at -j6, 239-242 s at -j10,
# 267 s at -j14).
TEST_JOBS := $(shell echo $$(( $(NPROC) * 3 + 4 )))
CMAKE_GEN := -G Ninja
# Sources per unity batch (tests/CMakeLists.txt, cmake/orv.cmake): on one
# or two processors a job is always waiting, so only compile CPU counts and
# larger batches pay a unit's fixed part fewer times (two cores: the test
# units at 32 in 0.93-0.98 of their CPU at 16, the library's batches at 16
# in 0.88-0.91 of it at 8); with more processors the defaults stay, since
# the longest test batch (some 30 s at 32 against 18 s) would hold its
# binary's link, and a touched source recompiles a batch half the size.
TEST_UNITY_BATCH := $(if $(filter 1 2,$(NPROC)),32,16)
LIB_UNITY_BATCH := $(if $(filter 1 2,$(NPROC)),16,8)
CTEST_ENV := ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

.PHONY: test demo bench tsan fuzz sim-soak build-cost clean

# -O1 for sanitizer reports at a bearable speed and for the flow-based
# warnings; the debug information is what the sanitizers need
# (ORV_SANITIZE_DEBUG_INFO in CMakeLists.txt).
test:
	tools/install-deps.sh test
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON \
	    -DCMAKE_CXX_FLAGS_DEBUG="-O1" -DCMAKE_C_FLAGS_DEBUG="-O1" -DORV_TEST_UNITY_BATCH=$(TEST_UNITY_BATCH) \
	    -DORV_LIB_UNITY_BATCH=$(LIB_UNITY_BATCH)
	cmake --build build/asan -j $(NPROC)
	cd build/asan && $(CTEST_ENV) ctest --output-on-failure --no-label-summary -j $(TEST_JOBS) --timeout 900

# The main job shown (tools/orv_demo.py): the kernel host mounts a loopback
# realm of DEVICES storage devices, coreutils copy a SIZE file into a
# directory of each layout through the shim and read it back, devices are
# killed and the files read again; KEEP=1 leaves the realm mounted. A
# Release build without sanitizers of what it runs (the shim goes into
# uninstrumented coreutils).
SIZE ?= 64M
DEVICES ?= 8
DEMO_TARGETS := orv_kernel_host orv_kernel_shim orv_sim_realm_program orv_sim_osd_program
demo:
	tools/install-deps.sh demo
	cmake -S . -B build/demo $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release
	cmake --build build/demo -j $(NPROC) --target $(DEMO_TARGETS)
	python3 tools/orv_demo.py --build build/demo --size $(SIZE) --devices $(DEVICES) $(if $(KEEP),--keep)

# The null-call round trips of bench_net_rpc are repeated, their runs
# interleaved at random with the peers', so that a drift of the machine
# meanwhile falls on both sides alike; compare their medians. The module
# build's null call and its peer, the user build's, are two binaries
# (bench_rpc_module, bench_rpc_user): they run as BENCH_PAIR_ROUNDS rounds
# of one run each, the order swapped every round, and their medians are
# compared (tools/orv_bench_pair.py).
BENCH_PAIRS := rpc
BENCH_PAIR_ROUNDS ?= 5
bench:
	tools/install-deps.sh bench
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DORV_BENCH=ON -DORV_TESTS=OFF
	cmake --build build/release -j $(NPROC)
	@for b in build/release/bench/bench_*; do \
	    for p in $(BENCH_PAIRS); do case $$b in */bench_$${p}_module|*/bench_$${p}_user) continue 2 ;; esac; done; \
	    echo "== $$b"; \
	    case $$b in *bench_net_rpc) il=true ;; *) il=false ;; esac; \
	    BENCHMARK_ENABLE_RANDOM_INTERLEAVING=$$il $$b || exit 1; done
	@for p in $(BENCH_PAIRS); do d=build/release/bench; [ -x $$d/bench_$${p}_module ] || continue; \
	    echo "== $$d/bench_$${p}_module against $$d/bench_$${p}_user"; \
	    python3 tools/orv_bench_pair.py --rounds $(BENCH_PAIR_ROUNDS) \
	        $$d/bench_$${p}_module $$d/bench_$${p}_user || exit 1; done

# Stress and concurrency tests (names containing "Stress") under ThreadSanitizer:
# one CTest entry per test (ORV_CTEST_GROUPS=OFF), since a name may hold
# "Stress" where its suite's does not.
tsan:
	tools/install-deps.sh tsan
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_TSAN=ON -DORV_CTEST_GROUPS=OFF
	cmake --build build/tsan -j $(NPROC)
	cd build/tsan && ctest --output-on-failure -j $(NPROC) -R Stress --timeout 900

# Each fuzz target runs for FUZZ_SECONDS (default 30), starting from its
# checked-in seeds (fuzz/corpus/<target>, read only) and the inputs it kept
# in earlier runs (build/fuzz/corpus/<target>, where new ones go).
FUZZ_SECONDS ?= 30
fuzz:
	tools/install-deps.sh fuzz
	CC=clang CXX=clang++ cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_FUZZ=ON -DORV_TESTS=OFF
	cmake --build build/fuzz -j $(NPROC)
	@for f in build/fuzz/fuzz/fuzz_*; do [ -x "$$f" ] || continue; echo "== $$f"; \
	    n=$$(basename $$f); mkdir -p build/fuzz/corpus/$$n; seeds=; \
	    [ -d fuzz/corpus/$$n ] && seeds=fuzz/corpus/$$n; \
	    $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build/fuzz/corpus/$$n $$seeds || exit 1; done

# Seeds 1..SEEDS (default 100) of the seeded realm simulation
# (test_sim_realm_seeded) and of the whole-system one (test_sim_whole_seeded:
# the module build and the realm in one process, its fault schedule on),
# the sanitizer build, each seed its own process and at most 300 s; the
# failing seeds are printed with their replay commands, and the target
# fails when any did.
SEEDS ?= 100
SIM_SOAK_BINS ?= test_sim_realm_seeded test_sim_whole_seeded
# The planted-defect table runs with its own faults and defects, and the
# second client without faults: neither is the soak's.
SIM_SOAK_FILTER ?= -SimWholeDefects.*:SimWholeTwoClients.*
sim-soak:
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON \
	    -DCMAKE_CXX_FLAGS_DEBUG="-O1" -DCMAKE_C_FLAGS_DEBUG="-O1"
	cmake --build build/asan -j $(NPROC) --target $(SIM_SOAK_BINS)
	@failed=0; runs=0; \
	for b in $(SIM_SOAK_BINS); do bin=build/asan/tests/$$b; \
	for s in $$(seq 1 $(SEEDS)); do runs=$$((runs + 1)); log=build/asan/sim-soak.$$b.$$s.log; \
	    if ! ORV_SIM_SEED=$$s ORV_SIM_WHOLE_FAULTS=1 GTEST_FILTER='$(SIM_SOAK_FILTER)' timeout 300 $$bin >$$log 2>&1; then \
	        failed=$$((failed + 1)); echo "seed $$s failed: GTEST_FILTER='$(SIM_SOAK_FILTER)' ORV_SIM_SEED=$$s ORV_SIM_WHOLE_FAULTS=1 $$bin (log $$log)"; \
	    else rm -f $$log; fi; \
	done; done; echo "sim-soak: $$failed of $$runs runs failed"; [ $$failed -eq 0 ]

# The slowest translation units and the compile CPU of the last build of
# BUILD_DIR (default build/asan, the one `make test` builds).
BUILD_DIR ?= build/asan
build-cost:
	@tools/orv_build_cost.py $(BUILD_DIR)

clean:
	rm -rf build
