/*
 * The security operation set's records: wire sizes at the group limit,
 * bounded measuring of received records, the token's padding and limit,
 * the 44-byte identity records, and allocation and duplication of the
 * records with a group list.
 */
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_identity.h"
#include "rpc/api/orv_rpc_status.h"
#include "rpc/sec/orv_sec_ops_mem.h"
#include "tests/support/orv_test_env.h"

namespace {

// Exercises the record codecs directly on local buffers, with no binding or connection. The
// encoding tests follow one order: measure the record, provide a buffer of that size, marshall
// through a cursor, then compare bytes or read the record back. Buffers are often filled with a
// non-zero pattern first, so that padding and reserved bytes pass only if marshalling writes them.
// Calls expected to fail at a limit usually run inside orv_test_logged, which hands back the log
// text for checking.
typedef orv_sec_unix_send_uid_rpc_args_v2_t args_t;

// The measured size becomes both the buffer length and the limit given to marshalling, so the two
// must agree to the byte. If measuring fails, the result is empty and *st holds the reason;
// callers check *st before using the bytes.
std::vector<orv_uint8_t> marshall_args(const args_t *a, orv_status_t *st)
{
    size_t size = 0;
    *st = orv_sec_unix_send_uid_rpc_args_v2_t_get_size(a, &size);
    if (*st != ORV_OK)
        return {};
    std::vector<orv_uint8_t> out(size);
    orv_otw_t *cursor = out.data();
    size_t written = 0;
    *st = orv_sec_unix_send_uid_rpc_args_v2_t_marshall_internal(a, &cursor, size, &written);
    EXPECT_EQ(written, size);
    return out;
}

TEST(SecOps, GroupArgumentsWireSizes)
{
    // The wire size is 40 bytes of user identity, 8 bytes of group header, then the list: 4 bytes
    // per gid or 40 per identity. Three gids give 40 + 8 + 12 = 60, and 33 identities give 48 +
    // 1320 = 1368. The header is present even for NONE, hence 48. Both list types accept 33
    // entries and refuse 34.
    struct {
        orv_user_groups_type_t type;
        orv_rpc_arrdim_t count;
        orv_status_t want;
        size_t wire;
    } cases[] = {
        {ORV_USER_GROUPS_TYPE_UNIX, 3, ORV_OK, 60},
        {ORV_USER_GROUPS_TYPE_NONE, 0, ORV_OK, 48},
        {ORV_USER_GROUPS_TYPE_WIN, 33, ORV_OK, 1368},
        {ORV_USER_GROUPS_TYPE_UNIX, 33, ORV_OK, 40 + 8 + 33 * 4},
        {ORV_USER_GROUPS_TYPE_WIN, 34, ORV_E_CODEC_ARRAY_MAX, 0},
        {ORV_USER_GROUPS_TYPE_UNIX, 34, ORV_E_CODEC_ARRAY_MAX, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " count " << c.count);
        // The record only points at these vectors, so they must live until the last use of a in
        // this pass.
        std::vector<orv_identity_t> sids(c.count);
        std::vector<orv_uint32_t> gids(c.count);
        for (orv_rpc_arrdim_t i = 0; i < c.count; i++) {
            sids[i].type = ORV_IDENTITY_TYPE_GID;
            sids[i].u.gid = 1000 + i;
            gids[i] = 1000 + i;
        }
        args_t a = {};
        a.user.type = ORV_IDENTITY_TYPE_UID;
        a.user.u.uid = 501;
        a.groups.type = c.type;
        if (c.type == ORV_USER_GROUPS_TYPE_UNIX)
            a.groups.u.gids = {c.count, gids.data()};
        else if (c.type == ORV_USER_GROUPS_TYPE_WIN)
            a.groups.u.group_sids = {c.count, sids.data()};
        size_t core = 0;
        orv_status_t st;
        // Only the core measuring is captured here; marshall_args below repeats the refusal
        // through the wire measuring, outside the capture.
        std::string log = orv_test_logged([&] {
            EXPECT_EQ(orv_sec_unix_send_uid_rpc_args_v2_t_get_size_core(&a, &core), c.want);
        });
        std::vector<orv_uint8_t> wire = marshall_args(&a, &st);
        EXPECT_EQ(st, c.want);
        if (c.want != ORV_OK) {
            EXPECT_NE(log.find("size 34 > max 33"), std::string::npos) << log;
            continue;
        }
        ASSERT_EQ(wire.size(), c.wire);
        /* The received form measures and reads back to the same record. */
        const orv_otw_t *p = wire.data();
        size_t rcore = 0, rwire = 0;
        // The same p goes on to unmarshall, so measuring must leave it at the start of the record.
        ASSERT_EQ(orv_sec_unix_send_uid_rpc_args_v2_t_get_size_otw_internal(&p, &rcore, &rwire, p + wire.size()),
                  ORV_OK);
        EXPECT_EQ(rwire, c.wire);
        EXPECT_EQ(rcore, core);
        // The extra byte gives block.data() real storage even when rcore is 0; unmarshall is still
        // told only rcore.
        std::vector<orv_uint8_t> block(rcore + 1);
        args_t back = {};
        size_t used_wire = 0, used_core = 0;
        ASSERT_EQ(orv_sec_unix_send_uid_rpc_args_v2_t_unmarshall_internal(&p, &back, block.data(), rcore, &used_wire,
                                                                         &used_core),
                  ORV_OK);
        EXPECT_EQ(used_wire, c.wire);
        EXPECT_EQ(back.user.u.uid, 501u);
        EXPECT_EQ(back.groups.type, c.type);
        if (c.type == ORV_USER_GROUPS_TYPE_WIN) {
            EXPECT_EQ(back.groups.u.group_sids.data[c.count - 1].u.gid, 1000 + c.count - 1);
        }
        if (c.type == ORV_USER_GROUPS_TYPE_UNIX) {
            // Index 2 exists in both accepted UNIX rows, with 3 and 33 gids.
            EXPECT_EQ(back.groups.u.gids.data[2], 1002u);
        }
    }
}

TEST(SecOps, TruncatedArgumentsAreShortPackets)
{
    orv_uint32_t gids[3] = {1, 2, 3};
    args_t a = {};
    a.user.type = ORV_IDENTITY_TYPE_UID;
    a.groups.type = ORV_USER_GROUPS_TYPE_UNIX;
    a.groups.u.gids = {3, gids};
    orv_status_t st;
    std::vector<orv_uint8_t> wire = marshall_args(&a, &st);
    ASSERT_EQ(st, ORV_OK);
    // The whole record is 60 bytes. 30 cuts inside the 40-byte user identity, 44 halfway through
    // the 8-byte group header, and 59 one byte before the end of the last gid.
    for (size_t cut : {30, 44, 59}) {
        const orv_otw_t *p = wire.data();
        size_t core = 0, size = 0;
        EXPECT_EQ(orv_sec_unix_send_uid_rpc_args_v2_t_get_size_otw_internal(&p, &core, &size, p + cut),
                  ORV_RPC_E_PACKET_TOO_SMALL)
            << cut;
    }
}

TEST(SecOps, TokenPadsAndRefusesOversize)
{
    // One byte over the token limit, so the oversize case below still describes memory that
    // exists.
    orv_uint8_t bytes[1025];
    memset(bytes, 0xAB, sizeof(bytes));
    orv_sec_token_t tok = {5, bytes};
    size_t size = 0;
    ASSERT_EQ(orv_sec_token_t_get_size(&tok, &size), ORV_OK);
    ASSERT_EQ(size, 12u);
    orv_uint8_t out[12];
    memset(out, 0xFF, sizeof(out));
    orv_otw_t *cursor = out;
    size_t written = 0;
    ASSERT_EQ(orv_sec_token_t_marshall_internal(&tok, &cursor, sizeof(out), &written), ORV_OK);
    // A 4-byte little-endian size and 5 data bytes make 9, padded with zeros to 12, the next
    // multiple of 4.
    const orv_uint8_t want[12] = {5, 0, 0, 0, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0, 0, 0};
    EXPECT_EQ(0, memcmp(out, want, sizeof(want)));

    tok.size = 1025;
    std::string log = orv_test_logged([&] { EXPECT_EQ(orv_sec_token_t_get_size(&tok, &size), ORV_E_CODEC_ARRAY_MAX); });
    EXPECT_NE(log.find("orv_rpc: orv_sec_token_t_get_size: size 1025 > max 1024"), std::string::npos) << log;
    orv_sec_token_t *alloc = nullptr;
    orv_test_logged([&] { EXPECT_EQ(orv_sec_token_t_alloc(1025, &alloc), ORV_E_CODEC_ARRAY_MAX); });
    EXPECT_EQ(alloc, nullptr);
}

TEST(SecOps, IdentityRecordsAre44Bytes)
{
    orv_sec_loopback_send_identity_rpc_args_v1_t a = {};
    a.caller.type = ORV_IDENTITY_TYPE_UID;
    a.caller.u.uid = 0x01020304;
    orv_sec_loopback_send_identity_rpc_args_v1_t_otw_t w;
    memset(w, 0xEE, sizeof(w));
    ASSERT_EQ(orv_sec_loopback_send_identity_rpc_args_v1_t_marshall(&a, w), ORV_OK);
    static_assert(sizeof(w) == 44);
    // Identity fields are big-endian, unlike the token size and the result record below: type 1 is
    // 0, 0, 0, 1 and the uid follows as 1, 2, 3, 4.
    const orv_uint8_t head[8] = {0, 0, 0, 1, 1, 2, 3, 4};
    EXPECT_EQ(0, memcmp(w, head, 8));
    EXPECT_EQ(0, w[40] | w[41] | w[42] | w[43]);
    w[42] = 0x55; /* reserved bytes are ignored when read */
    orv_sec_loopback_send_identity_rpc_args_v1_t back;
    ASSERT_EQ(orv_sec_loopback_send_identity_rpc_args_v1_t_unmarshall(w, &back), ORV_OK);
    EXPECT_EQ(back.caller.u.uid, 0x01020304u);
    // An unknown identity type is an error return when marshalling, whereas the alloc function at
    // the end of the last test dies on it.
    a.caller.type = 9;
    orv_test_logged([&] { EXPECT_EQ(orv_sec_loopback_send_identity_rpc_args_v1_t_marshall(&a, w), ORV_E_INVAL); });

    orv_sec_unix_send_uid_rpc_res_v1_t res = {7, 0x1122334455667788ull};
    orv_sec_unix_send_uid_rpc_res_v1_t_otw_t rw;
    memset(rw, 0xEE, sizeof(rw));
    orv_sec_unix_send_uid_rpc_res_v1_t_marshall(&res, rw);
    // The 4-byte status is followed by 4 zero bytes, so the 64-bit session id starts at offset 8;
    // both are little-endian.
    const orv_uint8_t rwant[16] = {7, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    EXPECT_EQ(0, memcmp(rw, rwant, 16));
    static_assert(sizeof(orv_sec_win_get_challenge_rpc_res_v1_t_otw_t) == 24);
    static_assert(sizeof(orv_sec_win_send_response_rpc_args_v1_t_otw_t) == 56);
}

TEST(SecOps, AllocAndDupOfGroupArguments)
{
    orv_sec_nokrb5_send_caller_rpc_args_v1_t *a = nullptr;
    // The gid count, 99, is ignored because the type is WIN, even though it exceeds 33; only the
    // identity count, 2, sizes the list.
    ASSERT_EQ(orv_sec_nokrb5_send_caller_rpc_args_v1_t_alloc(ORV_IDENTITY_TYPE_UID, ORV_USER_GROUPS_TYPE_WIN, 99, 2, &a),
              ORV_OK);
    ASSERT_EQ(a->groups.u.group_sids.size, 2u);
    a->groups.u.group_sids.data[1].type = ORV_IDENTITY_TYPE_GID;
    a->groups.u.group_sids.data[1].u.gid = 77;
    orv_sec_nokrb5_send_caller_rpc_args_v1_t *copy = nullptr;
    // Starts non-zero so that the size must come from dup. It counts the bytes of the list alone,
    // not of the record.
    size_t size = 1;
    ASSERT_EQ(orv_sec_nokrb5_send_caller_rpc_args_v1_t_dup(a, &copy, &size), ORV_OK);
    EXPECT_EQ(size, 2 * sizeof(orv_identity_t));
    EXPECT_EQ(copy->groups.u.group_sids.data[1].u.gid, 77u);
    EXPECT_NE(copy->groups.u.group_sids.data, a->groups.u.group_sids.data);
    // The record's own free function releases the group list and leaves the record, which is freed
    // after it. The list goes first because it is reached through the record.
    for (auto *r : {a, copy}) {
        orv_sec_nokrb5_send_caller_rpc_args_v1_t_free(r);
        orv_free(r, sizeof(*r), ORV_MEM_POOL_ID__ORV_MAIN);
    }

    // With no groups there is no list to copy: dup reports 0 bytes and the copy needs only its
    // record freed.
    orv_sec_nokrb5_send_caller_rpc_args_v1_t none = {};
    copy = nullptr;
    ASSERT_EQ(orv_sec_nokrb5_send_caller_rpc_args_v1_t_dup(&none, &copy, &size), ORV_OK);
    EXPECT_EQ(size, 0u);
    orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_MAIN);

    EXPECT_EQ(orv_sec_unix_send_uid_rpc_args_v1_t_alloc(ORV_IDENTITY_TYPE_UID, ORV_USER_GROUPS_TYPE_UNIX, 1, 0, nullptr),
              ORV_E_INVAL);
    orv_sec_unix_send_uid_rpc_args_v1_t *big = nullptr;
    orv_test_logged([&] {
        EXPECT_EQ(orv_sec_unix_send_uid_rpc_args_v1_t_alloc(ORV_IDENTITY_TYPE_UID, ORV_USER_GROUPS_TYPE_UNIX, 34, 0, &big),
                  ORV_E_CODEC_ARRAY_MAX);
    });
    EXPECT_EQ(big, nullptr);
    // The statement runs in a child process, so redirecting stdout there does not affect this one.
    // The death check matches only stderr, and dup2 sends anything printed to stdout there too.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            orv_sec_unix_send_uid_rpc_args_v1_t_alloc(9, ORV_USER_GROUPS_TYPE_NONE, 0, 0, &big);
        },
        "invalid type code for union orv_identity_u");
}

}  // namespace
