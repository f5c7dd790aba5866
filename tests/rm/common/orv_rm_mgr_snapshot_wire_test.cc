/* Snapshot, reconstruction and realm-root messages of the realm-management
 * set: the create request and reply with their lists, the clone listing
 * and its maximum, and the fixed requests' gaps and ends. */
#include <memory>

#include "tests/rm/common/orv_rm_mgr_test_kit.h"

namespace orv_rm_mgr_snapshot_wire_test {

using namespace orv_rm_test;

// Encodes a create request and its reply and checks where each part lands, with distinct values so
// that swapped members show. In the request the name starts at 8, the description at 72, the flags
// at 328, the count at 332 and the list at 336, so three ids of 4 bytes end at 336 + 12 = 348. The
// words are read with at(), which copies bytes into the low end of a zeroed integer, so the
// expected values hold for a little-endian host.
TEST(RmMgrSnapshotWire, CreateMessagesPlaceTheirListsAfterTheFixedMembers)
{
    orv_volume_id_t vols[3] = {0x11, 0x12, 0x13};
    orv_rm_snapshot_create_rpc_args_v1_t req;
    memset(&req, 0, sizeof(req));
    // The two bytes after the terminator must arrive as well: the name is sent as a fixed buffer,
    // not as a string cut at its zero byte.
    memcpy(req.name, "daily\0xx", 8);
    memcpy(req.description, "before the upgrade", 18);
    // Marks the last byte of the description, at 72 + 255 = 327, directly before the flags.
    req.description[255] = 0xDD;
    req.flags = 0x0F0E0D0C;
    req.vol_ids = {3, vols};
    bytes_t b = encode(&orv_rm_snapshot_create_rpc_args_v1_t_codec_desc, &req);
    ASSERT_EQ(b.size(), 348u);
    EXPECT_EQ(memcmp(b.data() + 8, "daily\0xx", 8), 0);
    EXPECT_EQ(memcmp(b.data() + 72, "before the upgrade", 18), 0);
    EXPECT_EQ(b[327], 0xDD);
    EXPECT_EQ(at(b, 328, 4), 0x0F0E0D0Cu);
    EXPECT_EQ(at(b, 332, 4), 3u);
    EXPECT_EQ(at(b, 336, 4), 0x11u);
    EXPECT_EQ(at(b, 340, 4), 0x12u);
    EXPECT_EQ(at(b, 344, 4), 0x13u);

    orv_rm_snapshot_create_volume_res_t entries[2];
    memset(entries, 0, sizeof(entries));
    // Only the second entry is filled, so the checks depend on the stride. Entries start at 16 and
    // take 52 bytes each, which puts entry 1 at 68 and the end at 16 + 2 * 52 = 120.
    entries[1].status = 0x21, entries[1].vol_id = 0x22, entries[1].snapshot_map.vol_id = 0x23;
    orv_rm_snapshot_create_rpc_res_v1_t res;
    memset(&res, 0, sizeof(res));
    res.snapshot_id = {0x31, 0x32};
    res.volumes = {2, entries};
    b = encode(&orv_rm_snapshot_create_rpc_res_v1_t_codec_desc, &res);
    ASSERT_EQ(b.size(), 120u);
    EXPECT_EQ(at(b, 4, 4), 0x31u);
    EXPECT_EQ(at(b, 8, 4), 0x32u);
    EXPECT_EQ(at(b, 12, 4), 2u);
    EXPECT_EQ(at(b, 68, 4), 0x21u);
    EXPECT_EQ(at(b, 72, 4), 0x22u);
    EXPECT_EQ(at(b, 76, 4), 0x23u);
    orv_rm_snapshot_create_rpc_res_v1_t dec;
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(decode(&orv_rm_snapshot_create_rpc_res_v1_t_codec_desc, b, &dec, &block, &block_size),
              ORV_OK);
    // The block is sized for the entries in memory, 64 bytes each, not for the 52 bytes they take
    // on the wire.
    EXPECT_EQ(block_size, 2 * 64u);
    EXPECT_EQ(dec.volumes.data[1].snapshot_map.vol_id, 0x23u);
    // Must follow the last read of dec.volumes, whose entries lie in the decoded block. The record
    // itself is on the stack, so no orv_free of it follows.
    orv_rm_snapshot_create_rpc_res_v1_t_free(&dec);

    /* No entries: 16 bytes, no block, nothing to release. */
    res.volumes = {0, nullptr};
    b = encode(&orv_rm_snapshot_create_rpc_res_v1_t_codec_desc, &res);
    ASSERT_EQ(b.size(), 16u);
    // Created after the encoding, so that only the decode and the free below are counted.
    pool_count count;
    // A non-null start value gives the null check its meaning: the decoder has to clear the
    // pointer itself.
    block = (void *)1;
    ASSERT_EQ(decode(&orv_rm_snapshot_create_rpc_res_v1_t_codec_desc, b, &dec, &block, &block_size),
              ORV_OK);
    EXPECT_EQ(block, nullptr);
    orv_rm_snapshot_create_rpc_res_v1_t_free(&dec);
    EXPECT_EQ(pool_count::mallocs + pool_count::frees, 0u);
}

TEST(RmMgrSnapshotWire, AClonesReplyHoldsAtMost10240Clones)
{
    auto clones = std::make_unique<orv_rm_snapshot_id_and_grp_t[]>(10240);
    memset(clones.get(), 0, 10240 * sizeof(orv_rm_snapshot_id_and_grp_t));
    clones[10239].grp_id.grp_id = 0x4D;
    orv_rm_snapshot_get_clones_rpc_res_v1_t r = {0, {10240, clones.get()}};
    bytes_t b = encode(&orv_rm_snapshot_get_clones_rpc_res_v1_t_codec_desc, &r);
    // 8 bytes, then 20 per clone: 8 + 20 * 10240 = 204808. The group id marked above is at 16
    // within the last clone, so it fills the last four bytes of the message, from 204804. In
    // memory a clone takes 24 bytes.
    ASSERT_EQ(b.size(), 204808u);
    EXPECT_EQ(at(b, 8 + 20 * 10239 + 16, 4), 0x4Du);
    orv_rm_snapshot_get_clones_rpc_res_v1_t dec;
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(decode(&orv_rm_snapshot_get_clones_rpc_res_v1_t_codec_desc, b, &dec, &block, &block_size),
              ORV_OK);
    EXPECT_EQ(block_size, 24u * 10240);
    EXPECT_EQ(dec.clones.data[10239].grp_id.grp_id, 0x4Du);
    orv_rm_snapshot_get_clones_rpc_res_v1_t_free(&dec);

    orv_test_log_capture quiet;
    b[4] = 0x01, b[5] = 0x28; /* 10241 announced */
    // Makes the buffer long enough for the announced 10241 clones, so the refusal comes from the
    // maximum and not from missing bytes.
    b.resize(b.size() + 20);
    pool_count count;
    EXPECT_EQ(decode(&orv_rm_snapshot_get_clones_rpc_res_v1_t_codec_desc, b, &dec, &block, &block_size),
              ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(pool_count::mallocs, 0u);
    orv_rm_snapshot_get_clones_rpc_res_v1_t *none = nullptr;
    EXPECT_EQ(orv_rm_snapshot_get_clones_rpc_res_v1_t_alloc(10241, &none), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(none, nullptr);
}

TEST(RmMgrSnapshotWire, FixedRequestsZeroTheirGapsAndEndAtTheirLastMember)
{
    // These messages carry no list, so the descriptor's fixed size is the whole length. The rehome
    // request, for example, ends at 24 + 4 = 28 and is not rounded up to 32 for its eight-byte
    // word.
    expect_wire_sizes({
        {&orv_rm_snapshot_delete_rpc_args_v1_t_codec_desc, 20},
        {&orv_rm_snapshot_get_clones_rpc_args_v1_t_codec_desc, 20},
        {&orv_rm_recon_abandon_rpc_args_v1_t_codec_desc, 40},
        {&orv_rm_fsrc_mark_rpc_args_v1_t_codec_desc, 40},
        {&orv_rm_fsrc_complete_rpc_args_v1_t_codec_desc, 48},
        {&orv_rm_rehome_realm_root_rpc_args_v1_t_codec_desc, 28},
        {&orv_rm_snapshot_delete_rpc_res_v1_t_codec_desc, 4},
        {&orv_rm_rehome_realm_root_rpc_res_v1_t_codec_desc, 4},
    });

    orv_rm_fsrc_mark_rpc_args_v1_t mark = {1, 0x21, 0x0010, {0x0102030405060708ull, 0x31}, 0x4142434445464748ull};
    bytes_t mb = marshal_over(&orv_rm_fsrc_mark_rpc_args_v1_t_codec_desc, &mark);
    // Compared byte by byte: the low byte comes first, and the bytes up to the dev_id at 16 must
    // be zero rather than the 0xAA that marshal_over put there.
    const orv_uint8_t flags[] = {0x10, 0x00, 0x00, 0x00};
    EXPECT_EQ(memcmp(mb.data() + 12, flags, 4), 0);
    EXPECT_EQ(at(mb, 16, 8), mark.grp_id.dev_id);
    EXPECT_EQ(at(mb, 24, 4), 0x31u);
    EXPECT_TRUE(zeros(mb, 28, 31));
    EXPECT_EQ(at(mb, 32, 8), mark.last_fsrc_ended);

    orv_rm_rehome_realm_root_rpc_args_v1_t rh = {1, 0x51, 0x5253545556575859ull, 0x5A};
    bytes_t rb = marshal_over(&orv_rm_rehome_realm_root_rpc_args_v1_t_codec_desc, &rh);
    EXPECT_EQ(at(rb, 8, 4), 0x51u);
    EXPECT_TRUE(zeros(rb, 12, 15));
    EXPECT_EQ(at(rb, 16, 8), rh.rehome_arg2);
    EXPECT_EQ(at(rb, 24, 4), 0x5Au);

    /* All 32 serial bytes travel, whatever follows the text. */
    orv_rm_recon_abandon_rpc_args_v1_t ra;
    memset(&ra, 0, sizeof(ra));
    memcpy(ra.brick_serial, "SN-7\0", 5);
    ra.brick_serial[31] = 0xBB;
    bytes_t ab = encode(&orv_rm_recon_abandon_rpc_args_v1_t_codec_desc, &ra);
    EXPECT_EQ(memcmp(ab.data() + 8, ra.brick_serial, 32), 0);

    orv_rm_snapshot_delete_rpc_args_v1_t del = {1, {0x61, 0x62}, 0x63};
    bytes_t db = encode(&orv_rm_snapshot_delete_rpc_args_v1_t_codec_desc, &del);
    EXPECT_EQ(at(db, 8, 4), 0x61u);
    EXPECT_EQ(at(db, 12, 4), 0x62u);
    EXPECT_EQ(at(db, 16, 4), 0x63u);
    orv_rm_snapshot_get_clones_rpc_args_v1_t gc = {1, {0x0102030405060708ull, 0x71}};
    bytes_t cb = encode(&orv_rm_snapshot_get_clones_rpc_args_v1_t_codec_desc, &gc);
    EXPECT_EQ(at(cb, 8, 8), gc.grp_id.dev_id);
    EXPECT_EQ(at(cb, 16, 4), 0x71u);
    orv_rm_fsrc_complete_rpc_args_v1_t fc = {1, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86};
    bytes_t fb = encode(&orv_rm_fsrc_complete_rpc_args_v1_t_codec_desc, &fc);
    // Where the six members after the first one start. Their values run from 0x81 to 0x86, so the
    // loop index gives the expected value, and reading four bytes is enough for numbers this
    // small.
    const size_t offs[] = {8, 16, 20, 24, 32, 40};
    for (size_t i = 0; i < 6; i++)
        EXPECT_EQ(at(fb, offs[i], 4), 0x81u + i) << offs[i];
}

} // namespace orv_rm_mgr_snapshot_wire_test
