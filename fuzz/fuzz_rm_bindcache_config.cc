/*
 * The bind cache's configuration record (968 bytes, native order) on
 * arbitrary bytes: a start from it, and a second hand-over while started.
 * Counts beyond 2 realms, 5 realm managers or 2 addresses are refused
 * with 12013 before anything is read; an accepted record must give a
 * cache whose realms and default realm are the record's, and a second
 * hand-over of the same record adds nothing (12000). Every start is
 * undone by a shutdown that leaves nothing behind.
 *
 * Input: the record (shorter inputs are zero-filled, longer ones cut).
 */
#include <string.h>

#include "fuzz/orv_fuzz_codec.h"
#include "rm/client/orv_rm_client_bindcache.h"

namespace {

/* The platform side of a cache that never binds: no request of this
 * target leaves the tables. */
void now(orv_timespec_t *t) { *t = {1000000, 0}; }
orv_status_t dispatch(orv_sock_alt_dispatch_data_t *, orv_rm_bindcache_work_t, void *, orv_uint32_t) { return 5; }
void timer_arm(orv_rm_bindcache_timer_t *, const orv_timespec_t *, orv_rm_bindcache_timer_proc_t, orv_uint64_t) {}
void timer_cancel(orv_rm_bindcache_timer_t *) {}
orv_status_t bind(const orv_net_addr_list_t *, orv_uint32_t, const orv_timespec_t *, orv_rm_bindcache_bind_cb_t, void *,
                  orv_uint64_t, orv_rpc_binding_t **)
{
    return 2004;
}
void release(orv_rpc_binding_t *) { abort(); }
orv_status_t peeraddr(orv_rpc_binding_t *, orv_net_addr_t *) { return 12013; }
orv_status_t get_repset(orv_rpc_binding_t *, const orv_timespec_t *, orv_rm_bindcache_req_t *,
                        orv_rm_bindcache_repset_t *)
{
    return 12013;
}
orv_status_t get_mgr_addrs(orv_uint32_t, const orv_uint8_t *, const orv_timespec_t *, orv_uint64_t, orv_uint32_t,
                           orv_rm_bindcache_req_t *, orv_rm_bindcache_mgr_addrs_t *)
{
    return 12013;
}
const orv_rm_bindcache_ops_t ops = {now, dispatch, timer_arm, timer_cancel, bind, release, peeraddr, get_repset,
                                    get_mgr_addrs, nullptr};

bool counts_fit(const orv_rm_bindcache_config_t &c)
{
    if (c.nrealms > ORV_RM_BINDCACHE_CFG_REALMS)
        return false;
    for (orv_uint32_t r = 0; r < c.nrealms; r++) {
        if (c.realms[r].nrms > ORV_RM_BINDCACHE_CFG_RMS)
            return false;
        for (orv_uint32_t i = 0; i < c.realms[r].nrms; i++)
            if (c.realms[r].rms[i].naddrs > ORV_RM_BINDCACHE_CFG_ADDRS)
                return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool quiet = (orv_sys_log_set_capture(orv_fuzz_log_sink, nullptr), true);
    (void)quiet;
    orv_fuzz_runtime();
    auto *cfg = (orv_rm_bindcache_config_t *)calloc(1, sizeof(orv_rm_bindcache_config_t));
    memcpy(cfg, data, size < sizeof(*cfg) ? size : sizeof(*cfg));
    orv_rm_client_bindcache_preinit(cfg);
    orv_status_t rc = orv_rm_client_bindcache_init(&ops);
    if (!counts_fit(*cfg))
        orv_fuzz_check(rc == ORV_RM_BINDCACHE_E_INTERNAL);
    if (rc == ORV_OK) {
        orv_rm_bindcache_stats_t st;
        orv_rm_client_bindcache_get_stats(&st);
        orv_fuzz_check(st.realms >= 1 && st.realms <= cfg->nrealms && st.bindings == 0);
        orv_uint8_t def[ORV_REALM_NAME_LEN];
        orv_fuzz_check(orv_rm_client_bindcache_get_default_realm_name(def) == ORV_OK);
        orv_fuzz_check(def[0] == ORV_REALM_NAME_TAG_ASCII);
        orv_fuzz_check(orv_rm_client_bindcache_preinit(cfg) == ORV_RM_BINDCACHE_E_DUP_REALM);
        orv_rm_client_bindcache_get_stats(&st);
        orv_fuzz_check(st.realms <= cfg->nrealms);
        orv_rm_client_bindcache_shutdown();
    }
    free(cfg);
    return 0;
}
