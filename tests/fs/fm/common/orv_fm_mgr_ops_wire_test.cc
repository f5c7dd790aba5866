/*
 * The file manager's management records on the wire: every record's size
 * from the protocol's tables, round trips and truncations, the gaps a
 * marshaller writes as zero whatever the native record holds, golden bytes
 * of the variable records, the limits and their log lines, and the
 * statistics printer.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/fm/common/orv_fm_mgr_ops_marshall_wire.h"
#include "tests/support/orv_codec_check.h"
#include "tests/support/orv_test_log.h"

namespace orv_fm_mgr_ops_wire_test {

using orv_test::bytes_t;
using orv_test::encoded;
using orv_test::golden;
using orv_test::show;
using orv_test::wire;

/* A record, its wire size with every array empty and every union at code
 * 0, and the byte ranges [from, to) of that form the marshaller zeroes. */
struct rec_case {
    const char *name;
    const orv_codec_desc_t *desc;
    // A 0 means the size is not a constant here; the size test then works it out from the measured
    // volume.
    size_t zero_size;
    std::vector<std::pair<size_t, size_t>> gaps;
};

// Pastes _codec_desc onto the type name to find its descriptor. The arguments after the size
// become the list of gaps, which is empty when there are none.
#define REC(T, size, ...) {#T, &T##_codec_desc, size, {__VA_ARGS__}}

// Sums split a size into the fixed part and an empty variable member: 72 + 4 adds the count word
// of an empty buffer, 56 + 12 an attribute set of kind 0. A gap such as {46, 48} covers bytes 46
// and 47. These numbers are the wire protocol, so they may change only when the wire form does.
const rec_case kRecords[] = {
    REC(orv_fm_obj_update_parent_info_rpc_args_v1_t, 212, {46, 48}, {108, 112}),
    REC(orv_fm_obj_update_parent_info_rpc_res_v1_t, 56 + 12, {20, 24}),
    REC(orv_fm_notify_ogroup_deleted_rpc_args_v1_t, 20),
    REC(orv_fm_notify_ogroup_deleted_rpc_res_v1_t, 20),
    REC(orv_fm_debug_rpc_args_v1_t, 72 + 4),
    REC(orv_fm_debug_rpc_args_v2_t, 72 + 4),
    REC(orv_fm_debug_rpc_res_v1_t, 32 + 4, {20, 24}),
    REC(orv_fm_debug_rpc_res_v2_t, 32 + 4),
    REC(orv_fm_dir_delete_volume_root_rpc_args_v1_t, 540),
    REC(orv_fm_dir_delete_volume_root_rpc_res_v1_t, 48, {20, 24}),
    REC(orv_fm_set_defer_delete_enable_rpc_args_v1_t, 12, {9, 12}),
    REC(orv_fm_set_defer_delete_enable_rpc_res_v1_t, 20),
    REC(orv_fm_set_defer_dir_write_enable_rpc_args_v1_t, 12, {9, 12}),
    REC(orv_fm_set_defer_dir_write_enable_rpc_res_v1_t, 24, {21, 24}),
    REC(orv_fm_dir_batch_sync_all_rpc_args_v1_t, 8),
    REC(orv_fm_dir_batch_sync_all_rpc_res_v1_t, 24, {21, 24}),
    REC(orv_fm_obj_attrs_updated_rpc_args_v1_t, 44),
    REC(orv_fm_obj_attrs_updated_rpc_res_v1_t, 32, {20, 24}),
    REC(orv_fm_config_get_rpc_args_v1_t, 8),
    REC(orv_fm_config_get_rpc_res_v1_t, 136, {134, 136}),
    REC(orv_fm_obj_recall_caps_rpc_args_v1_t, 48),
    REC(orv_fm_obj_recall_caps_rpc_res_v1_t, 36, {20, 24}),
    /* an empty volume: 4 + its 848 fixed bytes and three empty runs */
    REC(orv_fm_notify_new_volume_info_rpc_args_v1_t, 0),
    REC(orv_fm_notify_new_volume_info_rpc_res_v1_t, 24),
    REC(orv_fm_dir_flush_for_fsrc_rpc_args_v1_t, 44),
    REC(orv_fm_dir_flush_for_fsrc_rpc_res_v1_t, 36, {20, 24}),
    REC(orv_fm_dir_create_volume_root_rpc_args_v1_t, 640, {552, 556}, {596, 600}),
    REC(orv_fm_dir_create_volume_root_rpc_res_v1_t, 120, {20, 24}, {52, 56}),
    REC(orv_fm_dir_create_realm_root_rpc_args_v1_t, 156),
    REC(orv_fm_dir_create_realm_root_rpc_res_v1_t, 56),
    REC(orv_fm_volume_flush_dirs_rpc_args_v1_t, 32),
    REC(orv_fm_volume_flush_dirs_rpc_res_v1_t, 20),
    REC(orv_fm_mgr_op_stats_t, 840),
};

