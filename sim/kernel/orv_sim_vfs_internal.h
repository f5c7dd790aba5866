/*
 * What the VFS stand-in's files share among themselves (not for the
 * glue): the list of super blocks, the live counts and the BUG report.
 */
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include "sim/kernel/orv_sim_kernel_host.h"
/* Last: its kernel names (current, jiffies) are macros. */
#include "sim/kernel/orv_sim_kernel.h"

/* Every super block, under sb_lock (taken after neither cache lock). */
extern struct list_head orv_sim_super_blocks;
extern orv_sim_leaf_lock orv_sim_sb_lock;
extern std::atomic<int> orv_sim_vfs_live_dentries, orv_sim_vfs_live_inodes, orv_sim_vfs_live_supers;

/* n empty hash chains, made once and never destroyed. */
inline struct list_head *orv_sim_vfs_new_chains(unsigned n)
{
    auto *v = new struct list_head[n];
    for (unsigned i = 0; i < n; i++)
        INIT_LIST_HEAD(&v[i]);
    return v;
}

/* The kernel's BUG(): the stand-in stops the run with the reason. */
[[noreturn]] void orv_sim_vfs_bug(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* Frees every dentry of a block being unmounted (the root's reference
 * included); a dentry still in use is reported and left. */
void orv_sim_shrink_dcache_for_umount(struct super_block *sb);
/* The namespace's root mount, made with the reference file system at
 * the first use. */
struct vfsmount *orv_sim_root_mount(void);
/* Whether the walk may write through the mount (-EROFS otherwise). */
int orv_sim_mnt_want_write(struct vfsmount *mnt);
/* A kernel copy of a user string of at most ORV_SIM_PATH_MAX bytes
 * (kfree it), or an error pointer: -EFAULT, -ENAMETOOLONG, -ENOENT when
 * empty and empty_ok is false. */
char *orv_sim_getname(const char *user, bool empty_ok = false);
/* Follows the mount crossing from a dentry of the walk. */
void orv_sim_follow_mount(struct path *path);
/* The text of the link at path into buf (size bytes, terminated): 0 or
 * -errno (-ENAMETOOLONG when it does not fit). */
int orv_sim_link_text(struct path *link, char *buf, size_t size);
/* For a task with walk_leaves set: whether link (on a mounted file system)
 * with absolute text leaves them; then -ORV_SIM_ELEAVES with text and rest
 * as the name to go on with (-ENAMETOOLONG where it does not fit), else 0. */
int orv_sim_link_leaves(const struct path *link, const char *text, const char *rest);
/* Files: the kernel's open (the walk, creation, checks, truncation). */
struct file *orv_sim_do_filp_open(const char *pathname, int flags, int mode);

/* The page cache: the uptodate page at index (read through readahead or
 * readpage when needed) with a reference, or an error pointer. */
struct page *orv_sim_read_page(struct file *filp, struct address_space *mapping, unsigned long index);
/* Whether a failure knob (n > 0 the next n calls, -1 every call) fails
 * this call. */
bool orv_sim_should_fail(std::atomic<int> &knob);
/* Every super block with a passive reference (s_count), so a pass over
 * them needs no lock; orv_sim_unpin_supers drops the references. */
std::vector<struct super_block *> orv_sim_pin_supers(void);
void orv_sim_unpin_supers(const std::vector<struct super_block *> &sbs);
