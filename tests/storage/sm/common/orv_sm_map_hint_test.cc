/* Map hints, CRC-32 and the classification of storage-manager statuses. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "storage/sm/common/orv_sm_crc32.h"
#include "storage/sm/common/orv_sm_error.h"
#include "storage/sm/common/orv_sm_map_hint.h"
#include "tests/storage/sm/common/orv_sm_attr_test_util.h"

namespace orv_sm_map_hint_test {

using namespace orv_test_sm_attr;

// Checks the packed map hint, the CRC-32 routines and the status classification against expected
// results. list_of builds the decoded form, a counted list of components, and hint builds the
// packed form of two 64-bit words, so a test can state both sides as plain numbers. The
// attribute-set test fills a decoded list from a stored map instead. CRC results are held against
// fixed values and zlib, and status results against two explicit lists that are swept over every
// code from 0 to 4999.
orv_sm_map_hint_decoded_t list_of(std::initializer_list<orv_uint64_t> v)
{
    orv_sm_map_hint_decoded_t l;
    // Unused slots must be zero, because the duplicate test compares the whole comp array with
    // memcmp, not just the first size entries.
    memset(&l, 0, sizeof(l));
    // The length is not checked against comp, so a caller must pass no more values than it holds;
    // the longest list here has six.
    for (orv_uint64_t x : v)
        l.comp[l.size++] = x;
    return l;
}

orv_sm_obj_map_hint_t hint(orv_uint64_t w0, orv_uint64_t w1)
{
    orv_sm_obj_map_hint_t h;
    h.comp[0] = w0;
    h.comp[1] = w1;
    return h;
}

// A packed word has 0x09 in its top byte and up to three components of 18 bits each. For {1, 2, 3,
// 4}, word 0 is 1 | 2 << 18 | 3 << 36 under that byte, which gives 0x0900003000080001, and 4
// starts word 1. A component with 0x06 in its top byte takes a whole word, so the third of three
// such components finds no room and the count is 2. 0x40000 is 1 << 18, one past the packed range:
// it also takes a word of its own, and the 6 after it is left out.
TEST(SmMapHint, Pack)
{
    struct {
        orv_sm_map_hint_decoded_t list;
        orv_uint64_t w0, w1;
        orv_uint32_t placed;
    } rows[] = {
        {list_of({1, 2, 3, 4}), 0x0900003000080001ull, 0x0900000000000004ull, 4},
        {list_of({0x0600000000000005ull, 7}), 0x0600000000000005ull, 0x0900000000000007ull, 2},
        {list_of({0x0600000000000001ull, 0x0600000000000002ull, 0x0600000000000003ull}), 0x0600000000000001ull,
         0x0600000000000002ull, 2},
        {list_of({1, 2, 3, 4, 5, 6}), 0x0900003000080001ull, 0x0900006000140004ull, 6},
        {list_of({5, 0x40000, 6}), 0x0900000000000005ull, 0x40000, 2},
        {list_of({}), 0, 0, 0},
    };
    for (auto &r : rows) {
        // Both words start with all bits set, so the empty row passes only if pack writes the
        // zeros itself.
        orv_sm_obj_map_hint_t h = hint(~0ull, ~0ull);
        EXPECT_EQ(r.placed, orv_sm_map_hint_pack(&r.list, &h));
        EXPECT_EQ(r.w0, h.comp[0]) << std::hex << r.w0;
        EXPECT_EQ(r.w1, h.comp[1]) << std::hex << r.w1;
    }
}

// Reads hints back and compares them; the decoded list l is reused, so each extract must set its
// size anew.
TEST(SmMapHint, ExtractCompareAndCheck)
{
    orv_sm_map_hint_decoded_t l;
    orv_sm_obj_map_hint_t empty = hint(0, 0);
    orv_sm_map_hint_extract(&empty, &l);
    // A zero word is not a packed word, so it reads as one component of value 0, and an empty hint
    // yields two of them.
    EXPECT_EQ(2u, l.size);
    EXPECT_EQ(0u, l.comp[0] | l.comp[1]);
    EXPECT_TRUE(orv_sm_map_hint_is_empty(&empty));
    EXPECT_TRUE(orv_sm_map_hint_is_empty(nullptr));

    orv_sm_obj_map_hint_t h = hint(0x0900003000080001ull, 0x0900000000000004ull);
    orv_sm_map_hint_extract(&h, &l);
    // Word 0 gives 1, 2 and 3, and word 1 gives only 4: zero slots of a packed word are not
    // counted.
    ASSERT_EQ(4u, l.size);
    EXPECT_EQ(3u, l.comp[2]);
    EXPECT_EQ(4u, l.comp[3]);
    EXPECT_EQ(1, orv_sm_map_hint_num_comps_cmp(&h, &empty));
    EXPECT_EQ(-1, orv_sm_map_hint_num_comps_cmp(&empty, &h));
    EXPECT_EQ(0, orv_sm_map_hint_num_comps_cmp(&empty, &empty));

    // The same pair in both orders: 1 | 2 << 18 ends in 0x80001 and 2 | 1 << 18 ends in 0x40002.
    // Equality goes by the set of components, not by the bits of the words.
    orv_sm_obj_map_hint_t p12 = hint(0x0900000000080001ull, 0), p21 = hint(0x0900000000040002ull, 0);
    EXPECT_TRUE(orv_sm_map_hint_is_equal(&p12, &p21));
    EXPECT_TRUE(orv_sm_map_hint_is_equal(&empty, &empty));
    orv_sm_obj_map_hint_t p13 = hint(0x09000000000c0001ull, 0);
    EXPECT_FALSE(orv_sm_map_hint_is_equal(&p12, &p13));

    EXPECT_TRUE(orv_sm_map_hint_is_valid(&h));
    // A top byte of 0x05 is neither the packed nor the whole-word form used above, so the hint is
    // refused.
    orv_sm_obj_map_hint_t bad = hint(0x0500000000000001ull, 0);
    EXPECT_FALSE(orv_sm_map_hint_is_valid(&bad));

    const orv_uint64_t dev = 0x0600000000000005ull;
    // dp has one device in word 0 and two packed in word 1, so word 1 wins; pd has one in each.
    orv_sm_obj_map_hint_t dp = hint(dev, 0x0900000000080001ull), pd = hint(0x0900000000000001ull, dev);
    EXPECT_EQ(0x0900000000080001ull, orv_sm_map_hint_get_most_devs_comp(&dp));
    EXPECT_EQ(0x0900000000000001ull, orv_sm_map_hint_get_most_devs_comp(&pd)) << "a tie is word 0";

    orv_sm_map_hint_decoded_t dup = list_of({4, 5, 4, 0, 5, 4});
    orv_sm_map_hint_remove_duplicates(&dup);
    // Repeats become zeros and the size stays 6, so a caller must still expect zero entries within
    // the list.
    EXPECT_EQ(6u, dup.size);
    orv_sm_map_hint_decoded_t want = list_of({4, 5, 0, 0, 0, 0});
    EXPECT_EQ(0, memcmp(want.comp, dup.comp, sizeof(want.comp)));
}

using SmMapHintFromSet = SmAttr;

// Decoding needs an object-type set, then a map in it, then a known map version, and each missing
// condition has its own status.
TEST_F(SmMapHintFromSet, FirstFourFlaggedComponentsByIndex)
{
    orv_sm_attr_set_t set;
    orv_sm_attr_set_init(&set);
    orv_sm_map_hint_decoded_t l;
    EXPECT_EQ(ORV_E_SM_ATTR_BAD_FOR_TYPE, orv_sm_map_hint_decoded_from_attrset(&set, &l));
    set.type = ORV_STOR_OBJ_TYPE_OBJ;
    EXPECT_EQ(ORV_E_SM_ATTR_MISSING, orv_sm_map_hint_decoded_from_attrset(&set, &l));
    /* storage order 9, 3, 7, 5, 2, 4 with flags on all but 7 */
    orv_dynamic_array_t *map = add_list(&set, "sm_map", {9, 3, 7, 5, 2, 4});
    auto *e = (orv_sm_map_comp_attr_t *)map->items;
    for (orv_uint32_t i = 0; i < map->n_used; i++) {
        // The device id is 100 plus the attribute index, so each value in the result tells which
        // entry it came from.
        e[i].comp_obj.dev_id = 100 + e[i].attr_index;
        e[i].comp_obj.comp_flags = e[i].attr_index == 7 ? 0 : 1;
    }
    ASSERT_EQ(ORV_OK, orv_sm_map_hint_decoded_from_attrset(&set, &l));
    ASSERT_EQ(4u, l.size);
    // The four are chosen in storage order and only then sorted by index. The scan takes 9 and 3,
    // passes over 7, takes 5 and 2 and is then full, so index 4 is absent although it is flagged
    // and lower than 5.
    const orv_uint64_t want[] = {102, 103, 105, 109};
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(want[i], l.comp[i]) << i;
    set.u.obj.sm_map_vers = 2;
    EXPECT_EQ(ORV_E_SM_ATTR_VERSION, orv_sm_map_hint_decoded_from_attrset(&set, &l));
    // A refused version also empties the list, which still held four components from the call
    // before.
    EXPECT_EQ(0u, l.size);
    set.u.obj.sm_map_vers = 1;
    orv_sm_attr_set_free(&set);
}

