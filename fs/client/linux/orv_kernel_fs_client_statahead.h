/*
 * Statahead into the name cache: the answer of a prefetch (the client
 * core's statahead, a frame of code 125 with the object in entry 0 and
 * its coherent slot) becomes a dentry under the directory, made as a
 * lookup would make it, provided the answer is still trustworthy: the
 * object still carries the statahead-pending mark (a name removal clears
 * it) and the directory's callback generation and counter are those the
 * prefetch recorded. An existing name is never replaced; statahead keeps
 * no reference on the dentry it leaves in the cache.
 *
 * Runs on the statahead thread with the directory's VFS-level lock held
 * (taken with one try). Lock order inside: the object's spin lock, then
 * the dentry's d_lock.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_packed_args.h"

/* Enters the prefetched name; always consumes the prefetch's reference on
 * the object (its holds_orvnode word becomes 0); never fails. */
void orv_kernel_fs_client_statahead_name_cache_work(orv_fs_client_cache_orvnode_t *dir,
                                                    orv_fs_client_llapi_realm_mountpoint_t *mp,
                                                    orv_fs_client_packed_args_t *pa);
/* The parent dentry's reference of a queued prefetch (a dentry already
 * at count 0 is a fatal error), and its release. */
void orv_kernel_fs_client_statahead_take_refs(void *dentry);
void orv_kernel_fs_client_statahead_drop_refs(void *dentry);
/* Lets the kernel prune every unused dentry of the mount's super block. */
void orv_kernel_fs_client_statahead_flush_name_cache(orv_fs_client_llapi_realm_mountpoint_t *mp);
