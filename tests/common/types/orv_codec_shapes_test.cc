/*
 * Record shapes of the protocol layers, against byte layouts written out by
 * hand from the documented tables: the static layout (zero gaps after a
 * variable member at their static distances), reserved tails, and the
 * allocation of records whose shape is given by one argument per union and
 * array, in declaration order.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "tests/common/types/orv_codec_shapes_test_wire.h"
#include "tests/common/types/orv_codec_short_core_test_wire.h"
#include "tests/common/types/orv_codec_test_util.h"
#include "tests/support/orv_test_log.h"

namespace {

using orv_test::alloc_counter;
using orv_test::bytes_t;
using orv_test::golden;
using orv_test::wire;

constexpr orv_uint64_t NONE_WORD = 0x1122334455667788ull;

/* An attribute set of kind 0 and its 12 wire bytes. */
t_attr_set_t set_none()
{
    t_attr_set_t s = {};
    s.type = 0;
    s.u.none = NONE_WORD;
    return s;
}
wire &put_set_none(wire &w) { return w.u8(0).zero(3).u64(NONE_WORD); }

wire &put_obj_id(wire &w, orv_uint64_t dev, orv_uint64_t obj, orv_uint32_t grp) { return w.u64(dev).u64(obj).u32(grp); }

struct shapes : ::testing::Test {
    t_common_v1_t common_rec = {0x3, 0x1, 0xabcdef};
    t_attr_set_t dco = {};
    t_ace_t ace = {};
    t_cache_comp_t comp = {};
    t_sm_setattr_res_t setattr_none = {}, setattr_dco = {};
    t_file_create_args_t create = {};
    t_cache_ent_t ent_empty = {}, ent_one = {};
    t_cb_break_args_v1_t brk = {};
    /* Capabilities whose length changes from one element to the next, and
     * back: each is found where the one before it ends. */
    static constexpr size_t NSECS = 6;
    const orv_rpc_arrdim_t cap_len[NSECS] = {5, 5, 0, 9, 9, 5};
    orv_uint8_t cap_bytes[NSECS][9] = {};
    t_sec_t secs[NSECS] = {};
    t_sec_a sec_arr = {NSECS, secs};
    /* Capabilities of one wire length whose counts differ: each element's
     * room is its own count, whatever the length it shares. */
    static constexpr size_t NSAME = 4;
    const orv_rpc_arrdim_t same_len[NSAME] = {5, 6, 8, 7};
    t_sec_t same[NSAME] = {};
    t_sec_a same_arr = {NSAME, same};
    /* Five capability bytes, then three elements of one word each: the
     * first word is placed past three bytes of alignment, the next two
     * without. */
    orv_uint64_t words[3] = {0x31, 0x32, 0x33};
    t_word_sec_t word_secs[4] = {};
    t_word_sec_a word_arr = {4, word_secs};

    shapes()
    {
        for (size_t i = 0; i < NSECS; i++) {
            if (i == 2) {
                secs[i].type = 0;
                secs[i].u.value = 0x42;
                continue;
            }
            memset(cap_bytes[i], 'a' + (int)i, sizeof(cap_bytes[i]));
            secs[i].type = 2;
            secs[i].u.obsd.holder.type = i == 1 ? 2 : 1;
            secs[i].u.obsd.holder.u.sec_key = 0x1000 + i;
            secs[i].u.obsd.cap = {cap_len[i], cap_bytes[i]};
        }
        for (size_t i = 0; i < NSAME; i++) {
            same[i].type = 2;
            same[i].u.obsd.holder.type = 1;
            same[i].u.obsd.cap = {same_len[i], cap_bytes[0]};
        }
        word_secs[0].type = 2;
        word_secs[0].u.obsd.holder.type = 1;
        word_secs[0].u.obsd.cap = {5, cap_bytes[0]};
        for (size_t i = 1; i < 4; i++) {
            word_secs[i].type = 1;
            word_secs[i].u.words.id = (orv_uint32_t)i;
            word_secs[i].u.words.words = {1, &words[i - 1]};
        }
        dco.type = 1;
        dco.u.dco.common.type = 1;
        dco.u.dco.common.u.v1 = {1, &common_rec};
        dco.u.dco.reserved1.type = 0;
        dco.u.dco.reserved1.u.v0 = 9;

        setattr_none = {7, set_none(), 0x0102030405060708ull, {11, 12}, 0x5a};
        setattr_dco = setattr_none;
        setattr_dco.attributes = dco;

        create.target_mgr = 0x77;
        create.dir_id = {1, 2, 3};
        create.dir_map_hint = {4, 5};
        memcpy(create.name, "f1", 2);
        create.attr_set = set_none();
        create.dir_callback_id = 0xc0ffee;
        for (int i = 0; i < 12; i++)
            ace.words[i] = 0x100 + i;
        create.aces = {1, &ace};

        comp.comp_id = 0x99;
        comp.comp_state = 2;
        comp.first = 3;
        comp.second = 4;
        comp.attrs = set_none();
        comp.flags = 0xf00d;
        comp.mode = 6;
        ent_empty = {{1, 2, 3}, 4, {5, 6, 7}, {0, nullptr}, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, {0x17, 0x18}};
        ent_one = ent_empty;
        ent_one.comps = {1, &comp};

        brk.cb_id = 1;
        brk.cb_client_handle = 2;
        brk.old_type = 3;
        brk.cb_event = 4;
        brk.obj_id = {5, 6, 7};
        brk.break_class = 2;
        brk.new_type = 1;
        brk.break_time = {8, 9};
        brk.mgr_id = 10;
        memset(brk.realm_name, 'r', sizeof(brk.realm_name));
    }

