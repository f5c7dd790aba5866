/*
 * Starts the runtime the benchmarks of this binary use before main and
 * stops it at exit.
 */
#include "tests/support/orv_test_runtime.h"

namespace {

struct orv_bench_env {
    orv_bench_env() { orv_test_runtime_start(); }
    ~orv_bench_env() { orv_test_runtime_stop(); }
};

orv_bench_env env;

} // namespace
