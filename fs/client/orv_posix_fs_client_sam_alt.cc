/* The user-space form of the glue's call: no dispatch and no wait
 * records; the engine runs at once in the caller's thread. */
#include "common/orv_error.h"
#include "fs/client/orv_fs_client_sam_alt.h"

orv_status_t orv_fs_client_sam_alt_call(const orv_fs_client_sam_alt_op_t *op, void *state, orv_bool_t async)
{
    orv_status_t status = op->engine_run(state);
    return async ? ORV_E_IN_PROGRESS : status;
}

orv_status_t orv_fs_client_sam_alt_init(orv_shutdown_list_t *) { return ORV_OK; }