    std::vector<golden> goldens()
    {
        std::vector<golden> g;
        /* setattr reply, V = 12: zeros at V+4, result1 at V+8, map_hint at
         * V+16, result2 at V+32 and its three zeros. */
        wire a;
        a.u32(7);
        put_set_none(a).zero(4).u64(0x0102030405060708ull).u64(11).u64(12).u8(0x5a).zero(3);
        g.push_back({"setattr reply, V 12", &t_sm_setattr_res_t_codec_desc, &setattr_none, a, 0});
        /* V = 40 (a dco set with one common record): the same distances. */
        wire b;
        b.u32(7).u8(1).zero(3);
        b.u8(1).zero(3).u32(1).u32(0x3).u32(0x1).u64(0xabcdef); /* common page, one record */
        b.u8(0).zero(3).u64(9);                                /* reserved slot */
        b.zero(4).u64(0x0102030405060708ull).u64(11).u64(12).u8(0x5a).zero(3);
        g.push_back({"setattr reply, V 40", &t_sm_setattr_res_t_codec_desc, &setattr_dco, b, sizeof(t_common_v1_t)});
        /* file_create: attr_set at 556, four zeros at 556+A, dir_callback_id
         * at 560+A, the ACE array at 568+A. */
        wire c;
        c.u64(0x77);
        put_obj_id(c, 1, 2, 3).u64(4).u64(5).u8('f').u8('1').zero(510);
        put_set_none(c).zero(4).u64(0xc0ffee).u32(1);
        for (int i = 0; i < 12; i++)
            c.u32(0x100 + i);
        g.push_back({"file_create request", &t_file_create_args_t_codec_desc, &create, c, sizeof(t_ace_t)});
        /* object-cache entry: A = 44 + components; A+8 zero, u64 at A+12,
         * six zeros after the u16 at A+20, the hint at A+44. */
        auto tail = [](wire &w) {
            w.u32(0x11).u32(0x12).zero(4).u64(0x13).u16(0x14).zero(6).u64(0x15).u64(0x16).u64(0x17).u64(0x18);
        };
        wire d;
        put_obj_id(d, 1, 2, 3).u8(4).zero(3);
        put_obj_id(d, 5, 6, 7).u32(0);
        tail(d);
        g.push_back({"cache entry, no components", &t_cache_ent_t_codec_desc, &ent_empty, d, 0});
        wire e;
        put_obj_id(e, 1, 2, 3).u8(4).zero(3);
        put_obj_id(e, 5, 6, 7).u32(1);
        e.u64(0x99).u8(2).zero(7).u64(3).u64(4);
        put_set_none(e).u32(0xf00d).u8(6).zero(3);
        tail(e);
        g.push_back({"cache entry, one component", &t_cache_ent_t_codec_desc, &ent_one, e, sizeof(t_cache_comp_t)});
        /* callback break request v1: zeros at 46-47 and 60-63, the realm
         * name's two padding bytes, and the 4 reserved bytes at 124. */
        wire f;
        f.u64(1).u64(2).u32(3).u32(4);
        put_obj_id(f, 5, 6, 7).u16(2).zero(2).u32(1).u32(8).u32(9).zero(4).u64(10);
        f.raw(bytes_t(50, 'r')).zero(2).zero(4);
        g.push_back({"callback break v1", &t_cb_break_args_v1_t_codec_desc, &brk, f, 0});
        /* The capability array: 28, 28, 12, 32, 32 and 28 bytes after the count. */
        wire h;
        h.u32(NSECS);
        size_t cap_total = 0;
        for (size_t i = 0; i < NSECS; i++) {
            if (i == 2) {
                h.u8(0).zero(3).u64(0x42);
                continue;
            }
            h.u8(2).zero(3).u8(i == 1 ? 2 : 1).zero(3).u64(0x1000 + i);
            h.u32(cap_len[i]).raw(bytes_t(cap_len[i], (orv_uint8_t)('a' + i))).zero(orv_codec_round4(cap_len[i]) - cap_len[i]);
            cap_total += cap_len[i];
        }
        g.push_back({"capabilities of changing lengths", &t_sec_a_codec_desc, &sec_arr, h,
                     NSECS * sizeof(t_sec_t) + cap_total});
        wire s;
        s.u32(NSAME);
        for (size_t i = 0; i < NSAME; i++)
            s.u8(2).zero(3).u8(1).zero(3).u64(0).u32(same_len[i]).raw(bytes_t(same_len[i], 'a')).zero(8 - same_len[i]);
        g.push_back({"capabilities of one length, counts that differ", &t_sec_a_codec_desc, &same_arr, s,
                     NSAME * sizeof(t_sec_t) + 5 + 6 + 8 + 7});
        wire w;
        w.u32(4).u8(2).zero(3).u8(1).zero(3).u64(0).u32(5).raw(bytes_t(5, 'a')).zero(3);
        for (orv_uint32_t i = 1; i < 4; i++)
            w.u8(1).zero(3).u32(i).u32(1).u64(0x30 + i);
        g.push_back({"words after bytes, aligned once", &t_word_sec_a_codec_desc, &word_arr, w,
                     4 * sizeof(t_word_sec_t) + 5 + 3 + 3 * 8});
        return g;
    }
};

TEST_F(shapes, GoldenLayoutsEncodeDecodeAndRefuseEveryTruncation)
{
    const size_t sizes[] = {48, 76, 584 + 48, 108, 108 + 52, 128, 4 + 28 + 28 + 12 + 32 + 32 + 28, 4 + 4 * 28,
                            4 + 28 + 3 * 20};
    size_t i = 0;
    for (const golden &g : goldens()) {
        EXPECT_EQ(g.bytes.size(), sizes[i++]) << g.what;
        orv_test::expect_encodes(g);
        orv_test::expect_decodes(g);
        orv_test::expect_truncations_short(g);
    }
}

TEST_F(shapes, PadsAreWrittenAsZeroAndSkippedOnRead)
{
    /* Whatever memory holds, the wire-only bytes are zero; non-zero bytes
     * there are ignored when read. */
    t_ace_elem_t elem;
    memset(&elem, 0xee, sizeof(elem));
    t_ace_elem_t_otw_t out;
    t_ace_elem_t_marshall(&elem, out);
    EXPECT_EQ(orv_test::dump(out + 52, 4), "00 00 00 00 ");
    memset(out + 52, 0x5a, 4);
    t_ace_elem_t back;
    memset(&back, 0, sizeof(back));
    t_ace_elem_t_unmarshall(out, &back);
    EXPECT_EQ(memcmp(&back, &elem, sizeof(back)), 0);

    /* A one-byte tag is read alone; the three bytes after it are ignored. */
    wire set;
    set.u8(0).u8(0xff).u8(0xff).u8(0xff).u64(NONE_WORD);
    t_attr_set_t got = {};
    ASSERT_EQ(orv_codec_decode(&t_attr_set_t_codec_desc, set.b.data(), set.b.data() + set.b.size(), &got, nullptr,
                               nullptr, nullptr),
              ORV_OK);
    EXPECT_EQ(got.type, 0u);
    EXPECT_EQ(got.u.none, NONE_WORD);
}

/* The read-capability reply takes the set's shape, then the map
 * capability's, and lays every part out in one block of its core size. */
TEST(CodecShapes, AllocOfTheCapabilityReplyPlacesEveryPartInOneBlock)
{
    t_list_v1_t list_templ = {};
    list_templ.attrs.size = 3;
    t_sec_t sec_templ[2] = {};
    sec_templ[0].type = 0;
    sec_templ[1].type = 2;
    sec_templ[1].u.obsd.holder.type = 1;
    sec_templ[1].u.obsd.cap.size = 5;

    alloc_counter count;
    t_get_r_cap_res_t *res = nullptr;
    ASSERT_EQ(t_get_r_cap_res_t_alloc(3,           /* attrs: obj */
                                      0, 0, 0,     /* dco common kind, count; reserved: unused */
                                      1, 1,        /* obj common: kind 1, one record */
                                      1, 1, &list_templ, /* fs_ace: kind 1, one record of 3 elements */
                                      0, 0,        /* obj reserved slots */
                                      2, 2,        /* layout header kind, two components */
                                      2, sec_templ, /* two capabilities */
                                      &res),
              ORV_OK);
    size_t core = 0;
    ASSERT_EQ(t_get_r_cap_res_t_get_size_core(res, &core), ORV_OK);
    EXPECT_EQ(alloc_counter::mallocs, 2) << "the record and one block";
    EXPECT_EQ(alloc_counter::malloc_bytes, sizeof(t_get_r_cap_res_t) + core);

    const t_set_obj_t &obj = res->attrs.u.obj;
    auto *block = (orv_uint8_t *)obj.common.u.v1.data;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(res->attrs.type, 3u);
    EXPECT_EQ(obj.common.u.v1.size, 1u);
    EXPECT_EQ((orv_uint8_t *)obj.fs_ace.u.v1.data, block + sizeof(t_common_v1_t));
    const t_ace_elem_a &inner = obj.fs_ace.u.v1.data[0].attrs;
    EXPECT_EQ(inner.size, 3u);
    EXPECT_EQ((orv_uint8_t *)inner.data, block + sizeof(t_common_v1_t) + sizeof(t_list_v1_t));
    EXPECT_EQ(res->map_cap.hdr.type, 2u);
    EXPECT_EQ(res->map_cap.components.size, 2u);
    ASSERT_EQ(res->map_cap.secs.size, 2u);
    const t_sec_t *secs = res->map_cap.secs.data;
    EXPECT_EQ(secs[0].type, 0u);
    EXPECT_EQ(secs[1].type, 2u);
    EXPECT_EQ(secs[1].u.obsd.holder.type, 1u);
    EXPECT_EQ(secs[1].u.obsd.cap.size, 5u);
    /* The capability bytes are the last part and end the block. */
    EXPECT_EQ(secs[1].u.obsd.cap.data + 5, block + core);
    /* Element records start at their alignment after byte-sized parts. */
    uintptr_t after_inner = (uintptr_t)(inner.data + 3);
    EXPECT_EQ((uintptr_t)res->map_cap.components.data, (after_inner + alignof(t_comp_t) - 1) & ~(alignof(t_comp_t) - 1));
    EXPECT_EQ((orv_uint8_t *)res->map_cap.secs.data, (orv_uint8_t *)(res->map_cap.components.data + 2));

    /* The value measures as its shape says and is freed in one call, from
     * the description's pool. */
    size_t wire_size = 0;
    EXPECT_EQ(t_get_r_cap_res_t_get_size(res, &wire_size), ORV_OK);
    count.reset();
    t_get_r_cap_res_t_free(res);
    EXPECT_EQ(alloc_counter::frees, 1);
    EXPECT_EQ(alloc_counter::free_bytes, core);
    orv_free(res, sizeof(*res), orv_codec_pool(&t_get_r_cap_res_t_codec_desc));
    EXPECT_EQ(orv_codec_pool(&t_get_r_cap_res_t_codec_desc), ORV_MEM_POOL_ID__ORV_DEBUG);
}

