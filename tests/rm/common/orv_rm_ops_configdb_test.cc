/* The configuration-database messages of the realm-manager set: requests
 * of entries, the read reply with its serial, their maxima and bounds, and
 * their memory family. (The module build carries none of them: the
 * ModuleBuild test of tests/CMakeLists.txt reads its archive.) */
#include "tests/rm/common/orv_rm_mgr_test_kit.h"

namespace orv_rm_ops_configdb_test {

using namespace orv_rm_test;

// Checks the configuration-database messages by encoding a few entries, reading them back and
// counting pool allocations. entry() makes a zeroed record with one character each in key and
// value, which the tests then find at fixed offsets: a record is 160 bytes, with the key at 0 and
// the value at 32. Decoded and allocated replies keep their entries in one block, which _free
// returns. Refused messages must leave the pool untouched.
orv_rm_configdb_entry_t entry(char key, char value)
{
    orv_rm_configdb_entry_t e;
    memset(&e, 0, sizeof(e));
    e.key[0] = (orv_uint8_t)key;
    e.data.value[0] = (orv_uint8_t)value;
    return e;
}

TEST(RmConfigdbWire, RequestsAndRepliesCarryTheirEntries)
{
    orv_rm_configdb_entry_t entries[2] = {entry('a', '1'), entry('b', '2')};
    orv_rm_configdb_set_rpc_args_v1_t set = {0x0102030405060708ull, {2, entries}};
    bytes_t b = encode(&orv_rm_configdb_set_rpc_args_v1_t_codec_desc, &set);
    // 8 for the target, 4 for the count and 2 * 160 for the entries, which start at 12.
    ASSERT_EQ(b.size(), 8u + 4 + 320);
    EXPECT_EQ(at(b, 0, 8), set.target_mgr);
    EXPECT_EQ(at(b, 8, 4), 2u);
    EXPECT_EQ(b[12], 'a');
    EXPECT_EQ(b[12 + 32], '1');
    EXPECT_EQ(b[12 + 160], 'b');
    // The delete descriptor is handed the set request itself: both requests share one layout, in
    // memory and on the wire.
    EXPECT_EQ(encode(&orv_rm_configdb_delete_rpc_args_v1_t_codec_desc, &set), b);

    orv_rm_configdb_get_rpc_res_v1_t got = {0, {0x11, 0x22}, {2, entries}};
    b = encode(&orv_rm_configdb_get_rpc_res_v1_t_codec_desc, &got);
    // Status and the two serial halves take 12 bytes, so the count is at 12 and the entries start
    // at 16.
    ASSERT_EQ(b.size(), 12u + 4 + 320);
    EXPECT_EQ(at(b, 4, 4), 0x11u);
    EXPECT_EQ(at(b, 8, 4), 0x22u);
    EXPECT_EQ(at(b, 12, 4), 2u);
    pool_count count;
    orv_rm_configdb_get_rpc_res_v1_t dec;
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(orv_codec_decode(&orv_rm_configdb_get_rpc_res_v1_t_codec_desc, b.data(), b.data() + b.size(), &dec,
                               &block, &block_size, nullptr),
              ORV_OK);
    // Just the entries are in the block; status, serial and count are stored in dec.
    EXPECT_EQ(block_size, 320u);
    EXPECT_EQ(dec.entries.data[1].data.value[0], '2');
    orv_rm_configdb_get_rpc_res_v1_t_free(&dec);
    EXPECT_TRUE(pool_count::balanced());

    EXPECT_EQ(orv_rm_configdb_delete_rpc_res_v1_t_codec_desc.otw_size, 4u);
    EXPECT_EQ(orv_rm_configdb_set_rpc_res_v1_t_codec_desc.otw_size, 4u);
}

TEST(RmConfigdbWire, TooManyEntriesOrTooFewBytesAreRefused)
{
    // The null array is never read, because the count, one above 10240, is refused first.
    orv_rm_configdb_get_rpc_args_v1_t get = {1, {10241, nullptr}};
    // Starts at 5 to show that a failed sizing call writes 0 and does not leave the old value.
    size_t size = 5;
    orv_test_log_capture quiet;
    EXPECT_EQ(orv_rm_configdb_get_rpc_args_v1_t_get_size(&get, &size), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(size, 0u);
    orv_rm_configdb_get_rpc_args_v1_t *none = nullptr;
    EXPECT_EQ(orv_rm_configdb_get_rpc_args_v1_t_alloc(10241, &none), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(none, nullptr);

    /* A reply announcing three entries and holding two. */
    orv_rm_configdb_entry_t entries[2] = {entry('a', '1'), entry('b', '2')};
    orv_rm_configdb_get_rpc_res_v1_t got = {0, {1, 2}, {2, entries}};
    bytes_t b = encode(&orv_rm_configdb_get_rpc_res_v1_t_codec_desc, &got);
    // Raises the low byte of the count from 2 to 3. Three entries need 16 + 480 = 496 bytes, and
    // the buffer holds 336.
    b[12] = 3;
    pool_count count;
    orv_rm_configdb_get_rpc_res_v1_t dec;
    void *block = nullptr;
    size_t block_size = 0;
    EXPECT_EQ(orv_codec_decode(&orv_rm_configdb_get_rpc_res_v1_t_codec_desc, b.data(), b.data() + b.size(), &dec,
                               &block, &block_size, nullptr),
              ORV_E_CODEC_SHORT_DATA);
    EXPECT_EQ(pool_count::mallocs, 0u);
}

TEST(RmConfigdbWire, AllocationLaysTheEntriesInOneBlock)
{
    pool_count count;
    orv_rm_configdb_get_rpc_res_v1_t *r = nullptr;
    ASSERT_EQ(orv_rm_configdb_get_rpc_res_v1_t_alloc(3, &r), ORV_OK);
    // One allocation is the reply struct and the other the block for its three entries, which is
    // why _free and orv_free are both needed below.
    EXPECT_EQ(pool_count::mallocs, 2u);
    EXPECT_EQ(r->entries.size, 3u);
    // Entries from the allocator start zeroed, so an unfilled key reads as empty.
    EXPECT_EQ(r->entries.data[2].key[0], 0);
    orv_rm_configdb_get_rpc_res_v1_t_free(r);
    orv_free(r, sizeof(*r), ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_TRUE(pool_count::balanced());
    // A null result pointer is answered with an error code.
    EXPECT_EQ(orv_rm_configdb_set_rpc_args_v1_t_alloc(0, nullptr), ORV_E_INVAL);
}

} // namespace orv_rm_ops_configdb_test
