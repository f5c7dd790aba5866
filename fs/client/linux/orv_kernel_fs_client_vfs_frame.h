/*
 * The frame every namespace operation of the VFS glue runs in: the
 * operation's per-system-call statistic, the admission of the VFS
 * operation, one packed-argument block of the client core (its orvnode
 * entries name the nodes involved), the callback-break bracket on the
 * directory (breaks that arrive while the call runs are applied at its
 * end, after the dentries are set up), the caller's credentials, and the
 * staged unwinding with the status's conversion to an errno.
 *
 * A call runs:
 *
 *   orv_kernel_fs_client_vfs_frame_t f;
 *   if ((err = orv_kernel_fs_client_vfs_frame_begin(&f, &stat, dir_inode, op, 0)) != 0)
 *       return err;                      // admission refused or no block
 *   retry:
 *   orv_kernel_fs_client_vfs_frame_hold_dir(&f, dir);
 *   if ((err = orv_kernel_fs_client_vfs_frame_ucreds(&f)) != 0) goto out;
 *   ... steps; a failure: err = ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL(&f, rc, true);
 *   out:
 *   if (orv_kernel_fs_client_vfs_frame_again(&f, &err)) // unwinds; retry?
 *       goto retry;
 *   return orv_kernel_fs_client_vfs_frame_end(&f, err);
 *
 * Each acquisition advances the frame's rollback stage; a failure hands
 * the stage to the client's exception handler (lowered by 1024 when the
 * failure is unexpected, which logs it). The block stays across retries;
 * the unwinding releases, newest first: the target's held-back work and
 * reference, the pathnames, the credentials, the directory's held-back
 * work, the snapshot map.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_opstat.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "fs/client/orv_fs_client_packed_args.h"

typedef struct orv_fs_client_snapmap_s orv_fs_client_snapmap_t;

/* The call's own flags (`flags`). */
enum : orv_uint32_t {
    ORV_KERNEL_FS_CLIENT_VFS_FRAME_DIRCHECK_RUN = 0x1, /* a directory check was run in this call */
    ORV_KERNEL_FS_CLIENT_VFS_FRAME_RETRY = 0x2,        /* start the call's steps again */
    ORV_KERNEL_FS_CLIENT_VFS_FRAME_FORCE_PARSE = 0x4,  /* readdir: the client parse is forced */
    ORV_KERNEL_FS_CLIENT_VFS_FRAME_NAMES = 2,          /* pathnames the frame releases */
};

typedef struct orv_kernel_fs_client_vfs_frame_s {
    orv_opstat_t *stat;
    orv_timer_cc64_t timer;
    orv_bool_t admitted;
    orv_fs_client_packed_args_t *pa;
    /* The directory whose break work is held back (and the work found at
     * its release), a second node likewise (with a reference to drop
     * when target_ref). */
    orv_fs_client_cache_orvnode_t *dir;
    orv_uint16_t dir_work;
    orv_fs_client_cache_orvnode_t *target;
    orv_bool_t target_ref;
    orv_fs_client_llapi_pathname_t *names[ORV_KERNEL_FS_CLIENT_VFS_FRAME_NAMES];
    orv_fs_client_snapmap_t *snapmap;
    orv_uint32_t flags;
    orv_int32_t stage;  /* acquisitions so far (the rollback counter) */
    int fail_line;      /* where the last failure was recorded */
} orv_kernel_fs_client_vfs_frame_t;

/* Begins the statistic (null: none), admits the operation on admit_inode
 * (null: no admission) and takes a block for op with extra class extra.
 * 0, or -errno: the admission's converted status, ENOMEM (logged) without
 * a block; the frame is then finished (statistic ended, admission given
 * back) and must not be ended again. */
int orv_kernel_fs_client_vfs_frame_begin(orv_kernel_fs_client_vfs_frame_t *f, orv_opstat_t *stat,
                                         struct inode *admit_inode, orv_uint32_t op, orv_uint32_t extra);
/* Holds back the break work of the directory (once per retry). */
void orv_kernel_fs_client_vfs_frame_hold_dir(orv_kernel_fs_client_vfs_frame_t *f, orv_fs_client_cache_orvnode_t *dir);
/* Holds back the break work of a second node; with take_ref the frame
 * also owns one shared reference on it (dropped at the unwind). */
void orv_kernel_fs_client_vfs_frame_hold_target(orv_kernel_fs_client_vfs_frame_t *f,
                                                orv_fs_client_cache_orvnode_t *node, orv_bool_t take_ref);
/* Runs the target's held-back work now and forgets the target; the
 * reference passes to the caller. */
void orv_kernel_fs_client_vfs_frame_release_target(orv_kernel_fs_client_vfs_frame_t *f);
/* The calling task's credentials into the block: 0, or -EACCES (logged). */
int orv_kernel_fs_client_vfs_frame_ucreds(orv_kernel_fs_client_vfs_frame_t *f);
/* Builds slot's pathname from the name's bytes and tags it (UTF-8 when it
 * is well-formed, else ASCII; ascii_only: ASCII without looking) at most
 * max_len bytes: 0, -ENOMEM (logged), or the tagging's converted status
 * (6763 ENAMETOOLONG). */
int orv_kernel_fs_client_vfs_frame_name(orv_kernel_fs_client_vfs_frame_t *f, orv_uint32_t slot,
                                        const unsigned char *name, orv_uint32_t len, orv_uint32_t max_len,
                                        orv_bool_t ascii_only);
/* Records a failure of status (line: where): hands it to the exception
 * handler (as unexpected, i.e. logged, when unexpected), returns -err. */
int _orv_kernel_fs_client_vfs_frame_fail(orv_kernel_fs_client_vfs_frame_t *f, orv_status_t status, int err,
                                         orv_bool_t unexpected, const char *file, int line);
/* The same with err the status's converted errno. */
int _orv_kernel_fs_client_vfs_frame_fail_rc(orv_kernel_fs_client_vfs_frame_t *f, orv_status_t status,
                                            orv_bool_t unexpected, const char *file, int line);
#define ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL(f, status, unexpected) \
    _orv_kernel_fs_client_vfs_frame_fail_rc((f), (status), (unexpected), __FILE__, __LINE__)
#define ORV_KERNEL_FS_CLIENT_VFS_FRAME_FAIL_ERR(f, status, err, unexpected) \
    _orv_kernel_fs_client_vfs_frame_fail((f), (status), (err), (unexpected), __FILE__, __LINE__)
/* Releases what the steps acquired, newest first; the block stays. */
void orv_kernel_fs_client_vfs_frame_unwind(orv_kernel_fs_client_vfs_frame_t *f);
/* Whether the retry flag is set; clears it. */
orv_bool_t orv_kernel_fs_client_vfs_frame_take_retry(orv_kernel_fs_client_vfs_frame_t *f);
/* Ends one pass of the call's steps: unwinds, and with the retry flag
 * set clears it and *err and answers true (the call starts again). */
orv_bool_t orv_kernel_fs_client_vfs_frame_again(orv_kernel_fs_client_vfs_frame_t *f, int *err);
/* Puts the block, gives the admission back and ends the statistic as a
 * success when result >= 0; returns result. */
int orv_kernel_fs_client_vfs_frame_end(orv_kernel_fs_client_vfs_frame_t *f, int result);
