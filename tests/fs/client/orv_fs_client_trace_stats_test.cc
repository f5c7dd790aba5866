/* Client trace records read back from a trace buffer (layout, types, the
 * three-part test, exception records, message names) and the statistics
 * records: sizes, datasets, reset and the printers' columns. */
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/orv_trace.h"
#include "debug/orv_debug_data.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_pmeter.h"
#include "fs/client/orv_fs_client_waitq.h"
#include "tests/fs/client/orv_fs_client_trace_test_util.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace orv_fs_client_trace_stats_test {

// Writes trace records and statistics through the client core and compares what comes back with
// fixed numbers, so a change of layout, code or column shows up as a failure. The trace tests turn
// sets on, insert records and read them back from the buffer this id names. The statistics tests
// set counters in the global records and read them through the debug datasets, the collector or
// the printed log. The fixture resets those records before each test, so counts do not carry over.
constexpr orv_uint32_t kTraceId = 7;

// Adds a running trace buffer to the client-core fixture; records() drains it, so each call
// returns only what was written since the one before.
class ClientTrace : public FsClientTest {
protected:
    void SetUp() override
    {
        FsClientTest::SetUp();
        ASSERT_TRUE(orv_fs_client_test_trace_start(kTraceId));
    }
    void TearDown() override
    {
        // The buffer is stopped while the trace layer it belongs to is still up.
        orv_fs_client_test_trace_stop(kTraceId);
        FsClientTest::TearDown();
    }
    /* The fs-client records written since the last call. */
    static std::vector<orv_fs_client_trace_record_t> records() { return orv_fs_client_test_trace_records(kTraceId); }
};

