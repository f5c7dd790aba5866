/*
 * The orvnode's attribute block as the node caches see it: its mutex (the
 * attribute mutex), the attribute reply serial, the validity word and the
 * cached lengths and times. The attribute engine owns the block's meaning;
 * these are its creation, reset and destruction.
 */
#pragma once

#include "common/orv_thread.h"
#include "common/orv_types.h"

enum : orv_uint32_t {
    ORV_FS_CLIENT_ATTRIB_VALID_LENGTH_RESET = 0x40000000, /* cached length reset after a break */
    ORV_FS_CLIENT_ATTRIB_VALID_ALL = 0x7ffff,
};

typedef struct orv_fs_client_llapi_attribs_s {
    orv_mutex_t lock; /* "&attribs->lock" */
    orv_uint64_t attr_reply_seq;
    orv_uint32_t word;
    orv_uint32_t valid_mask;
    orv_uint64_t cached_length;
    orv_uint64_t storage_length;
    orv_uint64_t capacity_used;
    orv_uint64_t times[4];
    orv_uint32_t ctime_sec;
    orv_uint32_t ctime_nsec;
    orv_uint32_t flags;
} orv_fs_client_llapi_attribs_t;

orv_status_t orv_fs_client_llapi_attrib_struct_init(orv_fs_client_llapi_attribs_t *attribs);
/* The cached attributes to their initial values (valid_mask 0x40000000). */
void orv_fs_client_llapi_attrib_struct_reinit(orv_fs_client_llapi_attribs_t *attribs);
void orv_fs_client_llapi_attrib_struct_destroy(orv_fs_client_llapi_attribs_t *attribs);
