/* Elapsed-time names of storage-access codes (see orv_logsift_sam.h). */
#include "utils/trace/orv_logsift_sam.h"

#include "utils/trace/orv_logsift.h"

const char *orv_logsift_etime_sam_ecode_to_name(orv_uint32_t)
{
    orv_logsift_error("orv_sam: does not support sam_ecode\n");
    return nullptr;
}

const char *orv_logsift_etime_raid_ecode_to_name(orv_uint32_t)
{
    orv_logsift_error("orv_sam: does not support raid_ecode\n");
    return nullptr;
}
