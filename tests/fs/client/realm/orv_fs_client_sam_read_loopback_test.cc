/*
 * The storage access glue's read end to end: a loopback file manager
 * grants the read capability (keys minted from the device's secret), the
 * storage access manager reads the simple object from the loopback
 * storage device over the fixed session, and the pages hold the object's
 * bytes; pages written through the glue read back the same, and the
 * device refuses a capability altered on its way. In the user build the
 * glue runs in the caller's thread.
 */
#include <atomic>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bench/common/orv_bench_osd_object.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_sam_glue.h"
#include "fs/client/orv_fs_client_sam_read.h"
#include "sim/realm/fm/orv_sim_fm_state.h"
#include "storage/sam/orv_sam.h"
#include "tests/fs/client/realm/orv_fs_client_object_fixture.h"

namespace orv_fs_client_sam_read_loopback_test {

constexpr orv_uint64_t kBytes = 5 * 4096 + 1000;
constexpr orv_uint64_t kUnit = 128; /* the user build's cache unit */

class SamReadLoopback : public orv_fs_client_object_fixture {
protected:
    std::vector<std::vector<unsigned char>> units;
    std::vector<orv_fs_client_llapi_io_list_t *> lists;

    void SetUp() override { start_object(kBytes); }
    void TearDown() override
    {
        for (auto *l : lists)
            orv_fs_client_llapi_io_putback_iolist(&l);
        stop_object();
    }
    /* A list over [offset, offset + length) in cache units, as the data
     * path builds it, ready for the glue. */
    orv_fs_client_llapi_io_list_t *make(orv_uint64_t offset, orv_uint64_t length)
    {
        orv_fs_client_llapi_io_list_t *l = nullptr;
        for (orv_uint64_t at = offset; at < offset + length;) {
            const orv_uint64_t n = std::min(kUnit - at % kUnit, offset + length - at);
            units.emplace_back(kUnit, 0xEE);
            void *unit = units.back().data();
            if (l == nullptr)
                EXPECT_EQ(ORV_OK, orv_fs_client_llapi_io_create_iolist(node, at, n, unit, 0,
                                                                       ORV_FS_CLIENT_IOLIST__READ, -1, &l));
            else
                EXPECT_EQ(ORV_OK, orv_fs_client_llapi_io_expand_iolist(l, at, n, unit, 0));
            at += n;
        }
        lists.push_back(l);
        orv_fs_client_sys_eintr_fill(&l->eintr);
        l->sam_flags = ORV_FS_CLIENT_SAM_READ_F_BASE;
        orv_fs_client_sam_read_t *rd = orv_fs_client_sam_read_of(l);
        rd->req.args.obj_id = node->obj_id;
        rd->req.args.offset = offset;
        return l;
    }
    /* The list's data bytes against the pattern. */
    static void expect_pattern(orv_fs_client_llapi_io_list_t *l)
    {
        orv_uint64_t at = l->offset, bad = 0;
        for (const orv_sg_entry_t *e = orv_fs_client_llapi_io_iolist_get_sglist(l); e != nullptr; e = e->next)
            for (size_t i = 0; i < e->chunk_size; i++, at++)
                bad += static_cast<const unsigned char *>(e->buffer)[i] != pattern(at);
        EXPECT_EQ(at, l->offset + l->length);
        EXPECT_EQ(bad, 0u);
    }
};

TEST_F(SamReadLoopback, PagesOfASimpleObjectReadBackByteForByte)
{
    /* From the start, a range across page boundaries, the tail. */
    for (auto [offset, length] : {std::pair<orv_uint64_t, orv_uint64_t>{0, 4096}, {4000, 9000},
                                  {kBytes - 1000, 1000}}) {
        orv_fs_client_llapi_io_list_t *l = make(offset, length);
        ASSERT_EQ(orv_fs_client_sam_read(l, nullptr, nullptr, nullptr), ORV_OK) << offset;
        EXPECT_EQ(orv_fs_client_sam_read_of(l)->results.bytes_read, length) << offset;
        expect_pattern(l);
    }
}

TEST_F(SamReadLoopback, AnAsynchronousReadCompletesWithTheData)
{
    /* The completion runs on a transport thread: its status is written
     * before the count the test waits on. */
    struct Done {
        std::atomic<int> calls{0};
        orv_status_t status = 1;
    } d;
    orv_fs_client_llapi_io_list_t *l = make(8192, 8192);
    auto done = [](void *arg, void *, orv_sam_read_res_t *, orv_status_t status) {
        static_cast<Done *>(arg)->status = status;
        static_cast<Done *>(arg)->calls++;
    };
    EXPECT_EQ(orv_fs_client_sam_read(l, done, &d, nullptr), ORV_E_IN_PROGRESS);
    for (int i = 0; i < 10000 && d.calls == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(d.calls.load(), 1);
    EXPECT_EQ(d.status, ORV_OK);
    expect_pattern(l);
}

/* ---- writes through the glue ---- */

/* The manager's write, with the capability of the next call altered while
 * that call runs. */
bool alter_next = false;
orv_status_t altered_status = ORV_OK;
unsigned writes = 0;
orv_status_t altering_write(orv_uint32_t flags, const orv_uint8_t *realm, orv_sam_write_args_t *args,
                            orv_sam_obj_sec_t *sec, const orv_sg_entry_t *sg, const orv_timespec_t *deadline,
                            orv_sam_completion_t cb, void *arg1, orv_uint64_t arg2, orv_sam_write_res_t *res,
                            void *buf, orv_uint32_t len)
{
    writes++;
    if (!alter_next)
        return _orv_sam_write(flags, realm, args, sec, sg, deadline, cb, arg1, arg2, res, buf, len);
    alter_next = false;
    /* The last byte of the permissions the capability grants. */
    auto *bytes = const_cast<orv_uint8_t *>(sec->map_ccaps->ccaps.data[0].buffer);
    bytes[15] ^= 0x40;
    orv_status_t rc = _orv_sam_write(flags, realm, args, sec, sg, deadline, nullptr, nullptr, 0, res, buf, len);
    bytes[15] ^= 0x40;
    altered_status = rc != ORV_OK ? rc : (orv_status_t)res->status;
    if (cb == nullptr)
        return altered_status;
    cb(arg1, arg2, res, altered_status);
    return ORV_E_IN_PROGRESS;
}

class SamWriteLoopback : public SamReadLoopback {
protected:
    void SetUp() override
    {
        SamReadLoopback::SetUp();
        if (HasFatalFailure())
            return;
        hold_exclusive_callback();
        orv_fs_client_sam_ops_t ops{};
        ops.write = altering_write;
        orv_fs_client_sam_set_ops(&ops);
        alter_next = false;
        altered_status = ORV_OK;
        writes = 0;
    }
    void TearDown() override
    {
        orv_fs_client_sam_set_ops(nullptr);
        SamReadLoopback::TearDown();
    }
    /* A write list over [offset, offset + length) holding fill. */
    orv_fs_client_llapi_io_list_t *make_write(orv_uint64_t offset, orv_uint64_t length, unsigned char fill)
    {
        orv_fs_client_llapi_io_list_t *l = nullptr;
        for (orv_uint64_t at = offset; at < offset + length;) {
            const orv_uint64_t n = std::min(kUnit - at % kUnit, offset + length - at);
            units.emplace_back(kUnit, fill);
            void *unit = units.back().data();
            if (l == nullptr)
                EXPECT_EQ(ORV_OK, orv_fs_client_llapi_io_create_iolist(node, at, n, unit, 1,
                                                                       ORV_FS_CLIENT_IOLIST__WRITE, 1, &l));
            else
                EXPECT_EQ(ORV_OK, orv_fs_client_llapi_io_expand_iolist(l, at, n, unit, 1));
            at += n;
        }
        lists.push_back(l);
        orv_fs_client_sys_eintr_fill(&l->eintr);
        orv_gettime_no_unique(&l->created);
        return l;
    }
};

TEST_F(SamWriteLoopback, PagesWrittenThroughTheGlueReadBackByteForByte)
{
    ASSERT_EQ(ORV_OK, orv_fs_client_sam_write(make_write(4000, 2000, 0xA7), nullptr, nullptr, nullptr));
    EXPECT_EQ(writes, 1u);
    orv_fs_client_llapi_io_list_t *l = make(0, 8192);
    ASSERT_EQ(ORV_OK, orv_fs_client_sam_read(l, nullptr, nullptr, nullptr));
    orv_uint64_t at = 0, bad = 0;
    for (const orv_sg_entry_t *e = orv_fs_client_llapi_io_iolist_get_sglist(l); e != nullptr; e = e->next)
        for (size_t i = 0; i < e->chunk_size; i++, at++) {
            const unsigned char want = at >= 4000 && at < 6000 ? 0xA7 : pattern(at);
            bad += static_cast<const unsigned char *>(e->buffer)[i] != want;
        }
    EXPECT_EQ(at, 8192u);
    EXPECT_EQ(bad, 0u);
}

TEST_F(SamWriteLoopback, ACapabilityAlteredOnItsWayIsRefused)
{
    alter_next = true;
    EXPECT_NE(ORV_OK, orv_fs_client_sam_write(make_write(0, 1024, 0xEE), nullptr, nullptr, nullptr));
    EXPECT_NE(altered_status, ORV_OK);
    EXPECT_EQ(writes, 1u);
    /* nothing of it reached the object */
    orv_fs_client_llapi_io_list_t *l = make(0, 1024);
    ASSERT_EQ(ORV_OK, orv_fs_client_sam_read(l, nullptr, nullptr, nullptr));
    expect_pattern(l);
}

} // namespace orv_fs_client_sam_read_loopback_test
