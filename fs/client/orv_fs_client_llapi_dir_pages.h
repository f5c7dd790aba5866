/*
 * The cached pages of a directory object, as the directory engines (search,
 * listing, page edits) see them: opaque page handles of 4096 bytes from the
 * platform's page cache. The VFS glue fills these procedures with its
 * cache-data layer; without it no page is ever cached.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;

typedef struct orv_fs_client_llapi_dir_page_ops_s {
    /* The page holding offset, locked and referenced: 0 with *loaded; with
     * existing set only a loaded page (8: none). */
    orv_status_t (*lookup)(orv_fs_client_cache_orvnode_t *dir, orv_uint64_t offset, orv_bool_t existing,
                           void **page, orv_bool_t *loaded);
    orv_uint8_t *(*address)(void *page);
    /* Unlocks the page and drops the reference. */
    void (*release)(void *page);
    /* Drops every cached page of the directory when it is marked for it;
     * whether it did. */
    orv_bool_t (*drop_if_marked)(orv_fs_client_cache_orvnode_t *dir);
    /* Drops every cached page: 0 or the cache's failure. */
    orv_status_t (*drop_all)(orv_fs_client_cache_orvnode_t *dir);
    /* Page states for reads through storage. */
    void (*set_read_in_flight)(void *page);
    void (*set_loaded)(void *page);
    void (*set_load_error)(void *page);
    void (*set_no_cache)(void *page);
} orv_fs_client_llapi_dir_page_ops_t;
extern orv_fs_client_llapi_dir_page_ops_t orv_fs_client_llapi_dir_page_ops;
/* Non-null entries replace; null ones restore the default. */
void orv_fs_client_llapi_dir_pages_set_ops(const orv_fs_client_llapi_dir_page_ops_t *ops);
