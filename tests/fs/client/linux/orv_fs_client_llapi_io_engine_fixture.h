/*
 * What the write and sync engines' suites share: a file orvnode with its
 * inode on the stand-in page cache, a striped layout of a width the test
 * sets, frames, and doubles of what the engines call below them (the
 * write capability, the storage glue's read and write) over a byte array
 * that plays the file's stored data.
 */
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_llapi_io_sync.h"
#include "fs/client/orv_fs_client_llapi_io_write.h"
#include "fs/client/orv_fs_client_stats.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_glue_test_util.h"
#include "tests/fs/client/orv_fs_client_test_layout.h"

class IoEngineTest : public GlueTest {
public:
    static constexpr orv_uint64_t P = 4096;
    static constexpr orv_uint64_t kStripe = 4 * P;

    struct range {
        orv_uint64_t offset, length;
        bool operator==(const range &o) const { return offset == o.offset && length == o.length; }
    };
    struct cap_call {
        orv_uint32_t mode;
        orv_uint64_t offset, length;
    };
    /* What the doubles saw and how they answer (one engine at a time, but
     * completions may come from other threads). */
    static inline std::mutex mu;
    static inline std::vector<orv_uint8_t> store;  /* the stored bytes */
    static inline orv_uint64_t stored_length = 0;  /* reads end here */
    static inline std::vector<range> reads, writes;
    static inline std::vector<cap_call> caps;
    static inline orv_status_t cap_status = 0, read_status = 0, write_status = 0;
    static inline bool defer_reads = false;
    /* Deferred reads, completed by complete_reads. */
    struct deferred {
        orv_fs_client_llapi_io_list_t *list;
        orv_fs_client_sam_read_done_t done;
        void *arg1, *arg2;
    };
    static inline std::vector<deferred> pending_reads;
    static inline std::function<void()> on_read;
    /* Runs at every storage write, outside the doubles' lock. */
    static inline std::function<void()> on_write;
    /* What the write-back's coherent access answers: its status and the
     * callback type it reports (each get counted). */
    static inline orv_status_t coherent_status = 0;
    static inline orv_uint32_t coherent_cb = 1;
    static inline std::atomic<unsigned> coherent_gets{0};
    /* The file's writer credentials (a bare entry: its references are
     * counted, nothing else is read). */
    static inline orv_sec_ucreds_t writer{};

protected:
    orv_fs_client_cache_orvnode_t *file = nullptr;
    orv_test_stripe_width width{kStripe};
    std::vector<orv_fs_client_packed_args_t *> frames;
    std::vector<orv_kernel_fs_client_memio_t *> memios;

    void SetUp() override;
    void TearDown() override;

    /* A write frame on the file for [offset, offset + length) of data under
     * callback type cb (the lengths from the file's attributes). */
    orv_fs_client_packed_args_t *frame(orv_uint64_t offset, orv_uint64_t length, const orv_uint8_t *data,
                                       orv_uint32_t cb, orv_uint32_t flags = 0);
    /* The whole write, synchronously; the frame's use is dropped. */
    orv_status_t write(orv_uint64_t offset, orv_uint64_t length, const orv_uint8_t *data, orv_uint32_t cb,
                       orv_uint32_t flags = 0, orv_uint64_t *completed = nullptr);
    /* Drops the frame's use (and the credentials it holds, as the system
     * call's glue does). */
    static void put(orv_fs_client_packed_args_t *pa);
    /* Completes the deferred reads. */
    static void complete_reads();

    /* The cached page of the file at offset, or null (a reference). */
    struct page *cached(orv_uint64_t offset) { return find_get_page(inode(file)->i_mapping, offset / P); }
    /* The page's bytes against want at its file offset, counted. */
    size_t mismatches(orv_uint64_t offset, orv_uint64_t length, const orv_uint8_t *want);
    orv_int32_t dirty_pages() const { return file->sys_specific.dirty_pages; }
    /* A cached page holding fill, loaded (dirty when asked). */
    void cache_page(orv_uint64_t offset, orv_uint8_t fill, bool dirty);
    static void fill_store(orv_uint64_t length);
    static orv_uint8_t pattern(orv_uint64_t at) { return (orv_uint8_t)(at * 7 + at / 4096 + 1); }
};
