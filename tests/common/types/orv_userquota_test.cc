/*
 * User quotas: which state a key may take, state and flag names, the
 * comparisons, the entry's log lines, the wire forms against hand-written
 * bytes and the allocators' one-block layout.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>

#include "common/orv_identity.h"
#include "common/orv_types_printers.h"
#include "common/orv_userquota.h"
#include "tests/common/types/orv_types_golden.h"
#include "tests/support/orv_test_env.h"

namespace orv_userquota_test {

using orv_test::alloc_counter;
using orv_test::bytes_t;
using orv_test::hex;
using orv_test::wire;

// Builds a key whose other fields are zero. The value goes in through u.uid whatever the kind is,
// which relies on the union's members sharing storage, so the same helper serves group and unknown
// kinds too.
orv_userquota_key_t key(orv_stor_obj_grp_id_t grp, orv_identity_type_t type, orv_uint32_t value)
{
    orv_userquota_key_t k = {};
    k.grp_id = grp;
    k.ident.type = type;
    k.ident.u.uid = value;
    return k;
}

TEST(UserQuotaRules, WhichStateAKeyMayTake)
{
    // Each letter is indexed by the state number, so "nynnnn" allows state 1 only and "nyyyyn"
    // allows 1 to 4. User and group keys, and the unknown-group key, may take state 1 alone. The
    // unknown-volume key goes up to 4 for group 9 but only to 3 for group 0. The remaining rows
    // allow nothing, and an unknown kind such as 9 is answered with a plain no.
    struct {
        orv_userquota_key_t key;
        const char *allowed; /* one letter per state 0..5: y or n */
    } cases[] = {
        {key(9, ORV_IDENTITY_TYPE_UID, 5), "nynnnn"},
        {key(9, ORV_IDENTITY_TYPE_ORV_GID, 5), "nynnnn"},
        {key(9, ORV_IDENTITY_TYPE_GID, 5), "nynnnn"},
        {key(9, ORV_IDENTITY_TYPE_UNKNOWN, ORV_IDENTITY_UNKNOWN_GROUP), "nynnnn"},
        {key(9, ORV_IDENTITY_TYPE_UNKNOWN, ORV_IDENTITY_UNKNOWN_VOLUME), "nyyyyn"},
        {key(0, ORV_IDENTITY_TYPE_UNKNOWN, ORV_IDENTITY_UNKNOWN_VOLUME), "nyyynn"},
        {key(9, ORV_IDENTITY_TYPE_UNKNOWN, ORV_IDENTITY_UNKNOWN_NULL), "nnnnnn"},
        {key(9, ORV_IDENTITY_TYPE_UNKNOWN, 17), "nnnnnn"},
        {key(9, ORV_IDENTITY_TYPE_MGR_ID, 1), "nnnnnn"},
        {key(9, 9, 1), "nnnnnn"},
    };
    for (const auto &c : cases) {
        // State 5 is refused in every row, which pins the upper end of the range. A further state
        // needs a longer string in each row as well as a new bound here.
        for (orv_userquota_state_t s = 0; s <= 5; s++)
            EXPECT_EQ((bool)orv_userquota_state_assignment_valid(&c.key, s), c.allowed[s] == 'y')
                << "identity type " << c.key.ident.type << " value " << c.key.ident.u.uid << " group "
                << c.key.grp_id << " state " << s;
    }
}

