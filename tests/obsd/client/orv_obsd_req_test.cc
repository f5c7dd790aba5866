/*
 * The request engine's buffers: placement in the inline area, data blocks
 * and allocations; list copies inline or from the entry freelist, and
 * their cutting; the release at teardown, also under flag 0x0001; the
 * deadline taken from the capability.
 */
#include "common/orv_freelist.h"
#include "obsd/common/orv_obsd_be.h"
#include "tests/obsd/client/orv_obsd_engine_fixture.h"

namespace {

using namespace orv_test_obsd_engine;

struct counts {
    std::vector<size_t> mallocs, frees;
    int block_gets = 0, block_puts = 0, sge_gets = 0, sge_puts = 0;
} *g_counts;

decltype(orv_obsd_client_malloc) real_malloc;
decltype(orv_obsd_client_free) real_free;
decltype(orv_obsd_client_freelist_get) real_get;
decltype(orv_obsd_client_freelist_put) real_put;

void *count_malloc(size_t size, orv_uint32_t f, const char *file, int line)
{
    g_counts->mallocs.push_back(size);
    return real_malloc(size, f, file, line);
}
void count_free(void *p, size_t size, orv_uint32_t f, const char *file, int line)
{
    g_counts->frees.push_back(size);
    real_free(p, size, f, file, line);
}
void *count_get(orv_freelist_t *fl, orv_uint32_t f, const char *file, int line)
{
    (fl == orv_obsd_list_of_data_blocks ? g_counts->block_gets : g_counts->sge_gets)++;
    return real_get(fl, f, file, line);
}
void count_put(orv_freelist_t *fl, void *item, orv_uint32_t f, const char *file, int line)
{
    (fl == orv_obsd_list_of_data_blocks ? g_counts->block_puts : g_counts->sge_puts)++;
    real_put(fl, item, f, file, line);
}

class ObsdReq : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        g_counts = &c;
        real_malloc = orv_obsd_client_malloc;
        real_free = orv_obsd_client_free;
        real_get = orv_obsd_client_freelist_get;
        real_put = orv_obsd_client_freelist_put;
        orv_obsd_client_malloc = count_malloc;
        orv_obsd_client_free = count_free;
        orv_obsd_client_freelist_get = count_get;
        orv_obsd_client_freelist_put = count_put;
    }
    void TearDown() override
    {
        orv_obsd_client_malloc = real_malloc;
        orv_obsd_client_free = real_free;
        orv_obsd_client_freelist_get = real_get;
        orv_obsd_client_freelist_put = real_put;
        EngineTest::TearDown();
    }
    /* A record set up as the dispatcher leaves it, with a capability of
     * cap_len bytes (fixed part 24). */
    void set_up(orv_uint32_t cap_len, orv_uint16_t action = TEST_OP)
    {
        prepare(false);
        cmd.cdb.action_code = (orv_obsd_action_t)action;
        cmd.cap_otw_length = cap_len;
        cmd.bc_res_p = &cmd.bc_res;
        cmd.cmd_desc = &cmd.cmd_desc_rec;
        cmd.internal_flags |= ORV_OBSD_IF_IN_FLIGHT;
        orv_obsd_setup_wire_data(&cmd);
        cmd.fixed_command_length = 24;
        orv_obsd_internal_setup_req(&cmd);
    }
    bool inline_at(const void *p) const
    {
        auto *b = static_cast<const orv_uint8_t *>(p);
        return b >= cmd.inline_buf && b < cmd.inline_buf + sizeof cmd.inline_buf;
    }
    counts c;
};

TEST_F(ObsdReq, TheBlockLengthIsPaddedAndItsHeaderFilled)
{
    set_up(81);
    EXPECT_EQ(136u, cmd.cdb_length); /* 24 + 81 + 28 = 133, padded by 3 */
    EXPECT_EQ(3u, cmd.pad_length);
    EXPECT_EQ(0x7F, cmd.cdb.cdb_header.bytes[0]);
    EXPECT_EQ(32, cmd.cdb.cdb_header.bytes[7]);
}

