/*
 * The attribute update engine and the helpers that change single cached
 * attributes of an orvnode (lengths, capacity, times, link count, layout,
 * directory attributes after an entry change), invalidate them, or build
 * the attribute sets of a setattr or create.
 *
 * The engine merges an attribute set into the orvnode's block under the
 * attribute lock, after the local ACL computation (which may wait, so the
 * lock is not held then). It returns its final status unless that
 * computation completes later: then it returns 55 and calls the caller's
 * callback once.
 */
#pragma once

#include "common/orv_completion.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/fm/common/orv_fm_ops_marshall_wire.h"
#include "fs/client/unix/orv_unix_fs_client_acl.h"
#include "storage/sm/common/orv_sm_attr.h"

enum : orv_status_t {
    ORV_FS_CLIENT_E_BAD_STATE = 6505,
    ORV_FS_CLIENT_E_ATTR_TYPE_CHANGED = 6546, /* the reply names another object type */
    ORV_FS_CLIENT_E_ATTR_STALE = 6547,        /* merged or skipped, but not to be trusted */
};

/* Update flags (the caller's). */
enum : orv_uint32_t {
    ORV_FS_CLIENT_ATTRIB_UPDATE_KEEP_CAPACITY = 0x1,
    ORV_FS_CLIENT_ATTRIB_UPDATE_KEEP_LENGTH = 0x2,
    ORV_FS_CLIENT_ATTRIB_UPDATE_KEEP_MTIME = 0x4,
    ORV_FS_CLIENT_ATTRIB_UPDATE_KEEP_CTIME = 0x8,
    ORV_FS_CLIENT_ATTRIB_UPDATE_KEEP_CREATE_TIME = 0x10,
    ORV_FS_CLIENT_ATTRIB_UPDATE_RELOAD_LENGTH = 0x20,
    ORV_FS_CLIENT_ATTRIB_UPDATE_LOCK_HELD = 0x40,
    ORV_FS_CLIENT_ATTRIB_UPDATE_NO_CALLBACK = 0x80,
    ORV_FS_CLIENT_ATTRIB_UPDATE_LENGTH_ONLY_GROWS = 0x100,
    /* The reply's mtime (ctime) is one a setattr asked for: it replaces
     * the cached one even with times pending. */
    ORV_FS_CLIENT_ATTRIB_UPDATE_MTIME_ASKED = 0x200,
    ORV_FS_CLIENT_ATTRIB_UPDATE_CTIME_ASKED = 0x400,
    ORV_FS_CLIENT_ATTRIB_UPDATE_STORAGE_SERIAL = 0x2000,
    ORV_FS_CLIENT_ATTRIB_UPDATE_ACCEPT_STALE = 0x4000,
    ORV_FS_CLIENT_ATTRIB_UPDATE_SORT_V1_ACL = 0x8000,
    ORV_FS_CLIENT_ATTRIB_UPDATE_SORT_V1_ACL_2 = 0x10000,
    /* An end write of this client's, with the length its writes stored,
     * is on its way to the file manager: a smaller reply length is older
     * than it and does not lower the stored length. */
    ORV_FS_CLIENT_ATTRIB_UPDATE_OWN_END_WRITE_OUT = 0x20000,
    /* The reply comes with a callback this client did not hold (none, or
     * one found lost), with every end write of its writes in: the manager
     * has heard of them, so its length holds over one still to be set on
     * storage or kept by a break (no callback told of other clients'
     * changes, a cut among them). */
    ORV_FS_CLIENT_ATTRIB_UPDATE_MANAGER_LENGTH = 0x40000,
};

