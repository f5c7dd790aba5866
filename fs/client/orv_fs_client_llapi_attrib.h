/*
 * The orvnode's attribute block: the client's cached copy of the object's
 * attributes and the mask of those that are valid; the update engine that
 * merges an attribute set from the file manager or the storage into it;
 * the helpers that change single attributes or invalidate them; and the
 * attribute sets sent with a setattr or create.
 *
 * Invariants: the block changes only under its lock (the attribute
 * mutex), which is never held across a manager call; the attributes are
 * valid as a whole when the low nineteen bits of the mask are set;
 * invalidation keeps the two top bits.
 */
#pragma once

#include "common/orv_aggregation_map_types.h"
#include "common/orv_dynamic_array.h"
#include "common/orv_identity_types.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"

enum : orv_uint32_t {
    ORV_FS_CLIENT_ATTRIB_VALID_LENGTH = 0x1,
    ORV_FS_CLIENT_ATTRIB_VALID_CAPACITY = 0x2,
    ORV_FS_CLIENT_ATTRIB_VALID_CREATE_TIME = 0x4,
    ORV_FS_CLIENT_ATTRIB_VALID_MTIME = 0x8,
    ORV_FS_CLIENT_ATTRIB_VALID_CTIME = 0x10,
    ORV_FS_CLIENT_ATTRIB_VALID_OBJ_FLAGS = 0x20,
    ORV_FS_CLIENT_ATTRIB_VALID_OWNER = 0x40,
    ORV_FS_CLIENT_ATTRIB_VALID_GROUP = 0x80,
    ORV_FS_CLIENT_ATTRIB_VALID_ACL_GENERATION = 0x100,
    ORV_FS_CLIENT_ATTRIB_VALID_ACL = 0x200,
    ORV_FS_CLIENT_ATTRIB_VALID_MGR = 0x400,
    ORV_FS_CLIENT_ATTRIB_VALID_LINK_COUNT = 0x800,
    ORV_FS_CLIENT_ATTRIB_VALID_MAP_HINT = 0x1000,
    ORV_FS_CLIENT_ATTRIB_VALID_LAYOUT = 0x2000,
    ORV_FS_CLIENT_ATTRIB_VALID_NEW_FILE_LAYOUT = 0x4000,
    ORV_FS_CLIENT_ATTRIB_VALID_PARENT = 0x8000,
    ORV_FS_CLIENT_ATTRIB_VALID_DIR_VERSION = 0x10000,
    ORV_FS_CLIENT_ATTRIB_VALID_DEV_MAJOR = 0x20000,
    ORV_FS_CLIENT_ATTRIB_VALID_DEV_MINOR = 0x40000,
    ORV_FS_CLIENT_ATTRIB_VALID_NEVER_LOADED = 0x40000000, /* never loaded since reset */
    ORV_FS_CLIENT_ATTRIB_VALID_RELOAD = 0x80000000,       /* reload requested */
    ORV_FS_CLIENT_ATTRIB_VALID_ALL = 0x7ffff,
    ORV_FS_CLIENT_ATTRIB_VALID_KEEP = 0xc0000000, /* what invalidation keeps */
    /* The reset value (kept under its older name for the node caches). */
    ORV_FS_CLIENT_ATTRIB_VALID_LENGTH_RESET = ORV_FS_CLIENT_ATTRIB_VALID_NEVER_LOADED,
};

typedef struct orv_fs_client_llapi_attribs_s {
    orv_mutex_t lock; /* "&attribs->lock" */
    orv_uint64_t attr_reply_seq; /* reply_seq of the newest reply that changed the block */
    /* reply_seq of this client's newest ended write of the file (in the
     * generation the node has seen): a reply made before it holds the
     * length, capacity and times without that write. */
    orv_uint64_t end_write_reply_seq;
    orv_uint32_t word;
    orv_uint32_t valid_mask;
    orv_uint64_t cached_length; /* what the VFS sees */
    orv_uint64_t storage_length; /* last reported by the file manager or storage */
    orv_uint64_t capacity_used;
    orv_timespec_t mtime, ctime, create_time, atime; /* atime {0, 1e9}: never set */
    orv_uint64_t obj_flags;
    orv_uint32_t local_uid, local_gid, local_mode; /* the local ACL computation's */
    orv_agg_layout_hdr_t layout_hdr;
} orv_fs_client_llapi_attribs_t;

orv_status_t orv_fs_client_llapi_attrib_struct_init(orv_fs_client_llapi_attribs_t *attribs);
/* Everything but the lock and the create time to its reset value. */
void orv_fs_client_llapi_attrib_struct_reinit(orv_fs_client_llapi_attribs_t *attribs);
void orv_fs_client_llapi_attrib_struct_destroy(orv_fs_client_llapi_attribs_t *attribs);
/* The atime of a reset block: no real time has 1e9 nanoseconds. */
orv_bool_t orv_fs_client_llapi_attrib_atime_never_set(const orv_timespec_t *atime);
