/* Log lines of the codecs: the 2030 line and the aligned statistics printers. */
#include <gtest/gtest.h>

#include <sstream>

#include "common/orv_types_log.h"
#include "common/orv_types_wire.h"
#include "tests/common/types/orv_codec_test_util.h"
#include "tests/support/orv_test_log.h"

namespace {

// Keeps only the text of each entry, in the order it was logged. The priority is dropped here, so
// a test that needs it must read cap.syslog() itself.
std::vector<std::string> lines(const orv_test_log_capture &cap)
{
    std::vector<std::string> out;
    for (const auto &e : cap.syslog())
        out.push_back(e.text);
    return out;
}

TEST(CodecLog, TooManyElementsNamesTheSizingFunction)
{
    orv_test_log_capture cap;
    // One element over the limit, with no data behind it. Both sizing calls have to refuse on the
    // count alone, since there is nothing to read at the null pointer.
    orv_string_t s = {100001, nullptr};
    size_t size = 0;
    EXPECT_EQ(orv_string_t_get_size(&s, &size), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(orv_string_t_get_size_core(&s, &size), ORV_E_CODEC_ARRAY_MAX);
    // The buffer holds a count and no elements, so the refusal has to come before the first
    // element is read. Both calls share the cursor p, and the second one still reports 10001, so a
    // refused call must leave p at the count.
    orv_test::bytes_t in = orv_test::wire().u32(10001);
    const orv_otw_t *p = in.data();
    EXPECT_EQ(orv_stor_obj_id_a_get_size_otw_internal(&p, nullptr, &size, p + in.size()), ORV_E_CODEC_ARRAY_MAX);
    EXPECT_EQ(orv_stor_obj_id_a_get_size_otw_only_internal(&p, &size, nullptr), ORV_E_CODEC_ARRAY_MAX);
    // One line per refused call, in call order. Each names the function that was called, so the
    // _internal and _only_internal variants stay distinguishable in a log.
    std::vector<std::string> want = {
        "orv_rpc: orv_string_t_get_size: size 100001 > max 100000, {no_stack_traceback_support}\n",
        "orv_rpc: orv_string_t_get_size_core: size 100001 > max 100000, {no_stack_traceback_support}\n",
        "orv_rpc: orv_stor_obj_id_a_get_size_otw_internal: size 10001 > max 10000, {no_stack_traceback_support}\n",
        "orv_rpc: orv_stor_obj_id_a_get_size_otw_only_internal: size 10001 > max 10000, "
        "{no_stack_traceback_support}\n",
    };
    EXPECT_EQ(lines(cap), want);
    for (const auto &e : cap.syslog())
        EXPECT_EQ(e.prio, ORV_LOG_ERR);
}

TEST(CodecLog, PrinterLinesShareOneValueColumn)
{
    orv_vhash_stats_t v = {};
    v.vhs_chain_count = 64;
    v.vhs_resize_fails = 4000000000u;
    orv_test_log_capture cap;
    orv_vhash_stats_t_log(ORV_LOG_INFO, 0, "vh:  ", &v);
    std::vector<std::string> got = lines(cap);
    // One line per field: the first and the last are the two set above, and the ten between them
    // print as zero.
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[0], "vh:  vhs_chain_count   64\n");
    EXPECT_EQ(got[11], "vh:  vhs_resize_fails  4000000000\n");
    /* The value starts at the prefix, the longest name (16) and two columns. */
    for (const std::string &l : got) {
        // Index 22 is the second blank of the gap and index 23 the first character of the value.
        // The 15-letter vhs_chain_count therefore gets three blanks and the 16-letter
        // vhs_resize_fails two.
        EXPECT_EQ(l.compare(0, 5, "vh:  "), 0) << l;
        EXPECT_EQ(l[5 + 16 + 1], ' ') << l;
        EXPECT_NE(l[5 + 16 + 2], ' ') << l;
    }
}

TEST(CodecLog, ConversionsFollowTheFieldTypes)
{
    orv_freelist_perf_global_mem_stats_t g = {3, 1, 10, 11, 12, 13, 14};
    orv_mem_simple_stats_t m = {};
    // A negative value and the largest 64-bit value: printed with the wrong signedness, they would
    // come out as 18446744073709551611 and -1.
    m.mem_allocated = -5;
    m.free_calls = 18446744073709551615ull;
    orv_test_log_capture cap;
    orv_freelist_perf_global_mem_stats_t_log(ORV_LOG_INFO, 0, "", &g);
    orv_mem_simple_stats_t_log(ORV_LOG_INFO, 0, "", &m);
    std::vector<std::string> got = lines(cap);
    ASSERT_EQ(got.size(), 7u + 19u);
    EXPECT_EQ(got[1], "freelist_disabled  0x01\n");
    EXPECT_EQ(got[2], "malloc_calls       10\n");
    EXPECT_EQ(got[7], "mem_allocated                        -5\n");
    EXPECT_EQ(got[25], "free_calls                           18446744073709551615\n");
}

TEST(CodecLog, NestedRecordsPrintThroughTheirOwnPrinterWithALongerPrefix)
{
    orv_mem_perf_stats_t p = {};
    p.malloc.successful = 7;
    orv_freebsd_user_platform_stats_t u = {};
    // The fraction is padded with zeros to nine digits, so 1500 prints as 000001500 and not as
    // 5:1500.
    u.user_time_used = {5, 1500};
    u.system_time_used = {1, 0};
    orv_test_log_capture cap;
    orv_mem_perf_stats_t_log(ORV_LOG_INFO, 0, "> ", &p);
    orv_freebsd_user_platform_stats_t_log(ORV_LOG_INFO, 0, "", &u);
    std::vector<std::string> got = lines(cap);
    ASSERT_EQ(got.size(), 2u + 16u);
    EXPECT_EQ(got[0].substr(0, 22), "> malloc  suc     7 / ");
    EXPECT_EQ(got[1].substr(0, 20), "> free    suc     0 ");
    EXPECT_EQ(got[2], "user_time_used    5:000001500\n");
    EXPECT_EQ(got[3], "system_time_used  1:000000000\n");
    EXPECT_EQ(got[4], "ru_maxrss         0\n");
}

TEST(CodecLog, APrefixThatCannotBeAllocatedIsReportedAndTheRestStillPrinted)
{
    orv_mem_perf_stats_t p = {};
    orv_test_log_capture cap;
    {
        orv_test::alloc_counter count;
        // Only the first allocation fails. That costs the malloc line, while the prefix for the
        // free line is still built.
        orv_test::alloc_counter::fail_at = 1;
        orv_mem_perf_stats_t_log(ORV_LOG_INFO, 0, "x", &p);
    }
    std::vector<orv_test_log_capture::entry> got = cap.syslog();
    ASSERT_EQ(got.size(), 2u);
    // rfind with position 0 is a test for a leading text; what follows the bracket is left open.
    EXPECT_EQ(got[0].text.rfind("orv_mem_perf_stats_t_log: cannot allocate 9 bytes (", 0), 0u) << got[0].text;
    EXPECT_EQ(got[0].prio, ORV_LOG_ERR);
    EXPECT_EQ(got[1].text.rfind("xfree    suc ", 0), 0u) << got[1].text;
}

}  // namespace
