/*
 * The debug service as an operator's tool sees it: a running callback
 * listener called through the client side generated from the debug set's
 * table. Tracing (flags, the basic and extended traces under a hand-driven
 * clock, collection, filters, text records, spill names), datasets and
 * their privilege check, the generic-cache and hook operations, and the
 * fixed answers.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "common/orv_trace.h"
#include "common/orv_trace_module.h"
#include "debug/orv_debug_hook.h"
#include "debug/orv_debug_ops_rpc.h"
#include "debug/orv_debug_rpc_svr.h"
#include "tests/common/orv_fake_clock.h"
#include "tests/debug/orv_debug_svc_fixture.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_tmpdir.h"

namespace {

orv_debug_trace_start_rpc_args_v1_t start_args(orv_uint32_t id, orv_uint32_t flags, orv_uint32_t minutes = 0,
                                               orv_debug_rpc_string_a spill = {0, nullptr})
{
    orv_debug_trace_start_rpc_args_v1_t a = {};
    a.trace_id = id;
    a.flags = flags;
    a.timeout_minutes = minutes;
    a.size = 65536;
    a.spill_file = spill;
    return a;
}

TEST_F(DebugSvc, TraceStartRefusesFlagsThatDoNotGoTogether)
{
    start();
    orv_sec_creds_t *root = creds_for(0);
    orv_test_tmpdir dir;
    char saved[ORV_TRACE_NAME_MAX];
    memcpy(saved, orv_trace_debug_spill_dir, sizeof(saved));
    strcpy(orv_trace_debug_spill_dir, dir.path().c_str());
    std::string long_name(500, 'n'); /* 501 bytes with the NUL */
    struct {
        const char *what;
        orv_uint32_t id, flags;
        const char *spill;
        orv_status_t want;
    } cases[] = {
        {"spill and wrap", 5, 0x4 | 0x2, "t.tr", 7},
        {"spill without a name", 5, 0x4, nullptr, 7},
        {"a name without spill", 5, 0x2, "t.tr", 7},
        {"append without spill", 5, 0x8, nullptr, 7},
        {"trace id 0", 0, 0x2, nullptr, 7},
        {"an absolute spill name", 5, 0x4, "/tmp/t.tr", 7},
        {"a spill name going up", 5, 0x4, "a/../../t.tr", 7},
        {"a 501-byte spill name", 5, 0x4, long_name.c_str(), 7},
        {"filter-all after the change", 6, 0x2 | 0x40, nullptr, 49},
        {"wrap", 7, 0x2 | 0x1, nullptr, 0},
        {"spill below the spill directory", 8, 0x4 | 0x8, "sub.tr", 0},
    };
    for (auto &c : cases) {
        std::string name = c.spill != nullptr ? c.spill : "";
        auto a = start_args(c.id, c.flags, 0, c.spill != nullptr ? orv_test_text(name) : orv_debug_rpc_string_a{});
        EXPECT_EQ(c.want, CALL(trace_start, root, &a)) << c.what;
    }
    /* The refused filter-all request changed the buffer before it answered. */
    orv_debug_trace_flags_t flags = 0;
    orv_uint32_t size = 0;
    orv_debug_trace_filter_a filter = {};
    EXPECT_EQ(ORV_OK, CALL(trace_info, root, 6, &flags, &size, &filter));
    EXPECT_EQ(0x2u, flags);
    EXPECT_EQ(ORV_OK, CALL(trace_info, root, 8, &flags, &size, &filter));
    EXPECT_EQ(0x4u | 0x8u, flags);
    orv_trace_params_t p = {};
    ASSERT_EQ(ORV_OK, orv_trace_get_params(8, &p));
    EXPECT_EQ(dir.path() + "/sub.tr", p.filename);
    for (orv_uint32_t id : {6u, 7u, 8u})
        EXPECT_EQ(ORV_OK, CALL(trace_destroy, root, id)) << id;
    memcpy(orv_trace_debug_spill_dir, saved, sizeof(saved));
}

