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

extern void (*make_hook)(void);      /* runs while an inode is made (null: nothing) */
extern std::atomic<int> inside_make;   /* inodes being or having been made */
extern std::atomic<int> live_inodes;

FakeInode *inode_of(orv_fs_client_cache_orvnode_t *n);
orv_bool_t fake_take(orv_fs_client_cache_orvnode_t *n);
void fake_release(orv_fs_client_cache_orvnode_t *n);
orv_status_t fake_make(orv_fs_client_cache_orvnode_t *n, orv_fs_client_llapi_realm_mountpoint_t *mp);
void fake_detach(orv_fs_client_cache_orvnode_t *n);
/* Fills the inode entries of ops with the four above. */
void orv_fs_client_test_fake_inode_ops(orv_fs_client_cache_orvnode_ops_t *ops);

/* A realm "realm-a" with its mount point in slot 3 of the realm layer's
 * table, over the callback layer and the orvnode cache (started by start,
 * the realm layer first, with the stand-in inodes;
 * the callback layer's ops are the caller's), and nodes looked up in it. */
struct FakeMount {
    orv_fs_client_llapi_realm_t realm{};
    orv_fs_client_llapi_realm_mountpoint_t mp{};
    bool realm_up = false;
    /* fill: what makes the nodes' sysnode entries (the stand-in inodes
     * unless a suite has a platform's own). */
    void start(void (*fill)(orv_fs_client_cache_orvnode_ops_t *ops) = orv_fs_client_test_fake_inode_ops);
    void stop();
    /* A new node of the object, as its first lookup makes it. */
    orv_fs_client_cache_orvnode_t *make_node(orv_uint64_t mgr, orv_uint64_t obj,
                                             orv_fs_client_cache_orvnode_type_t type);
};

/* The object id make_node gives object obj. */
orv_stor_obj_id_t orv_fs_client_test_obj_id(orv_uint64_t obj);
/* Registers callback id of type and handle on n as a reply of generation
 * 5, sequence 10 grants it, valid for 600 s. */
void orv_fs_client_test_grant(orv_fs_client_cache_orvnode_t *n, orv_fm_cb_id_t id, orv_fm_cb_type_t type,
                              orv_fm_cb_client_handle_t handle);
/* A file whose own writes gave it length, still to be set on storage
 * (the length change pending), with end_writes end writes out; and the
 * state that leaves again. */
void orv_fs_client_test_pend_own_length(orv_fs_client_cache_orvnode_t *n, orv_uint64_t length,
                                        orv_uint32_t end_writes);
void orv_fs_client_test_clear_own_length(orv_fs_client_cache_orvnode_t *n);
/* Frees every capability left on n, current and deprecated (under the
 * capability lists' lock). */
void orv_fs_client_test_free_caps(orv_fs_client_cache_orvnode_t *n);
/* Waits (up to 10 s) until no break runs or is parked on n. */
void orv_fs_client_test_wait_breaks_done(orv_fs_client_cache_orvnode_t *n);

/* Callback-layer ops whose file-manager client start and listener
 * registration succeed and do nothing (for suites that need the callback
 * layer but not its listener). */
void orv_fs_client_test_quiet_callback_ops(void);
