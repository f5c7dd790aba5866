/* Blob, address-alias, status-monitor and mount messages of the
 * realm-management set: keys copied whole, values to their maximum, alias
 * ranges, the address-bearing mount and status requests whose members
 * move with the address, empty listings, and the unset address code. */
#include <memory>

#include "tests/rm/common/orv_rm_mgr_test_kit.h"

namespace orv_rm_mgr_blob_wire_test {

using namespace orv_rm_test;

// The delete request starts as 0xEE and its key receives only seven bytes, ending in a NUL, so key
// bytes 7 to 31 stay 0xEE. Comparing 32 bytes on the wire then shows that the codec treats the key
// as a fixed block: one that stopped at the NUL or cleared the tail would fail.
TEST(RmMgrBlobWire, BlobKeysTravelWhole)
{
    // The two key requests differ by the flags word: 8 bytes of target_mgr and 32 of key give 40
    // for get, and 4 more give 44 for delete.
    expect_wire_sizes({
        {&orv_rm_blob_get_rpc_args_v1_t_codec_desc, 40},
        {&orv_rm_blob_delete_rpc_args_v1_t_codec_desc, 44},
        {&orv_rm_addr_alias_get_rpc_args_v1_t_codec_desc, 8},
        {&orv_rm_statd_state_get_rpc_args_v1_t_codec_desc, 20},
        {&orv_rm_statd_state_get_rpc_res_v1_t_codec_desc, 8},
        {&orv_rm_statd_state_set_rpc_args_v1_t_codec_desc, 20},
        {&orv_rm_statd_mon_set_rpc_res_v1_t_codec_desc, 16},
        {&orv_rm_statd_mon_list_per_chunk_fast_rpc_args_v1_t_codec_desc, 44},
        {&orv_rm_mount_add_rpc_res_v1_t_codec_desc, 16},
        {&orv_rm_blob_set_rpc_res_v1_t_codec_desc, 4},
        {&orv_rm_mount_del_rpc_res_v1_t_codec_desc, 4},
    });
    orv_rm_blob_delete_rpc_args_v1_t del;
    memset(&del, 0xEE, sizeof(del));
    del.target_mgr = 1;
    memcpy(del.key, "piece.\0", 7);
    del.flags = 1;
    bytes_t b = encode(&orv_rm_blob_delete_rpc_args_v1_t_codec_desc, &del);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(memcmp(b.data() + 8, del.key, 32), 0);
    // Offset 39 is the key's last byte, 8 + 31, and still holds the fill.
    EXPECT_EQ(b[39], 0xEE);
    EXPECT_EQ(at(b, 40, 4), 1u);
    orv_rm_blob_get_rpc_args_v1_t get;
    memcpy(get.key, del.key, 32);
    get.target_mgr = 1;
    b = encode(&orv_rm_blob_get_rpc_args_v1_t_codec_desc, &get);
    ASSERT_EQ(b.size(), 40u);
    EXPECT_EQ(memcmp(b.data() + 8, del.key, 32), 0);

    orv_rm_statd_mon_set_rpc_res_v1_t mr = {3, 0x0102030405060708ull};
    b = marshal_over(&orv_rm_statd_mon_set_rpc_res_v1_t_codec_desc, &mr);
    // The status takes bytes 0 to 3 and alias_id starts at 8, so bytes 4 to 7 are a gap that has
    // to go out as zero.
    EXPECT_TRUE(zeros(b, 4, 7));
    EXPECT_EQ(at(b, 8, 8), mr.alias_id);
    orv_rm_statd_state_get_rpc_args_v1_t sg = {1, 0x21, 0x22};
    b = encode(&orv_rm_statd_state_get_rpc_args_v1_t_codec_desc, &sg);
    EXPECT_EQ(at(b, 8, 8), 0x21u);
    EXPECT_EQ(at(b, 16, 4), 0x22u);
}

// A value travels as a four-byte count, its bytes, and zeros up to the next multiple of four. The
// maximum of 54000 bytes is checked on both the sending and the receiving side.
TEST(RmMgrBlobWire, BlobValuesArePaddedAndBounded)
{
    orv_byte_t five[5] = {1, 2, 3, 4, 5};
    orv_rm_blob_set_rpc_args_v1_t set;
    memset(&set, 0, sizeof(set));
    set.value = {5, five};
    bytes_t b = encode(&orv_rm_blob_set_rpc_args_v1_t_codec_desc, &set);
    // The value's count sits at 40, after target_mgr and the key. 40 + 4 + 5 makes 49, which
    // rounds up to 52 and leaves 49 to 51 as padding.
    ASSERT_EQ(b.size(), 52u);
    EXPECT_EQ(at(b, 40, 4), 5u);
    EXPECT_EQ(memcmp(b.data() + 44, five, 5), 0);
    EXPECT_TRUE(zeros(b, 49, 51));

    const bytes_t empty = {0x09, 0, 0, 0, 0, 0, 0, 0};
    orv_rm_blob_get_rpc_res_v1_t dec;
    // A non-null start value means the null seen after decoding must have been written by the
    // decoder, which takes no block for an empty value.
    void *block = (void *)1;
    size_t block_size = 1;
    ASSERT_EQ(decode(&orv_rm_blob_get_rpc_res_v1_t_codec_desc, empty, &dec, &block, &block_size), ORV_OK);
    EXPECT_EQ(dec.status, 9u);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(dec.value.size, 0u);

    // One byte more than the maximum is allocated, so the refused length of 54001 further down
    // still describes real memory.
    auto big = std::make_unique<orv_byte_t[]>(54001);
    memset(big.get(), 0x5A, 54001);
    set.value = {54000, big.get()};
    size_t size = 0;
    ASSERT_EQ(orv_rm_blob_set_rpc_args_v1_t_get_size(&set, &size), ORV_OK);
    // 54000 is already a multiple of four, so no padding is added.
    EXPECT_EQ(size, 40 + 4 + 54000u);
    orv_rm_blob_get_rpc_res_v1_t res = {0, {54000, big.get()}};
    b = encode(&orv_rm_blob_get_rpc_res_v1_t_codec_desc, &res);
    ASSERT_EQ(decode(&orv_rm_blob_get_rpc_res_v1_t_codec_desc, b, &dec, &block, &block_size), ORV_OK);
    EXPECT_EQ(block_size, 54000u);
    orv_rm_blob_get_rpc_res_v1_t_free(&dec);

    orv_test_log_capture quiet;
    set.value = {54001, big.get()};
    EXPECT_EQ(orv_rm_blob_set_rpc_args_v1_t_get_size(&set, &size), ORV_E_CODEC_ARRAY_MAX);
    // The count is little-endian: 0xD2F1 is 54001, one more than the 0xD2F0 encoded before, and
    // its two upper bytes are already zero.
    b[4] = 0xF1, b[5] = 0xD2; /* 54001 announced */
    // The buffer grows to hold 54001 bytes padded to 54004. With enough input present, the refusal
    // can only come from the maximum and not from a short message.
    b.resize(4 + 4 + 54004);
    // Counting starts after the earlier decode, whose block would otherwise show up. Zero
    // allocations then means that the announced count is checked before memory is taken for it.
    pool_count count;
    EXPECT_EQ(decode(&orv_rm_blob_get_rpc_res_v1_t_codec_desc, b, &dec, &block, &block_size),
              ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(pool_count::mallocs, 0u);
}

// 91 ranges pass through encode and decode, while 92 are refused by the decoder and by the
// sender's sizing.
TEST(RmMgrBlobWire, AliasRangesAreBoundedAt91)
{
    // The array has one element more than the limit, so the 92 passed to get_size at the end are
    // all real entries.
    orv_rm_addr_alias_range_t ranges[92];
    memset(ranges, 0, sizeof(ranges));
    for (orv_rm_addr_alias_range_t &r : ranges)
        r.start_addr = addr(ORV_NET_ADDR_TYPE_IPV4), r.end_addr = addr(ORV_NET_ADDR_TYPE_IPV4);
    // Only the last accepted element, index 90, is marked, so finding the 7 after decoding shows
    // that the array was read to its end.
    ranges[90].brick_type = 7;
    orv_rm_addr_alias_get_rpc_res_v1_t res = {0, {91, ranges}};
    bytes_t b = encode(&orv_rm_addr_alias_get_rpc_res_v1_t_codec_desc, &res);
    orv_rm_addr_alias_get_rpc_res_v1_t dec;
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(decode(&orv_rm_addr_alias_get_rpc_res_v1_t_codec_desc, b, &dec, &block, &block_size), ORV_OK);
    // The block is exactly the array, because a range keeps its addresses inside its own record.
    EXPECT_EQ(block_size, 91 * sizeof(orv_rm_addr_alias_range_t));
    EXPECT_EQ(dec.ranges.data[90].brick_type, 7);
    orv_rm_addr_alias_get_rpc_res_v1_t_free(&dec);

    /* 92 announced, with one more range's bytes behind them. */
    size_t one = (b.size() - 8) / 91;
    bytes_t more(b.begin(), b.end());
    // The first 8 bytes are status and count, so the rest divided by 91 is one range's wire size.
    // Repeating the last range gives the decoder enough bytes for 92 and leaves the limit as the
    // only reason to refuse.
    more.insert(more.end(), b.end() - one, b.end());
    more[4] = 92;
    orv_test_log_capture quiet;
    pool_count count;
    EXPECT_EQ(decode(&orv_rm_addr_alias_get_rpc_res_v1_t_codec_desc, more, &dec, &block, &block_size),
              ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(pool_count::mallocs, 0u);
    orv_rm_addr_alias_set_rpc_args_v1_t set = {1, {92, ranges}};
    size_t size = 0;
    EXPECT_EQ(orv_rm_addr_alias_set_rpc_args_v1_t_get_size(&set, &size), ORV_E_CODEC_ARRAY_MAX);
}

// There is no terminating NUL; the length 10 travels separately as the path's count.
orv_uint8_t path10[10] = {'/', 'e', 'x', 'p', 'o', 'r', 't', '/', 'a', 'b'};

// Members get distinct values so that a swapped pair shows on the wire. The path is borrowed from
// path10, which has static storage, so the returned record stays valid after the call but does not
// own its path.
orv_rm_mount_del_rpc_args_v1_t mount(orv_uint32_t addr_type)
{
    orv_rm_mount_del_rpc_args_v1_t m;
    memset(&m, 0, sizeof(m));
    m.target_mgr = 1, m.client_id = 0x11, m.client_addr = addr(addr_type, 2049);
    m.mount_type = 0x21, m.mount_path = {10, path10}, m.flags = 0x31;
    return m;
}

// Members behind the address have no fixed offset: an IPv4 address takes 12 wire bytes and an IPv6
// address 28. Members behind the path also shift with its padded length.
TEST(RmMgrBlobWire, MountRequestsMoveWithTheAddressAndPath)
{
    orv_rm_mount_del_rpc_args_v1_t m = mount(ORV_NET_ADDR_TYPE_IPV4);
    // Add carries the first five members of delete in the same order and lacks only the flags,
    // which is why its 48 bytes must equal the start of the delete message.
    orv_rm_mount_add_rpc_args_v1_t add = {m.target_mgr, m.client_id, m.client_addr, m.mount_type, m.mount_path};
    bytes_t b = encode(&orv_rm_mount_add_rpc_args_v1_t_codec_desc, &add);
    // 8 + 8 + 12 for the address + 4 + 4 for the path's count + 10 makes 46, padded to 48.
    ASSERT_EQ(b.size(), 48u);
    EXPECT_EQ(at(b, 16, 4), (orv_uint64_t)ORV_NET_ADDR_TYPE_IPV4);
    EXPECT_EQ(at(b, 20, 4), 0x0a000001u);
    EXPECT_EQ(at(b, 28, 4), 0x21u);
    EXPECT_EQ(at(b, 32, 4), 10u);
    EXPECT_EQ(memcmp(b.data() + 36, path10, 10), 0);
    EXPECT_TRUE(zeros(b, 46, 47));
    bytes_t d = encode(&orv_rm_mount_del_rpc_args_v1_t_codec_desc, &m);
    ASSERT_EQ(d.size(), 52u);
    EXPECT_EQ(memcmp(d.data(), b.data(), 48), 0);
    EXPECT_EQ(at(d, 48, 4), 0x31u);

    pool_count count;
    orv_rm_mount_del_rpc_args_v1_t dec;
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(decode(&orv_rm_mount_del_rpc_args_v1_t_codec_desc, d, &dec, &block, &block_size), ORV_OK);
    // The block holds the path's 10 bytes; the two padding bytes stay on the wire. The decoder
    // still has to step over them to find the flags at 48.
    EXPECT_EQ(block_size, 10u);
    EXPECT_EQ(dec.flags, 0x31u);
    orv_rm_mount_del_rpc_args_v1_t_free(&dec);
    EXPECT_TRUE(pool_count::balanced());

    for (orv_uint32_t type : {ORV_NET_ADDR_TYPE_IPV4, ORV_NET_ADDR_TYPE_IPV6}) {
        orv_rm_mount_list_per_chunk_fast_rpc_args_v1_t l;
        // The fill makes any padding copied from memory visible as 0xCC, where bytes 12 to 15 must
        // be zero.
        memset(&l, 0xCC, sizeof(l));
        l.target_mgr = 1, l.filter_flags = 0x41, l.client_id = 0x42, l.client_addr = addr(type);
        l.mount_type = 0x43, l.cursor = {0x44, 0x45, 0x46}, l.db_serial = {0x47, 0x48};
        b = encode(&orv_rm_mount_list_per_chunk_fast_rpc_args_v1_t_codec_desc, &l);
        // A is the address's wire size. The cursor, for example, starts at 28 + A, which is 40 for
        // IPv4 and 56 for IPv6.
        const size_t A = type == ORV_NET_ADDR_TYPE_IPV4 ? 12 : 28;
        ASSERT_EQ(b.size(), 56 + A);
        EXPECT_EQ(at(b, 8, 4), 0x41u);
        EXPECT_TRUE(zeros(b, 12, 15));
        EXPECT_EQ(at(b, 16, 8), 0x42u);
        EXPECT_EQ(at(b, 24 + A, 4), 0x43u);
        EXPECT_EQ(at(b, 28 + A, 8), 0x44u);
        EXPECT_EQ(at(b, 44 + A, 4), 0x46u);
        EXPECT_EQ(at(b, b.size() - 8, 4), 0x47u);
        EXPECT_EQ(at(b, b.size() - 4, 4), 0x48u);
    }
    // The last pass used IPv6, so b holds 56 + 28 bytes.
    EXPECT_EQ(b.size(), 84u);

    orv_rm_statd_mon_set_rpc_args_v1_t sm = {1, 0x51, addr(ORV_NET_ADDR_TYPE_IPV6), 1};
    b = encode(&orv_rm_statd_mon_set_rpc_args_v1_t_codec_desc, &sm);
    ASSERT_EQ(b.size(), 20 + 28u);
    EXPECT_EQ(at(b, 44, 4), 1u);
}

TEST(RmMgrBlobWire, EmptyListingsAre44BytesWithoutABlock)
{
    /* status, zero count, count_returned, end_of_list, cursor, serial */
    bytes_t b(44, 0);
    // One buffer serves both listings because their empty layouts agree. The serial's hi word is
    // at 36 and its lo word at 40.
    b[0] = 0x01, b[12] = 0x01, b[16] = 0x61, b[32] = 0x63, b[36] = 0x71, b[40] = 0x72;
    orv_rm_statd_mon_list_per_chunk_fast_rpc_res_v1_t s;
    orv_rm_mount_list_per_chunk_fast_rpc_res_v1_t m;
    pool_count count;
    void *block = (void *)1;
    size_t block_size = 1;
    ASSERT_EQ(decode(&orv_rm_statd_mon_list_per_chunk_fast_rpc_res_v1_t_codec_desc, b, &s, &block, &block_size),
              ORV_OK);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(s.end_of_list, 1u);
    EXPECT_EQ(s.cursor.alias_id, 0x61u);
    EXPECT_EQ(s.cursor.mount_index, 0x63u);
    EXPECT_EQ(s.db_serial.lo, 0x72u);
    // The first decode cleared the pointer, so it is set again to make the second null meaningful.
    block = (void *)1;
    ASSERT_EQ(decode(&orv_rm_mount_list_per_chunk_fast_rpc_res_v1_t_codec_desc, b, &m, &block, &block_size),
              ORV_OK);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(m.db_serial.hi, 0x71u);
    EXPECT_EQ(pool_count::mallocs, 0u);

    /* Two mounts: their records, then each one's path, in the block. */
    orv_rm_mount_info_t mounts[2];
    memset(mounts, 0, sizeof(mounts));
    mounts[0].client_addr = addr(ORV_NET_ADDR_TYPE_IPV4), mounts[0].mount_path = {10, path10};
    mounts[1].client_addr = addr(ORV_NET_ADDR_TYPE_IPV6), mounts[1].mount_path = {3, path10};
    m.mounts = {2, mounts};
    b = encode(&orv_rm_mount_list_per_chunk_fast_rpc_res_v1_t_codec_desc, &m);
    // Decoding into the record just encoded replaces its pointer to the local array with the new
    // block, so the later free releases pool memory and not the stack array.
    ASSERT_EQ(decode(&orv_rm_mount_list_per_chunk_fast_rpc_res_v1_t_codec_desc, b, &m, &block, &block_size),
              ORV_OK);
    // The extra 13 are the two paths, 10 + 3 bytes, packed without padding.
    EXPECT_EQ(block_size, 2 * sizeof(orv_rm_mount_info_t) + 13);
    EXPECT_EQ(memcmp(m.mounts.data[1].mount_path.data, path10, 3), 0);
    orv_rm_mount_list_per_chunk_fast_rpc_res_v1_t_free(&m);
    EXPECT_TRUE(pool_count::balanced());
}

// The unset code has no wire form, so sizing refuses it, yet copying and freeing in memory must
// accept it.
TEST(RmMgrBlobWire, AnUnsetAddressIsCopiedAndFreed)
{
    orv_rm_statd_mon_set_rpc_args_v1_t sm = {1, 0x51, addr(ORV_NET_ADDR_TYPE_ALL_ONES), 1};
    size_t size = 0;
    EXPECT_EQ(orv_rm_statd_mon_set_rpc_args_v1_t_get_size(&sm, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    pool_count count;
    orv_rm_statd_mon_set_rpc_args_v1_t mine, *copy = &mine;
    // The record holds no pointers, so the caller can pass null for the variable block. Freeing
    // the copy accordingly touches no pool.
    ASSERT_EQ(orv_rm_statd_mon_set_rpc_args_v1_t_dup_noalloc(&sm, &copy, nullptr), ORV_OK);
    EXPECT_EQ(mine.client_addr.type, ORV_NET_ADDR_TYPE_ALL_ONES);
    orv_rm_statd_mon_set_rpc_args_v1_t_free(&mine);
    EXPECT_EQ(pool_count::mallocs + pool_count::frees, 0u);

    /* A range whose subnet is unset: the copy's block goes back whole. */
    orv_rm_addr_alias_range_t range;
    memset(&range, 0, sizeof(range));
    range.start_addr = addr(ORV_NET_ADDR_TYPE_IPV4), range.end_addr = addr(ORV_NET_ADDR_TYPE_ALL_ONES);
    range.range_subnet.type = ORV_NET_ADDR_TYPE_ALL_ONES;
    orv_rm_addr_alias_get_rpc_res_v1_t res = {0, {1, &range}}, out;
    orv_rm_addr_alias_get_rpc_res_v1_t *op = &out;
    // With dup_noalloc the caller supplies both parts: op names a record on the stack and var a
    // block for one range. The block comes from the main pool because freeing the copy hands it
    // back there.
    void *var = orv_malloc(sizeof(range), ORV_MEM_POOL_ID__ORV_MAIN);
    ASSERT_EQ(orv_rm_addr_alias_get_rpc_res_v1_t_dup_noalloc(&res, &op, var), ORV_OK);
    EXPECT_EQ(out.ranges.data[0].range_subnet.type, ORV_NET_ADDR_TYPE_ALL_ONES);
    orv_rm_addr_alias_get_rpc_res_v1_t_free(&out);
    EXPECT_TRUE(pool_count::balanced()) << pool_count::taken << " taken, " << pool_count::back << " back";
}

// An address code passed directly as an argument stops the program when it names no arm. The same
// code inside a template element only returns an error, as the next test shows.
TEST(RmMgrBlobWireDeath, AllocationWithAnAddressOrSubnetOfNoArmStops)
{
    orv_rm_statd_mon_set_rpc_args_v1_t *s = nullptr;
    ORV_RM_EXPECT_PANIC(orv_rm_statd_mon_set_rpc_args_v1_t_alloc(3, &s),
                        "invalid type code for union orv_net_addr_v2_u");
    orv_rm_mount_add_rpc_args_v1_t *m = nullptr;
    ORV_RM_EXPECT_PANIC(orv_rm_mount_add_rpc_args_v1_t_alloc(3, 4, &m),
                        "invalid type code for union orv_net_addr_v2_u");
}

/* A caller's template element with a code of no arm is data, not a
 * programming error: refused with 2031 before anything is allocated. */
TEST(RmMgrBlobWire, TemplateRangesWithASubnetOfNoArmAreRefused)
{
    orv_rm_addr_alias_range_t range[2];
    memset(range, 0, sizeof(range));
    // The bad code sits in the second element; the zero codes elsewhere are valid. The whole
    // template therefore has to be checked before the first allocation.
    range[1].realm_subnet.type = 3;
    pool_count count;
    orv_rm_addr_alias_set_rpc_args_v1_t *a = nullptr;
    EXPECT_EQ(orv_rm_addr_alias_set_rpc_args_v1_t_alloc(2, range, &a), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(pool_count::mallocs, 0u);
    range[1].realm_subnet.type = ORV_NET_ADDR_TYPE_IPV6;
    range[0].start_addr.type = ORV_NET_ADDR_TYPE_IPV4;
    ASSERT_EQ(orv_rm_addr_alias_set_rpc_args_v1_t_alloc(2, range, &a), ORV_OK);
    EXPECT_EQ(a->ranges.data[1].realm_subnet.type, (orv_uint32_t)ORV_NET_ADDR_TYPE_IPV6);
    EXPECT_EQ(a->ranges.data[0].start_addr.type, (orv_uint32_t)ORV_NET_ADDR_TYPE_IPV4);
    // Release takes two steps: the typed free returns the ranges, and orv_free then returns the
    // record that alloc created.
    orv_rm_addr_alias_set_rpc_args_v1_t_free(a);
    orv_free(a, sizeof(*a), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_TRUE(pool_count::balanced());
}

} // namespace orv_rm_mgr_blob_wire_test
