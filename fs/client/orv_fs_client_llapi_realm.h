/*
 * The realm and mount-point records of the operation engines, as far as
 * the node caches read them: a realm (its name as the realm code stores it
 * and its reference count) and a mount point (its realm first, its
 * validity, the references held through node lookups and the condition
 * unmount waits on), and the table of mount points by index. The realm
 * engines own these records and fill in the rest; the orvnode cache owns
 * the locking of a mount point's validity and reference count.
 */
#pragma once

#include "common/orv_thread.h"
#include "common/orv_types.h"

enum : orv_uint32_t {
    ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE = 50, /* the tagged name as stored */
    ORV_FS_CLIENT_LLAPI_REALM_MOUNTPOINTS = 256,
};

typedef struct orv_fs_client_llapi_realm_s {
    orv_uint8_t name[ORV_FS_CLIENT_LLAPI_REALM_NAME_SIZE];
    orv_uint32_t refcount; /* atomic */
} orv_fs_client_llapi_realm_t;

typedef struct orv_fs_client_llapi_realm_mountpoint_s {
    orv_fs_client_llapi_realm_t *realm;
    orv_uint32_t valid;       /* non-zero while mounted; under the orvnode table lock */
    orv_uint32_t node_refs;   /* references taken through node lookups; same lock */
    orv_cond_t node_refs_cond; /* broadcast when node_refs reaches 0 */
    orv_uint32_t statfs_renew_window;
    orv_uint32_t statfs_renew_two_thirds;
} orv_fs_client_llapi_realm_mountpoint_t;

/* Entries are null while free. */
extern orv_fs_client_llapi_realm_mountpoint_t *orv_fs_client_llapi_realm_mountpoints[ORV_FS_CLIENT_LLAPI_REALM_MOUNTPOINTS];

void orv_fs_client_llapi_realm_take(orv_fs_client_llapi_realm_t *realm);
/* Drops the reference and clears *realm. */
void _orv_fs_client_llapi_realm_release(orv_fs_client_llapi_realm_t **realm, const char *file, int line);

/* Every mount point is being walked by an orvnode list walk / no longer. */
void orv_fs_client_llapi_realm_mountpoint_notify_orvnode_list_walk(void);
void orv_fs_client_llapi_realm_mountpoint_end_orvnode_list_walk(void);
/* Walks in progress (what unmount waits for). */
orv_uint32_t orv_fs_client_llapi_realm_orvnode_list_walks(void);
