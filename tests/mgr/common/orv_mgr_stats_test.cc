/* Manager statistics records: the printers' columns, the serial as one
 * number, the opstat arrays' sub-prefixes and their allocation failures,
 * and the wire forms of the records that travel. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/orv_log.h"
#include "mgr/common/orv_mgr_stats_wire.h"
#include "tests/support/orv_codec_check.h"
#include "tests/support/orv_test_log.h"

namespace {

// Keeps the text alone; a test that cares about the priority has to go to the capture itself.
std::vector<std::string> lines_of(const orv_test_log_capture &cap)
{
    std::vector<std::string> out;
    for (const auto &e : cap.syslog())
        out.push_back(e.text);
    return out;
}

TEST(MgrStatsLog, ReplyCacheValuesShareOneColumn)
{
    orv_mgr_reply_cache_stats_t s;
    orv_uint64_t *v = reinterpret_cast<orv_uint64_t *>(&s);
    for (size_t i = 0; i < sizeof(s) / 8; i++)
        v[i] = 1000 + i;
    orv_test_log_capture cap;
    orv_mgr_reply_cache_stats_t_log(ORV_LOG_INFO, 0, "", &s);
    std::vector<std::string> got = lines_of(cap);
    ASSERT_EQ(got.size(), 28u);
    EXPECT_EQ(got[0], "mem_limit" + std::string(21, ' ') + " 1000\n");
    EXPECT_EQ(got[12], "insert_failed_rpc_reply_cache  1012\n");
    EXPECT_EQ(got[27], "items_nocleaned" + std::string(15, ' ') + " 1027\n");
    // The name is padded to 30 characters, a blank follows at index 30 and the value starts at 31.
    // All values lie between 1000 and 1027, so the first digit must be 1.
    for (const std::string &l : got) {
        EXPECT_EQ(l.substr(30, 1), " ") << l;
        EXPECT_EQ(l[31], '1') << l;
    }
}

TEST(MgrStatsLog, ScalarPrintersPadToTheirLongestName)
{
    // The serial pair {1, 2} is printed as one number, the first half on top: 1 * 2^32 + 2 =
    // 4294967298.
    orv_mgr_mc_ro_stats_t ro = {1, 0, {1, 2}};
    orv_mgr_version_t ver = {};
    strcpy(ver.orv_version, "orvfs 3.1.4");
    orv_mgr_cap_gen_stats_t cap = {7, 360};
    orv_mgr_cache_stats_t cache = {};
    cache.num_out_of_memory = 9;
    orv_mgr_fault_stats_t fault = {5};
    orv_mgr_recovery_stats_t rec = {};
    rec.recovery_fsrc_mark_failed = 4;
    orv_test_log_capture cap_log;
    orv_mgr_mc_ro_stats_t_log(ORV_LOG_INFO, 0, "mc: ", &ro);
    orv_mgr_version_t_log(ORV_LOG_INFO, 0, "", &ver);
    orv_mgr_cap_gen_stats_t_log(ORV_LOG_INFO, 0, "", &cap);
    orv_mgr_cache_stats_t_log(ORV_LOG_INFO, 0, "", &cache);
    orv_mgr_fault_stats_t_log(ORV_LOG_INFO, 0, "", &fault);
    orv_mgr_recovery_stats_t_log(ORV_LOG_INFO, 0, "", &rec);
    std::vector<std::string> got = lines_of(cap_log);
    std::vector<std::string> want = {
        "mc: prego_tracing_enabled       1\n",
        "mc: prego_tracing_set           0\n",
        "mc: mc_configdb_serial_current  4294967298\n",
        "orv_version  orvfs 3.1.4\n",
        "cap_gen_single_calls  7\n",
        "cap_gen_single_size   360\n",
    };
    // Lines per printer, in call order. The cache lines therefore start at index 6, the fault line
    // is 15 and the recovery lines run from 16 to 24.
    ASSERT_EQ(got.size(), 3 + 1 + 2 + 9 + 1 + 9u);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 6), want);
    EXPECT_EQ(got[6 + 6], "num_out_of_memory  9\n");
    EXPECT_EQ(got[15], "fault_status_point_fired  5\n");
    EXPECT_EQ(got[24], "recovery_fsrc_mark_failed" + std::string(7, ' ') + " 4\n");
}

TEST(MgrStatsLog, OpstatArraysPrintEachOperationUnderItsPaddedName)
{
    orv_mgr_sam_opstat_t sam = {};
    sam.verify_parity.successful = 3;
    orv_test_log_capture cap;
    orv_mgr_sam_opstat_t_log(ORV_LOG_INFO, 0, "", &sam);
    orv_mgr_obsd_opstat_t obsd = {};
    orv_mgr_obsd_opstat_t_log(ORV_LOG_INFO, 0, "d ", &obsd);
    std::vector<std::string> got = lines_of(cap);
    // One line per operation: 5 for the first record, then 22 for the second, which starts at
    // index 5 and ends at 26.
    ASSERT_EQ(got.size(), 5 + 22u);
    EXPECT_EQ(got[0].substr(0, 15), "getattr        ");
    EXPECT_EQ(got[4].substr(0, 24), "verify_parity  suc     3");
    // The operation names fill 15 characters in both records; here the caller's prefix "d " comes
    // in front and makes it 17.
    EXPECT_EQ(got[5].substr(0, 17), "d clone          ");
    EXPECT_EQ(got[26].substr(0, 17), "d clone_multi    ");
}

orv_malloc_proc_t saved_malloc;
// Stands in for the allocator and refuses every request, whatever its size or pool.
void *no_memory(size_t, orv_bool_t, orv_mem_pool_id_t, const char *, int) { return nullptr; }

TEST(MgrStatsLog, WithoutMemoryEachOperationIsOneError)
{
    orv_mgr_sam_opstat_t sam = {};
    orv_test_log_capture cap;
    saved_malloc = _orv_malloc_proc;
    // The allocator pointer is global, so the refusing one is in place for this single printer
    // call and the saved one returns before anything is checked.
    _orv_malloc_proc = no_memory;
    orv_mgr_sam_opstat_t_log(ORV_LOG_INFO, 0, "abc", &sam);
    _orv_malloc_proc = saved_malloc;
    std::vector<std::string> got = lines_of(cap);
    // One line for each of the five operations: the printer carries on after a failed allocation
    // and does not stop at the first.
    ASSERT_EQ(got.size(), 5u);
    for (const std::string &l : got)
        EXPECT_EQ(l.rfind("orv_mgr_sam_opstat_t_log: cannot allocate 18 bytes (", 0), 0u) << l;
    // The caller asked for ORV_LOG_INFO, yet the failure is logged as an error.
    for (const auto &e : cap.syslog())
        EXPECT_EQ(e.prio, ORV_LOG_ERR);
}

TEST(MgrStatsWire, TravellingRecordsHaveTheirFixedForms)
{
    // In contrast to the printed form, the serial travels as two separate 32-bit values, 1 and
    // then 2.
    orv_mgr_mc_ro_stats_t ro = {1, 7, {1, 2}};
    orv_test::expect_encodes({"mc_ro", &orv_mgr_mc_ro_stats_t_codec_desc, &ro,
                              orv_test::wire().u32(1).u32(7).u32(1).u32(2), 0});
    orv_test::expect_decodes({"mc_ro", &orv_mgr_mc_ro_stats_t_codec_desc, &ro,
                              orv_test::wire().u32(1).u32(7).u32(1).u32(2), 0});

    orv_mgr_version_t ver;
    // Since 7 is odd, the 256 bytes are all different and a shifted or swapped byte is noticed.
    // Byte 73 comes out as 0 (73 * 7 + 1 = 512), so the wire form has to carry the whole array and
    // not stop at the end of a string.
    for (size_t i = 0; i < sizeof(ver.orv_version); i++)
        ver.orv_version[i] = (char)(i * 7 + 1);
    orv_test::bytes_t vb(reinterpret_cast<const orv_uint8_t *>(ver.orv_version),
                         reinterpret_cast<const orv_uint8_t *>(ver.orv_version) + 256);
    orv_test::expect_encodes({"version", &orv_mgr_version_t_codec_desc, &ver, vb, 0});
    orv_test::expect_decodes({"version", &orv_mgr_version_t_codec_desc, &ver, vb, 0});

    orv_mgr_obsd_opstat_t obsd;
    orv_mgr_sam_opstat_t sam;
    orv_uint64_t *o = reinterpret_cast<orv_uint64_t *>(&obsd), *s = reinterpret_cast<orv_uint64_t *>(&sam);
    // The top byte tells the record and the low byte the position, so a value in the wrong place
    // or with its bytes reversed cannot pass.
    for (size_t i = 0; i < sizeof(obsd) / 8; i++)
        o[i] = 0x0100000000000000ull + i;
    for (size_t i = 0; i < sizeof(sam) / 8; i++)
        s[i] = 0x0200000000000000ull + i;
    orv_test::wire ow, sw;
    for (size_t i = 0; i < sizeof(obsd) / 8; i++)
        ow.u64(o[i]);
    for (size_t i = 0; i < sizeof(sam) / 8; i++)
        sw.u64(s[i]);
    orv_test::bytes_t ob = ow, sb = sw;
    // Each operation takes 56 bytes, seven 64-bit values: 22 * 56 = 1232 here and 5 * 56 = 280 for
    // the other record, whose last operation starts at 4 * 56 = 224.
    ASSERT_EQ(ob.size(), 1232u);
    ASSERT_EQ(sb.size(), 280u);
    orv_test::expect_encodes({"obsd", &orv_mgr_obsd_opstat_t_codec_desc, &obsd, ob, 0});
    orv_test::expect_decodes({"obsd", &orv_mgr_obsd_opstat_t_codec_desc, &obsd, ob, 0});
    orv_test::expect_encodes({"sam", &orv_mgr_sam_opstat_t_codec_desc, &sam, sb, 0});
    orv_test::expect_decodes({"sam", &orv_mgr_sam_opstat_t_codec_desc, &sam, sb, 0});
    /* verify_parity is the last 56 bytes. */
    EXPECT_EQ(orv_test::le_at(sb, 224 + 8, 8), sam.verify_parity.successful);
    orv_test::expect_cuts_short("sam", &orv_mgr_sam_opstat_t_codec_desc, sb);
}

}  // namespace
