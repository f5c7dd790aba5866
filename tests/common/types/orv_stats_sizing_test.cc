/*
 * Statistics and memory-sizing records and the manager printers: wire
 * images at their offsets, the effective sizing's zero gap, the measured
 * sizing printer's column and its 32-byte texts without a terminator, the
 * debug-data set "mem_sizing.kernel", and the manager state and
 * id-with-addresses lines with their buffers.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "common/orv_log.h"
#include "common/orv_mgr_types.h"
#include "common/orv_parity_stats_wire.h"
#include "debug/orv_debug_data.h"
#include "mem_sizing/orv_mem_sizing_dataset.h"
#include "tests/common/types/orv_codec_test_util.h"
#include "tests/support/orv_test_log.h"

namespace {

using orv_test::alloc_counter;

// Gives one string per captured system log entry, in order and with its newline, so tests can
// check line counts and positions.
std::vector<std::string> lines_of(const orv_test_log_capture &cap)
{
    std::vector<std::string> out;
    for (const auto &e : cap.syslog())
        out.push_back(e.text);
    return out;
}

orv_mem_sizing_measured_kernel_t measured()
{
    orv_mem_sizing_measured_kernel_t m;
    // Clearing the record first ends both texts with zero bytes, since the copies below leave out
    // the terminator, and makes every field not set here read as 0.
    memset(&m, 0, sizeof(m));
    memcpy(m.platform, "linux-2.6.32-x86_64", 19);
    memcpy(m.variant, "release", 7);
    m.pointer_size = 8;
    m.page_size = 1;
    m.sizeof_orv_freelist_t = 408;
    // This is the last field of the record, and its four bytes differ, so its position and byte
    // order can both be checked.
    m.const_uma_fritm_sz = 0xdeadbeef;
    return m;
}

TEST(ParityStats, WireImagesAreTheCountersInOrder)
{
    // 160 bytes are 20 counters of 8 bytes and 496 bytes are 62.
    static_assert(sizeof(orv_galois_stats_t_otw_t) == 160 && sizeof(orv_reed_sol_stats_t_otw_t) == 496);
    orv_galois_stats_t g;
    // The record is filled as a plain array of 20 counters, which works only while it holds
    // nothing but 64-bit fields. Each counter gets its own number in all of its bytes, so the last
    // one has 20 at offset 152.
    orv_uint64_t *w = (orv_uint64_t *)&g;
    for (int i = 0; i < 20; i++)
        w[i] = 0x0101010101010101ull * (orv_uint64_t)(i + 1);
    orv_galois_stats_t_otw_t otw;
    orv_galois_stats_t_marshall(&g, otw);
    EXPECT_EQ(memcmp(otw, &g, 160), 0);
    EXPECT_EQ(otw[8 * 19], 20);
    orv_reed_sol_stats_t r, back;
    memset(&r, 0, sizeof(r));
    r.amd64_r6_decode_aligned_bytes = 0x55;
    orv_reed_sol_stats_t_otw_t rotw;
    orv_reed_sol_stats_t_marshall(&r, rotw);
    // The last counter starts at 496 - 8 = 488, and its lowest byte comes first.
    EXPECT_EQ(rotw[488], 0x55);
    orv_reed_sol_stats_t_unmarshall(rotw, &back);
    EXPECT_EQ(back.amd64_r6_decode_aligned_bytes, 0x55u);
}

TEST(MemSizing, MeasuredRecordImage)
{
    orv_mem_sizing_measured_kernel_t m = measured();
    orv_mem_sizing_measured_kernel_t_otw_t otw;
    orv_mem_sizing_measured_kernel_t_marshall(&m, otw);
    // Two texts of 32 bytes and 37 numbers of 4 bytes make 212.
    static_assert(sizeof(otw) == 212);
    EXPECT_EQ(memcmp(otw, "linux-2.6.32-x86_64", 19), 0);
    EXPECT_EQ(memcmp(otw + 32, "release", 7), 0);
    EXPECT_EQ(otw[64], 8);
    EXPECT_EQ(otw[68], 1);
    // 408 is 0x198, stored as 0x98 and then 0x01.
    EXPECT_EQ(otw[84] | otw[85] << 8, 408);
    // The value 0xdeadbeef is stored lowest byte first, so the image ends with 0xde.
    EXPECT_EQ(otw[208], 0xef);
    EXPECT_EQ(otw[211], 0xde);
}

TEST(MemSizing, EffectiveRecordHasAZeroGapAfterItsId)
{
    orv_mem_sizing_effective_t e;
    // With the native gap full of 0xab, a marshaller that copied the structure as it lies in
    // memory would leak those bytes into the image, and the zero check below would catch it.
    memset(&e, 0xab, sizeof(e)); /* the native gap holds 0xab */
    e.realm_mem_sizing = 101;
    e.mem_sizing_fraction_denominator = 1000;
    e.gw_ace_cache_memory_extra = 0x0807060504030201ull;
    orv_mem_sizing_effective_t_otw_t otw;
    orv_mem_sizing_effective_t_marshall(&e, otw);
    // 4 bytes of id, 4 of gap and 91 numbers of 8 bytes make 736.
    static_assert(sizeof(otw) == 736);
    EXPECT_EQ(otw[0], 101);
    for (int i = 4; i < 8; i++)
        EXPECT_EQ(otw[i], 0) << i;
    EXPECT_EQ(otw[8] | otw[9] << 8, 1000);
    // The bytes of the last field count from 1 to 8, so checking both ends proves its place and
    // its byte order.
    EXPECT_EQ(otw[728], 1);
    EXPECT_EQ(otw[735], 8);
    // A reader must accept whatever the gap holds, so this byte may not disturb the fields on
    // either side.
    otw[5] = 0x77; /* ignored when read */
    orv_mem_sizing_effective_t back;
    memset(&back, 0, sizeof(back));
    orv_mem_sizing_effective_t_unmarshall(otw, &back);
    EXPECT_EQ(back.realm_mem_sizing, 101u);
    EXPECT_EQ(back.gw_ace_cache_memory_extra, e.gw_ace_cache_memory_extra);
}

