/*
 * Identities: the big-endian wire forms against hand-written bytes, group
 * lists and their limits, ordering, hashing, predicates, text in both
 * directions, and the name lookups through a fake user database.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <string>

#include "common/orv_identity.h"
#include "common/orv_log.h"
#include "common/orv_log_printers.h"
#include "common/orv_types_printers.h"
#include "common/unix/orv_unix_identity.h"
#include "tests/common/types/orv_types_golden.h"
#include "tests/support/orv_test_env.h"

namespace {

using orv_test::alloc_counter;
using orv_test::bytes_t;
using orv_test::hex;
using orv_test::wire;

// The value is stored through u.uid for whatever type is given, since the 32-bit kinds share that
// storage. Tests also pass type 9 to get an identity that the codecs refuse.
orv_identity_t ident(orv_identity_type_t type, orv_uint32_t value)
{
    orv_identity_t id = {};
    id.type = type;
    id.u.uid = value;
    return id;
}

// The authority is a six-byte big-endian number, so setting its last byte gives a small value such
// as 5. Pass at most seven sub-authorities, the number of slots; tests that need a count of eight
// overwrite num_auths afterwards.
orv_identity_t sid_ident(orv_identity_type_t type, std::initializer_list<orv_uint32_t> subs, orv_uint8_t auth = 5)
{
    orv_identity_t id = {};
    id.type = type;
    id.u.user_sid.sid_rev_num = 1;
    id.u.user_sid.id_auth[5] = auth;
    // num_auths serves as the next index and ends as the count: {21, 1} fills slots 0 and 1 and
    // leaves 2.
    for (orv_uint32_t s : subs)
        id.u.user_sid.sub_auths[id.u.user_sid.num_auths++] = s;
    return id;
}

orv_identity_t mgr_ident(orv_mgr_id_t mgr)
{
    orv_identity_t id = {};
    id.type = ORV_IDENTITY_TYPE_MGR_ID;
    id.u.mgr_id = mgr;
    return id;
}

// A serial of 32 characters fills the field with no terminator, hence the bounded strnlen; a
// shorter one is followed by the zeros of the initialiser.
orv_identity_t blade_ident(const char *serial)
{
    orv_identity_t id = {};
    id.type = ORV_IDENTITY_TYPE_BLADE_SERIAL;
    memcpy(id.u.blade_serial, serial, strnlen(serial, 32));
    return id;
}

/* A user database that knows alice (1001), nobody (65534) and the group
 * staff (50), and nothing else, whatever the machine has. */
struct fake_db {
    // The lookups return pointers to these static records, as the system calls do, so a result
    // stays valid after the call. Just the id field is filled in.
    static inline struct passwd alice = {}, nobody = {};
    static inline struct group staff = {};
    // A test clears this to act as a machine without a nobody account. It is static and outlives
    // the test, so the constructor sets it again.
    static inline bool with_nobody = true;
    static struct passwd *getpwnam(const char *name)
    {
        if (strcmp(name, "alice") == 0) {
            alice.pw_uid = 1001;
            return &alice;
        }
        if (with_nobody && strcmp(name, "nobody") == 0) {
            nobody.pw_uid = 65534;
            return &nobody;
        }
        return nullptr;
    }
    static struct group *getgrnam(const char *name)
    {
        // The id is set before the name is compared, but callers can reach the record only when
        // the name matches.
        staff.gr_gid = 50;
        return strcmp(name, "staff") == 0 ? &staff : nullptr;
    }
    static constexpr orv_unix_identity_db_t table = {getpwnam, getgrnam};
    // The constructor installs the fake table and keeps the previous one here; the destructor puts
    // it back, even when a failed ASSERT leaves the test early. Keep the object alive for as long
    // as a test does lookups.
    const orv_unix_identity_db_t *saved;
    fake_db() : saved(orv_unix_identity_db_set(&table)) { with_nobody = true; }
    ~fake_db() { orv_unix_identity_db_set(saved); }
};

// Identity text starts with one tag byte, and the parser refuses text without it, so tests write
// the readable part and add the tag here.
std::string tagged(const char *text) { return std::string(1, ORV_IDENTITY_TEXT_TAG) + text; }

/* The identity's text without its tag, or "<status>" on failure. */
std::string text_of(const orv_identity_t &id)
{
    // A SID gives the longest text: "group_sid:" is 10 characters, "S-255-" 6, the authority up to
    // 15 digits and seven sub-authorities 77. With tag and terminator that is 110, within 128.
    char buf[128];
    orv_status_t st = orv_identity_to_string(&id, buf, sizeof(buf));
    // The status becomes part of the text, so a table can expect a failure as a plain string:
    // "<7>" stands for ORV_E_INVAL.
    if (st != ORV_OK)
        return "<" + std::to_string(st) + ">";
    EXPECT_EQ(buf[0], ORV_IDENTITY_TEXT_TAG);
    return buf + 1;
}

TEST(IdentityWire, KindsInTheirBigEndianForms)
{
    orv_identity_t gid100 = ident(ORV_IDENTITY_TYPE_GID, 100);
    orv_identity_t unknown = ident(ORV_IDENTITY_TYPE_UNKNOWN, 3);
    orv_identity_t sid3 = sid_ident(ORV_IDENTITY_TYPE_USER_SID, {21, 1, 0x01020304});
    orv_identity_t mgr = mgr_ident(0x0100000000000005ull);
    orv_identity_t blade = blade_ident("00AB");
    orv_identity_t blade_full = blade_ident("0123456789abcdef0123456789ABCDEF");
    // An identity takes 40 bytes on the wire whatever its kind: four for the type, four for a
    // 32-bit value and 32 zeros. The final 0 says that it needs no memory outside its record.
    orv_test::check_golden("gid 100", &orv_identity_t_codec_desc, &gid100,
                           wire().raw(hex("00000004 00000064")).zero(32), 0);
    orv_test::check_golden("unknown volume", &orv_identity_t_codec_desc, &unknown,
                           wire().raw(hex("00000000 00000003")).zero(32), 0);
    /* revision, count, authority, three sub-authorities, then zeros */
    orv_test::check_golden("user SID of 3", &orv_identity_t_codec_desc, &sid3,
                           wire().raw(hex("00000002 01 03 000000000005 00000015 00000001 01020304")).zero(16), 0);
    // The 64-bit id follows the type directly at offset 4, with no alignment gap, so 28 zeros
    // complete the 40 bytes.
    orv_test::check_golden("manager", &orv_identity_t_codec_desc, &mgr,
                           wire().raw(hex("00000007 0100000000000005")).zero(28), 0);
    // The serial travels as its ASCII characters: "00AB" is 30 30 41 42.
    orv_test::check_golden("node serial", &orv_identity_t_codec_desc, &blade,
                           wire().raw(hex("00000008 30304142")).zero(32), 0);
    // A full serial occupies 32 bytes after the type and leaves four zeros, so a reader must take
    // its length from the field's size and not look for a terminator.
    orv_test::check_golden("32-character serial", &orv_identity_t_codec_desc, &blade_full,
                           wire().raw(hex("00000008")).raw(bytes_t(blade_full.u.blade_serial, blade_full.u.blade_serial + 32))
                               .zero(4),
                           0);
    // Without the type word a SID takes 36 bytes: 8 for revision, count and authority, then seven
    // slots of 4, of which three are used here.
    orv_test::check_golden("SID alone", &orv_sid_t_codec_desc, &sid3.u.user_sid,
                           wire().raw(hex("01 03 000000000005 00000015 00000001 01020304")).zero(16), 0);
}