TEST(UserQuotaNames, StatesAndFlags)
{
    EXPECT_STREQ(orv_userquota_state_to_string(3), "enforce");
    EXPECT_STREQ(orv_userquota_state_to_string(5), "(invalid)");
    // The start value 9 is no result of either call, so it shows that both write the output: 3 on
    // success and 0 on failure.
    orv_userquota_state_t st = 9;
    EXPECT_EQ(orv_userquota_state_string_to_state("ENFORCE", &st), ORV_OK);
    EXPECT_EQ(st, 3u);
    // The whole word has to match; a known name with a letter added is not accepted.
    EXPECT_EQ(orv_userquota_state_string_to_state("enforced", &st), ORV_E_NOT_FOUND);
    EXPECT_EQ(st, 0u);

    // The bits are refresh_pending 1, refreshing 2 and mark_delete 4, so the first row gives 1 + 4
    // = 5 and the third 2 + 4 = 6. A number is accepted in place of names, and an empty piece
    // between two dashes is skipped. One bad name fails the whole text: "refreshing-bogus" gives
    // 0, not the 2 already recognised, and logs one line.
    struct {
        const char *text;
        orv_status_t status;
        orv_userquota_flags_t flags;
        int log_lines;
    } parses[] = {
        {"refresh_pending-mark_delete", ORV_OK, 5, 0},
        {"2", ORV_OK, 2, 0},
        {"refreshing--mark_delete", ORV_OK, 6, 0},
        {"(none)", ORV_OK, 0, 0},
        {"refreshing-bogus", 1, 0, 1},
        {"Refreshing", 1, 0, 1}, /* names are case-sensitive */
    };
    for (const auto &p : parses) {
        // 99 is in no row, so a parse that left the output alone on failure would be noticed.
        orv_userquota_flags_t flags = 99;
        orv_status_t rc = 0;
        std::string log = orv_test_logged([&] { rc = orv_userquota_flags_string_to_set(p.text, &flags); });
        EXPECT_EQ(rc, p.status) << p.text;
        EXPECT_EQ(flags, p.flags) << p.text;
        int lines = 0;
        // Counts the messages. The step at++ moves one character past the last hit, without which
        // find would return the same place forever.
        for (size_t at = 0; (at = log.find("orvfs: could not convert string", at)) != std::string::npos; at++)
            lines++;
        EXPECT_EQ(lines, p.log_lines) << log;
    }
    char buf[100];
    // 0x9 is 1 + 8: the known bit prints by name and the rest as one hexadecimal remainder. Each
    // name brings its own dash, so a set of known bits ends in one, as the last case shows, while
    // the remainder has none after it.
    EXPECT_STREQ(orv_userquota_flags_set_to_string(0x9, buf, sizeof(buf)), "refresh_pending-(unknown_flags 0x8)");
    EXPECT_STREQ(orv_userquota_flags_set_to_string(0, buf, sizeof(buf)), "(none)");
    EXPECT_STREQ(orv_userquota_flags_set_to_string(6, buf, sizeof(buf)), "refreshing-mark_delete-");
}

TEST(UserQuotaCompare, LimitsAndEmailInformation)
{
    // The two differ in the last field only, so the comparison must pass three equal fields before
    // it reports -1 and that field's name. Equal limits clear the text left by the call before.
    orv_userquota_limits_t a = {1, 2, 3, 4}, b = {1, 2, 3, 5};
    int cmp = 9;
    char diff[64] = "x";
    orv_userquota_limits_t_cmp_full(&a, &b, &cmp, diff, sizeof(diff));
    EXPECT_EQ(cmp, -1);
    EXPECT_STREQ(diff, "hard_quota_files");
    orv_userquota_limits_t_cmp_full(&a, &a, &cmp, diff, sizeof(diff));
    EXPECT_EQ(cmp, 0);
    EXPECT_STREQ(diff, "");

    // An array of one zero byte compares equal to an empty one, in both directions, and the
    // difference text is then not touched. Two empty arrays do write it, as an empty string. For
    // ab against a1 the bytes are compared before the sizes: 'b' against 0 at index 2 decides,
    // although the sizes are 4 and 3.
    orv_uint8_t zero[] = {0}, ta[] = {5, 'a', 0}, tb[] = {5, 'b', 0}, tab[] = {5, 'a', 'b', 0};
    orv_userquota_email_info_arr_a empty = {0, nullptr}, z = {1, zero}, a1 = {3, ta}, b1 = {3, tb}, ab = {4, tab};
    struct {
        const orv_userquota_email_info_arr_a *x, *y;
        int want;
        const char *diff;
    } cases[] = {
        {&empty, &z, 0, "untouched"}, {&z, &empty, 0, "untouched"}, {&empty, &empty, 0, ""},
        {&empty, &a1, -1, "size"},    {&a1, &b1, -1, "data[1]"},    {&ab, &a1, 1, "data[2]"},
        {&a1, &a1, 0, ""},
    };
    for (const auto &c : cases) {
        // Refilled for each case, because the untouched rows can only be told from a cleared text
        // if the buffer starts with a known word.
        strcpy(diff, "untouched");
        EXPECT_EQ(orv_userquota_email_info_arr_a_cmp_full(c.x, c.y, &cmp, diff, sizeof(diff)), ORV_OK);
        EXPECT_EQ(cmp, c.want) << c.diff;
        EXPECT_STREQ(diff, c.diff);
    }
    // Both bytes match those of a1, so only the length is left to decide: 2 is less than 3, which
    // gives -1 and "size".
    orv_uint8_t pre[] = {5, 'a'};
    orv_userquota_email_info_arr_a prefix = {2, pre};
    orv_userquota_email_info_arr_a_cmp_full(&prefix, &a1, &cmp, diff, sizeof(diff));
    EXPECT_EQ(cmp, -1);
    EXPECT_STREQ(diff, "size");
}

