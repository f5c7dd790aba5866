/*
 * The address-space operations of regular files and the I/O engine behind
 * them: the page cache reads pages in and writes dirty pages back through
 * do_io, which gathers them into chains of I/O lists, gets coherent access
 * for the range and hands each list to the data engines' read or sync,
 * synchronously or (background write-back) asynchronously with a bounded
 * number of storage writes in flight.
 *
 * A write-back failure is latched on the orvnode (its sync error), where
 * later writes, flushes, fsyncs and closes find it; the pages concerned
 * become load errors instead of staying dirty.
 *
 * Pages stay locked from the moment they are gathered until their list
 * completes or is abandoned. The operation's mutex and condition (those of
 * its packed arguments) guard its chain, reference count and waiting flag.
 */
#pragma once

#include "common/linux/orv_linux_kernel.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include <atomic>

#include "net/orv_sock_sys.h"

/* do_io flags: reads use 17, write-back 18 or 2. */
enum : orv_uint32_t {
    ORV_KERNEL_FS_CLIENT_DO_IO_READ = 0x1,
    ORV_KERNEL_FS_CLIENT_DO_IO_WRITE = 0x2,
    ORV_KERNEL_FS_CLIENT_DO_IO_WAIT = 0x10,
};
/* The sync mode of write pages' own writeback control: write page gathers
 * the page into the pending chain instead of writing it. */
enum : int { ORV_KERNEL_FS_CLIENT_WB_SYNC_GATHER = 101 };
/* The orvnode's write flags: an asynchronous write-back of fsync's sync
 * helper is in progress (only then may write-back run asynchronously). */
enum : orv_uint32_t { ORV_KERNEL_FS_CLIENT_WRITE_F_ASYNC_WRITEBACK = 0x1 };

enum : orv_status_t {
    ORV_FS_CLIENT_E_DQUOT = 6769,            /* "fs client: Disc quota exceeded" */
    ORV_FS_CLIENT_E_SETATTR_INFLIGHT = 6564, /* "fs client: no wcap request when fm_obj_setattr in flight" */
};

/* Engine positions. */
enum : orv_uint32_t {
    ORV_KERNEL_FS_CLIENT_DO_IO__START = 101,
    ORV_KERNEL_FS_CLIENT_DO_IO__READ_PEEK = 102,
    ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_COHERENT = 103,
    ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_LENGTHS = 104,
    ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_LENGTHS_ASYNC = 105,
    ORV_KERNEL_FS_CLIENT_DO_IO__READ_LIST = 106,
    ORV_KERNEL_FS_CLIENT_DO_IO__READ_LIST_DONE = 107,
    ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_CAP = 108,
    ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_CAP_DONE = 109,
    ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_CW = 110,
    ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_LOOP = 111,
    ORV_KERNEL_FS_CLIENT_DO_IO__WRITE_DONE = 112,
    ORV_KERNEL_FS_CLIENT_DO_IO__READ_DONE = 113,
};

/* The engine state of one do_io (in its packed arguments, code 144). */
typedef struct orv_kernel_fs_client_do_io_s {
    orv_status_t result; /* 55 while not finished */
    orv_uint32_t is_write, is_async, flags;
    orv_uint32_t refs;    /* the caller's, the engine's when async, one per storage write */
    orv_uint32_t waiting; /* an asynchronous operation waits for a write slot */
    orv_uint32_t extends; /* the chain reaches past the storage length */
    orv_int32_t cb_type;
    orv_fs_client_llapi_io_list_t *chain;
    orv_uint64_t chain_end; /* the last byte of the chain */
    orv_uint64_t cached_length, storage_length, span;
    orv_uint64_t lowest_failed; /* of an extending write; 0x7fffffffffffffff: none */
    orv_uint64_t last_write_end;
    orv_uint32_t lists_written;
    orv_fs_client_llapi_io_delta_cap_t delta_cap;
} orv_kernel_fs_client_do_io_t;

/* The tables (see orv_kernel_fs_client_tables.h). */
int orv_kernel_fs_client_page_aops_read_page(struct file *file, struct page *page);
int orv_kernel_fs_client_page_aops_read_pages(struct file *file, struct address_space *mapping,
                                              struct list_head *pages, unsigned nr_pages);
