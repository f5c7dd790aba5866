/* Quota, zombie, error-count and sweeper messages of the realm-management
 * set: identities in network byte order inside the quota requests, whose
 * fixed codecs fail on an identity of no kind, the quota allocators, the
 * zombie requests and listing, and the error-count layouts. */
#include <memory>

#include "rm/common/user/orv_rm_mgr_ops_alloc.h"
#include "tests/rm/common/orv_rm_mgr_test_kit.h"

namespace orv_rm_mgr_quota_wire_test {

using namespace orv_rm_test;

// Builds an identity with the value in host order; the encoder turns it round. The clearing
// matters because the value fills just part of the union, and the rest is also sent and expected
// to be zero.
orv_identity_t uid(orv_uint32_t value)
{
    orv_identity_t id;
    memset(&id, 0, sizeof(id));
    id.type = ORV_IDENTITY_TYPE_UID;
    id.u.uid = value;
    return id;
}

TEST(RmMgrQuotaWire, QuotaRequestsCarryIdentitiesInNetworkOrder)
{
    expect_wire_sizes({
        {&orv_rm_userquota_get_rpc_args_v1_t_codec_desc, 56},
        {&orv_rm_userquota_list_per_chunk_fast_rpc_args_v1_t_codec_desc, 132},
        {&orv_rm_userquota_report_log_lost_rpc_args_v1_t_codec_desc, 16},
        {&orv_rm_zombie_list_per_chunk_fast_rpc_args_v1_t_codec_desc, 52},
        {&orv_rm_datacc_get_error_counts_rpc_args_v1_t_codec_desc, 20},
        {&orv_rm_datacc_get_error_counts_rpc_res_v1_t_codec_desc, 44},
        {&orv_rm_datacc_set_error_counts_rpc_args_v1_t_codec_desc, 64},
        {&orv_rm_datacc_set_error_counts_rpc_res_v1_t_codec_desc, 44},
        {&orv_rm_sweeper_kick_rpc_args_v1_t_codec_desc, 16},
        {&orv_rm_userquota_set_rpc_res_v1_t_codec_desc, 4},
        {&orv_rm_sweeper_kick_rpc_res_v1_t_codec_desc, 4},
    });
    orv_rm_userquota_get_rpc_args_v1_t g;
    memset(&g, 0, sizeof(g));
    g.target_mgr = 1, g.key.grp_id = 0x21, g.key.ident = uid(0x01020304);
    bytes_t b = marshal_over(&orv_rm_userquota_get_rpc_args_v1_t_codec_desc, &g);
    EXPECT_EQ(at(b, 8, 4), 0x21u);
    // The type and the value of an identity are sent high byte first, unlike grp_id just before
    // them, which is read low byte first. The UID type is therefore 00 00 00 01, and 0x01020304
    // appears as 01 02 03 04.
    const orv_uint8_t ident[] = {0, 0, 0, 1, 1, 2, 3, 4};
    EXPECT_EQ(memcmp(b.data() + 12, ident, 8), 0);
    // The bytes behind the value are the unused rest of the identity and the end of the key
    // record. They must be zero, so that nothing left over in the buffer is sent.
    EXPECT_TRUE(zeros(b, 20, 55));
    orv_rm_userquota_get_rpc_args_v1_t dec;
    ASSERT_EQ(decode(&orv_rm_userquota_get_rpc_args_v1_t_codec_desc, b, &dec), ORV_OK);
    // The decoder has to undo the byte order, so the value compared here is the host-order one.
    EXPECT_EQ(dec.key.ident.u.uid, 0x01020304u);

    orv_rm_userquota_list_per_chunk_fast_rpc_args_v1_t l;
    memset(&l, 0, sizeof(l));
    l.select_value = 0x0102030405060708ull, l.select_db_serial = {0x11, 0x12}, l.select_grp_id = 0x13;
    l.select_ident = uid(0x14), l.cursor.grp_id = 0x15, l.cursor.ident = uid(0x16), l.select_flags = 0x17;
    l.db_serial = {0x18, 0x19};
    b = marshal_over(&orv_rm_userquota_list_per_chunk_fast_rpc_args_v1_t_codec_desc, &l);
    ASSERT_EQ(b.size(), 132u);
    EXPECT_EQ(at(b, 8, 8), l.select_value);
    EXPECT_EQ(at(b, 16, 4), 0x11u);
    EXPECT_EQ(at(b, 24, 4), 0x13u);
    // In a big-endian word the low byte comes last. The type 1 is thus at 28 + 3 and the value
    // 0x14 at 28 + 7.
    EXPECT_EQ(b[28 + 3], 1);
    EXPECT_EQ(b[28 + 7], 0x14);
    // The cursor is a key record like the one in the get request and takes 48 bytes: it starts at
    // 68, its identity is at 72, and the flags follow at 68 + 48 = 116.
    EXPECT_EQ(at(b, 68, 4), 0x15u);
    EXPECT_EQ(b[72 + 7], 0x16);
    EXPECT_EQ(at(b, 116, 4), 0x17u);
    EXPECT_EQ(at(b, 120, 4), 0x18u);
    EXPECT_EQ(at(b, 124, 4), 0x19u);
    // The last serial ends at 128, and the four bytes that fill the message up to 132 must be
    // cleared.
    EXPECT_TRUE(zeros(b, 128, 131));

    /* An identity of no kind: 7 from both fixed encoders, and from the
     * decoders of such bytes. */
    g.key.ident.type = 9;
    orv_rm_userquota_get_rpc_args_v1_t_otw_t out;
    // The fixed marshaller can fail, although the size of its output is constant, because it has
    // to know the kind to convert the identity. Callers must look at its result before they use
    // the buffer.
    EXPECT_EQ(orv_rm_userquota_get_rpc_args_v1_t_marshall(&g, out), ORV_E_INVAL);
    l.select_ident.type = 9;
    orv_rm_userquota_list_per_chunk_fast_rpc_args_v1_t_otw_t lout;
    EXPECT_EQ(orv_rm_userquota_list_per_chunk_fast_rpc_args_v1_t_marshall(&l, lout), ORV_E_INVAL);
    // The buffer still holds the good request encoded above. Changing the low byte of the type
    // from 1 to 9 is enough to make the identity invalid for the decoder, while the length and the
    // other members stay right.
    b[28 + 3] = 9;
    EXPECT_EQ(decode(&orv_rm_userquota_list_per_chunk_fast_rpc_args_v1_t_codec_desc, b, &l), ORV_E_INVAL);
}

TEST(RmMgrQuotaWire, QuotaChangesAreBoundedAt58)
{
    auto sets = std::make_unique<orv_userquota_set_one_t[]>(59);
    memset(sets.get(), 0, 59 * sizeof(orv_userquota_set_one_t));
    // All 59 records get a valid identity, including the one over the maximum. The refusals below
    // are then due to the count and not to an identity of no kind.
    for (int i = 0; i < 59; i++)
        sets[i].key.ident = uid(i);
    orv_rm_userquota_set_rpc_args_v1_t s;
    memset(&s, 0, sizeof(s));
    s.sets = {58, sets.get()}, s.flags = 0x77;
    size_t size = 0;
    ASSERT_EQ(orv_rm_userquota_set_rpc_args_v1_t_get_size(&s, &size), ORV_OK);
    bytes_t b = encode(&orv_rm_userquota_set_rpc_args_v1_t_codec_desc, &s);
    // The size call and the encoder work out the length separately from one another, and a caller
    // that allocates by the first relies on the two being equal.
    EXPECT_EQ(b.size(), size);
    // The flags come after the array, so they have no constant offset and are looked up from the
    // end of the message.
    EXPECT_EQ(at(b, b.size() - 4, 4), 0x77u);
    orv_test_log_capture quiet;
    s.sets.size = 59;
    // 58 changes are accepted and 59 refused, by the size call as well as by the allocator, which
    // leaves the caller's pointer null.
    EXPECT_EQ(orv_rm_userquota_set_rpc_args_v1_t_get_size(&s, &size), ORV_E_CODEC_ARRAY_MAX);
    orv_rm_userquota_set_rpc_args_v1_t *none = nullptr;
    EXPECT_EQ(orv_rm_userquota_set_rpc_args_v1_t_alloc(59, sets.get(), &none), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(none, nullptr);
}

TEST(RmMgrQuotaWire, QuotaAllocatorsTakeIdentityKindsAndEmailSizes)
{
    pool_count count;
    orv_rm_userquota_get_rpc_res_v1_t *g = nullptr;
    // The allocator needs the kind and the email size in advance: the kind is stored in the new
    // reply, and the size decides how much memory the email gets.
    ASSERT_EQ(orv_rm_userquota_get_rpc_res_v1_t_alloc(ORV_IDENTITY_TYPE_GID, 12, &g), ORV_OK);
    EXPECT_EQ(g->info.key.ident.type, (orv_identity_type_t)ORV_IDENTITY_TYPE_GID);
    EXPECT_EQ(g->info.email_info.size, 12u);
    size_t size = 0;
    // The new reply must be complete enough to be measured at once, which requires a valid
    // identity kind to be set already.
    ASSERT_EQ(orv_rm_userquota_get_rpc_res_v1_t_get_size(g, &size), ORV_OK);
    orv_rm_userquota_get_rpc_res_v1_t_free(g);
    orv_free(g, sizeof(*g), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_TRUE(pool_count::balanced());

    orv_userquota_info_t tmpl[2];
    memset(tmpl, 0, sizeof(tmpl));
    // The templates give an email size but a null data pointer. The allocator must take the
    // lengths from them and must not read any email text.
    tmpl[0].key.ident.type = ORV_IDENTITY_TYPE_MGR_ID, tmpl[0].email_info.size = 5;
    tmpl[1].key.ident.type = ORV_IDENTITY_TYPE_UID, tmpl[1].email_info.size = 3;
    orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t *l = nullptr;
    // The separate kind argument is for the cursor, which belongs to the reply and has no
    // template. It differs from both record kinds here, so a mix-up would show.
    ASSERT_EQ(orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t_alloc(2, tmpl, ORV_IDENTITY_TYPE_GID, &l), ORV_OK);
    EXPECT_EQ(l->cursor.ident.type, (orv_identity_type_t)ORV_IDENTITY_TYPE_GID);
    EXPECT_EQ(l->infos.data[0].key.ident.type, (orv_identity_type_t)ORV_IDENTITY_TYPE_MGR_ID);
    EXPECT_EQ(l->infos.data[1].email_info.size, 3u);
    // The emails are packed back to back in the order of the records: the first is 5 bytes long,
    // so the second begins 5 bytes later, without alignment.
    EXPECT_EQ(l->infos.data[1].email_info.data, l->infos.data[0].email_info.data + 5);
    /* What was made is what a copy lays out. */
    orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t *copy = nullptr;
    ASSERT_EQ(orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t_dup(l, &copy, &size), ORV_OK);
    EXPECT_EQ(encode(&orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t_codec_desc, copy),
              encode(&orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t_codec_desc, l));
    // In each pair the first call releases what the struct points to and the second the struct
    // itself. The order cannot be swapped, because the first still reads the struct.
    orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t_free(copy);
    orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_MAIN);
    orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t_free(l);
    orv_free(l, sizeof(*l), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_TRUE(pool_count::balanced());
}

// Here an unknown kind stops the program with a panic, whereas the fixed encoders return
// ORV_E_INVAL for it. Code that takes a kind from outside must check it before it calls these
// allocators.
TEST(RmMgrQuotaWireDeath, QuotaAllocatorsStopOnAnIdentityOfNoKind)
{
    orv_rm_userquota_get_rpc_res_v1_t *g = nullptr;
    ORV_RM_EXPECT_PANIC(orv_rm_userquota_get_rpc_res_v1_t_alloc(9, 0, &g),
                        "invalid type code for union orv_identity_u");
    orv_userquota_info_t tmpl;
    memset(&tmpl, 0, sizeof(tmpl));
    orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t *l = nullptr;
    // A kind can enter this allocator in two places. In this call 9 is the cursor's kind, in the
    // next one it is the kind in the template record.
    ORV_RM_EXPECT_PANIC(orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t_alloc(1, &tmpl, 9, &l),
                        "invalid type code for union orv_identity_u");
    tmpl.key.ident.type = 9;
    ORV_RM_EXPECT_PANIC(orv_rm_userquota_list_per_chunk_fast_rpc_res_v1_t_alloc(1, &tmpl, 0, &l),
                        "invalid type code for union orv_identity_u");
    orv_userquota_set_one_t set;
    memset(&set, 0, sizeof(set));
    set.key.ident.type = 9;
    orv_rm_userquota_set_rpc_args_v1_t *s = nullptr;
    // The set request has no cursor, so its kinds come from the template records alone.
    ORV_RM_EXPECT_PANIC(orv_rm_userquota_set_rpc_args_v1_t_alloc(1, &set, &s),
                        "invalid type code for union orv_identity_u");
}

TEST(RmMgrQuotaWire, ZombieMessagesPlaceTheirWordsAfterTheIds)
{
    orv_mgr_id_t ids[3] = {0x11, 0x12, 0x13};
    orv_rm_zombie_action_done_rpc_args_v1_t d = {1, {3, ids}, 0x21, 0x5, 0x2};
    bytes_t b = encode(&orv_rm_zombie_action_done_rpc_args_v1_t_codec_desc, &d);
    // Three ids of 8 bytes follow the count at 8, so they occupy 12 to 35 and the words come at
    // 36, 40 and 44: 12 + 24 + 12 = 48. The ids are not aligned to 8 on the wire.
    ASSERT_EQ(b.size(), 48u);
    EXPECT_EQ(at(b, 8, 4), 3u);
    EXPECT_EQ(at(b, 12, 8), 0x11u);
    EXPECT_EQ(at(b, 28, 8), 0x13u);
    EXPECT_EQ(at(b, 36, 4), 0x21u);
    EXPECT_EQ(at(b, 40, 4), 0x5u);
    EXPECT_EQ(at(b, 44, 4), 0x2u);
    orv_rm_zombie_action_set_rpc_args_v1_t s = {1, {3, ids}, 0x21, 0x5};
    b = encode(&orv_rm_zombie_action_set_rpc_args_v1_t_codec_desc, &s);
    // The set request has the same start but two words behind the ids instead of three, hence 44
    // bytes.
    ASSERT_EQ(b.size(), 44u);

    orv_rm_zombie_list_per_chunk_fast_rpc_args_v1_t la;
    memset(&la, 0, sizeof(la));
    la.cursor.dataserial[0] = 'Z', la.cursor.vol_id = 0x31, la.db_serial = {0x32, 0x33};
    b = encode(&orv_rm_zombie_list_per_chunk_fast_rpc_args_v1_t_codec_desc, &la);
    EXPECT_EQ(b[8], 'Z');
    // The cursor's dataserial takes 32 bytes from offset 8, which puts the volume id at 40 and the
    // two serial words at 44 and 48.
    EXPECT_EQ(at(b, 40, 4), 0x31u);
    EXPECT_EQ(at(b, 44, 4), 0x32u);
    EXPECT_EQ(at(b, 48, 4), 0x33u);

    /* An empty listing: status, zero count, two words, cursor, three serials. */
    bytes_t e(76, 0);
    // Words are sent low byte first, so setting the byte at the start of a word gives it that
    // small value. The cursor begins at 16, its volume id is at 16 + 32 = 48, and the serials
    // follow at 52, 60 and 68.
    e[12] = 1, e[16] = 'Z', e[48] = 0x41, e[52] = 0x42, e[60] = 0x43, e[68] = 0x44;
    pool_count count;
    orv_rm_zombie_list_per_chunk_fast_rpc_res_v1_t r;
    void *block = (void *)1;
    size_t block_size = 1;
    ASSERT_EQ(decode(&orv_rm_zombie_list_per_chunk_fast_rpc_res_v1_t_codec_desc, e, &r, &block, &block_size),
              ORV_OK);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(r.end_of_list, 1u);
    EXPECT_EQ(r.cursor.dataserial[0], 'Z');
    EXPECT_EQ(r.cursor.vol_id, 0x41u);
    // hi is the first word of a serial on the wire; the second word stays zero in these bytes.
    EXPECT_EQ(r.db_serial.hi, 0x42u);
    EXPECT_EQ(r.db_serial_2.hi, 0x43u);
    EXPECT_EQ(r.db_serial_3.hi, 0x44u);
    EXPECT_EQ(pool_count::mallocs, 0u);
}

TEST(RmMgrQuotaWire, ErrorCountMessagesSendTheKeyAsTwoMembers)
{
    orv_rm_datacc_get_error_counts_rpc_args_v1_t g = {1, 0x0102030405060708ull, 0x21};
    bytes_t b = encode(&orv_rm_datacc_get_error_counts_rpc_args_v1_t_codec_desc, &g);
    ASSERT_EQ(b.size(), 20u);
    // The request sends the 64-bit manager id first and the 32-bit member at 16. In the reply
    // record below the order is the other way round, with brickset_id ahead of mgr_id.
    EXPECT_EQ(at(b, 8, 8), g.mgr_id);
    EXPECT_EQ(at(b, 16, 4), 0x21u);

    orv_rm_datacc_set_error_counts_rpc_args_v1_t s = {1, 0x11, 0x12, {0x13, 0x14}, 0x15, 0x16, 0x17, 0x18};
    b = marshal_over(&orv_rm_datacc_set_error_counts_rpc_args_v1_t_codec_desc, &s);
    EXPECT_EQ(at(b, 16, 4), 0x12u);
    EXPECT_EQ(at(b, 20, 4), 0x13u);
    EXPECT_EQ(at(b, 24, 4), 0x14u);
    // The serial ends at 28, and the four bytes up to the first 64-bit counter at 32 belong to no
    // member.
    EXPECT_TRUE(zeros(b, 28, 31));
    const size_t offs[] = {32, 40, 48, 56};
    // The four counters were given consecutive values from 0x15 to 0x18, so the expected value
    // follows from the index, and counters in the wrong order would be found.
    for (size_t i = 0; i < 4; i++)
        EXPECT_EQ(at(b, offs[i], 8), 0x15u + i);

    orv_rm_datacc_get_error_counts_rpc_res_v1_t r;
    memset(&r, 0, sizeof(r));
    r.status = 2, r.info.datacc_key.brickset_id = 0x31, r.info.datacc_key.mgr_id = 0x32;
    r.info.uncorrectable_error_count = 0x33;
    // A get reply is encoded with the descriptor of the set reply. This works as long as both
    // replies share one layout in memory, so a change to one has to be made to the other.
    b = encode(&orv_rm_datacc_set_error_counts_rpc_res_v1_t_codec_desc, &r);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(at(b, 4, 4), 0x31u);
    // The record starts at 4, right behind the status, so its 64-bit members are not aligned on
    // the wire: mgr_id is at 4 + 8 = 12 and the last counter at 4 + 32 = 36, which ends the
    // message at 44.
    EXPECT_EQ(at(b, 12, 8), 0x32u);
    EXPECT_EQ(at(b, 36, 8), 0x33u);

    orv_rm_sweeper_kick_rpc_args_v1_t k = {1, 3, 0x41};
    b = encode(&orv_rm_sweeper_kick_rpc_args_v1_t_codec_desc, &k);
    EXPECT_EQ(at(b, 8, 4), 3u);
    EXPECT_EQ(at(b, 12, 4), 0x41u);
}

} // namespace orv_rm_mgr_quota_wire_test