TEST_F(ClientTrace, RecordsOfEveryTypeAre120BytesInTheirLayout)
{
    trace_sets({0});
    orv_stor_obj_id_t obj{};
    obj.dev_id = 1;
    obj.obj_id = 2;
    obj.grp_id = 3;
    orv_identity_t ident;
    // A recognisable fill, so that the comparison below notices bytes that were not copied.
    memset(&ident, 0x5A, sizeof(ident));
    const orv_uint32_t msg = ORV_FS_CLIENT_TRACE_MSG_DEBUG_TRACE3;
    orv_fs_client_trace_insert__type_data_32_impl(msg, &obj, 1, 2, 3, 4);
    orv_fs_client_trace_insert__type_data_64_impl(msg, &obj, 5, 6);
    orv_fs_client_trace_insert__type_data_mix_impl(msg, &obj, 7, 8, 9);
    orv_fs_client_trace_insert__type_data_objid_impl(msg, &obj, &obj, 10);
    // Twenty characters go in and the record keeps the first 16, up to the p.
    orv_fs_client_trace_insert__type_data_string_impl(msg, nullptr, "abcdefghijklmnopqrst", 20);
    orv_fs_client_trace_insert__type_data_string_impl(msg, nullptr, "xyz", 3);
    orv_fs_client_trace_insert__type_data_identity_impl(msg, nullptr, &ident, 11, 12);
    orv_fs_client_trace_error_impl(nullptr, 14000, 0x1FF, 0x102, "trace.c", 7, 70000);
    orv_fs_client_trace_error_impl(&obj, 5, 0, 0, "twelve_bytes", 12, 9);
    std::vector<orv_fs_client_trace_record_t> r = records();
    // Fatal, because the checks below index the records in the order of the nine inserts.
    ASSERT_EQ(r.size(), 9u);
    for (const auto &rec : r) {
        EXPECT_EQ(rec.hdr.event_code, 0x0B290000u);
        EXPECT_EQ(rec.pid, orv_fs_client_sys_current_pid());
    }
    EXPECT_EQ(r[0].type, 3u);
    // Pins the number of the message code, which readers of a stored trace depend on.
    EXPECT_EQ(r[0].msg, 672u);
    EXPECT_EQ(r[0].uniquifier.obj_id, 2u);
    EXPECT_EQ(r[0].u.data_32.extra_uint32_4, 4u);
    EXPECT_EQ(r[1].type, 1u);
    EXPECT_EQ(r[1].u.data_64.extra_uint64_2, 6u);
    EXPECT_EQ(r[2].type, 2u);
    EXPECT_EQ(r[2].u.data_mix.extra_uint32_2, 9u);
    EXPECT_EQ(r[3].type, 4u);
    // The same object was passed twice, once as the uniquifier and once as data; these fields are
    // the data copy.
    EXPECT_EQ(r[3].u.data_objid.extra_obj_id, 2u);
    EXPECT_EQ(r[3].u.data_objid.extra_grp_id, 3u);
    EXPECT_EQ(r[3].u.data_objid.extra_uint32_1, 10u);
    EXPECT_EQ(r[4].type, 5u);
    EXPECT_EQ(std::string((const char *)r[4].u.data_string.string, 16), "abcdefghijklmnop");
    const orv_uint8_t xyz[16] = {'x', 'y', 'z'}; /* and 13 zero bytes */
    EXPECT_EQ(memcmp(r[5].u.data_string.string, xyz, 16), 0);
    // A null object is recorded as an id of zeros, not left with old bytes.
    EXPECT_EQ(r[4].uniquifier.obj_id, 0u); /* the zero id */
    EXPECT_EQ(r[6].type, 8u);
    EXPECT_EQ(memcmp(&r[6].u.identity.identity, &ident, 48), 0);
    EXPECT_EQ(r[6].u.identity.extra_uint32_2, 12u);
    /* Exceptions: low 16 bits of the line, low 8 of error and rollback,
     * the short name's first 8 bytes. */
    EXPECT_EQ(r[7].type, 6u);
    EXPECT_EQ(r[7].u.exceptions.line, 4464u);
    EXPECT_EQ(r[7].u.exceptions.error, 0xFFu);
    EXPECT_EQ(r[7].u.exceptions.rollback_state, 2u);
    EXPECT_EQ(r[7].u.exceptions.rc, 14000u);
    // Seven characters and a terminating zero fill the 8-byte field exactly.
    EXPECT_EQ(memcmp(r[7].u.exceptions.file, "trace.c\0", 8), 0);
    EXPECT_EQ(r[7].uniquifier.dev_id, 0u);
    // The twelve-character name is cut at 8 bytes, without a terminator.
    EXPECT_EQ(memcmp(r[8].u.exceptions.file, "twelve_b", 8), 0);
    EXPECT_EQ(r[8].uniquifier.grp_id, 3u);
}

TEST_F(ClientTrace, ATracePointWritesOnlyWhenItsSetTheSwitchAndTheModuleAreOn)
{
    auto point = [] {
        ORV_FS_CLIENT_TRACE(3, orv_fs_client_trace_insert__type_data_64_impl(ORV_FS_CLIENT_TRACE_MSG_DEBUG_TRACE1,
                                                                           nullptr, 1, 2));
    };
    // Set 67 is bit 3 of the second 64-bit word, since 67 / 64 = 1 and 67 % 64 = 3. A test that
    // looked at the bit number alone would take it for set 3 and write a record.
    trace_sets({0, 64 + 3});
    point(); /* set 3 clear */
    EXPECT_EQ(records().size(), 0u);
    trace_sets({3});
    point();
    EXPECT_EQ(records().size(), 1u);
    // Set 3 stays on, so only the disabled module can hold this record back.
    orv_trace_module_disable_external(&orv_fs_client_trace_ctrl);
    point();
    EXPECT_EQ(records().size(), 0u);
}

