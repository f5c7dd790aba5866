/*
 * logsift's storage-access decoder (type 9, "sam"): the table of the 155
 * trace messages with the names of the value slots A-F each one fills
 * (generated from orv_logsift_sam_msgs.txt), and the names the
 * elapsed-time and cycle-time decoders ask for module 40's codes.
 */
#pragma once

#include "common/orv_types.h"

enum : orv_uint32_t { ORV_LOGSIFT_SAM_MSGS = 155 };

typedef struct orv_logsift_sam_msg_s {
    const char *name;     /* without the enumerator's prefix */
    const char *slots[6]; /* A-F; nullptr: not printed */
} orv_logsift_sam_msg_t;

/* Index 1 to 155; row 0 is empty. */
extern const orv_logsift_sam_msg_t orv_logsift_sam_msgs[ORV_LOGSIFT_SAM_MSGS + 1];

/* Storage-access codes have no elapsed-time names: reported, and none. */
const char *orv_logsift_etime_sam_ecode_to_name(orv_uint32_t event_code);
const char *orv_logsift_etime_raid_ecode_to_name(orv_uint32_t event_code);

/* Prints one record of size framed bytes (its payload included). */
void orv_sam_trace_print(const void *rec, orv_uint32_t size);