int orv_kernel_fs_client_page_aops_read_pages__add_buffer_to_iolist_chain(void *chain_head, struct page *page);
int orv_kernel_fs_client_page_aops_write_page(struct page *page, struct writeback_control *wbc);
int orv_kernel_fs_client_page_aops_write_pages(struct address_space *mapping, struct writeback_control *wbc);
/* Always -EINVAL: its presence lets O_DIRECT opens through, while direct
 * I/O itself is done by the read and write calls. */
ssize_t orv_kernel_fs_client_page_aops_direct_io(int rw, struct kiocb *iocb, const struct iovec *iov,
                                                 loff_t offset, unsigned long nr_segs);

/* Consumes the chain in every case (null ucreds: a write takes the
 * orvnode's writer credentials; a read must be given them). chain_end is
 * the chain's last byte. 0 also while an asynchronous write goes on. */
orv_status_t orv_kernel_fs_client_page_aops_do_io(orv_fs_client_cache_orvnode_t *node, orv_sec_ucreds_t *ucreds,
                                                  orv_fs_client_llapi_io_list_t *chain, orv_uint64_t chain_end,
                                                  orv_uint32_t flags);
orv_status_t orv_kernel_fs_client_page_aops_do_io_engine(orv_status_t status, orv_fs_client_packed_args_t *pa,
                                                         void *request);
void orv_kernel_fs_client_page_aops_do_io_engine__alt_dispatch(void *pa, void *request);
void orv_kernel_fs_client_page_aops_do_io__sam_write_closure(orv_status_t status, void *list, void *pa);
/* Drops one page from a write (load error, unlocked); *counter + 1. */
void orv_kernel_fs_client_page_aops_do_io__cleanup_iolist_item(orv_fs_client_llapi_io_list_item_t *item,
                                                               void *counter);
void orv_kernel_fs_client_page_aops_do_io__cleanup_iolist_chain(orv_fs_client_llapi_io_list_t *chain,
                                                                orv_bool_t is_write);
void orv_kernel_fs_client_page_aops_do_io_write_cleanup(orv_fs_client_packed_args_t **pa_p);

/* What the engine calls for coherent access: the coherence engine's get
 * unless a test installs a double (null restores it). */
typedef orv_status_t (*orv_kernel_fs_client_page_aops_coherent_get_t)(orv_fs_client_packed_args_t *pa,
                                                                       orv_uint8_t index,
                                                                       orv_fs_client_coherent_done_t done,
                                                                       void *arg1, void *arg2);
void orv_kernel_fs_client_page_aops_set_coherent_get(orv_kernel_fs_client_page_aops_coherent_get_t get);
/* The coherent get in force (the fault's attribute refresh uses it too). */
orv_status_t orv_kernel_fs_client_page_aops_coherent_get(orv_fs_client_packed_args_t *pa, orv_uint8_t index,
                                                         orv_fs_client_coherent_done_t done, void *arg1, void *arg2);
/* Tests: the read-pages filler fails once this many pages were added (-1:
 * never). */
extern int orv_kernel_fs_client_page_aops_fail_filler_after;

/* Write do_io operations in progress module-wide. */
extern std::atomic<orv_int32_t> orv_kernel_fs_client_current_writepages_calls;

/* The open file's credentials (the opener's, that open records). */
orv_sec_ucreds_t *orv_kernel_fs_client_file_ucreds(struct file *file);

/* ---- memory maps ---- */

enum : orv_uint32_t { ORV_KERNEL_FS_CLIENT_SYS_MMAPPED = 0x200000 };
extern const struct vm_operations_struct orv_kernel_fs_client_vm_ops;
int orv_kernel_fs_client_file_fops_mmap(struct file *file, struct vm_area_struct *vma);
int orv_kernel_fs_client_vm_area_fault(struct vm_area_struct *vma, struct vm_fault *vmf);
int orv_kernel_fs_client_vm_area_page_mkwrite(struct vm_area_struct *vma, struct vm_fault *vmf);
void orv_kernel_fs_client_vm_area_close(struct vm_area_struct *vma);
/* Logs the pages from the length (in bytes, rounded up to pages) on, and
 * the partial last page inside it (an inode's delete calls it). */
void orv_kernel_fs_client_print_mapping_pages(struct address_space *mapping, orv_uint64_t length);
