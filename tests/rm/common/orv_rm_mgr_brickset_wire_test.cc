/* Brickset and shelf messages of the realm-management set: the fixed
 * requests' bytes, the listing replies' positions and maxima, and the
 * shelf reply's copies of node records with their aliases. */
#include <memory>

#include "tests/rm/common/orv_rm_mgr_test_kit.h"

namespace orv_rm_mgr_brickset_wire_test {

using namespace orv_rm_test;

// The array-free messages are checked here. They have one fixed wire size, so each value can be
// looked up at a constant offset. The nested brickset record takes 140 bytes on the wire, which
// explains the sizes below: 8 + 140 = 148 for create and 20 + 140 = 160 for update.
TEST(RmMgrBricksetWire, FixedRequestsPlaceTheirRecords)
{
    orv_rm_brickset_get_rpc_args_v1_t get = {1, 0xABCD, 7};
    orv_rm_brickset_get_rpc_args_v1_t_otw_t g;
    // The buffer is filled with a non-zero pattern first, so the zero bytes expected after 0xCD
    // 0xAB and after 0x07 must have been written by the marshaller.
    memset(g, 0xAA, sizeof(g));
    orv_rm_brickset_get_rpc_args_v1_t_marshall(&get, g);
    // These are the bytes from offset 8 to 15, low byte first: 0xABCD goes out as CD AB 00 00 and
    // 7 as 07 00 00 00. Writing them as raw bytes pins the byte order without help from the
    // reading helper.
    const orv_uint8_t expect[] = {0xCD, 0xAB, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00};
    EXPECT_EQ(memcmp(g + 8, expect, 8), 0);

    orv_rm_brickset_merge_rpc_args_v1_t merge = {1, 2, 3, 0x0405060708090A0Bull, 0x0C0D0E0F};
    orv_rm_brickset_merge_rpc_args_v1_t_otw_t m;
    orv_rm_brickset_merge_rpc_args_v1_t_marshall(&merge, m);
    // The raw buffer is copied into a byte vector so that the offset reader can be used on it. The
    // last word sits at 24 and the message ends right after it, at 28, with no rounding up to a
    // multiple of eight.
    bytes_t mb(m, m + sizeof(m));
    ASSERT_EQ(mb.size(), 28u);
    EXPECT_EQ(at(mb, 16, 8), merge.merge_arg3);
    EXPECT_EQ(at(mb, 24, 4), merge.merge_arg4);

    /* The nested records: their set id is their first word. */
    orv_rm_brickset_create_rpc_args_v1_t create;
    // The whole struct is cleared because the encoder reads all of the nested record, not just the
    // one member set here.
    memset(&create, 0, sizeof(create));
    create.brickset_info.set_id = 0x51;
    EXPECT_EQ(at(encode(&orv_rm_brickset_create_rpc_args_v1_t_codec_desc, &create), 8, 4), 0x51u);
    EXPECT_EQ(orv_rm_brickset_create_rpc_args_v1_t_codec_desc.otw_size, 148u);
    orv_rm_brickset_update_rpc_args_v1_t update;
    memset(&update, 0, sizeof(update));
    update.update_arg3 = 0x33, update.brickset_info.set_id = 0x52;
    bytes_t ub = encode(&orv_rm_brickset_update_rpc_args_v1_t_codec_desc, &update);
    ASSERT_EQ(ub.size(), 160u);
    EXPECT_EQ(at(ub, 16, 4), 0x33u);
    EXPECT_EQ(at(ub, 20, 4), 0x52u);
    orv_rm_shelf_update_rpc_args_v1_t shelf;
    memset(&shelf, 0, sizeof(shelf));
    shelf.update_arg = 0x44;
    // The shelf id is the first member of the nested shelf record. That record starts at 44, right
    // behind the update word at 40, and takes the remaining 212 - 44 = 168 bytes.
    memcpy(shelf.shelf_info.shelf_id, "SH-9", 4);
    bytes_t sb = encode(&orv_rm_shelf_update_rpc_args_v1_t_codec_desc, &shelf);
    ASSERT_EQ(sb.size(), 212u);
    EXPECT_EQ(at(sb, 40, 4), 0x44u);
    EXPECT_EQ(memcmp(sb.data() + 44, "SH-9", 4), 0);

    struct {
        const orv_codec_desc_t *desc;
        size_t wire;
    } sizes[] = {
        {&orv_rm_brickset_create_rpc_res_v1_t_codec_desc, 8},
        {&orv_rm_brickset_delete_rpc_args_v1_t_codec_desc, 12},
        {&orv_rm_brickset_get_rpc_res_v1_t_codec_desc, 144},
        {&orv_rm_brickset_list_per_chunk_fast_rpc_args_v1_t_codec_desc, 24},
        {&orv_rm_shelf_get_rpc_args_v1_t_codec_desc, 40},
        {&orv_rm_shelf_list_per_chunk_fast_rpc_args_v1_t_codec_desc, 48},
        {&orv_rm_brickset_delete_rpc_res_v1_t_codec_desc, 4},
        {&orv_rm_shelf_update_rpc_res_v1_t_codec_desc, 4},
    };
    // A wrong size does not end the loop, so one run reports all mismatches, and the printed
    // descriptor name tells which row failed.
    for (const auto &c : sizes)
        EXPECT_EQ(c.desc->otw_size, c.wire) << c.desc->name;
}

// In a listing reply the array comes before the scalars, so their offsets depend on the number of
// records. With no records, the status and the zero count word fill bytes 0 to 7 and the scalars
// start at 8; each brickset record would push them 140 bytes further.
TEST(RmMgrBricksetWire, ListingRepliesPlaceTheirPositionsAfterTheRecords)
{
    orv_rm_brickset_list_per_chunk_fast_rpc_res_v1_t bl;
    memset(&bl, 0, sizeof(bl));
    // The array is empty while count_returned is 8. The encoder must send this member as it stands
    // and not derive it from the array size.
    bl.count_returned = 8, bl.end_of_list = 1, bl.next_set_id = 9;
    bl.db_serial = {0x20, 0x21}, bl.db_serial_2 = {0x22, 0x23}, bl.db_serial_3 = {0x24, 0x25};
    bytes_t b = encode(&orv_rm_brickset_list_per_chunk_fast_rpc_res_v1_t_codec_desc, &bl);
    ASSERT_EQ(b.size(), 44u);
    // The serials are two words each, so they start 8 bytes apart at 20, 28 and 36, and the last
    // one ends at 44, the size of the message. The first word of each is compared.
    const size_t offs[] = {8, 12, 16, 20, 28, 36};
    const orv_uint32_t vals[] = {8, 1, 9, 0x20, 0x22, 0x24};
    for (size_t i = 0; i < 6; i++)
        EXPECT_EQ(at(b, offs[i], 4), vals[i]) << offs[i];
    pool_count count;
    orv_rm_brickset_list_per_chunk_fast_rpc_res_v1_t dec;
    // Both outputs start with a value that is not empty, so the null check below proves that the
    // decoder itself clears the block pointer when there are no records.
    void *block = (void *)1;
    size_t block_size = 1;
    ASSERT_EQ(orv_codec_decode(&orv_rm_brickset_list_per_chunk_fast_rpc_res_v1_t_codec_desc, b.data(),
                               b.data() + b.size(), &dec, &block, &block_size, nullptr),
              ORV_OK);
    EXPECT_EQ(block, nullptr);
    // Freeing a decoded reply without records must be harmless. The sum of both counters is zero,
    // so neither the decode nor the free went to the pool.
    orv_rm_brickset_list_per_chunk_fast_rpc_res_v1_t_free(&dec);
    EXPECT_EQ(pool_count::mallocs + pool_count::frees, 0u);

    orv_shelf_info_t shelves[2];
    memset(shelves, 0, sizeof(shelves));
    orv_rm_shelf_list_per_chunk_fast_rpc_res_v1_t sl;
    memset(&sl, 0, sizeof(sl));
    sl.shelf_infos = {2, shelves};
    sl.end_of_list = 1, sl.db_serial = {0x30, 0x31};
    memcpy(sl.next_shelf_id, "NEXT", 4);
    b = encode(&orv_rm_shelf_list_per_chunk_fast_rpc_res_v1_t_codec_desc, &sl);
    // The two shelf records take 2 * 168 = 336 bytes after the first 8, so the scalars begin at
    // 344. That puts end_of_list at 348, the 32-byte shelf id at 352 and the serial at 384, which
    // ends the message at 392.
    ASSERT_EQ(b.size(), 392u);
    EXPECT_EQ(at(b, 348, 4), 1u);
    EXPECT_EQ(memcmp(b.data() + 352, "NEXT", 4), 0);
    EXPECT_EQ(at(b, 384, 4), 0x30u);
}

TEST(RmMgrBricksetWire, ABricksetChunkHoldsAtMost1024Records)
{
    // One record more than the maximum is allocated, so the calls that pass a count of 1025 still
    // describe memory that exists.
    auto sets = std::make_unique<orv_brickset_info_t[]>(1025);
    memset(sets.get(), 0, 1025 * sizeof(orv_brickset_info_t));
    orv_rm_brickset_list_per_chunk_fast_rpc_res_v1_t bl;
    memset(&bl, 0, sizeof(bl));
    bl.brickset_infos = {1024, sets.get()};
    bytes_t b = encode(&orv_rm_brickset_list_per_chunk_fast_rpc_res_v1_t_codec_desc, &bl);
    // 44 bytes of fixed members and count word plus 1024 * 140 bytes of records make 143404.
    ASSERT_EQ(b.size(), 143404u);
    orv_rm_brickset_list_per_chunk_fast_rpc_res_v1_t dec;
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(orv_codec_decode(&orv_rm_brickset_list_per_chunk_fast_rpc_res_v1_t_codec_desc, b.data(),
                               b.data() + b.size(), &dec, &block, &block_size, nullptr),
              ORV_OK);
    // The block is measured in memory records, not wire records. A brickset record has no arrays
    // of its own, so nothing follows the 1024 records in the block.
    EXPECT_EQ(block_size, 1024 * sizeof(orv_brickset_info_t));
    orv_rm_brickset_list_per_chunk_fast_rpc_res_v1_t_free(&dec);

    orv_test_log_capture quiet;
    // The count word is at offset 4, low byte first. 1024 is 00 04, so 01 04 turns it into 1025.
    b[4] = 0x01, b[5] = 0x04; /* 1025 announced */
    // Room for one more 140-byte record is added. Without it the input would be too short for 1025
    // records, and the refusal could come from the length and not from the maximum.
    b.resize(b.size() + 140);
    EXPECT_EQ(orv_codec_decode(&orv_rm_brickset_list_per_chunk_fast_rpc_res_v1_t_codec_desc, b.data(),
                               b.data() + b.size(), &dec, &block, &block_size, nullptr),
              ORV_E_CODEC_ARRAY_MAX);
    bl.brickset_infos.size = 1025;
    size_t size = 3;
    EXPECT_EQ(orv_rm_brickset_list_per_chunk_fast_rpc_res_v1_t_get_size(&bl, &size), ORV_E_CODEC_ARRAY_MAX);
    orv_rm_brickset_list_per_chunk_fast_rpc_res_v1_t *none = nullptr;
    // The allocator applies the same maximum as the decoder and the size call, and on refusal the
    // caller's pointer is still null.
    EXPECT_EQ(orv_rm_brickset_list_per_chunk_fast_rpc_res_v1_t_alloc(1025, &none), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(none, nullptr);
}

// A shelf reply with two nodes: the first owns aliases 0 and 1, the second alias 2. The members
// point into one another (r to bricks, bricks to aliases), so a copied fixture would still refer
// to the arrays of its source. aliases is declared before bricks because members are initialised
// in that order.
struct shelf_reply {
    orv_net_addr_config_t aliases[3] = {alias(1, 1), alias(2, 2), alias(0, 0)};
    orv_rm_brick_info_t bricks[2] = {brick(ORV_NET_ADDR_TYPE_IPV4, 2, aliases),
                                     brick(ORV_NET_ADDR_TYPE_IPV6, 1, aliases + 2)};
    orv_rm_shelf_get_rpc_res_v1_t r;
    shelf_reply()
    {
        memset(&r, 0, sizeof(r));
        memcpy(r.shelf_info.shelf_id, "SHELF-1", 7);
        r.brick_infos = {2, bricks};
    }
    // The size of the single block behind a copied reply: the node records, then the aliases of
    // all nodes, with no padding between. It must follow the lengths of the two arrays above.
    static size_t block() { return 2 * sizeof(orv_rm_brick_info_t) + 3 * sizeof(orv_net_addr_config_t); }
};

TEST(RmMgrBricksetWire, ShelfReplyCopiesNodesThenTheirAliases)
{
    shelf_reply f;
    orv_rm_shelf_get_rpc_res_v1_t empty;
    memset(&empty, 0, sizeof(empty));
    // An empty reply is the status, the 168-byte shelf record and a zero count word: 4 + 168 + 4 =
    // 176.
    EXPECT_EQ(encode(&orv_rm_shelf_get_rpc_res_v1_t_codec_desc, &empty).size(), 176u);

    pool_count count;
    orv_rm_shelf_get_rpc_res_v1_t *copy = nullptr;
    size_t size = 0;
    ASSERT_EQ(orv_rm_shelf_get_rpc_res_v1_t_dup(&f.r, &copy, &size), ORV_OK);
    // The reported size covers the block with the arrays; the reply struct itself is a separate
    // allocation and is not included.
    ASSERT_EQ(size, shelf_reply::block());
    auto *block = (orv_uint8_t *)copy->brick_infos.data;
    // The alias pointers of the copy must lead into its own block: node 0 starts right behind the
    // two node records, and node 1 two aliases later, because node 0 has two.
    EXPECT_EQ((orv_uint8_t *)copy->brick_infos.data[0].addr_aliases.data, block + 2 * sizeof(orv_rm_brick_info_t));
    EXPECT_EQ(copy->brick_infos.data[1].addr_aliases.data, copy->brick_infos.data[0].addr_aliases.data + 2);
    EXPECT_EQ(copy->brick_infos.data[1].primary_addr.type, 2u);
    // The structs hold different pointers and cannot be compared byte by byte, so the encoded
    // forms are compared.
    EXPECT_EQ(encode(&orv_rm_shelf_get_rpc_res_v1_t_codec_desc, copy),
              encode(&orv_rm_shelf_get_rpc_res_v1_t_codec_desc, &f.r));
    // Release takes two steps in this order: the first call gives back the block, which it finds
    // through the struct, and the second gives back the struct.
    orv_rm_shelf_get_rpc_res_v1_t_free(copy);
    orv_free(copy, sizeof(*copy), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_TRUE(pool_count::balanced());

    /* Nodes without aliases: the block holds the node records only. */
    f.bricks[0].addr_aliases.size = f.bricks[1].addr_aliases.size = 0;
    size_t core = 0;
    ASSERT_EQ(orv_rm_shelf_get_rpc_res_v1_t_get_size_core(&f.r, &core), ORV_OK);
    EXPECT_EQ(core, 2 * sizeof(orv_rm_brick_info_t));

    /* Allocation from templates: their codes and counts, one block. */
    f.bricks[0].addr_aliases.size = 2, f.bricks[1].addr_aliases.size = 1;
    orv_rm_shelf_get_rpc_res_v1_t *a = nullptr;
    ASSERT_EQ(orv_rm_shelf_get_rpc_res_v1_t_alloc(2, f.bricks, &a), ORV_OK);
    EXPECT_EQ(a->brick_infos.data[1].primary_addr.type, 2u);
    EXPECT_EQ(a->brick_infos.data[0].addr_aliases.data[1].subnet.type, 2u);
    EXPECT_EQ(a->brick_infos.data[1].addr_aliases.size, 1u);
    orv_rm_shelf_get_rpc_res_v1_t_free(a);
    orv_free(a, sizeof(*a), ORV_MEM_POOL_ID__ORV_MAIN);
    f.aliases[1].subnet.type = 3;
    // The pointer still holds the address released above. It is cleared so that the null check
    // after the refused call says something about that call.
    a = nullptr;
    EXPECT_EQ(orv_rm_shelf_get_rpc_res_v1_t_alloc(2, f.bricks, &a), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(a, nullptr);
    EXPECT_TRUE(pool_count::balanced());
}

TEST(RmMgrBricksetWire, ShelfReplyCopyInPlaceStopsAtACodeOfNoArm)
{
    shelf_reply f;
    f.bricks[1].primary_addr.type = 3;
    // The words give the block 8-byte alignment. The division rounds down, so one word is added to
    // cover a remainder: 20 bytes would give 2 + 1 = 3 words.
    std::vector<orv_uint64_t> block(shelf_reply::block() / 8 + 1, 0);
    orv_rm_shelf_get_rpc_res_v1_t copy, *dest = &copy;
    memset(&copy, 0, sizeof(copy));
    // The second node has the bad code, and the copy runs node by node, each with its aliases. The
    // failure therefore leaves a partly filled destination, which a caller must not take for
    // untouched.
    EXPECT_EQ(orv_rm_shelf_get_rpc_res_v1_t_dup_noalloc(&f.r, &dest, block.data()), ORV_E_CODEC_BAD_DISCRIMINATOR);
    /* The first node and its aliases are copied. */
    const orv_rm_brick_info_t &first = copy.brick_infos.data[0];
    EXPECT_EQ(memcmp(first.dataserial, "DS-0001", 7), 0);
    ASSERT_EQ(first.addr_aliases.size, 2u);
    // Even though the second node is never finished, the first node's aliases lie behind the space
    // of both node records.
    EXPECT_EQ((orv_uint8_t *)first.addr_aliases.data, (orv_uint8_t *)block.data() + 2 * sizeof(orv_rm_brick_info_t));
    EXPECT_EQ(first.addr_aliases.data[1].addr.type, 2u);
    EXPECT_EQ(first.addr_aliases.data[1].subnet.type, 2u);
}

/* An address or subnet not set yet (all ones) is copied in place, refused
 * everywhere else, and the copy frees its block. */
TEST(RmMgrBricksetWire, ShelfReplyWithUnsetCodesIsCopiedInPlaceAndFreed)
{
    shelf_reply f;
    f.bricks[1].primary_addr.type = ORV_NET_ADDR_TYPE_ALL_ONES;
    f.aliases[1].subnet.type = ORV_NET_ADDR_TYPE_ALL_ONES;
    size_t size = 0;
    // The size calls refuse the all-ones code, so they cannot tell how large the block for such a
    // reply must be. That is why the fixture computes the size for the in-place copy below.
    EXPECT_EQ(orv_rm_shelf_get_rpc_res_v1_t_get_size_core(&f.r, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(orv_rm_shelf_get_rpc_res_v1_t_get_size(&f.r, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    pool_count count;
    orv_rm_shelf_get_rpc_res_v1_t *dup = nullptr;
    EXPECT_EQ(orv_rm_shelf_get_rpc_res_v1_t_dup(&f.r, &dup, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_TRUE(pool_count::balanced());

    // The counters are cleared so that the count of exactly one free below belongs to the in-place
    // copy alone.
    pool_count::reset();
    // The block comes from the main pool because freeing the copy returns it there. The copy
    // struct itself is on the stack and must not be handed to the pool.
    void *block = orv_malloc(shelf_reply::block(), ORV_MEM_POOL_ID__ORV_MAIN);
    ASSERT_NE(block, nullptr);
    orv_rm_shelf_get_rpc_res_v1_t copy, *dest = &copy;
    ASSERT_EQ(orv_rm_shelf_get_rpc_res_v1_t_dup_noalloc(&f.r, &dest, block), ORV_OK);
    EXPECT_EQ(copy.brick_infos.data[1].primary_addr.type, ORV_NET_ADDR_TYPE_ALL_ONES);
    EXPECT_EQ(copy.brick_infos.data[0].addr_aliases.data[1].subnet.type, ORV_NET_ADDR_TYPE_ALL_ONES);
    // The free has to work with codes that the size calls refuse, otherwise a reply copied in
    // place could not be released.
    orv_rm_shelf_get_rpc_res_v1_t_free(&copy);
    EXPECT_EQ(pool_count::frees, 1u);
    EXPECT_TRUE(pool_count::balanced());
}

} // namespace orv_rm_mgr_brickset_wire_test
