/* The printer of one in-flight record until the full display of in-flight
 * operations lands: one line with the record's serial, operation codes,
 * engine state and process. */
#include <cstring>

#include "common/orv_log.h"
#include "fs/client/orv_fs_client_packed_args.h"

void orv_fs_client_display_packed_arg(const orv_fs_client_packed_args_trace_t *rec, int level, orv_bool_t,
                                      const char *lead_in)
{
    orv_uint32_t state = 0;
    memcpy(&state, rec->state + offsetof(orv_fs_client_llapi_state_t, state), sizeof(state));
    orv_log(ORV_LOG_WARNING, 0, "%s%*sS/N %u op %u extra_op %u state %u pid %u\n", lead_in, level * 2, "",
            rec->serial, (unsigned)rec->op, (unsigned)rec->extra_op, state, rec->pid);
}