TEST_F(DebugSvc, ExtendedTraceEndsAfterItsTimeoutAndWhenStopped)
{
    /* The hand-driven clock goes on from the real one: the timeout wheel
     * may have started before this test. */
    orv_timespec_t real;
    orv_timeout_gettime(&real);
    orv_fake_clock clock(real.ts_sec + 1);
    start();
    orv_sec_creds_t *root = creds_for(0);
    orv_uint32_t running = 7;
    ASSERT_EQ(ORV_OK, CALL(trace_query, root, &running));
    EXPECT_EQ(0u, running);

    /* Trace 1 with timeout 0 and no spill file is kept as the basic trace. */
    auto basic1 = start_args(1, 0x2, 0);
    basic1.size = 131072;
    ASSERT_EQ(ORV_OK, CALL(trace_start, root, &basic1));
    auto a = start_args(2, 0x2, 5);
    ASSERT_EQ(ORV_OK, CALL(trace_start, root, &a));
    ASSERT_EQ(ORV_OK, CALL(trace_query, root, &running));
    EXPECT_EQ(1u, running);
    clock.advance_ms(299 * 1000);
    orv_sys_timeout_proc_kick();
    ASSERT_EQ(ORV_OK, CALL(trace_query, root, &running));
    EXPECT_EQ(1u, running);
    {
        orv_test_log_capture log;
        /* Due in the wheel's pass after the fire time's second. */
        clock.advance_ms(2000);
        EXPECT_TRUE(orv_test_debug_wait([] {
            orv_sys_timeout_proc_kick();
            return !orv_debug_extended_trace_running();
        }));
        EXPECT_NE(std::string::npos, orv_test_debug_logged(log).find("debug: extended trace timeout expired.  Restarted basic trace."));
    }
    ASSERT_EQ(ORV_OK, CALL(trace_query, root, &running));
    EXPECT_EQ(0u, running);
    /* The saved basic trace is back: trace 1 wrapping, at its saved size. */
    orv_trace_params_t p = {};
    ASSERT_EQ(ORV_OK, orv_trace_get_params(1, &p));
    EXPECT_TRUE(p.wrap_when_full);
    EXPECT_EQ(131072u, p.size_in_bytes);

    /* Stopping the extended trace ends it at once; no expiry comes later. */
    ASSERT_EQ(ORV_OK, CALL(trace_start, root, &a));
    ASSERT_EQ(ORV_OK, CALL(trace_stop, root, 2));
    ASSERT_EQ(ORV_OK, CALL(trace_query, root, &running));
    EXPECT_EQ(0u, running);
    orv_test_log_capture quiet;
    clock.advance_ms(600 * 1000);
    orv_sys_timeout_proc_kick();
    ASSERT_EQ(ORV_OK, CALL(trace_query, root, &running));
    EXPECT_EQ(0u, running);
    EXPECT_EQ(std::string::npos, orv_test_debug_logged(quiet).find("extended trace timeout expired"));

    /* A huge timeout is capped instead of wrapping round to the past. */
    auto huge = start_args(2, 0x2, 0xffffffffu);
    ASSERT_EQ(ORV_OK, CALL(trace_start, root, &huge));
    clock.advance_ms(1000);
    orv_sys_timeout_proc_kick();
    ASSERT_EQ(ORV_OK, CALL(trace_query, root, &running));
    EXPECT_EQ(1u, running);
    /* Timeout 0 without a spill file makes trace 2 the basic trace. */
    auto basic = start_args(2, 0x2, 0);
    ASSERT_EQ(ORV_OK, CALL(trace_start, root, &basic));
    ASSERT_EQ(ORV_OK, CALL(trace_query, root, &running));
    EXPECT_EQ(0u, running);
}

