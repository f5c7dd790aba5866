/*
 * The user build's data cache: 128-byte buffers keyed by (object id, base
 * address) standing in for the page cache of the module build. At most 511
 * items are in service; items nobody holds are evicted, clean ones first
 * (oldest first), dirty ones after their bytes were written to their own
 * object. The client core drives each item's load state (`state`: 1 while
 * it holds valid data, 0 otherwise); the cache only stores it.
 *
 * `cache_data_lock` guards the table, the lists, the counters and the
 * items' bookkeeping (use count, dirty and dropped flags, dirty range,
 * list membership). Nothing that can release an item runs under it: every
 * write-back drops the lock with the item pinned and re-checks it after,
 * and the node uses that dirty items hold are given back after unlocking.
 */
#pragma once

#include "common/orv_list_dl.h"
#include "common/orv_queue.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "common/orv_types_wire.h" /* orv_stor_obj_id_t */

typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;
typedef struct orv_fs_client_llapi_io_list_s orv_fs_client_llapi_io_list_t;
typedef struct orv_shutdown_list_s orv_shutdown_list_t;

enum : orv_uint32_t {
    ORV_GENERIC_FS_CLIENT_CACHE_DATA_BUFFER_SIZE = 128,
    ORV_GENERIC_FS_CLIENT_CACHE_DATA_MAX_PAGES = 512, /* pages_in_use stays below it */
    ORV_GENERIC_FS_CLIENT_CACHE_DATA_DIRTY_THRESHOLD = 8,
    ORV_GENERIC_FS_CLIENT_CACHE_DATA_TABLE_CHAINS = 64,
    ORV_GENERIC_FS_CLIENT_CACHE_DATA_OBJECT_CHAINS = 32,
};
enum : orv_uint32_t {
    ORV_GENERIC_FS_CLIENT_CACHE_DATA_LOOKUP_ONLY = 0x1,
};
enum : orv_status_t {
    ORV_FS_CLIENT_E_NO_CACHE_SLOT = 6502, /* "fs client: no free slot in cache for data" */
};

typedef struct orv_generic_fs_client_cache_data_item_s orv_generic_fs_client_cache_data_item_t;
struct orv_generic_fs_client_cache_data_item_s {
    orv_generic_fs_client_cache_data_item_t *hash_next;
    orv_mutex_t lock; /* "&cache_data->lock": the client core's */
    orv_cond_t cond;  /* "&cache_data->cond": the client core's */
    orv_uint32_t state; /* read and set as one relaxed atomic word */
    orv_int32_t use_count;
    orv_uint32_t dirty;
    orv_uint32_t dropped;
    orv_queue_t *callback_queue;
    orv_stor_obj_id_t obj_id;
    orv_uint64_t base_address;
    orv_uint64_t dirty_start;
    orv_uint64_t dirty_end; /* exclusive */
    orv_list_dl_t list_link;
    orv_list_dl_t obj_chain_link;
    void *writeback_rock;
    orv_uint8_t *buffer;
    /* The node that put the item in service; a dirty item holds a shared
     * use of it, so its write-back always has its own object to write. */
    orv_fs_client_cache_orvnode_t *node;
    orv_uint32_t dirty_seq;      /* moves on at every new dirty range */
    orv_uint32_t collected_seq;  /* dirty_seq when it joined a sync's I/O list */
    orv_uint64_t writeback_skip; /* the lookup whose write-back of it failed */
    orv_uint32_t page_locked;    /* the engines' page lock, under `lock` */
    orv_uint32_t unhashed;       /* out of the table: no lookup finds it again */
};

/* ---- the cache-data operations of the client core ---- */

/* 0 with the item holding one more use and its state (a new item: 0);
 * 6502 with a null item and state 0 when look-up-only finds nothing or no
 * item can be had. */
orv_status_t orv_generic_fs_client_cache_data_lookup(orv_fs_client_cache_orvnode_t *node, orv_uint64_t base_address,
                                                     orv_uint32_t flags, orv_generic_fs_client_cache_data_item_t **item,
                                                     orv_uint32_t *state);
/* Drops one use; the last use of a dropped item retires it. The flags are
 * the kernel interface's and mean nothing here. */
void orv_generic_fs_client_cache_data_shared_release(orv_generic_fs_client_cache_data_item_t *item,
                                                     orv_uint32_t flags);
/* Records or widens the dirty range [offset, offset + length) (file
 * offsets) and moves the item to the head of the dirty list. */
void orv_generic_fs_client_cache_data_set_dirty_offsets(orv_generic_fs_client_cache_data_item_t *item,
                                                        orv_uint64_t offset, orv_uint64_t length);
/* Every clean item of the node gets state 0. */
orv_status_t orv_generic_fs_client_cache_data_invalidate_buffers(orv_fs_client_cache_orvnode_t *node);
/* Truncation: with new_length below current_length every item from
 * new_length's unit on leaves the cache (at its last release); a dirty
 * item holding bytes below new_length is written back first. */
orv_status_t orv_generic_fs_client_cache_data_range_from(orv_fs_client_cache_orvnode_t *node,
                                                         orv_uint64_t current_length, orv_uint64_t new_length);
/* A length the file lost while its items stayed (another client's cut,
 * which a reload of the attributes brings): the items wholly past it
 * leave the cache (at their last release), dirty ones too (the cut took
 * their bytes); the item across it goes when clean, and when dirty keeps
 * its bytes below the end with zeros past it. Nothing is written and
 * nothing waits (the attribute lock is held): an item an engine has
 * locked stays as it is. */
