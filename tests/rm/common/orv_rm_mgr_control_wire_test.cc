/* Manager-control messages of the realm-management set: the add_rm reply
 * whose status follows its value, the heartbeat's two state arrays and
 * the block they share, the manager-id request and reply, the
 * system-available request and reply, and the fixed requests' gaps. */
#include <memory>

#include "tests/rm/common/orv_rm_mgr_test_kit.h"

namespace orv_rm_mgr_control_wire_test {

using namespace orv_rm_test;

// This reply puts its 8-byte value first and the status at offset 8, whereas the manager-id and
// system-available replies in this file start with the status. Code that reads the first word of a
// reply as its status would get the low half of the value here.
TEST(RmMgrControlWire, AddRmKeepsItsStatusAfterTheValue)
{
    expect_wire_sizes({
        {&orv_rm_add_rm_rpc_args_v1_t_codec_desc, 40},
        {&orv_rm_add_rm_rpc_res_v1_t_codec_desc, 12},
        {&orv_rm_drop_rm_rpc_args_v1_t_codec_desc, 16},
        {&orv_rm_control_drain_blade_rpc_args_v1_t_codec_desc, 44},
        {&orv_rm_control_move_backup_rpc_args_v1_t_codec_desc, 56},
        {&orv_rm_control_move_service_rpc_args_v1_t_codec_desc, 56},
        {&orv_rm_control_notify_log_state_change_rpc_args_v1_t_codec_desc, 36},
        {&orv_rm_control_obtain_mgr_id_rpc_args_v1_t_codec_desc, 44},
        {&orv_rm_control_obtain_mgr_id_rpc_res_v1_t_codec_desc, 176},
        {&orv_rm_control_set_mgr_flags_rpc_args_v1_t_codec_desc, 24},
        {&orv_rm_control_set_mgr_flags_rpc_res_v1_t_codec_desc, 8},
        {&orv_rm_control_system_stop_rpc_args_v1_t_codec_desc, 16},
        {&orv_rm_control_heartbeat_rpc_res_v1_t_codec_desc, 28},
        {&orv_rm_control_system_available_rpc_res_v1_t_codec_desc, 1056},
        {&orv_rm_drop_rm_rpc_res_v1_t_codec_desc, 4},
        {&orv_rm_control_system_stop_rpc_res_v1_t_codec_desc, 4},
    });
    // In memory the struct is padded to 16 bytes, while the wire form stops at 12. The struct size
    // can therefore not serve as the message size.
    EXPECT_EQ(sizeof(orv_rm_add_rm_rpc_res_v1_t), 16u);

    /* The realm manager's reply, written by hand: value, then status. */
    const bytes_t wire = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0xA1, 0x00, 0x00, 0x00};
    orv_rm_add_rm_rpc_res_v1_t res;
    // Decoding bytes written by hand checks the layout independently of the encoder; a round trip
    // alone would pass if both directions had the same mistake. The value is sent low byte first,
    // so 88 77 ... 11 reads as 0x1122334455667788.
    ASSERT_EQ(decode(&orv_rm_add_rm_rpc_res_v1_t_codec_desc, wire, &res), ORV_OK);
    EXPECT_EQ(res.status, 0xA1u);
    EXPECT_EQ(res.result_value, 0x1122334455667788ull);
    EXPECT_EQ(encode(&orv_rm_add_rm_rpc_res_v1_t_codec_desc, &res), wire);
}

