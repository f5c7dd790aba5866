/*
 * The shared file-manager types on the wire: golden encodings written from
 * the documented layouts (round trip, every truncation 2306), the maxima of
 * the callback list, the debug buffer, the directory-entry name and the
 * entry array, and the one-block layout of a decoded directory read.
 */
#include <gtest/gtest.h>

#include "fs/fm/common/orv_fm_types_marshall_wire.h"
#include "tests/common/types/orv_stor_wire_util.h"

namespace orv_fm_types_wire_test {

using namespace orv_stor_test;
using orv_test::golden;
using orv_test::show;
using orv_stor_test::put;

// Overload for the hint, joining those the using-declaration brings in. It writes two 64-bit words
// without padding and returns the wire, so calls can be nested and chained.
wire &put(wire &w, const orv_sm_obj_map_hint_t &h) { return w.u64(h.comp[0]).u64(h.comp[1]); }

orv_sm_obj_map_hint_t hint(orv_uint64_t a, orv_uint64_t b)
{
    orv_sm_obj_map_hint_t h = {};
    h.comp[0] = a, h.comp[1] = b;
    return h;
}

TEST(FmTypes, FixedTypesSitAtTheirOffsetsAndZeroTheGap)
{
    orv_fm_cb_t cb = {0x1111111111111111ull, 0x2222222222222222ull, 3};
    orv_fm_cb_info_t info = {0x0102030405060708ull, obj_id(9, 10, 11)};
    orv_fm_reply_serial_t serial = {0xaaaa0000bbbb0000ull, 0x42};
    orv_fm_debug_ident_a ident;
    for (int i = 0; i < 64; i++)
        ident[i] = (orv_byte_t)(i + 1);
    orv_fm_dir_ent_info_v1_t ent;
    memset(&ent, 0xee, sizeof(ent)); /* native padding must not reach the wire */
    ent.obj_id = obj_id(1, 2, 3), ent.map_hint = hint(4, 5);
    ent.val1 = 6, ent.val2 = 7, ent.val3 = 8, ent.val4 = 9, ent.val5 = 10, ent.val6 = 11;

    wire w_info;
    put(w_info.u64(info.cb_id), info.obj_id);
    wire w_ent;
    // The object id takes 20 bytes and the hint 16, so the gap covers 36 to 39 and the first
    // 64-bit value starts at 40. Two of those and four 32-bit values end at 72.
    put(put(w_ent, ent.obj_id), ent.map_hint).zero(4).u64(6).u64(7).u32(8).u32(9).u32(10).u32(11);
    wire w_ident;
    for (int i = 0; i < 64; i++)
        w_ident.u8(i + 1);
    // The last member is the memory a value needs out of line, which is 0 for these fixed types.
    golden cases[] = {
        {"cb", &orv_fm_cb_t_codec_desc, &cb, wire().u64(cb.cb_id).u64(cb.cb_client_handle).u32(3), 0},
        {"cb info", &orv_fm_cb_info_t_codec_desc, &info, w_info, 0},
        {"reply serial", &orv_fm_reply_serial_t_codec_desc, &serial, wire().u64(serial.fm_generation).u64(0x42), 0},
        {"debug ident", &orv_fm_debug_ident_a_codec_desc, &ident, w_ident, 0},
        {"dir ent info", &orv_fm_dir_ent_info_v1_t_codec_desc, &ent, w_ent, 0},
    };
    // In the order of cases: 8 + 8 + 4 = 20, 8 + 20 = 28, 8 + 8 = 16, the 64 identifier bytes and
    // the 72 of the entry information. Each is checked against the golden bytes and the
    // descriptor.
    const size_t sizes[] = {20, 28, 16, 64, 72};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_EQ(cases[i].bytes.size(), sizes[i]);
        EXPECT_EQ(cases[i].desc->otw_size, sizes[i]);
        expect_golden(cases[i]);
    }

    /* A peer's bytes in the gap at 36-39 are not read. */
    bytes_t noisy = w_ent;
    // w_ent stays untouched, as the result is compared with it afterwards.
    memset(&noisy[36], 0x5a, 4);
    orv_fm_dir_ent_info_v1_t back = {};
    orv_fm_dir_ent_info_v1_t_unmarshall(noisy.data(), &back);
    orv_fm_dir_ent_info_v1_t_otw_t again;
    orv_fm_dir_ent_info_v1_t_marshall(&back, again);
    // Decoding the noisy bytes and encoding again must give zeros in the gap, so the 0x5a was
    // neither kept in the native value nor sent on.
    EXPECT_EQ(show(bytes_t(again, again + 72)), show(w_ent));
}

