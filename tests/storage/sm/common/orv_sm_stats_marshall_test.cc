/* The storage manager's statistics records: golden sizes and offsets of
 * their wire forms, zero gaps, round trips and the printers' columns. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "storage/sm/common/orv_sm_stats_marshall_wire.h"
#include "tests/support/orv_test_log.h"

namespace orv_sm_stats_marshall_test {

/* Fills a record with a byte pattern that differs at every offset. */
template <typename T> void fill(T *rec, unsigned seed)
{
    // The byte at offset i is i * 13 + seed modulo 256, so with seed 3 a record begins 3, 16, 29.
    // Because 13 is odd, 256 neighbouring bytes all differ, and a field copied from a nearby wrong
    // offset shows up.
    auto *b = (unsigned char *)rec;
    for (size_t i = 0; i < sizeof(T); i++)
        b[i] = (unsigned char)(i * 13 + seed);
}

std::vector<std::string> log_lines(const std::function<void()> &f)
{
    // The capture has to exist before f() runs, or the lines that f() prints would not land in it.
    orv_test_log_capture cap;
    f();
    std::vector<std::string> lines;
    for (auto &e : cap.syslog())
        lines.push_back(e.text);
    return lines;
}

TEST(SmStats, WireSizes)
{
    EXPECT_EQ(sizeof(orv_smm_zombie_stats_t_otw_t), 144u);
    EXPECT_EQ(sizeof(orv_smm_obj_repair_stats_t_otw_t), 928u);
    EXPECT_EQ(sizeof(orv_smm_recon_sched_stats_t_otw_t), 432u);
    EXPECT_EQ(sizeof(orv_smm_recon_worker_stats_t_otw_t), 448u);
    EXPECT_EQ(sizeof(orv_smm_report_parity_stats_t_otw_t), 72u);
    EXPECT_EQ(sizeof(orv_smm_unlogged_error_stats_t_otw_t), 64u);
    EXPECT_EQ(sizeof(orv_smm_obj_cache_stats_t_otw_t), 8u);
    EXPECT_EQ(sizeof(orv_smm_quota_stats_t_otw_t), 320u);
    EXPECT_EQ(sizeof(orv_sm_range_lock_opstats_t_otw_t), 112u);
    EXPECT_EQ(sizeof(orv_smm_obj_list_stats_t_otw_t), 144u);
    EXPECT_EQ(sizeof(orv_smm_misc_release_stats_t_otw_t), 1960u);
    EXPECT_EQ(sizeof(orv_smm_bg_scrubber_stats_t_otw_t), 272u);
    // The wire form ends right after the 20-byte object id, 784 + 20 = 804, while the struct is
    // padded up to a multiple of 8, so memory holds 4 bytes more.
    EXPECT_EQ(sizeof(orv_smm_misc_stats_t_otw_t), 804u);
    EXPECT_EQ(sizeof(orv_smm_misc_stats_t), 808u);
    EXPECT_EQ(sizeof(orv_smm_recon_stats_t_otw_t), 22000u);
}

TEST(SmStats, MiscRecordCarriesTheObjectIdInItsLast20Bytes)
{
    orv_smm_misc_stats_t in, out;
    fill(&in, 1);
    in.report_io_error_last_obj_id.dev_id = 0x1122334455667788ull;
    in.report_io_error_last_obj_id.obj_id = 0x99aabbccddeeff00ull;
    in.report_io_error_last_obj_id.grp_id = 0x01020304u;
    orv_smm_misc_stats_t_otw_t otw;
    orv_smm_misc_stats_t_marshall(&in, otw);
    orv_uint64_t dev;
    orv_uint32_t grp;
    // The id starts at 784 with 8 bytes of dev_id, then 8 of obj_id from 792, then grp_id at 800.
    // memcpy reads them in the host's own byte order.
    memcpy(&dev, otw + 784, 8);
    memcpy(&grp, otw + 800, 4);
    EXPECT_EQ(dev, 0x1122334455667788ull);
    EXPECT_EQ(grp, 0x01020304u);
    memset(&out, 0, sizeof(out));
    orv_smm_misc_stats_t_unmarshall(otw, &out);
    // The comparison stops at 784 and takes the id field by field, because the struct's 4 tail
    // bytes have no place on the wire: in holds the pattern there and out was zeroed.
    EXPECT_EQ(memcmp(&in, &out, 784), 0);
    EXPECT_EQ(out.report_io_error_last_obj_id.dev_id, in.report_io_error_last_obj_id.dev_id);
    EXPECT_EQ(out.report_io_error_last_obj_id.obj_id, in.report_io_error_last_obj_id.obj_id);
    EXPECT_EQ(out.report_io_error_last_obj_id.grp_id, in.report_io_error_last_obj_id.grp_id);
}

TEST(SmStats, ScrubberObjectIdAndGap)
{
    orv_smm_bg_scrubber_stats_t in, out;
    fill(&in, 7);
    in.obj_offset = 0x0807060504030201ull;
    orv_smm_bg_scrubber_stats_t_otw_t otw;
    orv_smm_bg_scrubber_stats_t_marshall(&in, otw);
    // The id fills 240 to 259, and the 4 zero bytes after it bring obj_offset to 264, a multiple
    // of 8.
    EXPECT_EQ(memcmp(otw + 240, &in.obj_current_obj_id, 20), 0);
    for (int i = 260; i < 264; i++)
        EXPECT_EQ(otw[i], 0) << i;
    orv_uint64_t off;
    memcpy(&off, otw + 264, 8);
    EXPECT_EQ(off, in.obj_offset);
    orv_smm_bg_scrubber_stats_t_unmarshall(otw, &out);
    EXPECT_EQ(out.obj_offset, in.obj_offset);
    EXPECT_EQ(out.cycle_effective_fps, in.cycle_effective_fps);
    EXPECT_EQ(memcmp(&out.obj_current_obj_id, &in.obj_current_obj_id, 20), 0);
}

