/* Storage-node (brick) messages of the realm-management set: sizes,
 * offsets and zero gaps against the documented layouts, the refusals of
 * address codes that name no arm, and the memory family's shapes. */
#include "tests/rm/common/orv_rm_mgr_test_kit.h"

namespace orv_rm_mgr_brick_wire_test {

using namespace orv_rm_test;

/* A fixed record's bytes, marshalled over a buffer of 0xAA: a gap the
 * codec leaves unwritten shows. */
template <typename T, size_t N>
bytes_t fixed_bytes(void (*marshall)(const T *, orv_otw_t *), const T &v)
{
    // The marshall function receives no length, so N must be the record's full wire size; a
    // smaller N would let it write past the array.
    orv_otw_t out[N];
    memset(out, 0xAA, N);
    marshall(&v, out);
    return bytes_t(out, out + N);
}

// Sources are filled with 0xFF and the output with 0xAA, so a gap that reads zero was written by
// the codec: it was neither skipped nor copied from the struct's padding.
TEST(RmMgrBrickWire, FixedRequestsPlaceTheirMembersAndWriteTheirGapsAsZero)
{
    orv_rm_brick_reinit_rpc_args_v1_t reinit;
    memset(&reinit, 0xFF, sizeof(reinit));
    reinit.target_mgr = 0x0102030405060708ull, reinit.reinit_arg1 = 0x11, reinit.reinit_arg2 = 0x2122232425262728ull;
    bytes_t b = fixed_bytes<orv_rm_brick_reinit_rpc_args_v1_t, 56>(orv_rm_brick_reinit_rpc_args_v1_t_marshall, reinit);
    EXPECT_EQ(at(b, 0, 8), reinit.target_mgr);
    EXPECT_EQ(b[8], 0x11);
    EXPECT_EQ(b[9], 0xFF); /* the serial, copied whole */
    // The one-byte member at 8 and the 32-byte serial end at 40. The next member is eight bytes
    // wide and starts at 48, which leaves a gap of seven.
    EXPECT_TRUE(zeros(b, 41, 47));
    EXPECT_EQ(at(b, 48, 8), reinit.reinit_arg2);

    orv_rm_brick_list_per_chunk_fast_rpc_args_v1_t list;
    memset(&list, 0xFF, sizeof(list));
    list.selector = 2, list.db_serial = {0x31323334, 0x41424344};
    b = fixed_bytes<orv_rm_brick_list_per_chunk_fast_rpc_args_v1_t, 52>(
        orv_rm_brick_list_per_chunk_fast_rpc_args_v1_t_marshall, list);
    EXPECT_EQ(b[8], 2);
    // The same serial ends at 40 here too, but four-byte words follow at 44, so the gap is three
    // bytes.
    EXPECT_TRUE(zeros(b, 41, 43));
    EXPECT_EQ(at(b, 44, 4), 0x31323334u);
    EXPECT_EQ(at(b, 48, 4), 0x41424344u);

    orv_rm_debug_brick_poll_result_set_rpc_args_v1_t poll;
    memset(&poll, 0xFF, sizeof(poll));
    poll.result_set_arg1 = 0x5A;
    b = fixed_bytes<orv_rm_debug_brick_poll_result_set_rpc_args_v1_t, 172>(
        orv_rm_debug_brick_poll_result_set_rpc_args_v1_t_marshall, poll);
    EXPECT_EQ(b[168], 0x5A);
    // The last member is a single byte at 168, and the record is still filled with zeros to 172.
    EXPECT_TRUE(zeros(b, 169, 171));

    orv_rm_brick_lookup_rpc_args_v1_t look;
    memset(&look, 0xFF, sizeof(look));
    look.flags = 0x0102, look.brick_type = 7, look.shelf_slot = 0x0A0B0C0D, look.boot_state = 3;
    memcpy(look.dataserial_prev, "PREV", 4);
    b = fixed_bytes<orv_rm_brick_lookup_rpc_args_v1_t, 164>(orv_rm_brick_lookup_rpc_args_v1_t_marshall, look);
    EXPECT_EQ(at(b, 8, 2), 0x0102u);
    EXPECT_EQ(b[74], 7);
    // A one-byte gap brings shelf_slot to 108; three more after boot_state bring realm_id to 116.
    EXPECT_TRUE(zeros(b, 107, 107));
    EXPECT_EQ(at(b, 108, 4), 0x0A0B0C0Du);
    EXPECT_EQ(b[112], 3);
    EXPECT_TRUE(zeros(b, 113, 115));
    EXPECT_EQ(at(b, 116, 8), ~0ull); /* realm_id */
    // realm_id takes 16 bytes from 116, so the previous serial starts at 132 and its 32 bytes end
    // the record at 164.
    EXPECT_EQ(memcmp(b.data() + 132, "PREV", 4), 0);

    orv_rm_realm_set_desired_ure_mode_rpc_args_v1_t ure = {9, 4};
    b = fixed_bytes<orv_rm_realm_set_desired_ure_mode_rpc_args_v1_t, 12>(
        orv_rm_realm_set_desired_ure_mode_rpc_args_v1_t_marshall, ure);
    EXPECT_EQ(b[8], 4);
    EXPECT_TRUE(zeros(b, 9, 11));

    /* And back: the members, not the gaps. */
    orv_rm_brick_lookup_rpc_args_v1_t again;
    // The target starts as zero while the source was mostly 0xFF, so a member that unmarshalling
    // forgets would differ. Wire bytes are compared because padding inside the two structs may
    // differ in memory.
    memset(&again, 0, sizeof(again));
    bytes_t lb = fixed_bytes<orv_rm_brick_lookup_rpc_args_v1_t, 164>(orv_rm_brick_lookup_rpc_args_v1_t_marshall, look);
    orv_rm_brick_lookup_rpc_args_v1_t_unmarshall(lb.data(), &again);
    bytes_t back = fixed_bytes<orv_rm_brick_lookup_rpc_args_v1_t, 164>(orv_rm_brick_lookup_rpc_args_v1_t_marshall, again);
    EXPECT_EQ(back, lb);
}

// The sizes are read from the descriptors without encoding anything, so a wrong otw_size shows
// here even if the marshaller itself is right.
TEST(RmMgrBrickWire, FixedRecordSizes)
{
    struct {
        const orv_codec_desc_t *desc;
        size_t wire;
    } cases[] = {
        {&orv_rm_brick_get_rpc_args_v1_t_codec_desc, 40},
        {&orv_rm_brick_exhume_rpc_args_v1_t_codec_desc, 40},
        {&orv_rm_brick_remove_rpc_args_v1_t_codec_desc, 40},
        {&orv_rm_brick_jettison_rpc_args_v1_t_codec_desc, 44},
        {&orv_rm_brick_reinit_rpc_args_v1_t_codec_desc, 56},
        {&orv_rm_brick_list_per_chunk_fast_rpc_args_v1_t_codec_desc, 52},
        {&orv_rm_brick_lookup_rpc_args_v1_t_codec_desc, 164},
        {&orv_rm_brick_request_poll_rpc_args_v1_t_codec_desc, 16},
        {&orv_rm_debug_brick_poll_result_set_rpc_args_v1_t_codec_desc, 172},
        {&orv_rm_realm_set_desired_ure_mode_rpc_args_v1_t_codec_desc, 12},
        {&orv_rm_brick_activate_rpc_res_v1_t_codec_desc, 36},
        {&orv_rm_brick_grant_addr_rpc_res_v1_t_codec_desc, 4},
        {&orv_rm_brick_flags_update_rpc_res_v1_t_codec_desc, 4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.desc->otw_size, c.wire) << c.desc->name;
}

// The address sits in the middle of the record, at 144, and everything behind it moves with its
// size. The record has no variable arrays, so a copy needs no extra block.
TEST(RmMgrBrickWire, GrantRequestFollowsItsAddress)
{
    orv_rm_brick_grant_addr_rpc_args_v1_t g;
    memset(&g, 0, sizeof(g));
    g.brick_type = 5, g.brick_shelf_slot_no = 12;
    g.lease_granted_time = {0x100, 0x101}, g.lease_length = {0x200, 0x201};
    g.boot_state = 0x33, g.grant_addr_flags = 0xC0FFEE;
    for (orv_uint32_t type : {0u, 1u, 2u}) {
        SCOPED_TRACE(type);
        g.primary_addr = addr(type, 80);
        bytes_t b = encode(&orv_rm_brick_grant_addr_rpc_args_v1_t_codec_desc, &g);
        // Codes 0 and 1 take 12 wire bytes and code 2 takes 28, so the message is 180 or 196 bytes
        // long.
        size_t a = type == 2 ? 28 : 12;
        ASSERT_EQ(b.size(), 168 + a);
        EXPECT_EQ(b[72], 5);
        EXPECT_TRUE(zeros(b, 137, 139));
        EXPECT_EQ(at(b, 140, 4), 12u);
        EXPECT_EQ(at(b, 144, 4), type);
        // Behind the address come two eight-byte times, boot_state at 160 + a with three zero
        // bytes, and the flags at 164 + a. For code 2 the flags therefore lie at 192.
        EXPECT_EQ(at(b, 144 + a, 4), 0x100u);
        EXPECT_EQ(at(b, 152 + a, 4), 0x200u);
        EXPECT_EQ(b[160 + a], 0x33);
        EXPECT_TRUE(zeros(b, 161 + a, 163 + a));
        EXPECT_EQ(at(b, 164 + a, 4), 0xC0FFEEu);
        // The start value of 9 makes sure that the zero below was written by the call.
        size_t core = 9;
        EXPECT_EQ(orv_rm_brick_grant_addr_rpc_args_v1_t_get_size_core(&g, &core), ORV_OK);
        EXPECT_EQ(core, 0u);
        pool_count count;
        orv_rm_brick_grant_addr_rpc_args_v1_t *copy = nullptr;
        ASSERT_EQ(orv_rm_brick_grant_addr_rpc_args_v1_t_dup(&g, &copy, &core), ORV_OK);
        EXPECT_EQ(pool_count::mallocs, 1u); /* the record, no block */
        // Encoding the copy again compares its members through the wire form, which leaves struct
        // padding out of the comparison.
        EXPECT_EQ(encode(&orv_rm_brick_grant_addr_rpc_args_v1_t_codec_desc, copy), b);
        // The typed free releases what the members own, here nothing; the record that dup
        // allocated is returned separately with its own size.
        orv_rm_brick_grant_addr_rpc_args_v1_t_free(copy);
        orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_MAIN);
        EXPECT_TRUE(pool_count::balanced());
    }
    // g still holds code 2 from the last pass, hence 168 + 28 bytes, with the flags at 164 + 28.
    EXPECT_EQ(encode(&orv_rm_brick_grant_addr_rpc_args_v1_t_codec_desc, &g).size(), 196u);
    EXPECT_EQ(at(encode(&orv_rm_brick_grant_addr_rpc_args_v1_t_codec_desc, &g), 192, 4), 0xC0FFEEu);
}

// Both messages put a counted array of 32-byte serials at offset 12, and the members behind it
// shift by 32 for each serial. Their limits differ: activate refuses 129, while the flags update
// accepts 1500.
TEST(RmMgrBrickWire, ActivateAndFlagsUpdateRequestsFollowTheirSerials)
{
    // One more than the flags update accepts, so the refused count of 1501 still matches real
    // entries.
    orv_brick_serial_t serials[1501];
    memset(serials, 0x5E, sizeof(serials));
    orv_rm_brick_activate_rpc_args_v1_t act;
    memset(&act, 0, sizeof(act));
    memcpy(act.shelf_id, "SHELF", 5);
    act.activate_arg1 = 0x11, act.activate_arg2 = 0x2222222222222222ull, act.activate_arg3 = 0x33;
    bytes_t b = encode(&orv_rm_brick_activate_rpc_args_v1_t_codec_desc, &act);
    // Without serials the shelf id follows the zero count at 12 and ends at 43. The three
    // arguments then start at 44, 52 and 60, with a zero gap at 48.
    ASSERT_EQ(b.size(), 64u);
    EXPECT_EQ(at(b, 8, 4), 0u);
    EXPECT_EQ(memcmp(b.data() + 12, "SHELF", 5), 0);
    EXPECT_EQ(at(b, 44, 4), 0x11u);
    EXPECT_TRUE(zeros(b, 48, 51));
    EXPECT_EQ(at(b, 52, 8), act.activate_arg2);
    EXPECT_EQ(at(b, 60, 4), 0x33u);
    act.dataserials = {1, serials};
    b = encode(&orv_rm_brick_activate_rpc_args_v1_t_codec_desc, &act);
    ASSERT_EQ(b.size(), 96u);
    EXPECT_EQ(at(b, 8, 4), 1u);
    EXPECT_EQ(b[12], 0x5E);
    // The single serial moves this argument from 52 to 84 and the total from 64 to 96.
    EXPECT_EQ(at(b, 84, 8), act.activate_arg2);
    // Only the count changes; the pointer still leads to 1501 entries, more than the 129
    // announced.
    act.dataserials.size = 129;
    size_t size = 7;
    EXPECT_EQ(orv_rm_brick_activate_rpc_args_v1_t_get_size(&act, &size), ORV_E_CODEC_ARRAY_MAX);

    orv_rm_brick_flags_update_rpc_args_v1_t fl;
    memset(&fl, 0, sizeof(fl));
    fl.flags_arg1 = 1, fl.flags_arg2 = 2;
    EXPECT_EQ(encode(&orv_rm_brick_flags_update_rpc_args_v1_t_codec_desc, &fl).size(), 20u);
    fl.dataserials = {1500, serials};
    b = encode(&orv_rm_brick_flags_update_rpc_args_v1_t_codec_desc, &fl);
    // 1500 serials of 32 bytes are 48000, and the 20 fixed bytes make up the rest. The two flag
    // words follow the array at 12 + 48000.
    ASSERT_EQ(b.size(), 48020u);
    EXPECT_EQ(at(b, 48012, 4), 1u);
    EXPECT_EQ(at(b, 48016, 4), 2u);
    fl.dataserials.size = 1501;
    // Set to a nonzero value again so that the check below shows a refusal writing zero instead of
    // leaving the caller's number.
    size = 7;
    orv_test_log_capture quiet;
    EXPECT_EQ(orv_rm_brick_flags_update_rpc_args_v1_t_get_size(&fl, &size), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(size, 0u);
}

// A node record without aliases decodes entirely into the caller's struct, and a list without
// nodes still carries its count, cursor serial and three database serials.
TEST(RmMgrBrickWire, GetAndListRepliesCarryNodeRecords)
{
    orv_rm_brick_get_rpc_res_v1_t get;
    memset(&get, 0, sizeof(get));
    get.brick_info = brick(ORV_NET_ADDR_TYPE_IPV4);
    bytes_t b = encode(&orv_rm_brick_get_rpc_res_v1_t_codec_desc, &get);
    ASSERT_EQ(b.size(), 428u);
    EXPECT_EQ(memcmp(b.data() + 4, "DS-0001", 7), 0);
    pool_count count;
    orv_rm_brick_get_rpc_res_v1_t dec;
    // Nonzero start values show that the decoder itself writes the null pointer and the zero size
    // when no block is needed.
    void *block = (void *)1;
    size_t block_size = 1;
    ASSERT_EQ(orv_codec_decode(&orv_rm_brick_get_rpc_res_v1_t_codec_desc, b.data(), b.data() + b.size(), &dec, &block,
                               &block_size, nullptr),
              ORV_OK);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(block_size, 0u);
    EXPECT_EQ(pool_count::mallocs, 0u);
    EXPECT_EQ(dec.brick_info.brick_memory_size_mb, 4096u);

    orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t list;
    memset(&list, 0, sizeof(list));
    list.count_returned = 0x10, list.end_of_list = 1;
    memcpy(list.dataserial, "NEXT", 4);
    list.db_serial = {1, 2}, list.db_serial_2 = {3, 4}, list.db_serial_3 = {5, 6};
    b = encode(&orv_rm_brick_list_per_chunk_fast_rpc_res_v1_t_codec_desc, &list);
    // Four words take 16 bytes, the serial 32 and the three pairs 8 each: 16 + 32 + 24 = 72.
    ASSERT_EQ(b.size(), 72u);
    EXPECT_EQ(at(b, 4, 4), 0u);
    EXPECT_EQ(at(b, 8, 4), 0x10u);
    EXPECT_EQ(at(b, 12, 4), 1u);
    EXPECT_EQ(memcmp(b.data() + 16, "NEXT", 4), 0);
    // Reading a pair as one little-endian number checks both words at once: {1, 2} gives 1 in the
    // low half and 2 in the high half.
    EXPECT_EQ(at(b, 48, 8), 0x0000000200000001ull);
    EXPECT_EQ(at(b, 56, 8), 0x0000000400000003ull);
    EXPECT_EQ(at(b, 64, 8), 0x0000000600000005ull);
}

// The four arguments hold consecutive values, 0xA1 to 0xA4, so a loop can check their order. mgrs
// stays empty, which keeps the second address at a predictable offset.
orv_rm_brick_lookup_rpc_res_v1_t lookup_reply(orv_uint32_t first)
{
    orv_rm_brick_lookup_rpc_res_v1_t r;
    memset(&r, 0, sizeof(r));
    r.addr1 = addr(first, 1);
    memcpy(r.realm_name, "realm", 5);
    r.lookup_arg1 = 0xA1, r.lookup_arg2 = 0xA2, r.lookup_arg3 = 0xA3, r.lookup_arg4 = 0xA4;
    r.addr2 = addr(ORV_NET_ADDR_TYPE_IPV4, 2);
    memset(&r.realm_id, 0x77, sizeof(r.realm_id));
    return r;
}

TEST(RmMgrBrickWire, LookupReplyLaysItsMembersAfterEachAddress)
{
    for (orv_uint32_t first : {1u, 2u}) {
        SCOPED_TRACE(first);
        orv_rm_brick_lookup_rpc_res_v1_t r = lookup_reply(first);
        bytes_t b = encode(&orv_rm_brick_lookup_rpc_res_v1_t_codec_desc, &r);
        // d is the growth of the first address, 28 - 12 = 16 for code 2; the second address stays
        // IPv4 in both passes.
        size_t d = first == 2 ? 16 : 0;
        ASSERT_EQ(b.size(), 116 + d);
        EXPECT_EQ(at(b, 4, 4), first);
        EXPECT_EQ(memcmp(b.data() + 16 + d, "realm", 5), 0);
        // The name's field runs from 16 to 65, and two zero bytes align the mgrs count at 68.
        EXPECT_TRUE(zeros(b, 66 + d, 67 + d));
        EXPECT_EQ(at(b, 68 + d, 4), 0u);
        for (size_t i = 0; i < 4; i++)
            EXPECT_EQ(at(b, 72 + d + 4 * i, 4), 0xA1 + i);
        EXPECT_EQ(at(b, 88 + d, 4), 1u);
        // Only the first half of the 16-byte realm_id is compared; it starts after the second
        // address's 12 bytes and ends the message at 116 + d.
        EXPECT_EQ(at(b, 100 + d, 8), 0x7777777777777777ull);
    }
}

TEST(RmMgrBrickWire, LookupReplyWithASecondAddressOfNoArmIsRefusedBeforeAnyBlock)
{
    orv_rm_brick_lookup_rpc_res_v1_t r = lookup_reply(1);
    bytes_t b = encode(&orv_rm_brick_lookup_rpc_res_v1_t_codec_desc, &r);
    // With a 12-byte first address and no mgrs entries, offset 88 is the low byte of the second
    // address's code. Everything before it is valid, so the decoder must get that far before it
    // can refuse.
    b[88] = 3;
    const orv_otw_t *p = b.data();
    size_t core = 9, wire_size = 9;
    // The refusal is expected from the sizing pass, from unmarshalling without a block, and from
    // the full decode, which must report it before it allocates.
    EXPECT_EQ(orv_rm_brick_lookup_rpc_res_v1_t_get_size_otw_internal(&p, &core, &wire_size, b.data() + b.size()),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    orv_rm_brick_lookup_rpc_res_v1_t dec;
    EXPECT_EQ(orv_rm_brick_lookup_rpc_res_v1_t_unmarshall_internal(&p, &dec, nullptr, 0, nullptr, nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    pool_count count;
    void *block = nullptr;
    size_t block_size = 0;
    EXPECT_EQ(orv_codec_decode(&orv_rm_brick_lookup_rpc_res_v1_t_codec_desc, b.data(), b.data() + b.size(), &dec,
                               &block, &block_size, nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(pool_count::mallocs, 0u);
    /* The sender's side refuses the same record. */
    r.addr2.type = 3;
    EXPECT_EQ(orv_rm_brick_lookup_rpc_res_v1_t_get_size(&r, &core), ORV_E_CODEC_BAD_DISCRIMINATOR);
}

// The template decides how many addresses each mgrs entry gets and which code each carries, while
// the codes of the reply's own two addresses are separate arguments.
TEST(RmMgrBrickWire, LookupReplyAllocationTakesShapesAndRefusesBadCodes)
{
    orv_net_addr_t addrs[3] = {addr(1), addr(2), addr(0)};
    // The first entry borrows addrs[0] and addrs[1], the second addrs[2], so later edits to addrs
    // change the template.
    orv_mgr_id_and_addr_v2_t mgrs[2] = {{11, {2, addrs}}, {12, {1, addrs + 2}}};
    pool_count count;
    orv_rm_brick_lookup_rpc_res_v1_t *r = nullptr;
    ASSERT_EQ(orv_rm_brick_lookup_rpc_res_v1_t_alloc(2, 2, mgrs, 1, &r), ORV_OK);
    EXPECT_EQ(r->addr1.type, 2u);
    EXPECT_EQ(r->addr2.type, 1u);
    ASSERT_EQ(r->mgrs.size, 2u);
    auto *block = (orv_uint8_t *)r->mgrs.data;
    // One block holds everything: both entries first, then the first entry's two addresses, then
    // the second's one. That is why the second entry's pointer is the first's plus two.
    EXPECT_EQ((orv_uint8_t *)r->mgrs.data[0].addrs.data, block + 2 * sizeof(orv_mgr_id_and_addr_v2_t));
    EXPECT_EQ(r->mgrs.data[1].addrs.data, r->mgrs.data[0].addrs.data + 2);
    EXPECT_EQ(r->mgrs.data[0].addrs.data[1].type, 2u);
    EXPECT_EQ(r->mgrs.data[1].addrs.size, 1u);
    orv_rm_brick_lookup_rpc_res_v1_t_free(r);
    orv_free(r, sizeof(*r), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_TRUE(pool_count::balanced());

    /* A template address that names no arm: 2031, nothing kept. */
    addrs[1].type = 3;
    r = nullptr;
    // A null r asks alloc to create the record. After a refusal r must still be null and whatever
    // was taken must have been given back.
    EXPECT_EQ(orv_rm_brick_lookup_rpc_res_v1_t_alloc(1, 2, mgrs, 1, &r), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(r, nullptr);
    EXPECT_TRUE(pool_count::balanced());
    orv_rm_brick_lookup_rpc_res_v1_t mine, before;
    memset(&mine, 0x3C, sizeof(mine));
    before = mine;
    // A non-null r offers the caller's own record instead. The 0x3C pattern and the copy in before
    // show that a refusal leaves that record and the pointer unchanged.
    r = &mine;
    EXPECT_EQ(orv_rm_brick_lookup_rpc_res_v1_t_alloc(1, 2, mgrs, 1, &r), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(r, &mine);
    EXPECT_EQ(memcmp(&mine, &before, sizeof(mine)), 0);
    EXPECT_TRUE(pool_count::balanced());
}

// Each of the two address arguments is tried with code 3, first with a record to be allocated and
// then with one supplied by the caller. Both stop the program, unlike a bad code in the template,
// which is returned as an error.
TEST(RmMgrBrickWireDeath, LookupReplyAllocationWithAnAddressCodeOfNoArmStops)
{
    orv_rm_brick_lookup_rpc_res_v1_t *r = nullptr;
    ORV_RM_EXPECT_PANIC(orv_rm_brick_lookup_rpc_res_v1_t_alloc(3, 0, nullptr, 1, &r),
                        "invalid type code for union orv_net_addr_v2_u");
    orv_rm_brick_lookup_rpc_res_v1_t mine;
    r = &mine;
    ORV_RM_EXPECT_PANIC(orv_rm_brick_lookup_rpc_res_v1_t_alloc(1, 0, nullptr, 3, &r),
                        "invalid type code for union orv_net_addr_v2_u");
}

TEST(RmMgrBrickWire, GetReplyWithAnAliasSubnetOfNoArmIsNotCopied)
{
    // The second argument of alias becomes the subnet's code. Only the second alias is bad, so
    // copying has to look beyond the first.
    orv_net_addr_config_t aliases[2] = {alias(1, 1), alias(2, 3)};
    orv_rm_brick_get_rpc_res_v1_t get;
    memset(&get, 0, sizeof(get));
    get.brick_info = brick(ORV_NET_ADDR_TYPE_IPV4, 2, aliases);
    pool_count count;
    orv_rm_brick_get_rpc_res_v1_t *copy = nullptr;
    size_t size = 5;
    EXPECT_EQ(orv_rm_brick_get_rpc_res_v1_t_dup(&get, &copy, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(copy, nullptr);
    EXPECT_TRUE(pool_count::balanced());
    orv_rm_brick_get_rpc_res_v1_t mine;
    memset(&mine, 0, sizeof(mine));
    // The update reply's copy function accepts the get reply's type, so both replies share one
    // struct. After the refusal the target must not be left pointing at a released block.
    EXPECT_EQ(orv_rm_brick_update_rpc_res_v1_t_dup_simple(&get, &mine), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(mine.brick_info.addr_aliases.data, nullptr);
    EXPECT_TRUE(pool_count::balanced());

    /* Valid codes: the aliases follow the record in one block. */
    aliases[1].subnet.type = 2;
    ASSERT_EQ(orv_rm_brick_get_rpc_res_v1_t_dup(&get, &copy, &size), ORV_OK);
    // The reported size covers only the block with the two aliases, not the record, which is why
    // the record is released by its own call below.
    EXPECT_EQ(size, 2 * sizeof(orv_net_addr_config_t));
    EXPECT_EQ(copy->brick_info.addr_aliases.data[1].subnet.type, 2u);
    orv_rm_brick_get_rpc_res_v1_t_free(copy);
    orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_TRUE(pool_count::balanced());
}

} // namespace orv_rm_mgr_brick_wire_test
