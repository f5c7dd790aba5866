/* The module's form of the glue's call: the engine runs on the alternate
 * dispatch threads, never in the caller's. */
#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "debug/orv_debug_data.h"
#include "fs/client/orv_fs_client_sam_alt.h"
#include "net/orv_sock.h"

// Runs an operation's engine on an alternate dispatch thread, using a wait record from a freelist
// to carry the outcome back. A synchronous call installs its closure, dispatches, sleeps until the
// record is done, then returns the record to the freelist; an asynchronous one returns at once and
// leaves the record to the dispatched side. The init routine creates that freelist and must
// succeed before the first call.
orv_status_t orv_fs_client_sam_alt_call(const orv_fs_client_sam_alt_op_t *op, void *state, orv_bool_t async)
{
    auto *alt = static_cast<orv_fs_client_sam_alt_t *>(orv_freelist_get(orv_fs_client_sam_alt_freelist));
    if (alt == nullptr)
        return ORV_E_NOMEM;
    alt->async = async ? 1 : 0;
    if (!async)
        op->install_closure(state, alt);
    // A recycled record may still hold the last call's outcome, so both fields are reset before
    // the engine can run.
    alt->done = 0;
    alt->status = 0;
    orv_sock_alt_dispatch_noalloc(&alt->disp, op->engine_alt_disp, state, alt);
    // The worker may already be using the record, so it is not touched here.
    if (async)
        return ORV_E_IN_PROGRESS;
    orv_status_t status = orv_fs_client_sam_alt_wait(alt);
    orv_freelist_put(orv_fs_client_sam_alt_freelist, alt);
    return status;
}

orv_status_t orv_fs_client_sam_alt_init(orv_shutdown_list_t *sl)
{
    orv_status_t rc = orv_freelist_create(0, sizeof(orv_fs_client_sam_alt_t), ORV_FS_CLIENT_SAM_ALT_FREELIST_MAX,
                                          ORV_FS_CLIENT_SAM_ALT_FREELIST_START, ORV_MEM_POOL_ID__ORV_MAIN,
                                          orv_fs_client_sam_alt_freelist_init_proc,
                                          orv_fs_client_sam_alt_freelist_clean_proc, nullptr, 0,
                                          &orv_fs_client_sam_alt_freelist);
    if (rc != ORV_OK)
        return rc;
    // Hands the freelist to the shutdown list, so callers have no separate teardown to make.
    if ((rc = orv_shutdown_freelist(sl, nullptr, &orv_fs_client_sam_alt_freelist)) != ORV_OK)
        return rc;
    _orv_debug_data_freelist_stats_register_name_warn("fs_client_sam", ORV_FILE_LINE, orv_fs_client_sam_alt_freelist,
                                                      "orv_fs_client_sam_alt_freelist", sl);
    return ORV_OK;
}
