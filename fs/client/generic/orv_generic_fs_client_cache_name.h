/*
 * The user build's name cache, standing in for the kernel's dentry cache
 * under the same layer name: (parent directory node, component name) to
 * the child node, in 64 chains hashed by the name alone. The client core
 * only removes names here; add and lookup serve user-space callers.
 *
 * `cache_name_lock` guards the table. A lookup takes its shared use of the
 * child under the lock, so a concurrent remove cannot retire the entry
 * between the match and the take. Entries for one parent and name may
 * repeat: add does not look.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;
typedef struct orv_fs_client_llapi_pathname_s orv_fs_client_llapi_pathname_t;
typedef struct orv_shutdown_list_s orv_shutdown_list_t;

enum : orv_uint32_t {
    ORV_GENERIC_FS_CLIENT_CACHE_NAME_CHAINS = 64,
    ORV_GENERIC_FS_CLIENT_CACHE_NAME_FREE_MAX = 256,
    ORV_GENERIC_FS_CLIENT_CACHE_NAME_FREE_INITIAL = 16,
};

typedef struct orv_generic_fs_client_cache_name_entry_s orv_generic_fs_client_cache_name_entry_t;
struct orv_generic_fs_client_cache_name_entry_s {
    orv_generic_fs_client_cache_name_entry_t *hash_next;
    orv_fs_client_cache_orvnode_t *parent;
    orv_fs_client_llapi_pathname_t *name;
    orv_fs_client_cache_orvnode_t *child;
};

/* name: the component (at least one byte), ending in a 0 byte. 0; 5 with no
 * entry to be had; the pathname's creation failure. */
orv_status_t orv_generic_fs_client_cache_name_add(orv_fs_client_cache_orvnode_t *parent, const char *name,
                                                  orv_fs_client_cache_orvnode_t *child);
/* 0 with *child holding one more shared use; 8 when no entry matches. */
orv_status_t orv_generic_fs_client_cache_name_lookup(orv_fs_client_cache_orvnode_t *parent, const char *name,
                                                     orv_fs_client_cache_orvnode_t **child);
/* Every entry naming node as its child leaves the cache; 0. */
orv_status_t orv_generic_fs_client_cache_name_remove(orv_fs_client_cache_orvnode_t *node);
/* Entries in the cache (tests). */
orv_uint32_t orv_generic_fs_client_cache_name_count(void);

/* The containers' procedures. */
orv_status_t orv_generic_fs_client_cache_name_matchfunc(void *key, void *entry);
orv_uint32_t orv_generic_fs_client_cache_name_hashfunc(void *entry);
void orv_generic_fs_client_cache_name_cleanfunc(void *entry, void *rock);
orv_status_t orv_generic_fs_client_cache_name_entry_init(void *entry, void *rock);
void orv_generic_fs_client_cache_name_entry_clean(void *entry, void *rock);

/* Two pathnames, each ending in a 0 byte at its length with none just
 * before: 0 equal, 31 the first is the lesser, 32 the greater (a shorter
 * one is the lesser), or the unicode comparison's failure unchanged. */
orv_status_t orv_fs_client_llapi_pathname_compare(const orv_fs_client_llapi_pathname_t *a,
                                                  const orv_fs_client_llapi_pathname_t *b);

/* ---- the layer ---- */
orv_status_t orv_fs_client_cache_name_init(void);
void orv_fs_client_cache_name_shutdown(void);
void orv_fs_client_cache_name_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_cache_name_check_initted(void);
orv_status_t orv_fs_client_cache_name_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_status_t orv_fs_client_cache_name_real_init(void);
void orv_fs_client_cache_name_real_shutdown(void);