#undef REC

/* The 2030 lines of the four sizing functions of one array type. */
std::string limit_line(const char *type, const char *fn, orv_rpc_arrdim_t count, orv_rpc_arrdim_t max)
{
    // The type and function name are joined without a separator, so fn brings its own underscore:
    // "orv_fs_ace_a" and "_get_size" with 129 and 128 give "orv_rpc: orv_fs_ace_a_get_size: size
    // 129 > max 128, ...".
    return std::string("orv_rpc: ") + type + fn + ": size " + std::to_string(count) + " > max " +
           std::to_string(max) + ", {no_stack_traceback_support}\n";
}

// Keeps one string per log entry, so comparing the result with a one-element vector also proves
// that nothing else was logged.
std::vector<std::string> logged(const orv_test_log_capture &cap)
{
    std::vector<std::string> got;
    for (const auto &e : cap.syslog())
        got.push_back(e.text);
    return got;
}

// Meant for goldens whose bytes were written down independently of the encoder. The last field of
// a golden is the size of the block that decoding allocates for the arrays, 0 when there is none.
void expect_golden(const golden &g)
{
    orv_test::expect_encodes(g);
    orv_test::expect_decodes(g);
    orv_test::expect_truncations_short(g);
}

/* Puts the 16-byte reply serial. */
wire &serial(wire &w, orv_uint64_t gen, orv_uint64_t seq) { return w.u64(gen).u64(seq); }

TEST(FmMgrWire, EveryRecordHasItsSizeRoundTripsAndRefusesEveryTruncation)
{
    // The size of an empty volume is measured instead of written down, and goes into the expected
    // size of the one record that contains a volume.
    size_t volume = 0;
    {
        orv_test::scratch zero(sizeof(orv_volume_info_t));
        ASSERT_EQ(orv_volume_info_t_get_size((const orv_volume_info_t *)zero.get(), &volume), ORV_OK);
    }
    for (const rec_case &c : kRecords) {
        SCOPED_TRACE(c.name);
        // An all-zero native record has every count at 0 and every union at code 0, which is the
        // form the table's sizes describe.
        orv_test::scratch zero(c.desc->mem_size);
        bytes_t bytes = encoded(c.desc, zero.get());
        // For the new-volume record, 12 bytes stand before the volume and the 4-byte count of the
        // empty group-id list comes after it.
        EXPECT_EQ(bytes.size(), c.zero_size != 0 ? c.zero_size : 12 + volume + 4);
        // The bytes come from the encoder itself, so only decoding and truncation are checked;
        // comparing the encoding with itself would prove nothing.
        golden g = {c.name, c.desc, zero.get(), bytes, 0};
        orv_test::expect_decodes(g);
        orv_test::expect_truncations_short(g);
    }
}

/* A native record filled with 0xAA (arrays emptied, unions at code 0)
 * marshals with every gap zero, and a wire form whose gaps are 0xAA
 * unmarshals as if they were zero. */