TEST(FmTypes, CountedTypesRoundTripWithTheirBlocks)
{
    orv_fm_cb_info_t infos[2] = {{0x10, obj_id(1, 2, 3)}, {0x20, obj_id(4, 5, 6)}};
    orv_fm_cb_info_a list = {2, infos};
    orv_fm_cb_info_a empty_list = {0, nullptr};
    wire w_list;
    w_list.u32(2);
    put(w_list.u64(0x10), infos[0].obj_id); /* element 1 at 4 + 28: its id only 4-aligned */
    put(w_list.u64(0x20), infos[1].obj_id);

    orv_uint8_t bytes5[] = {1, 2, 3, 4, 5};
    orv_fm_debug_buf_t buf5 = {5, bytes5};

    // The name borrows bytes5 from the debug buffer case, so both share one source array.
    orv_fm_readdir_ent_t ent = {};
    ent.type = 2, ent.obj_id = obj_id(7, 8, 9), ent.map_hint = hint(10, 11);
    ent.ent_offset = 12, ent.next_ent_offset = 13;
    ent.name = {5, bytes5};
    wire w_ent;
    // The fixed part is 4 + 20 + 16 + 8 + 8 = 56 bytes and the name's count ends at 60. Five name
    // bytes and three of fill make 68.
    put(put(w_ent.u32(2), ent.obj_id), ent.map_hint).u64(12).u64(13).u32(5).u8(1).u8(2).u8(3).u8(4).u8(5).zero(3);

    // The out-of-line sizes count unrounded bytes: a five-byte buffer or name needs 5 in memory
    // though it takes 8 on the wire after its count.
    golden cases[] = {
        {"cb info list", &orv_fm_cb_info_a_codec_desc, &list, w_list, 2 * sizeof(orv_fm_cb_info_t)},
        {"empty cb info list", &orv_fm_cb_info_a_codec_desc, &empty_list, wire().u32(0), 0},
        {"debug buffer", &orv_fm_debug_buf_t_codec_desc, &buf5, wire().u32(5).u8(1).u8(2).u8(3).u8(4).u8(5).zero(3),
         5},
        {"readdir entry", &orv_fm_readdir_ent_t_codec_desc, &ent, w_ent, 5},
    };
    for (const golden &g : cases)
        expect_golden(g);
    EXPECT_EQ(w_ent.b.size(), 68u);

    /* Debug buffers: 4 + the length rounded up to 4, the fill zero. */
    const struct {
        orv_uint32_t len;
        size_t wire_size;
    } bufs[] = {{0, 4}, {1, 8}, {2, 8}, {3, 8}, {4, 8}, {5, 12}, {65536, 65540}};
    // Nonzero data, shared by all lengths: each case uses a prefix of it.
    std::vector<orv_uint8_t> data(65536, 0x7f);
    for (const auto &c : bufs) {
        orv_fm_debug_buf_t b = {c.len, data.data()};
        size_t size = 0, core = 0;
        EXPECT_EQ(orv_fm_debug_buf_t_get_size(&b, &size), ORV_OK);
        EXPECT_EQ(orv_fm_debug_buf_t_get_size_core(&b, &core), ORV_OK);
        EXPECT_EQ(size, c.wire_size) << c.len;
        EXPECT_EQ(core, c.len);
        // Prefilled with 0xcc, so a fill byte the encoder skips is not mistaken for a written
        // zero.
        std::vector<orv_uint8_t> out(size, 0xcc);
        orv_otw_t *p = out.data();
        ASSERT_EQ(orv_fm_debug_buf_t_marshall_internal(&b, &p, size, nullptr), ORV_OK);
        // The fill starts behind the data: for length 1 it is bytes 5, 6 and 7, and for lengths 0
        // and 4 the loop has nothing to do.
        for (size_t i = 4 + c.len; i < size; i++)
            EXPECT_EQ(out[i], 0) << c.len << " fill byte " << i;
    }
}

