/*
 * Stand-in inodes for the orvnode cache's suites: a reference count and a
 * being-freed mark per node; the last release clears the inode as the VFS
 * does (destroy with flags 1).
 */
#pragma once

#include <atomic>

#include "fs/client/orv_fs_client_cache_orvnode.h"

struct FakeInode {
    std::atomic<int> refs{1};
    std::atomic<bool> freeing{false};
};

extern std::atomic<int> make_delay_ms; /* how long making an inode takes */
extern std::atomic<int> inside_make;   /* inodes being or having been made */
extern std::atomic<int> live_inodes;

FakeInode *inode_of(orv_fs_client_cache_orvnode_t *n);
orv_bool_t fake_take(orv_fs_client_cache_orvnode_t *n);
void fake_release(orv_fs_client_cache_orvnode_t *n);
orv_status_t fake_make(orv_fs_client_cache_orvnode_t *n, orv_fs_client_llapi_realm_mountpoint_t *mp);
void fake_detach(orv_fs_client_cache_orvnode_t *n);
/* Fills the inode entries of ops with the four above. */
void orv_fs_client_test_fake_inode_ops(orv_fs_client_cache_orvnode_ops_t *ops);
