/*
 * Transport memory: inline and heap vectors and indexes of a descriptor,
 * scatter-gather conversion and offset search, response buffers, the
 * wire buffers of a descriptor, and the test CDBs byte for byte.
 */
#include "ips/orv_ips_cdb.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_mem.h"
#include "tests/ips/orv_ips_test_util.h"
#include "tests/support/orv_test_env.h"

namespace {

using orv_ips_test::bytes_t;

class IpsMem : public orv_ips_test::ips {
protected:
    void SetUp() override
    {
        orv_ips_test::ips::SetUp();
        ASSERT_EQ(ORV_OK, orv_ips_mem_cmd_desc_get(1, &cd));
    }
    void TearDown() override
    {
        orv_ips_mem_cmd_desc_put(cd);
        orv_ips_test::ips::TearDown();
    }
    /* Bytes the main pool has handed out and not taken back. */
    static orv_int64_t in_use() { return orv_test_mem_stats().mem_allocated; }
    orv_ips_cmd_desc_t *cd = nullptr;
};

TEST_F(IpsMem, TwoInlineVectorsThenTheHeap)
{
    const orv_int64_t before = in_use();
    orv_ips_iovec_t a, b, c, big;
    ASSERT_EQ(ORV_OK, orv_ips_mem_iovec_get(cd, &a, 24));
    ASSERT_EQ(ORV_OK, orv_ips_mem_iovec_get(cd, &b, 24));
    EXPECT_EQ(a.vec, cd->static_iovec[0]);
    EXPECT_EQ(b.vec, cd->static_iovec[1]);
    EXPECT_EQ(in_use(), before);
    ASSERT_EQ(ORV_OK, orv_ips_mem_iovec_get(cd, &c, 3)); /* both inline ones taken */
    EXPECT_EQ(in_use() - before, 3 * 16);
    orv_ips_mem_iovec_put(cd, &a);
    ASSERT_EQ(ORV_OK, orv_ips_mem_iovec_get(cd, &big, 25)); /* too long for an inline one */
    EXPECT_EQ(in_use() - before, 3 * 16 + 25 * 16);
    EXPECT_EQ(cd->flags & 3u, ORV_IPS_CMD_FLAG_STATIC_IOVEC_1);
    orv_ips_mem_iovec_put(cd, &big);
    orv_ips_mem_iovec_put(cd, &c);
    orv_ips_mem_iovec_put(cd, &b);
    EXPECT_EQ(cd->flags, 0u);
    EXPECT_EQ(in_use(), before);

    orv_uint64_t *idx = nullptr;
    ASSERT_EQ(ORV_OK, orv_ips_mem_iovec_index_get(cd, &idx, 24));
    EXPECT_EQ(idx, cd->static_iovec_index);
    orv_ips_mem_iovec_index_put(idx, 24);
    ASSERT_EQ(ORV_OK, orv_ips_mem_iovec_index_get(cd, &idx, 25));
    EXPECT_EQ(in_use() - before, 25 * 8);
    orv_ips_mem_iovec_index_put(idx, 25);
    EXPECT_EQ(in_use(), before);
}

TEST_F(IpsMem, ScatterListsBecomeVectorsWithAnOffsetIndex)
{
    static orv_uint8_t b1[4096], b2[4096], b3[100];
    orv_sg_entry_t e3 = {b3, 100, nullptr}, e2 = {b2, 4096, &e3}, e1 = {b1, 4096, &e2};
    orv_uint64_t bytes = 0;
    EXPECT_EQ(3u, orv_ips_sg_get_iovlen_and_measure(&e1, &bytes));
    EXPECT_EQ(bytes, 8292u);
    orv_ips_iovec_t iov;
    orv_bool_t uniform = ORV_TRUE;
    ASSERT_EQ(ORV_OK, orv_ips_sg_to_iovec(cd, &e1, &iov, &uniform));
    EXPECT_FALSE(uniform);
    ASSERT_EQ(iov.len, 3u);
    EXPECT_EQ(iov.vec[2].iov_base, b3);
    EXPECT_EQ(iov.vec[2].iov_len, 100u);
    orv_uint64_t *idx = nullptr;
    ASSERT_EQ(ORV_OK, orv_ips_sg_iovec_index(cd, &iov, &idx));
    EXPECT_EQ(idx[0], 0u);
    EXPECT_EQ(idx[1], 4096u);
    EXPECT_EQ(idx[2], 8192u);
    struct {
        orv_uint64_t off, start;
        orv_uint32_t entry;
    } const finds[] = {{0, 0, 0}, {1, 0, 0}, {4095, 0, 0}, {4096, 4096, 1}, {5000, 4096, 1}, {8192, 8192, 2},
                       {8291, 8192, 2}};
    for (const auto &f : finds) {
        orv_uint64_t start = 99;
        orv_uint32_t entry = 99;
        orv_ips_sg_find_offset_with_index(idx, 3, f.off, &start, &entry);
        EXPECT_EQ(start, f.start) << f.off;
        EXPECT_EQ(entry, f.entry) << f.off;
    }
    orv_ips_mem_iovec_index_put(idx, 3);
    orv_ips_mem_iovec_put(cd, &iov);

    ASSERT_EQ(ORV_OK, orv_ips_sg_to_iovec(cd, &e3, &iov, &uniform));
    EXPECT_TRUE(uniform);
    orv_ips_mem_iovec_put(cd, &iov);
}

TEST_F(IpsMem, ResponseAndSenseShareOneBlock)
{
    const orv_int64_t before = in_use();
    orv_ips_buffer_t rsp = {nullptr, 0}, sense;
    ASSERT_EQ(ORV_OK, orv_ips_mem_generic_buf_get(18, &sense));
    orv_ips_mem_scsi_rsp_put(&rsp, &sense); /* an empty response: the sense block alone */
    EXPECT_EQ(in_use(), before);
    ASSERT_EQ(ORV_OK, orv_ips_mem_generic_buf_get(30, &rsp));
    rsp.size = 12;
    sense = {(orv_uint8_t *)rsp.ptr + 12, 18};
    orv_ips_mem_scsi_rsp_put(&rsp, &sense);
    EXPECT_EQ(in_use(), before);
}

TEST_F(IpsMem, DescriptorsComeBackClearedWithTheirLocksKept)
{
    cd->flags = 0xFF;
    cd->itt = 7;
    cd->static_digest[0] = 1;
    orv_ips_mem_cmd_desc_put(cd);
    ASSERT_EQ(ORV_OK, orv_ips_mem_cmd_desc_get(1, &cd));
    EXPECT_EQ(cd->flags, 0u);
    EXPECT_EQ(cd->static_digest[0], 0);
    orv_mutex_lock(&cd->lock); /* still a working mutex */
    orv_mutex_unlock(&cd->lock);

    orv_ips_cmd_common_t common = {};
    common.length = 5;
    orv_ips_buffer_t data = {cd, 5};
    orv_ips_cmd_desc_buffers_set(cd, &common, &data, nullptr);
    EXPECT_EQ(cd->common.length, 5u);
    EXPECT_EQ(cd->wire_buf.data.ptr, cd);
    EXPECT_EQ(cd->wire_buf.data_digest.ptr, nullptr);
}

bytes_t bytes_of(const orv_ips_buffer_t &b)
{
    return bytes_t((const orv_uint8_t *)b.ptr, (const orv_uint8_t *)b.ptr + b.size);
}

/* The documented CDB layouts, written out byte by byte. */
TEST_F(IpsMem, TestCdbsAreBuiltAndParsedByTheirLayouts)
{
    struct {
        const char *what;
        orv_status_t (*build)(orv_ips_buffer_t *);
        bytes_t want;
        orv_ips_cdb_type_t type;
    } const cases[] = {
        {"read_10", [](orv_ips_buffer_t *b) { return orv_ips_cdb_out_read_10(0x11, 0x01020304, 0x0506, 0x07, b); },
         {0x28, 0x11, 0, 0, 1, 2, 3, 4, 0, 0, 5, 6, 7, 0, 0, 0}, ORV_IPS_CDB_READ_10},
        {"write_10_b",
         [](orv_ips_buffer_t *b) { return orv_ips_cdb_out_write_10_b(0, 0xA0B0C0D0, 1, 0, b); },
         {0x92, 0, 0, 0, 0xA0, 0xB0, 0xC0, 0xD0, 0, 0, 0, 1, 0, 0, 0, 0}, ORV_IPS_CDB_WRITE_10_B},
        {"bidi_10", [](orv_ips_buffer_t *b) { return orv_ips_cdb_out_bidi_10(1, 2, 0x0304, 0x0506, 7, b); },
         {0x2C, 1, 0, 0, 0, 0, 0, 2, 0, 0, 3, 4, 5, 6, 7, 0}, ORV_IPS_CDB_BIDI_10},
        {"scsi_rsp_1", [](orv_ips_buffer_t *b) { return orv_ips_cdb_out_scsi_rsp_1(2, 100, 18, b); },
         {0x93, 2, 0, 0, 0, 0, 0, 100, 0, 0, 0, 18, 0, 0, 0, 0}, ORV_IPS_CDB_SCSI_RSP_1},
        {"timeout", [](orv_ips_buffer_t *b) { return orv_ips_cdb_out_timeout(b, 75, 3); },
         {0x95, 0, 0, 0, 0, 0, 0, 75, 0, 0, 0, 3, 0, 0, 0, 0}, ORV_IPS_CDB_TIMEOUT},
        {"timeout_data",
         [](orv_ips_buffer_t *b) { return orv_ips_cdb_out_timeout_data(b, 0x0102, 0x0304, orv_timespec_t{5, 6}); },
         {0x96, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 5, 0, 0, 0, 6}, ORV_IPS_CDB_TIMEOUT_DATA},
        {"corrupt_response", [](orv_ips_buffer_t *b) { return orv_ips_cdb_out_corrupt_response(0x42, b); },
         {0x97, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, ORV_IPS_CDB_CORRUPTED_RESPONSE},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        orv_ips_buffer_t b = {nullptr, 0};
        ASSERT_EQ(ORV_OK, tc.build(&b));
        EXPECT_EQ(bytes_of(b), tc.want);
        orv_ips_cdb_t parsed;
        memset(&parsed, 0, sizeof(parsed));
        ASSERT_EQ(ORV_OK, orv_ips_cdb_in(&b, &parsed));
        EXPECT_EQ(parsed.type, tc.type);
        orv_ips_cdb_free(tc.type, &b);
    }
    orv_ips_buffer_t b = {nullptr, 0};
    ASSERT_EQ(ORV_OK, orv_ips_cdb_out_read_10(0x11, 0x01020304, 0x0506, 0x07, &b));
    orv_ips_cdb_t p;
    ASSERT_EQ(ORV_OK, orv_ips_cdb_in(&b, &p));
    EXPECT_EQ(p.cdb.read_10.lba, 0x01020304u);
    EXPECT_EQ(p.cdb.read_10.transfer_len, 0x0506);
    EXPECT_EQ(p.cdb.read_10.control, 7);
    orv_ips_cdb_free(ORV_IPS_CDB_READ_10, &b);
}

TEST_F(IpsMem, VariableLengthCdbAndItsRefusals)
{
    orv_ips_buffer_t b = {nullptr, 0};
    ASSERT_EQ(ORV_OK, orv_ips_cdb_out_var_len(&b, 3));
    bytes_t want = {0x94, 0, 0, 3};
    want.resize(24, 0);
    want.insert(want.end(), {0, 1, 2});
    EXPECT_EQ(bytes_of(b), want);
    orv_ips_cdb_t p;
    ASSERT_EQ(ORV_OK, orv_ips_cdb_in(&b, &p));
    EXPECT_EQ(p.type, ORV_IPS_CDB_VAR_LEN);
    ASSERT_EQ(p.cdb.var_len.len, 3);
    EXPECT_EQ(p.cdb.var_len.data[2], 2);
    orv_free(p.cdb.var_len.data, 3, ORV_MEM_POOL_ID__ORV_MAIN);

    /* A received CDB shorter than its length says is refused, not read past. */
    orv_ips_buffer_t cut = {b.ptr, 26};
    EXPECT_EQ(ORV_E_INVAL, orv_ips_cdb_in(&cut, &p));
    orv_ips_buffer_t short_fixed = {b.ptr, 15};
    ((orv_uint8_t *)b.ptr)[0] = 0x28;
    EXPECT_EQ(ORV_E_INVAL, orv_ips_cdb_in(&short_fixed, &p));
    orv_free(b.ptr, b.size, ORV_MEM_POOL_ID__ORV_MAIN);

    /* An unknown opcode leaves the record as it was. */
    orv_uint8_t unknown[16] = {0x55};
    orv_ips_buffer_t u = {unknown, 16};
    p.type = ORV_IPS_CDB_TIMEOUT;
    EXPECT_EQ(ORV_OK, orv_ips_cdb_in(&u, &p));
    EXPECT_EQ(p.type, ORV_IPS_CDB_TIMEOUT);

    orv_ips_buffer_t none = {nullptr, 0};
    EXPECT_EQ(ORV_E_INVAL, orv_ips_cdb_alloc(ORV_IPS_CDB_VAR_LEN, &none));
    EXPECT_EQ(none.ptr, nullptr);
    EXPECT_EQ(ORV_E_NOMEM, orv_ips_cdb_alloc((orv_ips_cdb_type_t)99, &none));
    EXPECT_EQ(none.size, 0u);
}

}  // namespace
