/* The realm manager's stored records: places and sizes, pads, limits,
 * short values, blocks, comparison paths; and one record of each database
 * written by db5.3_load from bytes an independent script laid out
 * (orv_rmm_db_reference.py), read back through Berkeley DB. */
#include <db.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rm/util/orv_rmm_dbtypes_wire.h"
#include "tests/support/orv_codec_check.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_tmpdir.h"

namespace orv_rmm_dbtypes_test {

using orv_test::bytes_t;

// Encodes rec into a 1 MiB scratch buffer and cuts the result to the length the codec reports. A
// refusal is tested by passing the expected status as want. The check is an EXPECT because gtest's
// ASSERT macros can't be used in a function that returns a value.
bytes_t encode(const orv_codec_desc_t *desc, const void *rec, orv_status_t want = ORV_OK)
{
    bytes_t out(1 << 20);
    // Starts at zero so that an encoder that fails without setting a length yields an empty
    // result.
    size_t n = 0;
    EXPECT_EQ(want, orv_codec_encode_into(desc, rec, out.data(), out.size(), &n));
    out.resize(n);
    return out;
}

// Reads a T at byte offset off of an encoded record. There is no bounds check, so callers assert
// the record's size first. The bytes are taken in host order; the stored form is little-endian, as
// volume 1 below is 01 00 00 00.
template <typename T> T at(const bytes_t &w, size_t off)
{
    T v;
    // memcpy is needed because off may not be aligned for T, and a cast pointer would then be
    // undefined behaviour.
    memcpy(&v, w.data() + off, sizeof(v));
    return v;
}

// Members other than the type and the address are zero, the port included, so encodings are
// repeatable.
orv_net_addr_t v4(orv_uint32_t addr)
{
    orv_net_addr_t a = {};
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = addr;
    return a;
}

// An all-zero IPv6 address is enough, since the tests use it for its encoded size: 16 bytes more
// than IPv4, as 324 against 308 shows for a brick.
orv_net_addr_t v6()
{
    orv_net_addr_t a = {};
    a.type = ORV_NET_ADDR_TYPE_IPV6;
    return a;
}

/* A brick record with its memory pads dirty and both arrays empty. */
orv_rmm_brick_db_entry_t brick(orv_net_addr_t primary)
{
    orv_rmm_brick_db_entry_t b;
    // 0xee covers the padding between members as well, so an encoder that copied memory through
    // would leak 0xee into bytes that must be zero. The members that steer the encoder, the
    // address type and the array counts, must be set after this fill.
    memset(&b, 0xee, sizeof(b));
    b.primary_addr = primary;
    b.mgr_ids = {0, nullptr};
    b.addr_aliases = {0, nullptr};
    b.brick_memory_size_mb = 2048;
    b.brick_storage_index = 0x0900000000000004ull;
    return b;
}

// Encodes the same brick with each address kind, because the fields behind the address move with
// its size. The record then goes through a decode with spoiled pads, and encoding it again must
// give the original bytes.
TEST(RmDbRecords, BrickPlacesFollowTheAddressAndPadsAreZero)
{
    struct {
        orv_net_addr_t addr;
        size_t size;
    } const rows[] = {{v4(0x0a000001), 308}, {v6(), 324}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.size);
        orv_rmm_brick_db_entry_t b = brick(r.addr);
        bytes_t w = encode(&orv_rmm_brick_db_entry_t_codec_desc, &b);
        // Asserted, not expected, since the fixed offsets read below rely on this length.
        ASSERT_EQ(r.size, w.size());
        // Offset of the memory size: 268 with an IPv4 address (308 - 308 + 268) and 284 with IPv6
        // (324 - 308 + 268).
        size_t d = r.size - 308 + 268;
        EXPECT_EQ(2048u, at<orv_uint32_t>(w, d));
        // Four pad bytes follow the 32-bit memory size, which puts the 64-bit storage index at d +
        // 8.
        EXPECT_EQ(0u, at<orv_uint32_t>(w, d + 4));
        EXPECT_EQ(b.brick_storage_index, at<orv_uint64_t>(w, d + 8));
        /* One-byte type and state, each followed by three zeros. */
        EXPECT_EQ(0xee, w[0]);
        // ORing the three bytes gives zero only if each of them is zero.
        EXPECT_EQ(0u, (unsigned)(w[1] | w[2] | w[3]));
        // The state sits at 72 for both address kinds, so it is stored ahead of the address.
        EXPECT_EQ(0xee, w[72]);
        EXPECT_EQ(0u, (unsigned)(w[73] | w[74] | w[75]));
        /* Dirty pads read back as nothing and are written as zero again. */
        bytes_t dirty = w;
        // Spoils one byte in each of the three pads: after the type, after the state and after the
        // memory size.
        dirty[1] = dirty[74] = dirty[d + 5] = 0x5a;
        orv_rmm_brick_db_entry_t back = {};
        void *block = nullptr;
        size_t block_size = 0;
        ASSERT_EQ(ORV_OK, orv_codec_decode(&orv_rmm_brick_db_entry_t_codec_desc, dirty.data(),
                                           dirty.data() + dirty.size(), &back, &block, &block_size, nullptr));
        // Both arrays are empty, so decoding needs no memory and there is nothing to free.
        EXPECT_EQ(nullptr, block);
        EXPECT_EQ(orv_test::show(w), orv_test::show(encode(&orv_rmm_brick_db_entry_t_codec_desc, &back)));
    }
}

