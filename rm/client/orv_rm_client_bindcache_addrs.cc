/*
 * The bind cache's manager-address fetch over the realm-manager client:
 * vsmdb_get_mgr_addrs in versions 1 to 3 at the realm's president, always
 * asynchronous; its completion hands the addresses, the version the call
 * ran with and the manager flags back to the cache.
 */
#include <cstring>

#include "common/orv_error.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_bindcache_int.h"

namespace {

// Per-call record that keeps the arguments, reply and deadline at one address until the call ends,
// since the launching function has returned by then. One owner frees it: the completion after 55,
// otherwise the launcher.
struct fetch_ctx {
    orv_rm_vsmdb_get_mgr_addrs_args_t args;
    orv_rm_vsmdb_get_mgr_addrs_res_t res;
    orv_timespec_t deadline;
    orv_rm_bindcache_req_t *req;
    orv_rm_bindcache_mgr_addrs_t *out;
};

void fetched(void *, void *arg, void *)
{
    auto *ctx = static_cast<fetch_ctx *>(arg);
    orv_rm_bindcache_mgr_addrs_t *out = ctx->out;
    orv_status_t st = ctx->res.status;
    out->version = ctx->res.version;
    out->status = st;
    out->flags = ctx->res.flags;
    out->naddrs = 0;
    // Addresses are copied by value, since the list goes with the reply below. A list of 10 yields
    // the first 8 and the rest are dropped; a failed fetch leaves naddrs at 0.
    if (st == ORV_OK)
        for (const orv_net_addr_list_t *a = ctx->res.addrs; a != nullptr && out->naddrs < ORV_RM_BINDCACHE_MAX_MGR_ADDRS;
             a = a->next)
            out->addrs[out->naddrs++] = a->addr;
    orv_rm_vsmdb_get_mgr_addrs_res_free(&ctx->res);
    // Read out before the record is deleted; the engine is called last, once out is filled and
    // nothing here is needed any more.
    orv_rm_bindcache_req_t *req = ctx->req;
    orv_rm_bindcache_delete(ctx);
    orv_rm_bindcache_mgr_got_addrs(req, st);
}

} // namespace

orv_status_t orv_rm_client_bindcache_fetch_mgr_addrs(orv_uint32_t call_flags, const orv_uint8_t *realm_name,
                                                     const orv_timespec_t *deadline, orv_uint64_t mgr_id,
                                                     orv_uint32_t arg_flags, orv_rm_bindcache_req_t *req,
                                                     orv_rm_bindcache_mgr_addrs_t *out)
{
    auto *ctx = orv_rm_bindcache_new<fetch_ctx>();
    if (ctx == nullptr)
        return ORV_E_NOMEM;
    ctx->args.mgr_id = mgr_id;
    ctx->args.flags = arg_flags;
    ctx->req = req;
    ctx->out = out;
    if (deadline != nullptr)
        ctx->deadline = *deadline;
    orv_status_t rc = _orv_rm_vsmdb_get_mgr_addrs(
        __FILE__, __LINE__, call_flags, 1, 3, reinterpret_cast<const char *>(realm_name), nullptr, 0,
        deadline != nullptr ? &ctx->deadline : nullptr, &ctx->args, ctx, nullptr, fetched, &ctx->res);
    // Any result but 55 counts as no completion to come, so the record is freed here and out stays
    // unwritten.
    if (rc != ORV_E_IN_PROGRESS) {
        orv_rm_vsmdb_get_mgr_addrs_res_free(&ctx->res);
        orv_rm_bindcache_delete(ctx);
        // An immediate 0 would promise addresses that were never copied to out, so it becomes
        // 12013.
        return rc == ORV_OK ? ORV_RM_BINDCACHE_E_INTERNAL : rc;
    }
    return ORV_E_IN_PROGRESS;
}