TEST(FmMgrWire, GapsAreWrittenZeroAndSkippedWhenRead)
{
    for (const rec_case &c : kRecords) {
        SCOPED_TRACE(c.name);
        orv_test::scratch zero(c.desc->mem_size);
        // The filled record must come out at the same size, because the fill changes values but no
        // counts or codes.
        const size_t size = encoded(c.desc, zero.get()).size();
        // The fill also covers the native padding, so a marshaller that copied padding into a gap
        // would show 0xAA there.
        std::vector<orv_uint8_t> native(c.desc->mem_size + 8, 0xAA);
        void *rec = native.data();
        /* What must hold codes and counts, per record shape. */
        std::string n = c.name;
        // Zeroes one whole member. Left at 0xAA, a union code would read 170 and a count would run
        // far past its limit, and the encoder would refuse the record before any gap could be
        // looked at.
        auto clear = [&](auto *r) { memset((void *)r, 0, sizeof(*r)); };
        // Records without a branch here keep the fill throughout. The rfind at position 0 is a
        // prefix test, so both versions of the debug arguments share one branch.
        if (n == "orv_fm_obj_update_parent_info_rpc_args_v1_t")
            clear(&((orv_fm_obj_update_parent_info_rpc_args_v1_t *)rec)->attr_spec);
        else if (n == "orv_fm_obj_update_parent_info_rpc_res_v1_t")
            clear(&((orv_fm_obj_update_parent_info_rpc_res_v1_t *)rec)->attrs);
        else if (n.rfind("orv_fm_debug_rpc_args", 0) == 0)
            clear(&((orv_fm_debug_rpc_args_v1_t *)rec)->buf);
        else if (n == "orv_fm_debug_rpc_res_v1_t")
            clear(&((orv_fm_debug_rpc_res_v1_t *)rec)->buf);
        else if (n == "orv_fm_debug_rpc_res_v2_t")
            clear(&((orv_fm_debug_rpc_res_v2_t *)rec)->buf);
        else if (n == "orv_fm_notify_new_volume_info_rpc_args_v1_t") {
            auto *a = (orv_fm_notify_new_volume_info_rpc_args_v1_t *)rec;
            clear(&a->volume_info);
            clear(&a->group_ids);
        } else if (n == "orv_fm_dir_create_volume_root_rpc_args_v1_t") {
            auto *a = (orv_fm_dir_create_volume_root_rpc_args_v1_t *)rec;
            clear(&a->attrs);
            clear(&a->aces);
        } else if (n == "orv_fm_dir_create_realm_root_rpc_args_v1_t") {
            auto *a = (orv_fm_dir_create_realm_root_rpc_args_v1_t *)rec;
            clear(&a->layout);
            clear(&a->identity1);
            clear(&a->identity2);
            clear(&a->aces);
        }
        bytes_t out = encoded(c.desc, rec);
        // An ASSERT, since the loops below index the bytes by the table's offsets and would read
        // past the end of a shorter result.
        ASSERT_EQ(out.size(), size);
        for (auto [from, to] : c.gaps)
            for (size_t i = from; i < to; i++)
                EXPECT_EQ(out[i], 0) << "byte " << i;

        /* The gaps filled on the wire: the same record comes back. */
        bytes_t dirty = out;
        for (auto [from, to] : c.gaps)
            for (size_t i = from; i < to; i++)
                dirty[i] = 0xAA;
        orv_test::scratch back(c.desc->mem_size);
        void *block = nullptr;
        size_t block_size = 0;
        // Arrays are decoded into a single block that the caller then owns; its size comes back
        // too, because freeing needs it.
        ASSERT_EQ(orv_codec_decode(c.desc, dirty.data(), dirty.data() + dirty.size(), back.get(), &block,
                                   &block_size, nullptr),
                  ORV_OK);
        // Compares encodings, not native records, whose padding may differ. Filler that had
        // slipped into a field would show up here.
        EXPECT_EQ(show(encoded(c.desc, back.get())), show(out));
        // The block stays null for a record without array parts. Otherwise it goes back with the
        // size decoding reported, to the pool its descriptor names.
        if (block != nullptr)
            orv_free(block, block_size, orv_codec_pool(c.desc));
    }
}

