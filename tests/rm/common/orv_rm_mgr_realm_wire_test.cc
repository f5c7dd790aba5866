/* Realm-state, sizing, backup, debug-hook and client-mode messages of the
 * realm-management set: the debug hook's data union with its unset code,
 * the two realm-state replies, the sizing replies' nested records, the
 * client-mode reply's manager list and the fixed requests' sizes. */
#include <stddef.h>

#include "tests/rm/common/orv_rm_mgr_test_kit.h"

namespace orv_rm_mgr_realm_wire_test {

using namespace orv_rm_test;

TEST(RmMgrRealmWire, FixedRecordsHaveTheirSizes)
{
    // Each descriptor stands beside the byte count of its encoding. The sums can be checked by
    // hand: the backup request is 8 bytes of header and two 512-byte paths, 1032 in all, and the
    // log sizing record of 408 bytes gives 412 behind the reply's 4-byte status and 416 behind the
    // define request's 8 bytes.
    expect_wire_sizes({
        {&orv_rm_realm_state_get_rpc_args_v1_t_codec_desc, 8},
        {&orv_rm_realm_state_get_rpc_args_v2_t_codec_desc, 8},
        {&orv_rm_realm_state_get_rpc_res_v1_t_codec_desc, 24},
        {&orv_rm_realm_state_get_rpc_res_v2_t_codec_desc, 160},
        {&orv_rm_realm_state_set_rpc_args_v1_t_codec_desc, 12},
        {&orv_rm_serialgen_rpc_args_v1_t_codec_desc, 12},
        {&orv_rm_serialgen_rpc_res_v1_t_codec_desc, 36},
        {&orv_rm_realm_log_sizing_define_rpc_args_v1_t_codec_desc, 416},
        {&orv_rm_realm_log_sizing_get_rpc_args_v1_t_codec_desc, 12},
        {&orv_rm_realm_log_sizing_get_rpc_res_v1_t_codec_desc, 412},
        {&orv_rm_realm_log_sizing_set_rpc_args_v1_t_codec_desc, 12},
        {&orv_rm_realm_mem_sizing_define_rpc_args_v1_t_codec_desc, 872},
        {&orv_rm_realm_mem_sizing_get_rpc_args_v1_t_codec_desc, 12},
        {&orv_rm_realm_mem_sizing_get_rpc_res_v1_t_codec_desc, 868},
        {&orv_rm_realm_mem_sizing_set_rpc_args_v1_t_codec_desc, 12},
        {&orv_rm_backup_dbs_rpc_args_v1_t_codec_desc, 1032},
        {&orv_rm_debug_hook_rpc_args_v1_t_codec_desc, 520},
        {&orv_rm_debug_hook_rpc_res_v1_t_codec_desc, 260},
        {&orv_rm_debug_hook_rpc_res_v2_t_codec_desc, 264},
        {&orv_rm_clientmode_set_rpc_args_v1_t_codec_desc, 16},
        {&orv_rm_backup_dbs_rpc_res_v1_t_codec_desc, 4},
    });
    // Memory and wire sizes agree for version 1 but not for version 2, which takes 160 bytes on
    // the wire and 168 in memory, so that struct cannot stand in for its own encoding.
    EXPECT_EQ(sizeof(orv_rm_realm_state_get_rpc_res_v1_t), 24u);
    EXPECT_EQ(sizeof(orv_rm_realm_state_get_rpc_res_v2_t), 168u);
    // This counts the fixed part alone. The serials hang off a pointer, so the encoding's length
    // varies with the union's arm and the number of serials.
    EXPECT_EQ(sizeof(orv_rm_debug_hook_rpc_args_v2_t), 552u);

    /* Both paths whole, whatever follows their text. */
    orv_rm_backup_dbs_rpc_args_v1_t bk;
    memset(&bk, 0, sizeof(bk));
    // The text fills bytes 0 to 8 and the memset leaves a zero at 9. The mark in byte 511 lies far
    // behind that terminator, so a codec that stopped at the end of the string would lose it. On
    // the wire the two marks land at 519 and 1031.
    memcpy(bk.pathname_1, "/var/db/a", 9), bk.pathname_1[511] = 0x51;
    memcpy(bk.pathname_2, "/var/db/b", 9), bk.pathname_2[511] = 0x52;
    bytes_t b = encode(&orv_rm_backup_dbs_rpc_args_v1_t_codec_desc, &bk);
    EXPECT_EQ(memcmp(b.data() + 8, bk.pathname_1, 512), 0);
    EXPECT_EQ(memcmp(b.data() + 520, bk.pathname_2, 512), 0);

    orv_rm_debug_hook_rpc_res_v2_t hr;
    memset(&hr, 0, sizeof(hr));
    // The output text runs from 8 to 263 on the wire, behind two 4-byte words, so marking its
    // first and last bytes pins both ends of the field.
    hr.status = 1, hr.hook_rc = 0x77, hr.hook_output[0] = 'o', hr.hook_output[255] = 0xFE;
    b = encode(&orv_rm_debug_hook_rpc_res_v2_t_codec_desc, &hr);
    EXPECT_EQ(at(b, 4, 4), 0x77u);
    EXPECT_EQ(b[8], 'o');
    EXPECT_EQ(b[263], 0xFE);

    orv_rm_serialgen_rpc_res_v1_t sg;
    memset(&sg, 0, sizeof(sg));
    memcpy(sg.serial, "SER-0042", 8);
    b = encode(&orv_rm_serialgen_rpc_res_v1_t_codec_desc, &sg);
    EXPECT_EQ(memcmp(b.data() + 4, "SER-0042", 8), 0);
}

TEST(RmMgrRealmWire, RealmStateRepliesOfBothVersions)
{
    // The initialiser follows the wire order: the status, the four words of the nested state, then
    // the single extra byte. The words therefore sit at 0, 4, 8, 12 and 16, and the byte at 20.
    orv_rm_realm_state_get_rpc_res_v1_t v1 = {0x0A, {0x11, 1, 2, 0x14}, 0x99};
    bytes_t b = marshal_over(&orv_rm_realm_state_get_rpc_res_v1_t_codec_desc, &v1);
    const orv_uint32_t words[] = {0x0A, 0x11, 1, 2, 0x14};
    for (size_t i = 0; i < 5; i++)
        EXPECT_EQ(at(b, 4 * i, 4), words[i]);
    EXPECT_EQ(b[20], 0x99);
    // The record is 24 bytes long and its last member ends at 20, which leaves three bytes of
    // padding. They must be written as zeros, or whatever the buffer or struct held would reach
    // the peer.
    EXPECT_TRUE(zeros(b, 21, 23));
    orv_rm_realm_state_get_rpc_res_v1_t dec;
    ASSERT_EQ(decode(&orv_rm_realm_state_get_rpc_res_v1_t_codec_desc, b, &dec), ORV_OK);
    EXPECT_EQ(dec.state_extra, 0x99);
    EXPECT_EQ(dec.realm_state.realm_state_flags, 0x14u);

    orv_rm_realm_state_get_rpc_res_v2_t v2;
    memset(&v2, 0, sizeof(v2));
    v2.realm_state.realm_clientmode_next = 2, v2.realm_state.realm_volume_max_vols_realm = 0x31;
    b = encode(&orv_rm_realm_state_get_rpc_res_v2_t_codec_desc, &v2);
    // The nested state starts at 4, straight after the status, so the offsets are written as 4
    // plus the place within the state: 80 for the next client mode and 152 for the volume limit.
    EXPECT_EQ(at(b, 4 + 76, 4), 2u);
    EXPECT_EQ(at(b, 4 + 148, 4), 0x31u);
}

TEST(RmMgrRealmWire, SizingRepliesHoldTheirRecordAt4OnTheWireAnd8InMemory)
{
    // The records hold 64-bit members, so the compiler aligns them to 8 and leaves a gap after the
    // 4-byte status. The wire has no such gap, which is why the codec must place the record itself
    // instead of copying the struct.
    EXPECT_EQ(offsetof(orv_rm_realm_log_sizing_get_rpc_res_v1_t, log_sizing), 8u);
    EXPECT_EQ(offsetof(orv_rm_realm_mem_sizing_get_rpc_res_v1_t, mem_sizing), 8u);
    orv_rm_realm_log_sizing_get_rpc_res_v1_t lg;
    memset(&lg, 0, sizeof(lg));
    lg.log_sizing.realm_log_sizing = 0x21, lg.log_sizing.log_sizing_fraction_denominator = 0x2223242526272829ull;
    bytes_t b = encode(&orv_rm_realm_log_sizing_get_rpc_res_v1_t_codec_desc, &lg);
    EXPECT_EQ(at(b, 4, 4), 0x21u);
    // The denominator is 8 bytes into the record, hence 4 + 8 = 12 on the wire. That is not a
    // multiple of 8, so a 64-bit value may lie unaligned in an encoding.
    EXPECT_EQ(at(b, 12, 8), lg.log_sizing.log_sizing_fraction_denominator);
    orv_rm_realm_mem_sizing_get_rpc_res_v1_t mg;
    memset(&mg, 0, sizeof(mg));
    mg.mem_sizing.realm_mem_sizing = 0x31;
    b = encode(&orv_rm_realm_mem_sizing_get_rpc_res_v1_t_codec_desc, &mg);
    EXPECT_EQ(at(b, 4, 4), 0x31u);

    orv_rm_realm_mem_sizing_define_rpc_args_v1_t df;
    memset(&df, 0, sizeof(df));
    df.mem_sizing.realm_mem_sizing = 0x41;
    b = encode(&orv_rm_realm_mem_sizing_define_rpc_args_v1_t_codec_desc, &df);
    // The define request carries 8 bytes before the record, where the reply carries 4, so the same
    // record begins at a different offset here.
    EXPECT_EQ(at(b, 8, 4), 0x41u);
}

// Builds a request whose union carries the given code and is otherwise zero. With code 1 that
// means an empty serials array with a null pointer until the caller sets one. The mark in the last
// byte of hook_args shows whether the whole text field is sent.
orv_rm_debug_hook_rpc_args_v2_t hook(orv_uint32_t type)
{
    orv_rm_debug_hook_rpc_args_v2_t h;
    memset(&h, 0, sizeof(h));
    h.target_mgr = 1;
    memcpy(h.hook_name, "dump_state", 10);
    h.hook_args[255] = 0xA5;
    h.bdata.type = type;
    return h;
}

TEST(RmMgrRealmWire, DebugHookDataTravelsAfterTheTexts)
{
    orv_rm_debug_hook_rpc_args_v2_t h = hook(0);
    h.bdata.u.value = 0x0102030405060708ull;
    bytes_t b = encode(&orv_rm_debug_hook_rpc_args_v2_t_codec_desc, &h);
    // 8 bytes of manager id, two texts of 256, a 4-byte code at 520 and the 8-byte value at 524
    // make 532.
    ASSERT_EQ(b.size(), 532u);
    EXPECT_EQ(memcmp(b.data() + 8, "dump_state", 10), 0);
    EXPECT_EQ(b[519], 0xA5);
    EXPECT_EQ(at(b, 520, 4), 0u);
    EXPECT_EQ(at(b, 524, 8), h.bdata.u.value);

    h = hook(1);
    h.bdata.u.bricks.bricks_arg1 = 0x61, h.bdata.u.bricks.bricks_arg2 = 0x62;
    b = encode(&orv_rm_debug_hook_rpc_args_v2_t_codec_desc, &h);
    // An empty array still costs its count word: 520 + 4 for the code + 4 for the count + 8 for
    // the two arguments = 536.
    ASSERT_EQ(b.size(), 536u);
    EXPECT_EQ(at(b, 520, 4), 1u);
    EXPECT_EQ(at(b, 524, 4), 0u);
    EXPECT_EQ(at(b, 528, 4), 0x61u);
    EXPECT_EQ(at(b, 532, 4), 0x62u);

    orv_brick_serial_t serials[3];
    memset(serials, 0, sizeof(serials));
    for (int i = 0; i < 3; i++)
        serials[i][0] = (orv_uint8_t)('A' + i), serials[i][31] = (orv_uint8_t)(0xB0 + i);
    // The request borrows this array, so serials has to outlive the calls that encode it. Each
    // entry is marked at both ends with its own values, so a swapped or shifted entry shows.
    h.bdata.u.bricks.serials = {3, serials};
    b = encode(&orv_rm_debug_hook_rpc_args_v2_t_codec_desc, &h);
    // Three serials of 32 bytes follow the count, from 528 to 623, and push the two arguments to
    // 624 and 628. In memory the arguments stay where they are.
    ASSERT_EQ(b.size(), 632u);
    EXPECT_EQ(at(b, 524, 4), 3u);
    EXPECT_EQ(b[528 + 64], 'C');
    EXPECT_EQ(b[528 + 95], 0xB2);
    EXPECT_EQ(at(b, 624, 4), 0x61u);
    EXPECT_EQ(at(b, 628, 4), 0x62u);

    pool_count count;
    orv_rm_debug_hook_rpc_args_v2_t dec;
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(decode(&orv_rm_debug_hook_rpc_args_v2_t_codec_desc, b, &dec, &block, &block_size), ORV_OK);
    // Decoding puts the variable data into one block, here 3 * 32 = 96 bytes, and points serials
    // at its start. The record itself is the caller's, and its free gives back the block.
    EXPECT_EQ(block_size, 96u);
    EXPECT_EQ((void *)dec.bdata.u.bricks.serials.data, block);
    EXPECT_EQ(dec.bdata.u.bricks.serials.data[2][31], 0xB2);
    orv_rm_debug_hook_rpc_args_v2_t_free(&dec);
    EXPECT_TRUE(pool_count::balanced());

    orv_test_log_capture quiet;
    // A real array of 129 backs the count, so the measuring call is handed valid memory whatever
    // it reads. Both measuring and allocating must refuse this count, and the refused allocation
    // must leave the caller's pointer null.
    orv_brick_serial_t many[129];
    memset(many, 0, sizeof(many));
    h.bdata.u.bricks.serials = {129, many};
    size_t size = 0;
    EXPECT_EQ(orv_rm_debug_hook_rpc_args_v2_t_get_size(&h, &size), ORV_E_CODEC_ARRAY_MAX);
    orv_rm_debug_hook_rpc_args_v2_t *none = nullptr;
    EXPECT_EQ(orv_rm_debug_hook_rpc_args_v2_t_alloc(1, 129, &none), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(none, nullptr);
}

TEST(RmMgrRealmWire, AnUnsetDebugHookCodeIsCopiedButNeverSent)
{
    orv_rm_debug_hook_rpc_args_v2_t h = hook(0xFFFFFFFF);
    h.bdata.u.value = 0x4142434445464748ull;
    size_t size = 0;
    EXPECT_EQ(orv_rm_debug_hook_rpc_args_v2_t_get_size(&h, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    // 600 bytes is more than the 532 that a plain value needs, so lack of room cannot be the cause
    // of the refusal.
    std::vector<orv_otw_t> out(600);
    orv_otw_t *o = out.data();
    size_t used = 0;
    EXPECT_EQ(orv_rm_debug_hook_rpc_args_v2_t_marshall_internal(&h, &o, out.size(), &used),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    pool_count count;
    orv_rm_debug_hook_rpc_args_v2_t *copy = nullptr;
    // The allocating duplicate reports the same error as the measuring call, leaves copy null and
    // must hold on to no memory.
    EXPECT_EQ(orv_rm_debug_hook_rpc_args_v2_t_dup(&h, &copy, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(copy, nullptr);
    EXPECT_TRUE(pool_count::balanced());

    orv_rm_debug_hook_rpc_args_v2_t mine;
    // The noalloc form writes into the record that copy already points to, so copy must be set
    // before the call. The code and the raw value both have to arrive unchanged.
    copy = &mine;
    ASSERT_EQ(orv_rm_debug_hook_rpc_args_v2_t_dup_noalloc(&h, &copy, nullptr), ORV_OK);
    EXPECT_EQ(mine.bdata.type, 0xFFFFFFFFu);
    EXPECT_EQ(mine.bdata.u.value, h.bdata.u.value);
    EXPECT_EQ(memcmp(mine.hook_name, h.hook_name, 256), 0);
    // Counting restarts here so that the zero below speaks for the free alone: with an unset code
    // it must not touch the pool at all.
    pool_count::reset();
    orv_rm_debug_hook_rpc_args_v2_t_free(&mine);
    EXPECT_EQ(pool_count::mallocs + pool_count::frees, 0u);

    /* A code that names nothing is not copied either. */
    h.bdata.type = 3;
    // The unset code is the exception, not a rule for unknown codes: 3 fails here although copy
    // still points to a usable record.
    EXPECT_EQ(orv_rm_debug_hook_rpc_args_v2_t_dup_noalloc(&h, &copy, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
}

TEST(RmMgrRealmWireDeath, DebugHookCodesOfNoArmStopAllocationAndRelease)
{
    orv_rm_debug_hook_rpc_args_v2_t *r = nullptr;
    ORV_RM_EXPECT_PANIC(orv_rm_debug_hook_rpc_args_v2_t_alloc(3, 0, &r),
                        "invalid type code for union orv_rm_debug_hook_bdata_u");
    // The unset code passes dup_noalloc but has no arm to allocate, so it panics here just like
    // code 3.
    ORV_RM_EXPECT_PANIC(orv_rm_debug_hook_rpc_args_v2_t_alloc(0xFFFFFFFF, 0, &r),
                        "invalid type code for union orv_rm_debug_hook_bdata_u");
    orv_rm_debug_hook_rpc_args_v2_t h = hook(3);
    // The free needs the size of the variable data, and a code without an arm has none. It panics
    // instead of returning, unlike the free of an unset record.
    ORV_RM_EXPECT_PANIC(orv_rm_debug_hook_rpc_args_v2_t_free(&h), "rpc: get_size failed during _free");
}

TEST(RmMgrRealmWire, ClientModeReplyListsItsManagersInTheBlock)
{
    orv_rm_clientmode_set_rpc_args_v1_t rq = {1, 2, 0x33};
    bytes_t b = encode(&orv_rm_clientmode_set_rpc_args_v1_t_codec_desc, &rq);
    EXPECT_EQ(at(b, 8, 4), 2u);
    EXPECT_EQ(at(b, 12, 4), 0x33u);

    const bytes_t empty = {0x05, 0, 0, 0, 0, 0, 0, 0};
    pool_count count;
    orv_rm_clientmode_set_rpc_res_v1_t dec;
    // Both results start with values that decoding must replace. An empty list has to yield a null
    // block, with no allocation for zero managers.
    void *block = (void *)1;
    size_t block_size = 1;
    ASSERT_EQ(decode(&orv_rm_clientmode_set_rpc_res_v1_t_codec_desc, empty, &dec, &block, &block_size), ORV_OK);
    EXPECT_EQ(dec.status, 5u);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(pool_count::mallocs, 0u);
    EXPECT_EQ(encode(&orv_rm_clientmode_set_rpc_res_v1_t_codec_desc, &dec), empty);
    pool_count::reset();
    orv_rm_clientmode_set_rpc_res_v1_t_free(&dec);
    EXPECT_EQ(pool_count::mallocs + pool_count::frees, 0u);

    orv_mgr_id_t ids[2] = {0x0102030405060708ull, 0x11};
    orv_rm_clientmode_set_rpc_res_v1_t res = {0, {2, ids}};
    b = encode(&orv_rm_clientmode_set_rpc_res_v1_t_codec_desc, &res);
    // Status and count take 8 bytes and the two 8-byte ids another 16, which is also the size of
    // the block that decoding allocates.
    ASSERT_EQ(b.size(), 24u);
    EXPECT_EQ(at(b, 8, 8), ids[0]);
    ASSERT_EQ(decode(&orv_rm_clientmode_set_rpc_res_v1_t_codec_desc, b, &dec, &block, &block_size), ORV_OK);
    EXPECT_EQ(block_size, 16u);
    orv_rm_clientmode_set_rpc_res_v1_t_free(&dec);
    EXPECT_TRUE(pool_count::balanced());
}

} // namespace orv_rm_mgr_realm_wire_test
