/*
 * The object selector, the storage capability and the key array on the
 * wire: golden encodings from the documented offsets (round trip, every
 * truncation 2306), the union's refusals, the key limit and the
 * allocation shapes.
 */
#include <gtest/gtest.h>

#include <utility>

#include "tests/common/types/orv_stor_wire_util.h"

namespace orv_stor_cap_wire_test {

using namespace orv_stor_test;
using orv_test::alloc_counter;
using orv_test::golden;

// Builds a native selector with attribute kind 2. Types 0 and 1 get their object arm filled here;
// another type leaves the union zero, so the match test sets its arm itself.
orv_stor_obj_selector_t selector(orv_uint8_t type)
{
    orv_stor_obj_selector_t s = {};
    s.obj_spec.type = type;
    if (type == 0)
        s.obj_spec.u.none = 0x0a0b0c0d0e0f1011ull;
    if (type == 1)
        s.obj_spec.u.one = {0x1111111111111111ull, 0x22222222, 0x33333333, 0x4444444444444444ull};
    // These ranges hold the same values that ranges() writes by hand, so a change to one needs the
    // same change in the other.
    s.data_range.byte0 = 0x5a, s.data_range.offset = 0x1000, s.data_range.length = 0x2000;
    s.attr_range.byte0 = 0xa5;
    s.attr_range.attr_spec.type = 2;
    s.attr_range.attr_spec.u.gco.common_max_vers = 1;
    s.attr_range.attr_spec.u.gco.common = 0x7;
    return s;
}

/* The 112 bytes after the object spec. */
bytes_t ranges()
{
    // 24 bytes of data range, 4 of attribute range head and 84 of attribute spec make the 112.
    wire w;
    w.u8(0x5a).zero(7).u64(0x1000).u64(0x2000);              /* data range */
    w.u8(0xa5).zero(3);                                       /* attribute range */
    // The slot keeps its 84 bytes whatever the kind: 4 for the kind, 8 + 4 + 28 for what the gco
    // arm uses, then 40 zero bytes to fill up.
    w.u8(2).zero(3).u8(1).zero(7).u32(0x7).zero(28).zero(40); /* gco spec in its 84-byte slot */
    return w;
}

// A union's type takes one byte and three zero bytes, so the arm starts at offset 4.
bytes_t spec_head(orv_uint8_t type) { return wire().u8(type).zero(3); }

// The object spec is not padded to its largest arm, so the ranges move with the type. Type 0 takes
// 4 + 8 bytes and puts the data range at 12; type 1 takes 4 + 24 and puts it at 28. The attribute
// range follows 24 bytes later in both.
TEST(StorSelector, GoldenSelectorsPlaceTheRangesAfterTheObjectSpec)
{
    auto none = selector(0);
    auto one = selector(1);
    bytes_t w_none = wire().raw(spec_head(0)).u64(0x0a0b0c0d0e0f1011ull).raw(ranges());
    bytes_t w_one = wire()
                        .raw(spec_head(1))
                        .u64(0x1111111111111111ull)
                        .u32(0x22222222)
                        .u32(0x33333333)
                        .u64(0x4444444444444444ull)
                        .raw(ranges());
    EXPECT_EQ(w_none.size(), 124u);
    EXPECT_EQ(w_one.size(), 140u);
    EXPECT_EQ(w_none[12], 0x5a); /* data range at 12, attribute range at 36 */
    EXPECT_EQ(w_none[36], 0xa5);
    EXPECT_EQ(w_one[28], 0x5a);
    EXPECT_EQ(w_one[52], 0xa5);

    /* A match: an extended set of two obj sets, one with a common record. */
    orv_stor_attr_obj_common_v1_t rec;
    // The record must outlive the golden checks below, because match only points at it.
    bytes_t w_rec = obj_common(&rec);
    auto match = selector(2);
    match.obj_spec.u.match.match_set.data_set.type = 3;
    match.obj_spec.u.match.match_set.data_set.u.obj.common.type = 1;
    // The page holds a count of 1 and a pointer to rec. On the wire the pointer is replaced by the
    // record itself, straight after the count.
    match.obj_spec.u.match.match_set.data_set.u.obj.common.u.v1 = {1, &rec};
    match.obj_spec.u.match.match_set.mask_set.type = 0;
    wire ext;
    // Type 3 takes 4 bytes, the common page 8 + 164, the unset rest of the obj set 180 zero bytes
    // and the type 0 mask set 4 + 8. That makes 368, and 4 + 368 + 112 = 484 for the whole
    // selector.
    ext.u8(3).zero(3).raw(page1(w_rec)).zero(8 * 12 + 84).u32(0).u64(0);
    bytes_t w_match = wire().raw(spec_head(2)).raw(ext).raw(ranges());
    EXPECT_EQ(w_match.size(), 4 + ext.b.size() + 112);

    orv_stor_cap_t cap_none = {}, cap_one = {};
    for (orv_stor_cap_t *c : {&cap_none, &cap_one}) {
        // Each value is chosen so that a wire byte equals its offset plus one: word3 starts at
        // offset 20 and its low byte is 0x15, or 21. A swapped or shifted field therefore shows at
        // once in the hex.
        c->wide0 = 0x0807060504030201ull, c->word0 = 0x0c0b0a09, c->word1 = 0x100f0e0d, c->word2 = 0x14131211;
        c->word3 = 0x18171615, c->byte0 = 0x19, c->byte1 = 0x1a, c->half0 = 0x1c1b, c->wide1 = 0x2827262524232221ull;
    }
    cap_none.selector = none, cap_one.selector = one;
    // The fixed part is 40 bytes, with four zero bytes at 28 that bring wide1 to offset 32. The
    // selector follows directly, giving 40 + 124 = 164 and 40 + 140 = 180.
    bytes_t fixed = orv_test::hex("0102030405060708 090a0b0c 0d0e0f10 11121314 15161718 19 1a 1b1c 00000000 "
                                  "2122232425262728");
    bytes_t w_cap_none = wire().raw(fixed).raw(w_none), w_cap_one = wire().raw(fixed).raw(w_one);
    EXPECT_EQ(w_cap_none.size(), 164u);
    EXPECT_EQ(w_cap_one.size(), 180u);

    // The last column counts the bytes kept outside the record itself: the one common record for
    // the match, nothing for selectors whose arms are stored inline.
    const golden cases[] = {
        {"spec none", &orv_stor_obj_spec_t_codec_desc, &none.obj_spec, bytes_t(w_none.begin(), w_none.begin() + 12),
         0},
        {"spec one", &orv_stor_obj_spec_t_codec_desc, &one.obj_spec, bytes_t(w_one.begin(), w_one.begin() + 28), 0},
        {"selector none", &orv_stor_obj_selector_t_codec_desc, &none, w_none, 0},
        {"selector one", &orv_stor_obj_selector_t_codec_desc, &one, w_one, 0},
        {"selector match", &orv_stor_obj_selector_t_codec_desc, &match, w_match, sizeof(rec)},
        {"capability none", &orv_stor_cap_t_codec_desc, &cap_none, w_cap_none, 0},
        {"capability one", &orv_stor_cap_t_codec_desc, &cap_one, w_cap_one, 0},
    };
    for (const golden &g : cases)
        expect_golden(g);

    /* Bytes 28 to 31 of a capability are written as zero and ignored. */
    bytes_t dirty = w_cap_one;
    // Offset 29 lies in the gap between half0 and wide1. Decoding must still succeed, and encoding
    // the result again must give the zero back.
    dirty[29] = 0xff;
    orv_stor_cap_t back;
    void *block = nullptr;
    size_t block_size = 0;
    ASSERT_EQ(orv_codec_decode(&orv_stor_cap_t_codec_desc, dirty.data(), dirty.data() + dirty.size(), &back, &block,
                               &block_size, nullptr),
              ORV_OK);
    EXPECT_EQ(back.half0, 0x1c1b);
    EXPECT_EQ(back.wide1, 0x2827262524232221ull);
    bytes_t again(180);
    ASSERT_EQ(orv_codec_encode_into(&orv_stor_cap_t_codec_desc, &back, again.data(), again.size(), nullptr), ORV_OK);
    EXPECT_EQ(orv_test::show(again), orv_test::show(w_cap_one));
}

/* An object spec of type 3 is refused by every function: the encoder
 * leaves the four-byte head, the decoder a record holding only the type.
 * An attribute range of an unknown kind has the whole selector written. */
TEST(StorSelector, UnknownTypesAreRefusedLeavingOnlyTheirTags)
{
    // The arm is set to all ones so that an encoder copying it after the refusal would overwrite
    // the 0xee at offset 4.
    orv_stor_obj_spec_t bad = {};
    bad.type = 3;
    bad.u.none = ~0ull;
    size_t size = 7;
    EXPECT_EQ(orv_stor_obj_spec_t_get_size(&bad, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(orv_stor_obj_spec_t_get_size_core(&bad, &size), ORV_E_CODEC_BAD_DISCRIMINATOR);
    bytes_t out(16, 0xee);
    orv_otw_t *cursor = out.data();
    // The odd start value proves that a failed encode leaves the written count alone.
    size_t written = 99;
    EXPECT_EQ(orv_stor_obj_spec_t_marshall_internal(&bad, &cursor, out.size(), &written),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(written, 99u);
    EXPECT_EQ(orv_test::show(bytes_t(out.begin(), out.begin() + 5)), "03 00 00 00 ee ");
    // The call without allocation takes the address of a pointer to storage the caller owns, hence
    // cp.
    orv_stor_obj_spec_t copy, *cp = &copy;
    EXPECT_EQ(orv_stor_obj_spec_t_dup_simple(&bad, &copy), ORV_E_CODEC_BAD_DISCRIMINATOR);
    EXPECT_EQ(orv_stor_obj_spec_t_dup_noalloc(&bad, &cp, nullptr), ORV_E_CODEC_BAD_DISCRIMINATOR);

    // 28 bytes are as many as a type 1 spec needs, so the refusal can only come from the type.
    bytes_t in = wire().u8(3).zero(3).u64(~0ull).zero(16);
    const orv_otw_t *p = in.data();
    orv_stor_obj_spec_t back;
    // Filling the record first makes the compare below meaningful: leftover 0xee in the union
    // would show that the decoder had not cleared it.
    memset(&back, 0xee, sizeof(back));
    EXPECT_EQ(orv_stor_obj_spec_t_unmarshall_internal(&p, &back, nullptr, 0, nullptr, nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    orv_stor_obj_spec_t only_type = {};
    only_type.type = 3;
    EXPECT_EQ(memcmp(&back, &only_type, sizeof(back)), 0);

    auto sel = selector(0);
    // The object spec stays valid, so the error is met only at the attribute range, near the end
    // of the encoding.
    sel.attr_range.attr_spec.type = 4;
    bytes_t sout(124, 0xee);
    cursor = sout.data();
    EXPECT_EQ(orv_stor_obj_selector_t_marshall_internal(&sel, &cursor, sout.size(), nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
    // After kind 4 come 83 zero bytes: the gco values that selector() stored do not reach the
    // wire, yet the slot is filled to its full 84 bytes and the total is still 124.
    bytes_t want = wire().raw(spec_head(0)).u64(0x0a0b0c0d0e0f1011ull).u8(0x5a).zero(7).u64(0x1000).u64(0x2000)
                       .u8(0xa5).zero(3).u8(4).zero(83);
    EXPECT_EQ(orv_test::show(sout), orv_test::show(want));
    orv_stor_obj_selector_t sback;
    p = want.data();
    EXPECT_EQ(orv_codec_decode(&orv_stor_obj_selector_t_codec_desc, p, p + want.size(), &sback, nullptr, nullptr,
                               nullptr),
              ORV_E_CODEC_BAD_DISCRIMINATOR);
}

/* A received selector that ends inside the head, the arm or the last 112
 * bytes is 2306 (the golden test cuts at every byte; here the boundaries
 * through the measure itself). */
TEST(StorSelector, AMeasureOfReceivedBytesStopsAtTheirEnd)
{
    // The head ends at 4, the arm at 28 and the ranges at 140. The cut at 3 is thus in the head,
    // 20 in the arm, 100 in the ranges and 139 one byte before the end.
    bytes_t w = wire().raw(spec_head(1)).zero(24).raw(ranges());
    for (size_t len : {3u, 20u, 100u, 139u}) {
        const orv_otw_t *p = w.data();
        size_t wire_size = 0;
        EXPECT_EQ(orv_stor_obj_selector_t_get_size_otw_internal(&p, nullptr, &wire_size, p + len),
                  ORV_E_CODEC_SHORT_DATA)
            << len;
    }
    const orv_otw_t *p = w.data();
    size_t wire_size = 0;
    // A null end means no bound is given; the size then comes from the type in the bytes alone.
    EXPECT_EQ(orv_stor_obj_selector_t_get_size_otw_only_internal(&p, &wire_size, nullptr), ORV_OK);
    EXPECT_EQ(wire_size, 140u);
}

/* The selector's and capability's allocation take the object spec's
 * type, the extended set's 104 shape arguments and the attribute kind. */
template <typename R, typename... A>
constexpr size_t arity(R (*)(A...))
{
    // The parameter count is deduced from the function's type, so the check below runs at compile
    // time without a call.
    return sizeof...(A);
}
// The match takes 104 shape arguments and the out pointer. The object spec adds its type, the
// selector adds the attribute kind, and the capability adds nothing. If the 104 changes, the index
// sequence in alloc_selector must change with it.
static_assert(arity(orv_stor_cap_match_t_alloc) == 105 && arity(orv_stor_obj_spec_t_alloc) == 106 &&
                  arity(orv_stor_obj_selector_t_alloc) == 107 && arity(orv_stor_cap_t_alloc) == 107 &&
                  arity(orv_stor_key_a_alloc) == 2,
              "allocation shape arguments");

/* Zero for every shape argument of the extended set. */
struct zero_t {
    // Converts to whatever type the parameter has, so one value can stand for counts and type
    // codes alike.
    template <typename T>
    operator T() const
    {
        return T{};
    }
};
template <size_t... I>
orv_status_t alloc_selector_(orv_uint8_t type, orv_stor_obj_type_t kind, orv_stor_obj_selector_t **out,
                             std::index_sequence<I...>)
{
    // The comma expression drops the index and yields a zero_t, so the pack expands to one zero
    // per index between the type and the kind.
    return orv_stor_obj_selector_t_alloc(type, ((void)I, zero_t{})..., kind, out);
}
orv_status_t alloc_selector(orv_uint8_t type, orv_stor_obj_type_t kind, orv_stor_obj_selector_t **out)
{
    return alloc_selector_(type, kind, out, std::make_index_sequence<104>());
}

/* Type 1 with attribute kind 0: a record with no block, which frees nothing. */
TEST(StorSelector, AllocatingASingleObjectSelectorTakesNoBlock)
{
    alloc_counter count;
    orv_stor_obj_selector_t *sel = nullptr;
    ASSERT_EQ(alloc_selector(1, 0, &sel), ORV_OK);
    ASSERT_NE(sel, nullptr);
    /* Only the record is kept (a large shape scratch comes and goes). */
    EXPECT_EQ(alloc_counter::mallocs - alloc_counter::frees, 1);
    // The scratch has already been freed by now, so the count is taken here and compared after the
    // free call.
    int frees = alloc_counter::frees;
    EXPECT_EQ(sel->obj_spec.type, 1);
    EXPECT_EQ(sel->attr_range.attr_spec.type, 0);
    EXPECT_EQ(sel->data_range.length, 0u);
    // This call releases only what the record points at. The record itself must be given back
    // separately with its size and pool.
    orv_stor_obj_selector_t_free(sel);
    EXPECT_EQ(alloc_counter::frees, frees);
    orv_free(sel, sizeof(*sel), ORV_MEM_POOL_ID__ORV_DEBUG);
}

TEST(StorSelectorDeathTest, AllocationOfAnUnknownTypeOrKindPanics)
{
    orv_stor_obj_selector_t *sel = nullptr;
    // Only one code is wrong in each call, so the panic text tells which union refused it.
    EXPECT_PANIC(alloc_selector(3, 0, &sel),
                 "invalid type code for union orv_stor_obj_spec_u");
    EXPECT_PANIC(alloc_selector(0, 4, &sel),
                 "invalid type code for union orv_stor_attr_spec_u");
}

/* ---- keys ---- */

TEST(StorKeys, TenThousandKeysAreTheLimit)
{
    // A key is a plain 256-byte array, so its native and wire forms are the same bytes.
    orv_stor_key_t keys[2];
    memset(keys[0], 0x11, 256), memset(keys[1], 0x22, 256);
    orv_stor_key_a two = {2, keys};
    orv_stor_key_a empty = {};
    wire w;
    w.u32(2);
    w.b.insert(w.b.end(), 256, 0x11);
    w.b.insert(w.b.end(), 256, 0x22);
    const golden cases[] = {
        {"no key", &orv_stor_key_a_codec_desc, &empty, bytes_t(4, 0), 0},
        {"two keys", &orv_stor_key_a_codec_desc, &two, w, 512},
    };
    for (const golden &g : cases)
        expect_golden(g);

    // There is room for 10001 keys while the count says 10000. The measure must go by the count: 4
    // + 2560000 wire bytes, and 2560000 core bytes without the count.
    std::vector<orv_uint8_t> many(4 + 256 * 10001, 0);
    orv_codec_put_count(many.data(), 10000);
    const orv_otw_t *p = many.data();
    size_t core = 0, wire_size = 0;
    EXPECT_EQ(orv_stor_key_a_get_size_otw_internal(&p, &core, &wire_size, p + many.size()), ORV_OK);
    EXPECT_EQ(wire_size, 4u + 256 * 10000);
    EXPECT_EQ(core, 256u * 10000);
    // The buffer after the count doubles as a native key array, so 10001 keys really are there and
    // the refusal is due to the limit alone.
    orv_stor_key_a big = {10001, (orv_stor_key_t *)(many.data() + 4)};
    // The capture starts after the accepted measure. The four refused calls that follow must stay
    // in the order limit_lines() lists them.
    orv_test_log_capture cap;
    size_t size = 0;
    EXPECT_EQ(orv_stor_key_a_get_size(&big, &size), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(orv_stor_key_a_get_size_core(&big, &size), ORV_E_CODEC_ARRAY_MAX);
    orv_codec_put_count(many.data(), 10001);
    // Only the count itself is within the end here. Getting the limit error instead of 2306 shows
    // that the limit is checked before the length. The call relies on p still pointing at the
    // count.
    EXPECT_EQ(orv_stor_key_a_get_size_otw_internal(&p, &core, &wire_size, p + 4), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(orv_stor_key_a_get_size_otw_only_internal(&p, &wire_size, nullptr), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(logged(cap), limit_lines("orv_stor_key_a", 10001, 10000));
    orv_stor_key_a *dup = nullptr;
    // The log was compared before this call, so lines it may add do not matter.
    EXPECT_EQ(orv_stor_key_a_dup(&big, &dup, nullptr), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(dup, nullptr);

    /* 3 bytes, or a count of 2 over 300 bytes of keys: 2306. */
    bytes_t two_short = wire().u32(2).zero(300);
    p = two_short.data();
    EXPECT_EQ(orv_stor_key_a_get_size_otw_internal(&p, &core, &wire_size, p + 3), ORV_E_CODEC_SHORT_DATA);
    EXPECT_EQ(orv_stor_key_a_get_size_otw_internal(&p, &core, &wire_size, p + two_short.size()),
              ORV_E_CODEC_SHORT_DATA);
}

TEST(StorKeys, AllocationOfNoKeyLeavesDataEmpty)
{
    alloc_counter count;
    orv_stor_key_a *keys = nullptr;
    ASSERT_EQ(orv_stor_key_a_alloc(0, &keys), ORV_OK);
    EXPECT_EQ(keys->size, 0u);
    EXPECT_EQ(keys->data, nullptr);
    orv_stor_key_a_free(keys);
    EXPECT_EQ(alloc_counter::frees, 0);
    // keys still points at the record from the first call, which is filled again instead of
    // replaced. The final counts rely on this: one record and one data block allocated, and both
    // freed.
    ASSERT_EQ(orv_stor_key_a_alloc(3, &keys), ORV_OK);
    EXPECT_EQ(keys->size, 3u);
    ASSERT_NE(keys->data, nullptr);
    orv_stor_key_a_free(keys);
    orv_free(keys, sizeof(*keys), ORV_MEM_POOL_ID__ORV_DEBUG);
    EXPECT_EQ(alloc_counter::frees, alloc_counter::mallocs);
    EXPECT_EQ(orv_stor_key_a_alloc(1, nullptr), ORV_E_INVAL);
    orv_stor_key_a mine = {};
    // A pointer that is already set hands in the caller's own record. On refusal it must come back
    // unchanged.
    orv_stor_key_a *minep = &mine;
    EXPECT_EQ(orv_stor_key_a_alloc(10001, &minep), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(minep, &mine);
}

} // namespace orv_stor_cap_wire_test