/* Local flags (computed). */
enum : orv_uint32_t {
    ORV_FS_CLIENT_ATTRIB_LOCAL_LENGTH_PENDING = 0x1,
    ORV_FS_CLIENT_ATTRIB_LOCAL_CAPACITY_PENDING = 0x2,
    ORV_FS_CLIENT_ATTRIB_LOCAL_TIMES_PENDING = 0x4,
    ORV_FS_CLIENT_ATTRIB_LOCAL_TYPE_LEARNT = 0x8,
    ORV_FS_CLIENT_ATTRIB_LOCAL_END_STALE = 0x10,
    /* The length was reset (a break gave it up) since it was last loaded. */
    ORV_FS_CLIENT_ATTRIB_LOCAL_LENGTH_RESET = 0x20,
};

/* The orvnode's set-attribute flags that mark a change pending or in
 * flight (the storage glue's), by attribute. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_SETATTR_PENDING_LENGTH = 0x11,
    ORV_FS_CLIENT_SETATTR_PENDING_CAPACITY = 0x122,
    ORV_FS_CLIENT_SETATTR_PENDING_TIMES = 0x44,
};

enum : orv_uint32_t {
    ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__START = 430,
    ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__COMPUTE_LOCAL_ACL = 431,
    ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__GRAB_ATTRIB_LOCK = 432,
    ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__ATTR_COMMON = 433,
    ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__ATTR_FS_OBJ = 434,
    ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__ATTR_MISC = 435,
    ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__ATTR_PSEUDO = 436,
    ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__DROP_ATTRIB_LOCK = 437,
    ORV_FS_CLIENT_LLAPI_ATTRIB_UPDATE_STATE__DONE = 438,
};
/* "LLAPI_ATTRIB_UPDATE_STATE__START" .. "__DONE"; null outside. */
const char *orv_fs_client_llapi_attrib_update_state_name(orv_uint32_t state);

typedef struct orv_sec_ucreds_s orv_sec_ucreds_t;
typedef struct orv_eintr_s orv_eintr_t;

typedef struct orv_fs_client_llapi_attrib_update_s {
    orv_sm_attr_set_t *attr_set;
    orv_fs_client_cache_orvnode_t *node;
    orv_sec_ucreds_t *ucreds;
    orv_eintr_t *eintr;
    const orv_fm_reply_serial_t *reply_serial;
    orv_uint32_t flags;
    orv_identity_t *owner_out, *group_out;
    orv_dynamic_array_t **aces_out; /* takes the reply's ACE array */
    void (*callback)(orv_status_t status, void *arg1, void *arg2);
    void *callback_arg1, *callback_arg2;
    orv_uint32_t state;
    orv_status_t status;
    orv_uint8_t reply_type;
    orv_uint32_t local_flags;
    orv_uint32_t locked; /* the engine holds the attribute lock */
    orv_unix_fs_client_acl_local_t local_acl;
} orv_fs_client_llapi_attrib_update_t;

/* ---- what the attribute code calls in other layers -------------------------
 * The local ACL computation (which may complete later through done), its
 * copy into the orvnode and the version-1 ACL sort (by default the unix
 * view of fs/client/unix); the permission cache,
 * the push of attributes to the VFS inode, the coherence engine's break
 * work, the pending set-attribute flags, the layout's component
 * information and the device alias. Defaults stand in until those layers
 * install theirs. */
typedef struct orv_fs_client_llapi_attrib_ops_s {
    orv_status_t (*compute_local_acl)(orv_fs_client_llapi_attrib_update_t *u,
                                      void (*done)(orv_status_t status, void *arg), void *arg);
    void (*copy_local_acl)(orv_fs_client_llapi_attrib_update_t *u);
    orv_status_t (*sort_vers1_acl)(orv_fs_client_cache_orvnode_t *node, orv_dynamic_array_t *aces);
    void (*perm_dealloc)(orv_fs_client_cache_orvnode_t *node);
    void (*propagate)(orv_fs_client_cache_orvnode_t *node, orv_uint32_t valid_mask);
    void (*notify_callback_break)(orv_fs_client_cache_orvnode_t *node);
    /* The orvnode's set-attribute flags, and marking one pending. */
    orv_uint32_t (*setattr_flags)(orv_fs_client_cache_orvnode_t *node);
    void (*setattr_flags_set)(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flag);
    /* A file's component information from its map and header: 0 and
     * whether it changed. */
    orv_status_t (*update_comp_info)(orv_fs_client_cache_orvnode_t *node, const orv_agg_full_map_t *map,
                                     const orv_agg_layout_hdr_t *hdr, orv_bool_t *changed);
    void (*device_alias)(orv_fs_client_cache_orvnode_t *node);
} orv_fs_client_llapi_attrib_ops_t;
/* Non-null entries replace, null ones restore the default. */
void orv_fs_client_llapi_attrib_set_ops(const orv_fs_client_llapi_attrib_ops_t *ops);
extern orv_fs_client_llapi_attrib_ops_t orv_fs_client_llapi_attrib_ops;