TEST(FmMgrWire, FixedRecordsGoldenBytes)
{
    orv_fm_set_defer_delete_enable_rpc_args_v1_t e = {};
    // Eight different bytes, so that a wrong byte order cannot pass unnoticed.
    e.mgr_id = 0x0102030405060708ull;
    e.enable = 1;
    EXPECT_EQ(show(encoded(&orv_fm_set_defer_delete_enable_rpc_args_v1_t_codec_desc, &e)),
              show(wire().u64(0x0102030405060708ull).u8(1).zero(3)));

    /* dir_batch_sync_all's result: bytes 21-23 are not read. */
    bytes_t in = serial(wire().u32(7), 1, 2).u8(9).u8(0xEE).u8(0xEE).u8(0xEE);
    orv_fm_dir_batch_sync_all_rpc_res_v1_t r;
    // Filled first, so that a field the unmarshaller skips keeps 0x55 and fails its check.
    memset(&r, 0x55, sizeof(r));
    orv_fm_dir_batch_sync_all_rpc_res_v1_t_unmarshall(in.data(), &r);
    EXPECT_EQ(r.status, 7u);
    EXPECT_EQ(r.reply_serial.reply_seq, 2u);
    EXPECT_EQ(r.value1, 9);
    // The three 0xEE bytes come out as zeros: they were dropped on reading and not carried along
    // in the native record.
    EXPECT_EQ(show(encoded(&orv_fm_dir_batch_sync_all_rpc_res_v1_t_codec_desc, &r)),
              show(serial(wire().u32(7), 1, 2).u8(9).zero(3)));

    /* volume_flush_dirs: the group id's 12 bytes, the deadline's two words. */
    orv_fm_volume_flush_dirs_rpc_args_v1_t v = {};
    // The widths add up to the table's size: 8 + 4 + 12 + 8 = 32.
    v.mgr_id = 1, v.vol_id = 2, v.group_id.dev_id = 3, v.group_id.grp_id = 4, v.rpc_deadline = {5, 6};
    EXPECT_EQ(show(encoded(&orv_fm_volume_flush_dirs_rpc_args_v1_t_codec_desc, &v)),
              show(wire().u64(1).u32(2).u64(3).u32(4).u32(5).u32(6)));

    /* config_get: subnet at 20, 26 words from 28, flags at 132 and 133. */
    orv_fm_config_get_rpc_res_v1_t cg = {};
    // The status takes 4 bytes, the serial 16 and the subnet 8, which puts the words at 28. They
    // take 26 * 4 = 104 bytes, so the flags start at 132, and two zero bytes complete the 136.
    cg.status = 1, cg.reply_serial = {2, 3}, cg.subnet = {4, 5};
    for (int i = 0; i < 26; i++)
        cg.config[i] = 100 + i;
    cg.flag1 = 6, cg.flag2 = 7;
    wire w;
    serial(w.u32(1), 2, 3).u32(4).u32(5);
    for (int i = 0; i < 26; i++)
        w.u32(100 + i);
    w.u8(6).u8(7).zero(2);
    EXPECT_EQ(show(encoded(&orv_fm_config_get_rpc_res_v1_t_codec_desc, &cg)), show(w));
}