TEST(IdentityWire, BadTypesAndCountsAreRefusedLoggedAndLeaveZeros)
{
    orv_identity_t bad_type = ident(9, 1);
    orv_identity_t bad_sid = sid_ident(ORV_IDENTITY_TYPE_GROUP_SID, {1, 2, 3, 4, 5, 6, 7});
    // The count is raised after filling the seven real slots. Passing eight values to sid_ident
    // would write past the array.
    bad_sid.u.group_sid.num_auths = 8;
    struct {
        const char *what;
        const orv_identity_t *id;
        orv_status_t status;
        const char *text;
    } cases[] = {
        {"type 9", &bad_type, ORV_E_INVAL, "Invalid argument"},
        {"8 sub-authorities", &bad_sid, ORV_E_SID_TOO_MANY_AUTHS, "Sid has too many sub auths"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        orv_identity_t_otw_t out;
        memset(out, 0xee, sizeof(out));
        orv_status_t st = 0;
        // The encode runs inside the capture, which returns what was logged, so status, output
        // bytes and message are all checked from a single call.
        std::string log = orv_test_logged([&] { st = orv_identity_t_marshall(c.id, out); });
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(orv_test::dump(out, 40), orv_test::dump(bytes_t(40, 0).data(), 40));
        // The message must begin with "identity(", and the search from position 1 must find no
        // second one. A failure reported again by an outer layer would break the latter check.
        EXPECT_EQ(log.find("identity("), 0u) << log;
        EXPECT_NE(log.find(c.text), std::string::npos) << log;
        EXPECT_EQ(log.find("identity(", 1), std::string::npos) << "logged once: " << log;
    }

    /* The same values arriving from a peer. */
    bytes_t type9 = wire().raw(hex("00000009 00000001")).zero(32);
    // Type 5 is a group SID; revision 1 and count 8 follow. The 28 zeros fill the seven slots
    // there are, so the identity has its normal 40 bytes and only the count is wrong.
    bytes_t count8 = wire().raw(hex("00000005 01 08 000000000005")).zero(28);
    const struct {
        const bytes_t *bytes;
        orv_status_t status;
    } received[] = {{&type9, ORV_E_INVAL}, {&count8, ORV_E_SID_TOO_MANY_AUTHS}};
    for (const auto &r : received) {
        orv_identity_t back;
        memset(&back, 0xee, sizeof(back));
        orv_status_t st = 0;
        orv_test_logged([&] { st = orv_identity_t_unmarshall(r.bytes->data(), &back); });
        EXPECT_EQ(st, r.status);
        // The whole record is compared, type included: a caller that overlooks the status finds an
        // empty identity instead of the 0xee fill or a half-decoded SID.
        orv_identity_t zero = {};
        EXPECT_EQ(memcmp(&back, &zero, sizeof(back)), 0);
    }
}

/* The 32-bit kinds are coded inline as whole words: the wire form is the
 * type and value big-endian and 32 zero bytes whatever the sending record
 * held past its value, and a decode rewrites the whole record (padding
 * and the rest of the arm zero) and ignores bytes of the arm past the
 * value, as the out-of-line codec does. */
TEST(IdentityWire, ValueKindsAreWholeWordsBothWays)
{
    for (orv_identity_type_t type : {ORV_IDENTITY_TYPE_UNKNOWN, ORV_IDENTITY_TYPE_UID, ORV_IDENTITY_TYPE_ORV_UID,
                                     ORV_IDENTITY_TYPE_GID, ORV_IDENTITY_TYPE_ORV_GID}) {
        SCOPED_TRACE(type);
        orv_identity_t in;
        // The fill puts 0xee in the padding and in the arm beyond the value, so an encoder that
        // copied the arm as it stands would send those bytes.
        memset(&in, 0xee, sizeof(in));
        in.type = type;
        in.u.uid = 0x01020304;
        orv_identity_t_otw_t out;
        memset(out, 0xcc, sizeof(out));
        ASSERT_EQ(orv_identity_t_marshall(&in, out), ORV_OK);
        // Three zero bytes and the type byte make up the big-endian type word.
        bytes_t expect = wire().raw(hex("000000")).u8(type).raw(hex("01020304")).zero(32);
        EXPECT_EQ(orv_test::dump(out, sizeof(out)), orv_test::dump(expect.data(), expect.size()));

        bytes_t noisy = expect;
        // Type and value end at byte 8; from there to the end of the 40 bytes the decoder must
        // ignore what it gets.
        for (size_t i = 8; i < noisy.size(); i++)
            noisy[i] = 0x5a;
        orv_identity_t back;
        memset(&back, 0xee, sizeof(back));
        ASSERT_EQ(orv_identity_t_unmarshall(noisy.data(), &back), ORV_OK);
        orv_identity_t want = ident(type, 0x01020304);
        EXPECT_EQ(memcmp(&back, &want, sizeof(back)), 0);
    }
}

TEST(UserGroupsWire, GoldenForms)
{
    // Plain gids are little-endian on the wire, as are the type and count words (100 is 64000000),
    // while identities inside a list keep their own big-endian form (00000064).
    orv_uint32_t gids[] = {100, 200};
    orv_user_groups_t unix_groups = {};
    unix_groups.type = ORV_USER_GROUPS_TYPE_UNIX;
    unix_groups.u.gids = {2, gids};
    orv_identity_t one[] = {ident(ORV_IDENTITY_TYPE_GID, 100)};
    orv_user_groups_t win_groups = {};
    win_groups.type = ORV_USER_GROUPS_TYPE_WIN;
    win_groups.u.group_sids = {1, one};
    orv_user_groups_t none = {};
    // The empty kind still carries one word after the type, and its value is kept: 7 goes out as
    // 07000000.
    none.u.none = 7;
    orv_test::check_golden("unix groups {100, 200}", &orv_user_groups_t_codec_desc, &unix_groups,
                           hex("01000000 02000000 64000000 c8000000"), 8);
    // The last argument is the list's size in memory: 48 for one identity, although it takes 40 on
    // the wire. For the gids above it is 2 * 4 = 8.
    orv_test::check_golden("one group identity", &orv_user_groups_t_codec_desc, &win_groups,
                           wire().raw(hex("02000000 01000000 00000004 00000064")).zero(32), 48);
    orv_test::check_golden("no groups", &orv_user_groups_t_codec_desc, &none, hex("00000000 07000000"), 0);
}

TEST(UserGroupsWire, LimitsDiscriminantsAndFailingMembers)
{
    // Both arrays have 34 elements, so the count that is one too large still describes real memory
    // and the refusal rests on the limit alone.
    orv_uint32_t gids[34] = {};
    orv_identity_t ids[34] = {};
    orv_user_groups_t g = {};
    size_t size = 0;
    for (orv_user_groups_type_t type : {ORV_USER_GROUPS_TYPE_UNIX, ORV_USER_GROUPS_TYPE_WIN}) {
        g.type = type;
        for (orv_rpc_arrdim_t count : {33u, 34u}) {
            SCOPED_TRACE("type " + std::to_string(type) + " count " + std::to_string(count));
            if (type == ORV_USER_GROUPS_TYPE_UNIX)
                g.u.gids = {count, gids};
            else
                g.u.group_sids = {count, ids};
            // 33 is the last accepted count for both kinds of list, and the wire size and the
            // in-memory size must apply the same limit.
            orv_status_t want = count == 33 ? ORV_OK : ORV_E_CODEC_ARRAY_MAX;
            std::string log = orv_test_logged([&] {
                EXPECT_EQ(orv_user_groups_t_get_size(&g, &size), want);
                EXPECT_EQ(orv_user_groups_t_get_size_core(&g, &size), want);
            });
            if (want != ORV_OK) {
                EXPECT_NE(log.find("size 34 > max 33"), std::string::npos) << log;
            }
            /* the same count arriving from a peer */
            bytes_t in = wire().u32(type).u32(count).zero(count * (type == ORV_USER_GROUPS_TYPE_UNIX ? 4 : 40));
            const orv_otw_t *p = in.data();
            size_t core = 0;
            orv_test_logged([&] {
                EXPECT_EQ(orv_user_groups_t_get_size_otw_internal(&p, &core, &size, p + in.size()), want);
                EXPECT_EQ(orv_user_groups_t_get_size_otw_only_internal(&p, &size, p + in.size()), want);
            });
        }
    }

    // Type 3 has no list arm. Sizing, encoding, duplicating and measuring received bytes must each
    // report the bad discriminator instead of picking an arm.
    g.type = 3;
    orv_user_groups_t copy = {};
    orv_otw_t buf[16];
    orv_otw_t *cursor = buf;
    EXPECT_EQ(orv_user_groups_t_get_size(&g, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(orv_user_groups_t_marshall_internal(&g, &cursor, sizeof(buf), &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    orv_user_groups_t *dest = &copy;
    EXPECT_EQ(orv_user_groups_t_dup_noalloc(&g, &dest, buf), ORV_E_CODEC_BAD_DISCRIMINATOR);
    bytes_t bad = hex("03000000 00000000");
    const orv_otw_t *p = bad.data();
    EXPECT_EQ(orv_user_groups_t_get_size_otw_only_internal(&p, &size, p + bad.size()), ORV_E_CODEC_BAD_DISCRIMINATOR);

    /* A list whose second identity is invalid measures, but marshalling stops
     * there with 7, the first identity already written. */
    orv_identity_t two[] = {ident(ORV_IDENTITY_TYPE_GID, 100), ident(9, 0)};
    g.type = ORV_USER_GROUPS_TYPE_WIN;
    g.u.group_sids = {2, two};
    // Sizing looks at the count and not at the entries, so the list with a bad identity still
    // measures 8 + 2 * 40 = 88 bytes.
    ASSERT_EQ(orv_user_groups_t_get_size(&g, &size), ORV_OK);
    EXPECT_EQ(size, 8u + 80u);
    bytes_t out(size, 0xcc);
    cursor = out.data();
    // A value that no encode here could produce: it must survive, as a failed marshal leaves the
    // consumed size alone.
    size_t consumed = 12345;
    orv_status_t st = 0;
    orv_test_logged([&] { st = orv_user_groups_t_marshall_internal(&g, &cursor, out.size(), &consumed); });
    EXPECT_EQ(st, ORV_E_INVAL);
    EXPECT_EQ(consumed, 12345u);
    // The first identity starts at offset 8, after the type and count. Output is therefore not
    // rolled back on failure, and a caller must discard the buffer.
    EXPECT_EQ(orv_test::dump(out.data() + 8, 8), "00 00 00 04 00 00 00 64 ");
}

TEST(UserGroupsMemory, AllocateDuplicateAndFreeInOneBlock)
{
    alloc_counter count;
    orv_user_groups_t *g = nullptr;
    // The two counts are for gids and for group identities, and the type decides which applies:
    // here 33 is used and 5 ignored.
    ASSERT_EQ(orv_user_groups_t_alloc(ORV_USER_GROUPS_TYPE_WIN, 5, 33, &g), ORV_OK);
    // The total is the record plus 33 entries of 48 bytes, which shows that the unused count
    // reserves nothing.
    EXPECT_EQ(alloc_counter::malloc_bytes, sizeof(orv_user_groups_t) + 33 * 48);
    ASSERT_EQ(g->u.group_sids.size, 33u);
    // Different values in the entries let the comparison after the duplicate catch one copied to
    // the wrong place.
    for (orv_rpc_arrdim_t i = 0; i < 33; i++)
        g->u.group_sids.data[i] = ident(ORV_IDENTITY_TYPE_GID, i);

    count.reset();
    orv_user_groups_t *copy = nullptr;
    size_t block = 0;
    // A duplicate makes two allocations, one for the record and one for its list; the reported
    // block is the list alone, 33 * 48 = 1584 bytes.
    ASSERT_EQ(orv_user_groups_t_dup(g, &copy, &block), ORV_OK);
    EXPECT_EQ(block, 33u * sizeof(orv_identity_t));
    EXPECT_EQ(alloc_counter::mallocs, 2);
    int cmp = 9;
    ASSERT_EQ(orv_user_groups_cmp(g, copy, &cmp), ORV_OK);
    EXPECT_EQ(cmp, 0);
    // Releasing takes two steps in this order: the first call frees the list, whose pointer is
    // inside the record, and orv_free then returns the record to its pool with its exact size.
    orv_user_groups_t_free(copy);
    orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_MAIN);
    orv_user_groups_t_free(g);
    orv_free(g, sizeof(*g), ORV_MEM_POOL_ID__ORV_MAIN);

    /* shapes: no block for type 0 or empty lists; the unused count ignored */
    orv_user_groups_t rec = {}, *recp = &rec;
    count.reset();
    EXPECT_EQ(orv_user_groups_t_alloc(ORV_USER_GROUPS_TYPE_NONE, 9, 9, &recp), ORV_OK);
    EXPECT_EQ(orv_user_groups_t_alloc(ORV_USER_GROUPS_TYPE_UNIX, 0, 9, &recp), ORV_OK);
    EXPECT_EQ(alloc_counter::mallocs, 0);
    orv_test_logged([&] { EXPECT_EQ(orv_user_groups_t_alloc(ORV_USER_GROUPS_TYPE_UNIX, 34, 0, &recp),
                                    ORV_E_CODEC_ARRAY_MAX); });
    // There is nowhere to put the result, so a null output pointer is refused as an argument
    // error.
    EXPECT_EQ(orv_user_groups_t_alloc(ORV_USER_GROUPS_TYPE_UNIX, 1, 0, nullptr), ORV_E_INVAL);

    /* a failed allocation at either step leaves nothing behind */
    for (int fail = 1; fail <= 2; fail++) {
        count.reset();
        // The first allocation is the record and the second its list. This is set after the reset,
        // so counting starts from the call under test.
        alloc_counter::fail_at = fail;
        orv_user_groups_t *p = nullptr;
        EXPECT_EQ(orv_user_groups_t_alloc(ORV_USER_GROUPS_TYPE_UNIX, 3, 0, &p), ORV_E_NOMEM);
        EXPECT_EQ(p, nullptr);
        // The failing call is itself counted: with fail = 2 there are two mallocs, and one free
        // returns the record. With fail = 1 there is nothing to free.
        EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs - 1);
    }
    // The setting is static, so leaving it in place could make an allocation in a later test fail.
    alloc_counter::fail_at = 0;
}

// The DeathTest suffix makes GoogleTest run this suite ahead of the ordinary ones, which matters
// because a death test runs its statement in a child process.
TEST(UserGroupsMemoryDeathTest, AnUnknownListTypePanics)
{
    orv_user_groups_t *p = nullptr;
    // EXPECT_DEATH matches the child's standard error. dup2 points standard output there as well,
    // so the panic text is found whichever of the two it is written to.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_user_groups_t_alloc(3, 0, 0, &p);
        },
        "invalid type code for union orv_user_groups_u");
}

TEST(IdentityOrder, CompareAndHash)
{
    orv_identity_t uid5 = ident(ORV_IDENTITY_TYPE_UID, 5), uid7 = ident(ORV_IDENTITY_TYPE_UID, 7);
    orv_identity_t sid_a = sid_ident(ORV_IDENTITY_TYPE_USER_SID, {21, 1});
    orv_identity_t sid_b = sid_ident(ORV_IDENTITY_TYPE_USER_SID, {21, 2});
    // The same first sub-authority as sid_a with a count of 1 instead of 2, so the order must come
    // from the count.
    orv_identity_t sid_short = sid_ident(ORV_IDENTITY_TYPE_USER_SID, {21});
    orv_identity_t sid_auth = sid_ident(ORV_IDENTITY_TYPE_USER_SID, {21, 1}, 0xff);
    // The second id has its top bit set: a signed comparison would see it as negative and put it
    // first.
    orv_identity_t mgr_lo = mgr_ident(0x0100000000000001ull), mgr_hi = mgr_ident(0x8000000000000000ull);
    orv_identity_t ab = blade_ident("ab"), abc = blade_ident("abc");
    // Subtracting these as 32-bit numbers gives 0xfffffffe, which is negative when read as signed,
    // so ordering by the sign of a difference would get this pair wrong.
    orv_identity_t gid_big = ident(ORV_IDENTITY_TYPE_GID, 0xffffffffu), gid_small = ident(ORV_IDENTITY_TYPE_GID, 1);
    // Results are compared exactly with -1, 0 and 1, so a comparison that returned any other
    // positive or negative number would fail.
    struct {
        const orv_identity_t *a, *b;
        int want;
    } cases[] = {
        {&uid5, &uid7, -1},          {&uid7, &uid5, 1},      {&uid5, &uid5, 0},
        {&uid7, &sid_a, -1},         /* by type, whatever the values */
        {&sid_a, &sid_b, -1},        {&sid_short, &sid_a, -1}, /* the count is in the head */
        {&sid_auth, &sid_b, 1},      /* authority before sub-authorities */
        {&mgr_lo, &mgr_hi, -1}, /* unsigned */
        {&ab, &abc, -1},             {&gid_big, &gid_small, 1},
    };
    for (const auto &c : cases) {
        int r = 9;
        ASSERT_EQ(orv_identity_cmp(c.a, c.b, &r), ORV_OK) << text_of(*c.a) << " " << text_of(*c.b);
        EXPECT_EQ(r, c.want) << text_of(*c.a) << " vs " << text_of(*c.b);
    }
    orv_identity_t bad = ident(9, 0);
    int r = 9;
    orv_test_logged([&] { EXPECT_EQ(orv_identity_cmp(&uid5, &bad, &r), ORV_E_INVAL); });
    // A failed comparison leaves the result untouched, so callers must test the status before
    // using it.
    EXPECT_EQ(r, 9);
    // Type and count are equal in both, so the comparison reaches the sub-authorities, where a
    // count of 8 would run past the seven slots unless it is refused.
    orv_identity_t sid8 = sid_a, sid8b = sid_b;
    sid8.u.user_sid.num_auths = sid8b.u.user_sid.num_auths = 8;
    orv_test_logged([&] { EXPECT_EQ(orv_identity_cmp(&sid8, &sid8b, &r), ORV_E_SID_TOO_MANY_AUTHS); });

    orv_uint32_t h1 = 0, h2 = 0;
    ASSERT_EQ(orv_identity_hash(&uid5, &h1), ORV_OK);
    EXPECT_EQ(h1, 6u);
    orv_identity_t vol = ident(ORV_IDENTITY_TYPE_UNKNOWN, 3);
    ASSERT_EQ(orv_identity_hash(&vol, &h1), ORV_OK);
    EXPECT_EQ(h1, 3u);
    orv_identity_t mgr = mgr_ident(0x1234567800000001ull);
    ASSERT_EQ(orv_identity_hash(&mgr, &h1), ORV_OK);
    // The two halves of the id are combined with xor and the type, 7, is added: 0x12345678 ^ 1 is
    // 0x12345679, and the hash is 0x12345680. For the unknown kind, type 0, the hash above is the
    // bare value.
    EXPECT_EQ(h1, (0x12345678u ^ 1u) + 7u);
    /* SIDs and serials hash what counts: unused slots do not matter */
    orv_identity_t sid_dirty = sid_a;
    // sid_a uses two slots, so slot 6 lies beyond its count. If leftovers there changed the hash,
    // two equal SIDs could land in different buckets.
    sid_dirty.u.user_sid.sub_auths[6] = 99;
    ASSERT_EQ(orv_identity_hash(&sid_a, &h1), ORV_OK);
    ASSERT_EQ(orv_identity_hash(&sid_dirty, &h2), ORV_OK);
    EXPECT_EQ(h1, h2);
    ASSERT_EQ(orv_identity_hash(&sid_b, &h2), ORV_OK);
    EXPECT_NE(h1, h2);
    orv_test_logged([&] { EXPECT_EQ(orv_identity_hash(&bad, &h1), ORV_E_INVAL); });
}

TEST(IdentityOrder, GroupLists)
{
    orv_uint32_t g12[] = {1, 2}, g13[] = {1, 3}, g1[] = {1};
    orv_identity_t i1[] = {ident(ORV_IDENTITY_TYPE_GID, 1)}, i2[] = {ident(ORV_IDENTITY_TYPE_GID, 2)};
    // The lists point at the caller's arrays and copy nothing, so those arrays must outlive the
    // records built here.
    auto unix_list = [](orv_rpc_arrdim_t n, orv_uint32_t *d) {
        orv_user_groups_t g = {};
        g.type = ORV_USER_GROUPS_TYPE_UNIX;
        g.u.gids = {n, d};
        return g;
    };
    auto win_list = [](orv_rpc_arrdim_t n, orv_identity_t *d) {
        orv_user_groups_t g = {};
        g.type = ORV_USER_GROUPS_TYPE_WIN;
        g.u.group_sids = {n, d};
        return g;
    };
    // The list called big claims 34 gids over an array of two. The comparison must refuse the
    // count before it reads the entries.
    orv_user_groups_t none = {}, a = unix_list(2, g12), b = unix_list(2, g13), shorter = unix_list(1, g1),
                      w1 = win_list(1, i1), w2 = win_list(1, i2), big = unix_list(34, g12);
    // The type decides first, so no groups come before gids and gids before identities: {2} as an
    // identity list still sorts after {1, 2} as gids. Within one type, {1} comes before {1, 2}.
    struct {
        const orv_user_groups_t *a, *b;
        orv_status_t st;
        int want;
    } cases[] = {
        {&none, &a, ORV_OK, -1}, {&a, &b, ORV_OK, -1},      {&shorter, &a, ORV_OK, -1},
        {&a, &a, ORV_OK, 0},     {&w1, &w2, ORV_OK, -1},    {&w2, &a, ORV_OK, 1},
        {&big, &a, ORV_E_GROUP_VECTOR_TOO_LARGE, 0},
    };
    for (const auto &c : cases) {
        int r = 0;
        EXPECT_EQ(orv_user_groups_cmp(c.a, c.b, &r), c.st);
        // The result is looked at only after success, because a refused comparison gives no order.
        if (c.st == ORV_OK) {
            EXPECT_EQ(r, c.want);
        }
    }
    orv_user_groups_t bad = {};
    bad.type = 3;
    int r = 0;
    // Both arguments are the same record, and the call still fails: the type is checked even where
    // equality looks obvious.
    std::string log = orv_test_logged([&] { EXPECT_EQ(orv_user_groups_cmp(&bad, &bad, &r), ORV_E_INVAL); });
    EXPECT_NE(log.find("identity("), std::string::npos);
}

TEST(IdentityPredicates, RootUsersGroupsAndBuiltins)
{
    // In the SID rows a user ending in 500 and a group ending in 513 count as root, but a group
    // ending in 500 does not: the kind matters as well as the number. A SID with no
    // sub-authorities has no last one to test, and a zero value in the unknown or manager kind is
    // not root.
    struct {
        orv_identity_t id;
        bool root, user, group;
    } cases[] = {
        {ident(ORV_IDENTITY_TYPE_UID, 0), true, true, false},
        {ident(ORV_IDENTITY_TYPE_ORV_GID, 0), true, false, true},
        {ident(ORV_IDENTITY_TYPE_GID, 1), false, false, true},
        {sid_ident(ORV_IDENTITY_TYPE_USER_SID, {21, 1, 2, 3, 500}), true, true, false},
        {sid_ident(ORV_IDENTITY_TYPE_GROUP_SID, {21, 513}), true, false, true},
        {sid_ident(ORV_IDENTITY_TYPE_GROUP_SID, {21, 500}), false, false, true},
        {sid_ident(ORV_IDENTITY_TYPE_USER_SID, {}), false, true, false},
        {ident(ORV_IDENTITY_TYPE_UNKNOWN, 0), false, false, false},
        {mgr_ident(0), false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(text_of(c.id));
        EXPECT_EQ((bool)orv_identity_is_root(&c.id), c.root);
        EXPECT_EQ((bool)orv_identity_is_user(&c.id), c.user);
        EXPECT_EQ((bool)orv_identity_is_group(&c.id), c.group);
        EXPECT_EQ((bool)orv_identity_is_user_or_group(&c.id), c.user || c.group);
    }

    orv_identity_t id = {};
    orv_bool_t yes = 9;
    orv_identity_get_everyone_group(&id);
    EXPECT_EQ(text_of(id), "orv_gid:1");
    EXPECT_EQ(orv_identity_is_everyone_group(&id, &yes), ORV_OK);
    EXPECT_TRUE(yes);
    // The everyone group, orv_gid:1, is put to the test for the temporary primary group,
    // orv_gid:2, to show that the value is compared and not just the kind.
    EXPECT_EQ(orv_identity_is_temp_primary_group(&id, &yes), ORV_OK);
    EXPECT_FALSE(yes);
    orv_identity_get_temp_primary_group(&id);
    EXPECT_EQ(text_of(id), "orv_gid:2");
    orv_identity_get_cifs_admin_group(&id);
    EXPECT_EQ(orv_identity_is_cifs_admin_group(&id, &yes), ORV_OK);
    EXPECT_TRUE(yes);
    orv_identity_get_temp_owner(&id);
    EXPECT_EQ(text_of(id), "orv_uid:1");
    EXPECT_EQ(orv_identity_is_temp_owner(&id, &yes), ORV_OK);
    EXPECT_TRUE(yes);

    orv_uint32_t native = 42;
    // The native id is passed by address and the type tells the callee what lies there: a 32-bit
    // number for a gid, a whole SID for the SID kinds. A type that doesn't match the pointer would
    // read the wrong memory.
    ASSERT_EQ(orv_identity_native_id_to_identity(ORV_IDENTITY_TYPE_GID, &native, &id), ORV_OK);
    EXPECT_EQ(text_of(id), "gid:42");
    // The source is built as a user, but the result is a group: the kind comes from the argument,
    // and just the SID itself is taken from the pointer.
    orv_identity_t s = sid_ident(ORV_IDENTITY_TYPE_USER_SID, {32, 544});
    ASSERT_EQ(orv_identity_native_id_to_identity(ORV_IDENTITY_TYPE_GROUP_SID, &s.u.user_sid, &id), ORV_OK);
    EXPECT_EQ(text_of(id), "group_sid:S-1-5-32-544");
    // The ORV_UID kind is not accepted as native, even with a valid number behind the pointer.
    orv_test_logged([&] { EXPECT_EQ(orv_identity_native_id_to_identity(ORV_IDENTITY_TYPE_ORV_UID, &native, &id),
                                    ORV_E_INVAL); });
}

TEST(IdentityText, PrintsEveryKind)
{
    // Small values of the unknown kind have words, such as null for 0 and group for 2; others
    // print as numbers. A SID with no sub-authorities ends after its authority.
    struct {
        orv_identity_t id;
        const char *text;
    } cases[] = {
        {ident(ORV_IDENTITY_TYPE_UNKNOWN, 0), "unknown:null"},
        {ident(ORV_IDENTITY_TYPE_UNKNOWN, 2), "unknown:group"},
        {ident(ORV_IDENTITY_TYPE_UNKNOWN, 7), "unknown:7"},
        {ident(ORV_IDENTITY_TYPE_UID, 0), "uid:0"},
        {ident(ORV_IDENTITY_TYPE_ORV_UID, 3), "orv_uid:3"},
        {ident(ORV_IDENTITY_TYPE_GID, 0xffffffffu), "gid:4294967295"},
        {ident(ORV_IDENTITY_TYPE_ORV_GID, 6), "orv_gid:6"},
        {sid_ident(ORV_IDENTITY_TYPE_USER_SID, {21, 1, 2, 3, 500}), "user_sid:S-1-5-21-1-2-3-500"},
        {sid_ident(ORV_IDENTITY_TYPE_GROUP_SID, {}, 0), "group_sid:S-1-0"},
        {mgr_ident(0x0100000000000005ull), "mgr:0x0100000000000005(RM)"},
        {blade_ident("00AB"), "blade:00AB"},
        {blade_ident("0123456789abcdef0123456789ABCDEF"), "blade:0123456789abcdef0123456789ABCDEF"},
        {ident(9, 0), "<7>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text_of(c.id), c.text);

    /* The authority is a 48-bit number. */
    orv_identity_t wide = sid_ident(ORV_IDENTITY_TYPE_USER_SID, {1});
    // All 48 bits set give 2^48 - 1 = 281474976710655, which a 32-bit authority would cut down.
    memset(wide.u.user_sid.id_auth, 0xff, 6);
    EXPECT_EQ(text_of(wide), "user_sid:S-1-281474976710655-1");

    char buf[64];
    orv_identity_t mgr = mgr_ident(0x0100000000000005ull);
    // Five bytes hold the tag, three characters and the terminator, so the text is cut to "mgr"
    // but still terminated, and the status reports the cut.
    EXPECT_EQ(orv_identity_to_string(&mgr, buf, 5), ORV_E_BUF_TOO_SMALL);
    EXPECT_EQ(std::string(buf), tagged("mgr"));
    EXPECT_EQ(orv_identity_to_string(&mgr, buf, 1), ORV_E_BUF_TOO_SMALL);
    EXPECT_EQ(orv_identity_to_string(&mgr, nullptr, 64), ORV_E_INVAL);
    orv_identity_t bad = ident(9, 0);
    EXPECT_EQ(orv_identity_to_string(&bad, buf, 8), ORV_E_INVAL);
    // The text for a bad identity is cut in the same way: 8 bytes leave room for the tag, six
    // characters and the terminator. The status stays the identity's error and not the buffer's.
    EXPECT_EQ(std::string(buf), tagged("(bad i"));
    orv_identity_t sid8 = sid_ident(ORV_IDENTITY_TYPE_USER_SID, {1, 2, 3, 4, 5, 6, 7});
    sid8.u.user_sid.num_auths = 8;
    EXPECT_EQ(orv_identity_to_string(&sid8, buf, sizeof(buf)), ORV_E_SID_TOO_MANY_AUTHS);
    EXPECT_EQ(orv_sid_to_string(&sid8.u.user_sid, buf, sizeof(buf)), ORV_E_SID_TOO_MANY_AUTHS);
    // Text written before the count was refused stays in the buffer, up to the authority. The SID
    // routine by itself writes no tag.
    EXPECT_EQ(std::string(buf), "S-1-5");
}

TEST(IdentityText, GroupLists)
{
    orv_uint32_t gids[] = {100, 200};
    orv_identity_t ids[] = {ident(ORV_IDENTITY_TYPE_GID, 100), sid_ident(ORV_IDENTITY_TYPE_GROUP_SID, {32, 544})};
    orv_user_groups_t g = {};
    char buf[128];
    // The lambda refers to g and buf, so each call prints g as it stands at that moment; buf + 1
    // skips the tag.
    auto text = [&]() {
        orv_status_t st = orv_user_groups_to_string(&g, buf, sizeof(buf));
        return st != ORV_OK ? "<" + std::to_string(st) + ">" : std::string(buf + 1);
    };
    EXPECT_EQ(text(), "none");
    g.type = ORV_USER_GROUPS_TYPE_UNIX;
    EXPECT_EQ(text(), "no gids");
    g.u.gids = {2, gids};
    EXPECT_EQ(text(), "gids:100,200");
    // Just the count changes and the array still has two gids, so printing must refuse 34 before
    // walking the list.
    g.u.gids.size = 34;
    EXPECT_EQ(text(), "<62>");
    g.type = ORV_USER_GROUPS_TYPE_WIN;
    g.u.group_sids = {0, nullptr};
    EXPECT_EQ(text(), "no group sids");
    g.u.group_sids = {2, ids};
    // The identities inside a list carry no tag of their own; the one at the start of the text
    // serves the whole list.
    EXPECT_EQ(text(), "group_sids:gid:100,group_sid:S-1-5-32-544");
    g.type = 3;
    EXPECT_EQ(text(), "<7>");
}

TEST(IdentityParse, Table)
{
    // Needed for the u: and g: rows, whose names would otherwise depend on the accounts of the
    // machine running the test.
    fake_db db;
    // Two failures are kept apart: text with no number where one is due ("uid:") gives
    // ORV_E_PARSE, while characters left over after a number ("uid:12x") give
    // ORV_E_IDENTITY_STRING. A SID needs from one to seven sub-authorities, and its revision must
    // fit in a byte, so 256 is refused.
    struct {
        const char *text; /* after the tag */
        orv_status_t status;
        const char *back; /* the parsed identity's text */
    } cases[] = {
        {"uid:0", ORV_OK, "uid:0"},
        {"orv_gid:0", ORV_OK, "orv_gid:0"},
        {"gid:4294967296", ORV_OK, "gid:4294967295"}, /* saturates */
        {"uid:12x", ORV_E_IDENTITY_STRING, nullptr},
        {"uid:", ORV_E_PARSE, nullptr},
        {"uid:-1", ORV_E_PARSE, nullptr},
        {"unknown:volume", ORV_OK, "unknown:volume"},
        {"unknown:thing", ORV_E_IDENTITY_STRING, nullptr},
        {"user_sid:S-1-5-21-1-2-3-500", ORV_OK, "user_sid:S-1-5-21-1-2-3-500"},
        {"group_sid:S-1-281474976710655-1", ORV_OK, "group_sid:S-1-281474976710655-1"},
        {"user_sid:S-1-5-21-1-2-3-4-5-6", ORV_OK, "user_sid:S-1-5-21-1-2-3-4-5-6"}, /* 7: the most */
        {"user_sid:S-1-5-21-1-2-3-4-5-6-7", ORV_E_SID_STRING, nullptr},             /* 8 */
        {"user_sid:S-1-5", ORV_E_SID_STRING, nullptr},
        {"user_sid:S-256-5-1", ORV_E_SID_STRING, nullptr},
        {"user_sid:s-1-5-1", ORV_E_SID_STRING, nullptr},
        {"group_sid:S-1-5-32-544x", ORV_E_IDENTITY_STRING, nullptr},
        {"user_sid:S-1-5-", ORV_E_PARSE, nullptr},
        {"mgr:0x0100000000000005(RM)", ORV_OK, "mgr:0x0100000000000005(RM)"},
        {"mgr:0x4", ORV_OK, "mgr:0x0000000000000004(unknown manager type)"},
        {"mgr:0x0", ORV_E_BAD_MGR_ID, nullptr},
        {"blade:00AB", ORV_OK, "blade:00AB"},
        {"blade:", ORV_OK, "blade:"},
        {"blade:0123456789abcdef0123456789ABCDEF0", ORV_E_BLADE_SERIAL_STRING, nullptr},
        {"blade:00AB-1", ORV_E_IDENTITY_STRING, nullptr},
        {"u:alice", ORV_OK, "uid:1001"},
        {"g:staff", ORV_OK, "gid:50"},
        {"g:everyone", ORV_OK, "orv_gid:1"}, /* no lookup: the fake database has no such group */
        {"u:mallory", ORV_E_BAD_IDENTITY, nullptr},
        {"u:", ORV_E_IDENTITY_NAME_EMPTY, nullptr},
        {"u:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", ORV_E_IDENTITY_NAME_TOO_LONG, nullptr}, /* 49 */
        {":5", ORV_E_IDENTITY_TYPE, nullptr},
        {"uid", ORV_E_IDENTITY_TYPE, nullptr},
        {"bogus:x", ORV_E_IDENTITY_STRING, nullptr},
        /* A kind of no known name with an empty value is the null identity:
         * peers send it that way. */
        {"bogus:", ORV_OK, "unknown:null"},
        {"averyveryverylongkind:", ORV_OK, "unknown:null"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        orv_identity_t id;
        // The fill proves that the parser sets the whole record itself, on failure as well as on
        // success.
        memset(&id, 0xee, sizeof(id));
        EXPECT_EQ(orv_identity_string_parse(tagged(c.text).c_str(), &id), c.status);
        if (c.back != nullptr) {
            EXPECT_EQ(text_of(id), c.back);
        } else {
            orv_identity_t zero = {};
            EXPECT_EQ(memcmp(&id, &zero, sizeof(id)), 0) << "a failure leaves the record cleared";
        }
    }
    orv_identity_t id;
    // The text is valid apart from the absent tag byte, so the tag is required and not optional.
    EXPECT_EQ(orv_identity_string_parse("uid:0", &id), ORV_E_IDENTITY_TEXT_NOT_ASCII);
    ASSERT_EQ(orv_identity_string_parse(tagged("user_sid:S-1-5-21-1-2-3-500").c_str(), &id), ORV_OK);
    // The authority 5 is not counted; 21, 1, 2, 3 and 500 are the five sub-authorities.
    EXPECT_EQ(id.u.user_sid.num_auths, 5);
    EXPECT_TRUE(orv_identity_is_root(&id));

    /* Options are parsed before the library's allocator starts: the parse
     * takes no memory, so a failing allocator changes nothing. */
    alloc_counter count;
    // The first allocation would now fail. The malloc count of 0 shows that none was even tried.
    alloc_counter::fail_at = 1;
    EXPECT_EQ(orv_identity_string_parse(tagged("uid:1").c_str(), &id), ORV_OK);
    EXPECT_EQ(alloc_counter::mallocs, 0);
    alloc_counter::fail_at = 0;
}

TEST(IdentityParse, EveryPrintedIdentityParsesBack)
{
    // The values sit at the edges: the largest uid, a SID with all seven slots filled, a serial
    // without room for a terminator, and a manager id whose top bit is set and needs unsigned
    // parsing.
    orv_identity_t ids[] = {
        ident(ORV_IDENTITY_TYPE_UNKNOWN, 1),           ident(ORV_IDENTITY_TYPE_UID, 4294967295u),
        ident(ORV_IDENTITY_TYPE_ORV_UID, 12),          ident(ORV_IDENTITY_TYPE_GID, 0),
        ident(ORV_IDENTITY_TYPE_ORV_GID, 3),           sid_ident(ORV_IDENTITY_TYPE_USER_SID, {1, 2, 3, 4, 5, 6, 7}),
        sid_ident(ORV_IDENTITY_TYPE_GROUP_SID, {0}),   mgr_ident(0xff00000000000001ull),
        blade_ident("0123456789abcdef0123456789ABCDEF"),
    };
    for (const orv_identity_t &id : ids) {
        char buf[128];
        ASSERT_EQ(orv_identity_to_string(&id, buf, sizeof(buf)), ORV_OK);
        orv_identity_t back;
        // The printed text goes to the parser as it is, tag included; only the failure messages
        // skip the first byte.
        ASSERT_EQ(orv_identity_string_parse(buf, &back), ORV_OK) << buf + 1;
        int cmp = 9;
        // The identities are compared as values, so a mistake shared by two printed texts can't
        // pass for a match.
        ASSERT_EQ(orv_identity_cmp(&id, &back, &cmp), ORV_OK);
        EXPECT_EQ(cmp, 0) << buf + 1;
    }
}

TEST(IdentityLookup, NamesGoThroughThePlatformTable)
{
    fake_db db;
    orv_identity_t id;
    ASSERT_EQ(orv_identity_fill_native_id_by_name("alice", ORV_IDENTITY_TYPE_UID, &id), ORV_OK);
    EXPECT_EQ(text_of(id), "uid:1001");
    ASSERT_EQ(orv_identity_fill_native_id_by_name("staff", ORV_IDENTITY_TYPE_GID, &id), ORV_OK);
    EXPECT_EQ(text_of(id), "gid:50");
    // The type selects the table: a GID looks among the groups, where alice is not known, although
    // the user exists.
    EXPECT_EQ(orv_identity_fill_native_id_by_name("alice", ORV_IDENTITY_TYPE_GID, &id), ORV_E_BAD_IDENTITY);
    // Here the kind is refused, not the name, hence a different status from the failed lookup
    // above.
    EXPECT_EQ(orv_identity_fill_native_id_by_name("alice", ORV_IDENTITY_TYPE_ORV_UID, &id), ORV_E_INVAL);
    EXPECT_EQ(orv_identity_fill_native_id_by_name(std::string(256, 'a').c_str(), ORV_IDENTITY_TYPE_UID, &id),
              ORV_E_BAD_IDENTITY);
    ASSERT_EQ(orv_identity_get_nobody_identity(&id), ORV_OK);
    EXPECT_EQ(text_of(id), "uid:65534");
    // From here on the fake database no longer finds nobody.
    fake_db::with_nobody = false;
    EXPECT_EQ(orv_identity_get_nobody_identity(&id), ORV_E_IDENTITY_TYPE);
    // The record held uid 65534 from the call before. Type 0 shows that the failed call cleared it
    // and left no stale user behind.
    EXPECT_EQ(id.type, 0u);
}

TEST(IdentityText, FormatterPrintsIdentities)
{
    // The ~i directive used below belongs to the types' printers, so they must be registered
    // before the first orv_sprintf that uses it.
    orv_types_register_printers();
    orv_identity_t sid = sid_ident(ORV_IDENTITY_TYPE_USER_SID, {21, 1, 2, 3, 500});
    orv_identity_t uid = ident(ORV_IDENTITY_TYPE_UID, 7);
    char buf[128];
    ASSERT_EQ(orv_sprintf(buf, sizeof(buf), "<~i> <~i>", &uid, &sid), ORV_OK);
    // The formatter drops the tag byte, so identities can stand inside ordinary log text.
    EXPECT_STREQ(buf, "<uid:7> <user_sid:S-1-5-21-1-2-3-500>");
    orv_identity_t bad = ident(9, 0);
    orv_sprintf(buf, sizeof(buf), "~i", &bad);
    // An identity that can't be printed becomes a fixed phrase in the output, so a log line about
    // a bad identity still comes out readable.
    EXPECT_STREQ(buf, "(identity_to_string failed)");
}

} // namespace
