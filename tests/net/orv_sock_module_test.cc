/* The socket module's counted start and stop, the pool-size option, the
 * socket trace and the background reclaim. */
#include <string.h>

#include <string>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_getopt.h"
#include "common/orv_getopt_auto.h"
#include "common/orv_trace.h"
#include "common/orv_trace_format.h"
#include "net/generic/orv_sock_generic.h"
#include "net/orv_sock_trace.h"
#include "tests/common/orv_trace_test_util.h"
#include "tests/net/orv_sock_test_util.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_build.h"

namespace {

// Starts and stops the socket module under different pool sizes, options and failing allocations,
// and checks that a refused start leaves it stopped. The pool size, the reclaim switch and the
// start count are process-wide, so a test sets what it needs before the start, matches each
// successful start with a stop, and puts back settings that would disturb others. The trace tests
// switch the module's tracing on around a single call, then collect the buffer and decode its
// records.
TEST(SockModule, CountedStartAndStop)
{
    orv_sock_set_thpool_size(2);
    ASSERT_EQ(ORV_OK, orv_sock_init());
    ASSERT_EQ(ORV_OK, orv_sock_init());
    orv_sock_shutdown();
    // Two starts and one stop leave one start outstanding, so the pool must still have its 2
    // threads and sockets must still work.
    EXPECT_TRUE(orv_sock_check_initted());
    EXPECT_EQ(2u, orv_sock_global_info.npool);
    orv_socket_t s = -1;
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &s));
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    orv_sock_shutdown();
    EXPECT_FALSE(orv_sock_check_initted());
    EXPECT_FALSE(orv_sock_is_initted);
}

TEST(SockModule, PoolSize)
{
    orv_uint32_t saved = 0;
    orv_sock_get_thpool_size(&saved);
    orv_sock_set_thpool_size(3);
    orv_sock_set_thpool_size(0); /* ignored */
    orv_uint32_t n = 0;
    orv_sock_get_thpool_size(&n);
    EXPECT_EQ(3u, n);

    /* Options set up but never applied leave a size of 0: the start fails
     * and nothing stays started. */
    orv_net_auto_opts.npool = 0;
    EXPECT_EQ(ORV_E_SOCK_NO_THREADS, orv_sock_init());
    EXPECT_FALSE(orv_sock_check_initted());
    orv_net_auto_opts.npool = saved;
    // With the size back the start passes, so the refused one left nothing in its way.
    ASSERT_EQ(ORV_OK, orv_sock_init());
    orv_sock_shutdown();
}

/* The two options through a program's own option set: set up but not
 * applied refuses to start; applied, their values reach the pool. */