TEST(FmMgrWire, VariableRecordsGoldenBytes)
{
    /* dir_create_volume_root: an attribute set of kind 0 (12 bytes) and no
     * ACEs (4): 640 bytes, zeros at 552, value1 at 556, value2 at 568. */
    orv_fm_dir_create_volume_root_rpc_args_v1_t a = {};
    a.mgr_id = 1, a.obj_id = {2, 3, 4};
    memcpy(a.name, "root", 4);
    // A set of kind 0 still carries a 64-bit value after its 4-byte code, hence its 12 bytes.
    a.attrs.u.none = 0x55;
    a.value1 = 0x1111, a.value2 = 0x2222, a.value3 = 3, a.value4 = 4, a.value5 = 5, a.value6 = 6, a.value7 = 7;
    a.value8 = 8, a.value9 = 9, a.value10 = 10, a.value11 = 11, a.value12 = 12;
    wire w;
    // The first 28 bytes are mgr_id (8) and obj_id (8 + 8 + 4). The name always takes 512 bytes,
    // here 4 letters and 508 zeros, so the attribute set starts at 540.
    w.u64(1).u64(2).u64(3).u32(4).u8('r').u8('o').u8('o').u8('t').zero(508);
    // The set ends at 540 + 12 = 552, where the 4-byte gap begins. value1 takes 556 to 563, and
    // the ACE count at 564 leaves value2 at 568.
    w.u32(0).u64(0x55).zero(4).u64(0x1111).u32(0);
    // Two 8-byte and three 4-byte values lead from 568 to the second gap at 596; value7 follows at
    // 600 and the record ends at 640.
    w.u64(0x2222).u64(3).u32(4).u32(5).u32(6).zero(4).u64(7).u64(8).u32(9).u32(10).u64(11).u64(12);
    bytes_t b = w;
    ASSERT_EQ(b.size(), 640u);
    EXPECT_EQ(b[556], 0x11);
    EXPECT_EQ(b[568], 0x22);
    expect_golden({"volume root", &orv_fm_dir_create_volume_root_rpc_args_v1_t_codec_desc, &a, b, 0});

    /* Both variable members with parts: the entries lie in the block right
     * after the attribute group, within the block's size. */
    orv_stor_attr_obj_common_v1_t common = {};
    common.rsrc_length = 4096;
    orv_fs_ace_t two[2] = {};
    two[1].permissions = 7;
    orv_fm_dir_create_volume_root_rpc_args_v1_t full = a;
    // Starts from the record above, so only the two variable members differ. Type 3 selects the
    // object arm and common.type 1 its v1 list, here with one element.
    full.attrs.type = 3;
    full.attrs.u.obj.common.type = 1;
    full.attrs.u.obj.common.u.v1 = {1, &common};
    full.aces = {2, two};
    // The core size covers just the arrays that go into the block, not the record itself: one
    // attribute group and two entries.
    size_t core = 0;
    ASSERT_EQ(orv_fm_dir_create_volume_root_rpc_args_v1_t_get_size_core(&full, &core), ORV_OK);
    EXPECT_EQ(core, sizeof(common) + sizeof(two));
    // These bytes are the encoder's own, so only decoding is checked, together with the block size
    // the measure above gave.
    golden gf = {"volume root, both members", &orv_fm_dir_create_volume_root_rpc_args_v1_t_codec_desc, &full,
                 encoded(&orv_fm_dir_create_volume_root_rpc_args_v1_t_codec_desc, &full), core};
    orv_test::expect_decodes(gf);

    /* dir_create_realm_root with n ACEs: 156 + 48n, value5 at 132 + 48n. */
    orv_fs_ace_t aces[3] = {};
    for (int i = 0; i < 3; i++)
        aces[i].permissions = 0x10 + i;
    // The empty case passes a null pointer, which a count of 0 must allow. With three entries the
    // record takes 156 + 144 = 300 bytes and value5 lies at 276.
    for (orv_rpc_arrdim_t n : {0u, 1u, 3u}) {
        SCOPED_TRACE(n);
        orv_fm_dir_create_realm_root_rpc_args_v1_t r = {};
        r.value5 = 0x5555555555555555ull;
        r.aces = {n, n != 0 ? aces : nullptr};
        bytes_t out = encoded(&orv_fm_dir_create_realm_root_rpc_args_v1_t_codec_desc, &r);
        ASSERT_EQ(out.size(), 156 + 48 * n);
        orv_uint64_t v5;
        // Copied out because 132 + 48n is a multiple of 4 but never of 8, so the value is not
        // aligned for a direct read.
        memcpy(&v5, &out[132 + 48 * n], 8);
        EXPECT_EQ(v5, r.value5);
        golden g = {"realm root", &orv_fm_dir_create_realm_root_rpc_args_v1_t_codec_desc, &r, out,
                    n * sizeof(orv_fs_ace_t)};
        orv_test::expect_decodes(g);
        orv_test::expect_truncations_short(g);
    }

    /* The debug results: v1 has the serial at 4 and zeros at 20; v2 value1
     * at 4 and the serial at 8; both value at 24 and the buffer at 32. */
    orv_uint8_t bytes[5] = {1, 2, 3, 4, 5};
    orv_fm_debug_rpc_res_v1_t d1 = {};
    // On the wire the 5 buffer bytes are padded with 3 zeros to a multiple of 4, giving 32 + 4 + 8
    // = 44 bytes. The block size in the golden stays 5, because padding is not stored.
    d1.status = 9, d1.reply_serial = {0xA, 0xB}, d1.value = 0xC, d1.buf = {5, bytes};
    bytes_t w1 = serial(wire().u32(9), 0xA, 0xB).zero(4).u64(0xC).u32(5).u8(1).u8(2).u8(3).u8(4).u8(5).zero(3);
    expect_golden({"debug res v1", &orv_fm_debug_rpc_res_v1_t_codec_desc, &d1, w1, 5});
    orv_fm_debug_rpc_res_v2_t d2 = {};
    // value1 takes the 4 bytes that v1 leaves as a gap after the serial, so v2 has no gap, and
    // value and buffer keep their offsets.
    d2.status = 9, d2.value1 = 0xD, d2.reply_serial = {0xA, 0xB}, d2.value = 0xC, d2.buf = {5, bytes};
    bytes_t w2 = serial(wire().u32(9).u32(0xD), 0xA, 0xB).u64(0xC).u32(5).u8(1).u8(2).u8(3).u8(4).u8(5).zero(3);
    expect_golden({"debug res v2", &orv_fm_debug_rpc_res_v2_t_codec_desc, &d2, w2, 5});

    /* notify_new_volume_info: the group ids follow the volume. */
    orv_stor_obj_id_grp_only_t groups[2] = {{1, 2}, {3, 4}};
    orv_fm_notify_new_volume_info_rpc_args_v1_t nv = {};
    nv.mgr_id = 7, nv.vol_id = 8, nv.group_ids = {2, groups};
    bytes_t nb = encoded(&orv_fm_notify_new_volume_info_rpc_args_v1_t_codec_desc, &nv);
    // The tail is the 4-byte count and two ids of 12 bytes each: 4 + 24 = 28. This is the part
    // written out by hand; the rest of nb is the encoder's own output.
    EXPECT_EQ(show(bytes_t(nb.end() - 28, nb.end())), show(wire().u32(2).u64(1).u32(2).u64(3).u32(4)));
    expect_golden({"new volume", &orv_fm_notify_new_volume_info_rpc_args_v1_t_codec_desc, &nv, nb, sizeof(groups)});
}

