/*
 * The file ioctl command table: one row per command word, with the three
 * permission columns that the ioctl entry reads before it copies anything
 * (CAP_SYS_ADMIN needed; accepted on the super-realm root; the file's
 * owner or CAP_FOWNER needed) and the handler that the switch calls. A
 * word without a row, or a row without a handler, answers 6725 ("Not a
 * typewriter").
 *
 * Invariants: the table is read-only and sorted by nothing (it is short);
 * every word of the protocol has exactly one row; a handler runs in the
 * ioctl caller's thread and reports a status, after which the entry copies
 * the record back only on 0.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_fs_client_packed_args_s orv_fs_client_packed_args_t;
typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;
typedef struct orv_sec_ucreds_s orv_sec_ucreds_t;
struct dentry;

/* What a handler gets: the call's words as the switch received them, with
 * the orvnode (entry 0 of the packed arguments) and the credentials
 * already picked out. `record` is the kernel copy of the argument record
 * (null when the word's size is 0); `layouts` the open file's pNFS layout
 * list (null without open-file state); `dentry` the file's. */
typedef struct orv_unix_fs_client_ioctl_call_s {
    orv_uint64_t cmd;
    orv_fs_client_packed_args_t *pa;
    orv_fs_client_cache_orvnode_t *orvnode;
    orv_sec_ucreds_t *ucreds;
    void *layouts;
    void *record;
    struct dentry *dentry;
} orv_unix_fs_client_ioctl_call_t;

/* Every handler of the table has this one signature. */
typedef orv_status_t (*orv_unix_fs_client_ioctl_handler_t)(const orv_unix_fs_client_ioctl_call_t *call);

enum : orv_uint8_t {
    ORV_UNIX_FS_CLIENT_IOCTL_ADMIN = 0x1, /* needs CAP_SYS_ADMIN (else EPERM) */
    ORV_UNIX_FS_CLIENT_IOCTL_ROOT = 0x2,  /* accepted on the super-realm root (else ENOTTY) */
    ORV_UNIX_FS_CLIENT_IOCTL_OWNER = 0x4, /* the file's owner or CAP_FOWNER (else EPERM) */
};

typedef struct orv_unix_fs_client_ioctl_cmd_s {
    orv_uint32_t word;
    orv_uint8_t perms; /* ORV_UNIX_FS_CLIENT_IOCTL_ADMIN | _ROOT | _OWNER */
    orv_unix_fs_client_ioctl_handler_t handler; /* null: 6725 */
} orv_unix_fs_client_ioctl_cmd_t;

/* The row of a word, or null when the word is not a command. */
const orv_unix_fs_client_ioctl_cmd_t *orv_unix_fs_client_ioctl_cmd_find(orv_uint64_t word);
/* The entry's three checks, by the table's columns (false for unknown words). */
bool orv_unix_fs_client_ioctl_cmd_needs_admin(orv_uint64_t word);
bool orv_unix_fs_client_ioctl_cmd_root_ok(orv_uint64_t word);
bool orv_unix_fs_client_ioctl_cmd_needs_owner(orv_uint64_t word);