TEST(CodecShapes, AllocOfAnAttributeSet)
{
    alloc_counter count;
    t_list_v1_t list_templ = {};
    list_templ.attrs.size = 3;
    const struct {
        const char *what;
        t_kind_t kind;
        size_t block;
        size_t wire;
    } cases[] = {
        {"kind 0: no block", 0, 0, 12},
        {"dco: one common record", 1, sizeof(t_common_v1_t), 4 + 24 + 12},
        {"obj: common and an ACE list of three", 3, sizeof(t_common_v1_t) + sizeof(t_list_v1_t) + 3 * sizeof(t_ace_elem_t),
         4 + 24 + (8 + 4 + 3 * 56) + 24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        count.reset();
        t_attr_set_t *set = nullptr;
        ASSERT_EQ(t_attr_set_t_alloc(c.kind, 1, 1, 0, 1, 1, 1, 1, &list_templ, 0, 0, &set), ORV_OK);
        size_t core = 0, wire_size = 0;
        ASSERT_EQ(t_attr_set_t_get_size_core(set, &core), ORV_OK);
        EXPECT_EQ(core, c.block);
        EXPECT_EQ(t_attr_set_t_get_size(set, &wire_size), ORV_OK);
        EXPECT_EQ(wire_size, c.wire);
        EXPECT_EQ(alloc_counter::mallocs, c.block != 0 ? 2 : 1);
        t_attr_set_t_free(set);
        orv_free(set, sizeof(*set), ORV_MEM_POOL_ID__ORV_DEBUG);
        EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);
    }

    /* A count above the maximum, and a template element whose discriminant
     * selects no arm: the status, and nothing kept. */
    count.reset();
    t_attr_set_t *none = nullptr;
    EXPECT_EQ(t_attr_set_t_alloc(1, 1, 2, 0, 0, 0, 0, 0, nullptr, 0, 0, &none), ORV_E_CODEC_ARRAY_MAX);
    t_sec_t bad[1] = {};
    bad[0].type = 1;
    t_get_r_cap_res_t *res = nullptr;
    EXPECT_EQ(t_get_r_cap_res_t_alloc(0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 1, bad, &res),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(res, nullptr);
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);
    EXPECT_EQ(t_attr_set_t_alloc(0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, 0, nullptr), ORV_E_INVAL);
}

/* The reply's allocation stores its set's arguments through a function of
 * the unit shared by every holder of the set: a code refused at any depth
 * of the set stops the program naming its union, and the reply's own
 * members after the set are still checked. */
TEST(CodecShapes, AllocOfAHolderRefusesTheCodesOfItsSetByName)
{
    auto alloc = [](auto fn) {
        orv_test_log_capture cap(true);
        fn();
    };
    t_list_v1_t list_templ = {};
    t_get_r_cap_res_t *res = nullptr;
    const struct {
        t_kind_t set, dco_reserved, list, hdr;
        const char *panic;
    } cases[] = {
        {2, 0, 0, 0, "invalid type code for union t_attr_set_u"},
        {1, 1, 0, 0, "invalid type code for union t_reserved_u"},
        {3, 0, 5, 0, "invalid type code for union t_list_u"},
        {3, 0, 1, 1, "invalid type code for union t_layout_hdr_u"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.panic);
        EXPECT_DEATH(alloc([&] {
                         t_get_r_cap_res_t_alloc(c.set, 0, 0, c.dco_reserved, 1, 1, c.list, 1, &list_templ, 0, 0,
                                                 c.hdr, 0, 0, nullptr, &res);
                     }),
                     c.panic);
    }
}

}  // namespace

namespace {

TEST(CodecShapes, PrinterFormatsNameValuesFlagBitsAndHex)
{
    orv_test_log_capture cap;
    t_fmt_rec_t v = {2, 0x1 | 0x100 | 0x40, 0xdeadbeef01ull};
    t_fmt_rec_t_log(ORV_LOG_INFO, 0, "> ", &v);
    v = {9, 0, 0};
    t_fmt_rec_t_log(ORV_LOG_INFO, 0, "> ", &v);
    std::vector<std::string> got;
    for (const auto &e : cap.syslog())
        got.push_back(e.text);
    std::vector<std::string> want = {
        "> cb_type  RO\n", "> flags    0x141 READ|MAP|0x40\n", "> handle   0xdeadbeef01\n",
        "> cb_type  (invalid)\n", "> flags    0x0 none\n", "> handle   0x0\n",
    };
    EXPECT_EQ(got, want);
}

TEST(CodecShapes, PrinterFormatsEveryWidthAndSign)
{
    orv_test_log_capture cap;
    t_num_rec_t v = {-5, 18446744073709551615ull, -3, 4294967295u, -2, -2, 65535, -1, 0xab};
    t_num_rec_t_log(ORV_LOG_INFO, 0, "> ", &v);
    std::vector<std::string> got;
    for (const auto &e : cap.syslog())
        got.push_back(e.text);
    std::vector<std::string> want = {
        "> s64      -5\n",   "> u64      18446744073709551615\n", "> s32      -3\n",
        "> u32      4294967295\n", "> s16      -2\n", "> s16_hex  0xfffffffe\n",
        "> u16      65535\n", "> s8       0xff\n", "> u8       0xab\n",
    };
    EXPECT_EQ(got, want);
}

TEST(CodecShapes, UnicodeNamesCompareAsTextAndRecordArraysElementByElement)
{
    /* Tag 5 (plain text) names: "abc" < "abd"; two all-zero names are equal. */
    t_named_t a = {}, b = {};
    memcpy(a.name, "\x05" "abc", 5);
    memcpy(b.name, "\x05" "abd", 5);
    int cmp = 7;
    char diff[64];
    EXPECT_EQ(t_named_t_cmp_full(&a, &b, &cmp, diff, sizeof(diff)), ORV_OK);
    EXPECT_EQ(cmp, -1);
    EXPECT_STREQ(diff, "name.");
    t_named_t z1 = {}, z2 = {};
    z2.id = 1;
    EXPECT_EQ(t_named_t_cmp_full(&z1, &z2, &cmp, diff, sizeof(diff)), ORV_OK);
    EXPECT_EQ(cmp, -1);
    EXPECT_STREQ(diff, "id");

    /* Three records back to back (20 wire bytes each), then the count. */
    t_op_stats_t s = {}, t = {};
    for (int i = 0; i < 3; i++)
        s.ops[i] = {(orv_uint64_t)i, 10u + i, 0x100u + i};
    s.count = 3;
    t_op_stats_t_otw_t out;
    t_op_stats_t_marshall(&s, out);
    wire w;
    for (int i = 0; i < 3; i++)
        w.u64(i).u64(10 + i).u32(0x100 + i);
    w.u32(3);
    EXPECT_EQ(orv_test::dump(out, sizeof(out)), orv_test::show(w));
    t_op_stats_t_unmarshall(out, &t);
    t_op_stats_t_cmp_full(&s, &t, &cmp, diff, sizeof(diff));
    EXPECT_EQ(cmp, 0);
    t.ops[1].flags = 0;
    t_op_stats_t_cmp_full(&s, &t, &cmp, diff, sizeof(diff));
    EXPECT_EQ(cmp, 1);
    EXPECT_STREQ(diff, "ops[1].flags");
}

}  // namespace

