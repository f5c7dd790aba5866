/*
 * The llapi sync: one I/O list of dirty pages written to storage through
 * the storage access glue, its pages moved from write-in-flight to clean
 * (or to load error when the write fails). The write engine uses it for
 * write-through passes and direct writes; the page-I/O path for writeback,
 * after trimming the list to the file's cached length.
 *
 * The sync's state lives in the list's common fields: the completion and
 * its two words, the state number (`machine`, 900-904) and the status. The
 * list belongs to the sync from the entry until its completion has been
 * called (without a completion: until the entry returns). Pages move
 * through the data engines' page procedures (orv_fs_client_llapi_io_page_ops).
 */
#pragma once

#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_sam_glue.h"

enum : orv_uint32_t {
    ORV_FS_CLIENT_LLAPI_IO_SYNC_STATE__START = 900,
    ORV_FS_CLIENT_LLAPI_IO_SYNC_STATE__PREP_REQUEST = 901,
    ORV_FS_CLIENT_LLAPI_IO_SYNC_STATE__WRITE_PAGES = 902,
    ORV_FS_CLIENT_LLAPI_IO_SYNC_STATE__CHECK_WRITE = 903,
    ORV_FS_CLIENT_LLAPI_IO_SYNC_STATE__DONE = 904,
};
enum : orv_status_t {
    ORV_FS_CLIENT_E_IOLIST_PAST_CACHED_LENGTH = 6650, /* "fs_client: iolist offset greater than cached length" */
};

/* Writes list's pages (write-in-flight; a direct list: the caller's own
 * pages, left as they are). With a completion: 55, and completion(status,
 * word1, word2) runs once; without: the final status. */
orv_status_t orv_fs_client_llapi_io_sync(orv_fs_client_llapi_io_list_t *list,
                                         orv_fs_client_llapi_io_closure_proc_t completion, void *word1, void *word2);
/* The engine, re-entered with the storage write's status. */
orv_status_t orv_fs_client_llapi_io_sync_engine(orv_status_t status, orv_fs_client_llapi_io_list_t *list);
/* The storage write's completion (first word the list). */
void orv_fs_client_llapi_io_sync__sam_write_closure(void *list, void *word, void *results, orv_status_t status);

/* Fits list to the file's cached length: 0 when it ends at or below it
 * (nothing changes) or after shrinking it to end there (proc sees each
 * dropped page first); 6650 when it starts at or beyond it (nothing is to
 * be written: the file was truncated meanwhile). */
orv_status_t orv_fs_client_llapi_io_sync_adjust_iolist_for_cached_length(orv_fs_client_llapi_io_list_t *list,
                                                                         orv_uint64_t cached_length,
                                                                         orv_fs_client_llapi_io_item_proc_t proc,
                                                                         void *arg);

/* The storage write the sync calls: the glue's unless a test installs a
 * double (null restores the glue's). */
typedef orv_status_t (*orv_fs_client_llapi_io_sync_write_t)(orv_fs_client_llapi_io_list_t *list,
                                                           orv_fs_client_sam_glue_done_t done, void *arg1,
                                                           void *arg2);
void orv_fs_client_llapi_io_sync_set_write(orv_fs_client_llapi_io_sync_write_t write);
