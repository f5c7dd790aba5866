/* Volume messages of the realm-management set: the create request with
 * its list and the unaligned words after it, the fixed requests, the
 * volume record in the get, update and listing messages, the update list,
 * the volume paths, and the maxima and bad codes. */
#include <memory>

#include "rm/common/user/orv_rm_mgr_ops_alloc.h"
#include "tests/rm/common/orv_rm_mgr_test_kit.h"

namespace orv_rm_mgr_volume_wire_test {

using namespace orv_rm_test;

// Builds a user identity. The memset comes first so that the bytes of the union outside uid are
// zero and encodings of it can be compared.
orv_identity_t uid(orv_uint32_t id)
{
    orv_identity_t i;
    memset(&i, 0, sizeof(i));
    i.type = ORV_IDENTITY_TYPE_UID, i.u.uid = id;
    return i;
}

// A filled create request together with the storage of its list. r.acl points into aces, so the
// request is valid only while this object lives, and a copy would still point at the list of the
// object it was copied from.
struct create_request {
    std::vector<orv_fs_ace_t> aces;
    orv_rm_volume_create_rpc_args_v1_t r;
    explicit create_request(size_t n) : aces(n)
    {
        // An empty vector may return a null data pointer, and memset must not be given one even
        // for zero bytes.
        if (n != 0)
            memset(aces.data(), 0, n * sizeof(orv_fs_ace_t));
        for (auto &a : aces)
            a.identity = uid(5), a.permissions = 0x1F;
        // Clears the members that are not set below, so that an encoding depends on known values
        // only.
        memset(&r, 0, sizeof(r));
        r.target_mgr = 1;
        memcpy(r.pathname, "/vol/a", 7);
        r.set_id = 0x0B;
        r.owner = uid(1000), r.group = uid(100);
        // uid() always sets the user type, so the group's type is replaced afterwards while its
        // value of 100 stays.
        r.group.type = ORV_IDENTITY_TYPE_GID;
        r.acl = {(orv_rpc_arrdim_t)n, aces.data()};
        r.hard_quota = 0x1112131415161718ull, r.soft_quota = 0x2122232425262728ull;
        r.volume_layout_type = 0x31;
        r.volume_default_layout.type = ORV_AGG_TYPE_RAID0;
        r.flags = 0x4142434445464748ull, r.recovery_priority = 0x51;
        r.create_arg1 = 0x61, r.create_arg2 = 0x62, r.create_arg3 = 0x63;
    }
};

// Runs the same checks with an empty list and with two entries. What follows the list moves by d =
// 48 * n, so with two entries hard_quota goes from 1124 to 1220 and the end from 1204 to 1300.
// Neither quota offset is a multiple of 8, because the four zero bytes after the list are a fixed
// part of the message and do not align what comes next. at() copies bytes and can therefore read
// at any offset.
TEST(RmMgrVolumeWire, CreateRequestPlacesItsWordsAfterTheList)
{
    for (size_t n : {0, 2}) {
        SCOPED_TRACE(n);
        create_request c(n);
        bytes_t b = encode(&orv_rm_volume_create_rpc_args_v1_t_codec_desc, &c.r);
        const size_t d = 48 * n;
        ASSERT_EQ(b.size(), 1204 + d);
        EXPECT_EQ(memcmp(b.data() + 8, "/vol/a", 7), 0);
        // The path buffer takes 1024 bytes from 8 on, so the next word is at 1032.
        EXPECT_EQ(at(b, 1032, 4), 0x0Bu);
        // The owner and group identities fill 1036 to 1115, before the entry count. The entries
        // themselves start at 1120.
        EXPECT_EQ(at(b, 1116, 4), n);
        EXPECT_TRUE(zeros(b, 1120 + d, 1123 + d));
        EXPECT_EQ(at(b, 1124 + d, 8), c.r.hard_quota);
        EXPECT_EQ(at(b, 1132 + d, 8), c.r.soft_quota);
        EXPECT_EQ(at(b, 1140 + d, 4), 0x31u);
        EXPECT_EQ(b[1144 + d], ORV_AGG_TYPE_RAID0);
        EXPECT_EQ(at(b, 1164 + d, 8), c.r.flags);
        EXPECT_EQ(at(b, 1172 + d, 4), 0x51u);
        EXPECT_TRUE(zeros(b, 1176 + d, 1179 + d));
        EXPECT_EQ(at(b, 1180 + d, 8), 0x61u);
        EXPECT_EQ(at(b, 1188 + d, 8), 0x62u);
        EXPECT_EQ(at(b, 1196 + d, 8), 0x63u);

        orv_rm_volume_create_rpc_args_v1_t dec;
        void *block = nullptr;
        size_t block_size = 0;
        ASSERT_EQ(decode(&orv_rm_volume_create_rpc_args_v1_t_codec_desc, b, &dec, &block, &block_size),
                  ORV_OK);
        // An entry takes 56 bytes in memory and 48 on the wire: for two entries the block is 112
        // bytes while the list adds 96 to the message. With no entries the size is 0.
        EXPECT_EQ(block_size, 56 * n);
        EXPECT_EQ(dec.group.type, ORV_IDENTITY_TYPE_GID);
        EXPECT_EQ(dec.create_arg3, 0x63u);
        // Encoding the decoded record again must give the same bytes, which also covers members
        // that are not compared singly. It has to run before the free, since dec.acl still refers
        // to the block.
        EXPECT_EQ(encode(&orv_rm_volume_create_rpc_args_v1_t_codec_desc, &dec), b);
        orv_rm_volume_create_rpc_args_v1_t_free(&dec);
    }
}

// Checks the longest list that is accepted and the first that is refused, then the codes for an
// unknown identity type and an unknown layout type. These come back as statuses here, while the
// alloc function panics on the same types.
TEST(RmMgrVolumeWire, CreateRequestLimitsAndBadCodes)
{
    create_request full(128), over(129);
    size_t size = 0;
    EXPECT_EQ(orv_rm_volume_create_rpc_args_v1_t_get_size(&full.r, &size), ORV_OK);
    // 1204 + 48 * 128 = 7348, the largest size this message can have.
    EXPECT_EQ(size, 7348u);
    orv_test_log_capture quiet;
    // A value that cannot be mistaken for a result: a failing get_size must set it back to 0, not
    // leave it alone.
    size = 3;
    EXPECT_EQ(orv_rm_volume_create_rpc_args_v1_t_get_size(&over.r, &size), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(size, 0u);
    pool_count count;
    orv_otw_t *buf = nullptr;
    size_t buf_size = 0;
    EXPECT_EQ(orv_codec_encode(&orv_rm_volume_create_rpc_args_v1_t_codec_desc, &over.r, &buf, &buf_size),
              ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(pool_count::mallocs, 0u) << "nothing reserved";
    orv_rm_volume_create_rpc_args_v1_t *none = nullptr;
    // The maximum holds for allocation too, and the output pointer stays null when it is exceeded.
    EXPECT_EQ(orv_rm_volume_create_rpc_args_v1_t_alloc(1, 4, 129, 0, &none), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(none, nullptr);

    /* An identity of no kind: 7 from the encoder and the decoder. */
    create_request c(0);
    // Encoded before the record is spoiled below, so the decoder cases start from valid bytes.
    bytes_t good = encode(&orv_rm_volume_create_rpc_args_v1_t_codec_desc, &c.r);
    c.r.owner.type = 9;
    // Exactly the length of a request without entries, so a lack of room cannot be what makes the
    // encoder fail.
    std::vector<orv_otw_t> out(1204);
    size_t used = 0;
    orv_otw_t *o = out.data();
    EXPECT_EQ(orv_rm_volume_create_rpc_args_v1_t_marshall_internal(&c.r, &o, out.size(), &used), ORV_E_INVAL);
    // The owner's type has to be valid again, or the encoder would return ORV_E_INVAL for it
    // instead of the layout's own error code.
    c.r.owner.type = ORV_IDENTITY_TYPE_UID;
    c.r.volume_default_layout.type = 8;
    EXPECT_EQ(orv_rm_volume_create_rpc_args_v1_t_marshall_internal(&c.r, &o, out.size(), &used),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    orv_rm_volume_create_rpc_args_v1_t dec;
    void *block = nullptr;
    size_t block_size = 0;
    bytes_t bad = good;
    // The type occupies 1036 to 1039. Its lowest byte is the last one, so the 9 goes to 1039,
    // unlike the words read with at(), whose lowest byte comes first.
    bad[1036 + 3] = 9; /* the owner's type, big-endian */
    EXPECT_EQ(decode(&orv_rm_volume_create_rpc_args_v1_t_codec_desc, bad, &dec, &block, &block_size),
              ORV_E_INVAL);
    // Starts from the valid bytes again, so that the layout type is the only thing wrong.
    bad = good;
    // With an empty list the layout begins at 1144, and its type is the single byte there.
    bad[1144] = 8;
    EXPECT_EQ(decode(&orv_rm_volume_create_rpc_args_v1_t_codec_desc, bad, &dec, &block, &block_size),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
}

TEST(RmMgrVolumeWire, CreateRequestAllocatesItsShape)
{
    pool_count count;
    orv_rm_volume_create_rpc_args_v1_t *a = nullptr;
    // Without an output pointer the call must fail before it allocates: the count of two mallocs
    // checked below covers this call as well.
    EXPECT_EQ(orv_rm_volume_create_rpc_args_v1_t_alloc(1, 4, 2, ORV_AGG_TYPE_RAID1, nullptr), ORV_E_INVAL);
    ASSERT_EQ(orv_rm_volume_create_rpc_args_v1_t_alloc(ORV_IDENTITY_TYPE_UID, ORV_IDENTITY_TYPE_GID, 2,
                                                       ORV_AGG_TYPE_RAID1, &a),
              ORV_OK);
    EXPECT_EQ(a->owner.type, ORV_IDENTITY_TYPE_UID);
    EXPECT_EQ(a->group.type, ORV_IDENTITY_TYPE_GID);
    EXPECT_EQ(a->volume_default_layout.type, ORV_AGG_TYPE_RAID1);
    ASSERT_EQ(a->acl.size, 2u);
    // Stands for the members the caller gives no value for; target_mgr is not among the arguments
    // and starts at zero.
    EXPECT_EQ(a->target_mgr, 0u);
    EXPECT_EQ(pool_count::mallocs, 2u) << "the record and one block";
    // Releasing takes two steps in this order. The message's free function reads the record to
    // give back the block with the list, and orv_free then returns the record itself. Its size
    // must be the allocated one, because balanced() compares bytes as well as calls.
    orv_rm_volume_create_rpc_args_v1_t_free(a);
    orv_free(a, sizeof(*a), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_TRUE(pool_count::balanced());
}

// Each statement has one wrong type among otherwise accepted arguments, so the panic text can be
// traced to it: 9 as the owner, 9 as the group, 8 as the layout. The statements run in a child
// process, so the pointers here stay null and nothing has to be freed.
TEST(RmMgrVolumeWireDeathTest, AllocatingWithAnIdentityOrLayoutOfNoKindStops)
{
    orv_rm_volume_create_rpc_args_v1_t *a = nullptr;
    ORV_RM_EXPECT_PANIC(orv_rm_volume_create_rpc_args_v1_t_alloc(9, 4, 0, 0, &a),
                        "invalid type code for union orv_identity_u");
    ORV_RM_EXPECT_PANIC(orv_rm_volume_create_rpc_args_v1_t_alloc(1, 9, 0, 0, &a),
                        "invalid type code for union orv_identity_u");
    ORV_RM_EXPECT_PANIC(orv_rm_volume_create_rpc_args_v1_t_alloc(1, 4, 0, 8, &a),
                        "invalid type code for union orv_agg_layout_hdr_u");
    orv_rm_volume_get_rpc_res_v1_t *g = nullptr;
    ORV_RM_EXPECT_PANIC(orv_rm_volume_get_rpc_res_v1_t_alloc(8, 0, nullptr, 0, nullptr, &g),
                        "invalid type code for union orv_agg_layout_hdr_u");
}

TEST(RmMgrVolumeWire, FixedRequestsEndAtTheirLastMember)
{
    // None of these messages has a list, so each size is also its full length. The rename request
    // is 8 + 4 + 1024 = 1036, and the get request is 24 because its flags start at 16, after a
    // four-byte gap.
    expect_wire_sizes({
        {&orv_rm_volume_delete_rpc_args_v1_t_codec_desc, 12},
        {&orv_rm_volume_retry_recon_rpc_args_v1_t_codec_desc, 12},
        {&orv_rm_volpath_get_rpc_args_v1_t_codec_desc, 12},
        {&orv_rm_volume_get_rpc_args_v1_t_codec_desc, 24},
        {&orv_rm_volume_list_per_chunk_fast_rpc_args_v1_t_codec_desc, 28},
        {&orv_rm_volume_metalog_mark_missed_records_by_fm_rpc_args_v1_t_codec_desc, 16},
        {&orv_rm_volume_rename_rpc_args_v1_t_codec_desc, 1036},
        {&orv_rm_volume_create_rpc_res_v1_t_codec_desc, 8},
        {&orv_rm_volume_rename_rpc_res_v1_t_codec_desc, 4},
        {&orv_rm_volpath_update_rpc_res_v1_t_codec_desc, 4},
    });

    orv_rm_volume_get_rpc_args_v1_t get = {1, 0x21, 0x0102030405060708ull};
    bytes_t gb = marshal_over(&orv_rm_volume_get_rpc_args_v1_t_codec_desc, &get);
    EXPECT_EQ(at(gb, 8, 4), 0x21u);
    EXPECT_TRUE(zeros(gb, 12, 15));
    EXPECT_EQ(at(gb, 16, 8), get.flags);

    orv_rm_volume_list_per_chunk_fast_rpc_args_v1_t list = {1, 0x0A0B0C0D0E0F1011ull, 0x33, {0x44, 0x55}};
    bytes_t lb = encode(&orv_rm_volume_list_per_chunk_fast_rpc_args_v1_t_codec_desc, &list);
    EXPECT_EQ(at(lb, 8, 8), list.flags);
    EXPECT_EQ(at(lb, 16, 4), 0x33u);
    EXPECT_EQ(at(lb, 20, 4), 0x44u);
    EXPECT_EQ(at(lb, 24, 4), 0x55u);

    /* The whole name buffer travels, bytes after its terminator included. */
    orv_rm_volume_rename_rpc_args_v1_t rn;
    memset(&rn, 0, sizeof(rn));
    rn.vol_id = 0x77;
    memcpy(rn.pathname, "/new\0junk", 9);
    // The last byte of the buffer, which lands at 12 + 1023 = 1035, the end of the message.
    rn.pathname[1023] = 0xEE;
    bytes_t rb = encode(&orv_rm_volume_rename_rpc_args_v1_t_codec_desc, &rn);
    EXPECT_EQ(at(rb, 8, 4), 0x77u);
    EXPECT_EQ(memcmp(rb.data() + 12, "/new\0junk", 9), 0);
    EXPECT_EQ(rb[1035], 0xEE);
}

// A volume record whose lists are empty takes 1412 bytes. The get reply puts 4 bytes before it,
// 1416 in all; the update request puts 24 before it and a word of 4 after it, so that word is at
// 24 + 1412 = 1436 and the message ends at 1440.
TEST(RmMgrVolumeWire, VolumeRecordMessagesMeasureTheRecord)
{
    orv_volume_info_t v[3];
    memset(v, 0, sizeof(v));
    v[0].vol_id = 0x71, v[2].vol_id = 0x73;
    orv_rm_volume_get_rpc_res_v1_t get = {0, v[0]};
    bytes_t b = encode(&orv_rm_volume_get_rpc_res_v1_t_codec_desc, &get);
    ASSERT_EQ(b.size(), 1416u);
    EXPECT_EQ(at(b, 4, 4), 0x71u);

    orv_rm_volume_update_rpc_args_v1_t up;
    memset(&up, 0, sizeof(up));
    up.vol_id = 0x71, up.fields = 0x0F, up.flags_mask = 0x0102030405060708ull, up.info = v[0];
    up.update_arg = 0x99;
    b = encode(&orv_rm_volume_update_rpc_args_v1_t_codec_desc, &up);
    ASSERT_EQ(b.size(), 1440u);
    EXPECT_EQ(at(b, 12, 4), 0x0Fu);
    EXPECT_EQ(at(b, 16, 8), up.flags_mask);
    EXPECT_EQ(at(b, 24, 4), 0x71u);
    EXPECT_EQ(at(b, 1436, 4), 0x99u);
    orv_rm_volume_update_rpc_args_v1_t ud;
    // Both outputs start with values other than the expected ones. A record with empty lists needs
    // no block, and the decoder has to say so by storing null.
    void *block = (void *)1;
    size_t block_size = 1;
    ASSERT_EQ(decode(&orv_rm_volume_update_rpc_args_v1_t_codec_desc, b, &ud, &block, &block_size),
              ORV_OK);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(ud.fields, 0x0Fu);
    EXPECT_EQ(ud.flags_mask, up.flags_mask);
    EXPECT_EQ(ud.update_arg, 0x99u);
    EXPECT_EQ(ud.info.vol_id, 0x71u);

    for (size_t n : {0, 3}) {
        orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t l;
        memset(&l, 0, sizeof(l));
        l.volumes = {(orv_rpc_arrdim_t)n, v};
        l.count_returned = (orv_uint32_t)n, l.end_of_list = 1, l.next_vol_id = 0x81, l.db_serial = {0x82, 0x83};
        l.list_arg1 = 0x84, l.list_arg2 = 0x85;
        b = encode(&orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t_codec_desc, &l);
        const size_t d = 1412 * n;
        ASSERT_EQ(b.size(), 36 + d);
        const size_t offs[] = {4, 8, 12, 16, 20, 24, 28, 32};
        const orv_uint32_t vals[] = {(orv_uint32_t)n, (orv_uint32_t)n, 1, 0x81, 0x82, 0x83, 0x84, 0x85};
        // Only the first word, the list's count, comes before the records and keeps its offset.
        // The other seven move by d: with three records d is 4236, so count_returned is at 8 +
        // 4236 = 4244.
        for (size_t i = 0; i < 8; i++)
            EXPECT_EQ(at(b, offs[i] + (i ? d : 0), 4), vals[i]) << n << " records, word at " << offs[i];
        // Made anew in each round, after the encoding. The constructor resets the counts and the
        // destructor puts the previous allocator functions back.
        pool_count count;
        orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t ld;
        ASSERT_EQ(decode(&orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t_codec_desc, b, &ld, &block, &block_size),
                  ORV_OK);
        EXPECT_EQ(block_size, n * sizeof(orv_volume_info_t));
        // Compares two truth values: the block is null exactly when the listing is empty.
        EXPECT_EQ(block == nullptr, n == 0);
        if (n != 0) {
            EXPECT_EQ(ld.volumes.data[2].vol_id, 0x73u);
        }
        orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t_free(&ld);
        EXPECT_TRUE(pool_count::balanced());
    }
}

// The alloc functions take sample lists and give the new record lists of the same lengths and
// types. The samples nest, since a netconfig set has its own list of routers, and the inner list
// must come out right too.
TEST(RmMgrVolumeWire, VolumeRecordMessagesAllocateFromTheirTemplates)
{
    orv_volume_df_export_t exports[2];
    memset(exports, 0, sizeof(exports));
    exports[0].vde_subnet.type = 1, exports[1].vde_subnet.type = 2;
    orv_realm_netconfig_one_t sets[1];
    memset(sets, 0, sizeof(sets));
    orv_net_addr_t routers[2] = {addr(ORV_NET_ADDR_TYPE_IPV4), addr(ORV_NET_ADDR_TYPE_IPV6)};
    sets[0].nco_subnet.type = 2, sets[0].nco_netmask.type = 1, sets[0].nco_routers = {2, routers};
    pool_count count;
    orv_rm_volume_get_rpc_res_v1_t *g = nullptr;
    ASSERT_EQ(orv_rm_volume_get_rpc_res_v1_t_alloc(ORV_AGG_TYPE_RAID1, 2, exports, 1, sets, &g), ORV_OK);
    EXPECT_EQ(g->info.volume_default_layout.type, ORV_AGG_TYPE_RAID1);
    ASSERT_EQ(g->info.volume_df_export_set.vdes_exports.size, 2u);
    EXPECT_EQ(g->info.volume_df_export_set.vdes_exports.data[1].vde_subnet.type, 2u);
    ASSERT_EQ(g->info.volume_realm_netconfig.nc_sets.data[0].nco_routers.size, 2u);
    EXPECT_EQ(g->info.volume_realm_netconfig.nc_sets.data[0].nco_routers.data[1].type, 2u);
    // The difference is checked, not the number of mallocs, so temporary allocations are allowed
    // as long as they are given back.
    EXPECT_EQ(pool_count::mallocs - pool_count::frees, 2u) << "the record and one block kept";
    orv_rm_volume_get_rpc_res_v1_t_free(g);
    orv_free(g, sizeof(*g), ORV_MEM_POOL_ID__ORV_MAIN);

    /* A listing's templates may leave a record's layout kind unset. */
    orv_volume_info_t tmpl[2];
    memset(tmpl, 0, sizeof(tmpl));
    // Kept as it is in the new record, whereas passing an unknown layout type such as 8 to the get
    // reply's alloc function panics.
    tmpl[0].volume_default_layout.type = 255;
    tmpl[1].volume_df_export_set.vdes_exports = {2, exports};
    orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t *l = nullptr;
    ASSERT_EQ(orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t_alloc(2, tmpl, &l), ORV_OK);
    EXPECT_EQ(l->volumes.data[0].volume_default_layout.type, 255u);
    EXPECT_EQ(l->volumes.data[1].volume_df_export_set.vdes_exports.data[0].vde_subnet.type, 1u);
    orv_rm_volume_list_per_chunk_fast_rpc_res_v1_t_free(l);
    orv_free(l, sizeof(*l), ORV_MEM_POOL_ID__ORV_MAIN);
    // The counter has been alive since before the first allocation, so this covers both messages,
    // records and blocks alike.
    EXPECT_TRUE(pool_count::balanced());
}

TEST(RmMgrVolumeWire, UpdateListAndVolumePathsKeepTheirMaxima)
{
    // One element more than the maximum, so that the list of 1301 tried below still describes
    // memory that exists.
    auto ups = std::make_unique<orv_rm_volume_update_one_t[]>(1301);
    memset(ups.get(), 0, 1301 * sizeof(orv_rm_volume_update_one_t));
    ups[1299].recovery_pri = 0x5A;
    orv_rm_volume_update_multi_rpc_args_v1_t m = {1, {1300, ups.get()}, 0x6B};
    bytes_t b = encode(&orv_rm_volume_update_multi_rpc_args_v1_t_codec_desc, &m);
    // 12 bytes, 44 per update and a final word: 12 + 44 * 1300 = 57212, plus 4 is 57216.
    // recovery_pri is the last word of an update, so the marked one is at 57208, directly before
    // that final word.
    ASSERT_EQ(b.size(), 57216u);
    EXPECT_EQ(at(b, 8, 4), 1300u);
    EXPECT_EQ(at(b, 12 + 44 * 1299 + 40, 4), 0x5Au);
    EXPECT_EQ(at(b, 57212, 4), 0x6Bu);
    orv_test_log_capture quiet;
    m.updates.size = 1301;
    size_t size = 0;
    EXPECT_EQ(orv_rm_volume_update_multi_rpc_args_v1_t_get_size(&m, &size), ORV_E_CODEC_ARRAY_MAX);

    orv_stor_obj_id_t ids[2];
    memset(ids, 0, sizeof(ids));
    ids[1].dev_id = 0x0102030405060708ull;
    orv_rm_volpath_get_rpc_res_v1_t vp = {0, {0x91, {2, ids}}};
    b = encode(&orv_rm_volpath_get_rpc_res_v1_t_codec_desc, &vp);
    ASSERT_EQ(b.size(), 12u + 20 * 2);
    EXPECT_EQ(at(b, 4, 4), 0x91u);
    EXPECT_EQ(at(b, 8, 4), 2u);
    // Ids take 20 bytes and start at 12, so the second begins at 32 with its dev_id. In the update
    // request below, the same path structure starts at 24 instead of 4, which moves the ids to 32.
    EXPECT_EQ(at(b, 32, 8), ids[1].dev_id);

    orv_rm_volpath_update_rpc_args_v1_t pu = {1, 0x92, 0x1112131415161718ull, {0x93, {2, ids}}};
    b = encode(&orv_rm_volpath_update_rpc_args_v1_t_codec_desc, &pu);
    ASSERT_EQ(b.size(), 32u + 20 * 2);
    EXPECT_EQ(at(b, 8, 4), 0x92u);
    EXPECT_TRUE(zeros(b, 12, 15));
    EXPECT_EQ(at(b, 16, 8), pu.update_arg);
    EXPECT_EQ(at(b, 24, 4), 0x93u);
    EXPECT_EQ(at(b, 28, 4), 2u);

    /* A path of 10001 ids is refused before anything is allocated. */
    bytes_t big(12 + 20 * 10001, 0);
    const orv_uint32_t over = 10001;
    memcpy(big.data() + 8, &over, 4);
    pool_count count;
    orv_rm_volpath_get_rpc_res_v1_t dec;
    void *block = nullptr;
    size_t block_size = 0;
    EXPECT_EQ(decode(&orv_rm_volpath_get_rpc_res_v1_t_codec_desc, big, &dec, &block, &block_size),
              ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(pool_count::mallocs, 0u);
}

} // namespace orv_rm_mgr_volume_wire_test