// Five bytes: a leading byte that is not part of the text, the three characters a@b and the
// closing zero. The array has static lifetime because the records from entry() only point at it.
orv_uint8_t email5[] = {5, 'a', '@', 'b', 0};

// Builds the sample record shared by the wire, memory and log tests. Its four limits differ from
// each other, so fields written in the wrong order show up. The e-mail pointer is borrowed from
// email5: such a record must not be passed to the generated free, and changing a value here
// changes the expected bytes and log lines too.
orv_userquota_info_t entry()
{
    orv_userquota_info_t e = {};
    e.key = key(9, ORV_IDENTITY_TYPE_UID, 1001);
    e.limits = {0x11, 0x12, 0x13, 0x14};
    e.flags = 1;
    e.quota_state = 3;
    e.email_info = {5, email5};
    e.mod_db_serial = {1, 2};
    return e;
}

/* grp 9, then the identity uid 1001 big-endian, then 4 zero bytes */
const bytes_t key_wire = wire().raw(hex("09000000 00000001 000003e9")).zero(32 + 4);

TEST(UserQuotaWire, GoldenForms)
{
    orv_userquota_info_t e = entry();
    // The size adds up as key 48, limits 32, flags 4, state 4, e-mail count 4, e-mail bytes 5 with
    // 3 of padding, and serial 8, which makes 108. The padding is on the wire only: the last
    // argument is the 5 bytes the e-mail takes in memory.
    orv_test::check_golden("entry with 5 e-mail bytes: 108", &orv_userquota_info_t_codec_desc, &e,
                           wire().raw(key_wire).u64(0x11).u64(0x12).u64(0x13).u64(0x14).u32(1).u32(3).u32(5)
                               .raw(hex("05614062 00 000000")).u32(1).u32(2),
                           5);
    size_t size = 0;
    ASSERT_EQ(orv_userquota_info_t_get_size(&e, &size), ORV_OK);
    EXPECT_EQ(size, 108u);

    /* An update puts the soft byte limit at 52, 4-aligned. */
    orv_userquota_set_one_t u = {};
    u.key = e.key;
    u.update = 0x77;
    u.limits = e.limits;
    u.flags_mask = 4, u.flags = 4, u.quota_state = 2;
    // With no e-mail bytes the wire carries just a zero count, and no storage beyond the record is
    // expected.
    u.email_info = {0, nullptr};
    bytes_t uw = wire().raw(key_wire).u32(0x77).u64(0x11).u64(0x12).u64(0x13).u64(0x14).u32(4).u32(4).u32(2).u32(0);
    orv_test::check_golden("update", &orv_userquota_set_one_t_codec_desc, &u, uw, 0);
    // The 48-byte key and the 4-byte update word come before it. Finding 0x11 in the first byte
    // also shows that limits are sent low byte first, unlike the identity inside the key.
    EXPECT_EQ(uw[52], 0x11);

    // The second key has group 0, kind 0 and value 3. Elements follow the count directly, 48 bytes
    // each.
    orv_userquota_key_t keys[] = {e.key, key(0, ORV_IDENTITY_TYPE_UNKNOWN, ORV_IDENTITY_UNKNOWN_VOLUME)};
    orv_userquota_key_arr_a ka = {2, keys};
    orv_test::check_golden("two keys", &orv_userquota_key_arr_a_codec_desc, &ka,
                           wire().u32(2).raw(key_wire).raw(hex("00000000 00000000 00000003")).zero(36),
                           2 * sizeof(orv_userquota_key_t));

    // The wire size is the 4-byte count plus the bytes rounded up to a multiple of 4: 5 bytes take
    // 4 + 8 = 12, while 4 bytes need no padding and take 8. 1024 is the largest count accepted.
    struct {
        orv_rpc_arrdim_t n;
        size_t wire_size;
    } emails[] = {{5, 12}, {4, 8}, {0, 4}, {1024, 1028}};
    orv_uint8_t bytes[1025] = {};
    for (const auto &c : emails) {
        orv_userquota_email_info_arr_a ea = {c.n, bytes};
        ASSERT_EQ(orv_userquota_email_info_arr_a_get_size(&ea, &size), ORV_OK);
        EXPECT_EQ(size, c.wire_size);
    }
    orv_userquota_email_info_arr_a big = {1025, bytes};
    orv_test_logged([&] { EXPECT_EQ(orv_userquota_email_info_arr_a_get_size(&big, &size), ORV_E_CODEC_ARRAY_MAX); });
}