void orv_generic_fs_client_cache_data_drop_past(orv_fs_client_cache_orvnode_t *node, orv_uint64_t length);
/* Calls callback(item, arg1, arg2) under the cache lock, with one use taken
 * for it, for every item of the node whose base lies in [offset rounded
 * down to 128, (offset + length) | 127); 0. */
typedef orv_status_t (*orv_generic_fs_client_cache_data_range_cb_t)(orv_generic_fs_client_cache_data_item_t *item,
                                                                    void *arg1, void *arg2);
orv_status_t orv_generic_fs_client_cache_data_range(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset,
                                                    orv_uint64_t length,
                                                    orv_generic_fs_client_cache_data_range_cb_t callback, void *arg1,
                                                    void *arg2);
/* Gathers the node's dirty items of the range into the chain of I/O lists
 * at *head (sync lists owned by node; each item's use passes to its list). */
orv_status_t orv_generic_fs_client_cache_data_collect_dirty_buffers(orv_fs_client_cache_orvnode_t *node, void *ignored,
                                                                    orv_uint64_t offset, orv_uint64_t length,
                                                                    orv_fs_client_llapi_io_list_t **head);
/* Writes the node's dirty items of the range to storage: the first failing
 * write's status, else 0. Items written and not re-dirtied meanwhile are
 * clean after. */
orv_status_t orv_generic_fs_client_cache_data_sync_node(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset,
                                                        orv_uint64_t length);
/* Whether the node has a dirty item. */
orv_bool_t orv_generic_fs_client_cache_data_node_is_dirty(orv_fs_client_cache_orvnode_t *node);

/* The range callbacks (called with the cache lock held). */
orv_status_t orv_generic_fs_client_cache_data_invalidate_callback(orv_generic_fs_client_cache_data_item_t *item,
                                                                  void *arg1, void *arg2);
orv_status_t orv_generic_fs_client_cache_data_drop_callback(orv_generic_fs_client_cache_data_item_t *item, void *arg1,
                                                            void *arg2);
/* arg1: the chain head (orv_fs_client_llapi_io_list_t **), arg2: its owner. */
orv_status_t orv_generic_fs_client_cache_data_add_buffer_to_iolist(orv_generic_fs_client_cache_data_item_t *item,
                                                                   void *arg1, void *arg2);

/* The item accessors of the trace tool. */
void orv_generic_fs_client_cache_data_get_dirty_offsets(orv_generic_fs_client_cache_data_item_t *item,
                                                        orv_uint64_t *start, orv_uint64_t *end);
orv_bool_t orv_generic_fs_client_cache_data_is_dirty(orv_generic_fs_client_cache_data_item_t *item);
void orv_generic_fs_client_cache_data_set_is_loaded(orv_generic_fs_client_cache_data_item_t *item, orv_bool_t loaded);
orv_bool_t orv_generic_fs_client_cache_data_is_loaded(orv_generic_fs_client_cache_data_item_t *item);

/* The item hash: the object mix plus both halves of the base address. */
orv_uint32_t orv_generic_fs_client_cache_data_object_mix(const orv_stor_obj_id_t *obj_id);
orv_uint32_t orv_generic_fs_client_cache_data_item_hash(const orv_stor_obj_id_t *obj_id, orv_uint64_t base_address);

/* Items in service, and the bound (tests and the shutdown line). */
orv_uint32_t orv_generic_fs_client_cache_data_pages_in_use(void);
orv_uint32_t orv_generic_fs_client_cache_data_max_num_of_pages(void);

/* ---- copies between a cache buffer and a caller's buffer ---- */
/* Both assert that length and cache offset fit in 32 bits. */
orv_status_t orv_generic_fs_client_memio_copy_caller_to_cache_buffers(const void *caller_buffer,
                                                                      orv_uint64_t caller_offset, void *cache_buffer,
                                                                      orv_uint64_t cache_offset,
                                                                      orv_uint64_t length_to_copy,
                                                                      orv_uint64_t *copied);
orv_status_t orv_generic_fs_client_memio_copy_cache_to_callers_data(const void *cache_buffer,
                                                                    orv_uint64_t cache_offset, void *caller_buffer,
                                                                    orv_uint64_t caller_offset,
                                                                    orv_uint64_t length_to_copy,
                                                                    orv_uint64_t *copied);
void orv_generic_fs_client_memio_update_from_transaction(void *memio, orv_uint64_t length);

/* Fills the data engines' page procedures with this cache's. */
typedef struct orv_fs_client_llapi_io_page_ops_s orv_fs_client_llapi_io_page_ops_t;
void orv_generic_fs_client_cache_data_fill_io_page_ops(orv_fs_client_llapi_io_page_ops_t *ops);
/* Installs this cache as the engines' page cache and the platform's view
 * of cache buffers (false: restores the defaults). The layer's start and
 * stop do it. */
void orv_generic_fs_client_cache_data_install(orv_bool_t on);

/* ---- the layer ---- */
orv_status_t orv_fs_client_cache_data_init(void);
void orv_fs_client_cache_data_shutdown(void);
void orv_fs_client_cache_data_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_cache_data_check_initted(void);
orv_status_t orv_fs_client_cache_data_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_cache_data_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_cache_data_real_init(void);
void orv_fs_client_cache_data_real_shutdown(void);
