/* Copies between I/O-list pages and the caller's memory, the good offsets
 * of chunks completing out of order, completed lengths, and the delta
 * capacity of writes under an exclusive callback. */
#include <cstring>
#include <vector>

#include "common/linux/orv_linux_kernel.h"
#include "fs/client/linux/orv_kernel_fs_client_cache_data.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_llapi_io.h"
#include "fs/client/orv_fs_client_sam_setattr_flags.h"
#include "tests/fs/client/orv_fs_client_orvnode_fakes.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace orv_fs_client_llapi_io_copy_test {

using list_t = orv_fs_client_llapi_io_list_t;
// Offsets in these tests are multiples of this size, and make() fills exactly this many bytes of
// each single page, so it has to match the kernel's page size.
constexpr orv_uint64_t P = 4096;

// Holds one file node on a fake mount and at most one I/O list, which make() builds page by page.
// Tests then reach into pages[i] directly to see what a copy did to the memory behind the list.
class IoCopy : public FsClientTest {
protected:
    FakeMount mount;
    orv_fs_client_cache_orvnode_t *node = nullptr;
    std::vector<struct page *> pages;
    list_t *list = nullptr;

    // The I/O module is initialised before the node is made, so a test body can create lists on
    // that node straight away.
    void SetUp() override
    {
        FsClientTest::SetUp();
        orv_fs_client_test_quiet_callback_ops();
        mount.start();
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_init());
        node = mount.make_node(0x0400000000000009ull, 42, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        ASSERT_NE(node, nullptr);
    }
    void TearDown() override
    {
        // A test that never calls make() leaves the list null, so there is nothing to put back.
        // The list goes first because its scatter-gather entries point into the pages freed next.
        if (list != nullptr)
            orv_fs_client_llapi_io_putback_iolist(&list);
        // The fixture owns the pages; putting the list back does not free them.
        for (struct page *p : pages)
            __free_page(p);
        orv_fs_client_llapi_io_shutdown();
        // The node is released while the mount it was made on is still running.
        orv_fs_client_cache_orvnode_shared_release(node);
        mount.stop();
        orv_fs_client_callback_set_ops(nullptr);
        FsClientTest::TearDown();
    }
    /* Pages [first, first + n) holding data [offset, offset + length),
     * page i filled with 'a' + i. */
    void make(orv_uint64_t first, orv_uint64_t n, orv_uint64_t offset, orv_uint64_t length)
    {
        for (orv_uint64_t i = 0; i < n; i++) {
            struct page *p = alloc_page(GFP_KERNEL);
            memset(page_address(p), 'a' + (int)i, P);
            pages.push_back(p);
            // Only the first page may start inside itself and only the last may end early; the
            // pages between are full, because a list grows at its tail only when its data ends on
            // a page boundary. For make(0, 3, 100, 12088) the pieces are [100, 4096), [4096, 8192)
            // and [8192, 12188).
            const orv_uint64_t s = i == 0 ? offset : (first + i) * P;
            const orv_uint64_t e = i + 1 == n ? offset + length : (first + i + 1) * P;
            // The first page has to create the list; the later ones are appended to it in rising
            // offset order.
            if (i == 0)
                ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_create_iolist(node, s, e - s, p, 1,
                                                                      ORV_FS_CLIENT_IOLIST__WRITE, 1, &list));
            else
                ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_expand_iolist(list, s, e - s, p, 1));
        }
    }
    // The descriptor only borrows the buffer, so the caller's vector must outlive each copy that
    // uses it.
    static orv_kernel_fs_client_memio_t kernel_io(void *buf)
    {
        orv_kernel_fs_client_memio_t io = {};
        io.kind = ORV_KERNEL_FS_CLIENT_MEMIO_KERNEL;
        io.kernel_buf = buf;
        return io;
    }
};

