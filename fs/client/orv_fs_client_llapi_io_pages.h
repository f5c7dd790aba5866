/*
 * The cache pages of file data as the read and write engines see them:
 * opaque page handles of one cache unit each, from the platform's page
 * cache (the module's page-cache pages; the user build has none until a
 * cache is installed). The VFS glue fills these procedures with its
 * cache-data layer; tests install their own. Every lookup hands the page
 * back locked and referenced; the release flags say what to undo.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;

/* Lookup flags. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_IO_PAGE_LOOKUP_EXISTING = 0x1,  /* only an existing loaded page (8: none) */
    ORV_FS_CLIENT_IO_PAGE_LOOKUP_NOWAIT = 0x2,    /* wait for neither memory nor a held page */
    ORV_FS_CLIENT_IO_PAGE_LOOKUP_READAHEAD = 0x8, /* a readahead's page: never worth a wait */
};
/* Pin flags (user_lookup): the request's direction. A read writes its
 * pages and pins them for writing: a page pinned only for reading may be
 * one shared copy-on-write, which would take the bytes instead. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_IO_PAGE_PIN_READ = 0x1,  /* a read: the page will be written */
    ORV_FS_CLIENT_IO_PAGE_PIN_WRITE = 0x2, /* a write: the page is only read */
};
/* Release flags, tested in this order. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_IO_PAGE_RELEASE_PINNED = 0x2,   /* a pinned caller page: drop the pin */
    ORV_FS_CLIENT_IO_PAGE_RELEASE_UNLOCK = 0x4,   /* unlock, keep the reference */
    ORV_FS_CLIENT_IO_PAGE_RELEASE_DIRTY = 0x1,    /* mark dirty, then go on */
    ORV_FS_CLIENT_IO_PAGE_RELEASE_KEEP = 0x10,    /* stop: still locked and referenced */
    ORV_FS_CLIENT_IO_PAGE_RELEASE_NOUNLOCK = 0x8, /* drop the reference of an unlocked page */
};

typedef struct orv_fs_client_llapi_io_page_ops_s {
    /* The page holding the unit at offset (a multiple of the unit): 0 with
     * *loaded, or the cache's status (8 with EXISTING and none, 6571 when
     * NOWAIT would have to wait, 5 without memory). */
    orv_status_t (*lookup)(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset, orv_uint32_t flags,
                           void **page, orv_bool_t *loaded);
    /* Pins the caller's page holding byte offset of the request (direct
     * I/O; flag 1: for writing): 0 or 6714. */
    orv_status_t (*user_lookup)(void *memio, orv_uint64_t offset, orv_uint32_t flags, void **page);
    void (*release)(void *page, orv_uint32_t flags);
    /* The unit's first byte (the page's own for a pinned caller page). */
    orv_uint8_t *(*address)(void *page);
    orv_bool_t (*is_dirty)(void *page);
    /* The page is not to stay cached once released. */
    void (*set_no_cache)(void *page);
    void (*set_dirty_offsets)(void *page, orv_uint64_t start, orv_uint64_t end);
    /* The state transitions, each on one page. */
    void (*read_in_flight_from_unloaded)(void *page);
    void (*loaded_clean_from_read_in_flight)(void *page);
    void (*load_error_from_read_in_flight)(void *page);
    void (*loaded_dirty_from_unloaded)(void *page);
    void (*loaded_dirty_from_loaded_clean)(void *page);
    void (*loaded_dirty_from_loaded_dirty)(void *page);
    void (*write_in_flight_from_loaded_dirty)(void *page);
    void (*loaded_clean_from_write_in_flight)(void *page);
    void (*loaded_dirty_from_write_in_flight)(void *page);
    void (*load_error_from_write_in_flight)(void *page);
    /* The file's cached data as a whole. */
    orv_status_t (*sync_cached_data)(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset, orv_uint64_t length);
    orv_bool_t (*node_is_dirty)(orv_fs_client_cache_orvnode_t *node);
    void (*update_num_dirty_pages)(orv_fs_client_cache_orvnode_t *node, orv_int32_t change);
    orv_status_t (*invalidate_buffers)(orv_fs_client_cache_orvnode_t *node, orv_bool_t sync);
    /* The largest I/O in bytes (0: no limit) and the writer's throttle. */
    orv_uint64_t (*max_io_size)(orv_fs_client_cache_orvnode_t *node);
    void (*balance_dirty_pages)(orv_fs_client_cache_orvnode_t *node, orv_uint32_t pages);
    /* Moves the caller's position on by bytes transferred. */
    void (*memio_advance)(void *memio, orv_uint64_t bytes);
} orv_fs_client_llapi_io_page_ops_t;
extern orv_fs_client_llapi_io_page_ops_t orv_fs_client_llapi_io_page_ops;
/* Non-null entries replace; null ones restore the default (no cache: every
 * lookup fails with 5, the file is never dirty). */
void orv_fs_client_llapi_io_pages_set_ops(const orv_fs_client_llapi_io_page_ops_t *ops);
