/* Context ids and the behaviour of the typed record writers. */
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_sched_trace.h"
#include "common/orv_thread_ctxid.h"
#include "common/orv_trace_records.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/support/orv_test_log.h"

// Declared here so that ContextIds can place the process-wide counter right at its wrap instead of
// drawing 2^60 ids.
extern std::atomic<orv_thread_ctxid_t> orv_thread_ctxid_internal_counter;

using namespace orv_test_trace;

namespace {

// Overrides no settings, so each test runs on the defaults, with a facility started just before it
// and stopped after it.
class TraceWriters : public Fixture {};

TEST_F(TraceWriters, ContextIds)
{
    // Holds only while nothing earlier in the process has drawn an id or moved the counter.
    EXPECT_EQ(orv_thread_ctxid_new(), 1u);
    EXPECT_EQ(orv_thread_ctxid_new(), 2u);
    /* An id whose low 60 bits are 0 is never handed out; the top bits are
     * cleared. */
    orv_thread_ctxid_internal_counter = 0x1000000000000000ull;
    EXPECT_EQ(orv_thread_ctxid_new(), 1u);
    // The counter holds the next candidate: its low 60 bits are handed out as 0x0FFF...F, and the
    // step to 0x3000...0 then has low bits 0, which is skipped in favour of 1.
    orv_thread_ctxid_internal_counter = 0x2FFFFFFFFFFFFFFFull;
    EXPECT_EQ(orv_thread_ctxid_new(), 0x0FFFFFFFFFFFFFFFull);
    EXPECT_EQ(orv_thread_ctxid_new(), 1u);

    // The context id belongs to the thread, so a new thread starts at 0 and leaves the test's own
    // thread untouched. Lowered priority is bit 62 of the id, which is why it needs a nonzero id
    // to sit on.
    std::thread([] {
        orv_thread_ctxid_t id = 99;
        orv_thread_ctxid_get(&id);
        EXPECT_EQ(id, 0u);
        orv_thread_ctxid_lower_priority();
        orv_thread_ctxid_get(&id);
        EXPECT_EQ(id, 0u) << "no context: nothing to lower";
        EXPECT_TRUE(orv_thread_ctxid_is_high_priority());
        orv_thread_ctxid_set(0x42);
        orv_thread_ctxid_lower_priority();
        orv_thread_ctxid_get(&id);
        EXPECT_EQ(id, 0x42u | (1ull << 62));
        EXPECT_FALSE(orv_thread_ctxid_is_high_priority());
    }).join();
}

TEST_F(TraceWriters, SchedRecordsCarryGivenOrOwnContext)
{
    orv_trace_params_t p = collect_first(30, 4096);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    ASSERT_EQ(orv_sched_trace_init(), ORV_OK);
    /* Disabled: nothing is written. */
    _orv_sched_trace_alt_dispatch(1, 0x1, 1, 0, nullptr, 0, 0, 0);
    orv_trace_module_maybe_activate(&orv_trace_mod_sched, 30, &orv_trace_default_trace_sets[0].ptms_sets);
    _orv_sched_trace_alt_dispatch(1, 0x1, 1, 0x77, nullptr, 0, 0, 0);
    _orv_sched_trace_alt_dispatch(1, 0x2, 1, 0x77, nullptr, 0, 0, 0); /* mask misses the sets */
    // Passing context 0 makes the writer take the calling thread's id, here 0x55; the call above
    // gave 0x77 explicitly.
    std::thread([] {
        orv_thread_ctxid_set(0x55);
        _orv_sched_trace_sockcb_dispatch(2, 0x1, 2, 0, nullptr, 1, 2, 3, 4, 5);
    }).join();
    orv_status_t st;
    std::vector<orv_uint8_t> d = collect(30, 4096, 0, &st);
    // Exactly two records, of 72 and 80 bytes: neither the call before activation nor the one with
    // mask 0x2 left anything. The context sits 16 bytes into each record, so the second is read at
    // 72 + 16.
    ASSERT_EQ(d.size(), 72u + 80);
    orv_uint64_t c1, c2;
    memcpy(&c1, d.data() + 16, 8);
    memcpy(&c2, d.data() + 72 + 16, 8);
    EXPECT_EQ(c1, 0x77u);
    EXPECT_EQ(c2, 0x55u);
    orv_sched_trace_shutdown();
    EXPECT_EQ(orv_trace_mod_sched.tmc_name, nullptr);
}

TEST_F(TraceWriters, OversizedPrintfIsDroppedAndLoggedOnceIn51)
{
    orv_trace_params_t p = collect_first(31, 200000);
    ASSERT_EQ(orv_trace_create(&p, nullptr), ORV_OK);
    std::string text(70000, 'x');
    orv_uint32_t fmt = orv_trace_printf_format(ORV_TRACE_ARG_STRING);
    orv_test_log_capture cap;
    /* Run up to the first logged failure, then count to the next. */
    int calls = 0;
    // The count of suppressed failures may start anywhere in its cycle, so the loop first finds a
    // logged call. A cycle is 51 calls, so the limit of 100 is enough and still ends the loop if
    // logging fails.
    while (cap.syslog().empty() && calls < 100) {
        orv_trace_printf("w.cc", 3, 31, 0, fmt, text.c_str());
        calls++;
    }
    ASSERT_EQ(cap.syslog().size(), 1u);
    EXPECT_EQ(cap.syslog()[0].text,
              "orv_trace (printf): macro args too big for macro at w.cc:3, item(0) size = 17501, remaining = 16367\n");
    // Fifty failures stay silent and the 51st logs again.
    for (int i = 0; i < 50; i++)
        orv_trace_printf("w.cc", 3, 31, 0, fmt, text.c_str());
    EXPECT_EQ(cap.syslog().size(), 1u);
    orv_trace_printf("w.cc", 3, 31, 0, fmt, text.c_str());
    EXPECT_EQ(cap.syslog().size(), 2u);
    orv_status_t st;
    // The buffer has room for 200000 bytes, so it is the limit on one record, not a full buffer,
    // that drops the text.
    EXPECT_TRUE(collect(31, 200000, 0, &st).empty());
}

TEST_F(TraceWriters, SyncCallLogsOncePerRunOfFailures)
{
    orv_test_log_capture cap;
    _orv_trace_sync_call(77, 1, "a", nullptr, ORV_TRUE);
    _orv_trace_sync_call(77, 1, "a", nullptr, ORV_FALSE);
    EXPECT_EQ(cap.syslog().size(), 1u);
    // The call on id 1 ends the run of failures, so the next failure on id 77 is logged anew.
    _orv_trace_sync_call(1, 1, "a", nullptr, ORV_TRUE);
    _orv_trace_sync_call(77, 1, "a", nullptr, ORV_TRUE);
    ASSERT_EQ(cap.syslog().size(), 2u);
    // rfind from position 0 can match only at the start, which makes this a prefix test and leaves
    // the data part unchecked.
    EXPECT_EQ(cap.syslog()[1].text.rfind("trace: id 77: trace insertion failure, data=", 0), 0u);
}

} // namespace