TEST(UserQuotaWire, KeysIgnoreTheirPaddingAndRefuseBadIdentities)
{
    orv_userquota_key_t k = key(9, ORV_IDENTITY_TYPE_UID, 1001);
    orv_userquota_key_t_otw_t out;
    // Filled with a non-zero pattern so that the four zeros at offset 44 must have been written by
    // the marshaller. Left unwritten, they would send old buffer contents.
    memset(out, 0xee, sizeof(out));
    ASSERT_EQ(orv_userquota_key_t_marshall(&k, out), ORV_OK);
    EXPECT_EQ(orv_test::dump(out + 44, 4), "00 00 00 00 ");
    // On the way in the same four bytes are ignored: garbage there neither fails the call nor
    // changes the key.
    memset(out + 44, 0xab, 4);
    orv_userquota_key_t back;
    ASSERT_EQ(orv_userquota_key_t_unmarshall(out, &back), ORV_OK);
    EXPECT_EQ(back.grp_id, 9u);
    EXPECT_EQ(back.ident.u.uid, 1001u);

    orv_userquota_info_t e = entry();
    // Sizing does not look at the identity kind and still succeeds; the refusal comes when the
    // record is marshalled. A caller therefore cannot take a successful size as proof that the
    // record can be sent.
    e.key.ident.type = 9;
    size_t size = 0;
    ASSERT_EQ(orv_userquota_info_t_get_size(&e, &size), ORV_OK);
    bytes_t buf(size);
    orv_otw_t *cursor = buf.data();
    orv_status_t st = 0;
    std::string log = orv_test_logged([&] { st = orv_userquota_info_t_marshall_internal(&e, &cursor, size, &size); });
    EXPECT_EQ(st, ORV_E_INVAL);
    EXPECT_NE(log.find("identity("), std::string::npos);
    bytes_t bad = wire().raw(hex("09000000 00000009")).zero(36);
    orv_test_logged([&] { EXPECT_EQ(orv_userquota_key_t_unmarshall(bad.data(), &back), ORV_E_INVAL); });
}