TEST(MemSizing, PrinterAlignsValuesAndBoundsItsTexts)
{
    orv_mem_sizing_measured_kernel_t m = measured();
    /* A platform text of exactly 32 characters has no terminator: the
     * variant's bytes follow it in memory. */
    memcpy(m.platform, "0123456789abcdef0123456789ABCDEF", 32);
    orv_test_log_capture cap;
    orv_mem_sizing_measured_kernel_t_log(ORV_LOG_INFO, 0, "k: ", &m);
    std::vector<std::string> got = lines_of(cap);
    ASSERT_EQ(got.size(), 39u);
    // Names are padded to 51 columns and a blank follows: platform has 8 letters and gets 43
    // blanks of padding.
    EXPECT_EQ(got[0], "k: platform" + std::string(43, ' ') + " 0123456789abcdef0123456789ABCDEF\n");
    EXPECT_EQ(got[1], "k: variant" + std::string(44, ' ') + " release\n");
    EXPECT_EQ(got[2], "k: pointer_size" + std::string(39, ' ') + " 8\n");
    EXPECT_EQ(got[38], "k: const_uma_fritm_sz" + std::string(33, ' ') + " 3735928559\n");
    /* Every value starts after the longest name, its padding and a space. */
    for (const std::string &l : got) {
        EXPECT_EQ(l[3 + 51], ' ') << l;
        EXPECT_NE(l[3 + 52], ' ') << l;
    }
}

TEST(MemSizing, EffectivePrinterNamesTheSizingAndAlignsOnTheLongestName)
{
    orv_mem_sizing_effective_t e = {};
    e.realm_mem_sizing = 1000;
    // The largest 64-bit value must come out unsigned and in full.
    e.physmem = 18446744073709551615ull;
    e.gw_ace_cache_memory_extra = 92;
    orv_test_log_capture cap;
    orv_mem_sizing_effective_t_log(ORV_LOG_INFO, 0, "e: ", &e);
    std::vector<std::string> got = lines_of(cap);
    ASSERT_EQ(got.size(), 92u);
    // The sizing id is followed by its name in brackets, unlike the plain numbers in the other
    // lines checked here.
    EXPECT_EQ(got[0], "e: realm_mem_sizing" + std::string(27, ' ') + " 1000(current)\n");
    EXPECT_EQ(got[1], "e: mem_sizing_fraction_denominator" + std::string(12, ' ') + " 0\n");
    EXPECT_EQ(got[2], "e: physmem" + std::string(36, ' ') + " 18446744073709551615\n");
    // This name has 42 letters in a field of 43 columns, so two blanks stand before its value.
    EXPECT_EQ(got[54], "e: orv_mgr_dp_fm_attrcache_ent_extra_fraction  0\n");
    EXPECT_EQ(got[91], "e: gw_ace_cache_memory_extra" + std::string(18, ' ') + " 92\n");
    for (const std::string &l : got)
        EXPECT_EQ(l[3 + 43], ' ') << l;
}

