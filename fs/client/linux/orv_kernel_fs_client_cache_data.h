/*
 * The cache-data layer of the kernel build: a cache buffer is one 4096-byte
 * page of the orvnode's inode's page cache, and the engines' buffer states
 * are written onto the page's flags (unloaded: not up to date, not dirty;
 * read in flight: locked; loaded clean: up to date; loaded dirty: up to
 * date and dirty; write in flight: under write-back; load error: not up to
 * date). The layer also keeps the per-file dirty limit and the largest
 * I/O size.
 *
 * The node's spin lock guards its clean-data-invalid mark (fs_flags'
 * ORV_FS_CLIENT_ORVNODE_F_DATA_INVALID, which a callback's break work sets
 * too), the dirty-page count and the preferred I/O size. Callers hold the
 * lock of every page they looked up until its release.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"
#include "fs/client/linux/orv_kernel_fs_client_doubles.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_io.h"

/* Whether the node's clean cached data is marked invalid. */
static inline bool orv_kernel_fs_client_cache_data_clean_invalid(orv_fs_client_cache_orvnode_t *node)
{
    orv_spinlock_lock(&node->spinlock);
    const bool marked = (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_DATA_INVALID) != 0;
    orv_spinlock_unlock(&node->spinlock);
    return marked;
}

/* What a system call does after its coherent get (read, write, open,
 * release): the file's cached data marked invalid is written back and
 * dropped (orv_kernel_fs_client_cache_data_invalidate_buffers with sync);
 * nothing otherwise. */
void orv_kernel_fs_client_cache_data_revalidate(orv_fs_client_cache_orvnode_t *node);

enum : orv_status_t {
    ORV_FS_CLIENT_E_MAY_BLOCK = 6571, /* "fs client: client may block if it continues with the operation" */
    ORV_FS_CLIENT_E_FAULT = 6714,     /* "fs client: Bad address" */
    ORV_FS_CLIENT_E_FBIG = 6727,      /* "fs client: File too large" */
};

/* Lookup flags. */
enum : orv_uint32_t {
    ORV_KERNEL_FS_CLIENT_LOOKUP_EXISTING = 0x1, /* only an existing loaded page */
    ORV_KERNEL_FS_CLIENT_LOOKUP_NOWAIT = 0x2,   /* wait for neither memory nor a page lock */
};
/* Release flags, tested in this order. */
enum : orv_uint32_t {
    ORV_KERNEL_FS_CLIENT_RELEASE_PINNED = 0x2,  /* pinned, not locked: drop the reference */
    ORV_KERNEL_FS_CLIENT_RELEASE_UNLOCK = 0x4,  /* unlock, keep the reference */
    ORV_KERNEL_FS_CLIENT_RELEASE_DIRTY = 0x1,   /* mark dirty, then go on */
    ORV_KERNEL_FS_CLIENT_RELEASE_KEEP = 0x10,   /* stop: locked and referenced */
    ORV_KERNEL_FS_CLIENT_RELEASE_NOUNLOCK = 0x8, /* drop the reference, keep the lock */
};

/* The page holding the byte, locked and referenced, and whether it holds
 * data: 0; 6727 beyond 0x7ffffffffffffffe; 8 (flag 1) no loaded page;
 * 6571 (flag 2) locked by another all five tries; 5 no memory. */
orv_status_t orv_kernel_fs_client_cache_data_lookup(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset,
                                                    orv_uint32_t flags, struct page **page_out,
                                                    orv_bool_t *loaded_out);
/* Tests only: runs after a no-wait lookup waited out a page another
 * operation held, before its next try (null: nothing). */
extern void (*orv_kernel_fs_client_cache_data_after_wait_hook)(struct page *page);
orv_bool_t orv_kernel_fs_client_cache_data_is_loaded(orv_fs_client_cache_orvnode_t *node, struct page *page);
void *orv_kernel_fs_client_cache_data_get_buffer_address(struct page *page);
orv_uint64_t orv_kernel_fs_client_cache_data_get_base_address(struct page *page);
void orv_kernel_fs_client_cache_data_set_dirty_offsets(struct page *page, orv_uint64_t start, orv_uint64_t end);
void orv_kernel_fs_client_cache_data_get_dirty_offsets(struct page *page, orv_uint64_t *start, orv_uint64_t *end);
orv_bool_t orv_kernel_fs_client_cache_data_is_dirty(struct page *page);
void orv_kernel_fs_client_cache_data_set_no_cache_flag(struct page *page);
void orv_kernel_fs_client_cache_data_shared_release(struct page *page, orv_uint32_t flags);

