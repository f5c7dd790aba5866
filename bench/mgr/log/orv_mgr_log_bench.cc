/*
 * Manager-log writes per second against bare kernel-log appends of the
 * same record size to the same stream, in the same run: what the header,
 * the request record and the checks of a write cost over the append.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mgr/common/orv_mgr_log.h"
#include "tests/mgr/common/orv_mgr_log_runtime.h"
#include "tests/support/orv_test_runtime.h"

namespace {

constexpr orv_mgr_id_t MGR = (orv_mgr_id_t{2} << 56) | 9;
constexpr orv_uint32_t PAYLOAD = 64;
/* Records per log: a run that fills one starts a fresh log. */
constexpr orv_uint64_t MAX = 1u << 20;


std::string temp_dir(const char *tag)
{
    const char *dir = getenv("TMPDIR");
    std::string p = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/" + tag + "_XXXXXX";
    return mkdtemp(&p[0]) != nullptr ? p : std::string();
}

/* The runtime's end at the process's. */
void runtime_down()
{
    orv_mgr_log_shutdown();
    orv_mgr_unit_shutdown();
    orv_devinfolib_shutdown();
    orv_test_runtime_stop();
}

/* The runtime and the module, once per process (as the unit benchmarks). */
bool runtime_up()
{
    static bool up = [] {
        orv_test_runtime_start();
        std::string dev = temp_dir("orv_mgr_log_bench_dev"), ft = temp_dir("orv_mgr_log_bench_ft");
        if (dev.empty() || ft.empty() || orv_test_mgr::log_runtime_start(dev.c_str(), ft.c_str()) != ORV_OK)
            return false;
        atexit(runtime_down);
        return true;
    }();
    return up;
}

/* A fresh log, open; null when it could not be had. */
orv_mgr_log_hndl_t *fresh_log(void)
{
    orv_mgr_log_open_result_t r;
    if (orv_mgr_log_create(MGR, "bench", PAYLOAD, MAX, 0, 1) != ORV_OK ||
        orv_mgr_log_open(0, nullptr, MGR, "bench", PAYLOAD, MAX, nullptr, nullptr, nullptr, &r) != ORV_OK)
        return nullptr;
    return r.log_hndl;
}

void run(benchmark::State &state, bool bare)
{
    if (!runtime_up()) {
        state.SkipWithError("manager runtime did not start");
        return;
    }
    orv_mgr_log_hndl_t *h = fresh_log();
    if (h == nullptr) {
        state.SkipWithError("no log");
        return;
    }
    char payload[PAYLOAD] = "payload";
    /* The bare append writes the same bytes: a header and the payload. */
    char rec[36 + PAYLOAD] = {};
    memcpy(rec + 36, payload, PAYLOAD);
    orv_kern_log_iov_t iov = {rec, sizeof(rec)};
    orv_uint64_t n = 0, in_log = 1;
    for (auto _ : state) {
        if (in_log == MAX) {
            state.PauseTiming();
            orv_mgr_log_close(h);
            h = fresh_log();
            in_log = 1;
            state.ResumeTiming();
            if (h == nullptr) {
                state.SkipWithError("no log");
                return;
            }
        }
        orv_status_t st;
        if (bare) {
            orv_kern_log_record_id_t rid = 0;
            st = orv_kern_log_append_record(&h->stream_id, 1, &iov, ORV_KERN_LOG_UPDATE_LOCAL, nullptr, nullptr,
                                            nullptr, &rid);
        } else {
            orv_mgr_log_write_result_t res;
            st = orv_mgr_log_write(h, ORV_MGR_LOG_WRITE_F_NO_CONFIRMATION, payload, PAYLOAD, nullptr, 0, nullptr,
                                   nullptr, nullptr, &res);
        }
        if (st != ORV_OK) {
            state.SkipWithError("write failed");
            break;
        }
        n++;
        in_log++;
    }
    orv_mgr_log_close(h);
    state.SetItemsProcessed((int64_t)n);
}

void BM_MgrLogWrite(benchmark::State &state) { run(state, false); }
void BM_KernLogAppendSameSize(benchmark::State &state) { run(state, true); }

} // namespace

BENCHMARK(BM_MgrLogWrite);
BENCHMARK(BM_KernLogAppendSameSize);