TEST_F(IoCopy, CopiesTheOverlapBothWays)
{
    make(0, 3, 100, 3 * P - 200); /* data [100, 12188) */
    std::vector<char> buf(20000, '.');
    orv_kernel_fs_client_memio_t io = kernel_io(buf.data());
    orv_uint64_t target = 0, actual = 0;
    /* the caller's range [0, 20000) reaches beyond the list at both ends */
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_copy(list, ORV_FS_CLIENT_LLAPI_IO_COPY_TO_CALLER, 0, 20000, &io,
                                                  &target, &actual));
    // The target is where the overlap of request and list ends: the smaller of 20000 and 12188.
    // Nothing fell short, so the actual offset is the same.
    EXPECT_EQ(target, 12188u);
    EXPECT_EQ(actual, 12188u);
    // The caller's range starts at file offset 0, so indexes into buf are file offsets. The 100
    // bytes ahead of the data are skipped, not closed up, and keep their dots.
    EXPECT_EQ(buf[99], '.');
    EXPECT_EQ(buf[100], 'a');
    EXPECT_EQ(buf[P - 1], 'a');
    EXPECT_EQ(buf[P], 'b');
    EXPECT_EQ(buf[2 * P], 'c');
    EXPECT_EQ(buf[12187], 'c');
    EXPECT_EQ(buf[12188], '.');

    /* from the caller: [5000, 9000) lands in pages 1 and 2 */
    std::vector<char> src(4000, 'Z');
    // Here src[0] stands for file offset 5000, not 0. Page 1 takes 3192 bytes from its byte 904
    // on, and page 2 takes the remaining 808.
    io = kernel_io(src.data());
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_copy(list, ORV_FS_CLIENT_LLAPI_IO_COPY_FROM_CALLER, 5000, 4000, &io,
                                                  &target, &actual));
    EXPECT_EQ(target, 9000u);
    EXPECT_EQ(actual, 9000u);
    const char *p1 = (const char *)page_address(pages[1]), *p2 = (const char *)page_address(pages[2]);
    // Bytes on both sides of the copied range are checked, so a copy that starts one byte early or
    // runs one byte long shows up.
    EXPECT_EQ(p1[5000 - P - 1], 'b');
    EXPECT_EQ(p1[5000 - P], 'Z');
    EXPECT_EQ(p2[0], 'Z');
    EXPECT_EQ(p2[9000 - 2 * P - 1], 'Z');
    EXPECT_EQ(p2[9000 - 2 * P], 'c');
}

TEST_F(IoCopy, RangesOutsideTheListAndBadDirections)
{
    // One page is both first and last here, so the list is page 1 with data [4106, 4156).
    make(1, 1, P + 10, 50);
    std::vector<char> buf(100, '.');
    orv_kernel_fs_client_memio_t io = kernel_io(buf.data());
    // Both start at 1, a value no case expects, so a call that left them unset would be noticed.
    orv_uint64_t target = 1, actual = 1;
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_io_copy(list, ORV_FS_CLIENT_LLAPI_IO_COPY_TO_CALLER, 3 * P, 100, &io,
                                                  &target, &actual));
    // With no overlap both offsets come back as the requested start, 12288. Equal values mean no
    // shortfall, so a miss is not mistaken for a failed copy.
    EXPECT_EQ(target, 3 * P);
    EXPECT_EQ(actual, 3 * P);
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_io_copy(list, ORV_FS_CLIENT_LLAPI_IO_COPY_TO_CALLER, 0, 100, &io, &target,
                                                  &actual));
    // The request [0, 100) ends before the data begins at 4106; only the equality matters here.
    EXPECT_EQ(target, actual);
    EXPECT_EQ(std::string(buf.data(), 100), std::string(100, '.'));
    // The range [4096, 4196) does cover the data, so status 7 comes from the unknown direction and
    // not from an empty overlap.
    EXPECT_EQ(7, orv_fs_client_llapi_io_copy(list, 3, P, 100, &io, &target, &actual));
}

TEST_F(IoCopy, AFaultingCallerBufferIsABadAddress)
{
    make(0, 2, 0, 2 * P);
    const size_t map = 2 * P;
    char *user = (char *)orv_fs_client_test_user_map(map);
    orv_kernel_fs_client_memio_t io = {};
    io.kind = ORV_KERNEL_FS_CLIENT_MEMIO_USER;
    // Starting at the second of two mapped pages leaves 4096 writable bytes for a request of 8192,
    // so the fault comes exactly at the page boundary.
    io.user_buf = user + P; /* only one page of it is mapped beyond this */
    orv_uint64_t target = 0, actual = 0;
    const orv_status_t rc = orv_fs_client_llapi_io_copy(list, ORV_FS_CLIENT_LLAPI_IO_COPY_TO_CALLER, 0, 2 * P, &io,
                                                        &target, &actual);
    orv_fs_client_test_user_unmap(user);
    EXPECT_EQ(rc, 6714);
    // A fault does not lower the target. The gap between target 8192 and actual 4096 is what marks
    // this chunk as short when its pair is reported to the completion tracking.
    EXPECT_EQ(target, 2 * P);
    EXPECT_EQ(actual, P);
}