// The sizes pinned here are those of stored records, so a change in one of them means that
// existing databases no longer read back.
TEST(RmDbRecords, SizesAndPlacesOfTheOtherShapes)
{
    orv_rmm_client_db_entry_t c = {v6(), 9};
    bytes_t w = encode(&orv_rmm_client_db_entry_t_codec_desc, &c);
    ASSERT_EQ(32u, w.size());
    // The count is the last word: 28 bytes of IPv6 address, then 4 bytes of count, make 32.
    EXPECT_EQ(9u, at<orv_uint32_t>(w, 28));

    orv_rmm_snap_db_entry_t s = {};
    s.snapshot_map_valid_cnt = 77;
    w = encode(&orv_rmm_snap_db_entry_t_codec_desc, &s);
    ASSERT_EQ(360u, w.size());
    // With an empty map the record is 352 fixed bytes, the map's count at 352 and the valid count
    // at 356. Each map entry would push the valid count further back.
    EXPECT_EQ(77u, at<orv_uint32_t>(w, 356));

    orv_rmm_volume_db_entry_t v;
    memset(&v, 0xee, sizeof(v));
    // The type selects which form of the layout is encoded, and an unknown one is refused, so the
    // 0xee fill must not remain here.
    v.volume_default_layout.type = 0;
    v.recon_sm_options = 0x1234;
    w = encode(&orv_rmm_volume_db_entry_t_codec_desc, &v);
    ASSERT_EQ(1352u, w.size());
    EXPECT_EQ(0x1234u, at<orv_uint16_t>(w, 1144));
    // The 16-bit options end at 1146 and the next field starts at 1152. The six bytes between are
    // zero although the memory was filled with 0xee.
    for (size_t i = 1146; i < 1152; i++)
        EXPECT_EQ(0, w[i]) << i;

    /* A volpath of volume 1 with no path: 8 bytes, decoded without a block. */
    orv_rmm_volpath_db_entry_t p = {1, {0, nullptr}};
    w = encode(&orv_rmm_volpath_db_entry_t_codec_desc, &p);
    EXPECT_EQ(orv_test::show(orv_test::hex("01000000 00000000")), orv_test::show(w));
    orv_rmm_volpath_db_entry_t back;
    // Filled with ones so that a zero path size afterwards can only come from the decoder.
    memset(&back, 0xff, sizeof(back));
    // A bogus pointer and size: the null and zero expected below prove that the call writes both
    // outputs even when it allocates nothing.
    void *block = (void *)1;
    size_t block_size = 9;
    const orv_otw_t *in = w.data();
    ASSERT_EQ(ORV_OK, orv_rmm_volpath_db_entry_t_unmarshall_buf(&in, in + w.size(), &back, &block, &block_size));
    EXPECT_EQ(1u, back.vol_id);
    EXPECT_EQ(0u, back.volume_path.size);
    EXPECT_EQ(nullptr, block);
    EXPECT_EQ(0u, block_size);
}