namespace {

std::vector<std::string> logged_lines(const orv_test_log_capture &cap)
{
    std::vector<std::string> got;
    for (const auto &e : cap.syslog())
        got.push_back(e.text);
    return got;
}

/* The per-operation table prints every entry through the entry's own
 * printer, under its operation's name padded to 24 columns (the longest
 * name and a space); without a name table an entry prints as slots[i], in
 * the column of the record's other members. */
TEST(CodecShapes, StatisticsTablesPrintEveryEntryUnderItsPaddedName)
{
    t_fm_op_stats_t stats = {};
    for (const char *prefix : {"", "fm: "}) {
        SCOPED_TRACE(prefix);
        orv_test_log_capture cap;
        t_fm_op_stats_t_log(ORV_LOG_INFO, 0, prefix, &stats);
        std::vector<std::string> got = logged_lines(cap);
        ASSERT_EQ(got.size(), 26u);
        for (size_t i = 0; i < 26; i++) {
            std::string name = t_fm_op_names[i].str;
            std::string want = prefix + name + std::string(24 - name.size(), ' ') + " suc ";
            EXPECT_EQ(got[i].substr(0, want.size()), want) << got[i];
        }
        EXPECT_EQ(got[0].substr(strlen(prefix), 25), "obj_get_r_capability     ");
        EXPECT_EQ(got[20].substr(strlen(prefix), 25), "dir_update_ent_map_hint  ");
    }

    /* The prefix buffer of an empty prefix is 25 bytes; when it cannot be
     * had, that entry is left out after a line saying so. */
    {
        orv_test_log_capture cap;
        alloc_counter count;
        alloc_counter::fail_at = 1;
        t_fm_op_stats_t_log(ORV_LOG_INFO, 0, "", &stats);
        std::vector<std::string> got = logged_lines(cap);
        ASSERT_EQ(got.size(), 26u);
        EXPECT_EQ(got[0].rfind("t_fm_op_stats_t_log: cannot allocate 25 bytes (", 0), 0u) << got[0];
        EXPECT_EQ(got[1].rfind("obj_start_write          suc ", 0), 0u) << got[1];
        EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs - 1);
    }

    orv_test_log_capture cap;
    t_slot_stats_t slots = {};
    slots.slots[2].successful = 4;
    slots.count = 3;
    t_slot_stats_t_log(ORV_LOG_INFO, 0, "> ", &slots);
    std::vector<std::string> got = logged_lines(cap);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].rfind("> slots[0]  suc ", 0), 0u) << got[0];
    EXPECT_EQ(got[2].rfind("> slots[2]  suc     4 ", 0), 0u) << got[2];
    EXPECT_EQ(got[3], "> count     3\n");
}

/* Object infos of a disk: each element's layout-header code comes from its
 * template, the all-ones code included; a code that selects no arm is
 * refused with 2031 and leaves a record the caller gave as it was. */
TEST(CodecShapes, AllocTakesAllOnesCodesFromTemplatesAndRefusesOthersUnchanged)
{
    alloc_counter count;
    t_disk_obj_t templ[3] = {};
    templ[0].hdr.type = 2;
    templ[0].comps.size = 2;
    templ[1].hdr.type = 0xff;
    templ[2].hdr.type = 0;
    templ[2].comps.size = 1;

    t_disk_info_t *info = nullptr;
    ASSERT_EQ(t_disk_info_t_alloc(3, templ, &info), ORV_OK);
    const t_disk_obj_a &objs = info->objs;
    ASSERT_EQ(objs.size, 3u);
    EXPECT_EQ(objs.data[0].hdr.type, 2u);
    EXPECT_EQ(objs.data[1].hdr.type, 0xffu);
    EXPECT_EQ(objs.data[2].hdr.type, 0u);
    EXPECT_EQ(objs.data[0].comps.size, 2u);
    EXPECT_EQ(objs.data[1].comps.size, 0u);
    EXPECT_EQ((orv_uint8_t *)objs.data[0].comps.data, (orv_uint8_t *)(objs.data + 3));
    EXPECT_EQ(objs.data[2].comps.data, objs.data[0].comps.data + 2);
    size_t core = 0;
    ASSERT_EQ(t_disk_info_t_get_size_core(info, &core), ORV_OK);
    EXPECT_EQ(core, 3 * sizeof(t_disk_obj_t) + 3 * sizeof(t_comp_t));
    t_disk_info_t_free(info);
    orv_free(info, sizeof(*info), ORV_MEM_POOL_ID__ORV_DEBUG);

    /* A bare array takes the same templates. */
    t_disk_obj_a *arr = nullptr;
    ASSERT_EQ(t_disk_obj_a_alloc(2, templ, &arr), ORV_OK);
    EXPECT_EQ(arr->data[1].hdr.type, 0xffu);
    t_disk_obj_a_free(arr);
    orv_free(arr, sizeof(*arr), ORV_MEM_POOL_ID__ORV_DEBUG);
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);

    /* Code 1 selects no arm: found only while laying the block out. */
    templ[2].hdr.type = 1;
    t_disk_info_t mine;
    memset(&mine, 0xa5, sizeof(mine));
    t_disk_info_t before = mine;
    t_disk_info_t *given = &mine;
    count.reset();
    EXPECT_EQ(t_disk_info_t_alloc(3, templ, &given), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(given, &mine);
    EXPECT_EQ(memcmp(&mine, &before, sizeof(mine)), 0) << "the caller's record is left as it was";
    t_disk_info_t *fresh = nullptr;
    EXPECT_EQ(t_disk_info_t_alloc(3, templ, &fresh), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(fresh, nullptr);
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);
    EXPECT_EQ(alloc_counter::free_bytes, alloc_counter::malloc_bytes);
}

/* Union arms that are inline arrays take their whole size on the wire and
 * in memory, copy and compare element by element. */
TEST(CodecShapes, InlineArrayArmsOfUnions)
{
    static_assert(sizeof(((t_arm_slot_t *)nullptr)->u.x) == 16);
    t_arm_rec_t rec = {};
    rec.arm.type = 2;
    for (int i = 0; i < 4; i++)
        rec.arm.u.x[i] = 0x10 + i;
    rec.after = 0xabc;
    t_arm_var_t two = {}, three = {};
    two.type = 2;
    memcpy(two.u.x, rec.arm.u.x, sizeof(two.u.x));
    three.type = 3;
    three.u.ts[0] = {1, 2};
    three.u.ts[1] = {3, 4};

    wire a, b, c;
    a.u8(2).zero(3).u32(0x10).u32(0x11).u32(0x12).u32(0x13).u32(0xabc);
    b.u8(2).zero(3).u32(0x10).u32(0x11).u32(0x12).u32(0x13);
    c.u8(3).zero(3).u32(1).u32(2).u32(3).u32(4);
    const golden goldens[] = {
        {"slotted arm u32[4] in a record", &t_arm_rec_t_codec_desc, &rec, a, 0},
        {"compact arm u32[4]", &t_arm_var_t_codec_desc, &two, b, 0},
        {"compact arm of two records", &t_arm_var_t_codec_desc, &three, c, 0},
    };
    for (const golden &g : goldens) {
        orv_test::expect_encodes(g);
        orv_test::expect_decodes(g);
        orv_test::expect_truncations_short(g);
    }

    t_arm_var_t copy = {};
    ASSERT_EQ(t_arm_var_t_dup_simple(&three, &copy), ORV_OK);
    int cmp = 0;
    char diff[64];
    ASSERT_EQ(t_arm_var_t_cmp_full(&three, &copy, &cmp, diff, sizeof(diff)), ORV_OK);
    EXPECT_EQ(cmp, 0);
    copy.u.ts[1].ts_nsec = 5;
    ASSERT_EQ(t_arm_var_t_cmp_full(&three, &copy, &cmp, diff, sizeof(diff)), ORV_OK);
    EXPECT_EQ(cmp, -1);
    EXPECT_STREQ(diff, "u.ts[1].ts_nsec");
    t_arm_slot_t s1 = rec.arm, s2 = rec.arm;
    s2.u.x[3] = 0;
    ASSERT_EQ(t_arm_slot_t_cmp_full(&s1, &s2, &cmp, diff, sizeof(diff)), ORV_OK);
    EXPECT_EQ(cmp, 1);
    EXPECT_STREQ(diff, "u.x[3]");
}