TEST(SmCrc32, KnownValuesAndChaining)
{
    EXPECT_EQ(0xCBF43926u, orv_sm_crc32_compute_buf(0, "123456789", 9));
    EXPECT_EQ(0x352441C2u, orv_sm_crc32_compute_buf(0, "abc", 3));
    // The CRC of "ab" passed as the starting value for "c" equals the CRC of "abc", so a buffer
    // can be summed in pieces.
    EXPECT_EQ(0x352441C2u, orv_sm_crc32_compute_buf(orv_sm_crc32_compute_buf(0, "ab", 2), "c", 1));
    // A null buffer gives 0, not the starting value 5 that was passed in.
    EXPECT_EQ(0u, orv_sm_crc32_compute_buf(5, nullptr, 3));
    EXPECT_EQ(0u, orv_sm_crc32_compute_sg(nullptr, 3));
}

/* Random buffers and list shapes, with and without a skip, against
 * zlib's crc32 over the same bytes. */
TEST(SmCrc32, EqualsZlib)
{
    // A fixed seed repeats the same sequence of shapes on a given C library, so a failing round
    // can be run again.
    srand(68);
    std::vector<unsigned char> bytes(70000);
    for (auto &b : bytes)
        b = (unsigned char)rand();
    for (int round = 0; round < 200; round++) {
        const orv_uint32_t len = (orv_uint32_t)(rand() % 20000);
        const orv_uint32_t off = (orv_uint32_t)(rand() % 1000);
        // Odd rounds chain from a random earlier CRC, even rounds start from 0.
        const orv_uint32_t prev = round % 2 ? (orv_uint32_t)rand() : 0;
        ASSERT_EQ((orv_uint32_t)crc32(prev, &bytes[off], len), orv_sm_crc32_compute_buf(prev, &bytes[off], len))
            << len;
        /* a list of 1 to 16 entries over bytes[0..total) */
        const int n = 1 + rand() % 16;
        std::vector<orv_sg_entry_t> sg(n);
        size_t total = 0;
        for (int i = 0; i < n; i++) {
            const size_t chunk = (size_t)(rand() % 3000) * (rand() % 8 != 0); /* some empty entries */
            // The links point into sg itself, which is sized beforehand and must not grow while
            // they are in use. Sixteen entries of at most 2999 bytes stay within the 70000.
            sg[i] = {&bytes[total], chunk, i + 1 < n ? &sg[i + 1] : nullptr};
            total += chunk;
        }
        // The skip may equal total, which leaves nothing to sum.
        const orv_uint32_t skip = total ? (orv_uint32_t)(rand() % (total + 1)) : 0;
        // Up to 9 bytes more than the list holds may be asked for; the sum then stops at the end
        // of the list.
        const orv_uint32_t want = (orv_uint32_t)(rand() % (total + 10));
        const orv_uint32_t have = (orv_uint32_t)std::min<size_t>(want, total);
        ASSERT_EQ((orv_uint32_t)crc32(0, bytes.data(), have), orv_sm_crc32_compute_sg(sg.data(), want));
        // With total 8, skip 3 and want 10, only the 5 bytes after the skip are summed.
        const orv_uint32_t after = (orv_uint32_t)std::min<size_t>(want, total - skip);
        const orv_uint32_t expect = skip == total ? 0 : (orv_uint32_t)crc32(0, &bytes[skip], after);
        ASSERT_EQ(expect, orv_sm_crc32_compute_sg_with_skip(sg.data(), skip, want)) << skip << " of " << total;
    }
    /* entries of 3 and 5 bytes, skip 3: the second entry's bytes */
    orv_sg_entry_t b = {&bytes[3], 5, nullptr}, a = {&bytes[0], 3, &b};
    EXPECT_EQ((orv_uint32_t)crc32(0, &bytes[3], 4), orv_sm_crc32_compute_sg_with_skip(&a, 3, 4));
    EXPECT_EQ(0u, orv_sm_crc32_compute_sg_with_skip(&a, 9, 4)) << "the list ends before the skip";
}