/* Chunks of one operation reported in some order: the pair they leave and
 * the completed length from start 0. */
TEST_F(IoCopy, GoodOffsetsAndCompletedLengths)
{
    // One chunk's result: the offset it should have reached and the one it did reach. The chunk is
    // short when actual is below target.
    struct report {
        orv_uint64_t target, actual;
    };
    struct row {
        const char *what;
        std::vector<report> reports;
        orv_uint64_t completed;
    } rows[] = {
        {"nothing completed", {}, 0},
        {"complete chunks in order", {{100, 100}, {200, 200}, {300, 300}}, 300},
        {"complete chunks out of order", {{300, 300}, {100, 100}, {200, 200}}, 300},
        {"a short chunk caps the length", {{100, 100}, {200, 150}, {300, 300}}, 150},
        {"a short chunk first, then a later full one", {{200, 150}, {300, 300}}, 150},
        {"an earlier short chunk reported later moves it back", {{300, 250}, {200, 120}}, 120},
        {"a later short chunk does not move it on", {{200, 120}, {300, 250}}, 120},
        {"a first chunk that copied nothing", {{100, 0}, {200, 200}}, 0},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // Every row starts from the no-shortfall marker rather than 0, because an actual offset of
        // 0 is a real result, as in the last row. Left unchanged by an empty report list, the
        // marker must count as nothing completed.
        orv_uint64_t t = 0, a = ORV_FS_CLIENT_LLAPI_IO_NO_SHORTFALL;
        for (const report &rep : r.reports)
            orv_fs_client_llapi_io_update_rw_length_completed(nullptr, rep.target, rep.actual, &t, &a);
        // Completed means contiguous from the start: after {200, 150} a full chunk to 300 cannot
        // fill the hole at 150, so the result stays 150. Full chunks alone give the highest
        // offset, whatever their order.
        EXPECT_EQ(orv_fs_client_llapi_io_calc_length_completed(ORV_FS_CLIENT_LLAPI_IO_KIND_READ, node, 0, a),
                  r.completed);
    }
    /* from a start at or past the end reached: nothing */
    EXPECT_EQ(orv_fs_client_llapi_io_calc_length_completed(ORV_FS_CLIENT_LLAPI_IO_KIND_READ, node, 500, 500), 0u);
}

TEST_F(IoCopy, AWriteRaisesTheCachedLengthOnly)
{
    // The first write ends at 600, below this length, so it must not pull the length back.
    node->attribs.cached_length = 1000;
    EXPECT_EQ(orv_fs_client_llapi_io_calc_length_completed(ORV_FS_CLIENT_LLAPI_IO_KIND_WRITE, node, 0, 600), 600u);
    EXPECT_EQ(node->attribs.cached_length, 1000u);
    // Bytes are counted from the start offset, 1800 - 1000 = 800, while the cached length takes
    // the end offset 1800 itself.
    EXPECT_EQ(orv_fs_client_llapi_io_calc_length_completed(ORV_FS_CLIENT_LLAPI_IO_KIND_WRITE, node, 1000, 1800),
              800u);
    EXPECT_EQ(node->attribs.cached_length, 1800u);
    // A read that reaches beyond the cached length reports its bytes but leaves the length alone.
    EXPECT_EQ(orv_fs_client_llapi_io_calc_length_completed(ORV_FS_CLIENT_LLAPI_IO_KIND_READ, node, 0, 5000), 5000u);
    EXPECT_EQ(node->attribs.cached_length, 1800u);
}

