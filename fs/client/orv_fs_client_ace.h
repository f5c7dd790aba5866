/*
 * The ACL cache: per orvnode a copy of the object's access control entries
 * as the storage ACL attribute delivered them, under one byte budget for
 * all orvnodes; whole nodes' lists are evicted least recently used first.
 *
 * The system never starts this layer and nothing sets its limits (all 0),
 * so no node gets the ORV_FS_CLIENT_ORVNODE_F_HAS_ACL_ENTRY flag and the
 * getattr ioctl never asks for entries; the layer is kept whole so that a
 * build that sets the limits has a working cache.
 *
 * Invariants:
 * - orv_fs_client_acl_cache_lock serialises every operation; a node's spin
 *   lock is taken inside it. A node's list head, holder and flag change
 *   only under both.
 * - Every entry and holder in use is counted in orv_fs_client_ace_memory
 *   with the freelist's real item size.
 */
#pragma once

#include "common/orv_fs_ace_marshall.h"
#include "common/orv_list_dl.h"
#include "fs/client/orv_fs_client_ace_stats_wire.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "storage/sm/common/orv_sm_attr.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

/* One cached entry; a node's entries are singly linked in attribute order. */
typedef struct orv_fs_client_ace_cache_entry_s orv_fs_client_ace_cache_entry_t;
struct orv_fs_client_ace_cache_entry_s {
    orv_fs_ace_t ace;
    orv_fs_client_ace_cache_entry_t *next; /* also the freelist link */
};
static_assert(sizeof(orv_fs_client_ace_cache_entry_t) == 64);

/* A node's place on the LRU chain (from the same freelist). */
typedef struct orv_fs_client_ace_lru_holder_s {
    orv_fs_client_cache_orvnode_t *node;
    orv_list_dl_t link;
} orv_fs_client_ace_lru_holder_t;

enum : orv_uint32_t {
    ORV_FS_CLIENT_ACE_ITEM_BYTES = 64, /* what a reclaim makes room for */
    ORV_FS_CLIENT_ACE_COPY_MAX = 128,  /* entries a getattr record holds */
};

/* The part of a getattr record the cache fills. */
typedef struct orv_fs_client_ace_acl_record_s {
    orv_uint16_t num_aces;
    orv_fs_ace_t aces[ORV_FS_CLIENT_ACE_COPY_MAX];
} orv_fs_client_ace_acl_record_t;

extern orv_mutex_t orv_fs_client_acl_cache_lock;
extern orv_list_dl_holder_t orv_fs_client_acl_orvnode_lru_chain; /* LRU at the head */
extern orv_fs_client_ace_memory_stat_t orv_fs_client_ace_memory;
/* Read once at start; 0 unless set. */
extern orv_uint32_t orv_fs_client_ace_memory_limit;
extern orv_uint32_t orv_fs_client_ace_memory_limit_slab;
extern orv_uint32_t orv_fs_client_ace_memory_limit_extra;

/* Copies the node's entries in list order (at most the record's capacity)
 * and their count; a copy moves the node to the LRU tail. */
void orv_fs_client_ace_copy_acl(orv_fs_client_cache_orvnode_t *node, orv_fs_client_ace_acl_record_t *record);
/* Replaces the node's list by acl_attr's entries (null: an empty list):
 * 0, 5 when the budget or the freelist has no room, or the attribute's
 * failure; on a failure nothing taken stays behind. */
orv_status_t orv_fs_client_ace_insert(orv_fs_client_cache_orvnode_t *node, orv_sm_attr_obj_fs_ace_v1_t *acl_attr);
/* Drops the node's list and holder; line goes to the trace only. */
void _orv_fs_client_ace_dealloc(orv_fs_client_cache_orvnode_t *node, int line);
#define orv_fs_client_ace_dealloc(node) _orv_fs_client_ace_dealloc((node), __LINE__)
/* Lock held: frees least-recently-used lists until needed more bytes fit
 * the budget. 0, or 5 when nothing could be freed. */
orv_status_t orv_fs_client_ace_memory_reclaim(orv_uint64_t needed);
/* Lock held: returns a list's entries and adds their sizes to *freed_bytes. */
void orv_fs_client_ace_release_cache_list(orv_fs_client_ace_cache_entry_t *first, orv_uint64_t *freed_bytes);

void orv_fs_client_ace_memory_stat_t_p_printk(const char *prefix, const orv_fs_client_ace_memory_stat_t *rec);
void orv_fs_client_ace_memory_t_zero(void *record, size_t size);

orv_status_t orv_fs_client_ace_init(void);
void orv_fs_client_ace_shutdown(void);
void orv_fs_client_ace_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_ace_check_initted(void);
orv_status_t orv_fs_client_ace_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_ace_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_ace_real_init(void);
void orv_fs_client_ace_real_shutdown(void);
