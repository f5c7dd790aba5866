/*
 * Storage-box operations: every argument and result record's wire length,
 * the variable records byte for byte (get_vosds with one shelf and one
 * vosd, the vosd and address results, LUN number lists), array limits in
 * every size function, the out-of-line block of get_vosds, status texts,
 * the protocol table, and the 1512-byte operation statistics with their
 * printer.
 */
#include "common/orv_error.h"
#include "rpc/api/orv_rpc_gen_stub.h"
#include "sbox/common/orv_sbox_op_stats_wire.h"
#include "sbox/common/orv_sbox_ops_rpc.h"
#include "tests/sbox/common/orv_sbox_test_util.h"

namespace orv_sbox_ops_test {

using namespace orv_sbox_test;

// The table reads each length straight from the descriptor's otw_size, so nothing is encoded
// there. Two records are then encoded to show where their fields land.
TEST(SboxOps, FixedRecordsHaveTheDocumentedLengths)
{
    const struct {
        const orv_codec_desc_t *desc;
        size_t length;
    } cases[] = {
        {&orv_sbox_get_summary_rpc_args_v1_t_codec_desc, 8},
        {&orv_sbox_get_summary_rpc_res_v1_t_codec_desc, 12},
        {&orv_sbox_get_vosds_rpc_args_v1_t_codec_desc, 8},
        {&orv_sbox_vosd_control_rpc_args_v1_t_codec_desc, 20},
        {&orv_sbox_get_vosd_rpc_args_v1_t_codec_desc, 16},
        {&orv_sbox_vosd_activate_rpc_args_v1_t_codec_desc, 24},
        {&orv_sbox_vosd_deactivate_rpc_args_v1_t_codec_desc, 16},
        {&orv_sbox_power_down_controllers_rpc_args_v1_t_codec_desc, 8},
        {&orv_sbox_get_luns_rpc_args_v1_t_codec_desc, 40},
        {&orv_sbox_use_all_luns_rpc_args_v1_t_codec_desc, 40},
        {&orv_sbox_add_array_rpc_args_v1_t_codec_desc, 208},
        {&orv_sbox_remove_array_rpc_args_v1_t_codec_desc, 40},
        {&orv_sbox_get_array_rpc_args_v1_t_codec_desc, 8},
        {&orv_sbox_get_array_rpc_res_v1_t_codec_desc, 204},
        {&orv_sbox_add_enclosure_rpc_args_v1_t_codec_desc, 116},
        {&orv_sbox_remove_enclosure_rpc_args_v1_t_codec_desc, 72},
        {&orv_sbox_get_enclosures_rpc_args_v1_t_codec_desc, 40},
        {&orv_sbox_add_drive_rpc_args_v1_t_codec_desc, 164},
        {&orv_sbox_remove_drive_rpc_args_v1_t_codec_desc, 72},
        {&orv_sbox_get_drives_rpc_args_v1_t_codec_desc, 48},
        {&orv_sbox_create_luns_rpc_args_v1_t_codec_desc, 60},
        {&orv_sbox_reinit_controllers_rpc_args_v1_t_codec_desc, 12},
        {&orv_sbox_report_lun_rpc_args_v1_t_codec_desc, 244},
        {&orv_sbox_simul_remove_vosd_rpc_args_v1_t_codec_desc, 16},
        {&orv_sbox_simul_add_shelf_rpc_args_v1_t_codec_desc, 80},
        {&orv_sbox_simul_remove_shelf_rpc_args_v1_t_codec_desc, 40},
        {&orv_sbox_simul_commit_config_rpc_args_v1_t_codec_desc, 16},
        {&orv_sbox_vosd_control_rpc_res_v1_t_codec_desc, 4},
        {&orv_sbox_simul_commit_config_rpc_res_v1_t_codec_desc, 4},
    };
    // EXPECT lets the loop go on after a mismatch, and the record name in the message tells which
    // row failed.
    for (const auto &c : cases)
        EXPECT_EQ(c.desc->otw_size, c.length) << c.desc->name;
    // 60 is 8 bytes of target_mgr, 32 of array_wwid and five 4-byte numbers.
    EXPECT_EQ(sizeof(orv_sbox_create_luns_rpc_args_v1_otw_t), 60u);

    /* Nothing after the last field. */
    orv_sbox_create_luns_rpc_args_v1_t cl;
    // The 0xee fill makes stray record bytes visible: a field left unset, or padding copied to the
    // wire, would not read as zero or as one of the values below.
    memset(&cl, 0xee, sizeof(cl));
    // The eight bytes all differ, so the value read back by le() matches only if the wire order is
    // little-endian.
    cl.target_mgr = 0x0807060504030201ull;
    set_text(cl.array_wwid, "W");
    cl.drive_type = 2;
    cl.raid_type = 3;
    cl.raid_group_width = 8;
    cl.raid_group_count = 9;
    cl.hot_spare_count = 10;
    bytes_t b = encode(&orv_sbox_create_luns_rpc_args_v1_t_codec_desc, &cl);
    // The length has to be settled before the fields are read, because text_at() does not check
    // its offset against the end of the buffer.
    ASSERT_EQ(b.size(), 60u);
    EXPECT_EQ(le(b, 0, 8), 0x0807060504030201ull);
    EXPECT_EQ(text_at(b, 8), "W");
    EXPECT_EQ(le(b, 40, 4), 2u);
    EXPECT_EQ(le(b, 44, 4), 3u);
    EXPECT_EQ(le(b, 48, 4), 8u);
    EXPECT_EQ(le(b, 52, 4), 9u);
    EXPECT_EQ(le(b, 56, 4), 10u);

    // 8 + 8 + 4 bytes, compared as a whole, so a gap between the fields would fail as well as a
    // wrong value.
    orv_sbox_vosd_control_rpc_args_v1_t vc = {1, 2, 3};
    EXPECT_EQ(encode(&orv_sbox_vosd_control_rpc_args_v1_t_codec_desc, &vc),
              bytes_t({1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0}));
}

TEST(SboxOps, GetVosdsWithOneShelfAndOneVosd)
{
    // An empty result is the leading 4-byte field and two 4-byte counts, 12 bytes in all. Both
    // data pointers are null, which is accepted because the counts are zero.
    orv_sbox_get_vosds_rpc_res_v1_t empty = {};
    EXPECT_EQ(encode(&orv_sbox_get_vosds_rpc_res_v1_t_codec_desc, &empty), bytes_t(12, 0));

    // The result only points at these two locals, so they have to stay alive until it has been
    // encoded.
    orv_sbox_shelf_info_v1_t sh = shelf("SHELF-A");
    orv_sbox_vosd_info_v1_t vo = vosd(ORV_NET_ADDR_TYPE_IPV4, 0x1122334455667788ull);
    orv_sbox_get_vosds_rpc_res_v1_t res = {16101, {1, &sh}, {1, &vo}};
    bytes_t b = encode(&orv_sbox_get_vosds_rpc_res_v1_t_codec_desc, &res);
    // 4 + (4 + 72) + (4 + 196) = 280: the leading field, then each array as its count followed by
    // its elements. An IPv4 vosd takes 196 bytes.
    ASSERT_EQ(b.size(), 280u);
    EXPECT_EQ(le(b, 0, 4), 16101u);
    EXPECT_EQ(le(b, 4, 4), 1u);
    EXPECT_EQ(text_at(b, 8), "SHELF-A");
    // The shelf starts at 8, after the leading field and the count; its type follows two 32-byte
    // texts.
    EXPECT_EQ(le(b, 8 + 64, 4), 4u);
    // The vosd count has no fixed place: it follows the last shelf, here at 8 + 72 = 80, and the
    // first vosd starts 4 bytes later.
    EXPECT_EQ(le(b, 80, 4), 1u);
    EXPECT_EQ(le(b, 84, 8), 0x0102030405060708ull);
    EXPECT_EQ(le(b, 84 + 176, 4), ORV_NET_ADDR_TYPE_IPV4);
    // brick_size comes after the 12-byte IPv4 address, 176 + 12 = 188 bytes into the vosd.
    EXPECT_EQ(le(b, 84 + 188, 8), 0x1122334455667788ull);

    /* One block: the shelves, then the vosds right after them. */
    decoded d(&orv_sbox_get_vosds_rpc_res_v1_t_codec_desc, b);
    ASSERT_EQ(d.status, ORV_OK);
    EXPECT_EQ(d.read, 280u);
    auto *back = d.as<orv_sbox_get_vosds_rpc_res_v1_t>();
    // The block is measured in memory sizes of the records, not in their wire lengths of 72 and
    // 196.
    EXPECT_EQ(d.block_size, sizeof(orv_sbox_shelf_info_v1_t) + sizeof(orv_sbox_vosd_info_v1_t));
    EXPECT_EQ((void *)back->shelf_info.data, d.block);
    EXPECT_EQ((orv_uint8_t *)back->vosd_info.data, (orv_uint8_t *)d.block + sizeof(orv_sbox_shelf_info_v1_t));
    // Encoding the decoded record again compares every wire byte, including fields that are not
    // looked at one by one.
    EXPECT_EQ(encode(&orv_sbox_get_vosds_rpc_res_v1_t_codec_desc, back), b);
    // Each proper prefix, from 0 to 279 bytes, must be reported as short and must leave no block
    // behind. This includes cuts after both counts have been read, when the needed block size
    // could already be partly known.
    for (size_t cut = 0; cut < b.size(); cut++) {
        decoded s(&orv_sbox_get_vosds_rpc_res_v1_t_codec_desc, bytes_t(b.begin(), b.begin() + cut));
        ASSERT_EQ(s.status, ORV_E_CODEC_SHORT_DATA) << cut;
        ASSERT_EQ(s.block, nullptr);
    }
}

TEST(SboxOps, RecordsHoldingOneVosdOrAddressFollowTheAddressLength)
{
    // The address is 12 bytes on the wire for IPv4 and 28 for IPv6, and what follows it in a
    // record moves by those 16 bytes.
    for (orv_net_addr_type_t type : {ORV_NET_ADDR_TYPE_IPV4, ORV_NET_ADDR_TYPE_IPV6}) {
        SCOPED_TRACE(type);
        size_t addr = type == ORV_NET_ADDR_TYPE_IPV6 ? 28 : 12;
        orv_sbox_get_vosd_rpc_res_v1_t gv = {0, shelf("S"), vosd(type, 0xabcdef)};
        bytes_t b = encode(&orv_sbox_get_vosd_rpc_res_v1_t_codec_desc, &gv);
        // 184 is the vosd without its address: 176 bytes before it and 8 of brick_size after it.
        // The totals are 272 for IPv4 and 288 for IPv6.
        ASSERT_EQ(b.size(), 4 + 72 + 184 + addr);
        // The vosd starts at 4 + 72 = 76, so brick_size is at 264 or 280 and fills the last 8
        // bytes.
        EXPECT_EQ(le(b, 76 + 176 + addr, 8), 0xabcdefu);

        // This result carries the bare address after a 4-byte field, so it is 16 or 32 bytes long
        // and the address type is at offset 4.
        orv_sbox_vosd_activate_rpc_res_v1_t va = {0, gv.vosd_info.vosd_addr};
        b = encode(&orv_sbox_vosd_activate_rpc_res_v1_t_codec_desc, &va);
        EXPECT_EQ(b.size(), 4 + addr);
        EXPECT_EQ(le(b, 4, 4), type);

        orv_sbox_simul_add_vosd_rpc_args_v1_t sa = {9, gv.vosd_info};
        b = encode(&orv_sbox_simul_add_vosd_rpc_args_v1_t_codec_desc, &sa);
        EXPECT_EQ(b.size(), 8 + 184 + addr);
        decoded d(&orv_sbox_simul_add_vosd_rpc_args_v1_t_codec_desc, b);
        ASSERT_EQ(d.status, ORV_OK);
        // The vosd is held inside the record, so decoding needs no out-of-line block whatever the
        // address type.
        EXPECT_EQ(d.block, nullptr);
        EXPECT_EQ(d.as<orv_sbox_simul_add_vosd_rpc_args_v1_t>()->vosd_info.brick_size, 0xabcdefu);
    }
    orv_sbox_get_vosd_rpc_res_v1_t *gv = nullptr;
    // The allocator is given the address type and stores it in the new record, so get_size works
    // on it at once and gives the 288 bytes of the IPv6 case.
    ASSERT_EQ(orv_sbox_get_vosd_rpc_res_v1_t_alloc(ORV_NET_ADDR_TYPE_IPV6, &gv), ORV_OK);
    EXPECT_EQ(gv->vosd_info.vosd_addr.type, ORV_NET_ADDR_TYPE_IPV6);
    size_t size = 0;
    EXPECT_EQ(orv_sbox_get_vosd_rpc_res_v1_t_get_size(gv, &size), ORV_OK);
    EXPECT_EQ(size, 288u);
    // Release takes two steps: the type's own free function first, while the record can still be
    // read, then the record itself with its exact size and pool.
    orv_sbox_get_vosd_rpc_res_v1_t_free(gv);
    orv_free(gv, sizeof(*gv), ORV_MEM_POOL_ID__ORV_MAIN);
}

TEST(SboxOps, LunNumberListAndDriveListLimits)
{
    // One element more than the limit of 2048, so that the count of 2049 tried below still has
    // real memory behind it. Element i holds i + 1, which makes the last permitted element 2048.
    std::vector<orv_brick_shelf_slot_t> luns(2049);
    for (size_t i = 0; i < luns.size(); i++)
        luns[i] = (orv_brick_shelf_slot_t)(i + 1);
    orv_sbox_use_luns_rpc_args_v1_t ul = {1, {}, {0, luns.data()}};
    // 8 + 32 + 4 bytes: with a count of zero the record ends right after the count.
    EXPECT_EQ(encode(&orv_sbox_use_luns_rpc_args_v1_t_codec_desc, &ul).size(), 44u);
    ul.luns.size = 2048;
    bytes_t b = encode(&orv_sbox_use_luns_rpc_args_v1_t_codec_desc, &ul);
    // 44 + 2048 * 4 = 8236, which puts the last number at 8232.
    ASSERT_EQ(b.size(), 8236u);
    EXPECT_EQ(le(b, 40, 4), 2048u);
    EXPECT_EQ(le(b, 44, 4), 1u);
    EXPECT_EQ(le(b, 8232, 4), 2048u);
    ul.luns.size = 2049;
    orv_status_t st = ORV_OK;
    EXPECT_TRUE(encode(&orv_sbox_use_luns_rpc_args_v1_t_codec_desc, &ul, &st).empty());
    EXPECT_EQ(st, ORV_E_CODEC_ARRAY_MAX);

    std::vector<orv_sbox_drive_info_v1_t> drives(2049);
    memset(drives.data(), 0, drives.size() * sizeof(drives[0]));
    orv_sbox_get_drives_rpc_res_v1_t gd = {0, {2048, drives.data()}};
    size_t size = 0, core = 0;
    ASSERT_EQ(orv_sbox_get_drives_rpc_res_v1_t_get_size(&gd, &size), ORV_OK);
    // Two 4-byte fields and 2048 drives of 156 bytes: 8 + 319488.
    EXPECT_EQ(size, 319496u);
    b = encode(&orv_sbox_get_drives_rpc_res_v1_t_codec_desc, &gd);
    ASSERT_EQ(b.size(), 319496u);

    gd.drive_info.size = 2049;
    // The count is at offset 4, low byte first, so 01 08 reads as 0x0801. The buffer still holds
    // 2048 drives, so the expected array limit error must come before any complaint about missing
    // bytes.
    b[4] = 0x01, b[5] = 0x08; /* count 2049 */
    const orv_otw_t *p = b.data();
    std::vector<std::string> lines = log_lines([&] {
        EXPECT_EQ(orv_sbox_get_drives_rpc_res_v1_t_get_size(&gd, &size), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(orv_sbox_get_drives_rpc_res_v1_t_get_size_core(&gd, &core), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(orv_sbox_get_drives_rpc_res_v1_t_get_size_otw_internal(&p, &core, &size, p + b.size()),
                  ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(orv_sbox_get_drives_rpc_res_v1_t_get_size_otw_only_internal(&p, &size, p + b.size()),
                  ORV_E_CODEC_ARRAY_MAX);
    });
    // Each of the four refused calls writes exactly one line. The first names the drive array's
    // function, not the result's, because the limit is checked by the nested array.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("orv_rpc: orv_sbox_drive_info_v1_arr_a_get_size: size 2049 > max 2048", 0), 0u)
        << lines[0];
    orv_sbox_get_drives_rpc_res_v1_t *none = nullptr;
    // A refused allocation leaves the caller's pointer as it was, so there is nothing to release.
    EXPECT_EQ(orv_sbox_get_drives_rpc_res_v1_t_alloc(2049, &none), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(none, nullptr);
}

TEST(SboxOps, GetVosdsAllocatorLaysShelvesThenVosds)
{
    // One template per vosd tells the allocator which address type each element gets. The two
    // differ, so using the first template for both would be noticed.
    orv_sbox_vosd_info_v1_t templ[2] = {vosd(ORV_NET_ADDR_TYPE_IPV6, 0), vosd(ORV_NET_ADDR_TYPE_IPV4, 0)};
    orv_sbox_get_vosds_rpc_res_v1_t *res = nullptr;
    ASSERT_EQ(orv_sbox_get_vosds_rpc_res_v1_t_alloc(3, 2, templ, &res), ORV_OK);
    EXPECT_EQ(res->shelf_info.size, 3u);
    EXPECT_EQ(res->vosd_info.size, 2u);
    EXPECT_EQ((orv_uint8_t *)res->vosd_info.data,
              (orv_uint8_t *)res->shelf_info.data + 3 * sizeof(orv_sbox_shelf_info_v1_t));
    EXPECT_EQ(res->vosd_info.data[0].vosd_addr.type, ORV_NET_ADDR_TYPE_IPV6);
    EXPECT_EQ(res->vosd_info.data[1].vosd_addr.type, ORV_NET_ADDR_TYPE_IPV4);
    size_t size = 0;
    EXPECT_EQ(orv_sbox_get_vosds_rpc_res_v1_t_get_size(res, &size), ORV_OK);
    // The last two terms are the IPv6 and the IPv4 vosd; the sum is 636.
    EXPECT_EQ(size, 4 + 4 + 3 * 72 + 4 + 212 + 196);
    orv_sbox_get_vosds_rpc_res_v1_t_free(res);

    /* Without shelves the block is released through the vosds. */
    ASSERT_EQ(orv_sbox_get_vosds_rpc_res_v1_t_alloc(0, 1, templ, &res), ORV_OK);
    EXPECT_EQ(orv_sbox_get_vosds_rpc_res_v1_t_var_data(res), (void *)res->vosd_info.data);
    orv_sbox_get_vosds_rpc_res_v1_t_free(res);
    orv_free(res, sizeof(*res), ORV_MEM_POOL_ID__ORV_MAIN);

    orv_sbox_get_vosds_rpc_res_v1_t *none = nullptr;
    // 101 is one above the shelf limit of 100. No templates are needed for a vosd count of zero.
    EXPECT_EQ(orv_sbox_get_vosds_rpc_res_v1_t_alloc(101, 0, nullptr, &none), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(none, nullptr);
    // A null result pointer is refused even when both counts are zero.
    EXPECT_EQ(orv_sbox_get_vosds_rpc_res_v1_t_alloc(0, 0, nullptr, nullptr), ORV_E_INVAL);
}

TEST(SboxOps, StatusAndCommitTypeTexts)
{
    // The position in this list is the status code minus 16100, so the order matters, and the loop
    // bound of 18 must match the number of texts.
    const char *texts[] = {
        "sbox_mgr: internal error (operation failed)",
        "sbox_mgr: client must delay and retry",
        "sbox_mgr: call version too new; client should fallback to a downrev call",
        "sbox_mgr: illegal operation in this VOSD state",
        "sbox_mgr: could not find vosd",
        "sbox_mgr: req status not initialized (internal error)",
        "sbox_mgr: invalid control op",
        "sbox_mgr: could not find enclosure or controller",
        "sbox_mgr: target vosd is already active on this sbox",
        "sbox_mgr: target vosd is already inactive on this sbox",
        "sbox_mgr: target vosd is active on and owned by another sbox",
        "sbox_mgr: raid array not found",
        "sbox_mgr: lun not found",
        "sbox_mgr: drive not found",
        "sbox_mgr: already in the process of creating luns",
        "sbox_mgr: external script failed",
        "sbox_mgr: insufficient number of drives",
        "sbox_mgr: vosd from foreign realm; requires reinit before use",
    };
    for (orv_status_t i = 0; i < 18; i++)
        EXPECT_STREQ(orv_error_string(16100 + i), texts[i]) << 16100 + i;
    // Value 0 has a name of its own, "bogus", while 5, the first value past the last name, gives
    // "(invalid)".
    EXPECT_STREQ(orv_sbox_simul_commit_config_type_to_string(0), "bogus");
    EXPECT_STREQ(orv_sbox_simul_commit_config_type_to_string(4), "cur_to_pend");
    EXPECT_STREQ(orv_sbox_simul_commit_config_type_to_string(5), "(invalid)");
}

TEST(SboxOps, ProtocolTableNamesEveryProcedure)
{
    const orv_rpc_gen_opset_t &set = orv_rpc_opset_sbox_desc;
    EXPECT_EQ(set.code, 29u);
    ASSERT_EQ(set.nops, 27u);
    const struct {
        orv_uint16_t fn;
        const char *name;
    } some[] = {{1, "orv_sbox_get_summary_rpc_v1"},
                {7, "orv_sbox_power_down_controllers_rpc_v1"},
                {22, "orv_sbox_report_lun_rpc_v1"},
                {101, "orv_sbox_simul_add_vosd_rpc_v1"},
                {105, "orv_sbox_simul_commit_config_rpc_v1"}};
    // Procedure numbers are not positions in the table: 105 occurs although there are only 27
    // entries. Each entry is therefore searched for by its number.
    for (const auto &s : some) {
        const orv_rpc_gen_op_t *found = nullptr;
        for (orv_uint32_t i = 0; i < set.nops; i++)
            if (set.ops[i]->fn == s.fn)
                found = set.ops[i];
        // This must stop the test, since the next line follows the pointer.
        ASSERT_NE(found, nullptr) << s.fn;
        EXPECT_STREQ(found->call_name, s.name);
    }
}

TEST(SboxOpStats, WireImageAndPrinter)
{
    // 27 operations of 56 bytes each make 1512.
    static_assert(sizeof(orv_sbox_op_stats_otw_t) == 1512);
    orv_sbox_op_stats_t st;
    memset(&st, 0, sizeof(st));
    EXPECT_EQ(encode(&orv_sbox_op_stats_t_codec_desc, &st), bytes_t(1512, 0));

    st.get_summary.started = 0x11;
    st.simul_commit_config.started = 0x22;
    st.simul_commit_config.cumulative_unsuccessful = 0x33;
    orv_sbox_op_stats_otw_t otw;
    orv_sbox_op_stats_t_marshall(&st, otw);
    // The last operation starts at 26 * 56 = 1456, and its cumulative_unsuccessful is 48 bytes
    // further in. Marking the first and last operations shows that none between them has changed
    // size.
    EXPECT_EQ(otw[0], 0x11);
    EXPECT_EQ(otw[1456], 0x22);
    EXPECT_EQ(otw[1456 + 48], 0x33);
    orv_sbox_op_stats_t back;
    orv_sbox_op_stats_t_unmarshall(otw, &back);
    EXPECT_EQ(back.simul_commit_config.cumulative_unsuccessful, 0x33u);

    memset(&st, 0, sizeof(st));
    std::vector<std::string> lines = log_lines([&] { orv_sbox_op_stats_t_log(ORV_LOG_INFO, 0, "", &st); });
    ASSERT_EQ(lines.size(), 27u);
    EXPECT_EQ(lines[0].substr(0, 25), "get_summary             s");
    EXPECT_EQ(lines[6].substr(0, 24), "power_down_controllers  ");
    EXPECT_EQ(lines[26].substr(0, 24), "simul_commit_config     ");
    // Names are padded to one width, so "suc" starts in column 24 on every line, even after the 22
    // characters of power_down_controllers.
    for (const std::string &l : lines)
        EXPECT_EQ(l.compare(23, 5, " suc "), 0) << l;

    /* Without a label buffer an operation is left out, with a line that
     * says so (priority 3, to the terminal too). */
    orv_test_log_capture cap;
    {
        // The capture is created before the allocator starts to fail, and the inner block ends the
        // failure before the entries are read.
        no_memory none;
        orv_sbox_op_stats_t_log(ORV_LOG_INFO, 0, "ab", &st);
    }
    std::vector<orv_test_log_capture::entry> got = cap.syslog();
    ASSERT_EQ(got.size(), 27u);
    // One line stands in for each of the 27 operations. The size is the same 26 bytes in all of
    // them, whatever the length of the name. The flags are masked because others may be set too.
    for (const auto &e : got) {
        EXPECT_EQ(e.text.rfind("orv_sbox_op_stats_t_log: cannot allocate 26 bytes (", 0), 0u) << e.text;
        EXPECT_EQ(e.prio, ORV_LOG_ERR);
        EXPECT_EQ(e.flags & ORV_LOG_PRINT, ORV_LOG_PRINT);
    }
}

} // namespace orv_sbox_ops_test
