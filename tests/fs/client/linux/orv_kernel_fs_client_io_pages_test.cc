/* The read engine over the cache-data layer's page procedures and the
 * stand-in page cache (4096-byte pages): cached pages serve a read without
 * storage, and pages past the stored length become zeros without it. */
#include <algorithm>
#include <cstring>
#include <vector>

#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_llapi_io_pages.h"
#include "fs/client/orv_fs_client_llapi_io_read.h"
#include "fs/client/orv_fs_client_sam.h"
#include "tests/fs/client/linux/orv_kernel_fs_client_glue_test_util.h"

namespace {

// Counts the calls that reach the storage read hook. SetUp zeroes it for each test, and both tests
// expect it to be still zero after their read.
unsigned storage_reads = 0;
// Replaces the storage layer's read: it counts the call and fails it at once, without invoking the
// completion, so no data can come from here.
orv_status_t no_storage(orv_uint32_t, const orv_uint8_t *, orv_sam_read_args_t *, orv_sam_obj_sec_t *,
                        const orv_sg_entry_t *, const orv_timespec_t *, orv_sam_completion_t, void *, orv_uint64_t,
                        orv_sam_read_res_t *, void *, orv_uint32_t)
{
    storage_reads++;
    return ORV_FS_CLIENT_E_IO;
}

// The byte expected at a file offset. at * 7 alone repeats every 256 bytes and would make all
// pages alike; at / 4096 shifts each page, so offset 0 gives 0 and offset 4096 gives 1, and a
// mixed-up page shows.
unsigned char pattern(orv_uint64_t at) { return (unsigned char)(at * 7 + at / 4096); }

class IoPages : public GlueTest {
protected:
    orv_fs_client_cache_orvnode_t *file = nullptr;
    orv_fs_client_packed_args_t pa{};
    void SetUp() override
    {
        GlueTest::SetUp();
        ASSERT_EQ(orv_fs_client_llapi_io_init(), ORV_OK);
        file = node(1, 0, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        orv_fs_client_llapi_io_page_ops_t ops{};
        orv_kernel_fs_client_cache_data_fill_io_page_ops(&ops);
        orv_fs_client_llapi_io_pages_set_ops(&ops);
        orv_fs_client_sam_ops_t sam{};
        sam.read = no_storage;
        orv_fs_client_sam_set_ops(&sam);
        storage_reads = 0;
        orv_mutex_init(&pa.lock);
        orv_cond_init(&pa.cond);
        // The packed args are built by hand here, so the state pointer and the state's back
        // pointer must be linked before a read uses them.
        pa.state = &pa.llapi_state;
        pa.llapi_state.packed_args = &pa;
        pa.common.orvnodes[0] = file;
    }
    void TearDown() override
    {
        // The hooks are cleared before the engine shuts down, and the file's pages are dropped
        // while its inode still exists, ahead of the base TearDown.
        orv_fs_client_sam_set_ops(nullptr);
        orv_fs_client_llapi_io_pages_set_ops(nullptr);
        orv_fs_client_llapi_io_shutdown();
        truncate_inode_pages(inode(file)->i_mapping, 0);
        orv_cond_destroy(&pa.cond);
        orv_mutex_destroy(&pa.lock);
        GlueTest::TearDown();
    }
    /* A clean cached page holding the pattern. */
    void cache_page(orv_uint64_t offset)
    {
        struct page *p = nullptr;
        orv_bool_t loaded;
        ASSERT_EQ(orv_kernel_fs_client_cache_data_lookup(file, offset, 0, &p, &loaded), ORV_OK);
        auto *bytes = static_cast<unsigned char *>(orv_kernel_fs_client_cache_data_get_buffer_address(p));
        for (orv_uint64_t i = 0; i < 4096; i++)
            bytes[i] = pattern(offset + i);
        // The page is marked loaded only after its bytes are filled in, and released last because
        // p is not to be used afterwards.
        orv_kernel_fs_client_cache_data_set_loaded_clean_from_read_in_flight(p);
        orv_kernel_fs_client_cache_data_shared_release(p, 0);
    }
    // Runs one read through the engine into a kernel buffer. The stored length goes into both the
    // node's attributes and the request, while the cached length stays at four pages, so a smaller
    // stored value leaves a range inside the file with nothing in storage.
    orv_status_t read(orv_uint64_t offset, orv_uint64_t length, orv_uint32_t cb_type, orv_uint64_t stored,
                      std::vector<unsigned char> *out, orv_uint64_t *completed)
    {
        // A nonzero fill, so that bytes the read never wrote cannot pass for zeros.
        out->assign(length, 0xEE);
        orv_kernel_fs_client_memio_t io{};
        io.kind = ORV_KERNEL_FS_CLIENT_MEMIO_KERNEL;
        io.kernel_buf = out->data();
        orv_mutex_lock(&file->attribs.lock);
        file->attribs.storage_length = stored;
        orv_mutex_unlock(&file->attribs.lock);
        auto *rd = orv_fs_client_llapi_io_read_of(&pa);
        memset(rd, 0, sizeof(*rd));
        rd->offset = offset;
        rd->length = length;
        rd->cb_type = cb_type;
        rd->obj_cached_length = 4 * 4096;
        rd->obj_storage_length = stored;
        rd->memio = &io;
        const orv_status_t rc = orv_fs_client_llapi_io_read(&pa, nullptr, nullptr, nullptr);
        *completed = rd->length_completed;
        // The buffer's position must have advanced by exactly the bytes reported complete.
        EXPECT_EQ(io.position, *completed);
        return rc;
    }
};

TEST_F(IoPages, CachedPagesServeAReadWithoutStorage)
{
    for (orv_uint64_t at = 0; at < 4 * 4096; at += 4096)
        cache_page(at);
    std::vector<unsigned char> out;
    orv_uint64_t done = 0;
    // Bytes 100 to 12387 touch all four cached pages, the first and last only in part.
    ASSERT_EQ(read(100, 3 * 4096, ORV_FS_CLIENT_LLAPI_IO_CB_RO, 4 * 4096, &out, &done), ORV_OK);
    EXPECT_EQ(done, 3u * 4096);
    size_t bad = 0;
    for (orv_uint64_t i = 0; i < out.size(); i++)
        bad += out[i] != pattern(100 + i);
    EXPECT_EQ(bad, 0u);
    EXPECT_EQ(storage_reads, 0u);
    // Index 1 is bytes 4096 to 8191, wholly inside the read. The lookup takes a reference, which
    // put_page gives back.
    struct page *p = find_get_page(inode(file)->i_mapping, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(PageLocked(p)) << "the read unlocked what it looked up";
    EXPECT_TRUE(PageUptodate(p));
    put_page(p);
}

TEST_F(IoPages, PagesPastTheStoredLengthAreZerosWithoutStorage)
{
    std::vector<unsigned char> out;
    orv_uint64_t done = 0;
    // The read starts exactly at the stored length and covers pages 1 and 2, neither cached
    // beforehand; it ends at 12288, below the cached length of 16384, so it completes in full.
    ASSERT_EQ(read(4096, 8192, ORV_FS_CLIENT_LLAPI_IO_CB_EX, 4096, &out, &done), ORV_OK);
    EXPECT_EQ(done, 8192u);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), 8192);
    EXPECT_EQ(storage_reads, 0u);
}

} // namespace
