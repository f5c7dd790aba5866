/* Response parameters, the length check, sense bytes and the two maps. */
#include <gtest/gtest.h>

#include "obsd/common/orv_obsd_res.h"
#include "tests/obsd/common/orv_obsd_test_util.h"

namespace {

using orv_test_obsd::hex;

// Feeds each reader a zero-filled response of exactly its parameter length, then every shorter
// one. The 27 commands found below 40 match the number of command blocks.
TEST(ObsdRes, EveryCommandHasAReaderAndEveryShortResponseIsRefused)
{
    unsigned commands = 0;
    for (orv_uint32_t action = 0; action < 40; action++) {
        orv_obsd_res_unmarshall_fn reader = orv_obsd_res_reader(action);
        if (reader == nullptr)
            continue;
        commands++;
        orv_uint32_t len = orv_obsd_res_param_length(action);
        // The four extra bytes lie past the end given to the reader, and give data() real storage
        // when the length is 0.
        std::vector<uint8_t> rsp(len + 4, 0);
        orv_obsd_cmd_res_t res = {};
        const uint8_t *next = nullptr;
        ASSERT_EQ(ORV_OK, reader(rsp.data(), rsp.data() + len, &res, &next)) << action;
        EXPECT_EQ(rsp.data() + len, next) << action;
        for (orv_uint32_t cut = 0; cut < len; cut++) {
            // An exact-size copy, so the vector ends where the reader is told the response ends.
            // The null next pointer also shows that argument to be optional.
            std::vector<uint8_t> shorter(rsp.begin(), rsp.begin() + cut);
            EXPECT_EQ(ORV_E_BUF_TOO_SMALL, reader(shorter.data(), shorter.data() + cut, &res, nullptr))
                << action << " cut " << cut;
        }
    }
    EXPECT_EQ(27u, commands);
}

TEST(ObsdRes, ParametersLandInTheirFields)
{
    std::vector<uint8_t> c = hex("0102030405060708 1112131415161718 21222324");
    orv_obsd_create_res_t cr = {};
    ASSERT_EQ(ORV_OK, orv_obsd_create_res_t_unmarshall(c.data(), c.data() + c.size(), &cr, nullptr));
    EXPECT_EQ(0x0102030405060708ull, cr.obj_id.obj_id);
    EXPECT_EQ(0x1112131415161718ull, cr.value);
    EXPECT_EQ(0x21222324ull, cr.word);

    std::vector<uint8_t> w = hex("80000001 0102030405060708");
    orv_obsd_write_res_t wr = {};
    ASSERT_EQ(ORV_OK, orv_obsd_write_res_t_unmarshall(w.data(), w.data() + w.size(), &wr, nullptr));
    // The top bit is set so that a sign-extended word would not compare equal.
    EXPECT_EQ(0x80000001ull, wr.word);
    EXPECT_EQ(0x0102030405060708ull, wr.value);

    /* 1500000000123 ns. */
    std::vector<uint8_t> l = hex("0000015d3ef7987b 00000007 00000009");
    orv_obsd_list_res_t lr = {};
    ASSERT_EQ(ORV_OK, orv_obsd_list_res_t_unmarshall(l.data(), l.data() + l.size(), &lr, nullptr));
    // The 8-byte nanosecond count is split into seconds and remainder: 1500 * 1000000000 + 123.
    EXPECT_EQ(1500u, lr.time.ts_sec);
    EXPECT_EQ(123u, lr.time.ts_nsec);
    EXPECT_EQ(7u, lr.count);
    EXPECT_EQ(9u, lr.form);

    std::vector<uint8_t> e = hex("00000024");
    orv_obsd_get_errors_res_t er = {};
    ASSERT_EQ(ORV_OK, orv_obsd_get_errors_res_t_unmarshall(e.data(), e.data() + 4, &er, nullptr));
    // The count is derived, not copied: the word 0x24 (36) gives 3 here, and 0x28 (40) gives 2 for
    // the read map below.
    EXPECT_EQ(3u, er.count);

    std::vector<uint8_t> m = hex("0000000000000005 00000028");
    orv_obsd_read_map_res_t mr = {};
    const uint8_t *next = nullptr;
    ASSERT_EQ(ORV_OK, orv_obsd_read_map_res_t_unmarshall(m.data(), m.data() + 12, &mr, &next));
    EXPECT_EQ(2u, mr.count);
    EXPECT_EQ(m.data() + 12, next);

    orv_obsd_sense_t sense;
    // Only the first two bytes have a field to land in; 0xff belongs to neither.
    const uint8_t s[] = {0x20, 19, 0xff};
    orv_obsd_sense_t_unmarshall(s, &sense);
    EXPECT_EQ(0x20, sense.asc);
    EXPECT_EQ(19, sense.ascq);
}

TEST(ObsdRes, ActionMaskAndSecurityLevelMaps)
{
    // Ten mask bits in 0xFC780000 become the ten permission bits of 0x7BF, which leaves out 0x040.
    // The bits of 0x01800000 are accepted but grant nothing. An unknown bit gives status 1, yet
    // the known bits are still translated, as the second row shows.
    struct {
        orv_uint32_t mask, permission;
        orv_status_t rc;
    } masks[] = {{0xFC780000, 0x7BF, 0}, {0xFC780001, 0x7BF, 1}, {0x01800000, 0, 0},
                 {0x80000000, 0x001, 0}, {0x00080000, 0x400, 0}, {0x00040000, 0, 1}};
    for (const auto &c : masks) {
        // A start value no row expects, so a refusal that left the output unwritten would be
        // caught.
        orv_uint32_t p = 0xdead;
        EXPECT_EQ(c.rc, orv_obsd_storactionmask_to_obsdpermission(c.mask, &p)) << std::hex << c.mask;
        EXPECT_EQ(c.permission, p) << std::hex << c.mask;
    }
    // Some levels come back unchanged, like 0x0200, but 0x0101 becomes 0x0003, so this is no plain
    // copy. 0x8001 is refused and still yields 2.
    struct {
        orv_uint16_t level, method;
        orv_status_t rc;
    } levels[] = {{0x0101, 0x0003, 0}, {0x0400, 0, 1}, {0x0200, 0x0200, 0}, {0x03ff, 0x03ff, 0}, {0x8001, 2, 1}};
    for (const auto &c : levels) {
        orv_uint16_t m = 0xdead;
        EXPECT_EQ(c.rc, orv_obsd_storseclevel_to_obsdsecurity(c.level, &m)) << std::hex << c.level;
        EXPECT_EQ(c.method, m) << std::hex << c.level;
    }
}

} // namespace