/* The end is the first byte past the received data: a record ending
 * there measures, one byte less is short (the outputs then stay 0, as every
 * measure of the system leaves them on failure). */
TEST(FmMgrWire, MeasuresAgainstTheEndOfTheReceivedBytes)
{
    orv_uint8_t bytes[3] = {1, 2, 3};
    orv_fm_debug_rpc_res_v1_t d = {};
    d.buf = {3, bytes};
    orv_fm_obj_update_parent_info_rpc_res_v1_t u = {};
    u.new_callback_type = 5;
    // The debug result needs 32 + 4 bytes, 3 of data and 1 of padding, which makes 40, while its
    // block holds only the 3. The parent-info result has no array parts here: 68 bytes and no
    // block.
    struct {
        const orv_codec_desc_t *desc;
        const void *value;
        size_t wire, core;
    } const cases[] = {
        {&orv_fm_debug_rpc_res_v1_t_codec_desc, &d, 40, 3},
        {&orv_fm_obj_update_parent_info_rpc_res_v1_t_codec_desc, &u, 68, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.desc->name);
        bytes_t w = encoded(c.desc, c.value);
        ASSERT_EQ(w.size(), c.wire);
        // Exactly as long as the record, so the end passed to the measure is also the end of the
        // memory.
        std::vector<orv_uint8_t> exact(w.begin(), w.end());
        const orv_otw_t *p = exact.data();
        // Starting at 9 shows that both outputs are really written, including a core size of 0.
        size_t core = 9, wire_size = 9;
        EXPECT_EQ(c.desc->get_size_otw_internal(&p, &core, &wire_size, p + exact.size()), ORV_OK);
        EXPECT_EQ(core, c.core);
        EXPECT_EQ(wire_size, c.wire);
        // For the debug result the missing byte is only padding, and that counts as short data
        // too.
        std::vector<orv_uint8_t> cut(w.begin(), w.end() - 1);
        // The measure takes the cursor by address and may have moved it, so it is set again. The
        // outputs go back to 9 as well; otherwise zeros left by an earlier call could pass for
        // this one's.
        p = cut.data();
        core = wire_size = 9;
        EXPECT_EQ(c.desc->get_size_otw_internal(&p, &core, &wire_size, p + cut.size()), ORV_E_CODEC_SHORT_DATA);
        EXPECT_EQ(core, 0u);
        EXPECT_EQ(wire_size, 0u);
    }
}