TEST_F(ObsdReq, BuffersFillTheInlineAreaThenBlocksThenAllocations)
{
    struct row {
        orv_uint32_t cap_len, param_len, data_in_len;
        bool cdb_inline, param_inline, rsp_inline;
        orv_uint32_t param_size;
        int blocks;
        std::vector<size_t> mallocs;
    } rows[] = {
        {1484, 100, 100, true, false, false, 100, 2, {}},    /* a 1536-byte block leaves no room */
        {80, 1535, 1535, true, false, false, 1536, 2, {}},  /* parameters rounded, response not */
        {80, 400, 1000, true, true, true, 400, 0, {}},
        {80, 0, 12288, true, false, false, 0, 1, {}},       /* exactly a data block */
        {80, 0, 12289, true, false, false, 0, 0, {12289}},  /* an allocation */
        {20000, 0, 0, false, false, false, 0, 0, {20052}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.cap_len * 100000 + r.data_in_len);
        c = counts{};
        set_up(r.cap_len);
        cmd.param_len = r.param_len;
        cmd.data_in_len = r.data_in_len;
        ASSERT_EQ(ORV_OK, orv_obsd_mem_get(&cmd));
        EXPECT_EQ(r.cdb_inline, inline_at(cmd.cdb_otw));
        if (r.param_len != 0) {
            EXPECT_EQ(r.param_inline, inline_at(cmd.param_buf));
            EXPECT_EQ(r.param_size, cmd.param_buf_size);
        }
        if (r.data_in_len != 0) {
            EXPECT_EQ(r.rsp_inline, inline_at(cmd.data_in.ptr));
            EXPECT_EQ(r.data_in_len, cmd.data_in.size);
        }
        EXPECT_EQ(r.blocks, c.block_gets);
        EXPECT_EQ(r.mallocs, c.mallocs);
        orv_obsd_mem_put(&cmd);
        EXPECT_EQ(r.blocks, c.block_puts);
        EXPECT_EQ(r.mallocs, c.frees); /* freed with their sizes */
        EXPECT_EQ(nullptr, cmd.cdb_otw);
        EXPECT_EQ(nullptr, cmd.data_in.ptr);
    }
}

TEST_F(ObsdReq, ACallersResponseBufferIsUsedAndNeverFreed)
{
    set_up(80);
    orv_uint8_t mine[64];
    cmd.res_buffer = mine;
    cmd.res_buffer_size = sizeof mine;
    ASSERT_EQ(ORV_OK, orv_obsd_internal_calls_setup_retattr(&cmd, 500));
    EXPECT_EQ(64u, cmd.data_in_len);
    ASSERT_EQ(ORV_OK, orv_obsd_mem_get(&cmd));
    EXPECT_EQ(mine, cmd.data_in.ptr);
    orv_obsd_mem_put(&cmd);
    EXPECT_EQ(0, c.block_puts);
    EXPECT_TRUE(c.frees.empty());

    cmd.res_buffer = nullptr;
    cmd.resid_extra = 500;
    ASSERT_EQ(ORV_OK, orv_obsd_internal_calls_setup_retattr(&cmd, 16));
    EXPECT_EQ(516u, cmd.data_in_len);
}

std::vector<orv_sg_entry_t> chain(size_t n, orv_uint64_t each)
{
    std::vector<orv_sg_entry_t> v(n);
    static orv_uint8_t buf[4096];
    for (size_t i = 0; i < n; i++)
        v[i] = orv_sg_entry_t{buf, each, i + 1 < n ? &v[i + 1] : nullptr};
    return v;
}