TEST(MemSizing, MeasuredRecordIsReadAsItsDebugDataSet)
{
    // The debug data registry has to be initialised before a set can be registered in it.
    ASSERT_EQ(orv_debug_data_part1_init(), ORV_OK);
    orv_mem_sizing_measured_kernel_t m = measured();
    // The record is a local variable, so it has to outlive the registration; the set is
    // deregistered below while the record still exists.
    ASSERT_EQ(orv_mem_sizing_measured_kernel_register(&m, nullptr), ORV_OK);
    void *data = nullptr;
    orv_rpc_arrdim_t size = 0;
    ASSERT_EQ(orv_debug_data_read(0, "mem_sizing.kernel", &data, &size), ORV_OK);
    // A read hands back the packed wire image, not the native record, in a buffer the caller must
    // free with the returned size.
    ASSERT_EQ(size, 212u);
    orv_mem_sizing_measured_kernel_t_otw_t want;
    orv_mem_sizing_measured_kernel_t_marshall(&m, want);
    EXPECT_EQ(memcmp(data, want, 212), 0);
    orv_free(data, size, ORV_MEM_POOL_ID__ORV_MAIN);
    // The set is read-only, so even an image of the right size is refused.
    EXPECT_EQ(orv_debug_data_write("mem_sizing.kernel", want, 212), ORV_E_NOT_SUPPORTED);
    // The name stays taken until it is deregistered.
    EXPECT_EQ(orv_mem_sizing_measured_kernel_register(&m, nullptr), ORV_E_EXISTS);
    EXPECT_EQ(orv_debug_data_deregister("mem_sizing.kernel"), ORV_OK);
    orv_debug_data_part1_shutdown();
}

orv_net_addr_t ipv4(orv_uint8_t last)
{
    orv_net_addr_t a = {};
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    orv_uint8_t bytes[4] = {10, 0, 0, last};
    // Copying the bytes keeps 10.0.0.x in network order on any host.
    memcpy(&a.u.ipv4.addr, bytes, 4);
    // The port is held byte-swapped: 0x170c stands for 0x0c17, which is 3095.
    a.u.ipv4.port = 0x170c;
    return a;
}

// Expected ids and addresses come from the same formatter the log functions use, so the tests
// below check the layout of the lines and not the spelling of each value.
std::string text(const char *format, const void *p)
{
    char buf[256];
    EXPECT_EQ(orv_sprintf(buf, sizeof(buf), format, p), ORV_OK);
    return buf;
}

TEST(MgrLog, LogStateNames)
{
    EXPECT_STREQ(orv_mgr_log_state_to_string(0), "invalid");
    EXPECT_STREQ(orv_mgr_log_state_to_string(1), "backup disabled");
    EXPECT_STREQ(orv_mgr_log_state_to_string(2), "backup enabled");
    EXPECT_STREQ(orv_mgr_log_state_to_string(3), "unknown");
}

