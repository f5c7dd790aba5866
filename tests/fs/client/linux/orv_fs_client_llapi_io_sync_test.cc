/* The sync engine over the stand-in page cache with the storage write
 * replaced: pages of a written list become clean, of a failed one load
 * errors; a direct list's pages are left alone; a list is trimmed to the
 * file's cached length or, wholly past it, not written. */
#include <cstring>

#include "tests/fs/client/linux/orv_fs_client_llapi_io_engine_fixture.h"

namespace orv_fs_client_llapi_io_sync_test {

using list_t = orv_fs_client_llapi_io_list_t;

class IoSync : public IoEngineTest {
protected:
    std::vector<list_t *> lists;
    std::vector<struct page *> own; /* pages of direct lists */

    void TearDown() override
    {
        for (list_t *l : lists)
            orv_fs_client_llapi_io_putback_iolist(&l);
        for (struct page *p : own)
            put_page(p);
        IoEngineTest::TearDown();
    }
    /* A list of the file's pages [offset, offset + length), each dirty and
     * then write-in-flight, as the write engine hands them over. */
    list_t *write_in_flight(orv_uint64_t offset, orv_uint64_t length, orv_uint8_t fill)
    {
        list_t *l = nullptr;
        for (orv_uint64_t at = offset; at < offset + length; at += P) {
            struct page *p = nullptr;
            orv_bool_t loaded;
            EXPECT_EQ(orv_kernel_fs_client_cache_data_lookup(file, at, 0, &p, &loaded), ORV_OK);
            memset(page_address(p), fill, P);
            orv_kernel_fs_client_cache_data_set_loaded_dirty_from_unloaded(p);
            orv_kernel_fs_client_cache_data_set_write_in_flight_from_loaded_dirty(p);
            file->sys_specific.dirty_pages++;
            EXPECT_EQ(l == nullptr ? orv_fs_client_llapi_io_create_iolist(file, at, P, p, 1,
                                                                          ORV_FS_CLIENT_IOLIST__SYNC, 1, &l)
                                   : orv_fs_client_llapi_io_expand_iolist(l, at, P, p, 1),
                      ORV_OK);
        }
        lists.push_back(l);
        return l;
    }
    /* Unlocks and drops the list's pages (the caller's part after a sync). */
    static void release(list_t *l)
    {
        for (auto *it = orv_fs_client_llapi_io_iolist_first_item(l); it != nullptr;) {
            void *next = nullptr;
            orv_list_dl_next(&l->items, it, &next);
            orv_kernel_fs_client_cache_data_shared_release(static_cast<struct page *>(it->cache_data), 0);
            it = static_cast<orv_fs_client_llapi_io_list_item_t *>(next);
        }
    }
    struct seen {
        int calls = 0;
        orv_status_t status = -1;
    };
    static void done(orv_status_t status, void *arg, void *)
    {
        static_cast<seen *>(arg)->calls++;
        static_cast<seen *>(arg)->status = status;
    }
};

TEST_F(IoSync, WrittenPagesBecomeCleanAndFailedOnesLoadErrors)
{
    for (orv_status_t fail : {0u, 14092u}) {
        write_status = fail;
        list_t *l = write_in_flight(0, 2 * P, 0xA5);
        ASSERT_EQ(dirty_pages(), 2);
        seen s;
        /* with a completion: 55, and the completion once with the
         * converted status */
        EXPECT_EQ(orv_fs_client_llapi_io_sync(l, done, &s, nullptr), ORV_E_IN_PROGRESS) << fail;
        EXPECT_EQ(s.calls, 1);
        EXPECT_EQ(s.status, fail == 0 ? 0u : orv_fs_client_internal_convert_status(fail));
        EXPECT_EQ(l->status, s.status);
        EXPECT_EQ(dirty_pages(), 0) << "the client no longer counts them dirty";
        for (orv_uint64_t at : {(orv_uint64_t)0, P}) {
            struct page *p = cached(at);
            EXPECT_FALSE(PageWriteback(p));
            EXPECT_EQ(PageUptodate(p) != 0, fail == 0) << at;
            put_page(p);
        }
        release(l);
        if (fail == 0) {
            EXPECT_EQ(std::vector<orv_uint8_t>(store.begin(), store.begin() + 2 * P),
                      std::vector<orv_uint8_t>(2 * P, 0xA5));
        }
    }
    EXPECT_EQ(writes, (std::vector<range>{{0, 2 * P}, {0, 2 * P}}));
    EXPECT_EQ(orv_fs_client_opstats_exported.op__llapi_sync, 2u);
    EXPECT_EQ(orv_fs_client_opstats_exported.op__sync__total_bytes, 4 * P);
}

TEST_F(IoSync, ASynchronousSyncReturnsTheStatus)
{
    write_status = 14092;
    list_t *l = write_in_flight(P, P, 1);
    EXPECT_EQ(orv_fs_client_llapi_io_sync(l, nullptr, nullptr, nullptr),
              orv_fs_client_internal_convert_status(14092));
    release(l);
    write_status = 0;
    l = write_in_flight(P, P, 2);
    EXPECT_EQ(orv_fs_client_llapi_io_sync(l, nullptr, nullptr, nullptr), ORV_OK);
    release(l);
    EXPECT_EQ(store[P], 2);
}

TEST_F(IoSync, ADirectListLeavesTheCallersPagesAlone)
{
    for (orv_status_t fail : {0u, 14092u}) {
        write_status = fail;
        struct page *p = alloc_page(GFP_KERNEL);
        own.push_back(p);
        SetPageUptodate(p);
        memset(page_address(p), 0x3C, P);
        list_t *l = nullptr;
        ASSERT_EQ(orv_fs_client_llapi_io_create_iolist(file, 8 * P, P, p, 1, ORV_FS_CLIENT_IOLIST__SYNC_DIRECT_IO, 1,
                                                      &l),
                  ORV_OK);
        lists.push_back(l);
        l->flags |= ORV_FS_CLIENT_IOLIST_F_DIRECT_IO;
        file->sys_specific.dirty_pages = 3;
        seen s;
        EXPECT_EQ(orv_fs_client_llapi_io_sync(l, done, &s, nullptr), ORV_E_IN_PROGRESS);
        EXPECT_EQ(s.calls, 1);
        EXPECT_EQ(s.status == 0, fail == 0);
        EXPECT_TRUE(PageUptodate(p)) << fail;
        EXPECT_FALSE(PageWriteback(p));
        EXPECT_FALSE(PageLocked(p));
        EXPECT_EQ(dirty_pages(), 3) << "direct pages were never counted dirty";
    }
    EXPECT_EQ(store[8 * P], 0x3C);
}

TEST_F(IoSync, AListIsFittedToTheCachedLength)
{
    struct row {
        orv_uint64_t offset, length, cached;
        orv_status_t status;
        orv_uint64_t left;      /* the list's length afterwards */
        unsigned dropped_pages; /* seen by the item procedure */
    };
    const row rows[] = {
        {0, 2 * P, 2 * P, 0, 2 * P, 0},           /* ends at the cached length: whole */
        {0, 2 * P, 5 * P, 0, 2 * P, 0},           /* ends below it */
        {2 * P, P, 2 * P, 6650, P, 0},            /* starts at it: not written */
        {2 * P, P, P, 6650, P, 0},                /* starts beyond it */
        {0, 3 * P, P + 100, 0, P + 100, 1},       /* crosses it: shrunk */
    };
    for (const row &r : rows) {
        list_t *l = write_in_flight(r.offset, r.length, 7);
        unsigned dropped = 0;
        auto proc = [](orv_fs_client_llapi_io_list_item_t *it, void *arg) {
            ++*static_cast<unsigned *>(arg);
            /* the dropped page goes back to dirty: a later writeback may
             * find the file grown again */
            orv_kernel_fs_client_cache_data_set_loaded_dirty_from_write_in_flight(
                static_cast<struct page *>(it->cache_data));
            orv_kernel_fs_client_cache_data_shared_release(static_cast<struct page *>(it->cache_data), 0);
        };
        EXPECT_EQ(orv_fs_client_llapi_io_sync_adjust_iolist_for_cached_length(l, r.cached, proc, &dropped), r.status)
            << r.offset << " " << r.cached;
        EXPECT_EQ(l->length, r.left) << r.offset << " " << r.cached;
        EXPECT_EQ(dropped, r.dropped_pages);
        if (r.status == ORV_OK) {
            writes.clear();
            EXPECT_EQ(orv_fs_client_llapi_io_sync(l, nullptr, nullptr, nullptr), ORV_OK);
            EXPECT_EQ(writes, (std::vector<range>{{r.offset, r.left}}));
        } else {
            for (auto *it = orv_fs_client_llapi_io_iolist_first_item(l); it != nullptr;) {
                void *next = nullptr;
                orv_list_dl_next(&l->items, it, &next);
                orv_kernel_fs_client_cache_data_set_loaded_dirty_from_write_in_flight(
                    static_cast<struct page *>(it->cache_data));
                it = static_cast<orv_fs_client_llapi_io_list_item_t *>(next);
            }
        }
        release(l);
        truncate_inode_pages(inode(file)->i_mapping, 0);
        file->sys_specific.dirty_pages = 0;
    }
    EXPECT_EQ(orv_fs_client_llapi_io_write_opstats.op__vfs_sync__dropped__trunc, 3u);
}

} // namespace orv_fs_client_llapi_io_sync_test