/* Every gap is zero on the wire whatever memory holds there, every field
 * sits at its memory offset, and a round trip restores the record. */
TEST(SmStats, GapsZeroAndRoundTrips)
{
    struct gap {
        size_t at, len;
    };
    orv_smm_misc_release_stats_t in, back;
    fill(&in, 3);
    orv_smm_misc_release_stats_t_otw_t otw;
    orv_smm_misc_release_stats_t_marshall(&in, otw);
    // Each gap runs up to the next multiple of 8. The 2-byte field at 616 ends at 618, for
    // example, and 618 + 6 = 624. A new field in the record moves these offsets.
    gap gaps[] = {{618, 6}, {876, 4}, {1036, 4}, {1652, 4}, {1852, 4}, {1868, 4}};
    for (const gap &g : gaps)
        for (size_t i = 0; i < g.len; i++)
            EXPECT_EQ(otw[g.at + i], 0) << g.at + i;
    /* Outside the gaps the wire bytes are the memory bytes. */
    for (size_t i = 0; i < sizeof(otw); i++) {
        bool in_gap = false;
        for (const gap &g : gaps)
            in_gap |= i >= g.at && i < g.at + g.len;
        if (!in_gap) {
            // ASSERT ends the test at the first differing byte; with EXPECT one shifted field
            // could print over a thousand failures.
            ASSERT_EQ(otw[i], ((unsigned char *)&in)[i]) << i;
        }
    }
    EXPECT_EQ(offsetof(orv_smm_misc_release_stats_t, dev_permute_layout), 616u);
    // The other seed makes a field that unmarshall skips differ from in. The check then compares
    // two wire forms and not the structs, since the bytes in the struct's gaps need not match.
    fill(&back, 99);
    orv_smm_misc_release_stats_t_unmarshall(otw, &back);
    orv_smm_misc_release_stats_t_otw_t again;
    orv_smm_misc_release_stats_t_marshall(&back, again);
    EXPECT_EQ(memcmp(otw, again, sizeof(otw)), 0);

    orv_smm_recon_stats_t r, r2;
    fill(&r, 5);
    static orv_smm_recon_stats_t_otw_t rotw;
    orv_smm_recon_stats_t_marshall(&r, rotw);
    orv_smm_recon_stats_t_unmarshall(rotw, &r2);
    // r2 starts uninitialised, so comparing the whole memory can hold only if unmarshall writes
    // every byte of this record.
    EXPECT_EQ(memcmp(&r, &r2, sizeof(r)), 0);
}

TEST(SmStats, PrintersLineUpTheValues)
{
    orv_smm_report_parity_stats_t rp;
    memset(&rp, 0, sizeof(rp));
    rp.n_objects = 3;
    auto lines = log_lines([&] { orv_smm_report_parity_stats_t_log(ORV_LOG_NOTICE, 0, "sm ", &rp); });
    ASSERT_EQ(lines.size(), 10u);
    // Values start in column 25 after the prefix: n_objects has 9 characters and 16 spaces, and
    // the 23-character n_reports_data_received has 2.
    EXPECT_EQ(lines[0], "sm n_objects" + std::string(16, ' ') + "3\n");
    /* With an empty prefix the longest name is followed by two spaces. */
    lines = log_lines([&] { orv_smm_report_parity_stats_t_log(ORV_LOG_NOTICE, 0, "", &rp); });
    EXPECT_EQ(lines[3], "n_reports_data_received  0\n");

    orv_smm_obj_repair_stats_t or_;
    memset(&or_, 0, sizeof(or_));
    // A negative value shows that the field is printed as signed.
    or_.obj_repair_hash_ents_current = -5;
    lines = log_lines([&] { orv_smm_obj_repair_stats_t_log(ORV_LOG_NOTICE, 0, "", &or_); });
    EXPECT_EQ(lines[0], "obj_repair_hash_ents_current" + std::string(18, ' ') + "-5\n");

    orv_smm_obj_cache_stats_t oc = {7};
    lines = log_lines([&] { orv_smm_obj_cache_stats_t_log(ORV_LOG_NOTICE, 0, "", &oc); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "ent_free_non_sm_attrs__read_only  7\n");

    /* Nested values start in the same column as the scalars. */
    orv_smm_bg_scrubber_stats_t sc;
    // With a zeroed record the first '0' in a line is the value itself, so find() gives the column
    // where values start.
    memset(&sc, 0, sizeof(sc));
    lines = log_lines([&] { orv_smm_bg_scrubber_stats_t_log(ORV_LOG_NOTICE, 0, "", &sc); });
    ASSERT_EQ(lines.size(), 32u);
    EXPECT_EQ(lines[0].find('0'), 34u) << lines[0];
    EXPECT_EQ(lines[30].find("I-"), 34u) << lines[30];

    orv_sm_range_lock_opstats_t rl;
    memset(&rl, 0, sizeof(rl));
    lines = log_lines([&] { orv_sm_range_lock_opstats_t_log(ORV_LOG_NOTICE, 0, "", &rl); });
    ASSERT_EQ(lines.size(), 2u);
    // rfind() with position 0 tests for a prefix: it gives 0 only if the line begins with that
    // name.
    EXPECT_EQ(lines[0].rfind("lock_acquire", 0), 0u);
    EXPECT_EQ(lines[1].rfind("num_blocks_traversed", 0), 0u);
}

} // namespace orv_sm_stats_marshall_test