TEST(SockModule, OptionsReachThePool)
{
    orv_uint32_t saved = 0;
    orv_sock_get_thpool_size(&saved);
    // The argument strings below live for one pass of the loop, so the program name is put back at
    // the end and cannot be left pointing into them.
    char *saved_prog = orv_progname;
    struct case_t {
        std::vector<std::string> args;
        orv_uint32_t npool;
        orv_bool_t hb;
    } cases[] = {
        {{}, 7, ORV_FALSE},
        {{"--sock-thpool-size=3", "--sock-thpool-hb-dedicated=on"}, 3, ORV_TRUE},
    };
    for (const case_t &c : cases) {
        std::vector<std::string> words = {"prog"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char *> argv;
        // Taken by reference, because argv must point into the strings held by words; words may
        // not change from here until the set is destroyed.
        for (auto &w : words)
            argv.push_back(w.data());
        // The closing null is not counted: the second case passes a count of 3 with 4 entries in
        // argv.
        argv.push_back(nullptr);
        orv_optset_t set{};
        orv_optset_init(&set, (int)words.size(), argv.data());
        for (const char *name : {"sock-thpool-size", "sock-thpool-hb-dedicated"}) {
            orv_option_t *opt = orv_optset_find_option(&set, name, (int)strlen(name), 0);
            ASSERT_NE(nullptr, opt) << name;
            EXPECT_TRUE(opt->advanced) << name;
        }
        // The second pass must be refused as well, although the first one left a usable size of 7:
        // setting up the options has to clear it.
        EXPECT_EQ(ORV_E_SOCK_NO_THREADS, orv_sock_init()) << "set up, not applied";
        EXPECT_FALSE(orv_sock_check_initted());

        orv_getopt_parse_only(&set, nullptr, nullptr, (int)words.size(), argv.data());
        // Parsing leaves the values in the set; this step carries them to orv_net_auto_opts, and
        // it has to come before the start for the pool to get them.
        orv_getopt_net_apply_auto(set.auto_opts);
        EXPECT_EQ(c.npool, orv_net_auto_opts.npool);
        EXPECT_EQ(c.hb, orv_net_auto_opts.dedicated_hb_thread);
        ASSERT_EQ(ORV_OK, orv_sock_init());
        EXPECT_EQ(c.npool, orv_sock_global_info.npool);
        orv_sock_shutdown();
        orv_optset_destroy(&set);
    }
    orv_progname = saved_prog;
    // The second case leaves a size of 3 and the flag on; later tests get the saved size and the
    // flag off.
    orv_net_auto_opts = {saved, ORV_FALSE};
}

TEST(SockModule, StartUnwindsWhenAnAllocationFails)
{
    orv_sock_set_thpool_size(2);
    /* Fail each allocation of the start in turn until one start passes. */
    bool passed = false;
    // n picks the allocation that fails, counted from 1. If a start makes 12 allocations and needs
    // them all, n = 1 to 12 are refused and n = 13 passes, which ends the loop. The limit keeps a
    // start that never passes from looping forever; it then fails the last check.
    for (unsigned n = 1; n < 400 && !passed; n++) {
        orv_status_t st;
        {
            // The inner block confines the failure to the start, so the checks and the shutdown
            // after it allocate normally.
            orv_test_mem_fail_at fail(n);
            st = orv_sock_init();
        }
        if (st == ORV_OK) {
            passed = true;
            orv_sock_shutdown();
        } else {
            EXPECT_FALSE(orv_sock_check_initted()) << n;
        }
    }
    EXPECT_TRUE(passed);
}

/* Sockets named by their descriptors, and the socket table's calls. */
class SockTrace : public orv_test_trace::Fixture {
protected:
    void SetUp() override
    {
        // GoogleTest runs TearDown even when SetUp skips, so the base class is set up before the
        // skip can end this method.
        orv_test_trace::Fixture::SetUp();
        ORV_TEST_USER_BUILD_ONLY("the socket table");
    }
};

TEST_F(SockTrace, ReadWritesOneRwRecord)
{
    ORV_TEST_SKIP_ON_SIM("reads a system socket pair through the layer");
    // The number 40 ties the create, activate and collect calls to one trace; the next test uses
    // 41.
    orv_trace_params_t p = orv_test_trace::collect_first(40, 65536);
    ASSERT_EQ(ORV_OK, orv_trace_create(&p, nullptr));
    orv_sock_set_thpool_size(2);
    ASSERT_EQ(ORV_OK, orv_sock_init());
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    char buf[100];
    memset(buf, 'q', sizeof(buf));
    ASSERT_EQ(100, write(fds[1], buf, sizeof(buf)));

    orv_trace_set_t events;
    memset(&events, 0, sizeof(events));
    events.words[0] = ORV_SOCK_TRACE_EVENTS;
    // Switched on only now, after the start and the plain write, and off again right after the
    // read, so that the buffer holds the read's record and nothing else.
    orv_trace_module_maybe_activate(&orv_sock_trace_ctrl, 40, &events);
    // The layer's socket is the system descriptor itself, so one made by socketpair can be read
    // through the layer, and the record's sock_id can be compared with it.
    orv_socket_t s = fds[0];
    orv_uint32_t n = 0;
    ASSERT_EQ(ORV_OK, orv_sock_sys_read(&s, buf, sizeof(buf), &n));
    EXPECT_EQ(100u, n);
    orv_trace_module_disable_external(&orv_sock_trace_ctrl);

    orv_status_t st;
    std::vector<orv_uint8_t> d = orv_test_trace::collect(40, 65536, 0, &st);
    ASSERT_EQ(sizeof(orv_sock_tracerec_t), d.size());
    orv_sock_tracerec_t rec;
    // Copied out because the byte vector does not promise the record's alignment.
    memcpy(&rec, d.data(), sizeof(rec));
    EXPECT_EQ(0x05000000u + ORV_SOCK_EV_RW, rec.hdr.event_code);
    EXPECT_EQ((orv_uint32_t)fds[0], rec.sock_id);
    EXPECT_EQ(1u, rec.datavmo_1);
    EXPECT_EQ(100u, rec.datavmo_2);
    close(fds[0]);
    close(fds[1]);
    orv_sock_shutdown();
}

/* Trace points 16 and 17: every traced call writes an entry record, then
 * its elapsed time and a return record, nested calls inside. */
TEST_F(SockTrace, CallsWriteEntryElapsedAndReturnRecords)
{
    orv_trace_params_t p = orv_test_trace::collect_first(41, 65536);
    ASSERT_EQ(ORV_OK, orv_trace_create(&p, nullptr));
    orv_sock_set_thpool_size(2);
    ASSERT_EQ(ORV_OK, orv_sock_init());
    orv_socket_t s = -1;
    // Created before tracing is switched on, so its own calls leave no records.
    ASSERT_EQ(ORV_OK, orv_sock_sys_socket_create(ORV_NET_ADDR_TYPE_IPV4, &s));

    orv_trace_set_t points;
    memset(&points, 0, sizeof(points));
    points.words[0] = ORV_SOCK_TRACE_ETIME | ORV_SOCK_TRACE_CALLS;
    orv_trace_module_maybe_activate(&orv_sock_trace_ctrl, 41, &points);
    orv_uint32_t flags = 0;
    ASSERT_EQ(ORV_OK, orv_sock_generic_get_flags(&s, 0, &flags));
    orv_trace_module_disable_external(&orv_sock_trace_ctrl);

    orv_status_t st;
    std::vector<orv_uint8_t> d = orv_test_trace::collect(41, 65536, 0, &st);
    auto code = [](orv_uint32_t type, orv_uint32_t op) {
        return orv_trace_event_code(type, ORV_SOCK_TRACE_MODULE, op);
    };
    /* (event code, ctime flags: 1 entry, 2 return, 0 for an elapsed time);
     * the dispatch thread's own passes are left out. */
    auto ours = [](orv_uint32_t event_code) {
        // The operation is in the low 16 bits of the code; the type, tested below, is in the top
        // 8.
        orv_uint32_t op = event_code & 0xFFFFu;
        return op == ORV_SOCK_OP_GET_FLAGS || op == ORV_SOCK_OP_MATCHFUNC;
    };
    std::vector<std::pair<orv_uint32_t, orv_uint32_t>> got;
    // Records of two sizes lie end to end. Both begin with the same header, so it is read first
    // and its type decides which record to copy and how far to step.
    for (size_t off = 0; off + sizeof(orv_trace_rec_header_t) <= d.size();) {
        orv_trace_rec_header_t h;
        memcpy(&h, d.data() + off, sizeof(h));
        if ((h.event_code >> 24) == ORV_TRACE_CODE_CTIME) {
            orv_trace_ctime_t c;
            memcpy(&c, d.data() + off, sizeof(c));
            if (ours(h.event_code))
                got.emplace_back(h.event_code, c.flags);
            off += sizeof(c);
        } else {
            // The step for any other type is unknown, so the test ends here instead of reading the
            // rest from a wrong offset.
            ASSERT_EQ((orv_uint32_t)ORV_TRACE_CODE_ETIME, h.event_code >> 24);
            if (ours(h.event_code))
                got.emplace_back(h.event_code, 0u);
            off += sizeof(orv_trace_etime_tracerec_t);
        }
    }
    // GET_FLAGS calls MATCHFUNC, so the inner call's 1, 0, 2 sits between the outer call's 1 and
    // its closing 0, 2. The comparison is by order as well as content.
    const std::vector<std::pair<orv_uint32_t, orv_uint32_t>> want = {
        {code(ORV_TRACE_CODE_CTIME, ORV_SOCK_OP_GET_FLAGS), 1u},
        {code(ORV_TRACE_CODE_CTIME, ORV_SOCK_OP_MATCHFUNC), 1u},
        {code(ORV_TRACE_CODE_ETIME, ORV_SOCK_OP_MATCHFUNC), 0u},
        {code(ORV_TRACE_CODE_CTIME, ORV_SOCK_OP_MATCHFUNC), 2u},
        {code(ORV_TRACE_CODE_ETIME, ORV_SOCK_OP_GET_FLAGS), 0u},
        {code(ORV_TRACE_CODE_CTIME, ORV_SOCK_OP_GET_FLAGS), 2u},
    };
    EXPECT_EQ(want, got);
    EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&s));
    orv_sock_shutdown();
}

TEST(SockModule, BackgroundReclaimRunsOnThePool)
{
    // Set before the start, after which the background reclaim must report itself enabled.
    orv_generic_freelist_reclaim_mem__enabled = ORV_TRUE;
    orv_sock_set_thpool_size(2);
    ASSERT_EQ(ORV_OK, orv_sock_init());
    ASSERT_TRUE(orv_sock_freelist_mem_reclaim_backgrounded__enabled);
    /* Returns at once; a second request while one runs is ignored. */
    EXPECT_EQ(0u, orv_sock_freelist_mem_reclaim_backgrounded(nullptr, 4096, 1));
    // The expected result is 0 whether the first round is still running or has already ended, so
    // the check does not depend on timing.
    EXPECT_EQ(0u, orv_sock_freelist_mem_reclaim_backgrounded(nullptr, 4096, 1));
    /* The stop waits for the round in flight. */
    orv_sock_shutdown();
    EXPECT_FALSE(orv_sock_freelist_mem_reclaim_backgrounded__in_progress);
    // The switch is process-wide, so it goes off again for the tests that follow.
    orv_generic_freelist_reclaim_mem__enabled = ORV_FALSE;
}

} // namespace