// Each limit is tried at its exact value and one past it, through both size functions and then the
// encoder.
TEST(RmDbRecords, CountsAtTheirMaximaAndOnePast)
{
    // Each vector holds one element more than its limit, so even the refused count describes
    // memory that exists, and a missing limit check would show as a wrong status rather than as a
    // stray read.
    std::vector<orv_stor_obj_id_t> ids(3201);
    std::vector<orv_rmm_snap_db_map_entry_v2_t> map(10241);
    std::vector<orv_rm_cli_mount_path_t> paths(101);
    struct row {
        const char *what;
        const orv_codec_desc_t *desc;
        void *rec;
        // Points into the record that rec names, so writing through it changes what the size
        // functions see.
        orv_rpc_arrdim_t *count;
        orv_rpc_arrdim_t max;
    };
    orv_rmm_volpath_db_entry_t vp = {1, {0, ids.data()}};
    orv_rmm_snap_db_entry_t sn = {};
    sn.snapshot_map.data = map.data();
    orv_rmm_clistatus_db_entry_t cs = {0, 0, {0, paths.data()}};
    row rows[] = {
        {"volume path", &orv_rmm_volpath_db_entry_t_codec_desc, &vp, &vp.volume_path.size, 3200},
        {"snapshot map", &orv_rmm_snap_db_entry_t_codec_desc, &sn, &sn.snapshot_map.size, 10240},
        {"mount paths", &orv_rmm_clistatus_db_entry_t_codec_desc, &cs, &cs.nfs_mounts.size, 100},
    };
    for (row &r : rows) {
        SCOPED_TRACE(r.what);
        size_t n = 0;
        *r.count = r.max;
        EXPECT_EQ(ORV_OK, r.desc->get_size(r.rec, &n));
        EXPECT_EQ(ORV_OK, r.desc->get_size_core(r.rec, &n));
        *r.count = r.max + 1;
        // Collects the log lines that the refusals below produce; a fresh capture is made for each
        // row.
        orv_test_log_capture cap;
        EXPECT_EQ(ORV_E_CODEC_ARRAY_MAX, r.desc->get_size(r.rec, &n));
        EXPECT_EQ(ORV_E_CODEC_ARRAY_MAX, r.desc->get_size_core(r.rec, &n));
        encode(r.desc, r.rec, ORV_E_CODEC_ARRAY_MAX);
    }
    orv_test_log_capture cap;
    size_t n = 0;
    // The loop left the mount path count at 101, one past its limit, so the array's own size
    // function refuses it here and logs that number.
    EXPECT_EQ(ORV_E_CODEC_ARRAY_MAX, orv_rmm_cli_mount_path_a_get_size(&cs.nfs_mounts, &n));
    // Asserted because the next check indexes the first log line.
    ASSERT_FALSE(cap.syslog().empty());
    // rfind with position 0 tests for a prefix: it gives 0 only if the line starts with the text.
    // What the log adds after the last comma is left open.
    EXPECT_EQ(0u, cap.syslog()[0].text.rfind("orv_rpc: orv_rmm_cli_mount_path_a_get_size: size 101 > max 100, ", 0))
        << cap.syslog()[0].text;
}