TEST(RmMgrControlWire, FixedRequestsZeroTheirGaps)
{
    orv_rm_control_move_backup_rpc_args_v1_t mv;
    memset(&mv, 0, sizeof(mv));
    mv.target_mgr = 1, mv.mgr_kind = 0x0203, mv.mgr_id = 0x0102030405060708ull;
    memcpy(mv.blade_serial, "BLADE-9", 7);
    // The last byte of the 32-byte serial is set as well, far behind the end of the text. The
    // comparison below then fails if the encoder stops at the first zero byte.
    mv.blade_serial[31] = 0xEE;
    bytes_t b = marshal_over(&orv_rm_control_move_backup_rpc_args_v1_t_codec_desc, &mv);
    EXPECT_EQ(at(b, 8, 2), 0x0203u);
    // mgr_kind takes two bytes at 8 and mgr_id starts at 16, so the six bytes from 10 to 15 carry
    // no member and must go out as zero.
    EXPECT_TRUE(zeros(b, 10, 15));
    EXPECT_EQ(at(b, 16, 8), mv.mgr_id);
    EXPECT_EQ(memcmp(b.data() + 24, mv.blade_serial, 32), 0);

    orv_rm_control_obtain_mgr_id_rpc_args_v1_t ob;
    memset(&ob, 0, sizeof(ob));
    ob.request_kind = 4, ob.mc_type = 0xBEEF;
    b = marshal_over(&orv_rm_control_obtain_mgr_id_rpc_args_v1_t_codec_desc, &ob);
    // Three members share the last word: a one-byte kind at 40, an empty byte at 41 and a two-byte
    // mc_type at 42, which ends the message at 44.
    EXPECT_EQ(b[40], 4);
    EXPECT_EQ(b[41], 0);
    EXPECT_EQ(at(b, 42, 2), 0xBEEFu);

    orv_rm_control_notify_log_state_change_rpc_args_v1_t ls = {1, 0x21, 0x22, 0x23, 1};
    b = encode(&orv_rm_control_notify_log_state_change_rpc_args_v1_t_codec_desc, &ls);
    // Three 64-bit values follow one another without gaps from 8 to 31, and the last word ends the
    // message at 36. All values differ, so an exchange of two members would be noticed.
    EXPECT_EQ(at(b, 8, 8), 0x21u);
    EXPECT_EQ(at(b, 16, 8), 0x22u);
    EXPECT_EQ(at(b, 24, 8), 0x23u);
    EXPECT_EQ(at(b, 32, 4), 1u);

    orv_rm_control_drain_blade_rpc_args_v1_t dr;
    memset(&dr, 0, sizeof(dr));
    dr.drain_flags = 0x31, dr.blade_serial[0] = 'B', dr.blade_serial[31] = 0xCC;
    b = encode(&orv_rm_control_drain_blade_rpc_args_v1_t_codec_desc, &dr);
    EXPECT_EQ(at(b, 8, 4), 0x31u);
    // The serial starts directly behind the 4-byte flags at 12, so its last byte is at 12 + 31 =
    // 43, the end of the message. Checking the first and the last byte fixes both its place and
    // its length.
    EXPECT_EQ(b[12], 'B');
    EXPECT_EQ(b[43], 0xCC);

    orv_rm_control_set_mgr_flags_rpc_args_v1_t sf = {1, 0x41, 0x201, 0x1};
    b = encode(&orv_rm_control_set_mgr_flags_rpc_args_v1_t_codec_desc, &sf);
    EXPECT_EQ(at(b, 8, 8), 0x41u);
    // The two words behind the 64-bit value have different contents, 0x201 and 0x1, so the test
    // fails if the encoder swaps them.
    EXPECT_EQ(at(b, 16, 4), 0x201u);
    EXPECT_EQ(at(b, 20, 4), 0x1u);
}

TEST(RmMgrControlWire, ManagerIdReplyCarriesTheRealmStateAt20)
{
    // 184 bytes in memory become 176 on the wire, so the members have to be placed one by one and
    // a plain copy of the struct would not give the message.
    EXPECT_EQ(sizeof(orv_rm_control_obtain_mgr_id_rpc_res_v1_t), 184u);
    orv_rm_control_obtain_mgr_id_rpc_res_v1_t r;
    memset(&r, 0, sizeof(r));
    r.status = 0x0A, r.mgr_id = 0x5152535455565758ull, r.mgr_flags = 0x88;
    r.realm_state.realm_name[0] = 'R';
    r.realm_state.realm_state = 0x92;
    r.realm_state.realm_volume_max_vols_realm = 0x93;
    bytes_t b = marshal_over(&orv_rm_control_obtain_mgr_id_rpc_res_v1_t_codec_desc, &r);
    EXPECT_TRUE(zeros(b, 4, 7));
    EXPECT_EQ(at(b, 8, 8), r.mgr_id);
    EXPECT_EQ(at(b, 16, 4), 0x88u);
    // Offsets inside the nested realm state are written as its start plus the place within the
    // record. The last word checked is at 20 + 148 = 168 and ends at 172, which leaves four zero
    // bytes to fill the message up to 176.
    EXPECT_EQ(b[20 + 16], 'R');
    EXPECT_EQ(at(b, 20 + 68, 4), 0x92u);
    EXPECT_EQ(at(b, 20 + 148, 4), 0x93u);
    EXPECT_TRUE(zeros(b, 172, 175));
}