/* The state transitions. */
void orv_kernel_fs_client_cache_data_set_read_in_flight_from_unloaded(struct page *page);
void orv_kernel_fs_client_cache_data_set_load_error_from_read_in_flight(struct page *page);
void orv_kernel_fs_client_cache_data_set_loaded_clean_from_read_in_flight(struct page *page);
void orv_kernel_fs_client_cache_data_set_loaded_dirty_from_unloaded(struct page *page);
void orv_kernel_fs_client_cache_data_set_loaded_dirty_from_loaded_dirty(struct page *page);
void orv_kernel_fs_client_cache_data_set_loaded_dirty_from_loaded_clean(struct page *page);
void orv_kernel_fs_client_cache_data_set_write_in_flight_from_loaded_dirty(struct page *page);
void orv_kernel_fs_client_cache_data_set_loaded_clean_from_write_in_flight(struct page *page);
void orv_kernel_fs_client_cache_data_set_loaded_dirty_from_write_in_flight(struct page *page);
void orv_kernel_fs_client_cache_data_set_load_error_from_write_in_flight(struct page *page);

/* Invalidation: every page dropped (sync: written back first; a failed
 * write-back drops nothing); the directory form without sync; the clean
 * form marks clean data invalid and drops what can go without waiting. */
orv_status_t orv_kernel_fs_client_cache_data_invalidate_buffers(orv_fs_client_cache_orvnode_t *node,
                                                                orv_bool_t sync);
orv_status_t orv_kernel_fs_client_cache_data_invalidate_directory(orv_fs_client_cache_orvnode_t *node);
void orv_kernel_fs_client_cache_data_invalidate_clean_buffers(orv_fs_client_cache_orvnode_t *node);
/* Unmaps the byte range from every user mapping of the file. */
void orv_kernel_fs_client_cache_data_make_mmap_visible(orv_fs_client_cache_orvnode_t *node, orv_uint64_t start,
                                                       orv_uint64_t length);
/* 0, or 7 when the truncation fails. */
orv_status_t orv_kernel_fs_client_cache_data_truncate_cached_blocks(orv_fs_client_cache_orvnode_t *node,
                                                                    orv_uint64_t ignored, orv_uint64_t length);
/* A length the file lost while its pages stayed (another client's cut,
 * which a reload of the attributes brings): the pages wholly past it go,
 * dirty ones too (the cut took their bytes, as a truncation drops them);
 * the page across it goes when clean, and when dirty keeps its bytes
 * below the end with zeros past it. It never waits (the attribute lock
 * is held): a locked, mapped or written page stays as it is. */
void orv_kernel_fs_client_cache_data_drop_pages_past(orv_fs_client_cache_orvnode_t *node, orv_uint64_t length);
void orv_kernel_fs_client_cache_data_balance_dirty_pages(orv_fs_client_cache_orvnode_t *node, orv_uint32_t pages);

/* Adds the page to the chain of I/O lists at *head (tracked as sync
 * lists; flag 2: the caller needs no chain end); a create or expand
 * failure leaves the chain as it was. A chain goes back with
 * orv_fs_client_llapi_io_putback_iolist. */
enum : orv_uint32_t { ORV_KERNEL_FS_CLIENT_IOLIST_NO_CHAIN_END = 0x2 };
orv_status_t orv_kernel_fs_client_cache_data_add_buffer_to_iolist(orv_fs_client_cache_orvnode_t *node,
                                                                  orv_uint32_t flags, struct page *page,
                                                                  orv_fs_client_llapi_io_list_t **head);
/* The same with the chain's tail kept in *tail (null at first): a page
 * past the tail joins it without a walk from the head. */
orv_status_t orv_kernel_fs_client_cache_data_add_buffer_to_iolist_at_tail(orv_fs_client_cache_orvnode_t *node,
                                                                          orv_uint32_t flags, struct page *page,
                                                                          orv_fs_client_llapi_io_list_t **head,
                                                                          orv_fs_client_llapi_io_list_t **tail);
/* The last byte of the chain's last page. */
orv_uint64_t orv_kernel_fs_client_cache_data_chain_end(const orv_fs_client_llapi_io_list_t *head);
/* The stripe chunk in pages of a preferred size and multiple (never 0). */
orv_uint64_t orv_kernel_fs_client_cache_data_stripe_chunk_pages(orv_uint64_t preferred_pages,
                                                                orv_uint64_t multiple);

/* The per-file dirty limit, in pages. */
extern orv_int32_t orv_kernel_fs_client_cache_data__max_amount_written_per_file_in_buffers;
/* The limit at start-up for a machine of that many pages of RAM. */
orv_int32_t orv_kernel_fs_client_cache_data_default_limit(unsigned long totalram_pages);
orv_bool_t orv_kernel_fs_client_cache_data_should_we_flush(orv_fs_client_cache_orvnode_t *node);
/* bytes >> 12; a negative result is logged and refused with 7. */
orv_status_t orv_kernel_fs_client_cache_data_set_max_amount_written_per_file_in_buffers(orv_int32_t bytes);
orv_int32_t orv_kernel_fs_client_cache_data_get_max_amount_written_per_file_in_buffers(void);
orv_uint64_t orv_kernel_fs_client_cache_data_get_max_amount_written_per_file_in_bytes(void);
/* Half the limit in bytes, rounded down to the preferred I/O size when
 * that is smaller. */