TEST(FmMgrWire, BadCodesAndCountsAreRefused)
{
    size_t size = 0;
    // Large enough for either record encoded below (68 and 640 bytes at kind 0), so a refusal is
    // due to the code and not to lack of room.
    std::vector<orv_uint8_t> out(1024);
    /* An attribute set of unknown kind. */
    orv_fm_obj_update_parent_info_rpc_res_v1_t r = {};
    // Measuring and encoding are tested separately: each has to notice the unknown kind by itself,
    // since a caller may encode without having measured.
    r.attrs.type = 4;
    EXPECT_EQ(orv_fm_obj_update_parent_info_rpc_res_v1_t_get_size(&r, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(orv_codec_encode_into(&orv_fm_obj_update_parent_info_rpc_res_v1_t_codec_desc, &r, out.data(),
                                    out.size(), nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    orv_fm_dir_create_volume_root_rpc_args_v1_t a = {};
    a.attrs.type = 4;
    EXPECT_EQ(orv_fm_dir_create_volume_root_rpc_args_v1_t_get_size(&a, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(orv_codec_encode_into(&orv_fm_dir_create_volume_root_rpc_args_v1_t_codec_desc, &a, out.data(),
                                    out.size(), nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    /* The argument encoder of obj_update_parent_info returns the status of its attr_spec conversion. */
    orv_fm_obj_update_parent_info_rpc_args_v1_t u = {};
    u.attr_spec.type = 4;
    EXPECT_EQ(orv_fm_obj_update_parent_info_rpc_args_v1_t_marshall(&u, out.data()), ORV_E_CODEC_BAD_DISCRIMINATOR);
    // The same record passes once the kind is 0, so the refusal above came from the kind alone.
    u.attr_spec.type = 0;
    EXPECT_EQ(orv_fm_obj_update_parent_info_rpc_args_v1_t_marshall(&u, out.data()), ORV_OK);

    /* 129 ACEs, 65537 debug bytes: 2030 and the size function's own line. */
    std::vector<orv_fs_ace_t> aces(129);
    orv_fm_dir_create_realm_root_rpc_args_v1_t rr = {};
    // One more than the limit of 128, the smallest count that is refused.
    rr.aces = {129, aces.data()};
    {
        // Each capture lives in its own block, so the comparison sees the lines of that one call
        // only.
        orv_test_log_capture cap;
        EXPECT_EQ(orv_fm_dir_create_realm_root_rpc_args_v1_t_get_size(&rr, &size), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(logged(cap), std::vector<std::string>{limit_line("orv_fs_ace_a", "_get_size", 129, 128)});
    }
    std::vector<orv_uint8_t> big(65537);
    orv_fm_debug_rpc_args_v1_t da = {};
    da.buf = {65537, big.data()};
    {
        orv_test_log_capture cap;
        EXPECT_EQ(orv_fm_debug_rpc_args_v1_t_get_size_core(&da, &size), ORV_E_CODEC_ARRAY_MAX);
        // The line names the function that was called on the array type: the core measure logs
        // _get_size_core here, where the full measure above logged _get_size.
        EXPECT_EQ(logged(cap),
                  std::vector<std::string>{limit_line("orv_fm_debug_buf_t", "_get_size_core", 65537, 65536)});
    }
    /* ... and from a received reply announcing them. */
    bytes_t rep = wire().u32(0).zero(28).u32(65537);
    // Adds 65537 bytes rounded up to a multiple of 4, that is 65540. The announced data is all
    // there, so the measure must refuse the count itself and cannot answer short data instead.
    rep.resize(rep.size() + 65540, 0);
    const orv_otw_t *p = rep.data();
    size_t core = 0;
    {
        orv_test_log_capture cap;
        EXPECT_EQ(orv_fm_debug_rpc_res_v2_t_get_size_otw_internal(&p, &core, &size, p + rep.size()),
                  ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(logged(cap), std::vector<std::string>{limit_line("orv_fm_debug_buf_t", "_get_size_otw_internal",
                                                                   65537, 65536)});
    }
}

// The allocator that was installed before the test's own; it must be set before fail_one goes in,
// which forwards to it.
orv_malloc_proc_t saved_malloc;
// failing_call counts from 1, and calls goes up only for requests of the watched size.
int failing_call, calls;
// Makes a single line buffer fail and hands everything else on. The size 29 fits a one-character
// prefix such as the tab used below; with an empty prefix the buffers would be 28 bytes and none
// would match.
void *fail_one(size_t size, orv_bool_t reclaim, orv_mem_pool_id_t pool, const char *file, int line)
{
    /* Only the printer's line buffers (prefix + 28 bytes) count. */
    if (size == 29 && ++calls == failing_call)
        return nullptr;
    return saved_malloc(size, reclaim, pool, file, line);
}

// Joins all entries before splitting at the newlines, so the result does not depend on how the
// printer spreads its text over log calls. Each line keeps its newline, and text after the last
// one is dropped.
std::vector<std::string> lines_of(const orv_test_log_capture &cap)
{
    std::string all;
    for (const auto &e : cap.syslog())
        all += e.text;
    std::vector<std::string> out;
    for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
        out.push_back(all.substr(at, end - at + 1));
    return out;
}

/* 15 lines, each name padded to 27 columns; a line buffer that cannot be
 * had leaves out that entry alone. */
TEST(FmMgrWire, StatisticsPrintEveryOperationUnderItsName)
{
    orv_fm_mgr_op_stats_t stats = {};
    stats.ops[11].started = 3;
    {
        orv_test_log_capture cap;
        orv_fm_mgr_op_stats_t_log(ORV_LOG_INFO, 0, "", &stats);
        std::vector<std::string> got = lines_of(cap);
        // An ASSERT, because the loop below indexes all 15 lines.
        ASSERT_EQ(got.size(), 15u) << ::testing::PrintToString(got);
        for (int i = 0; i < 15; i++) {
            std::string name = orv_fm_mgr_op_names[i].str;
            // The name, padding up to 27 columns and one space make 28 characters.
            EXPECT_EQ(got[i].substr(0, 28), name + std::string(27 - name.size(), ' ') + " ") << i;
        }
        // Spelled out without the name table, so a shifted table would be noticed: "config_get"
        // has 10 letters and gets 17 spaces, plus the separating one.
        EXPECT_EQ(got[11].substr(0, 28), "config_get" + std::string(17, ' ') + " ");
        EXPECT_NE(got[11].find("started     3"), std::string::npos) << got[11];
    }
    saved_malloc = _orv_malloc_proc;
    // The fifth line buffer fails, which belongs to the operation at index 4.
    failing_call = 5, calls = 0;
    _orv_malloc_proc = fail_one;
    orv_test_log_capture cap;
    orv_fm_mgr_op_stats_t_log(ORV_LOG_INFO, 0, "\t", &stats);
    // Put back before the results are collected and checked, so that only the printer runs with
    // the failing allocator.
    _orv_malloc_proc = saved_malloc;
    std::vector<std::string> got = lines_of(cap);
    ASSERT_EQ(got.size(), 15u) << ::testing::PrintToString(got);
    // The error message takes the place of the entry, which is why there are still 15 lines. Only
    // its start is compared, up to the opening parenthesis.
    EXPECT_EQ(got[4].rfind("orv_fm_mgr_op_stats_t_log: cannot allocate 29 bytes (", 0), 0u) << got[4];
    for (int i = 0; i < 15; i++) {
        if (i == 4)
            continue;
        // The other entries must still be printed, each after the tab prefix. Only the name and
        // one space are compared here; the padding was checked in the first run.
        std::string name = orv_fm_mgr_op_names[i].str;
        EXPECT_EQ(got[i].rfind("\t" + name + " ", 0), 0u) << got[i];
    }
}

} // namespace orv_fm_mgr_ops_wire_test