TEST_F(ObsdReq, FiveEntriesAreCopiedInlineSixComeFromTheFreelistAndGoBack)
{
    set_up(80, ORV_OBSD_READ);
    std::vector<orv_sg_entry_t> five = chain(5, 10), six = chain(6, 10);
    orv_sg_entry_t *copy = nullptr;
    orv_uint32_t n = 9;
    ASSERT_EQ(ORV_OK, orv_obsd_sg_dup(&cmd, five.data(), &copy, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(&cmd.inline_sge[0][0], copy);
    EXPECT_EQ(&cmd.inline_sge[0][4], copy[3].next);
    /* A second copy takes the second array. */
    ASSERT_EQ(ORV_OK, orv_obsd_sg_dup(&cmd, five.data(), &copy, &n));
    EXPECT_EQ(&cmd.inline_sge[1][0], copy);
    ASSERT_EQ(ORV_OK, orv_obsd_sg_dup(&cmd, six.data(), &cmd.data_in_sge, &n));
    EXPECT_EQ(6u, n);
    ASSERT_NE(nullptr, cmd.data_in_sge);
    orv_obsd_mem_put_sges(&cmd);
    EXPECT_EQ(6, c.sge_puts);
    EXPECT_EQ(nullptr, cmd.data_in_sge);
    /* An empty list copies to nothing. */
    ASSERT_EQ(ORV_OK, orv_obsd_sg_dup(&cmd, nullptr, &copy, &n));
    EXPECT_EQ(nullptr, copy);
}

TEST_F(ObsdReq, TrimmingCutsAtTheLength)
{
    struct row {
        size_t n;
        orv_uint64_t length;
        std::vector<orv_uint64_t> sizes;
        int puts;
    } rows[] = {
        {2, 100, {100, 0}, 0},  /* on an entry boundary: a 0-byte last entry */
        {2, 250, {100, 100}, 0},
        {2, 150, {100, 50}, 0},
        {8, 150, {100, 50}, 6}, /* from the freelist: the rest goes back */
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.n * 1000 + r.length);
        c = counts{};
        set_up(80, ORV_OBSD_READ);
        std::vector<orv_sg_entry_t> src = chain(r.n, 100);
        orv_sg_entry_t *head = nullptr, *last = nullptr;
        ASSERT_EQ(ORV_OK, orv_obsd_dup_and_trim_sge(src.data(), r.length, &cmd, &head, &last));
        std::vector<orv_uint64_t> got;
        for (orv_sg_entry_t *e = head; e != nullptr; e = e->next) {
            got.push_back(e->chunk_size);
            if (e->next == nullptr) {
                EXPECT_EQ(e, last);
            }
        }
        EXPECT_EQ(r.sizes, got);
        EXPECT_EQ(r.puts, c.sge_puts);
        EXPECT_EQ(100u, src[1].chunk_size); /* the caller's list is untouched */
        cmd.data_in_sge = head;
        orv_obsd_mem_put_sges(&cmd);
    }
}

TEST_F(ObsdReq, KeepFlagLeavesBuffersAndEndsNothing)
{
    set_up(80);
    cmd.data_in_len = 100;
    ASSERT_EQ(ORV_OK, orv_obsd_mem_get(&cmd));
    orv_uint8_t *cdb = cmd.cdb_otw;
    cmd.flags |= ORV_OBSD_F_KEEP_WIRE;
    cmd.results.flags = 0x2; /* an overflow: still no rerun */
    EXPECT_EQ(7532u, orv_obsd_teardown_wire_data(&cmd, 7532));
    EXPECT_EQ(cdb, cmd.cdb_otw);
    EXPECT_NE(nullptr, cmd.data_in.ptr);
    EXPECT_NE(0u, cmd.internal_flags & ORV_OBSD_IF_IN_FLIGHT);
    EXPECT_NE(0u, cmd.flags & ORV_OBSD_F_WIRE_SET_UP);
    EXPECT_TRUE(w.request_sids.empty());
    EXPECT_EQ(nullptr, cmd.bc_res_p);
}

TEST_F(ObsdReq, TheCapabilitySetsTheDeadlineAndAnExpiredOneIsRefused)
{
    struct row {
        orv_uint32_t ver;
        orv_uint8_t selector;
        orv_int64_t expires_in;
        bool deadline;
        bool no_expiry = false; /* the issuer gave none (0): no deadline, nothing refused */
    } rows[] = {{1, 1, 3600, true}, {0, 1, 3600, true}, {2, 1, 3600, false}, {1, 2, 3600, false},
                {1, 1, 0, false, true}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.ver * 100 + r.selector * 10 + r.no_expiry);
        set_up(80);
        orv_obsd_put32(cap, r.ver);
        cap[41] = r.selector;
        orv_obsd_put64(cap + 16, r.no_expiry ? 0 : ((orv_uint64_t)w.now.ts_sec + r.expires_in) * 1000000000ull + 5);
        EXPECT_EQ(ORV_OK, orv_obsd_internal_set_deadline(&cmd));
        EXPECT_EQ(r.deadline, cmd.deadline.ts_sec != 0);
        if (r.deadline) {
            EXPECT_EQ(w.now.ts_sec + 3600, cmd.deadline.ts_sec);
            EXPECT_EQ(5u, cmd.deadline.ts_nsec);
        }
        cmd.deadline = orv_timespec_t{};
        orv_obsd_teardown_wire_data(&cmd, 0);
    }
    /* An expiry later than the clock's seconds can count (the issuer's
     * "never", all ones, or just past 2^32 s): not expired, and the
     * deadline is the last time the clock can tell. */
    for (orv_uint64_t exp : {~0ull, ((1ull << 32) + w.now.ts_sec - 10) * 1000000000ull}) {
        SCOPED_TRACE(exp);
        set_up(80);
        orv_obsd_put32(cap, 1);
        cap[41] = 1;
        orv_obsd_put64(cap + 16, exp);
        EXPECT_EQ(ORV_OK, orv_obsd_internal_set_deadline(&cmd));
        EXPECT_EQ(0xffffffffu, cmd.deadline.ts_sec);
        EXPECT_EQ(999999999u, cmd.deadline.ts_nsec);
        cmd.deadline = orv_timespec_t{};
        orv_obsd_teardown_wire_data(&cmd, 0);
    }
    /* Expired a second ago: 1579, and nothing is sent (sid 0 would fail in the transport). */
    set_up(80);
    orv_obsd_put32(cap, 1);
    cap[41] = 1;
    orv_obsd_put64(cap + 16, ((orv_uint64_t)w.now.ts_sec - 1) * 1000000000ull);
    EXPECT_EQ(ORV_OBSD_E_CAP_EXPIRED, orv_obsd_internal_ips_call(&cmd));
    EXPECT_EQ(ORV_OK, cmd.cmd_desc_rec.cmd_rc);
    orv_obsd_teardown_wire_data(&cmd, ORV_OBSD_E_CAP_EXPIRED);
}

} // namespace