orv_uint64_t orv_kernel_fs_client_cache_data_get_max_io_size_in_bytes(orv_fs_client_cache_orvnode_t *node,
                                                                      orv_uint32_t ignored, orv_uint64_t *out);
/* The node's preferred I/O size in pages, fetched once. */
orv_uint64_t orv_kernel_fs_client_cache_data_preferred_io_pages(orv_fs_client_cache_orvnode_t *node);

/* Fills the directory engines' page procedures with this layer's (the
 * client start installs them). */
typedef struct orv_fs_client_llapi_dir_page_ops_s orv_fs_client_llapi_dir_page_ops_t;
void orv_kernel_fs_client_cache_data_fill_dir_page_ops(orv_fs_client_llapi_dir_page_ops_t *ops);
/* The same for the data engines' page procedures. */
typedef struct orv_fs_client_llapi_io_page_ops_s orv_fs_client_llapi_io_page_ops_t;
void orv_kernel_fs_client_cache_data_fill_io_page_ops(orv_fs_client_llapi_io_page_ops_t *ops);

/* ---- the caller's buffer and memio copies ---- */

enum : orv_uint32_t {
    ORV_KERNEL_FS_CLIENT_MEMIO_KERNEL = 1,
    ORV_KERNEL_FS_CLIENT_MEMIO_USER = 2,
};
typedef struct orv_kernel_fs_client_memio_segment_s {
    orv_uint64_t base;
    orv_uint64_t length;
} orv_kernel_fs_client_memio_segment_t;
/* The caller's buffer descriptor of a read or write. With segments the
 * buffer addresses are ignored and offsets run across the segments. */
typedef struct orv_kernel_fs_client_memio_s {
    orv_uint32_t kind;
    orv_uint64_t position; /* bytes of the request already transferred */
    void *kernel_buf;
    void *user_buf;
    const orv_kernel_fs_client_memio_segment_t *segments;
    orv_uint32_t nsegments;
} orv_kernel_fs_client_memio_t;

/* Pins the one user page holding the byte (flag 1: for writing): 0 or 6714. */
orv_status_t orv_kernel_fs_client_cache_data_user_lookup(orv_kernel_fs_client_memio_t *io, orv_uint64_t offset,
                                                         orv_uint32_t flags, struct page **page_out);
/* One chunk: a kernel buffer in one copy; a user one cut at its page
 * boundaries; 0, or 6714 with *copied the bytes of the whole pieces. */
orv_status_t orv_fs_client_copy_cache_to_callers(const void *src, orv_kernel_fs_client_memio_t *io, void *dst,
                                                 orv_uint64_t length, orv_uint64_t *copied);
orv_status_t orv_fs_client_copy_caller_to_cache(orv_kernel_fs_client_memio_t *io, const void *src, void *dst,
                                                orv_uint64_t length, orv_uint64_t *copied);
orv_status_t orv_kernel_fs_client_memio_copy_cache_to_callers_data(struct page *ignored, const void *src,
                                                                   orv_uint64_t src_offset,
                                                                   orv_kernel_fs_client_memio_t *io,
                                                                   orv_uint64_t req_offset, orv_uint64_t length,
                                                                   orv_uint64_t *copied);
orv_status_t orv_kernel_fs_client_memio_copy_caller_to_cache_buffers(struct page *ignored,
                                                                     orv_kernel_fs_client_memio_t *io,
                                                                     orv_uint64_t req_offset, void *dst,
                                                                     orv_uint64_t dst_offset, orv_uint64_t length,
                                                                     orv_uint64_t *copied);
void orv_kernel_fs_client_memio_update_from_transaction(orv_kernel_fs_client_memio_t *io, orv_uint64_t bytes);
orv_status_t orv_kernel_fs_client_memio_copy_data(const void *src, orv_uint32_t length,
                                                  orv_kernel_fs_client_memio_t *io);

/* ---- the layer ---- */

extern orv_sys_mutex_t orv_kernel_fs_client_cache_data_lock;
orv_status_t orv_fs_client_cache_data_init(void);
void orv_fs_client_cache_data_shutdown(void);
void orv_fs_client_cache_data_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_cache_data_check_initted(void);
typedef struct orv_shutdown_list_s orv_shutdown_list_t;
orv_status_t orv_fs_client_cache_data_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_cache_data_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_cache_data_real_init(void);
void orv_fs_client_cache_data_real_shutdown(void);