TEST_F(DebugSvc, CollectionSizesItsBufferAndReportsInTheResult)
{
    start();
    orv_sec_creds_t *root = creds_for(0);
    orv_trace_params_t params = {};
    params.size_in_bytes = 4 << 20;
    params.wrap_when_full = ORV_TRUE;
    params.trace_id = 9;
    orv_uint32_t id = 9;
    ASSERT_EQ(ORV_OK, orv_trace_create(&params, &id));
    std::vector<orv_uint8_t> rec(200, 0x11);
    for (int i = 0; i < 12000; i++)
        ASSERT_EQ(ORV_OK, orv_trace_insert(9, rec.data(), (orv_uint32_t)rec.size()));
    struct {
        orv_uint32_t flags, size;
        orv_uint32_t min, max, status;
    } cases[] = {
        {0x2, 0, 60000, 65536, 0},
        {0x2, 5000000, 1000000, 1048576, 0},
        {0x10, 0, 0, 0, 7},
    };
    for (auto &c : cases) {
        orv_debug_trace_collect_rpc_args_v1_t a = {9, c.flags, c.size};
        orv_debug_trace_collect_rpc_res_v1_t r = {};
        r.status = 99;
        ASSERT_EQ(ORV_OK, CALL(trace_collect, root, &a, &r)) << c.size;
        EXPECT_EQ(c.status, r.status) << c.size;
        EXPECT_GE(r.buf.size, c.min) << c.size;
        EXPECT_LE(r.buf.size, c.max) << c.size;
        orv_debug_trace_collect_rpc_res_v1_t_free(&r);
    }
    EXPECT_EQ(ORV_OK, orv_trace_destroy(9));
    /* A trace that does not exist: the outcome travels in the result. */
    orv_debug_trace_collect_rpc_args_v1_t a = {12345, 0, 0};
    orv_debug_trace_collect_rpc_res_v1_t r = {};
    ASSERT_EQ(ORV_OK, CALL(trace_collect, root, &a, &r));
    EXPECT_NE(0u, r.status);
    orv_debug_trace_collect_rpc_res_v1_t_free(&r);
}

TEST_F(DebugSvc, FiltersTextsAndFinalSpillNames)
{
    start();
    orv_sec_creds_t *root = creds_for(0);
    std::string n31(31, 'm'), n32(32, 'x');
    orv_debug_module_sets_t elems[2] = {};
    elems[0].pdms_name = orv_test_text(n31); /* 32 bytes: applied */
    elems[0].pdms_sets.words[0] = 0x5;
    elems[1].pdms_name = orv_test_text(n32); /* 33 bytes: skipped */
    auto a = start_args(11, 0x2);
    a.filter = {2, elems};
    {
        orv_test_log_capture log;
        EXPECT_EQ(ORV_OK, CALL(trace_start, root, &a));
        EXPECT_NE(std::string::npos, orv_test_debug_logged(log).find("too long (33 > 32)"));
    }
    orv_debug_trace_flags_t flags = 0;
    orv_uint32_t size = 0;
    orv_debug_trace_filter_a filter = {};
    ASSERT_EQ(ORV_OK, CALL(trace_info, root, 11, &flags, &size, &filter));
    EXPECT_EQ(65536u, size);
    ASSERT_EQ(1u, filter.size);
    EXPECT_EQ(n31, (const char *)filter.data[0].pdms_name.data);
    EXPECT_EQ(0x5u, filter.data[0].pdms_sets.words[0]);
    orv_debug_trace_filter_a_free(&filter);
    /* A name that does not end in its NUL is refused, not read past. */
    elems[0].pdms_name.size = 31;
    EXPECT_EQ(7, CALL(trace_modify, root, 11, 0, &a.filter));
    /* A new size resizes the buffer; an empty filter changes nothing more. */
    orv_debug_trace_filter_a no_filter = {0, nullptr};
    EXPECT_EQ(ORV_OK, CALL(trace_modify, root, 11, 131072, &no_filter));
    ASSERT_EQ(ORV_OK, CALL(trace_info, root, 11, &flags, &size, &filter));
    EXPECT_EQ(131072u, size);
    orv_debug_trace_filter_a_free(&filter);

    /* Text records: one that fits the 16-bit event field, one that does
     * not, one without its NUL. */
    std::string big(65535, 't');
    auto fits = orv_test_text("hello");
    auto too_big = orv_test_text(big); /* 65536 bytes with the NUL */
    orv_debug_rpc_string_a no_nul = {5, (orv_uint8_t *)"hello"};
    EXPECT_EQ(ORV_OK, CALL(trace_insert_string, root, &fits, 11));
    EXPECT_EQ(7, CALL(trace_insert_string, root, &too_big, 11));
    EXPECT_EQ(7, CALL(trace_insert_string, root, &no_nul, 11));
    EXPECT_EQ(ORV_OK, CALL(trace_destroy, root, 11));

    /* The final spill file: 500 bytes with the NUL, below the spill directory. */
    std::string n499(499, 's'), n500(500, 's');
    auto ok = orv_test_text(n499), too_long = orv_test_text(n500);
    orv_debug_rpc_string_a bad_size = {6, (orv_uint8_t *)"ab\0cde"}, empty = {0, nullptr};
    EXPECT_EQ(ORV_OK, CALL(trace_set_final_spillfile, root, &ok));
    EXPECT_EQ(std::string(orv_trace_debug_spill_dir) + "/" + n499, orv_trace_spill_on_shutdown);
    EXPECT_EQ(7, CALL(trace_set_final_spillfile, root, &too_long));
    EXPECT_EQ(7, CALL(trace_set_final_spillfile, root, &bad_size));
    auto absolute = orv_test_text("/etc/passwd");
    EXPECT_EQ(7, CALL(trace_set_final_spillfile, root, &absolute));
    EXPECT_EQ(ORV_OK, CALL(trace_set_final_spillfile, root, &empty));
    EXPECT_STREQ("", orv_trace_spill_on_shutdown);
}

