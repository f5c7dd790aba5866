/* One OSD command of a tool: a capability minted for it, a few tries
 * while the device's nonce has expired, and the wait for an asynchronous
 * completion. */
#include <string.h>

#include "common/orv_log.h"
#include "common/orv_time.h"
#include "mgr/common/orv_mgr_cap.h"
#include "rm/client/user/orv_rm_client_obj_key.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "utils/obsd/orv_obsd_util.h"

namespace {

constexpr orv_uint8_t COMMAND_OSD_KIND = 6;

const char *command_prog() { return orv_progname != nullptr ? orv_progname : "unknown_name"; }


/* The basis key of the target: the realm manager's for the device, or the
 * one the tool was given for the device at osd_address. */
orv_status_t get_key(orv_obsd_util_t *ctx)
{
    if (ctx->osd_address == nullptr) {
        orv_stor_obj_id_t id = {ctx->obj_id.dev_id, ctx->obj_id.obj_id, 0};
        orv_status_t st = orv_rm_client_get_obj_key(&id, &ctx->basis_key, &ctx->key_type);
        if (st != ORV_OK)
            orv_printf("%s: could not get key: ~E\n", command_prog(), st);
        return st;
    }
    if (!ctx->basis_key_given) {
        orv_printf("%s: no basis key for the OSD at %s (give osd-key-file)\n", command_prog(), ctx->osd_address);
        return ORV_E_INVAL;
    }
    return ORV_OK;
}

} // namespace

void orv_obsd_util_clear_attempt(orv_obsd_command_t *w)
{
    w->status = ORV_OK;
    w->delay = orv_timespec_t{};
    w->retries = 0;
    w->start_time = orv_timespec_t{};
    w->bc_res = orv_rm_bindcache_res_t{};
    w->bc_res_p = nullptr;
    w->bc_flags = 0;
    w->sid = 0;
    w->results = orv_ips_scsi_cmd_results_t{};
    w->sense = orv_obsd_native_sense_t{};
    w->sense_otw = nullptr;
    w->internal_flags = 0;
    w->completed_by_callback = 0;
    w->waiting = 0;
    w->sync_status = ORV_OK;
}

orv_status_t orv_obsd_util_command(orv_obsd_util_t *ctx)
{
    const orv_uint64_t dev = ctx->obj_id.dev_id;
    if ((orv_uint8_t)(dev >> 56) != COMMAND_OSD_KIND) {
        orv_printf("%s: Object ID specified (~I) is not for an OSD (Starts with 0x~x)\n", command_prog(), &ctx->obj_id,
                   (unsigned)COMMAND_OSD_KIND);
        return ORV_E_INVAL;
    }
    orv_obsd_command_t *w = &ctx->wire_data;
    orv_sm_attr_set_free(&ctx->result_attrs);
    ctx->key_type = 2;
    w->obj_id = {dev, ctx->obj_id.grp_id, ctx->obj_id.obj_id};
    orv_status_t st = get_key(ctx);
    if (st != ORV_OK)
        return st;
    orv_gettime_mono(&ctx->cap_expiry);
    ctx->cap_expiry.ts_sec += ORV_OBSD_UTIL_CAP_SECS;
    /* A capability left from an earlier command of a caller that did not
     * release it goes first. */
    orv_obsd_util_release_cap(ctx);
    st = orv_mgr_cap_generate(ORV_OBSD_UTIL_CAP_ACTION_MASK, dev, 0, 0, 0, &ctx->cap_expiry, 0, ORV_FALSE, 0, 0,
                              nullptr, &ctx->basis_key, ctx->key_type, ctx->bucket, &ctx->cap);
    if (st == ORV_OK)
        st = orv_obsd_key_holder_t_marshall(&ctx->cap.u.obsd.key_holder, ctx->cap_key_otw);
    if (st != ORV_OK) {
        orv_printf("%s: can't generate match cap: ~E\n", command_prog(), st);
        return st;
    }
    w->cap_otw = ctx->cap.u.obsd.cap.data;
    w->cap_otw_length = ctx->cap.u.obsd.cap.size;
    w->key = ctx->cap_key_otw;
    ctx->async = orv_obsd_auto_opts.use_kobsd ? 1 : 0;
    ctx->async_status = ctx->async ? ORV_E_IN_PROGRESS : ORV_OK;
    for (orv_uint32_t i = 0; i < ORV_OBSD_UTIL_NONCE_TRIES; i++) {
        orv_obsd_util_clear_attempt(w);
        w->obj_id.dev_id = dev;
        w->callback = ctx->async ? orv_obsd_util_command_done : nullptr;
        w->callback_arg1 = ctx->async ? ctx : nullptr;
        w->callback_arg2 = nullptr;
        st = _orv_obsd_command(w);
        if (st == ORV_OBSD_E_NONCE_EXPIRED) {
            orv_printf("Expired nonce, retry ~u of ~u\n", i, ORV_OBSD_UTIL_NONCE_TRIES);
            continue;
        }
        if (st == ORV_E_IN_PROGRESS && ctx->async) {
            orv_mutex_lock(&orv_obsd_util_lib_async_mutex);
            while (ctx->async_status == ORV_E_IN_PROGRESS)
                orv_cond_wait(&orv_obsd_util_lib_async_cond, &orv_obsd_util_lib_async_mutex);
            st = ctx->async_status;
            orv_mutex_unlock(&orv_obsd_util_lib_async_mutex);
        }
        return st;
    }
    orv_printf("Quit after ~u retries.  Check that clocks are not out of sync\n", ORV_OBSD_UTIL_NONCE_TRIES);
    return ORV_OBSD_E_NONCE_EXPIRED;
}

void orv_obsd_util_command_done(orv_obsd_command_t *, void *arg, void *, orv_status_t status)
{
    orv_obsd_util_t *ctx = static_cast<orv_obsd_util_t *>(arg);
    /* Signalled under the mutex: once the waiter sees the status it may
     * shut the context down, condition and all. */
    orv_mutex_lock(&orv_obsd_util_lib_async_mutex);
    ctx->async_status = status;
    orv_cond_signal(&orv_obsd_util_lib_async_cond);
    orv_mutex_unlock(&orv_obsd_util_lib_async_mutex);
}