TEST(UserQuotaWire, CountsOnePastEachMaximum)
{
    // 59 elements back both the largest accepted count, 58, and the refused one. They are all
    // zero, so no record has e-mail bytes and an entry takes 108 - 8 = 100 bytes on the wire.
    std::vector<orv_userquota_key_t> keys(59);
    std::vector<orv_userquota_info_t> infos(59);
    std::vector<orv_userquota_set_one_t> sets(59);
    orv_userquota_key_arr_a ka = {58, keys.data()};
    orv_userquota_info_arr_a ia = {58, infos.data()};
    orv_userquota_set_one_arr_a sa = {58, sets.data()};
    size_t size = 0;
    ASSERT_EQ(orv_userquota_key_arr_a_get_size(&ka, &size), ORV_OK);
    EXPECT_EQ(size, 4u + 58 * 48);
    ASSERT_EQ(orv_userquota_info_arr_a_get_size(&ia, &size), ORV_OK);
    EXPECT_EQ(size, 4u + 58 * 100);
    ASSERT_EQ(orv_userquota_set_one_arr_a_get_size(&sa, &size), ORV_OK);
    // Only the counts change, so the refusals below are due to the limit and not to the contents.
    ka.size = ia.size = sa.size = 59;
    std::string log = orv_test_logged([&] {
        EXPECT_EQ(orv_userquota_key_arr_a_get_size(&ka, &size), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(orv_userquota_info_arr_a_get_size(&ia, &size), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(orv_userquota_set_one_arr_a_get_size(&sa, &size), ORV_E_CODEC_ARRAY_MAX);
    });
    EXPECT_NE(log.find("orv_rpc: orv_userquota_key_arr_a_get_size: size 59 > max 58"), std::string::npos) << log;
    EXPECT_NE(log.find("orv_rpc: orv_userquota_set_one_arr_a_get_size: size 59 > max 58"), std::string::npos);
}

TEST(UserQuotaMemory, AllocateAndDuplicateInOneBlock)
{
    alloc_counter count;
    orv_userquota_info_t *e = nullptr;
    // The kind and the e-mail length give the shape; the limits come back as zero.
    ASSERT_EQ(orv_userquota_info_t_alloc(ORV_IDENTITY_TYPE_GID, 5, &e), ORV_OK);
    EXPECT_EQ(e->key.ident.type, ORV_IDENTITY_TYPE_GID);
    EXPECT_EQ(e->email_info.size, 5u);
    EXPECT_EQ(e->limits.hard_quota_bytes, 0u);
    // Release takes two steps: the generated free gives back what the record points to, then
    // orv_free gives back the record itself. The other order would read the record after it was
    // released.
    orv_userquota_info_t_free(e);
    orv_free(e, sizeof(*e), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);

    // Different lengths, 3 and 4, so that the offsets checked below cannot match by chance.
    orv_uint8_t three[] = {5, 'x', 0}, four[] = {5, 'y', 'z', 0};
    orv_userquota_info_t two[2] = {entry(), entry()};
    two[0].email_info = {3, three};
    two[1].email_info = {4, four};
    orv_userquota_info_arr_a arr = {2, two};
    count.reset();
    orv_userquota_info_arr_a *copy = nullptr;
    size_t block = 0;
    ASSERT_EQ(orv_userquota_info_arr_a_dup(&arr, &copy, &block), ORV_OK);
    // One allocation for the array record and one for everything it points to.
    EXPECT_EQ(alloc_counter::mallocs, 2);
    // The block holds both elements, then 3 + 4 = 7 e-mail bytes. These are packed without
    // padding, so the second text starts 3 bytes after the first and the block size differs from
    // any wire size.
    EXPECT_EQ(block, 2 * sizeof(orv_userquota_info_t) + 7);
    EXPECT_EQ(copy->data[0].email_info.data, (orv_uint8_t *)(copy->data + 2));
    EXPECT_EQ(copy->data[1].email_info.data, copy->data[0].email_info.data + 3);
    EXPECT_EQ(memcmp(copy->data[1].email_info.data, four, 4), 0);

    orv_userquota_info_arr_a *made = nullptr;
    // Here the same records act as templates: their e-mail lengths and identity kinds shape the
    // new array. Its layout must equal that of the copy, since both are released by the same
    // generated free.
    ASSERT_EQ(orv_userquota_info_arr_a_alloc(2, two, &made), ORV_OK);
    size_t made_core = 0;
    ASSERT_EQ(orv_userquota_info_arr_a_get_size_core(made, &made_core), ORV_OK);
    EXPECT_EQ(made_core, block);
    EXPECT_EQ(made->data[1].email_info.data, made->data[0].email_info.data + 3);
    EXPECT_EQ(made->data[1].key.ident.type, ORV_IDENTITY_TYPE_UID);
    orv_userquota_set_one_arr_a *sets = nullptr;
    orv_userquota_set_one_t set_tmpl[1] = {};
    set_tmpl[0].email_info.size = 2;
    ASSERT_EQ(orv_userquota_set_one_arr_a_alloc(1, set_tmpl, &sets), ORV_OK);
    EXPECT_EQ(sets->data[0].email_info.size, 2u);
    orv_userquota_set_one_arr_a_free(sets);
    orv_free(sets, sizeof(*sets), ORV_MEM_POOL_ID__ORV_MAIN);
    // Both arrays go through the same two steps, whichever way they were made.
    for (orv_userquota_info_arr_a *a : {copy, made}) {
        orv_userquota_info_arr_a_free(a);
        orv_free(a, sizeof(*a), ORV_MEM_POOL_ID__ORV_MAIN);
    }
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);

    /* refusals; the working record comes first, so no memory gives 5 even
     * for a NULL the_struct */
    count.reset();
    EXPECT_EQ(orv_userquota_set_one_t_alloc(1, 0, nullptr), ORV_E_INVAL);
    orv_test_logged([&] { EXPECT_EQ(orv_userquota_info_t_alloc(1, 1025, &e), ORV_E_CODEC_ARRAY_MAX); });
    count.reset();
    alloc_counter::fail_at = 1;
    EXPECT_EQ(orv_userquota_set_one_t_alloc(1, 0, nullptr), ORV_E_NOMEM);
    // An allocation with e-mail bytes makes three requests, and each of them fails once. The
    // failed request is counted as well but has nothing to release, hence the minus one: with fail
    // at 3, three are counted and two freed.
    for (int fail = 1; fail <= 3; fail++) {
        count.reset();
        // fail_at counts from the last reset, which is why the counter is reset first in each
        // round.
        alloc_counter::fail_at = fail;
        orv_userquota_info_t *p = nullptr;
        EXPECT_EQ(orv_userquota_info_t_alloc(1, 4, &p), ORV_E_NOMEM) << fail;
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs - 1);
    }
    alloc_counter::fail_at = 0;

    /* the _buf pair: one buffer out, one block back */
    orv_userquota_info_t src = entry();
    orv_otw_t *wire_buf = nullptr;
    size_t wire_size = 0;
    ASSERT_EQ(orv_userquota_info_t_marshall_buf(&src, &wire_buf, &wire_size), ORV_OK);
    EXPECT_EQ(wire_size, 108u);
    // A separate cursor, because the decoder takes its address and wire_buf must keep the start of
    // the buffer for the release at the end.
    const orv_otw_t *in = wire_buf;
    orv_userquota_info_t back;
    void *back_block = nullptr;
    size_t back_size = 0;
    ASSERT_EQ(orv_userquota_info_t_unmarshall_buf(&in, wire_buf + wire_size, &back, &back_block, &back_size), ORV_OK);
    EXPECT_EQ(back_size, 5u);
    EXPECT_EQ(memcmp(back.email_info.data, email5, 5), 0);
    // The decoded record is a local variable, so just its block is released, with the size the
    // decoder reported.
    orv_free(back_block, back_size, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_free(wire_buf, wire_size, ORV_MEM_POOL_ID__ORV_MAIN);
}

TEST(UserQuotaMemoryDeathTest, AKeyKindAboveEightPanics)
{
    orv_userquota_info_t *e = nullptr;
    // The statement runs in a child process and the pattern is matched against its standard error.
    // dup2 sends standard output there too, so the panic text is found on either stream, and the
    // test's own output is not redirected. Unlike the state check and the marshaller, which answer
    // kind 9 with a result, the allocator does not return.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_userquota_info_t_alloc(9, 0, &e);
        },
        "invalid type code for union orv_identity_u");
}