/* The obj set walked member by member and with its members' walks taken
 * in (inline, as the tree's attribute sets are: the walks take an absent
 * page and a list page of one record in one step and the reserved slots
 * in one test, the sizing and the measure keep their sums in locals and
 * write them back on every return). For each mix of absent (code 0, its
 * word kept), present and refused pages: the same status and bytes, at
 * every cut and for a count above a maximum the same status, wire size
 * and core size, added to the core size the caller starts with, and the
 * same decoded records and block, also with each page's code refused and
 * with bytes after an absent page's code; the descriptors' measure (every
 * cut) and sizing alike. */
TEST(CodecShapes, AnInlineSetWalksAsItsMembersDoForEveryMixOfPagesAndEveryCut)
{
    t_common_v1_t common = {0x3, 0x1, 0xabcdef};
    t_ace_elem_t elems[3] = {};
    for (orv_uint16_t i = 0; i < 3; i++)
        elems[i].flags = 1, elems[i].attr_index = i, elems[i].perms[0] = 7u + i;
    t_list_v1_t list = {};
    list.attrs = {3, elems};

    const size_t start = 8; /* what the caller's core size holds already */
    using sums = std::tuple<orv_status_t, size_t, size_t>; /* status, wire size, core size */
    auto sized = [&](auto fn, const auto *v) {
        size_t wire = 99, core = start;
        const orv_status_t st = fn(v, &wire, &core, ORV_CODEC_GET_SIZE);
        return sums(st, wire, core);
    };
    auto measured = [&](auto fn, const bytes_t &b, size_t len) {
        size_t wire = 99, core = start;
        const orv_status_t st = fn(b.data(), &core, &wire, b.data() + len, ORV_CODEC_GET_SIZE_OTW);
        return sums(st, wire, core);
    };
    /* Through the descriptors (the inline twin's takes its walks into its
     * entries): status, wire size and core size from nothing, zeros on a
     * failure. */
    auto desc_measured = [](const orv_codec_desc_t *desc, const bytes_t &b, size_t len) {
        const orv_otw_t *p = b.data();
        size_t wire = 99, core = 99;
        const orv_status_t st = desc->get_size_otw_internal(&p, &core, &wire, p + len);
        return sums(st, wire, core);
    };
    /* Both twins decode into blocks filled alike, so their records'
     * pointers compare too. */
    auto decoded_alike = [](const bytes_t &b) {
        std::vector<orv_uint64_t> block(64, 0xeeeeeeeeeeeeeeeeull);
        t_set_obj_t back_plain;
        memset((void *)&back_plain, 0xee, sizeof(back_plain));
        const orv_otw_t *in = b.data();
        size_t oa = 0, ua = 0, ob = 0, ub = 0;
        const orv_status_t sd = t_set_obj_t_unmarshall_internal(&in, &back_plain, block.data(), 512, &oa, &ua);
        const std::vector<orv_uint64_t> block_plain = block;
        std::fill(block.begin(), block.end(), 0xeeeeeeeeeeeeeeeeull);
        t_set_obj_inline_t back_flat;
        memset((void *)&back_flat, 0xee, sizeof(back_flat));
        EXPECT_EQ(t_set_obj_inline_t_unmarshall_internal(&in, &back_flat, block.data(), 512, &ob, &ub), sd);
        EXPECT_EQ(memcmp(&back_flat, &back_plain, sizeof(back_flat)), 0);
        EXPECT_EQ(block, block_plain);
        if (sd == ORV_OK) {
            EXPECT_EQ(ob, oa);
            EXPECT_EQ(ub, ua);
        }
        return sd;
    };
    const struct {
        const char *what;
        t_page_type_t common, fs_ace, reserved2;
    } mixes[] = {
        {"both present", 1, 1, 0},
        {"common absent", 0, 1, 0},
        {"list absent", 1, 0, 0},
        {"both absent", 0, 0, 0},
        {"common refused", 7, 0, 0},
        {"common absent, list refused", 0, 7, 0},
        {"a reserved slot refused", 1, 1, 1},
    };
    for (const auto &mix : mixes) {
        SCOPED_TRACE(mix.what);
        list.attrs.size = 3;
        t_set_obj_t plain = {};
        plain.common.type = mix.common, plain.fs_ace.type = mix.fs_ace, plain.reserved2.type = mix.reserved2;
        if (mix.common == 1)
            plain.common.u.v1 = {1, &common};
        else
            plain.common.u.v0 = NONE_WORD;
        if (mix.fs_ace == 1)
            plain.fs_ace.u.v1 = {1, &list};
        else
            plain.fs_ace.u.v0 = NONE_WORD + 1;
        plain.reserved2.u.v0 = NONE_WORD + 2;
        static_assert(sizeof(t_set_obj_inline_t) == sizeof(t_set_obj_t), "twins");
        t_set_obj_inline_t flat;
        memcpy((void *)&flat, &plain, sizeof(flat));

        const sums whole = sized(t_set_obj_t_sizes, &plain);
        EXPECT_EQ(sized(t_set_obj_inline_t_sizes, &flat), whole);
        bytes_t a(512, 0xee), b(512, 0xee); /* room for any mix, no zeros to lean on */
        orv_otw_t *pa = a.data(), *pb = b.data();
        size_t na = 0, nb = 0;
        const orv_status_t st = t_set_obj_t_marshall_internal(&plain, &pa, a.size(), &na);
        EXPECT_EQ(t_set_obj_inline_t_marshall_internal(&flat, &pb, b.size(), &nb), st);
        EXPECT_EQ(a, b); /* a refusal leaves the same bytes written */
        if (st != ORV_OK) {
            /* The sizing does not read a reserved slot's code. */
            EXPECT_EQ(st, ORV_E_CODEC_BAD_DISCRIMINATOR);
            EXPECT_EQ(std::get<0>(whole), mix.reserved2 ? ORV_OK : st);
            continue;
        }
        ASSERT_EQ(na, std::get<1>(whole));
        ASSERT_EQ(nb, na);
        a.resize(na), b.resize(nb);
        EXPECT_EQ(a, b);
        for (size_t len = 0; len <= a.size(); len++) {
            SCOPED_TRACE(len);
            const sums m = measured(t_set_obj_t_otw_sizes, a, len);
            EXPECT_EQ(std::get<0>(m), len == a.size() ? ORV_OK : ORV_E_CODEC_SHORT_DATA);
            EXPECT_EQ(measured(t_set_obj_inline_t_otw_sizes, a, len), m);
            EXPECT_EQ(desc_measured(&t_set_obj_inline_t_codec_desc, a, len),
                      desc_measured(&t_set_obj_t_codec_desc, a, len));
        }
        EXPECT_EQ(std::get<2>(measured(t_set_obj_inline_t_otw_sizes, a, a.size())), std::get<2>(whole));
        size_t plain_size = 99, flat_size = 99;
        EXPECT_EQ(t_set_obj_t_codec_desc.get_size(&plain, &plain_size), ORV_OK);
        EXPECT_EQ(t_set_obj_inline_t_codec_desc.get_size(&flat, &flat_size), ORV_OK);
        EXPECT_EQ(flat_size, plain_size);
        EXPECT_EQ(decoded_alike(a), ORV_OK);
        /* Each page's code refused (the reserved slots' last two), and an
         * absent page with bytes after its one-byte code (ignored). */
        const size_t list_at = mix.common == 1 ? 24 : 12, slots_at = a.size() - 24;
        for (size_t at : {(size_t)0, list_at, slots_at, slots_at + 12}) {
            SCOPED_TRACE(at);
            bytes_t bad = a;
            bad[at] = 7;
            EXPECT_EQ(decoded_alike(bad), ORV_E_CODEC_BAD_DISCRIMINATOR);
            if (a[at] == 0) {
                bad[at] = 0, bad[at + 1] = 0x55, bad[at + 3] = 0xaa;
                EXPECT_EQ(decoded_alike(bad), ORV_OK);
            }
        }
        if (mix.fs_ace != 1)
            continue;

        /* A count above the maximum, in the record and on the wire (the
         * list's element count, after the common page and the list page's
         * tag and record count). */
        orv_test_log_capture cap;
        list.attrs.size = T_ACE_ELEM_A_MAX + 1;
        const sums over = sized(t_set_obj_t_sizes, &plain);
        EXPECT_EQ(std::get<0>(over), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(sized(t_set_obj_inline_t_sizes, &flat), over);
        const orv_rpc_arrdim_t too_many = T_ACE_ELEM_A_MAX + 1;
        memcpy(a.data() + (mix.common == 1 ? 24 : 12) + 8, &too_many, sizeof(too_many));
        const sums refused = measured(t_set_obj_t_otw_sizes, a, a.size());
        EXPECT_EQ(std::get<0>(refused), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(measured(t_set_obj_inline_t_otw_sizes, a, a.size()), refused);
    }
}

/* An inline set's unit walks its own copy of the walks of a list of
 * another description (identities, a walk each): sizes, bytes, the measure
 * at every cut, the decoded records and block, refused kinds both ways and
 * counts past the maximum as the twin walked member by member has them. */
TEST(CodecShapes, AnInlineSetWalksAListOfAnotherDescriptionAsItsTwinDoes)
{
    orv_identity_t ids[3] = {};
    ids[0].type = ORV_IDENTITY_TYPE_UID, ids[0].u.uid = 1000;
    ids[1].type = ORV_IDENTITY_TYPE_GID, ids[1].u.gid = 100;
    ids[2].type = ORV_IDENTITY_TYPE_GROUP_SID, ids[2].u.group_sid.sid_rev_num = 1;
    ids[2].u.group_sid.num_auths = 2, ids[2].u.group_sid.sub_auths[0] = 21, ids[2].u.group_sid.sub_auths[1] = 513;
    t_ids_v1_t list = {};
    const struct {
        const char *what;
        t_page_type_t page;
        orv_rpc_arrdim_t count;
        orv_identity_type_t second; /* the kind of ids[1] */
    } cases[] = {
        {"list absent", 0, 0, ORV_IDENTITY_TYPE_GID},
        {"empty list", 1, 0, ORV_IDENTITY_TYPE_GID},
        {"a uid and a gid", 1, 2, ORV_IDENTITY_TYPE_GID},
        {"and a security identifier", 1, 3, ORV_IDENTITY_TYPE_GID},
        {"a refused kind", 1, 3, ORV_IDENTITY_TYPE_MAX + 1},
    };
    orv_test_log_capture cap;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ids[1].type = c.second;
        list.ids = {c.count, ids};
        t_set_ids_t plain = {};
        plain.common.u.v0 = NONE_WORD;
        plain.ids.type = c.page;
        if (c.page == 1)
            plain.ids.u.v1 = {1, &list};
        else
            plain.ids.u.v0 = NONE_WORD + 1;
        plain.reserved1.u.v0 = NONE_WORD + 2;
        static_assert(sizeof(t_set_ids_inline_t) == sizeof(t_set_ids_t), "twins");
        t_set_ids_inline_t flat;
        memcpy((void *)&flat, &plain, sizeof(flat));

        size_t wa = 0, wb = 0, ca = 8, cb = 8;
        EXPECT_EQ(t_set_ids_inline_t_sizes(&flat, &wb, &cb, ORV_CODEC_GET_SIZE),
                  t_set_ids_t_sizes(&plain, &wa, &ca, ORV_CODEC_GET_SIZE));
        EXPECT_EQ(wb, wa);
        EXPECT_EQ(cb, ca);
        bytes_t a(512, 0xee), b(512, 0xee);
        orv_otw_t *pa = a.data(), *pb = b.data();
        size_t na = 0, nb = 0;
        const orv_status_t st = t_set_ids_t_marshall_internal(&plain, &pa, a.size(), &na);
        EXPECT_EQ(t_set_ids_inline_t_marshall_internal(&flat, &pb, b.size(), &nb), st);
        EXPECT_EQ(a, b);
        /* Both twins reach the list through the unit's copy of its walks:
         * its bytes are those of the array's own, from its count at 20. */
        const size_t list_len = 4 + (size_t)c.count * 40;
        if (c.page == 1) {
            bytes_t own(512, 0xee);
            orv_otw_t *po = own.data();
            size_t no = 0;
            EXPECT_EQ(orv_win_user_groups_t_marshall_internal(&list.ids, &po, own.size(), &no), st);
            EXPECT_EQ(bytes_t(a.begin() + 20, a.begin() + 20 + list_len), bytes_t(own.begin(), own.begin() + list_len));
        }
        if (st != ORV_OK) {
            EXPECT_EQ(st, ORV_E_INVAL);
            /* The same refusal on receipt: the golden of the three with the
             * second's kind raised. */
            ids[1].type = ORV_IDENTITY_TYPE_GID;
            pa = a.data();
            ASSERT_EQ(t_set_ids_t_marshall_internal(&plain, &pa, a.size(), &na), ORV_OK);
            a.resize(na);
            a[24 + 40 + 3] = ORV_IDENTITY_TYPE_MAX + 1; /* the second kind's low byte */
        } else {
            ASSERT_EQ(na, wa);
            ASSERT_EQ(nb, na);
            a.resize(na);
        }
        if (c.count == 2) {
            /* Kind and value most significant byte first, 32 zero bytes. */
            const bytes_t want = wire()
                                     .u8(0).zero(3).u64(NONE_WORD)
                                     .u8(1).zero(3).u32(1).u32(2)
                                     .zero(3).u8(1).zero(2).u8(0x03).u8(0xe8).zero(32)
                                     .zero(3).u8(4).zero(3).u8(100).zero(32)
                                     .u8(0).zero(3).u64(NONE_WORD + 2);
            EXPECT_EQ(a, want);
        }
        for (size_t len = 0; len <= a.size(); len++) {
            SCOPED_TRACE(len);
            size_t wm = 99, cm = 8, wf = 99, cf = 8;
            const orv_status_t sm = t_set_ids_t_otw_sizes(a.data(), &cm, &wm, a.data() + len, ORV_CODEC_GET_SIZE_OTW);
            EXPECT_EQ(sm, len == a.size() ? ORV_OK : ORV_E_CODEC_SHORT_DATA);
            EXPECT_EQ(t_set_ids_inline_t_otw_sizes(a.data(), &cf, &wf, a.data() + len, ORV_CODEC_GET_SIZE_OTW), sm);
            EXPECT_EQ(cf, cm);
            if (sm == ORV_OK) {
                EXPECT_EQ(wf, wm);
            }
        }
        /* Both decode into one block, filled alike, so their records'
         * pointers compare too. */
        std::vector<orv_uint64_t> block(64);
        const orv_otw_t *in = a.data();
        memset(block.data(), 0xee, block.size() * 8);
        t_set_ids_t back_plain;
        memset((void *)&back_plain, 0xee, sizeof(back_plain));
        size_t oa = 0, ua = 0, ob = 0, ub = 0;
        const orv_status_t sd =
            t_set_ids_t_unmarshall_internal(&in, &back_plain, block.data(), block.size() * 8, &oa, &ua);
        EXPECT_EQ(sd, st);
        const std::vector<orv_uint64_t> block_plain = block;
        memset(block.data(), 0xee, block.size() * 8);
        t_set_ids_inline_t back_flat;
        memset((void *)&back_flat, 0xee, sizeof(back_flat));
        EXPECT_EQ(t_set_ids_inline_t_unmarshall_internal(&in, &back_flat, block.data(), block.size() * 8, &ob, &ub),
                  sd);
        EXPECT_EQ(memcmp(&back_flat, &back_plain, sizeof(back_flat)), 0);
        EXPECT_EQ(block, block_plain);
        if (sd == ORV_OK) {
            EXPECT_EQ(ob, oa);
            EXPECT_EQ(ub, ua);
            EXPECT_EQ(oa, a.size());
        }
        if (c.page != 1)
            continue;
        /* The decoded identities are those of the array's own decode. */
        {
            std::vector<orv_uint64_t> own_block(64);
            memset(own_block.data(), 0xee, own_block.size() * 8);
            orv_win_user_groups_t own;
            const orv_otw_t *at = a.data() + 20;
            size_t oo = 0, uo = 0;
            EXPECT_EQ(orv_win_user_groups_t_unmarshall_internal(&at, &own, own_block.data(), own_block.size() * 8,
                                                                &oo, &uo),
                      sd);
            const orv_win_user_groups_t &got = back_flat.ids.u.v1.data->ids;
            ASSERT_EQ(got.size, own.size);
            EXPECT_EQ(memcmp(got.data, own.data, (size_t)own.size * sizeof(orv_identity_t)), 0);
        }

        /* A count above the maximum, in the record and on the wire (after
         * the absent common page, the list page's tag and record count). */
        list.ids.size = ORV_WIN_USER_GROUPS_T_MAX + 1;
        wa = wb = 0, ca = cb = 8;
        EXPECT_EQ(t_set_ids_t_sizes(&plain, &wa, &ca, ORV_CODEC_GET_SIZE), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(t_set_ids_inline_t_sizes(&flat, &wb, &cb, ORV_CODEC_GET_SIZE), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(cb, ca);
        const orv_rpc_arrdim_t too_many = ORV_WIN_USER_GROUPS_T_MAX + 1;
        memcpy(a.data() + 12 + 8, &too_many, sizeof(too_many));
        size_t wm = 99, cm = 8, wf = 99, cf = 8;
        EXPECT_EQ(t_set_ids_t_otw_sizes(a.data(), &cm, &wm, a.data() + a.size(), ORV_CODEC_GET_SIZE_OTW),
                  ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(t_set_ids_inline_t_otw_sizes(a.data(), &cf, &wf, a.data() + a.size(), ORV_CODEC_GET_SIZE_OTW),
                  ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(cf, cm);
    }
}

/* short_core: a record cut short still reports the core size of what the
 * measure reached, arrays whose count it could read in full; the wire size
 * stays 0. Without it nothing is reported. Every cut: the measure checks a
 * fixed run with the count after it, and an array's bytes with what
 * follows, so each boundary is a place where a merged check could slip.
 * A count above the maximum is refused as such, whatever follows it. */
TEST(CodecShapes, AShortCoreMeasureCutShortKeepsTheCoreSizeItFound)
{
    orv_uint32_t ids[3] = {1, 2, 3};
    orv_uint8_t bytes[2] = {4, 5};
    t_short_core_t r;
    memset(&r, 0, sizeof(r));
    r.ids.size = 3, r.ids.data = ids, r.bytes.size = 2, r.bytes.data = bytes;
    orv_otw_t *buf = nullptr;
    size_t size = 0;
    ASSERT_EQ(orv_codec_encode(&t_short_core_t_codec_desc, &r, &buf, &size), ORV_OK);
    ASSERT_EQ(size, 4u + 16u + 8u + 4u);
    const size_t ids_core = 3 * sizeof(orv_uint32_t), all_core = ids_core + 2;
    /* The id count lies at 4-7, the byte count at 20-23. */
    for (size_t len = 0; len < size; len++) {
        SCOPED_TRACE(len);
        std::vector<orv_uint8_t> cut(buf, buf + len);
        const orv_otw_t *in = cut.data();
        size_t core = 99, wire = 99;
        EXPECT_EQ(t_short_core_t_get_size_otw_internal(&in, &core, &wire, in + len), ORV_E_CODEC_SHORT_DATA);
        EXPECT_EQ(core, len < 8 ? 0 : len < 24 ? ids_core : all_core);
        EXPECT_EQ(wire, 0u);
    }
    {
        std::vector<orv_uint8_t> over(buf, buf + 8);
        const orv_uint32_t too_many = 101;
        memcpy(over.data() + 4, &too_many, sizeof(too_many));
        const orv_otw_t *in = over.data();
        size_t core = 0, wire = 0;
        orv_test_log_capture cap;
        EXPECT_EQ(t_short_core_t_get_size_otw_internal(&in, &core, &wire, in + over.size()), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_TRUE(cap.syslog_has("t_short_ids_a_get_size_otw_internal: size 101 > max 100"));
    }
    const orv_otw_t *in = buf;
    size_t core = 0, wire = 0;
    EXPECT_EQ(t_short_core_t_get_size_otw_internal(&in, &core, &wire, in + size), ORV_OK);
    EXPECT_EQ(wire, size);
    size_t whole = core;
    std::vector<orv_uint8_t> cut(buf, buf + size - 1);
    in = cut.data();
    EXPECT_EQ(t_short_core_t_get_size_otw_internal(&in, &core, &wire, in + cut.size()), ORV_E_CODEC_SHORT_DATA);
    EXPECT_EQ(core, whole);
    orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);

    t_short_plain_t p;
    memset(&p, 0, sizeof(p));
    p.ids.size = 3, p.ids.data = ids;
    ASSERT_EQ(orv_codec_encode(&t_short_plain_t_codec_desc, &p, &buf, &size), ORV_OK);
    in = buf;
    core = wire = 99;
    EXPECT_EQ(t_short_plain_t_get_size_otw_internal(&in, &core, &wire, in + size - 1), ORV_E_CODEC_SHORT_DATA);
    EXPECT_EQ(core, 0u);
    EXPECT_EQ(wire, 0u);
    orv_free(buf, size, ORV_MEM_POOL_ID__ORV_MAIN);
}

}  // namespace

/* shape_panic: a template's code of no arm in the marked member ends the
 * program with the union's name; a valid or unset code is kept. */
TEST(CodecShapes, ShapePanicStopsAllocOnATemplateCodeWithoutAnArm)
{
    t_sec_obsd_t templ[2] = {};
    templ[0].holder.type = 2, templ[0].cap.size = 3;
    templ[1].holder.type = 0xff;
    t_sec_strict_a *arr = nullptr;
    ASSERT_EQ(t_sec_strict_a_alloc(2, templ, &arr), ORV_OK);
    EXPECT_EQ(arr->data[0].holder.type, 2u);
    EXPECT_EQ(arr->data[1].holder.type, 0xffu);
    EXPECT_EQ(arr->data[0].cap.data, (orv_uint8_t *)(arr->data + 2));
    t_sec_strict_a_free(arr);
    orv_free(arr, sizeof(*arr), ORV_MEM_POOL_ID__ORV_DEBUG);
    templ[1].holder.type = 3;
    EXPECT_DEATH(
        {
            orv_test_log_capture mirror(true);
            (void)t_sec_strict_a_alloc(2, templ, &arr);
        },
        "invalid type code for union t_key_holder_u");
}

/* per_code_shape: each code of a shared arm has its own arguments, only
 * the selected code's read; shape_kind: an extern member's kind is an
 * argument, checked; unset_free=panic: the unset code copies as its arm
 * but T_free refuses it. */
TEST(CodecShapes, PerCodeArgumentsKindsOfExternsAndUnsetCodesThatDoNotFree)
{
    alloc_counter count;
    t_per_code_t *v = nullptr;
    ASSERT_EQ(t_per_code_t_alloc(2, 5, 3, 7, &v), ORV_OK);
    EXPECT_EQ(v->u.bytes.size, 3u);
    size_t before = alloc_counter::free_bytes;
    t_per_code_t_free(v);
    EXPECT_EQ(alloc_counter::free_bytes - before, 3u);
    ASSERT_EQ(t_per_code_t_alloc(3, 5, 3, 7, &v), ORV_OK);
    EXPECT_EQ(v->u.ident.ident.type, 7u);
    EXPECT_EQ(v->u.bytes.size, 0u);
    orv_free(v, sizeof(*v), ORV_MEM_POOL_ID__ORV_DEBUG);
    EXPECT_DEATH(
        {
            orv_test_log_capture mirror(true);
            (void)t_per_code_t_alloc(3, 0, 0, 9, &v);
        },
        "invalid type code for union orv_identity_u");

    t_per_code_t unset = {}, copy = {}, *c = &copy;
    unset.type = 0xFFFFFFFFu;
    unset.u.value = 42;
    EXPECT_EQ(t_per_code_t_dup_noalloc(&unset, &c, nullptr), ORV_OK);
    EXPECT_EQ(copy.u.value, 42u);
    t_per_code_t *fresh = nullptr;
    EXPECT_EQ(t_per_code_t_dup(&unset, &fresh, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(fresh, nullptr);
    EXPECT_DEATH(
        {
            orv_test_log_capture mirror(true);
            t_per_code_t_free(&unset);
        },
        "rpc: get_size failed during _free");
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);
}

/* A copy that stops at a refused code keeps the code, places nothing
 * more, and clears the members and elements it did not place (so nothing
 * of the copy points at the source's parts). */
TEST(CodecShapes, RefusedCopiesClearWhatTheyDidNotPlace)
{
    orv_uint8_t b[3] = {1, 2, 3};
    t_refused_t src = {}, dst, *d = &dst;
    src.first.type = 9;
    src.after = {3, b};
    memset((void *)&dst, 0x5a, sizeof(dst));
    EXPECT_EQ(t_refused_t_dup_noalloc(&src, &d, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(dst.first.type, 9u);
    EXPECT_EQ(dst.after.size, 0u);
    EXPECT_EQ(dst.after.data, nullptr);

    t_per_code_t elems[3] = {};
    elems[0].type = 1, elems[0].u.bytes = {3, b};
    elems[1].type = 9;
    elems[2].type = 2, elems[2].u.bytes = {3, b};
    t_per_code_a a = {3, elems}, ad, *adp = &ad;
    alignas(8) orv_uint8_t block[3 * sizeof(t_per_code_t) + 8];
    memset(block, 0x5a, sizeof(block));
    EXPECT_EQ(t_per_code_a_dup_noalloc(&a, &adp, block), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(ad.data[0].u.bytes.data, block + 3 * sizeof(t_per_code_t));
    EXPECT_EQ(ad.data[1].type, 9u);
    EXPECT_EQ(ad.data[2].type, 0u);
    EXPECT_EQ(ad.data[2].u.bytes.data, nullptr);
}

/* shape_kind=PATH through a record member: the code is an argument of the
 * holder's T_alloc and is taken from template elements. */
TEST(CodecShapes, KindsReachedThroughARecordMember)
{
    alloc_counter count;
    t_kind_path_t *v = nullptr;
    ASSERT_EQ(t_kind_path_t_alloc(4, 3, &v), ORV_OK);
    EXPECT_EQ(v->rec.ident.type, 4u);
    EXPECT_EQ(v->bytes.size, 3u);
    t_kind_path_t_free(v);
    orv_free(v, sizeof(*v), ORV_MEM_POOL_ID__ORV_DEBUG);
    v = nullptr;
    EXPECT_DEATH(
        {
            orv_test_log_capture mirror(true);
            (void)t_kind_path_t_alloc(9, 0, &v);
        },
        "invalid type code for union orv_identity_u");

    t_kind_path_t templ[2] = {};
    templ[0].rec.ident.type = 2, templ[0].bytes.size = 2;
    templ[1].rec.ident.type = 0xFFFFFFFFu;
    t_kind_path_a *arr = nullptr;
    ASSERT_EQ(t_kind_path_a_alloc(2, templ, &arr), ORV_OK);
    EXPECT_EQ(arr->data[0].rec.ident.type, 2u);
    EXPECT_EQ(arr->data[1].rec.ident.type, 0xFFFFFFFFu);
    t_kind_path_a_free(arr);
    orv_free(arr, sizeof(*arr), ORV_MEM_POOL_ID__ORV_DEBUG);
    templ[1].rec.ident.type = 9;
    EXPECT_DEATH(
        {
            orv_test_log_capture mirror(true);
            (void)t_kind_path_a_alloc(2, templ, &arr);
        },
        "invalid type code for union orv_identity_u");
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);
}

/* unset_free=panic on a record: its T_free refuses an unset code inside it,
 * which a plain holder frees as the arm (nothing). */
TEST(CodecShapes, RecordsThatFreeOnlyWhatTheyCanMeasure)
{
    alloc_counter count;
    t_unset_holder_t plain = {};
    plain.value.type = 255;
    t_unset_holder_t_free(&plain);
    EXPECT_EQ(alloc_counter::frees, 0);
    t_unset_strict_t strict = {};
    strict.value.type = 255;
    EXPECT_DEATH(
        {
            orv_test_log_capture mirror(true);
            t_unset_strict_t_free(&strict);
        },
        "rpc: get_size failed during _free");
    strict.value.type = 0;
    t_unset_strict_t_free(&strict);
    EXPECT_EQ(alloc_counter::frees, 0);
}

/* Members marked big travel most significant byte first (alone and in an
 * array of such records); a half-word's slot and padding are zero either
 * way; a refused identity leaves the whole wire form and record zero. */
TEST(CodecShapes, BigMembersSwapTheirBytesAndARefusedMemberLeavesZeros)
{
    t_big_t v;
    memset(&v, 0, sizeof(v));
    v.half = 0x0102, v.word = 0x03040506, v.wide = 0x0708090a0b0c0d0eull, v.little = 0x0f10, v.more = 0x44332211;
    v.who.type = ORV_IDENTITY_TYPE_UID, v.who.u.uid = 0x11121314;
    const bytes_t want = wire()
                             .raw(orv_test::hex("01 02 00 00 03 04 05 06 07 08 09 0a 0b 0c 0d 0e"))
                             .u16(0x0f10)
                             .zero(2)
                             .u32(0x44332211)
                             .raw(orv_test::hex("00 00 00 01 11 12 13 14"))
                             .zero(32);
    orv_test::expect_encodes({"big record", &t_big_t_codec_desc, &v, want, 0});
    orv_test::expect_decodes({"big record", &t_big_t_codec_desc, &v, want, 0});
    t_big_t back;
    memset(&back, 0xcc, sizeof(back));
    ASSERT_EQ(t_big_t_unmarshall(want.data(), &back), ORV_OK);
    EXPECT_EQ(memcmp(&back, &v, sizeof(v)), 0) << "padding written as zero";

    t_big_t two[2] = {v, v};
    two[1].word = 0xa1a2a3a4;
    t_big_a arr = {2, two};
    bytes_t second = want;
    second[4] = 0xa1, second[5] = 0xa2, second[6] = 0xa3, second[7] = 0xa4;
    wire list;
    list.u32(2).raw(want).raw(second);
    orv_test::expect_encodes({"big array", &t_big_a_codec_desc, &arr, list, 2 * sizeof(t_big_t)});
    orv_test::expect_decodes({"big array", &t_big_a_codec_desc, &arr, list, 2 * sizeof(t_big_t)});

    t_big_t bad = v;
    bad.who.type = 9;
    t_big_t_otw_t out;
    memset(out, 0xcc, sizeof(out));
    EXPECT_EQ(t_big_t_marshall(&bad, out), ORV_E_INVAL);
    EXPECT_EQ(orv_test::dump(out, sizeof(out)), orv_test::show(bytes_t(sizeof(out), 0)));
    bytes_t refused = want;
    refused[27] = 9;
    memset(&back, 0xcc, sizeof(back));
    EXPECT_EQ(t_big_t_unmarshall(refused.data(), &back), ORV_E_INVAL);
    t_big_t zero;
    memset(&zero, 0, sizeof(zero));
    EXPECT_EQ(memcmp(&back, &zero, sizeof(zero)), 0);
}
