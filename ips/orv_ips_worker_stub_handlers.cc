/*
 * Stand-in for the asynchronous-event handler table until it exists: a
 * received event is noted and dropped.
 */
#include "common/orv_types.h"
#include "ips/orv_ips_idref.h"
#include "ips/orv_ips_log.h"

void orv_ips_aevh_call_handler(orv_ips_idref_t *cmdref)
{
    orv_ips_log_info_internal(10, "aevh call handler, event %u not handled\n", cmdref != nullptr ? cmdref->id_cmd : 0u);
}