TEST(RmDbRecords, ShortValuesAndUnknownKindsAreRefused)
{
    /* A snapshot that announces two map entries and holds one. */
    orv_test::wire w;
    // 352 bytes of fixed fields, a count of 2, one entry of 60 bytes and the valid count. Two
    // entries would need 120 bytes, so the input runs out.
    w.zero(352).u32(2).zero(60).u32(0);
    orv_test::alloc_counter count;
    orv_rmm_snap_db_entry_t s;
    void *block = nullptr;
    size_t block_size = 0;
    const orv_otw_t *in = w.b.data();
    EXPECT_EQ(ORV_E_CODEC_SHORT_DATA, orv_rmm_snap_db_entry_t_unmarshall_buf(&in, in + w.b.size(), &s, &block,
                                                                             &block_size));
    EXPECT_EQ(nullptr, block);
    // The shortage must be found before any allocation; a count read from storage may not cause
    // memory to be taken for entries that are not there.
    EXPECT_EQ(0, orv_test::alloc_counter::mallocs);

    orv_rmm_volume_db_entry_t v = {};
    // 99 selects no known form of the layout, and the encoder must say so instead of writing a
    // record that could not be decoded.
    v.volume_default_layout.type = 99;
    encode(&orv_rmm_volume_db_entry_t_codec_desc, &v, ORV_E_CODEC_BAD_DISCRIMINATOR);
}

// With the manager ids empty, the aliases are the first array with contents and so begin the
// decoded block. The free function has to find the block through them, not through the null id
// array.
TEST(RmDbRecords, ABrickWithOnlyAliasesHoldsItsBlockThere)
{
    orv_net_addr_config_t aliases[2] = {};
    aliases[0].addr = v4(1);
    aliases[1].addr = v4(2);
    orv_rmm_brick_db_entry_t b = brick(v4(3));
    b.addr_aliases = {2, aliases};
    orv_otw_t *buf = nullptr;
    size_t buf_size = 0;
    ASSERT_EQ(ORV_OK, orv_rmm_brick_db_entry_t_marshall_buf(&b, &buf, &buf_size));
    // Created after the marshalling so that the buffer made there is not counted.
    orv_test::alloc_counter count;
    orv_rmm_brick_db_entry_t back;
    void *block = nullptr;
    size_t block_size = 0;
    const orv_otw_t *in = buf;
    ASSERT_EQ(ORV_OK, orv_rmm_brick_db_entry_t_unmarshall_buf(&in, buf + buf_size, &back, &block, &block_size));
    EXPECT_EQ(1, orv_test::alloc_counter::mallocs);
    // One block holds the variable part of the record, and its start is the alias array itself.
    EXPECT_EQ(block, (void *)back.addr_aliases.data);
    size_t core = 0;
    EXPECT_EQ(ORV_OK, orv_rmm_brick_db_entry_t_get_size_core(&back, &core));
    // The core size computed from the decoded record must equal the allocated size, because
    // freeing works it out again from the record.
    EXPECT_EQ(core, block_size);
    // After this call block and the alias pointer dangle; only the sizes are used from here on.
    orv_rmm_brick_db_entry_t_free(&back);
    EXPECT_EQ(1, orv_test::alloc_counter::frees);
    EXPECT_EQ(orv_test::alloc_counter::free_bytes, block_size);
    // The caller owns the marshalled buffer and returns it with its size and pool. It is released
    // after the counters are checked, or it would count as a second free.
    orv_free(buf, buf_size, ORV_MEM_POOL_ID__ORV_MAIN);
}

