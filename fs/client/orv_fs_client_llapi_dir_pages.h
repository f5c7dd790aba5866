/*
 * The cached pages of a directory object, as the directory engines (search,
 * listing, page edits) see them: opaque page handles of 4096 bytes from the
 * platform's page cache. The VFS glue fills these procedures with its
 * cache-data layer; without it no page is ever cached.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;
typedef struct orv_fs_client_llapi_io_list_s orv_fs_client_llapi_io_list_t;
typedef struct orv_sam_read_res_s orv_sam_read_res_t;
typedef struct orv_fs_client_packed_args_s orv_fs_client_packed_args_t;

/* A run of up to four consecutive pages of a directory, in one I/O list:
 * all loaded (parsed from the cache) or all unloaded (read in one storage
 * request). */
enum : orv_uint32_t { ORV_FS_CLIENT_DIR_RUN_PAGES = 4 };
typedef struct orv_fs_client_llapi_dir_run_s {
    orv_fs_client_llapi_io_list_t *list;
    void *pages[ORV_FS_CLIENT_DIR_RUN_PAGES];
    orv_uint32_t npages;
    orv_uint32_t next;     /* the next page to parse */
    orv_bool_t loaded;     /* the pages were cached */
    orv_bool_t no_cache;   /* drop the pages after use */
    orv_uint64_t first;    /* directory offset of the first page */
    orv_uint64_t end;      /* end of the run's data (at most the directory length) */
} orv_fs_client_llapi_dir_run_t;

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
    /* Reads list from storage into its pages (the storage glue's read;
     * tests install a double). With done: 55 and done runs once. */
    orv_status_t (*read)(orv_fs_client_llapi_io_list_t *list,
                         void (*done)(void *arg1, void *arg2, orv_sam_read_res_t *res, orv_status_t status),
                         void *arg1, void *arg2);
} orv_fs_client_llapi_dir_page_ops_t;
extern orv_fs_client_llapi_dir_page_ops_t orv_fs_client_llapi_dir_page_ops;
/* Non-null entries replace; null ones restore the default. */
void orv_fs_client_llapi_dir_pages_set_ops(const orv_fs_client_llapi_dir_page_ops_t *ops);

/* Starts a run at the page holding offset (created when not cached): 0,
 * or the lookup's or the list's failure with nothing held. */
orv_status_t orv_fs_client_llapi_dir_run_start(orv_fs_client_llapi_dir_run_t *run, orv_fs_client_cache_orvnode_t *dir,
                                               orv_uint64_t offset, orv_uint64_t dir_len, orv_uint32_t kind);
/* Adds the following pages of the run's kind, up to max_bytes from the
 * first page and not past dir_len; a page of the other kind ends it. */
void orv_fs_client_llapi_dir_run_extend(orv_fs_client_llapi_dir_run_t *run, orv_fs_client_cache_orvnode_t *dir,
                                        orv_uint64_t dir_len, orv_uint64_t max_bytes);
/* Reads an unloaded run (flag 0x40, the frame's credentials). */
orv_status_t orv_fs_client_llapi_dir_run_read(orv_fs_client_llapi_dir_run_t *run, orv_fs_client_packed_args_t *pa,
                                              void (*done)(void *, void *, orv_sam_read_res_t *, orv_status_t),
                                              void *arg1, void *arg2);
/* After the read: the pages loaded, or load-error on a failure. */
void orv_fs_client_llapi_dir_run_read_done(orv_fs_client_llapi_dir_run_t *run, orv_status_t status);
/* The directory offset of page i and the end of its data in the run. */
orv_uint64_t orv_fs_client_llapi_dir_run_page_offset(const orv_fs_client_llapi_dir_run_t *run, orv_uint32_t i);
orv_uint64_t orv_fs_client_llapi_dir_run_page_end(const orv_fs_client_llapi_dir_run_t *run, orv_uint32_t i);
/* The page at index i's address. */
orv_uint8_t *orv_fs_client_llapi_dir_run_page(orv_fs_client_llapi_dir_run_t *run, orv_uint32_t i);
/* Releases page i (marked no-cache first when the run is). */
void orv_fs_client_llapi_dir_run_release_page(orv_fs_client_llapi_dir_run_t *run, orv_uint32_t i);
/* Releases the pages from run->next on and returns the I/O list. */
void orv_fs_client_llapi_dir_run_end(orv_fs_client_llapi_dir_run_t *run);
