/* Kernel printers of the erasure-code counters: one "<4>" line per counter
 * in field order, every value one column after the longest name and a
 * space. */
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/linux/orv_kernel_parity_stats.h"
#include "tests/common/linux/orv_linux_test_util.h"

namespace {

// Two tests fill a counter block, have its printer write to the simulated kernel log, and read the
// lines back through printk_lines, which splits the whole log; each test therefore clears the log
// before it prints.
std::vector<std::string> printk_lines()
{
    std::vector<std::string> out;
    std::istringstream in(orv_sim_printk_log());
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

TEST(KernelParityStats, GaloisLinesShareOneColumn)
{
    orv_galois_stats_t g;
    orv_uint64_t *w = (orv_uint64_t *)&g;
    // Each counter holds its own index, so a line printed out of field order shows the wrong
    // number.
    for (int i = 0; i < 20; i++)
        w[i] = (orv_uint64_t)i;
    orv_sim_printk_clear();
    orv_galois_stats_t_p_printk("gf ", &g);
    std::vector<std::string> got = printk_lines();
    ASSERT_EQ(got.size(), 20u);
    EXPECT_EQ(got[0], "<4>gf common_xor_calls" + std::string(16, ' ') + " 0");
    /* The longest name is followed by two spaces. */
    EXPECT_EQ(got[10], "<4>gf generic_mul_add_unaligned_calls  10");
    EXPECT_EQ(got[19], "<4>gf amd64_mul_add_aligned_bytes" + std::string(5, ' ') + " 19");
    // The search starts at column 38, the blank just before the value: 6 characters of prefix,
    // then 31 of the longest name and two spaces put the value at 39.
    for (const std::string &l : got)
        EXPECT_EQ(l.find_first_not_of(' ', 6 + 32), 6u + 33) << l;
}

TEST(KernelParityStats, ReedSolomonLinesShareOneColumn)
{
    orv_reed_sol_stats_t r;
    memset(&r, 0, sizeof(r));
    // The largest 64-bit value would come out as -1 if it were printed signed.
    r.amd64_r6_decode_aligned_bytes = 18446744073709551615ull;
    orv_sim_printk_clear();
    orv_reed_sol_stats_t_p_printk("", &r);
    std::vector<std::string> got = printk_lines();
    ASSERT_EQ(got.size(), 62u);
    EXPECT_EQ(got[0].rfind("<4>common_r5_full_encode_calls ", 0), 0u);
    EXPECT_EQ(got[61], "<4>amd64_r6_decode_aligned_bytes" + std::string(13, ' ') + " 18446744073709551615");
    for (const std::string &l : got)
        EXPECT_EQ(l.find_first_not_of(' ', 3 + 42), 3u + 43) << l;
}

} // namespace