TEST_F(DebugSvc, CachesHooksAndFixedAnswers)
{
    start();
    orv_sec_creds_t *root = creds_for(0);
    orv_debug_data_name_a name = {};
    strcpy(name, "abc");
    EXPECT_EQ(36, CALL(cache_deprecate, root, 0, &name));
    EXPECT_EQ(7, CALL(cache_deprecate, root, 0x2, &name));
    /* Before the generic cache fills its slot: 2, for one cache or all. */
    strcpy(name, "101");
    EXPECT_EQ(2, CALL(cache_deprecate, root, 0, &name));
    EXPECT_EQ(2, CALL(cache_deprecate, root, 0x1, &name));
    auto cache = orv_test_text("fm_client");
    orv_status_t dumped = 0;
    EXPECT_EQ(85, CALL(dump_cache_contents_by_name, root, &cache, &dumped));
    orv_debug_data_a lengths = {};
    EXPECT_EQ(8, CALL(cache_get_bucket_lengths, root, &name, &lengths));

    struct {
        orv_uint32_t flags, prof;
        orv_status_t want;
    } misc[] = {{0, 0x3, 7}, {0, 0x10, 7}, {0, 0x5, 0}, {0x4, 0, 0}};
    for (auto &c : misc)
        EXPECT_EQ(c.want, CALL(misc_control, root, c.flags, 0, c.prof)) << c.prof;
    EXPECT_EQ(49, CALL(log, root, 1, 2));
    EXPECT_EQ(1, CALL(context_switch_start, root, 1));
    orv_uint64_t count = 5;
    EXPECT_EQ(1, CALL(context_switch_count_get, root, &count));
    orv_debug_rpc_list_of_strings_a none = {}, out = {};
    EXPECT_EQ(49, CALL(data, root, &none, &out));
    EXPECT_EQ(1, CALL(mem_outage_control, root, 1, 2, 3, &none));
    orv_stor_obj_id_t obj = {};
    EXPECT_EQ(1, CALL(gco_cache_get_capacity_used, root, &obj, &count));
    orv_debug_sm_get_layout_table_rpc_res_v1_t table = {};
    EXPECT_EQ(73, CALL(sm_get_layout_table, root, 0, &table));
    EXPECT_EQ(ORV_OK, CALL0(trace_reset, root));
    orv_debug_trace_id_a ids = {};
    ASSERT_EQ(ORV_OK, CALL(trace_list, root, &ids));
    EXPECT_GE(ids.size, 1u);
    orv_debug_trace_id_a_free(&ids);

    /* No layer starts the hook registry: the hook operation answers 2. */
    orv_debug_hook_rpc_args_v1_t h = {};
    h.hook_name = {27, (orv_uint8_t *)"orv_debug_get_lock_profile"};
    orv_debug_hook_rpc_res_v1_t hr = {};
    EXPECT_EQ(2, CALL(hook, root, &h, &hr));
    /* Started, the built-in hook answers an empty table, a registered one
     * its output, an unknown name 8. */
    ASSERT_EQ(ORV_OK, orv_debug_hook_init());
    hr.status = 99;
    ASSERT_EQ(ORV_OK, CALL(hook, root, &h, &hr));
    EXPECT_EQ(0u, hr.status);
    EXPECT_EQ(0u, hr.out_buf.size);
    orv_debug_hook_t *mine = nullptr;
    ASSERT_EQ(ORV_OK, orv_debug_hook_register(
                          "echo",
                          [](const void *in, orv_uint32_t len, void **out, orv_uint32_t *out_len) -> orv_status_t {
                              *out = orv_malloc(len, ORV_MEM_POOL_ID__ORV_MAIN);
                              memcpy(*out, in, len);
                              *out_len = len;
                              return ORV_OK;
                          },
                          nullptr, &mine));
    h.hook_name = {5, (orv_uint8_t *)"echo"};
    h.in_buf = {3, (orv_uint8_t *)"xyz"};
    ASSERT_EQ(ORV_OK, CALL(hook, root, &h, &hr));
    ASSERT_EQ(3u, hr.out_buf.size);
    EXPECT_EQ(0, memcmp("xyz", hr.out_buf.data, 3));
    orv_debug_hook_rpc_res_v1_t_free(&hr);
    h.hook_name = {5, (orv_uint8_t *)"nope"};
    EXPECT_EQ(8, CALL(hook, root, &h, &hr));
    EXPECT_EQ(ORV_OK, orv_debug_hook_unregister(mine));
    orv_debug_hook_shutdown();
}

