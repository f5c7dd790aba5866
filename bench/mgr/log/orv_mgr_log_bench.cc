/*
 * Manager-log writes per second against bare kernel-log appends of the
 * same record size to the same stream, in the same run: what the header,
 * the request record and the checks of a write cost over the append.
 */
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/boot/devinfolib/orv_devinfolib.h"
#include "common/orv_shutdown.h"
#include "mgr/common/orv_mgr_ft.h"
#include "mgr/common/orv_mgr_log.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "tests/mgr/common/orv_mgr_unit_brick.h"
#include "tests/support/orv_test_runtime.h"

namespace {

constexpr orv_mgr_id_t MGR = (orv_mgr_id_t{2} << 56) | 9;
constexpr orv_uint32_t PAYLOAD = 64;
/* Records per log: a run that fills one starts a fresh log. */
constexpr orv_uint64_t MAX = 1u << 20;

orv_status_t rm_client_start(orv_shutdown_list_t *sl)
{
    static orv_rm_bindcache_config_t cfg;
    cfg = {};
    cfg.default_realm[0] = cfg.realms[0].name[0] = ORV_REALM_NAME_TAG_ASCII;
    cfg.default_realm[1] = cfg.realms[0].name[1] = 'A';
    cfg.nrealms = 1;
    orv_rm_bindcache_realm_enable = ORV_FALSE;
    orv_status_t rc = orv_rm_client_bindcache_preinit(&cfg);
    const orv_rm_bindcache_ops_t *ops = nullptr;
    if (rc != ORV_OK || (rc = orv_rm_bindcache_platform_start(nullptr, nullptr, &ops)) != ORV_OK)
        return rc;
    orv_rm_client_set_bindcache_platform(ops);
    return orv_rm_client_init_on_shutdown_list(sl);
}

std::string temp_dir(const char *tag)
{
    const char *dir = getenv("TMPDIR");
    std::string p = std::string(dir != nullptr && *dir != 0 ? dir : "/tmp") + "/" + tag + "_XXXXXX";
    return mkdtemp(&p[0]) != nullptr ? p : std::string();
}

/* The runtime and the module, once per process (as the unit benchmarks). */
bool runtime_up()
{
    static bool up = [] {
        orv_test_runtime_start();
        std::string dev = temp_dir("orv_mgr_log_bench_dev"), ft = temp_dir("orv_mgr_log_bench_ft");
        if (dev.empty() || ft.empty())
            return false;
        orv_devinfolib_apply_basedir_option(dev.c_str());
        if (orv_devinfolib_init() != ORV_OK || orv_test_mgr::put_brick_identity(12) != ORV_OK)
            return false;
        orv_mgr_unit_rm_client_start = rm_client_start;
        orv_mgr_unit_mc_type_register = nullptr;
        if (orv_mgr_unit_init(nullptr) != ORV_OK)
            return false;
        orv_mgr_ft_root_dir_set(ft.c_str());
        return orv_mgr_log_init(nullptr) == ORV_OK;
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
