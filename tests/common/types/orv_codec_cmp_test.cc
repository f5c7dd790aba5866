/* Field-by-field comparison: the order of the first difference and its path. */
#include <gtest/gtest.h>

#include <functional>

#include "common/orv_types_wire.h"
#include "tests/common/types/orv_codec_test_util.h"
#include "tests/common/types/orv_codec_test_wire.h"

namespace orv_codec_cmp_test {

using orv_test::ipv4;

// One row of the table. The descriptor supplies the size of the two values and the comparison
// function, so the test body needs no knowledge of the types.
struct diff_case {
    const char *what;
    const orv_codec_desc_t *desc;
    std::function<void(void *a, void *b)> fill;  /* a and b zeroed first */
    // The expected order of a against b, and below it the path to the first member that differs.
    int cmp;
    const char *path;
};

// Shared contents for the table rows. The records built from them only borrow these arrays, so
// they must outlive the comparisons, which file scope ensures.
orv_uint8_t ab[] = {'a', 'b'}, abc[] = {'a', 'b', 'c'}, abd[] = {'a', 'b', 'd'};
orv_test_addr_t two[] = {ipv4(1), ipv4(2)}, three[] = {ipv4(1), ipv4(2), ipv4(3)};
orv_test_addr_t two_other[] = {ipv4(1), ipv4(9)};
// The lists differ only in the third element, 3 against 4 in the middle member, so a right path
// has to carry both the index and the member name.
orv_stor_obj_id_t ids1[] = {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, ids2[] = {{1, 1, 1}, {2, 2, 2}, {3, 4, 3}};

// Sizes are compared before contents: "ab" against "abc" reports "size", not a byte. Bytes compare
// unsigned, so 0x80 is greater than 0x01, where a signed comparison would turn the order round. A
// union reports "type" when the arms differ, and a member of the arm only when they agree. String
// bytes have no member name, so their path ends in a dot, as in "data[2].".
const diff_case cases[] = {
    {"object ids differing in the group", &orv_stor_obj_id_t_codec_desc,
     [](void *a, void *b) {
         *(orv_stor_obj_id_t *)a = {1, 2, 3};
         *(orv_stor_obj_id_t *)b = {1, 2, 4};
     },
     -1, "grp_id"},
    {"object id arrays differing in the third object number", &orv_stor_obj_id_a_codec_desc,
     [](void *a, void *b) {
         *(orv_stor_obj_id_a *)a = {3, ids1};
         *(orv_stor_obj_id_a *)b = {3, ids2};
     },
     -1, "data[2].obj_id"},
    {"string and a longer string with the same start", &orv_string_t_codec_desc,
     [](void *a, void *b) {
         *(orv_string_t *)a = {2, ab};
         *(orv_string_t *)b = {3, abc};
     },
     -1, "size"},
    {"strings differing in the last byte", &orv_string_t_codec_desc,
     [](void *a, void *b) {
         *(orv_string_t *)a = {3, abd};
         *(orv_string_t *)b = {3, abc};
     },
     1, "data[2]."},
    {"empty string against a non-empty one", &orv_string_t_codec_desc,
     [](void *a, void *b) { *(orv_string_t *)b = {2, ab}; }, -1, "size"},
    {"database serials differing in the low half", &orv_rm_db_serial_t_codec_desc,
     [](void *a, void *b) {
         *(orv_rm_db_serial_t *)a = {1, 0xffffffff};
         *(orv_rm_db_serial_t *)b = {1, 2};
     },
     1, "lo"},
    {"versions differing in byte 5, compared unsigned", &orv_sw_version_t_codec_desc,
     [](void *a, void *b) { ((orv_uint8_t *)a)[5] = 0x80, ((orv_uint8_t *)b)[5] = 0x01; }, 1, "[5]"},
    {"address arrays of two and three", &orv_test_addr_a_codec_desc,
     [](void *a, void *b) {
         *(orv_test_addr_a *)a = {2, two};
         *(orv_test_addr_a *)b = {3, three};
     },
     -1, "size"},
    {"IPv4 addresses differing in the port", &orv_test_addr_t_codec_desc,
     [](void *a, void *b) {
         *(orv_test_addr_t *)a = ipv4(5);
         *(orv_test_addr_t *)b = ipv4(6);
     },
     -1, "u.ipv4.port"},
    {"the same difference in the second element", &orv_test_addr_a_codec_desc,
     [](void *a, void *b) {
         *(orv_test_addr_a *)a = {2, two_other};
         *(orv_test_addr_a *)b = {2, two};
     },
     1, "data[1].u.ipv4.port"},
    {"empty arms", &orv_test_addr_t_codec_desc,
     [](void *a, void *b) { ((orv_test_addr_t *)b)->u.invalid = 1; }, -1, "u.invalid"},
    {"different arms", &orv_test_addr_t_codec_desc,
     [](void *a, void *b) { *(orv_test_addr_t *)a = ipv4(1); }, 1, "type"},
    {"nested path through a record and an array", &orv_test_config_t_codec_desc,
     [](void *a, void *b) {
         ((orv_test_config_t *)a)->addrs = {2, two};
         ((orv_test_config_t *)b)->addrs = {2, two_other};
     },
     -1, "addrs.data[1].u.ipv4.port"},
    {"second object id of a record", &orv_test_two_ids_t_codec_desc,
     [](void *a, void *b) { ((orv_test_two_ids_t *)b)->second.dev_id = 1; }, -1, "second.dev_id"},
};

TEST(CodecCompare, FirstDifferenceAndItsPath)
{
    for (const diff_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both values start zeroed, so a row sets just the members it is about and the rest
        // compare equal.
        orv_test::scratch a(c.desc->mem_size), b(c.desc->mem_size);
        c.fill(a.get(), b.get());
        int cmp = 0;
        char diff[64];
        // The buffer starts without a terminator, so the path check passes only if the comparison
        // writes its own.
        memset(diff, 'x', sizeof(diff));
        EXPECT_EQ(c.desc->cmp_full(a.get(), b.get(), &cmp, diff, sizeof(diff)), ORV_OK);
        EXPECT_EQ(cmp, c.cmp);
        EXPECT_STREQ(diff, c.path);
        /* Swapped, the order turns round and the path stays. */
        EXPECT_EQ(c.desc->cmp_full(b.get(), a.get(), &cmp, diff, sizeof(diff)), ORV_OK);
        // Plain negation works because the result is exactly -1, 0 or 1.
        EXPECT_EQ(cmp, -c.cmp);
        EXPECT_STREQ(diff, c.path);
        /* Equal values: 0 and an empty path. */
        EXPECT_EQ(c.desc->cmp_full(a.get(), a.get(), &cmp, diff, sizeof(diff)), ORV_OK);
        EXPECT_EQ(cmp, 0);
        // The buffer still held the path of the previous call, so an equal result must actively
        // empty it.
        EXPECT_STREQ(diff, "");
    }
}

TEST(CodecCompare, APathIsCutToTheBufferAndTheBufferIsOptional)
{
    orv_test_config_t a = {}, b = {};
    a.addrs = {2, two};
    b.addrs = {2, two_other};
    // The length includes the terminator: 1 leaves an empty string, 7 leaves "addrs." and 12
    // leaves "addrs.data[". A cut may fall anywhere in the path, and neither the status nor the
    // order changes.
    for (size_t len : {1, 2, 7, 9, 12}) {
        char diff[64];
        memset(diff, 'x', sizeof(diff));
        int cmp = 0;
        EXPECT_EQ(orv_test_config_t_cmp_full(&a, &b, &cmp, diff, len), ORV_OK);
        EXPECT_EQ(cmp, -1);
        EXPECT_EQ(std::string(diff), std::string("addrs.data[1].u.ipv4.port").substr(0, len - 1)) << len;
        // The byte just behind the stated length must keep its marker, although the real array is
        // larger.
        EXPECT_EQ(diff[len], 'x');
    }
    int cmp = 0;
    // A caller that needs only the order may pass no buffer at all.
    EXPECT_EQ(orv_test_config_t_cmp_full(&a, &b, &cmp, nullptr, 0), ORV_OK);
    EXPECT_EQ(cmp, -1);
    char untouched = 'x';
    // With a real pointer but length 0 there is no room even for a terminator, so nothing may be
    // written.
    EXPECT_EQ(orv_test_config_t_cmp_full(&a, &b, &cmp, &untouched, 0), ORV_OK);
    EXPECT_EQ(untouched, 'x');
}

} // namespace orv_codec_cmp_test