TEST(UserQuotaLog, OneLinePerField)
{
    orv_types_register_printers();
    orv_userquota_info_t e = entry();
    // One pair of limits prints as words and the other as numbers, 0x13 as 19 and 0x14 as 20.
    e.limits.soft_quota_bytes = ORV_USERQUOTA_LIMIT_INHERIT;
    e.limits.hard_quota_bytes = ORV_USERQUOTA_LIMIT_UNLIMITED;
    std::string log = orv_test_logged([&] { orv_userquota_info_t_log(ORV_LOG_INFO, 0, "| ", &e); });
    // The group prints as eight hexadecimal digits. The serial's two halves, 1 and 2, join into
    // one number: 1 * 4294967296 + 2 = 4294967298.
    const char *lines[] = {
        "| key                               0x00000009:uid:1001\n",
        "| soft_quota_bytes                  inherit\n",
        "| hard_quota_bytes                  unlimited\n",
        "| soft_quota_files                  19\n",
        "| hard_quota_files                  20\n",
        "| userquota_flags                   0x1(refresh_pending-)\n",
        "| userquota_state                   3(enforce)\n",
        "| email_info                        \"a@b\"\n",
        "| userquota_mod_db_serial           4294967298\n",
    };
    std::string want;
    for (const char *l : lines)
        want += l;
    // Comparing the whole text also catches an extra line or a changed order.
    EXPECT_EQ(log, want);

    /* fewer than two bytes print as empty; a text never reads past its array */
    orv_uint8_t unterminated[] = {5, 'x', 'y'};
    e.email_info = {3, unterminated};
    log = orv_test_logged([&] { orv_userquota_info_t_log(ORV_LOG_INFO, 0, "", &e); });
    EXPECT_NE(log.find("email_info                        \"xy\"\n"), std::string::npos) << log;
    e.email_info = {1, unterminated};
    log = orv_test_logged([&] { orv_userquota_info_t_log(ORV_LOG_INFO, 0, "", &e); });
    EXPECT_NE(log.find("email_info                        \"\"\n"), std::string::npos) << log;
}

} // namespace orv_userquota_test