/* ---- the update engine ------------------------------------------------------ */

orv_status_t _orv_fs_client_llapi_attrib_update(orv_sm_attr_set_t *attr_set, orv_fs_client_cache_orvnode_t *node,
                                                orv_sec_ucreds_t *ucreds, orv_eintr_t *eintr,
                                                const orv_fm_reply_serial_t *reply_serial, orv_uint32_t flags,
                                                orv_identity_t *owner_out, orv_identity_t *group_out,
                                                orv_dynamic_array_t **aces_out,
                                                orv_fs_client_llapi_attrib_update_t *u,
                                                void (*callback)(orv_status_t, void *, void *), void *arg1,
                                                void *arg2, const char *file, int line);
orv_status_t orv_fs_client_llapi_attrib_update_engine(orv_fs_client_llapi_attrib_update_t *u, orv_status_t status);
void orv_fs_client_llapi_attrib_update_engine__compute_local_acl_closure(orv_status_t status, void *update);

/* ---- single attributes ------------------------------------------------------ */

enum : orv_uint32_t {
    ORV_FS_CLIENT_ATTRIB_SET_FORCE = 0x400,          /* the time helpers: store whatever it is */
    ORV_FS_CLIENT_ATTRIB_SET_LENGTH_PENDING = 0x800, /* cached length: a later setattr sends it */
    ORV_FS_CLIENT_ATTRIB_SET_NO_PROPAGATE = 0x200,
    ORV_FS_CLIENT_ATTRIB_SET_LOCK_HELD = 0x40,
};

/* valid := set | (valid & (keep | 0xc0000000)); with the caller's
 * set-attribute flags, valid object flags without 0x70 stay and the
 * caller's 0x2 is cleared; a reply serial is checked and recorded. */
void _orv_fs_client_llapi_attrib_invalidate_attribs(orv_fs_client_cache_orvnode_t *node, orv_uint32_t keep,
                                                    orv_uint32_t set, const orv_fm_reply_serial_t *serial,
                                                    orv_uint32_t *setattr_flags, int line);
#define orv_fs_client_llapi_attrib_invalidate_attribs(n, k, s, r, f) \
    _orv_fs_client_llapi_attrib_invalidate_attribs((n), (k), (s), (r), (f), __LINE__)

void _orv_fs_client_llapi_attrib_update_parent_obj_id(orv_fs_client_cache_orvnode_t *node,
                                                      const orv_stor_obj_id_t *parent, const char *file, int line);
/* The caller holds the attribute lock; flags 0x400 force the store. */
void _orv_fs_client_llapi_attrib_update_create_time(orv_fs_client_cache_orvnode_t *node, const orv_timespec_t *t,
                                                    orv_uint32_t flags, const char *file, int line);
void _orv_fs_client_llapi_attrib_update_mtime(orv_fs_client_cache_orvnode_t *node, const orv_timespec_t *t,
                                              orv_uint32_t flags, const char *file, int line);
void _orv_fs_client_llapi_attrib_update_ctime(orv_fs_client_cache_orvnode_t *node, const orv_timespec_t *t,
                                              orv_uint32_t flags, const char *file, int line);
