/* Realm sizing presets and the log-sizing reduction: the column chosen by
 * client mode and the small flag, the repair-log reserve's bounds. */
#include <gtest/gtest.h>
#include <string.h>

#include "mgr/common/orv_mgr_dd_copy.h"
#include "mgr/common/orv_mgr_sizing.h"

namespace {

// Both structures are filled with 0xA5 first, so a field that the preset or the reduction leaves
// unwritten shows up as a wrong number and not as a lucky zero.
orv_rm_realm_log_sizing_effective_t compute(void (*preset)(orv_rm_realm_log_sizing_info_t *), bool small,
                                            orv_rm_clientmode_t mode)
{
    orv_rm_realm_log_sizing_info_t info;
    memset(&info, 0xA5, sizeof(info));
    preset(&info);
    orv_rm_realm_log_sizing_effective_t out;
    memset(&out, 0xA5, sizeof(out));
    orv_log_sizing_compute(&info, small, mode, &out);
    return out;
}

TEST(LogSizing, PresetsGiveTheirRepairLogAndReserve)
{
    orv_rm_realm_log_sizing_effective_t e = compute(orv_rm_realm_log_sizing_info_set_12g, false, 1);
    EXPECT_EQ(e.realm_log_sizing, 2u);
    EXPECT_EQ(e.realm_clientmode, 1u);
    EXPECT_EQ(e.min_brick_memory_mb_for_sgs, 4097u);
    EXPECT_EQ(e.fm_reply_cache_txn_log_entry_size, 1024u);
    EXPECT_EQ(e.sm_obj_repair_log_ent_max, 120000u);
    EXPECT_EQ(e.sm_obj_repair_log_ent_reserved, 200u) << "199 raised to the minimum";
    EXPECT_EQ(e.log_sizing_fraction_denominator, 0u);
    EXPECT_EQ(e.fm_metalog_log_items_max, 300000u);
    EXPECT_EQ(e.fm_reply_cache_log_items_max, 38552u);

    e = compute(orv_rm_realm_log_sizing_info_set_da1, false, 1);
    EXPECT_EQ(e.realm_log_sizing, 3u);
    EXPECT_EQ(e.min_brick_memory_mb_for_sgs, 49153u);
    EXPECT_EQ(e.sm_obj_repair_log_ent_max, 480000u);
    // With the preset's fraction of 1666 in 1000000, 480000 gives 799.68, cut to 799. That is
    // above the minimum of 200 and stays as it is.
    EXPECT_EQ(e.sm_obj_repair_log_ent_reserved, 799u);
    EXPECT_EQ(e.sm_op_log_ent_max, 32000u);
    // The preset's denominator is 1000000, but the result carries 0: the reserve in it is already
    // a plain count.
    EXPECT_EQ(e.log_sizing_fraction_denominator, 0u);
}

TEST(LogSizing, ClientModeAndSmallFlagPickTheColumn)
{
    // The two inputs act separately. The small flag brings the cap log to 10000 in every mode,
    // while the callback log follows the mode alone: 5000 for mode 1, 12050 otherwise. Mode 0
    // gives the same sizes as mode 2.
    struct {
        bool small;
        orv_rm_clientmode_t mode;
        orv_uint64_t cap, cb;
    } cases[] = {
        {false, 1, 110000, 5000}, {false, 2, 240000, 12050}, {false, 0, 240000, 12050},
        {true, 1, 10000, 5000},   {true, 2, 10000, 12050},   {true, 0, 10000, 12050},
    };
    for (const auto &c : cases) {
        orv_rm_realm_log_sizing_effective_t e = compute(orv_rm_realm_log_sizing_info_set_4g, c.small, c.mode);
        EXPECT_EQ(e.sm_cap_log_ent_max, c.cap) << c.small << " " << c.mode;
        EXPECT_EQ(e.fm_cb_cli_log_ent_max, c.cb) << c.small << " " << c.mode;
        EXPECT_EQ(e.realm_clientmode, c.mode);
        EXPECT_EQ(e.log_sizing_fraction_denominator, 0u);
        // The quota log depends on the small flag only, so one expectation serves all three modes.
        EXPECT_EQ(e.sm_quota_log_ent_max, c.small ? 1300u : 9650u);
    }
}

TEST(LogSizing, ReserveBounds)
{
    orv_rm_realm_log_sizing_info_t info;
    orv_rm_realm_log_sizing_info_set_4g(&info);
    info.log_sizing_fraction_denominator = 0; /* counts as 1 */
    info.sm_obj_repair_log_ent_reserved_fraction = 3;
    // A maximum of 0 means no upper bound: 3 * 40000 / 1 = 120000 passes uncut.
    info.sm_obj_repair_log_ent_reserved_maximum = 0;
    orv_rm_realm_log_sizing_effective_t e;
    orv_log_sizing_compute(&info, false, 1, &e);
    EXPECT_EQ(e.sm_obj_repair_log_ent_reserved, 3u * 40000);
    EXPECT_EQ(e.log_sizing_fraction_denominator, 0u);
    // A fraction of 0 would reserve nothing, so the lower bound alone decides the result.
    info.sm_obj_repair_log_ent_reserved_fraction = 0;
    orv_log_sizing_compute(&info, false, 1, &e);
    EXPECT_EQ(e.sm_obj_repair_log_ent_reserved, 200u) << "at least the minimum";
    info.sm_obj_repair_log_ent_reserved_fraction = 3;
    // The same 120000 as in the first step is now cut to 5000.
    info.sm_obj_repair_log_ent_reserved_maximum = 5000;
    orv_log_sizing_compute(&info, false, 1, &e);
    EXPECT_EQ(e.sm_obj_repair_log_ent_reserved, 5000u);
}

TEST(LogSizing, ReserveOfLargeMaximaDoesNotWrap)
{
    /* The fraction's product with the maximum passes 64 bits; the reserve
     * is still the fraction of the maximum, or the most a value holds. */
    struct {
        orv_uint64_t fraction, denominator, max, reserved;
    } rows[] = {
        {1000000, 1000000, orv_uint64_t{1} << 60, orv_uint64_t{1} << 60},
        {500000, 1000000, ~orv_uint64_t{0}, ~orv_uint64_t{0} / 2},
        {orv_uint64_t{1} << 33, 0, orv_uint64_t{1} << 33, ~orv_uint64_t{0}},
    };
    // Row one multiplies 2^60 by a million and must still come back as 2^60. Row two halves 2^64 -
    // 1, rounded down to 2^63 - 1. In row three the denominator 0 counts as 1, so 2^33 * 2^33 =
    // 2^66 does not fit and the reserve stops at 2^64 - 1.
    for (const auto &r : rows) {
        orv_rm_realm_log_sizing_info_t info;
        orv_rm_realm_log_sizing_info_set_4g(&info);
        info.log_sizing_fraction_denominator = r.denominator;
        info.sm_obj_repair_log_ent_reserved_fraction = r.fraction;
        // Mode 1 without the small flag reads the balanced column, so this is the maximum the
        // reserve is taken from.
        info.sm_obj_repair_log_ent_max_balanced = r.max;
        orv_rm_realm_log_sizing_effective_t e;
        orv_log_sizing_compute(&info, false, 1, &e);
        EXPECT_EQ(e.sm_obj_repair_log_ent_reserved, r.reserved) << r.fraction << " " << r.max;
    }
}

TEST(LogSizing, PresetsFillEveryField)
{
    // The two copies start from different fill bytes, so a byte the preset does not write stays
    // 0x11 in one and 0x77 in the other and memcmp finds it, padding included.
    orv_rm_realm_log_sizing_info_t a, b;
    memset(&a, 0x11, sizeof(a));
    memset(&b, 0x77, sizeof(b));
    orv_rm_realm_log_sizing_info_set_da1(&a);
    orv_rm_realm_log_sizing_info_set_da1(&b);
    EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
    EXPECT_EQ(a.log_sizing_fraction_denominator, 1000000u);
    EXPECT_EQ(a.sm_obj_repair_log_ent_reserved_fraction, 1666u);
    EXPECT_EQ(a.fm_op_log_items_max_small_favor_df, 7500u);

    // The same two-fill check for the memory preset, followed by a few values from different
    // places in the structure.
    orv_rm_realm_mem_sizing_info_t m, n;
    memset(&m, 0x11, sizeof(m));
    memset(&n, 0x77, sizeof(n));
    orv_rm_realm_mem_sizing_info_set_standard(&m);
    orv_rm_realm_mem_sizing_info_set_standard(&n);
    EXPECT_EQ(memcmp(&m, &n, sizeof(m)), 0);
    EXPECT_EQ(m.realm_mem_sizing, 1u);
    EXPECT_EQ(m.realm_clientmode_current, 0u);
    EXPECT_EQ(m.mem_sizing_fraction_denominator, 1000000u);
    EXPECT_EQ(m.kernel_malloc_overhead_fixed, 2040109465u);
    EXPECT_EQ(m.sm_obj_cache_ents_per_bucket_fraction, 7000000u);
    EXPECT_EQ(m.gw_ace_cache_freelist_extra_fraction, 80000u);
}

TEST(DebugDatasetCopies, MarshalAndUnmarshalCopyTheirSize)
{
    // The two functions of a pair have the same signature and must do the same thing, so the loop
    // below can run both through the same checks.
    struct {
        void *(*m)(const void *, void *);
        void *(*u)(const void *, void *);
        size_t size;
    } pairs[] = {
        {orv_mgr_dd_copy_16_marshall, orv_mgr_dd_copy_16_unmarshall, 16},
        {orv_mgr_dd_copy_72_marshall, orv_mgr_dd_copy_72_unmarshall, 72},
        {orv_mgr_dd_copy_72b_marshall, orv_mgr_dd_copy_72b_unmarshall, 72},
        {orv_mgr_dd_copy_224_marshall, orv_mgr_dd_copy_224_unmarshall, 224},
        {orv_mgr_dd_copy_8_marshall, orv_mgr_dd_copy_8_unmarshall, 8},
    };
    for (const auto &p : pairs) {
        // The buffers are larger than the biggest size, 224, so the byte just past the copy can be
        // inspected. The source runs from 1 to 240 and holds no zero, hence a zero at dst[p.size]
        // proves that the copy stopped in time.
        unsigned char src[240], dst[240];
        for (size_t i = 0; i < sizeof(src); i++)
            src[i] = (unsigned char)(i + 1);
        for (auto fn : {p.m, p.u}) {
            memset(dst, 0, sizeof(dst));
            // The destination is also the return value.
            EXPECT_EQ(fn(src, dst), dst);
            EXPECT_EQ(memcmp(dst, src, p.size), 0) << p.size;
            EXPECT_EQ(dst[p.size], 0) << p.size;
        }
    }
}

}  // namespace