TEST(RmMgrControlWire, SystemAvailableReplyHoldsRealmStateAndSizing)
{
    orv_rm_control_system_available_rpc_res_v1_t r;
    memset(&r, 0, sizeof(r));
    r.status = 1, r.heartbeat_period = {5, 6}, r.heartbeat_grace = {7, 8};
    r.realm_state.realm_state = 0x21;
    r.configdb_serial = {0x31, 0x32}, r.mc_db_serial = {0x33, 0x34};
    r.mem_sizing.realm_mem_sizing = 0x41;
    r.mem_sizing.gw_ace_cache_freelist_extra_fraction = 0x4243444546474849ull;
    bytes_t b = encode(&orv_rm_control_system_available_rpc_res_v1_t_codec_desc, &r);
    ASSERT_EQ(b.size(), 1056u);
    EXPECT_EQ(at(b, 4, 4), 5u);
    // Each pair is two words, so heartbeat_grace starts at 12 and its second word is at 16.
    // Looking at the first half of one pair and the second half of the next covers both positions.
    EXPECT_EQ(at(b, 16, 4), 8u);
    EXPECT_EQ(at(b, 20 + 68, 4), 0x21u);
    EXPECT_EQ(at(b, 176, 4), 0x31u);
    EXPECT_EQ(at(b, 188, 4), 0x34u);
    EXPECT_EQ(at(b, 192, 4), 0x41u);
    // The sizing record starts at 192 and this 8-byte member is its last: 192 + 856 + 8 = 1056,
    // the whole message. A change in the length of that record would move the total size too.
    EXPECT_EQ(at(b, 192 + 856, 8), r.mem_sizing.gw_ace_cache_freelist_extra_fraction);
}

// The common base of the heartbeat tests. Both state arrays stay empty from the clearing, and each
// test attaches the ones it needs. The send times, mode and serial are repeated in expect_tail, so
// the two functions must be changed together.
orv_rm_control_heartbeat_rpc_args_v1_t heartbeat()
{
    orv_rm_control_heartbeat_rpc_args_v1_t h;
    memset(&h, 0, sizeof(h));
    h.target_mgr = 1, h.mgr_id = 0x11, h.mc_boot_epoch = {0x12, 0x13};
    h.send_time = {0x21, 0x22}, h.send_time2 = {0x23, 0x24}, h.send_uptime = {0x25, 0x26};
    h.mc_mode = 3, h.mc_db_serial = {0x31, 0x32};
    return h;
}

// Checks the nine words that follow the two arrays. at_ is the offset just behind the second
// array, because the tail moves with the contents of both; for two empty arrays it is 24 + 4 + 4 =
// 32.
void expect_tail(const bytes_t &b, size_t at_)
{
    const orv_uint32_t words[] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 3, 0x31, 0x32};
    for (size_t i = 0; i < 9; i++)
        EXPECT_EQ(at(b, at_ + 4 * i, 4), words[i]) << at_ + 4 * i;
}

/* The fixed 60 bytes and the two arrays' zero count words. */
TEST(RmMgrControlWire, AHeartbeatWithoutStatesHasNoBlock)
{
    EXPECT_EQ(sizeof(orv_rm_control_heartbeat_rpc_args_v1_t), 96u);
    orv_rm_control_heartbeat_rpc_args_v1_t h = heartbeat();
    bytes_t b = encode(&orv_rm_control_heartbeat_rpc_args_v1_t_codec_desc, &h);
    // The fixed part is 24 bytes before the arrays and 36 bytes after them. An empty array still
    // sends its count word, so the total is 68.
    ASSERT_EQ(b.size(), 60 + 4 + 4u);
    EXPECT_EQ(at(b, 16, 4), 0x12u);
    EXPECT_EQ(at(b, 24, 4), 0u);
    EXPECT_EQ(at(b, 28, 4), 0u);
    expect_tail(b, 32);
    pool_count count;
    orv_rm_control_heartbeat_rpc_args_v1_t dec;
    // Both outputs start out non-zero, so the two checks after the decode show that the decoder
    // resets them when no block is needed.
    void *block = (void *)1;
    size_t block_size = 1;
    ASSERT_EQ(decode(&orv_rm_control_heartbeat_rpc_args_v1_t_codec_desc, b, &dec, &block, &block_size), ORV_OK);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(block_size, 0u);
    orv_rm_control_heartbeat_rpc_args_v1_t_free(&dec);
    EXPECT_EQ(pool_count::mallocs + pool_count::frees, 0u);
}