// The two answers are independent: 5 is transient yet allows a second, while 4108 is not transient
// and does not.
TEST(SmError, ClassificationLists)
{
    const orv_status_t transient[] = {
        5,    90,   4005, 4033, 4100, 4101, 4102, 4103, 4104, 4105, 4106, 4107, 4112, 4113, 4114,
        4204, 4206, 4220, 4235, 4236, 4239, 4243, 4249, 4250, 4251, 4252, 4253, 4255, 4256, 4258,
        4260, 4267, 4271, 4283, 4295, 4297, 4307, 4308, 4323, 4349, 4353, 4356, 4357, 4516,
    };
    const orv_status_t no_second[] = {
        4005, 4108, 4109, 4110, 4111, 4112, 4115, 4116, 4209, 4220, 4235, 4236, 4239, 4249,
        4250, 4251, 4252, 4256, 4257, 4258, 4260, 4297, 4307, 4323, 4344, 4349, 4353,
    };
    int n_transient = 0, n_no_second = 0;
    for (orv_status_t s = 0; s < 5000; s++) {
        // Starting from 7 shows up an output left unwritten, as it would read as true and upset
        // the totals below.
        orv_bool_t t = 7, second = 7;
        orv_sm_error_analyze(s, &t, &second);
        const bool want_t = std::find(std::begin(transient), std::end(transient), s) != std::end(transient);
        const bool want_no = std::find(std::begin(no_second), std::end(no_second), s) != std::end(no_second);
        EXPECT_EQ(want_t, (bool)t) << s;
        EXPECT_EQ(!want_no, (bool)second) << s;
        n_transient += t;
        n_no_second += !second;
    }
    // The totals also catch a code entered twice in a list, which the search alone would not
    // notice.
    EXPECT_EQ(44, n_transient);
    EXPECT_EQ(27, n_no_second);
    orv_bool_t t = 7, second = 7;
    orv_sm_error_analyze(4205, &t, &second);
    EXPECT_EQ(0, t);
    EXPECT_EQ(1, second);
    orv_sm_error_analyze(4220, &t, &second);
    EXPECT_EQ(1, t);
    EXPECT_EQ(0, second);
    // Both outputs are optional.
    orv_sm_error_analyze(4220, nullptr, nullptr);
    EXPECT_EQ(4258u, orv_sm_error_map_kern_log_errors(13014));
    EXPECT_EQ(4249u, orv_sm_error_map_kern_log_errors(13013));
    // 0 is not treated as success here; it maps to 4249 just as 13013 does.
    EXPECT_EQ(4249u, orv_sm_error_map_kern_log_errors(0));
}

} // namespace orv_sm_map_hint_test