// The status tells whether the comparison ran, cmp gives the order, and path names the field that
// decided it. Swapping the arguments turns the sign around but leaves the same field responsible.
TEST(RmDbRecords, ComparisonsNameTheFirstDifference)
{
    orv_rmm_volume_db_entry_t a = {}, b = {};
    b.root_obj_id.grp_id = 1;
    char path[64];
    int cmp = 0;
    EXPECT_EQ(ORV_OK, orv_rmm_volume_db_entry_t_cmp_full(&a, &b, &cmp, path, sizeof(path)));
    EXPECT_EQ(-1, cmp);
    EXPECT_STREQ("root_obj_id.grp_id", path);
    EXPECT_EQ(ORV_OK, orv_rmm_volume_db_entry_t_cmp_full(&b, &a, &cmp, path, sizeof(path)));
    EXPECT_EQ(1, cmp);

    /* Names compare as text; the path is the field alone. */
    a.pathname[0] = b.pathname[0] = 1; /* tagged ASCII */
    // The comma expressions run left to right: a gets its letter, b becomes a full copy, then b's
    // letter changes. The copy also removes the earlier difference in root_obj_id, so the name is
    // the only one left.
    a.pathname[1] = 'a', b = a, b.pathname[1] = 'x';
    EXPECT_EQ(ORV_OK, orv_rmm_volume_db_entry_t_cmp_full(&a, &b, &cmp, path, sizeof(path)));
    EXPECT_NE(0, cmp);
    EXPECT_STREQ("pathname", path);

    orv_stor_obj_id_t ids[2] = {{1, 2, 3}, {4, 5, 6}};
    // Both records share the ids array, so only the count differs; it decides before any element
    // is looked at.
    orv_rmm_volpath_db_entry_t p1 = {7, {1, ids}}, p2 = {7, {2, ids}};
    EXPECT_EQ(ORV_OK, orv_rmm_volpath_db_entry_t_cmp_full(&p1, &p2, &cmp, path, sizeof(path)));
    EXPECT_EQ(-1, cmp);
    EXPECT_STREQ("volume_path.size", path);
    orv_stor_obj_id_t other[2] = {{1, 2, 3}, {4, 5, 9}};
    // The counts are now equal at 2 and the first elements match, so the comparison reaches the
    // last member of element 1, where 9 meets 6.
    p1.volume_path = {2, other};
    EXPECT_EQ(ORV_OK, orv_rmm_volpath_db_entry_t_cmp_full(&p1, &p2, &cmp, path, sizeof(path)));
    EXPECT_STREQ("volume_path.data[1].grp_id", path);
    /* A short buffer gets the path cut to its length less one. */
    char tiny[8];
    // Eight bytes hold the seven characters "volume_" and the terminator. Cutting the path is not
    // an error, and the status stays ORV_OK.
    EXPECT_EQ(ORV_OK, orv_rmm_volpath_db_entry_t_cmp_full(&p1, &p2, &cmp, tiny, sizeof(tiny)));
    EXPECT_STREQ("volume_", tiny);
}

/* ---- one record of each database, laid out by an independent script ---------- */

struct stored {
    // The member order matters: load fills this by position, the key file first and the value file
    // second.
    bytes_t key, value;
};