TEST(RmMgrControlWire, BackupStatesAloneHoldTheBlockAndFreeItThere)
{
    orv_net_addr_t addrs[2] = {addr(ORV_NET_ADDR_TYPE_IPV4, 1), addr(ORV_NET_ADDR_TYPE_IPV6, 2)};
    orv_mgr_state_t st[2];
    memset(st, 0, sizeof(st));
    st[0].mgr_id = 0x41, st[0].net_addrs = {2, addrs};
    // Both states point at the same address records. For encoding that is fine, since each list is
    // written out separately; the decoded states get their own copies in the block.
    st[1].mgr_id = 0x42, st[1].backup_addrs = {1, addrs};
    orv_rm_control_heartbeat_rpc_args_v1_t h = heartbeat();
    h.backup_data = {2, st};
    bytes_t b = encode(&orv_rm_control_heartbeat_rpc_args_v1_t_codec_desc, &h);
    size_t states = 0;
    ASSERT_EQ(orv_mgr_state_arr_a_get_size(&h.backup_data, &states), ORV_OK);
    // The size of the state array includes its own count word. The 4 is the count word of the
    // empty active array, so the backup array starts at 28 and the tail at 28 + states.
    ASSERT_EQ(b.size(), 60 + 4 + states);
    EXPECT_EQ(at(b, 24, 4), 0u);
    EXPECT_EQ(at(b, 28, 4), 2u);
    expect_tail(b, 28 + states);

    pool_count count;
    orv_rm_control_heartbeat_rpc_args_v1_t dec;
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(decode(&orv_rm_control_heartbeat_rpc_args_v1_t_codec_desc, b, &dec, &block, &block_size), ORV_OK);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(dec.active_data.size, 0u);
    // With no active states the backup array is the first thing in the block, so its pointer is
    // the address of the block. The free must then release the block through backup_data, as
    // active_data has nothing to offer.
    EXPECT_EQ((void *)dec.backup_data.data, block);
    EXPECT_EQ(dec.backup_data.data[1].mgr_id, 0x42u);
    // Encoding the decoded message again compares the nested address lists as well, which the
    // single checks above do not reach.
    EXPECT_EQ(encode(&orv_rm_control_heartbeat_rpc_args_v1_t_codec_desc, &dec), b);
    orv_rm_control_heartbeat_rpc_args_v1_t_free(&dec);
    EXPECT_TRUE(pool_count::balanced());

    /* The same shape from the allocator. */
    orv_rm_control_heartbeat_rpc_args_v1_t *made = nullptr;
    // The states serve as templates for the address counts and codes. A null template pointer is
    // accepted for the active array because its count is 0.
    ASSERT_EQ(orv_rm_control_heartbeat_rpc_args_v1_t_alloc(0, nullptr, 2, st, &made), ORV_OK);
    EXPECT_EQ(made->backup_data.size, 2u);
    EXPECT_EQ(made->backup_data.data[0].net_addrs.size, 2u);
    orv_rm_control_heartbeat_rpc_args_v1_t_free(made);
    orv_free(made, sizeof(*made), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_TRUE(pool_count::balanced());
}

TEST(RmMgrControlWire, TooManyStatesOrAddressesAreRefused)
{
    orv_test_log_capture quiet;
    // There is one state more than the maximum of 2048, so the refused counts still describe
    // memory that exists.
    auto st = std::make_unique<orv_mgr_state_t[]>(2049);
    memset(st.get(), 0, 2049 * sizeof(orv_mgr_state_t));
    orv_rm_control_heartbeat_rpc_args_v1_t h = heartbeat();
    size_t size = 7;
    h.active_data = {2049, st.get()};
    EXPECT_EQ(orv_rm_control_heartbeat_rpc_args_v1_t_get_size(&h, &size), ORV_E_CODEC_ARRAY_MAX);
    // The active array is emptied first, so this second refusal can come from the backup array
    // alone. The maximum holds for either array.
    h.active_data = {0, nullptr}, h.backup_data = {2049, st.get()};
    EXPECT_EQ(orv_rm_control_heartbeat_rpc_args_v1_t_get_size(&h, &size), ORV_E_CODEC_ARRAY_MAX);
    h.backup_data = {2048, st.get()};
    EXPECT_EQ(orv_rm_control_heartbeat_rpc_args_v1_t_get_size(&h, &size), ORV_OK);

    orv_net_addr_t addrs[101];
    // All the addresses need a valid type, because the type decides the wire size: an IPv4 address
    // takes 12 bytes, an IPv6 address 28.
    for (orv_net_addr_t &a : addrs)
        a = addr(ORV_NET_ADDR_TYPE_IPV4);
    orv_rm_control_system_available_rpc_args_v1_t sa;
    memset(&sa, 0, sizeof(sa));
    sa.mc_addrs = {100, addrs};
    ASSERT_EQ(orv_rm_control_system_available_rpc_args_v1_t_get_size(&sa, &size), ORV_OK);
    // 64 fixed bytes, the count word and 100 IPv4 addresses make 64 + 4 + 1200 = 1268. One address
    // more is refused.
    EXPECT_EQ(size, 64 + 4 + 100 * 12u);
    sa.mc_addrs = {101, addrs};
    EXPECT_EQ(orv_rm_control_system_available_rpc_args_v1_t_get_size(&sa, &size), ORV_E_CODEC_ARRAY_MAX);
}

TEST(RmMgrControlWire, SystemAvailableRequestMovesItsTailWithTheAddresses)
{
    EXPECT_EQ(sizeof(orv_rm_control_system_available_rpc_args_v1_t), 88u);
    orv_net_addr_t addrs[2] = {addr(ORV_NET_ADDR_TYPE_IPV6, 7), addr(ORV_NET_ADDR_TYPE_IPV4, 8)};
    orv_rm_control_system_available_rpc_args_v1_t sa;
    // The struct is filled with ones and not zeros, so its padding is non-zero too. The gap at 18
    // and 19 is then zero on the wire only if the encoder clears it itself.
    memset(&sa, 0xFF, sizeof(sa));
    sa.target_mgr = 1, sa.mgr_id = 0x11, sa.mc_type = 0x0102;
    sa.mc_boot_epoch = {0x21, 0x22}, sa.sa_time = {0x23, 0x24};
    sa.mc_addrs = {2, addrs};
    sa.send_time = {0x31, 0x32}, sa.send_time2 = {0x33, 0x34}, sa.send_uptime = {0x35, 0x36}, sa.mc_mode = 2;
    bytes_t b = encode(&orv_rm_control_system_available_rpc_args_v1_t_codec_desc, &sa);
    // The length of the address list on the wire: the count word, one IPv6 address of 28 bytes and
    // one IPv4 address of 12, together 44. Members behind the list are found at their offset
    // without a list plus A, such as send_time at 36 + 44 = 80.
    const size_t A = 4 + 28 + 12;
    ASSERT_EQ(b.size(), 64 + A);
    EXPECT_EQ(at(b, 16, 2), 0x0102u);
    EXPECT_TRUE(zeros(b, 18, 19));
    EXPECT_EQ(at(b, 20, 4), 0x21u);
    EXPECT_EQ(at(b, 32, 4), 0x24u);
    EXPECT_EQ(at(b, 36, 4), 2u);
    EXPECT_EQ(at(b, 40, 4), (orv_uint64_t)ORV_NET_ADDR_TYPE_IPV6);
    EXPECT_EQ(at(b, 36 + A, 4), 0x31u);
    EXPECT_EQ(at(b, 52 + A + 4, 4), 0x36u);
    EXPECT_EQ(at(b, 60 + A, 4), 2u);

    pool_count count;
    orv_rm_control_system_available_rpc_args_v1_t dec;
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(decode(&orv_rm_control_system_available_rpc_args_v1_t_codec_desc, b, &dec, &block, &block_size),
              ORV_OK);
    // In memory both address kinds take one full record, although they differ on the wire (28 and
    // 12 bytes). The block size therefore depends on the count and not on the kinds.
    EXPECT_EQ(block_size, 2 * sizeof(orv_net_addr_t));
    EXPECT_EQ((void *)dec.mc_addrs.data, block);
    orv_rm_control_system_available_rpc_args_v1_t_free(&dec);
    EXPECT_TRUE(pool_count::balanced());
}

} // namespace orv_rm_mgr_control_wire_test