/* t null: now. */
void _orv_fs_client_llapi_attrib_update_atime(orv_fs_client_cache_orvnode_t *node, const orv_timespec_t *t,
                                              orv_uint32_t flags, const char *file, int line);
/* Adds a signed delta, never below 0 (flag 0x40: the caller holds the lock). */
void _orv_fs_client_llapi_attrib_update_capacity(orv_fs_client_cache_orvnode_t *node, orv_int64_t delta,
                                                 orv_uint32_t flags, const char *file, int line);
void _orv_fs_client_llapi_attrib_set_capacity(orv_fs_client_cache_orvnode_t *node, orv_uint64_t capacity,
                                              const char *file, int line);
void _orv_fs_client_llapi_attrib_set_cached_length(orv_fs_client_cache_orvnode_t *node, orv_uint64_t length,
                                                   orv_uint32_t flags, const char *file, int line);
void _orv_fs_client_llapi_attrib_set_storage_length(orv_fs_client_cache_orvnode_t *node, orv_uint64_t length,
                                                    const char *file, int line);
/* The layout header (a file: its component information too); *changed
 * tells whether a file's components changed. */
orv_status_t orv_fs_client_llapi_attrib_update_layout_info(orv_fs_client_cache_orvnode_t *node,
                                                           const orv_agg_full_map_t *map,
                                                           const orv_agg_layout_hdr_t *hdr, orv_bool_t *changed);

/* Directory attributes after an entry change. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_ATTRIB_DIR_ENTRY_CHANGE = 0x1,
    ORV_FS_CLIENT_ATTRIB_DIR_TIMES = 0x8,
    ORV_FS_CLIENT_ATTRIB_DIR_LINKS = 0x800,
};
void orv_fs_client_llapi_attrib_update_dir_attribs(orv_fs_client_cache_orvnode_t *dir, orv_bool_t append,
                                                   orv_uint32_t flags, const orv_fm_reply_serial_t *serial,
                                                   const orv_timespec_t *time, orv_uint64_t entry_offset,
                                                   orv_uint64_t dir_length, orv_int32_t link_delta);
void orv_fs_client_llapi_attrib_increment_link_count(orv_fs_client_cache_orvnode_t *node,
                                                     const orv_fm_reply_serial_t *serial, const orv_timespec_t *time);
void orv_fs_client_llapi_attrib_set_link_count(orv_fs_client_cache_orvnode_t *node, orv_uint64_t count,
                                               const orv_fm_reply_serial_t *serial, const orv_timespec_t *time);
/* After a write: counts how the capacity guess fared (EX: callback type 1). */
void orv_fs_client_llapi_attrib_update_after_io(orv_fs_client_cache_orvnode_t *node, orv_bool_t ex);
/* 7 without a set or parent list, 8 when no entry matches, else 0. */
orv_status_t orv_fs_client_llapi_attrib_parent_info_search(const orv_stor_obj_id_t *node_key,
                                                           const orv_timespec_t *dir_ent_cr_time,
                                                           const orv_sm_attr_set_t *attr_set);

/* ---- sets for a setattr or create ------------------------------------------- */

/* An object set (type 3) with the given sections attached (version 1),
 * their masks cleared. */
void orv_fs_client_llapi_attrib_initialize_attr_set(orv_sm_attr_set_t *set, orv_sm_attr_obj_common_v1_t *common,
                                                    orv_sm_attr_obj_fs_obj_v1_t *fs_obj,
                                                    orv_sm_attr_obj_agg_v1_t *layout,
                                                    orv_sm_attr_obj_fs_dir_v1_t *dir);
/* Valid masks become modify masks; empty common and fs_obj sections are
 * detached. The fs_obj section, or null. */
orv_sm_attr_obj_fs_obj_v1_t *orv_fs_client_llapi_attrib_finalize_attr_set(orv_sm_attr_set_t *set);
