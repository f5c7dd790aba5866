/*
 * Data-in blocks: sized for the returned attributes and a command's
 * header, parsed from where the response layouts put the list, released
 * on every path; and a READ's attributes taken after a whole or a short
 * transfer, with the data-in list and the caller's block released.
 */
#include <vector>

#include "obsd/client/orv_obsd_data_in.h"
#include "obsd/client/orv_obsd_opstats.h"
#include "obsd/common/orv_obsd_res.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "tests/obsd/client/orv_obsd_engine_fixture.h"
#include "tests/obsd/common/orv_obsd_test_util.h"

namespace {

using namespace orv_test_obsd_engine;
using orv_test_obsd::hex;
typedef std::vector<uint8_t> bytes;

// Decodes to 32 bytes (4 + 14 + 14), which is why the partial-read tests put the length word
// 00000020 in front of it.
const char *const kSet = "00000002 0003 0001 0008 0102030405060708 0004 0001 0008 1112131415161718";

// Holds one request specification and one result set for each test. TearDown frees the set before
// the engine fixture is torn down, so a test that fills got needs no cleanup of its own.
class ObsdDataIn : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        orv_sm_attr_spec_init(&spec);
        spec.type = ORV_STOR_OBJ_TYPE_OBJ;
        spec.u.obj.common_max_vers = 1;
        spec.u.obj.common = (1u << 11) | (1u << 15);
        orv_sm_attr_set_init(&got);
    }
    void TearDown() override
    {
        orv_sm_attr_set_free(&got);
        EngineTest::TearDown();
    }
    void expect_attrs()
    {
        // The attribute struct is reached through a pointer, so it is checked before it is read. A
        // failed ASSERT only leaves this helper; the calling test carries on.
        ASSERT_NE(nullptr, got.u.obj.common.v1);
        EXPECT_EQ(0x0102030405060708ull, got.u.obj.common.v1->conf_proximity_key);
        EXPECT_EQ(0x1112131415161718ull, got.u.obj.common.v1->sec_cap_ver);
    }
    orv_sm_attr_spec_t spec;
    orv_sm_attr_set_t got;
};

// Each pass allocates a block, puts the same encoded list right after that command's header and
// parses it. A wrong header offset would decode shifted bytes, so the two values checked in
// expect_attrs() would not match.
TEST_F(ObsdDataIn, BlocksAreSizedAndParsedAfterTheResponseLayouts)
{
    const orv_stor_obj_id_t obj = {9, 1, 2};
    struct {
        const char *what;
        void *(*alloc)(const orv_sm_attr_spec_t *, orv_uint32_t *);
        orv_uint32_t header;
    } cases[] = {
        {"getattr", orv_obsd_data_in_alloc_getattr, 4},
        {"write", orv_obsd_data_in_alloc_write, 16},
        {"read", orv_obsd_data_in_alloc_read, 8},
    };
    for (const auto &c : cases) {
        orv_uint32_t size = 0;
        void *block = c.alloc(&spec, &size);
        ASSERT_NE(nullptr, block) << c.what;
        // The part without a header is 552 bytes, so the sizes are 556 for getattr, 568 for write
        // and 560 for read.
        EXPECT_EQ(2 * 272 + 8 + c.header, size) << c.what;
        bytes set = hex(kSet);
        memset(block, 0, size);
        memcpy((uint8_t *)block + c.header, set.data(), set.size());
        // The set is emptied on every pass; otherwise values left by the previous case could
        // satisfy expect_attrs() even if this parse stored nothing.
        orv_sm_attr_set_free(&got);
        orv_sm_attr_set_init(&got);
        // The header length picks the parser, because the getattr one takes an extra object type
        // and so cannot share a function pointer type with the other two.
        orv_status_t st = c.header == 4    ? orv_obsd_data_in_parse_and_free_getattr(&block, size, &obj, &spec, &got,
                                                                                     ORV_STOR_OBJ_TYPE_OBJ)
                          : c.header == 16 ? orv_obsd_data_in_parse_and_free_write(&block, size, &obj, &spec, &got)
                                           : orv_obsd_data_in_parse_and_free_read(&block, size, &obj, &spec, &got);
        EXPECT_EQ(ORV_OK, st) << c.what;
        EXPECT_EQ(nullptr, block) << c.what;
        expect_attrs();
    }
    /* A start past the block is refused, and the block still goes. */
    orv_uint32_t size = 0;
    // Allocated with a header of 0, so size + 1 below is a start just one byte beyond the whole
    // block.
    void *block = orv_obsd_data_in_alloc(&spec, 0, &size);
    ASSERT_NE(nullptr, block);
    EXPECT_EQ(ORV_E_BUF_TOO_SMALL,
              orv_obsd_data_in_parse_and_free(&block, size, size + 1, &obj, &spec, &got, ORV_STOR_OBJ_TYPE_OBJ));
    EXPECT_EQ(nullptr, block);
}

