/*
 * Transport statistics: the operation statistics record against its wire
 * layout written out from the record's documented offset table (IPv4 and IPv6
 * addresses move every later field), every truncation refused with 2306,
 * the published dataset and its reset, the debug record's fixed layout,
 * the counter levels and prints, and the log column.
 */
#include <memory>
#include <string>

#include "common/orv_histo.h"
#include "common/orv_mem.h"
#include "common/orv_opstat.h"
#include "debug/orv_debug_data.h"
#include "ips/orv_ips_stat.h"
#include "tests/ips/orv_ips_test_util.h"
#include "tests/support/orv_test_log.h"

namespace {

using orv_ips_test::bytes_t;
using orv_ips_test::wire;

// Checks the statistics codecs by building the expected bytes by hand and comparing them with what
// the library produces. sample() fills a record with distinct values, and golden() turns that
// record into a wire image through put_addr(), put_opstat() and put_histo(), which append to one
// little-endian byte builder. The layout and truncation tests feed that image to the real encoder
// and decoder. The IpsStat tests work on the process-wide statistics and counter repository
// instead, so the values they leave there matter to whatever runs next in the same process.
orv_net_addr_t ipv4_addr()
{
    orv_net_addr_t a = {};
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = 0x0100007Fu;
    a.u.ipv4.port = 0x0CBC;
    return a;
}

orv_net_addr_t ipv6_addr()
{
    orv_net_addr_t a = {};
    a.type = ORV_NET_ADDR_TYPE_IPV6;
    // Sixteen different bytes, F0 to FF, so a swapped or shifted byte shows up in the comparison.
    for (int i = 0; i < 16; i++)
        a.u.ipv6.addr.addr[i] = (orv_uint8_t)(0xF0 + i);
    a.u.ipv6.scope_id = 0x01020304;
    a.u.ipv6.port = 0x0CBC;
    return a;
}

/* The address codec's wire form: tag, then 8 (empty, IPv4) or 24 (IPv6)
 * bytes. */
void put_addr(wire &w, const orv_net_addr_t &a)
{
    w.le(a.type, 4);
    if (a.type == ORV_NET_ADDR_TYPE_NONE) {
        w.zero(8);
    } else if (a.type == ORV_NET_ADDR_TYPE_IPV4) {
        // Four address bytes, two port bytes and two of padding make the 8 that follow the tag, so
        // the padding must be written as zeros.
        w.le(a.u.ipv4.addr, 4).le(a.u.ipv4.port, 2).zero(2);
    } else {
        for (int i = 0; i < 16; i++)
            w.le(a.u.ipv6.addr.addr[i], 1);
        // 16 + 4 + 2 + 2 gives the 24 bytes after the tag, 16 more than the other two forms take.
        w.le(a.u.ipv6.scope_id, 4).le(a.u.ipv6.port, 2).zero(2);
    }
}

// Seven u64 values, 56 bytes per record. The order of the list is the wire order, with the
// successful count before the unsuccessful one in each pair.
void put_opstat(wire &w, const orv_opstat_t &o)
{
    for (orv_uint64_t v : {o.started, o.successful, o.unsuccessful, o.longest_successful, o.longest_unsuccessful,
                           o.cumulative_successful, o.cumulative_unsuccessful})
        w.le(v, 8);
}

/* A histogram: two u32 counts, six u64 totals, two u32 extremes, 1024
 * buckets, four u32 limits: 4176 bytes. */
void put_histo(wire &w, const orv_histo_t &h)
{
    w.le(h.count_exceeding_max, 4).le(h.count_exceeding_min, 4);
    for (orv_uint64_t v : {h.total_exceeding_max, h.total_exceeding_min, h.total, h.total_in, h.count, h.count_in})
        w.le(v, 8);
    // The observed extremes go maximum first, while the configured limits at the end go minimum
    // first.
    w.le(h.max_val, 4).le(h.min_val, 4);
    // The whole bucket array is written, however few buckets num_buckets says are in use, which
    // keeps the size constant.
    for (orv_uint32_t b : h.buckets)
        w.le(b, 4);
    w.le(h.min, 4).le(h.max, 4).le(h.increment, 4).le(h.num_buckets, 4);
}

/* Every field a different value; the two addresses as given. */
std::unique_ptr<orv_ips_opstats_t> sample(const orv_net_addr_t &login, const orv_net_addr_t &logout)
{
    auto o = std::make_unique<orv_ips_opstats_t>();
    memset((void *)o.get(), 0, sizeof(*o));
    orv_uint32_t v = 1;
    o->sock_read_calls = v++;
    o->sock_read_blocking = v++;
    // The high part does not fit in 32 bits, so a codec that cut this field to a u32 would lose it
    // and fail the comparison.
    o->sock_read_bytes = 0x1000000000ull + v++;
    o->sock_write_calls = v++;
    o->sock_write_blocking = v++;
    o->sock_write_bytes = 0x2000000000ull + v++;
    o->cmd_destroy_aborted = v++;
    o->initiator_sock_read_callbacks = 0x3000000000ull + v++;
    o->initiator_sock_write_callbacks = v++;
    o->initiator_sock_error_callbacks = v++;
    o->initiator_write_callback_no_session = v++;
    o->initiator_write_callback_no_session_lock = v++;
    o->from_userspace = v++;
    // A braced list is evaluated left to right, so the seconds get 14 and the nanoseconds 15.
    o->last_login_start_time = {v++, v++};
    o->last_login_destination = login;
    o->not_understood_pdus_rx = v++;
    o->not_understood_pdus_tx = v++;
    o->last_not_understood_pdu_time = {v++, v++};
    o->logout_pdus_sent = v++;
    o->last_logout_time = {v++, v++};
    o->last_logout_destination = logout;
    // Walks the adjacent u32 members from the first name to the last, giving them 23 to 39. It
    // relies on nothing but u32 counters lying between the two; golden() walks the same range and
    // expects 17 of them (68 bytes).
    for (orv_uint32_t *p = &o->t2i_zero_length_received; p <= &o->nexus_isid_get_failure; p++)
        *p = v++;
    // Five adjacent records, each taking seven values: the first starts at 40, the next at 47, and
    // v ends at 75. The last field again needs more than 32 bits.
    for (orv_opstat_t *s = &o->login_connection_create; s <= &o->task_abort; s++)
        *s = {v, v + 1, v + 2, v + 3, v + 4, v + 5, 0x4000000000ull + v + 6}, v += 7;
    for (orv_histo_t *h : {&o->scsi_cmd_usec_histo, &o->r2t_to_data_usec_histo}) {
        EXPECT_EQ(ORV_OK, orv_histo_create(h, 0, 50000, 0));
        // With v at 75 the samples run from 75 to 50775 in steps of 1300, so the last one lies
        // above the 50000 given as the limit and the out-of-range fields are exercised too.
        for (orv_uint32_t i = 0; i < 40; i++)
            orv_histo_add(h, i * 1300 + v);
        v += 11;
    }
    return o;
}

/* The wire image written out from the record's documented offset table. */
bytes_t golden(const orv_ips_opstats_t &o)
{
    wire w;
    w.le(o.sock_read_calls, 4).le(o.sock_read_blocking, 4).le(o.sock_read_bytes, 8);
    w.le(o.sock_write_calls, 4).le(o.sock_write_blocking, 4).le(o.sock_write_bytes, 8);
    w.le(o.cmd_destroy_aborted, 4).zero(4); /* 36: alignment of the next u64 */
    EXPECT_EQ(w.b.size(), 40u);
    w.le(o.initiator_sock_read_callbacks, 8).le(o.initiator_sock_write_callbacks, 8);
    w.le(o.initiator_sock_error_callbacks, 8);
    w.le(o.initiator_write_callback_no_session, 4).le(o.initiator_write_callback_no_session_lock, 4);
    w.le(o.from_userspace, 4);
    w.le(o.last_login_start_time.ts_sec, 4).le(o.last_login_start_time.ts_nsec, 4);
    EXPECT_EQ(w.b.size(), 84u);
    put_addr(w, o.last_login_destination);
    // The address before this point has a variable length, so later offsets are checked relative
    // to A and B. With two IPv4 addresses A is 84 + 12 = 96 and B is 96 + 28 + 12 = 136.
    const size_t A = w.b.size();
    w.le(o.not_understood_pdus_rx, 4).le(o.not_understood_pdus_tx, 4);
    w.le(o.last_not_understood_pdu_time.ts_sec, 4).le(o.last_not_understood_pdu_time.ts_nsec, 4);
    w.le(o.logout_pdus_sent, 4);
    w.le(o.last_logout_time.ts_sec, 4).le(o.last_logout_time.ts_nsec, 4);
    EXPECT_EQ(w.b.size(), A + 28);
    put_addr(w, o.last_logout_destination);
    const size_t B = w.b.size();
    for (const orv_uint32_t *p = &o.t2i_zero_length_received; p <= &o.nexus_isid_get_failure; p++)
        w.le(*p, 4);
    EXPECT_EQ(w.b.size(), B + 68);
    for (const orv_opstat_t *s = &o.login_connection_create; s <= &o.task_abort; s++)
        put_opstat(w, *s);
    // 68 bytes of counters plus 5 records of 56.
    EXPECT_EQ(w.b.size(), B + 348);
    put_histo(w, o.scsi_cmd_usec_histo);
    EXPECT_EQ(w.b.size(), B + 4524);
    put_histo(w, o.r2t_to_data_usec_histo);
    return w.b;
}

using IpsStat = orv_ips_test::ips;

TEST(IpsOpstats, WireFormMatchesTheLayoutWithIpv4AndIpv6Addresses)
{
    // The sizes follow from B: 136 + 348 + 2 * 4176 = 8836 with two short addresses, and 16 more
    // for each IPv6 one. An empty address still takes 8 bytes after its tag, hence the same size
    // as IPv4.
    struct {
        const char *what;
        orv_net_addr_t login, logout;
        size_t size;
    } const cases[] = {
        {"ipv4 ipv4", ipv4_addr(), ipv4_addr(), 8836},
        {"ipv4 ipv6", ipv4_addr(), ipv6_addr(), 8852},
        {"ipv6 ipv4", ipv6_addr(), ipv4_addr(), 8852},
        {"ipv6 ipv6", ipv6_addr(), ipv6_addr(), ORV_IPS_OPSTATS_OTW_MAX},
        {"empty empty", orv_net_addr_t{}, orv_net_addr_t{}, 8836},
    };
    for (const auto &tc : cases) {
        SCOPED_TRACE(tc.what);
        auto o = sample(tc.login, tc.logout);
        bytes_t want = golden(*o);
        ASSERT_EQ(want.size(), tc.size);
        size_t size = 0;
        ASSERT_EQ(ORV_OK, orv_ips_opstats_t_get_size(o.get(), &size));
        EXPECT_EQ(size, tc.size);
        // The buffer is 8 bytes too long, so the written count must come from the record and not
        // from the capacity. The 0xEE fill exposes padding the encoder skips, since golden() has
        // zeros there.
        bytes_t got(tc.size + 8, 0xEE);
        size_t written = 0;
        ASSERT_EQ(ORV_OK, orv_codec_encode_into(&orv_ips_opstats_t_codec_desc, o.get(), got.data(), got.size(),
                                                &written));
        ASSERT_EQ(written, tc.size);
        got.resize(written);
        EXPECT_TRUE(got == want);
        // Runs only on a mismatch and reports the first differing offset, which can be looked up
        // against the offsets in golden().
        for (size_t i = 0; i < want.size() && got != want; i++)
            if (got[i] != want[i]) {
                ADD_FAILURE() << "first difference at byte " << i;
                break;
            }

        auto back = std::make_unique<orv_ips_opstats_t>();
        void *block = nullptr;
        // block_size starts at 7 so that the 0 expected below proves the decoder set it.
        size_t block_size = 7, read = 0;
        ASSERT_EQ(ORV_OK, orv_codec_decode(&orv_ips_opstats_t_codec_desc, want.data(), want.data() + want.size(),
                                           back.get(), &block, &block_size, &read));
        EXPECT_EQ(read, want.size());
        EXPECT_EQ(block_size, 0u);
        // This counter lies behind both addresses, so it comes back right only if the decoder
        // moved on by the length of each.
        EXPECT_EQ(back->nexus_isid_get_failure, o->nexus_isid_get_failure);
        EXPECT_EQ(back->last_logout_destination.type, tc.logout.type);
        EXPECT_EQ(0, memcmp(&back->r2t_to_data_usec_histo, &o->r2t_to_data_usec_histo, sizeof(orv_histo_t)));
    }
}

TEST(IpsOpstats, EveryTruncationIsRefusedWith2306)
{
    auto o = sample(ipv4_addr(), ipv6_addr());
    const bytes_t full = golden(*o);
    auto out = std::make_unique<orv_ips_opstats_t>();
    for (size_t len = 0; len < full.size(); len++) {
        /* A copy of exactly len bytes, so ASan sees any read past the end. */
        bytes_t cut(full.begin(), full.begin() + len);
        cut.shrink_to_fit();
        // An empty vector's data() may be null, so length 0 uses a real pointer with an equal end,
        // which tests a short input and not a null one.
        const orv_otw_t *in = len != 0 ? cut.data() : full.data();
        void *block = nullptr;
        size_t block_size = 0;
        ASSERT_EQ(ORV_E_CODEC_SHORT_DATA,
                  orv_codec_decode(&orv_ips_opstats_t_codec_desc, in, in + len, out.get(), &block, &block_size,
                                   nullptr))
            << "cut to " << len;
    }
    /* An address tag outside the union is refused too. */
    bytes_t bad = full;
    // Offset 84 holds the low byte of the login address tag. Its other three bytes are zero, so
    // the tag now reads as 7.
    bad[84] = 7;
    void *block = nullptr;
    size_t block_size = 0;
    EXPECT_EQ(ORV_E_CODEC_BAD_DISCRIMINATOR,
              orv_codec_decode(&orv_ips_opstats_t_codec_desc, bad.data(), bad.data() + bad.size(), out.get(), &block,
                               &block_size, nullptr));
}

// The markers all fit in one byte, so each must appear at the first byte of its little-endian
// field. The operation records start at 28; the one at index 29 has its last u64 at 28 + 56 * 29 +
// 48 = 1700, which puts the first histogram at 1708. Within the fourth histogram num_buckets is
// the final u32, at 4172.
TEST(IpsOpstats, DebugRecordHasItsFixedLayout)
{
    auto d = std::make_unique<orv_ips_debug_opstats_t>();
    memset((void *)d.get(), 0, sizeof(*d));
    d->sock_readv_fastpath_partial = 0x11;
    d->cmd_scsi_ext_prefetch.started = 0x22;
    d->sg_find_offset_w_index.cumulative_unsuccessful = 0x33;
    d->edtl_bytes_histo.count_exceeding_max = 0x44;
    d->bdtl_done_bytes_histo.num_buckets = 0x55;
    static_assert(sizeof(orv_ips_debug_opstats_t_otw_t) == ORV_IPS_DEBUG_OPSTATS_OTW_SIZE);
    bytes_t out(ORV_IPS_DEBUG_OPSTATS_OTW_SIZE);
    orv_ips_debug_opstats_t_marshall(d.get(), out.data());
    const orv_uint8_t *b = out.data();
    EXPECT_EQ(b[24], 0x11);
    EXPECT_EQ(b[28], 0x22);
    EXPECT_EQ(b[28 + 56 * 29 + 48], 0x33);
    EXPECT_EQ(b[1708], 0x44);
    EXPECT_EQ(b[1708 + 4176 * 3 + 4172], 0x55);

    // Replaces the marker values with a real histogram, so that the zeroing below can be seen to
    // drop the samples but keep the 10 buckets.
    orv_histo_create(&d->edtl_bytes_histo, 0, 1000, 0);
    orv_histo_add(&d->edtl_bytes_histo, 5);
    orv_ips_debug_opstats_zero(d.get(), 0);
    EXPECT_EQ(d->sock_readv_fastpath_partial, 0u);
    EXPECT_EQ(d->sg_find_offset_w_index.cumulative_unsuccessful, 0u);
    EXPECT_EQ(d->edtl_bytes_histo.count, 0u);
    EXPECT_EQ(d->edtl_bytes_histo.num_buckets, 10u);
}

TEST_F(IpsStat, PublishedDatasetReadsAndResetsKeepingHistogramLimits)
{
    orv_ips_opstats.sock_read_calls = 5;
    orv_ips_opstats.last_login_destination = ipv4_addr();
    orv_opstat_begin_op(nullptr, &orv_ips_opstats.login_cmd);
    orv_histo_add(&orv_ips_opstats.scsi_cmd_usec_histo, 100);
    void *data = nullptr;
    orv_rpc_arrdim_t size = 0;
    ASSERT_EQ(ORV_OK, orv_debug_data_read(ORV_DEBUG_DATA_READ_RESET, "orv_ips_opstats", &data, &size));
    // The size is the largest record's although this one, with an IPv4 and an empty address,
    // encodes to 8836 bytes.
    ASSERT_EQ(size, ORV_IPS_OPSTATS_OTW_MAX);
    const orv_uint8_t *b = (const orv_uint8_t *)data;
    EXPECT_EQ(b[0], 5);
    EXPECT_EQ(b[84], 1); /* IPv4 tag */
    EXPECT_EQ(b[size - 1], 0); /* a record shorter than the largest leaves zeros */
    // The reader hands over the buffer, which is freed here with the size it returned.
    orv_free(data, size, ORV_MEM_POOL_ID__ORV_MAIN);

    EXPECT_EQ(orv_ips_opstats.sock_read_calls, 0u);
    EXPECT_EQ(orv_ips_opstats.last_login_destination.type, 0u);
    EXPECT_EQ(orv_ips_opstats.login_cmd.successful, 0u);
    const orv_histo_t &h = orv_ips_opstats.scsi_cmd_usec_histo;
    EXPECT_EQ(h.count, 0u);
    EXPECT_EQ(h.min, 0u);
    EXPECT_EQ(h.max, 49999u);
    EXPECT_EQ(h.num_buckets, 10u);
    EXPECT_EQ(orv_ips_opstats.r2t_to_data_usec_histo.max, 1999u);
}

TEST_F(IpsStat, CountersCountAndPrintUpToTheRepositoryLevel)
{
    orv_ips_stat_repository_t *r = &orv_ips_stat_repository;
    // The repository is shared by the process, so the level is put back at the end. The checks in
    // between are EXPECTs because a failing ASSERT would return before that.
    const orv_ips_stat_level_t saved = r->level;
    r->level = ORV_IPS_STAT_LEVEL_SOME;
    // Counts from earlier tests may still be here, and the exact values below need a start from
    // zero.
    r->connection_attempts.val = r->bytes_out.val = 0;
    orv_ips_stat_count(&r->connection_attempts);
    orv_ips_stat_count(&r->bytes_out);
    EXPECT_EQ(r->connection_attempts.val, 1u);
    EXPECT_EQ(r->bytes_out.val, 0u);

    r->level = ORV_IPS_STAT_LEVEL_ALL;
    // Counted at the highest level used here, yet expected to be missing from the print.
    orv_ips_stat_count(&r->tx_sched_sends_exhausted);
    orv_test_log_capture cap;
    orv_ips_stat_print();
    std::string out = cap.out();
    // rfind with position 0 matches only at the start, so this is a prefix test.
    EXPECT_EQ(out.rfind("--- OrvIPS Statistics ---\n  bytes_out = ", 0), 0u) << out;
    EXPECT_NE(out.find("  connections_initiated = 0\n  connection_attempts = 1\n"), std::string::npos);
    EXPECT_EQ(out.find("tx_sched_sends_exhausted"), std::string::npos);
    EXPECT_NE(out.find("  tx_sched_write_switch_connection = 0\n"), std::string::npos);

    cap.clear();
    r->level = ORV_IPS_STAT_LEVEL_NONE;
    orv_ips_stat_print();
    EXPECT_EQ(cap.out(), "--- OrvIPS Statistics ---\n  unique_hosts = 0\n");
    r->level = saved;
}

TEST(IpsOpstats, LogLinesAlignEveryValueInOneColumn)
{
    auto o = sample(ipv4_addr(), ipv6_addr());
    orv_test_log_capture cap;
    orv_ips_opstats_t_log(ORV_LOG_INFO, 0, "", o.get());
    size_t lines = 0;
    for (const auto &e : cap.syslog()) {
        const std::string &t = e.text;
        if (t.rfind("sock_read_calls", 0) == 0 || t.rfind("initiator_write_callback_no_session_lock", 0) == 0 ||
            t.rfind("nexus_isid_get_failure", 0) == 0) {
            // Finds the first space after the name, then the first character that is not a space:
            // the value. The longest of the three names has 40 characters, which leaves two spaces
            // before column 42.
            EXPECT_EQ(t.find_first_not_of(' ', t.find(' ')), 42u) << t;
            lines++;
        }
    }
    // Fails if a name is no longer logged; without it the loop would pass by matching nothing.
    EXPECT_EQ(lines, 3u);
}

}  // namespace
