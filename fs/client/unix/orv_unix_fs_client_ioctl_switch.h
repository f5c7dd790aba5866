/*
 * The file ioctl switch: the '$' commands of an open file of the file
 * system, each a fixed-size record the ioctl entry copied into kernel
 * memory (absent when the command word's size is 0). The switch stores
 * the command word in the call's packed arguments, dispatches on the exact
 * word and answers a status; the entry turns a failure into an errno and
 * then copies nothing back.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_fs_client_packed_args_s orv_fs_client_packed_args_t;
struct dentry;

/* cmd: the whole command word; pa: the call's packed arguments (the
 * file's orvnode and the caller's credentials); layouts: the open file's
 * pNFS layout list (null when there is no open-file state); record: the
 * kernel copy of the argument record; dentry: the file's; flags: 0. */
orv_status_t orv_unix_fs_client_ioctl_switch(orv_uint64_t cmd, orv_fs_client_packed_args_t *pa, void *layouts,
                                             void *record, struct dentry *dentry, orv_uint32_t flags);

#include "fs/client/unix/orv_unix_fs_client_ioctl_table.h"

/* The three words the switch serves itself: STACK_DUMP answers 0 at once,
 * UCREDS_CACHE_DEBUG logs the credentials cache, LIST_RANGE_LOCK fills the
 * record from the byte-lock dump (at most 50 entries, whatever count asks;
 * 8 when no file holding byte-range locks is found at the cursor). */
orv_status_t orv_unix_fs_client_ioctl_stack_dump(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_unix_fs_client_ioctl_ucreds_cache_debug(const orv_unix_fs_client_ioctl_call_t *call);
orv_status_t orv_unix_fs_client_ioctl_list_range_lock(const orv_unix_fs_client_ioctl_call_t *call);