TEST_F(IoCopy, DeltaCapacityOwnershipAndHandOver)
{
    // Two operations compete for the one computation that the node allows at a time.
    orv_fs_client_llapi_io_delta_cap_t op, other;
    orv_fs_client_llapi_io_calc_delta_cap_init(&op);
    orv_fs_client_llapi_io_calc_delta_cap_init(&other);
    node->attribs.capacity_used = 65536;
    /* only an exclusive callback computes */
    orv_fs_client_llapi_io_calc_delta_cap_set_cb_type(node, 2, &op);
    EXPECT_EQ(op.pending, 0u);
    EXPECT_EQ(node->u.file.pending_flags, 0u);
    // Callback type 1 is the exclusive one. The computing flag on the node acts as the lock, and
    // the capacity in use is taken as the starting point for the new value.
    orv_fs_client_llapi_io_calc_delta_cap_set_cb_type(node, 1, &op);
    EXPECT_EQ(node->u.file.pending_flags, (orv_uint32_t)ORV_FS_CLIENT_SETATTR_DELTA_CAP_COMPUTING);
    EXPECT_TRUE(op.pending && op.owner && op.unsent);
    EXPECT_EQ(op.start_capacity, 65536u);
    /* a second operation does not take it while the first owns it */
    orv_fs_client_llapi_io_calc_delta_cap_set_cb_type(node, 1, &other);
    EXPECT_EQ(other.pending, 0u);
    node->u.file.pending_flags |= ORV_FS_CLIENT_SETATTR_DELTA_CAP_FOLLOW_UP; /* it asks for a follow-up */

    op.change = 16384;
    // Two lists of the same operation: the first to start takes over ownership and the result
    // 65536 + 16384 = 81920. The second gets nothing, so only one list carries the new capacity.
    orv_fs_client_llapi_io_list_delta_cap_t first = {}, second = {};
    orv_fs_client_llapi_io_calc_delta_cap_start_worker(&op, &first);
    orv_fs_client_llapi_io_calc_delta_cap_start_worker(&op, &second);
    EXPECT_TRUE(first.pending && first.owner);
    EXPECT_EQ(first.new_capacity, 65536u + 16384u);
    EXPECT_FALSE(second.pending || second.owner);
    EXPECT_FALSE(op.owner || op.unsent);

    /* neither owning: nothing; the list owning: given back, follow-up pending */
    orv_fs_client_llapi_io_calc_delta_cap_cleanup(node, &op, &second, ORV_FALSE);
    // The operation has already passed its ownership on and the second list never had it, so this
    // cleanup must not release the first list's claim.
    EXPECT_TRUE(node->u.file.pending_flags & ORV_FS_CLIENT_SETATTR_DELTA_CAP_COMPUTING);
    orv_fs_client_llapi_io_calc_delta_cap_cleanup(node, &op, &first, ORV_FALSE);
    // Giving up drops both the computing and the follow-up flag and leaves a plain capacity
    // request pending in their place.
    EXPECT_EQ(node->u.file.pending_flags, (orv_uint32_t)ORV_FS_CLIENT_SETATTR_CAPACITY);
    EXPECT_FALSE(first.pending || first.owner);
    /* a capacity in flight also keeps a new computation off */
    node->u.file.pending_flags = ORV_FS_CLIENT_SETATTR_CAPACITY << ORV_FS_CLIENT_SETATTR_INFLIGHT_SHIFT;
    // The same call succeeded for op above with callback type 1; here only the in-flight bit
    // stands in the way.
    orv_fs_client_llapi_io_calc_delta_cap_set_cb_type(node, 1, &other);
    EXPECT_EQ(other.pending, 0u);
}

TEST_F(IoCopy, DeltaCapacityEstimateOfASimpleObject)
{
    node->attribs.layout_hdr = {};
    node->attribs.layout_hdr.type = 1;
    node->attr.comp_count = 1;
    node->attribs.storage_length = 4096;
    node->attribs.capacity_used = 16384;
    // One list serves every row. The loop rewrites its offset and length directly and leaves its
    // pages as they are, since only those numbers and the node's attributes vary.
    make(0, 2, 0, 2 * P);
    struct row {
        // The last two rows cover the same bytes, [32768, 40960). In 16 KiB units they touch one
        // new unit, adding 16384; with the object flag set they take two 4 KiB units, adding 8192.
        orv_uint64_t obj_flags, offset, length, added;
    } rows[] = {
        {0, 0, 2 * P, 0},          /* inside the first 16 KiB unit already used */
        {0, 8 * P, 2 * P, 16384},  /* a new 16 KiB unit */
        {1, 8 * P, 2 * P, 2 * P},  /* 4 KiB units */
    };
    for (const row &r : rows) {
        node->attribs.obj_flags = r.obj_flags;
        list->offset = r.offset;
        list->length = r.length;
        EXPECT_EQ(orv_fs_client_llapi_io_calc_delta_cap(list), (orv_int64_t)r.added) << r.offset;
        // The estimate is also stored on the list, not just returned.
        EXPECT_EQ(list->delta_cap.estimated_change, (orv_int64_t)r.added);
    }
}

} // namespace orv_fs_client_llapi_io_copy_test