// Returns the whole file byte for byte. A file that can't be opened gives an empty result instead
// of an error, which the decoding of the value then reports.
bytes_t read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return bytes_t(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

/* The value stored under key in the btree file, read through Berkeley DB. */
bytes_t db_get(const std::string &file, const bytes_t &key)
{
    DB *db = nullptr;
    // Stays empty if the handle, the open or the look-up fails, so a failure shows up as a
    // mismatch with the expected value.
    bytes_t out;
    if (db_create(&db, nullptr, 0) != 0)
        return out;
    if (db->open(db, nullptr, file.c_str(), nullptr, DB_BTREE, DB_RDONLY, 0) == 0) {
        DBT k, v;
        // Berkeley DB requires unused DBT fields to be zero. With no flags set in v, the library
        // returns a pointer to memory of its own.
        memset(&k, 0, sizeof(k));
        memset(&v, 0, sizeof(v));
        k.data = (void *)key.data();
        k.size = (u_int32_t)key.size();
        if (db->get(db, nullptr, &k, &v, 0) == 0)
            out.assign((orv_uint8_t *)v.data, (orv_uint8_t *)v.data + v.size);
    }
    // Must come after the copy into out, since the value's memory belongs to the library and ends
    // with the handle. The handle also has to be closed when the open failed.
    db->close(db, 0);
    return out;
}

/* The record decodes as desc with the block its core size names, encodes
 * to the same bytes, and every cut of it is refused. */
void round_trip(const char *what, const orv_codec_desc_t *desc, const bytes_t &value, void *rec)
{
    SCOPED_TRACE(what);
    void *block = nullptr;
    size_t block_size = 0, read = 0;
    ASSERT_EQ(ORV_OK, orv_codec_decode(desc, value.data(), value.data() + value.size(), rec, &block, &block_size,
                                       &read));
    // The decoder must consume the value to its last byte; leftover bytes would mean that the
    // layouts disagree.
    EXPECT_EQ(value.size(), read);
    if (desc->otw_size == 0) {
        size_t core = 0;
        EXPECT_EQ(ORV_OK, desc->get_size_core(rec, &core));
        EXPECT_EQ(core, block_size);
    }
    // Encoding reads the arrays inside block, so this and the truncation check have to run before
    // the block is freed.
    EXPECT_EQ(orv_test::show(value), orv_test::show(encode(desc, rec)));
    orv_test::expect_truncations_short({what, desc, rec, value, block_size});
    /* Only counts and scalars are checked after: the block can go. */
    if (block != nullptr)
        orv_free(block, block_size, orv_codec_pool(desc));
}

TEST(RmDbRecords, OneRecordOfEachDatabaseFromAnIndependentLayout)
{
    orv_test_tmpdir dir;
    std::string cmd = std::string("python3 ") + ORV_RMM_DB_REFERENCE + " " + dir.path();
    // A zero exit status is asserted because the rest of the test reads the files the script
    // leaves in the directory.
    ASSERT_EQ(0, system(cmd.c_str()));
    // Reads one database's key and expected value, and checks that the database file holds that
    // value under that key. Callers thus decode bytes known to match the stored ones.
    auto load = [&](const char *db) {
        stored s{read_file(dir.file(std::string(db) + ".key")), read_file(dir.file(std::string(db) + ".bin"))};
        /* Berkeley DB hands back what the dump text put in. */
        EXPECT_EQ(orv_test::show(s.value), orv_test::show(db_get(dir.file(std::string(db) + ".db"), s.key))) << db;
        return s;
    };
    // For blobdb and configdb the stored bytes are the only thing checked. The other four are
    // loaded again below, where their records are decoded.
    for (const char *raw : {"hocdb", "blobdb", "configdb", "clientaddrdb", "aliasdb", "clistatusdb"})
        load(raw);

    orv_rmm_hoc_realm_state_t rs = {};
    round_trip("realm-state", &orv_rmm_hoc_realm_state_t_codec_desc, load("hocdb").value, &rs);
    EXPECT_EQ(6u, rs.mem_sizing_next);

    orv_rmm_brick_db_entry_t br;
    round_trip("brick", &orv_rmm_brick_db_entry_t_codec_desc, load("brickdb").value, &br);
    EXPECT_EQ(2, br.brick_type);
    EXPECT_EQ(3, br.brick_state);
    EXPECT_EQ(ORV_NET_ADDR_TYPE_IPV4, br.primary_addr.type);
    // Counts can still be read after round_trip has freed the block, as they lie in the record;
    // the data pointers beside them can't be followed any more.
    EXPECT_EQ(1u, br.mgr_ids.size);
    EXPECT_EQ(512u, br.brick_memory_size_mb);
    EXPECT_EQ(0x0900003000080001ull, br.brick_storage_index);

    orv_rmm_vsm_db_entry_t vs;
    round_trip("vsm", &orv_rmm_vsm_db_entry_t_codec_desc, load("vsmdb").value, &vs);
    EXPECT_EQ(4u, vs.mc_type);
    EXPECT_EQ(1u, vs.addrs.size);
    EXPECT_EQ(1u, vs.mgr_units.size);
    EXPECT_EQ(69u, vs.statd_state);

    orv_rmm_snap_db_entry_t sn;
    round_trip("snap", &orv_rmm_snap_db_entry_t_codec_desc, load("snapdb").value, &sn);
    EXPECT_EQ(1u, sn.snapshot_map.size);
    // The valid count is a field of its own behind the map entries, so reading 1 here also shows
    // that the entry before it had the expected length.
    EXPECT_EQ(1u, sn.snapshot_map_valid_cnt);

    orv_rmm_volume_db_entry_t vo;
    round_trip("volume", &orv_rmm_volume_db_entry_t_codec_desc, load("volumedb").value, &vo);
    // Distinct values in fields that lie apart show that each was read from its own place, which a
    // round trip alone would not: a decoder and an encoder that swap two fields alike still return
    // the same bytes.
    EXPECT_EQ(0xabcdu, vo.recon_sm_options);
    EXPECT_EQ(10u, vo.root_obj_id.grp_id);
    EXPECT_EQ(51u, vo.reserved_3);

    orv_rmm_brickset_db_entry_t bs;
    round_trip("brickset", &orv_rmm_brickset_db_entry_t_codec_desc, load("bricksetdb").value, &bs);
    EXPECT_EQ(8u, bs.spaceres_goal_megs);
    orv_rmm_shelf_db_entry_t sh;
    round_trip("shelf", &orv_rmm_shelf_db_entry_t_codec_desc, load("shelfdb").value, &sh);
    EXPECT_EQ(0x1000000000000004ull, sh.hagent_mgr_id);
    orv_rmm_ogroupdb_entry_t og;
    round_trip("ogroup", &orv_rmm_ogroupdb_entry_t_codec_desc, load("ogroupdb").value, &og);
    EXPECT_EQ(6u, og.ogroup_brickset_id);
    orv_rmm_zombie_db_entry_t zo;
    round_trip("zombie", &orv_rmm_zombie_db_entry_t_codec_desc, load("zombiedb").value, &zo);
    EXPECT_EQ(4u, zo.data_generation_joined);
    orv_rmm_volpath_db_entry_t vp;
    round_trip("volpath", &orv_rmm_volpath_db_entry_t_codec_desc, load("volpathdb").value, &vp);
    // The path is stored as a count of object ids, so 2 means two ids rather than two bytes.
    EXPECT_EQ(2u, vp.volume_path.size);
    orv_rmm_client_db_entry_t cl;
    round_trip("client", &orv_rmm_client_db_entry_t_codec_desc, load("clientdb").value, &cl);
    EXPECT_EQ(4u, cl.ref_count);
    orv_rmm_clistatus_db_entry_t cs;
    round_trip("clistatus", &orv_rmm_clistatus_db_entry_t_codec_desc, load("clistatusdb").value, &cs);
    EXPECT_EQ(1u, cs.nfs_mounts.size);
    orv_rmm_userquota_db_entry_t uq;
    round_trip("userquota", &orv_rmm_userquota_db_entry_t_codec_desc, load("userquotadb").value, &uq);
    EXPECT_EQ(5u, uq.userquota_email_info.size);
    EXPECT_EQ(8u, uq.userquota_mod_db_serial.lo);
    orv_rmm_datacc_db_entry_t dc;
    round_trip("datacc", &orv_rmm_datacc_db_entry_t_codec_desc, load("datacc").value, &dc);
    EXPECT_EQ(5u, dc.correctable_error_count);
    orv_rmm_alias_db_entry_t al;
    round_trip("alias", &orv_rmm_alias_db_entry_t_codec_desc, load("aliasdb").value, &al);
    EXPECT_EQ(3u, al.del_time.ts_nsec);
    orv_rmm_clientaddr_db_entry_t ca;
    round_trip("clientaddr", &orv_rmm_clientaddr_db_entry_t_codec_desc, load("clientaddrdb").value, &ca);
    EXPECT_EQ(0x0600000000000001ull, ca.client_id);
}

} // namespace orv_rmm_dbtypes_test