/* Count one past each maximum: 2030 from every size function, one line each. */
TEST(FmTypes, MaximaAreCheckedByEverySizeFunction)
{
    // Long enough for a count and 1025 list elements of 28 bytes, so the refusal of 1025 below
    // cannot come from running out of data.
    std::vector<orv_uint8_t> zeros(4 + 28 * 1025 + 600, 0);
    const orv_otw_t *p = zeros.data();
    size_t size = 0, core = 0;

    orv_fm_cb_info_a list = {1024, (orv_fm_cb_info_t *)nullptr};
    std::vector<orv_fm_cb_info_t> infos(1025);
    list.data = infos.data();
    EXPECT_EQ(orv_fm_cb_info_a_get_size(&list, &size), ORV_OK);
    // The largest list: 4 + 28 * 1024.
    EXPECT_EQ(size, 28676u);
    list.size = 1025;
    // The excess count goes into both forms, the native one for the first two functions and the
    // wire one for those that read p.
    orv_codec_put_count(zeros.data(), 1025);
    {
        orv_test_log_capture cap;
        EXPECT_EQ(orv_fm_cb_info_a_get_size(&list, &size), ORV_E_CODEC_ARRAY_MAX);
        // A refused call resets the size, which still held 28676 from the call before.
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(orv_fm_cb_info_a_get_size_core(&list, &core), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(orv_fm_cb_info_a_get_size_otw_internal(&p, &core, &size, p + zeros.size()), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(orv_fm_cb_info_a_get_size_otw_only_internal(&p, &size, nullptr), ORV_E_CODEC_ARRAY_MAX);
        // Compares the complete captured text, so a further logging call inside this scope would
        // break the comparison.
        EXPECT_EQ(logged(cap), limit_lines("orv_fm_cb_info_a", 1025, 1024));
    }

    std::vector<orv_uint8_t> bytes(65537);
    orv_fm_debug_buf_t buf = {65537, bytes.data()};
    // p still reads from zeros, so each section must store its own count there first.
    orv_codec_put_count(zeros.data(), 65537);
    {
        orv_test_log_capture cap;
        EXPECT_EQ(orv_fm_debug_buf_t_get_size(&buf, &size), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(orv_fm_debug_buf_t_get_size_core(&buf, &core), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(orv_fm_debug_buf_t_get_size_otw_internal(&p, &core, &size, nullptr), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(orv_fm_debug_buf_t_get_size_otw_only_internal(&p, &size, nullptr), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(logged(cap), limit_lines("orv_fm_debug_buf_t", 65537, 65536));
    }

    /* Names: 512 bytes make a 572-byte entry; 513 are refused by the name's codec. */
    std::vector<orv_uint8_t> name(513, 'n');
    orv_fm_readdir_ent_t ent = {};
    ent.name = {512, name.data()};
    EXPECT_EQ(orv_fm_readdir_ent_t_get_size(&ent, &size), ORV_OK);
    // 60 bytes up to the end of the name's count, plus 512 that need no fill. The empty name below
    // leaves the 60.
    EXPECT_EQ(size, 572u);
    ent.name.size = 0;
    EXPECT_EQ(orv_fm_readdir_ent_t_get_size(&ent, &size), ORV_OK);
    EXPECT_EQ(size, 60u);
    ent.name.size = 513;
    {
        orv_test_log_capture cap;
        EXPECT_EQ(orv_fm_readdir_ent_t_get_size(&ent, &size), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(orv_fm_readdir_ent_t_get_size_core(&ent, &core), ORV_E_CODEC_ARRAY_MAX);
    }

    /* 2049 entries: 2030 before any entry is looked at (the entries are
     * not even there); 2048 measure. */
    std::vector<orv_fm_readdir_ent_t> ents(2049);
    orv_fm_readdir_ent_a arr = {2048, ents.data()};
    EXPECT_EQ(orv_fm_readdir_ent_a_get_size(&arr, &size), ORV_OK);
    // 2048 entries of 60 bytes each, as their names are all empty, after the count.
    EXPECT_EQ(size, 4u + 60 * 2048);
    arr.size = 2049;
    orv_codec_put_count(zeros.data(), 2049);
    {
        orv_test_log_capture cap;
        EXPECT_EQ(orv_fm_readdir_ent_a_get_size(&arr, &size), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(orv_fm_readdir_ent_a_get_size_core(&arr, &core), ORV_E_CODEC_ARRAY_MAX);
        // The bound lies right behind the count. Getting the limit's status instead of the
        // short-data one shows that the count is judged before room for entries is.
        EXPECT_EQ(orv_fm_readdir_ent_a_get_size_otw_internal(&p, &core, &size, p + 4), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(orv_fm_readdir_ent_a_get_size_otw_only_internal(&p, &size, p + 4), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(logged(cap), limit_lines("orv_fm_readdir_ent_a", 2049, 2048));
    }

    /* The count word itself is checked against the end before it is read. */
    EXPECT_EQ(orv_fm_readdir_ent_a_get_size_otw_internal(&p, &core, &size, p + 3), ORV_E_CODEC_SHORT_DATA);
    // The buffer still holds 2049, which is over this list's limit of 1024 as well, yet the
    // three-byte bound is what gets reported.
    EXPECT_EQ(orv_fm_cb_info_a_get_size_otw_internal(&p, &core, &size, p + 3), ORV_E_CODEC_SHORT_DATA);
}

/* Three entries with names of 5, 0 and 3 bytes: one block holding the three
 * native entries, then the 8 name bytes, the names at 0, 5 and 5 of that
 * area (an empty name, as every empty array of the codec, points nowhere). */
TEST(FmTypes, DecodedDirectoryReadLaysEntriesThenNamesInOneBlock)
{
    // Lengths 5 and 3 both need fill on the wire, and the empty name between them shows that it
    // takes up no room in the name area.
    orv_uint8_t n1[] = {'a', 'l', 'p', 'h', 'a'}, n3[] = {'x', 'y', 'z'};
    orv_fm_readdir_ent_t ents[3] = {};
    ents[0].name = {5, n1};
    ents[1].name = {0, nullptr};
    ents[2].name = {3, n3};
    for (int i = 0; i < 3; i++)
        ents[i].type = i + 1, ents[i].ent_offset = 100 + i, ents[i].next_ent_offset = 101 + i;
    orv_fm_readdir_ent_a arr = {3, ents};

    wire w;
    w.u32(3);
    for (int i = 0; i < 3; i++) {
        put(put(w.u32(i + 1), ents[i].obj_id), ents[i].map_hint).u64(100 + i).u64(101 + i).u32(ents[i].name.size);
        for (orv_uint32_t k = 0; k < ents[i].name.size; k++)
            w.u8(ents[i].name.data[k]);
        // The outer remainder turns a fill of 4 into 0: length 5 gives 3, length 3 gives 1 and
        // length 0 gives none.
        w.zero((4 - ents[i].name.size % 4) % 4);
    }
    // The names are packed without rounding: 5 + 0 + 3 = 8 bytes after the entries.
    const size_t block = 3 * sizeof(orv_fm_readdir_ent_t) + 8;
    golden g = {"three entries", &orv_fm_readdir_ent_a_codec_desc, &arr, w, block};
    expect_golden(g);
    // The count, then 60 + 8, 60 + 0 and 60 + 4 for the entries, 196 in all.
    EXPECT_EQ(w.b.size(), 4u + 68 + 60 + 64);

    // 64-bit words, because the native entries at the front of the block need that alignment.
    std::vector<orv_uint64_t> buf(block / 8 + 1);
    orv_fm_readdir_ent_a out = {};
    const orv_otw_t *p = w.b.data();
    size_t read = 0, used = 0;
    // The bytes consumed are reported through read; p has to stay at the start, since the bounds
    // further down are computed from it.
    ASSERT_EQ(orv_fm_readdir_ent_a_unmarshall_internal(&p, &out, buf.data(), block, &read, &used), ORV_OK);
    EXPECT_EQ(used, block);
    const orv_uint8_t *names = (const orv_uint8_t *)buf.data() + 3 * sizeof(orv_fm_readdir_ent_t);
    EXPECT_EQ((void *)out.data, (void *)buf.data());
    EXPECT_EQ(out.data[0].name.data, names);
    EXPECT_EQ(out.data[1].name.size, 0u);
    // The third name follows the first directly, as the empty one added nothing.
    EXPECT_EQ(out.data[2].name.data, names + 5);
    EXPECT_EQ(memcmp(names, "alphaxyz", 8), 0);

    /* A bound exactly at the end is accepted; one byte less is short, and a
     * null bound checks nothing. */
    size_t core = 0, size = 0;
    EXPECT_EQ(orv_fm_readdir_ent_a_get_size_otw_internal(&p, &core, &size, p + w.b.size()), ORV_OK);
    EXPECT_EQ(orv_fm_readdir_ent_a_get_size_otw_internal(&p, &core, &size, p + w.b.size() - 1),
              ORV_E_CODEC_SHORT_DATA);
    EXPECT_EQ(orv_fm_readdir_ent_a_get_size_otw_internal(&p, &core, &size, nullptr), ORV_OK);
    EXPECT_EQ(size, w.b.size());

    /* A bad name in the middle stops the walk: its status, nothing reported. */
    bytes_t bad = w;
    // Skips the count (4), the first entry (68) and the 56 bytes before the second entry's name
    // count, offset 128. 600 is over the 512 a name may have, so the walk fails after one good
    // entry.
    orv_codec_put_count(&bad[4 + 68 + 56], 600);
    p = bad.data();
    // Set to a nonzero value so that the 0 expected after the failure must have been written by
    // the call.
    size = 77;
    {
        orv_test_log_capture cap;
        EXPECT_EQ(orv_fm_readdir_ent_a_get_size_otw_internal(&p, &core, &size, p + bad.size()),
                  ORV_E_CODEC_ARRAY_MAX);
    }
    EXPECT_EQ(size, 0u);
}

} // namespace orv_fm_types_wire_test