TEST(MgrLog, IdWithAddressesIsOneLineFromOneBuffer)
{
    orv_net_addr_t addrs[3] = {ipv4(1), ipv4(2), ipv4(3)};
    orv_mgr_id_and_addr_t v = {0x0100000000000005ull, {3, addrs}};
    std::string id = text("~M", &v.mgr_id);
    {
        alloc_counter count;
        orv_test_log_capture cap;
        orv_mgr_id_and_addr_t_log(ORV_LOG_INFO, 0, "P ", &v);
        EXPECT_EQ(alloc_counter::mallocs, 1);
        // The buffer grows by 128 bytes per address plus 128 more: (3 + 1) * 128 = 512. The two
        // backup addresses in the next test give (2 + 1) * 128 = 384.
        EXPECT_EQ(alloc_counter::malloc_bytes, 512u);
        EXPECT_EQ(alloc_counter::frees, 1);
        EXPECT_EQ(lines_of(cap), std::vector<std::string>({"P " + id + " " + text("~N", &addrs[0]) + " " +
                                                           text("~N", &addrs[1]) + " " + text("~N", &addrs[2]) +
                                                           "\n"}));
    }
    {
        alloc_counter count;
        // The first allocation is made to fail; the line must still appear, with the id and the
        // number of addresses in place of their texts.
        alloc_counter::fail_at = 1;
        orv_test_log_capture cap;
        orv_mgr_id_and_addr_t_log(ORV_LOG_INFO, 0, "", &v);
        EXPECT_EQ(lines_of(cap),
                  std::vector<std::string>({id + " [out of memory generating buffer to print 3 addrs]\n"}));
    }
    // The pointer still refers to three addresses, so the size alone decides that the list is
    // empty.
    v.addrs.size = 0;
    orv_test_log_capture cap;
    orv_mgr_id_and_addr_t_log(ORV_LOG_INFO, 0, "", &v);
    EXPECT_EQ(lines_of(cap), std::vector<std::string>({id + " [no addrs]\n"}));
}

TEST(MgrLog, StateLinesAndTheirAddressLists)
{
    orv_net_addr_t backups[2] = {ipv4(7), ipv4(8)};
    orv_mgr_state_t s;
    // Everything not set below is zero, so the manager's own address list is empty while the
    // backup list has two entries.
    memset(&s, 0, sizeof(s));
    s.mgr_id = 0x0100000000000005ull;
    s.backup_mgr_id = 0x0100000000000006ull;
    s.backup_addrs = {2, backups};
    s.unit_state = 4;
    s.generation = 9;
    s.internal_flags = 0x30;
    s.rm_log_state = 2;
    s.local_log_state = 7;
    std::vector<std::string> got;
    {
        alloc_counter count;
        orv_test_log_capture cap;
        orv_mgr_state_t_log(ORV_LOG_INFO, 0, "S ", &s);
        got = lines_of(cap);
        EXPECT_EQ(alloc_counter::malloc_bytes, 3u * 128);
        // One free for the backup buffer is all: the empty list is printed without allocating.
        EXPECT_EQ(alloc_counter::frees, 1);
    }
    ASSERT_EQ(got.size(), 12u);
    // Values start 16 columns after the prefix, one past local_log_state, the longest name.
    EXPECT_EQ(got[0], "S mgr_id          " + text("~M", &s.mgr_id) + "\n");
    EXPECT_EQ(got[1], "S net_addrs       [no addrs]\n");
    EXPECT_EQ(got[2], "S backup_mgr_id   " + text("~M", &s.backup_mgr_id) + "\n");
    EXPECT_EQ(got[3], "S backup_addrs    " + text("~N", &backups[0]) + " " + text("~N", &backups[1]) + "\n");
    EXPECT_EQ(got[4], "S unit_state      4\n");
    EXPECT_EQ(got[8], "S generation      9\n");
    // Flags are logged in hex, the generation above in decimal.
    EXPECT_EQ(got[9], "S internal_flags  0x30\n");
    EXPECT_EQ(got[10], "S rm_log_state    2 (backup enabled)\n");
    // A state outside the known range keeps its number and is named unknown.
    EXPECT_EQ(got[11], "S local_log_state 7 (unknown)\n");

    /* Both lists empty: the backup line comes before the backup id, and
     * nothing is allocated. */
    s.backup_addrs.size = 0;
    // A new counter and a new capture keep the lines and allocations of the first part out of
    // these checks.
    alloc_counter count;
    orv_test_log_capture cap;
    orv_mgr_state_t_log(ORV_LOG_INFO, 0, "", &s);
    got = lines_of(cap);
    EXPECT_EQ(alloc_counter::mallocs, 0);
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[1], "net_addrs       [no addrs]\n");
    EXPECT_EQ(got[2], "backup_addrs    [no addrs]\n");
    // Finding the name at position 0 checks how the line begins and leaves the printed id open.
    EXPECT_EQ(got[3].rfind("backup_mgr_id   ", 0), 0u);
}

} // namespace