TEST_F(DebugSvc, OnlyVerifiedCallersReachHandlersAndOnlyPrivilegedOnesChangeData)
{
    start();
    auto a = start_args(13, 0x2);
    orv_debug_data_name_a name = {};
    strcpy(name, "no_such_dataset");
    orv_uint8_t byte = 1;
    orv_debug_data_a data = {1, &byte};
    /* Anonymous: refused before anything of the request is decoded. */
    EXPECT_EQ(10003, CALL(trace_start, nullptr, &a));
    EXPECT_EQ(10003, CALL(data_write, nullptr, &name, &data));

    orv_sec_creds_t *root = creds_for(0), *user = creds_for(1000);
    EXPECT_EQ(ORV_OK, CALL(trace_start, root, &a));
    EXPECT_EQ(8, CALL(data_write, root, &name, &data)); /* reached the registry */
    EXPECT_EQ(98, CALL(data_write, user, &name, &data));
    orv_debug_data_a out = {};
    struct {
        orv_uint32_t flags;
        orv_status_t want;
    } reads[] = {{0x1, 98}, {0x2, 98}, {0x0, 8}, {0x4, 7}};
    for (auto &c : reads)
        EXPECT_EQ(c.want, CALL(data_read, user, c.flags, &name, &out)) << c.flags;
    EXPECT_EQ(8, CALL(data_read, root, 0x1, &name, &out));
    /* The listing needs no privilege. */
    ASSERT_EQ(ORV_OK, CALL(data_list, user, &out));
    EXPECT_GT(out.size, 0u);
    orv_debug_data_a_free(&out);
    EXPECT_EQ(ORV_OK, CALL(trace_destroy, root, 13));
}

} // namespace
