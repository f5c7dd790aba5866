/* Realm-manager wire records: sizes, offsets and bytes against the
 * documented layouts, maxima, bounded decoding and comparison paths. */
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "rm/common/orv_rm_types.h"
#include "tests/rm/common/orv_rm_mgr_test_kit.h"

namespace orv_rm_types_test {

// Checks that the realm-manager records encode to the expected sizes, offsets and bytes, that
// their decoders accept complete input and refuse short input, and that the compare functions name
// the first difference. A typical test fills a record in memory, often over a 0xEE pattern,
// encodes it into a bytes_t and reads fields back at fixed offsets. Where gaps are expected to be
// zero, that pattern shows that stray memory does not leak into the wire form. The decoding tests
// go the other way, feeding prefixes and whole encodings and checking the status, the consumed
// size and the allocated block. The tests share no state, so they can run in any order.
typedef std::vector<orv_uint8_t> bytes_t;

using orv_rm_test::encode;

// Copies the bytes out instead of casting the pointer, because wire fields may lie at offsets that
// are not multiples of 8, such as 132 or 204. The value comes out in host byte order, so the
// expected constants hold where the host is little-endian like the wire. The caller must make sure
// that off + 8 stays within b.
orv_uint64_t u64_at(const bytes_t &b, size_t off)
{
    orv_uint64_t v;
    memcpy(&v, b.data() + off, 8);
    return v;
}
// Works like u64_at for four bytes. Tests also OR several results together to check that a number
// of gaps are all zero at once.
orv_uint32_t u32_at(const bytes_t &b, size_t off)
{
    orv_uint32_t v;
    memcpy(&v, b.data() + off, 4);
    return v;
}

// The whole record is cleared first, so the part of the union that IPv4 does not use holds zeros
// and not stack contents. The address is stored exactly as passed, without any byte swapping.
orv_net_addr_t ipv4(orv_uint32_t a, orv_uint16_t port)
{
    orv_net_addr_t x;
    memset(&x, 0, sizeof(x));
    x.type = ORV_NET_ADDR_TYPE_IPV4;
    x.u.ipv4.addr = a;
    x.u.ipv4.port = port;
    return x;
}
// Yields an all-zero IPv6 address. The tests need it for its length: it takes 28 bytes on the wire
// against 12 for IPv4, which shifts every field behind it by 16.
orv_net_addr_t ipv6()
{
    orv_net_addr_t x;
    memset(&x, 0, sizeof(x));
    x.type = ORV_NET_ADDR_TYPE_IPV6;
    return x;
}

TEST(RmTypesWire, BrickRecordLayout)
{
    orv_rm_brick_info_t b;
    memset(&b, 0xEE, sizeof(b)); /* padding in memory must not reach the wire */
    memset(b.dataserial, 0, sizeof(b.dataserial));
    memcpy(b.dataserial, "SER1", 4);
    b.brick_type = 1;
    b.brick_state = 6;
    b.brickset_id = 0x11223344;
    // The address is encoded by its type, so this choice fixes where later fields land: 160 bytes
    // precede it, it takes 12, and the next segment starts at 172.
    b.primary_addr = ipv4(0x0100007f, 3095);
    b.addr_aliases.size = 0;
    b.addr_aliases.data = nullptr;
    b.lease_granted_time = {1, 2};
    b.data_generation_joined = 0x0102030405060708ull;
    b.db_serial = {0xA, 0xB};
    b.brick_memory_size_mb = 77;
    b.brick_storage_index = 0x99;
    b.brick_last_poll_result.brick_size = 0x5555;
    b.brick_largest_txnlog_sizing = 1000;
    bytes_t w = encode(&orv_rm_brick_info_t_codec_desc, &b);
    ASSERT_EQ(w.size(), 424u); /* 408 + 12 + 4 */
    EXPECT_EQ(memcmp(w.data(), "SER1", 4), 0);
    EXPECT_EQ(w[32], 1);
    // The one-byte type is followed by three filler bytes up to the next multiple of 4. They were
    // 0xEE in memory and must be written as zero.
    EXPECT_EQ(w[33] | w[34] | w[35], 0);
    EXPECT_EQ(w[104], 6);
    EXPECT_EQ(w[105] | w[106] | w[107], 0);
    EXPECT_EQ(u32_at(w, 156), 0x11223344u);
    EXPECT_EQ(u32_at(w, 160), 1u); /* address tag */
    const size_t seg2 = 160 + 12;
    EXPECT_EQ(u32_at(w, seg2 + 0), 1u);
    EXPECT_EQ(u64_at(w, seg2 + 16), 0x0102030405060708ull);
    EXPECT_EQ(u32_at(w, seg2 + 64), 0xAu);
    EXPECT_EQ(u32_at(w, seg2 + 68), 0xBu);
    EXPECT_EQ(u32_at(w, seg2 + 72), 0u); /* alias count */
    // The second segment is 76 bytes long, its last four being the alias count. With no aliases
    // the third segment follows at once, at 172 + 76 = 248, and its 176 bytes end the record at
    // 424.
    const size_t seg3 = seg2 + 76;
    EXPECT_EQ(u32_at(w, seg3), 77u);
    EXPECT_EQ(u32_at(w, seg3 + 4), 0u);
    EXPECT_EQ(u64_at(w, seg3 + 8), 0x99u);
    EXPECT_EQ(u64_at(w, seg3 + 44 + 96), 0x5555u);
    EXPECT_EQ(u32_at(w, seg3 + 44 + 92) | u32_at(w, seg3 + 44 + 108), 0u); /* poll result gaps */
    // This is the last field: 248 + 172 = 420, plus its four bytes gives the full 424.
    EXPECT_EQ(u32_at(w, seg3 + 172), 1000u);

    /* An IPv6 primary address moves segment 2 by 16: its 8-byte fields
     * then stand 4 past a multiple of 8. */
    b.primary_addr = ipv6();
    // The second segment now starts at 160 + 28 = 188, so the generation lies at 204, which is 4
    // past a multiple of 8. Encoder and decoder both have to cope with such a 64-bit field.
    w = encode(&orv_rm_brick_info_t_codec_desc, &b);
    ASSERT_EQ(w.size(), 440u);
    EXPECT_EQ(u64_at(w, 188 + 16), 0x0102030405060708ull);
    EXPECT_EQ((188 + 16) % 8, 4);

    orv_rm_brick_info_t back;
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(orv_codec_decode(&orv_rm_brick_info_t_codec_desc, w.data(), w.data() + w.size(), &back, &block,
                               &block_size, nullptr),
              ORV_OK);
    EXPECT_EQ(back.data_generation_joined, b.data_generation_joined);
    EXPECT_EQ(back.brick_largest_txnlog_sizing, 1000u);
    // With no aliases there is nothing of variable length to store, so the decoder allocates no
    // block and there is nothing to free here.
    EXPECT_EQ(block, nullptr);
}

// Runs each counted array type through three size functions with a count one above its maximum.
// When a maximum changes, its row in this table has to change with it.
TEST(RmTypesWire, MaximaInEverySizeFunction)
{
    struct {
        const orv_codec_desc_t *desc;
        orv_rpc_arrdim_t max;
    } arrays[] = {
        {&orv_rm_addr_alias_range_arr_a_codec_desc, 91},
        {&orv_rm_ogroup_info_arr_a_codec_desc, 512},
        {&orv_rm_brick_info_arr_a_codec_desc, 10240},
        {&orv_rm_vsm_info_arr_a_codec_desc, 10240},
        {&orv_brick_serial_arr_a_codec_desc, 1500},
        {&orv_rm_vsm_unit_a_codec_desc, 29864},
        {&orv_snapshot_info_arr_a_codec_desc, 64},
        {&orv_rm_volume_update_one_a_codec_desc, 1300},
        {&orv_rm_snapshot_create_volume_res_arr_a_codec_desc, 160000},
        {&orv_rm_cli_mount_path_t_codec_desc, 1024},
        {&orv_rm_configdb_arr_a_codec_desc, 10240},
        {&orv_rm_blobdb_value_a_codec_desc, 54000},
        {&orv_rm_working_key_a_codec_desc, 10240},
        {&orv_rm_key_op_status_a_codec_desc, 10240},
    };
    for (auto &a : arrays) {
        /* A counted array is {size, data}; a count over the maximum is
         * refused before any element is read. */
        struct {
            orv_rpc_arrdim_t size;
            void *data;
        } over = {a.max + 1, nullptr};
        // n starts at 1 so that the zero expected below proves the function wrote it on failure.
        size_t n = 1;
        EXPECT_EQ(a.desc->get_size((const void *)&over, &n), ORV_E_CODEC_ARRAY_MAX) << a.desc->name;
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(a.desc->get_size_core((const void *)&over, &n), ORV_E_CODEC_ARRAY_MAX) << a.desc->name;
        // Only the count and four zero bytes are present, far too little for the claimed elements.
        // The expected status is still the array maximum and not short data, so the count has to
        // be checked before the remaining length.
        orv_uint8_t wire[8] = {0};
        orv_rpc_arrdim_t c = a.max + 1;
        memcpy(wire, &c, 4);
        const orv_otw_t *p = wire;
        size_t core = 1, otw = 1;
        EXPECT_EQ(a.desc->get_size_otw_internal(&p, &core, &otw, wire + sizeof(wire)), ORV_E_CODEC_ARRAY_MAX)
            << a.desc->name;
    }
}

// Round trip of an array whose elements differ in length by address type, preceded by a decode of
// each shorter prefix.
TEST(RmTypesWire, AliasRangesDecodeWithinTheBuffer)
{
    std::vector<orv_rm_addr_alias_range_t> ranges(2);
    for (auto &r : ranges) {
        memset(&r, 0, sizeof(r));
        r.ifc = 1;
        r.start_addr = ipv4(1, 0);
        r.end_addr = ipv6();
        r.brick_type = 5;
    }
    orv_rm_addr_alias_range_arr_a arr = {2, ranges.data()};
    void *buf = nullptr;
    size_t size = 0;
    ASSERT_EQ(orv_rm_addr_alias_range_arr_a_marshall_buf(&arr, (orv_otw_t **)&buf, &size), ORV_OK);
    // Each element takes 8 + 12 + 28 + 12 + 12 = 72 bytes, so two of them and the 4-byte count
    // make 148. The loop below therefore tries the cuts 0 to 147.
    ASSERT_EQ(size, 4 + 2 * (8 + 12 + 28 + 12 + 12u));
    const orv_otw_t *w = (const orv_otw_t *)buf;
    /* Every cut short of the whole form is refused, none read past. */
    for (size_t cut = 0; cut < size; cut++) {
        std::unique_ptr<orv_uint8_t[]> part_mem(new orv_uint8_t[cut + 1]); /* a real end even for 0 bytes */
        memcpy(part_mem.get(), w, cut);
        struct {
            orv_uint8_t *ptr;
            orv_uint8_t *data() const { return ptr; }
        } part = {part_mem.get()};
        const orv_otw_t *p = part.data();
        orv_rm_addr_alias_range_arr_a out;
        // Both outputs start with values a successful reset would not leave, so the checks after
        // the call show that a refused decode clears them. A caller may then skip the free after a
        // failure.
        void *block = (void *)1;
        size_t block_size = 1;
        EXPECT_EQ(orv_rm_addr_alias_range_arr_a_unmarshall_buf(&p, part.data() + cut, &out, &block, &block_size),
                  ORV_E_CODEC_SHORT_DATA)
            << cut;
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(block_size, 0u);
    }
    const orv_otw_t *p = w;
    orv_rm_addr_alias_range_arr_a out;
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(orv_rm_addr_alias_range_arr_a_unmarshall_buf(&p, w + size, &out, &block, &block_size), ORV_OK);
    ASSERT_EQ(out.size, 2u);
    EXPECT_EQ(out.data[1].end_addr.type, (orv_uint32_t)ORV_NET_ADDR_TYPE_IPV6);
    EXPECT_EQ(out.data[1].brick_type, 5);
    // orv_free needs the size along with the pointer, so both sizes are kept from the calls that
    // produced the memory. The elements of out are read before this point because the block is
    // released here.
    orv_free(block, block_size, ORV_MEM_POOL_ID__ORV_MAIN);
    orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
}

// Tries all prefixes of four records that each carry at least one non-empty variable part, so that
// cuts fall inside counts, elements and padding as well as in the fixed fields.
TEST(RmTypesWire, EveryTruncationIsRefused)
{
    orv_net_addr_config_t alias;
    memset(&alias, 0, sizeof(alias));
    alias.addr = ipv4(9, 1);
    orv_rm_brick_info_t b;
    memset(&b, 0, sizeof(b));
    b.primary_addr = ipv6();
    b.addr_aliases = {1, &alias};
    orv_rm_vsm_unit_t unit = {3, 1};
    orv_net_addr_t addr = ipv4(7, 80);
    orv_rm_vsm_info_t v;
    memset(&v, 0, sizeof(v));
    v.addrs = {1, &addr};
    v.mgr_units = {1, &unit};
    orv_uint8_t path[5] = {'/', 'v', 'o', 'l', '1'};
    orv_rm_mount_info_t m;
    memset(&m, 0, sizeof(m));
    m.client_addr = ipv4(1, 2);
    m.mount_path = {5, path};
    orv_rm_mount_info_arr_a ma = {1, &m};
    orv_uint8_t value[3] = {1, 2, 3};
    orv_rm_blob_entry_t blob;
    memset(&blob, 0, sizeof(blob));
    blob.data = {3, value};
    orv_rm_blob_arr_a ba = {1, &blob};
    struct {
        const orv_codec_desc_t *desc;
        const void *value;
    } cases[] = {
        {&orv_rm_brick_info_t_codec_desc, &b},   {&orv_rm_vsm_info_t_codec_desc, &v},
        {&orv_rm_mount_info_arr_a_codec_desc, &ma}, {&orv_rm_blob_arr_a_codec_desc, &ba},
    };
    for (auto &c : cases) {
        bytes_t w = encode(c.desc, c.value);
        // An empty encoding would let the loop below run zero times and pass without testing
        // anything.
        ASSERT_FALSE(w.empty());
        // One buffer receives the fixed part of each record type in turn, so it must be large
        // enough for the biggest of them. The explicit alignment is needed because a plain byte
        // array promises none, while the records hold 64-bit fields.
        alignas(8) orv_uint8_t out[1024];
        for (size_t cut = 0; cut < w.size(); cut++) {
            std::unique_ptr<orv_uint8_t[]> part(new orv_uint8_t[cut + 1]);
            memcpy(part.get(), w.data(), cut);
            void *block = (void *)1;
            size_t block_size = 1;
            EXPECT_EQ(orv_codec_decode(c.desc, part.get(), part.get() + cut, out, &block, &block_size, nullptr),
                      ORV_E_CODEC_SHORT_DATA)
                << c.desc->name << " cut at " << cut;
            EXPECT_EQ(block, nullptr);
        }
        void *block = nullptr;
        size_t block_size = 0, read = 0;
        ASSERT_EQ(orv_codec_decode(c.desc, w.data(), w.data() + w.size(), out, &block, &block_size, &read), ORV_OK);
        // The decoder reports how much it consumed. Equality with the whole size shows that no
        // trailing padding is left unread.
        EXPECT_EQ(read, w.size());
        if (block != nullptr)
            orv_free(block, block_size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
}

// Checks the size pass over a wire record when the buffer stops exactly where the next count
// should begin.
TEST(RmTypesWire, VsmUnitCountAtTheBufferEnd)
{
    orv_rm_vsm_info_t v;
    memset(&v, 0, sizeof(v));
    orv_rm_vsm_unit_t units[2] = {{5, 1}, {6, 2}};
    v.mgr_units = {2, units};
    v.mc_type = 0x1234;
    bytes_t w = encode(&orv_rm_vsm_info_t_codec_desc, &v);
    ASSERT_EQ(w.size(), 200 + 4 + 4 + 24u);
    EXPECT_EQ(w[10] | w[11], 0);
    /* The unit count lies at 24 + 4 + 24 = 52: a buffer ending there is short. */
    const orv_otw_t *p = w.data();
    size_t core, otw;
    EXPECT_EQ(orv_rm_vsm_info_t_get_size_otw_internal(&p, &core, &otw, w.data() + 52), ORV_E_CODEC_SHORT_DATA);
    // The same p is used again, so the refused call above must not have moved it; otherwise otw
    // would not reach the full record size.
    EXPECT_EQ(orv_rm_vsm_info_t_get_size_otw_internal(&p, &core, &otw, w.data() + w.size()), ORV_OK);
    EXPECT_EQ(otw, w.size());
    // The core size covers only the variable data that goes into the separate block, here two
    // units in their memory form, and not the record itself.
    EXPECT_EQ(core, 2 * sizeof(orv_rm_vsm_unit_t));
}

TEST(RmTypesWire, MountPathsAndMountRecords)
{
    orv_uint8_t path[1025];
    memset(path, 'p', sizeof(path));
    struct {
        orv_rpc_arrdim_t n;
        orv_status_t rc;
        // The wire size is the 4-byte count plus the path rounded up to a multiple of 4. Five
        // bytes give 4 + 8 = 12, and both 1023 and 1024 give 4 + 1024 = 1028. The row over the
        // maximum expects size 0, and since size starts at 99 this proves it was written.
        size_t wire;
    } cases[] = {{0, ORV_OK, 4}, {4, ORV_OK, 8}, {5, ORV_OK, 12}, {1023, ORV_OK, 1028}, {1024, ORV_OK, 1028},
                 {1025, ORV_E_CODEC_ARRAY_MAX, 0}};
    for (auto &c : cases) {
        orv_rm_cli_mount_path_t mp = {c.n, path};
        size_t size = 99;
        EXPECT_EQ(orv_rm_cli_mount_path_t_get_size(&mp, &size), c.rc) << c.n;
        EXPECT_EQ(size, c.wire) << c.n;
    }
    orv_rm_mount_info_t m;
    memset(&m, 0xEE, sizeof(m));
    m.mount_type = 2;
    m.alias_id = 7;
    m.client_id = 8;
    m.client_addr = ipv6();
    orv_uint8_t slash_a[2] = {'/', 'a'};
    m.mount_path = {2, slash_a};
    bytes_t w = encode(&orv_rm_mount_info_t_codec_desc, &m);
    // The 24 fixed bytes and the 28-byte IPv6 address put the path count at 52 and the path at 56.
    // The two path bytes are then followed by two zero bytes, which completes 60.
    ASSERT_EQ(w.size(), 24 + 28 + 8u);
    EXPECT_EQ(u32_at(w, 4), 0u);
    EXPECT_EQ(u64_at(w, 8), 7u);
    EXPECT_EQ(u32_at(w, 52), 2u);
    EXPECT_EQ(w[56], '/');
    EXPECT_EQ(w[58] | w[59], 0);
}

TEST(RmTypesWire, FixedRecordGoldenBytes)
{
    orv_rm_datacc_key_t key;
    memset(&key, 0xEE, sizeof(key));
    key.brickset_id = 7;
    key.mgr_id = 9;
    orv_rm_datacc_key_t_otw_t kw;
    orv_rm_datacc_key_t_marshall(&key, kw);
    // The low byte comes first. Bytes 4 to 7 must be zero although the key was filled with 0xEE
    // before its two fields were set.
    const orv_uint8_t key_golden[16] = {7, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(kw, key_golden, 16), 0);

    /* The realm state packs its 64-bit fields at 132 and 140. */
    orv_rm_realm_state_info_t rs;
    memset(&rs, 0, sizeof(rs));
    rs.realm_id.b[0] = 0x1111;
    rs.realm_name[0] = 5;
    rs.realm_state = 2;
    rs.realm_mia_timer = 0x80;
    rs.realm_president_flags = 0x0807060504030201ull;
    rs.realm_data_generation = 0x1817161514131211ull;
    rs.realm_volume_max_vols_realm = 0xCAFE;
    orv_rm_realm_state_info_t_otw_t rw;
    // The record in memory is all zero here, so the output buffer gets the pattern instead. Bytes
    // that the encoder skipped would still read 0xEE at 66, 67 and 152.
    memset(rw, 0xEE, sizeof(rw));
    orv_rm_realm_state_info_t_marshall(&rs, rw);
    bytes_t w(rw, rw + sizeof(rw));
    ASSERT_EQ(w.size(), 156u);
    EXPECT_EQ(u64_at(w, 0), 0x1111u);
    EXPECT_EQ(w[16], 5);
    EXPECT_EQ(w[66] | w[67], 0);
    EXPECT_EQ(u32_at(w, 68), 2u);
    EXPECT_EQ(u32_at(w, 128), 0x80u);
    EXPECT_EQ(u64_at(w, 132), 0x0807060504030201ull);
    EXPECT_EQ(u64_at(w, 140), 0x1817161514131211ull);
    EXPECT_EQ(u32_at(w, 148), 0xCAFEu);
    EXPECT_EQ(u32_at(w, 152), 0u);
    rw[152] = 0x5A; /* the reader ignores the rest of the slot */
    orv_rm_realm_state_info_t back;
    orv_rm_realm_state_info_t_unmarshall(rw, &back);
    EXPECT_EQ(back.realm_president_flags, rs.realm_president_flags);
    EXPECT_EQ(back.realm_data_generation, rs.realm_data_generation);
    EXPECT_EQ(back.realm_volume_max_vols_realm, 0xCAFEu);

    orv_rm_ogroup_info_t g;
    memset(&g, 0xEE, sizeof(g));
    g.ogroup_id = 3;
    g.sm_mgr_id = 4;
    g.snapshot_id = {5, 6};
    g.userquota_mod_db_serial = {7, 8};
    orv_rm_ogroup_info_t_otw_t gw;
    orv_rm_ogroup_info_t_marshall(&g, gw);
    bytes_t gb(gw, gw + sizeof(gw));
    EXPECT_EQ(u32_at(gb, 4), 0u);
    EXPECT_EQ(u64_at(gb, 8), 4u);
    EXPECT_EQ(u32_at(gb, 28), 5u);
    EXPECT_EQ(u32_at(gb, 48), 7u);
    EXPECT_EQ(u32_at(gb, 52), 8u);

    orv_snapshot_map_ext_v1_t me;
    memset(&me, 0xEE, sizeof(me));
    me.flags = 1;
    me.status = 2;
    orv_snapshot_map_ext_v1_t_otw_t mw;
    orv_snapshot_map_ext_v1_t_marshall(&me, mw);
    bytes_t mb(mw, mw + sizeof(mw));
    // The last field starts at 56 and takes four bytes, so the wire form ends at 60 without being
    // rounded up to a multiple of 8.
    ASSERT_EQ(mb.size(), 60u);
    EXPECT_EQ(u32_at(mb, 44), 0u);
    EXPECT_EQ(u64_at(mb, 48), 1u);
    EXPECT_EQ(u32_at(mb, 56), 2u);
}

TEST(RmTypesWire, ArraySizes)
{
    orv_rm_volume_update_one_t ups[2];
    memset(ups, 0, sizeof(ups));
    ups[1].vol_id = 0x42;
    orv_rm_volume_update_one_a ua = {2, ups};
    bytes_t w = encode(&orv_rm_volume_update_one_a_codec_desc, &ua);
    // The count and two elements of 44 bytes make 4 + 88 = 92, so the second element starts at 4 +
    // 44 = 48.
    ASSERT_EQ(w.size(), 92u);
    EXPECT_EQ(u32_at(w, 48), 0x42u);

    orv_rm_working_key_t keys[3];
    memset(keys, 0, sizeof(keys));
    orv_rm_working_key_a ka = {3, keys};
    size_t wire = 0, core = 0;
    ASSERT_EQ(orv_rm_working_key_a_get_size(&ka, &wire), ORV_OK);
    ASSERT_EQ(orv_rm_working_key_a_get_size_core(&ka, &core), ORV_OK);
    // A key takes 257 bytes in memory, and 3 * 257 = 771. On the wire each one is padded
    // separately to 260, giving 4 + 3 * 260 = 784; padding only the end of the array would give
    // 776.
    EXPECT_EQ(wire, 784u);
    EXPECT_EQ(core, 771u);

    orv_uint8_t one = 1;
    orv_rm_blob_entry_t be;
    memset(&be, 0, sizeof(be));
    be.data = {1, &one};
    ASSERT_EQ(orv_rm_blob_entry_t_get_size(&be, &wire), ORV_OK);
    // A single data byte still costs four: 32 fixed bytes, 4 for the count and 4 for the padded
    // byte make 40.
    EXPECT_EQ(wire, 40u);
    std::vector<orv_uint8_t> big(54001);
    be.data = {54000, big.data()};
    ASSERT_EQ(orv_rm_blob_entry_t_get_size(&be, &wire), ORV_OK);
    EXPECT_EQ(wire, 32 + 54004u);
    be.data = {54001, big.data()};
    EXPECT_EQ(orv_rm_blob_entry_t_get_size(&be, &wire), ORV_E_CODEC_ARRAY_MAX);
}

// Each compare function returns its ordering in cmp and writes the path of the first difference
// into diff. The checks cover counts, fields, elements and equal values.
TEST(RmTypesWire, ComparisonPaths)
{
    char diff[64];
    int cmp = 0;
    orv_rm_vsm_unit_t u1[2] = {{5, 1}, {6, 1}}, u2[1] = {{5, 2}};
    // a and b share the same elements and differ only in the count, while a and c have equal
    // counts and ids and differ only in the state. Each pair thus has one possible path.
    orv_rm_vsm_unit_a a = {1, u1}, b = {2, u1}, c = {1, u2};
    orv_rm_vsm_unit_a_cmp_full(&a, &b, &cmp, diff, sizeof(diff));
    EXPECT_EQ(cmp, -1);
    EXPECT_STREQ(diff, "size");
    orv_rm_vsm_unit_a_cmp_full(&a, &c, &cmp, diff, sizeof(diff));
    EXPECT_EQ(cmp, -1);
    EXPECT_STREQ(diff, "data[0].state");

    orv_rm_vsm_log_locations_t l1 = {{1, 2, 3}}, l2 = {{1, 2, 4}};
    orv_rm_vsm_log_locations_t_cmp_full(&l1, &l2, &cmp, diff, sizeof(diff));
    EXPECT_EQ(cmp, -1);
    EXPECT_STREQ(diff, "loc[2]");
    // diff still holds the path from the previous call, so the empty string below shows that an
    // equal comparison clears it.
    orv_rm_vsm_log_locations_t_cmp_full(&l1, &l1, &cmp, diff, sizeof(diff));
    EXPECT_EQ(cmp, 0);
    EXPECT_STREQ(diff, "");

    struct {
        const char *x, *y;
        int cmp;
        // For bytes the element path ends in a dot because no field name follows the index. Where
        // one path is a prefix of the other, the shorter one sorts first and the count is named as
        // the difference.
        const char *path;
    } paths[] = {{"abc", "abd", -1, "data[2]."}, {"ab", "abc", -1, "size"}, {"abc", "ab", 1, "size"}, {"", "", 0, ""}};
    for (auto &p : paths) {
        orv_rm_cli_mount_path_t x = {(orv_rpc_arrdim_t)strlen(p.x), (orv_uint8_t *)p.x};
        orv_rm_cli_mount_path_t y = {(orv_rpc_arrdim_t)strlen(p.y), (orv_uint8_t *)p.y};
        orv_rm_cli_mount_path_t_cmp_full(&x, &y, &cmp, diff, sizeof(diff));
        EXPECT_EQ(cmp, p.cmp) << p.x << " " << p.y;
        EXPECT_STREQ(diff, p.path) << p.x << " " << p.y;
    }

    orv_rm_configdb_entry_data_t d1, d2;
    memset(&d1, 0, sizeof(d1));
    memset(&d2, 0, sizeof(d2));
    // Only the last of the 128 bytes differs, so a comparison that stops one element early would
    // report equality.
    d2.value[127] = 1;
    orv_rm_configdb_entry_data_t_cmp_full(&d1, &d2, &cmp, diff, sizeof(diff));
    EXPECT_EQ(cmp, -1);
    EXPECT_STREQ(diff, "value[127]");

    orv_snapshot_name_a n1, n2;
    memset(n1, 0, sizeof(n1));
    memset(n2, 0, sizeof(n2));
    EXPECT_EQ(orv_snapshot_name_a_cmp_full(&n1, &n2, &cmp, diff, sizeof(diff)), ORV_OK);
    EXPECT_EQ(cmp, 0);
}

} // namespace orv_rm_types_test