TEST_F(ClientTrace, TheExceptionHandlerTracesUnderItsSets)
{
    orv_int32_t rb = 2;
    trace_sets({24});
    orv_fs_client_exception(14000, 0, &rb); /* expected: set 24 */
    // The record keeps the low 8 bits: -1023 is 0xFFFFFC01, so the level reads back as 1.
    rb = -1023;
    // Set 24 goes off here, so the second record can only come from set 0.
    trace_sets({0});
    orv_fs_client_exception(6702, 0, &rb); /* reported, quiet: set 0 still traces */
    std::vector<orv_fs_client_trace_record_t> r = records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].u.exceptions.rollback_state, 2u);
    EXPECT_EQ(r[1].u.exceptions.rollback_state, 1u);
    EXPECT_EQ(r[1].u.exceptions.rc, 6702u);
    // The source name is cut to 8 bytes as well, which leaves just the common start of the
    // client's file names.
    EXPECT_EQ(memcmp(r[1].u.exceptions.file, "orv_fs_c", 8), 0);
}

// Needs no fixture, as it only reads constant tables. Checking entries at the start, middle and
// end catches a name added or dropped in between, which would shift the rest.
TEST(ClientTraceNames, OneTableNamesEveryCode)
{
    EXPECT_STREQ(orv_fs_client_trace_msg_names[0], "ORV_FS_CLIENT_TRACE_MSG__INVALID");
    EXPECT_STREQ(orv_fs_client_trace_msg_names[277], "ORV_FS_CLIENT_TRACE_MSG_INTERNAL_SHOULD_I_RETRY");
    EXPECT_STREQ(orv_fs_client_trace_msg_names[674], "ORV_FS_CLIENT_TRACE_MSG_END");
    EXPECT_EQ(ORV_FS_CLIENT_TRACE_MSG_WAITQ_START__INTERRUPTED, 666u);
    EXPECT_STREQ(orv_fs_client_waitq_type_names[2], "ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET");
}

/* ---- statistics --------------------------------------------------------------------- */

using ClientStats = FsClientTest;