/* A READ of 4096 bytes whose data-in list came from the entry freelist. */
class ObsdPartialRead : public ObsdDataIn {
protected:
    void SetUp() override
    {
        ObsdDataIn::SetUp();
        // The filler 0xaa lets a test tell bytes that were zeroed from bytes that were left alone.
        mem.assign(4096 + 1024, 0xaa);
        // Five entries of 512 bytes cover 0 to 2559 and the sixth covers the other 2560 (4096 -
        // 2560 + 1024), so the chain describes all 5120 bytes of mem: the data plus 1024 bytes of
        // room for the list.
        for (int i = 0; i < 6; i++)
            l[i] = orv_sg_entry_t{&mem[(size_t)i * 512], i < 5 ? 512u : 4096u - 5 * 512 + 1024,
                                  i < 5 ? &l[i + 1] : nullptr};
        cmd.cdb.action_code = ORV_OBSD_READ;
        cmd.cdb.args.read.length = 4096;
        cmd.cdb.args.read.get_attributes = &spec;
        cmd.ret_attributes = &got;
        cmd.res = &rr;
        orv_uint32_t n = 0;
        ASSERT_EQ(ORV_OK, orv_obsd_sg_dup(&cmd, l, &cmd.data_in_sge, &n));
        ASSERT_EQ(6u, n); /* more than the record holds inline */
        cmd.res_buffer = orv_obsd_data_block_get(ORV_OBSD_DATA_BLOCK);
        cmd.res_buffer_size = 1024;
        // The counter is not reset per test, so the tests compare against this starting value and
        // expect a rise of 6, one for each entry of the copied chain.
        before = orv_obsd_opstats.partial_read_chain_releases;
    }
    void expect_released()
    {
        EXPECT_EQ(nullptr, cmd.data_in_sge);
        EXPECT_EQ(nullptr, cmd.res_buffer);
        EXPECT_EQ(before + 6, orv_obsd_opstats.partial_read_chain_releases);
    }
    bytes mem;
    orv_sg_entry_t l[6];
    orv_obsd_read_res_t rr{};
    orv_uint64_t before = 0;
};

// The length word sits at 1000 and the set at 1004 to 1035. The second entry ends at 1023, so the
// list straddles two entries and has to be gathered from both.
TEST_F(ObsdPartialRead, AShortTransfersListFollowsTheDataWhichIsZeroedAfterIt)
{
    rr.length = 1000;
    bytes block = hex(std::string("00000020 ") + kSet);
    memcpy(&mem[1000], block.data(), block.size());
    EXPECT_EQ(ORV_OK, orv_obsd_data_in_parse_and_free_partial_read(&cmd));
    expect_attrs();
    // The zeroed range is 4096 - 1000 = 3096 bytes and includes the list itself, so the attributes
    // must have been taken out before the clearing. The byte at 4096 lies outside the requested
    // length and keeps its filler.
    EXPECT_EQ(bytes(3096, 0), bytes(mem.begin() + 1000, mem.begin() + 4096));
    EXPECT_EQ(0xaa, mem[4096]);
    expect_released();
}

TEST_F(ObsdPartialRead, AWholeTransfersListIsInTheResponseBuffer)
{
    rr.length = 4096;
    // The first word is the transferred length, 0x1000 = 4096, and the second is the list length.
    // Together they fill the 8 header bytes that a read's block has before its attributes.
    bytes head = hex(std::string("00001000 00000020 ") + kSet);
    memcpy(cmd.res_buffer, head.data(), head.size());
    EXPECT_EQ(ORV_OK, orv_obsd_data_in_parse_and_free_partial_read(&cmd));
    expect_attrs();
    expect_released();
}

// After the word at 1000 the chain still has 4116 bytes, so 1025 bytes would fit there. The
// refusal therefore tests the 1024-byte limit, not the end of the chain.
TEST_F(ObsdPartialRead, AListLongerThanItsSpaceIsRefusedAndEverythingReleased)
{
    rr.length = 1000;
    bytes word = hex("00000401"); /* 1025 bytes in a space of 1024 */
    memcpy(&mem[1000], word.data(), word.size());
    EXPECT_EQ(ORV_E_BUF_TOO_SMALL, orv_obsd_data_in_parse_and_free_partial_read(&cmd));
    expect_released();
}

// The word would need bytes 5118 to 5121 but the chain ends at 5119, so only two of its four bytes
// exist. The chain and the block must be released even though no length could be read.
TEST_F(ObsdPartialRead, AListWordPastTheEndOfTheDataInListIsRefused)
{
    cmd.cdb.args.read.length = 5120; /* the whole chain */
    rr.length = 5118;                 /* its length word would run past it */
    EXPECT_EQ(ORV_E_BUF_TOO_SMALL, orv_obsd_data_in_parse_and_free_partial_read(&cmd));
    expect_released();
}

} // namespace