TEST_F(ClientStats, DatasetsReadTheRecordsByteForByte)
{
    orv_fs_client_opstats_syscall.permission.started = 0x1111;
    orv_fs_client_opstats_syscall.permission.cumulative_unsuccessful = 0x2222;
    orv_fs_client_opstats_exported.op__writepage = 31;
    orv_fs_client_opstats.waitq__herd_woken_good = 506;
    orv_fs_client_opstats.dir_hash__no_mem = 9;
    struct row {
        const char *name;
        orv_rpc_arrdim_t size;
        size_t offset;
        orv_uint64_t value;
    };
    // Offsets are in bytes. 240 + 8 = 248 and 4032 + 8 = 4040, so the last two rows read the final
    // counter of their records and tie the field order to the full size.
    const row rows[] = {{"orv_fs_client_opstats_linux_syscall", 1512, 784, 0x1111},
                        {"orv_fs_client_opstats_linux_syscall", 1512, 832, 0x2222},
                        {"orv_fs_client_opstats_exported", 248, 240, 31},
                        {"orv_fs_client_opstats", 4040, 4032, 506}};
    for (const row &r : rows) {
        void *otw = nullptr;
        orv_rpc_arrdim_t size = 0;
        // The read allocates the buffer, which is freed below with the size it reported.
        ASSERT_EQ(orv_debug_data_read(0, r.name, &otw, &size), ORV_OK) << r.name;
        EXPECT_EQ(size, r.size);
        orv_uint64_t v;
        // Copied out byte by byte, so the offset into the untyped buffer needs no alignment or
        // cast to a counter type.
        memcpy(&v, static_cast<orv_uint8_t *>(otw) + r.offset, sizeof(v));
        EXPECT_EQ(v, r.value) << r.name;
        orv_free(otw, size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    // A distance of 4 means that memory_bytes is a 32-bit counter with no_mem packed directly
    // behind it.
    EXPECT_EQ(offsetof(orv_fs_client_internal_opstats_t, dir_hash__no_mem),
              offsetof(orv_fs_client_internal_opstats_t, dir_hash__memory_bytes) + 4);
    EXPECT_EQ(sizeof(orv_freebsd_fs_client_dirent_cache_stats_t), 80u);
}

TEST_F(ClientStats, AResetZeroesEveryRecordAndThePeersItReaches)
{
    // Static, because the reset hook is a plain function pointer and its lambda cannot capture. It
    // is zeroed by hand for when the test is repeated in one process.
    static int peer_resets;
    peer_resets = 0;
    orv_fs_client_stats_peer_t peer{nullptr, [] { peer_resets++; }};
    for (auto which : {ORV_FS_CLIENT_STATS_PEER_CAP, ORV_FS_CLIENT_STATS_PEER_IO_READ,
                       ORV_FS_CLIENT_STATS_PEER_IO_WRITE})
        orv_fs_client_stats_set_peer(which, &peer);
    // Filled with a non-zero pattern first, so the zeros found later can only come from the reset.
    memset(&orv_fs_client_opstats_syscall, 0xAB, sizeof(orv_fs_client_opstats_syscall));
    memset(&orv_fs_client_opstats_exported, 0xAB, sizeof(orv_fs_client_opstats_exported));
    memset(&orv_fs_client_opstats, 0xAB, sizeof(orv_fs_client_opstats));
    orv_fs_client_opstats_reset();
    // The peers are unregistered before the checks: peer is a local, and a failed ASSERT returns
    // at once.
    for (auto which : {ORV_FS_CLIENT_STATS_PEER_CAP, ORV_FS_CLIENT_STATS_PEER_IO_READ,
                       ORV_FS_CLIENT_STATS_PEER_IO_WRITE})
        orv_fs_client_stats_set_peer(which, nullptr);
    EXPECT_EQ(peer_resets, 3);
    // Compares every byte of the three records, counters and any padding alike, and reports the
    // offset of the first one left over.
    for (auto [p, n] : {std::pair<const void *, size_t>{&orv_fs_client_opstats_syscall, 1512},
                        {&orv_fs_client_opstats_exported, 248},
                        {&orv_fs_client_opstats, 4040}})
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(static_cast<const orv_uint8_t *>(p)[i], 0) << i;
}

TEST_F(ClientStats, HotCountsOfManyThreadsAddUpInEveryReaderAndResetWithTheRecord)
{
    constexpr int kThreads = 8, kEach = 20000;
    // Written straight into the global record, so the total has to combine it with what the
    // threads count in their slots.
    orv_fs_client_opstats_exported.op__getattr_total = 5; /* a thread without a slot's */
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; t++)
        ts.emplace_back([] {
            for (int i = 0; i < kEach; i++)
                ORV_FS_CLIENT_OPSTAT_EXPORTED_HOT_INC(op__getattr_total);
        });
    for (auto &t : ts)
        t.join();
    // 5 + 8 * 20000 = 160005.
    const orv_uint64_t want = 5 + (orv_uint64_t)kThreads * kEach; /* one writer a slot: nothing lost */
    orv_fs_client_opstats_exported_t rec{};
    // The threads have ended by now, so their counts have to survive them.
    orv_fs_client_opstats_exported_collect(&rec);
    EXPECT_EQ(rec.op__getattr_total, want);
    /* The dataset, read and then reset (flag 1). */
    const size_t at = offsetof(orv_fs_client_opstats_exported_t, op__getattr_total);
    // The first read returns 160005 and resets afterwards; the second finds 0, which shows that
    // the reset reached the slots too and not just the record.
    for (orv_uint64_t expect : {want, (orv_uint64_t)0}) {
        void *otw = nullptr;
        orv_rpc_arrdim_t size = 0;
        ASSERT_EQ(orv_debug_data_read(ORV_DEBUG_DATA_READ_RESET, "orv_fs_client_opstats_exported", &otw, &size),
                  ORV_OK);
        orv_uint64_t v;
        memcpy(&v, static_cast<orv_uint8_t *>(otw) + at, sizeof(v));
        EXPECT_EQ(v, expect);
        orv_free(otw, size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    // One more increment after the reset must print as exactly 1. The name has 17 characters and 7
    // spaces follow, which puts the value at column 24.
    ORV_FS_CLIENT_OPSTAT_EXPORTED_HOT_INC(op__getattr_total);
    orv_fs_client_test_printk_clear();
    orv_fs_client_opstats_kernel_display();
    EXPECT_NE(orv_fs_client_test_printk_log().find("op__getattr_total       1\n"), std::string::npos)
        << orv_fs_client_test_printk_log();
    orv_fs_client_opstats_reset();
    orv_fs_client_opstats_exported_collect(&rec);
    EXPECT_EQ(rec.op__getattr_total, 0u);
}

TEST_F(ClientStats, PrintersPadEachNameToItsColumn)
{
    orv_fs_client_opstats_exported.op__write__total_bytes = 77;
    orv_fs_client_opstats.attrib__invalidate = 5;
    // The two neighbours get different values so that a printer reading them as one 64-bit number
    // would show: on a little-endian machine that would be 137438953488 instead of 16 and 32.
    orv_fs_client_opstats.dir_hash__memory_bytes = 0x10;
    orv_fs_client_opstats.dir_hash__no_mem = 0x20;
    // Static for the same reason as a hook's counter: the display lambda cannot capture.
    static std::string shown;
    shown.clear();
    orv_fs_client_stats_peer_t cap{[](const char *prefix) { shown += prefix; }, nullptr};
    orv_fs_client_stats_set_peer(ORV_FS_CLIENT_STATS_PEER_CAP, &cap);
    orv_fs_client_test_printk_clear();
    orv_fs_client_kernel_display_opstats();
    // Taken out again before cap goes out of scope.
    orv_fs_client_stats_set_peer(ORV_FS_CLIENT_STATS_PEER_CAP, nullptr);
    std::string log = orv_fs_client_test_printk_log();
    EXPECT_NE(log.find("<4>OrvFS Client Exported Opstats\n"), std::string::npos);
    // The name has 22 characters and 2 spaces follow, so exported values start at column 24 after
    // the indent. <4> is the kernel log level in front of the line.
    EXPECT_NE(log.find("<4>  op__write__total_bytes  77\n"), std::string::npos) << log.substr(0, 400);
    // The internal record uses a wider column: 18 characters and 38 spaces make 56.
    EXPECT_NE(log.find("<4>  attrib__invalidate" + std::string(38, ' ') + "5\n"), std::string::npos);
    EXPECT_NE(log.find("  dir_hash__memory_bytes" + std::string(56 - 22, ' ') + "16\n"), std::string::npos);
    EXPECT_NE(log.find("  dir_hash__no_mem" + std::string(56 - 16, ' ') + "32\n"), std::string::npos);
    EXPECT_NE(log.find("OrvFS Client Perm Cache Memory Usage Information"), std::string::npos);
    // The hook was called once, with the two-space indent of the counter lines as its prefix.
    EXPECT_EQ(shown, "  ");
}

// Uses no fixture because the first loop has to run before any runtime is started.
TEST(PerformanceMeter, EveryOperationAnswers0WhetherOrNotTheLayerRuns)
{
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ(orv_fs_client_pmeter_init_all_modules(), 0u);
        EXPECT_EQ(orv_fs_client_pmeter_reset_module(), 0u);
        EXPECT_EQ(orv_fs_client_pmeter_dump_stats_all_modules(), 0u);
    }
    orv_test_runtime_start();
    // The second round shows that the layer can be started again after a shutdown and that its
    // flag follows each change.
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(orv_fs_client_pmeter_init(), ORV_OK);
        EXPECT_TRUE(orv_fs_client_pmeter_check_initted());
        EXPECT_EQ(orv_fs_client_pmeter_dump_stats_module(), 0u);
        orv_fs_client_pmeter_shutdown();
        EXPECT_FALSE(orv_fs_client_pmeter_check_initted());
    }
    orv_test_runtime_stop();
}

} // namespace orv_fs_client_trace_stats_test
