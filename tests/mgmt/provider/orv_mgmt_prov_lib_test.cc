/* The provider library end to end against the fake agent: start and stop,
 * values added and registered, the agent's requests on set 14 from the
 * agent's side, notifications back, registration retries, the operation
 * statistics. Sleeps run on a test clock. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "common/boot/devinfolib/orv_devinfolib.h"
#include "common/orv_common.h"
#include "mgmt/provider/orv_mgmt_prov_clock.h"
#include "mgmt/provider/orv_mgmt_prov_lib.h"
#include "mgmt/provider/orv_mgmt_prov_lib_ops_rpc.h"
#include "mgmt/provider/orv_mgmt_prov_print.h"
#include "mgmt/provider/orv_mgmt_prov_provider.h"
#include "sim/realm/magent/orv_sim_magent.h"
#include "sim/realm/orv_sim_rpc_listener.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_log.h"
#include "tests/mgmt/provider/orv_mgmt_prov_test_node.h"
#include "tests/support/orv_test_tmpdir.h"

namespace {

// Expands to the binding and eleven null or zero arguments, the fixed head of a stub call, so it
// can stand only inside an argument list.
#define SYNC(b) (b), nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr


// Counts the NUL in the length and keeps a pointer to the caller's characters, which must outlive
// the use of the result.
orv_string_t text(const char *s) { return {(orv_rpc_arrdim_t)(strlen(s) + 1), (orv_uint8_t *)s}; }

class ProvLib : public ::testing::Test {
protected:
    void SetUp() override { node.start("SN-0000000000beef"); }
    void TearDown() override
    {
        if (b != nullptr)
            orv_sim_rpc_unbind(b);
        // Destroying a registered provider sends the agent an unregister request, so the node is
        // stopped only afterwards. p is null here in tests that cleared it or never set it, and
        // shutdown has to accept that.
        orv_mgmt_prov_lib_shutdown(p);
        node.stop();
    }
    /* A provider with a read/write UINT64 "count", a read-only UINT32
     * "level" and a STRING "label", registered; the agent bound to it. */
    void publish()
    {
        // A failing ASSERT leaves only this method, not the test that called it, which would then
        // go on with b still null.
        ASSERT_EQ(0, orv_mgmt_prov_lib_init("prov.", &p));
        ASSERT_EQ(0, orv_mgmt_prov_lib_add_value(p, "count", ORV_MGMT_VALUE_TYPE_UINT64, ORV_MGMT_VALUE_ATTR_READ_WRITE,
                                                 nullptr, "ud", 2, &count));
        ASSERT_EQ(0, orv_mgmt_prov_lib_add_value(p, "level", ORV_MGMT_VALUE_TYPE_UINT32, ORV_MGMT_VALUE_ATTR_READ,
                                                 nullptr, nullptr, 0, &level));
        ASSERT_EQ(0, orv_mgmt_prov_lib_add_value(p, "label", ORV_MGMT_VALUE_TYPE_STRING, ORV_MGMT_VALUE_ATTR_READ,
                                                 nullptr, nullptr, 0, &label));
        ASSERT_EQ(0, orv_mgmt_prov_add_value_complete(p));
        ASSERT_NE(0, agent.provider_port());
        // The port the agent learned from the registration must be the one the provider listens
        // on, because bind_provider connects through it.
        EXPECT_EQ(agent.provider_port(), p->getPort());
        ASSERT_EQ(0, agent.bind_provider(&b));
    }
    // Two results are kept apart: the stub's return value tells whether the call went through and
    // is expected to be 0, while the provider's own verdict is returned to the test.
    orv_uint32_t track(const char *name, orv_uint32_t tracker_kind, orv_uint32_t summary_kind)
    {
        orv_mgmt_tracking_args_t t = {};
        t.type = tracker_kind;
        // Sent with any tracker kind, so that a pulse tracker asked for through this helper is not
        // refused for an interval of 0.
        t.args.sample_interval_ms = 1000;
        orv_mgmt_summary_args_t s = {};
        s.type = summary_kind;
        orv_string_t n = text(name);
        // No test expects 99, so a status that was never written stands out.
        orv_uint32_t st = 99;
        EXPECT_EQ(0, orv_mgmt_prov_lib_track_value_stub_core(SYNC(b), &n, &t, &s, &st, nullptr));
        return st;
    }
    // Works like track(): the call itself must succeed, and the provider's status is returned. The
    // event id is fixed at 5 and the interval at 0.
    orv_uint32_t event(const char *name, const orv_mgmt_event_args_t &cond, orv_uint8_t continuous)
    {
        orv_string_t n = text(name);
        orv_uint32_t st = 99;
        EXPECT_EQ(0, orv_mgmt_prov_lib_register_event_stub_core(SYNC(b), &n, 5, &cond, continuous, 0, &st, nullptr));
        return st;
    }

    // Must stay declared before agent, whose initializer refers into it; members are initialized
    // in declaration order.
    orv_mgmt_prov_test_node node;
    orv_sim_magent_t &agent = node.agent;
    Provider *p = nullptr;
    Value *count = nullptr, *level = nullptr, *label = nullptr;
    orv_rpc_binding_t *b = nullptr;
};

TEST_F(ProvLib, ValueNamesAndRegistration)
{
    ASSERT_EQ(0, orv_mgmt_prov_lib_init("prov.", &p));
    Value *v = nullptr;
    // A name that starts with a slash and an empty name give the same status, 10659.
    EXPECT_EQ(10659, orv_mgmt_prov_lib_add_value(p, "/x", 0, 1, nullptr, nullptr, 0, &v));
    EXPECT_EQ(10659, orv_mgmt_prov_lib_add_value(p, "", 0, 1, nullptr, nullptr, 0, &v));
    EXPECT_EQ(0, orv_mgmt_prov_lib_add_value(p, "a", 0, 1, nullptr, nullptr, 0, &v));
    // The name alone decides: "a" is taken, so a second one is refused even with another type.
    EXPECT_EQ(10660, orv_mgmt_prov_lib_add_value(p, "a", 2, 1, nullptr, nullptr, 0, &v));
    EXPECT_EQ(10650, orv_mgmt_prov_lib_add_value(nullptr, "b", 0, 1, nullptr, nullptr, 0, &v));
    EXPECT_EQ(0, orv_mgmt_prov_add_value_complete(p));
    // Completing the registration closes the set of values. Adding one later gives the same 10650
    // as a null provider, while completing again has its own status, 10666.
    EXPECT_EQ(10650, orv_mgmt_prov_lib_add_value(p, "b", 0, 1, nullptr, nullptr, 0, &v));
    EXPECT_EQ(10666, orv_mgmt_prov_add_value_complete(p));
    auto r = agent.requests();
    // A single request shows that the refused second completion never reached the agent.
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].fn, 1);
}

TEST_F(ProvLib, RegistrationTriesTwentyTimes)
{
    ASSERT_EQ(0, orv_mgmt_prov_lib_init("prov.", &p));
    orv_sim_magent_answer_t fail;
    fail.reply_status = 7;
    // One failing answer is scripted for each of the twenty attempts.
    agent.script(std::vector<orv_sim_magent_answer_t>(20, fail));
    // The status of the failed reply is passed on to the caller unchanged.
    EXPECT_EQ(7, orv_mgmt_prov_add_value_complete(p));
    EXPECT_EQ(agent.requests().size(), 20u);
    EXPECT_EQ(orv_mgmt_prov_test_node::delays.load(), 19); /* one second between two attempts */
    // After giving up, the provider reports no port.
    EXPECT_EQ(p->getPort(), 0);
}

TEST_F(ProvLib, InitTwiceShutdownTwice)
{
    Provider *p2 = nullptr;
    ASSERT_EQ(0, orv_mgmt_prov_lib_init("one.", &p));
    ASSERT_EQ(0, orv_mgmt_prov_lib_init("two.", &p2));
    // Each successful init holds the library once. Giving up one of two providers leaves the
    // singleton and the provider list in place; the second shutdown removes both.
    orv_mgmt_prov_lib_shutdown(p2);
    EXPECT_TRUE(orv_mgmt_prov_lib_singleton_check_initted());
    EXPECT_TRUE(Provider::listExists());
    orv_mgmt_prov_lib_shutdown(p);
    // Keeps TearDown from shutting the same provider down again.
    p = nullptr;
    EXPECT_FALSE(orv_mgmt_prov_lib_singleton_check_initted());
    EXPECT_FALSE(Provider::listExists());
}

TEST_F(ProvLib, NoAgentNoLibrary)
{
    agent.stop();
    orv_test_log_capture cap;
    // A failed init must undo its own hold on the library and leave p null, or the singleton check
    // below would still find it initialized.
    EXPECT_NE(0, orv_mgmt_prov_lib_init("prov.", &p));
    EXPECT_EQ(p, nullptr);
    EXPECT_FALSE(orv_mgmt_prov_lib_singleton_check_initted());
    EXPECT_NE(cap.out().find("Exceeded retries...cannot contact magent, giving up,cnt: 3\n"), std::string::npos);
}

TEST_F(ProvLib, NoopAndTheProviderOfTheBinding)
{
    publish();
    orv_uint32_t st = 99;
    EXPECT_EQ(0, orv_mgmt_prov_lib_noop_stub_core(SYNC(b), &st, nullptr));
    EXPECT_EQ(st, 0u);
    /* A binding with the set but no provider. */
    bool started = false;
    orv_rpc_sys_t *sys = nullptr;
    orv_rpc_binding_t *lone = nullptr, *c = nullptr;
    orv_uint16_t port = 0;
    // Serves the operation set on a port of its own, with no provider attached to the accepted
    // binding.
    ASSERT_EQ(0, orv_sim_rpc_listen(orv_rpc_opset_prov_lib_svr_registration, &started, &sys, &lone, &port));
    ASSERT_EQ(0, orv_sim_rpc_bind_loopback(agent.sys(), port, &c));
    // The client side needs the set registered on its binding too before a stub can call through
    // it.
    ASSERT_EQ(0, orv_rpc_opset_prov_lib_registration(agent.sys(), c));
    orv_string_t n = text("count");
    // The call itself succeeds, and the missing provider is reported in the status as 10652. The
    // noop below needs no provider and still answers 0.
    EXPECT_EQ(0, orv_mgmt_prov_lib_untrack_value_stub_core(SYNC(c), &n, &st, nullptr));
    EXPECT_EQ(st, 10652u);
    EXPECT_EQ(0, orv_mgmt_prov_lib_noop_stub_core(SYNC(c), &st, nullptr));
    EXPECT_EQ(st, 0u);
    orv_sim_rpc_unbind(c);
    orv_sim_rpc_unlisten(&started, &sys, &lone);
}

TEST_F(ProvLib, TrackAndFetch)
{
    publish();
    EXPECT_EQ(10657u, track("count", 3, ORV_MGMT_TRACKING_TYPE_AVG)); /* its summary is freed */
    // The conditional yields 10657 exactly when track() returns 0, so this line expects kind 1
    // with a TIME summary to be accepted.
    EXPECT_EQ(10657u, track("count", 1, ORV_MGMT_TRACKING_TYPE_TIME) == 0 ? 10657u : 0u);
    // Replaces the tracker set just before: the fetch below finds an average, not a TIME summary.
    EXPECT_EQ(0u, track("count", ORV_MGMT_TRACKER_VALUE, ORV_MGMT_TRACKING_TYPE_AVG));
    EXPECT_EQ(10658u, track("nothing", ORV_MGMT_TRACKER_VALUE, ORV_MGMT_TRACKING_TYPE_AVG));
    // A string value cannot be tracked and gives the same status as an unknown name.
    EXPECT_EQ(10658u, track("label", ORV_MGMT_TRACKER_VALUE, ORV_MGMT_TRACKING_TYPE_AVG));
    /* A pulse of 0 ms and a histogram of width 0 are refused unbuilt. */
    orv_mgmt_tracking_args_t t = {};
    // The interval stays 0 from the initializer, and that is what gets this pulse refused.
    t.type = ORV_MGMT_TRACKER_VALTIME_PULSE;
    orv_mgmt_summary_args_t s = {};
    s.type = ORV_MGMT_TRACKING_TYPE_AVG;
    orv_string_t n = text("count");
    orv_uint32_t st = 0;
    EXPECT_EQ(0, orv_mgmt_prov_lib_track_value_stub_core(SYNC(b), &n, &t, &s, &st, nullptr));
    EXPECT_EQ(st, 10657u);
    // The tracker is valid again, so the 10656 that follows comes from the summary, whose bucket
    // width is still 0.
    t.type = ORV_MGMT_TRACKER_VALUE;
    s.type = ORV_MGMT_TRACKING_TYPE_HISTOGRAM;
    s.args.histogram.min_value.type = ORV_MGMT_VALUE_TYPE_UINT64;
    s.args.histogram.bucket_width.type = ORV_MGMT_VALUE_TYPE_UINT64;
    s.args.histogram.num_buckets = 4;
    EXPECT_EQ(0, orv_mgmt_prov_lib_track_value_stub_core(SYNC(b), &n, &t, &s, &st, nullptr));
    EXPECT_EQ(st, 10656u);

    // The refused requests above left the average in place. It now takes in 2 and 4, hence a sum
    // of 6 over 2 readings.
    for (orv_uint64_t v : {2ull, 4ull})
        orv_mgmt_prov_set_value_uint64(count, v);
    orv_string_t names[] = {text("count"), text("nothing"), text("level")};
    orv_mgmt_string_array_t arr = {3, names};
    orv_mgmt_tracked_value_array_t res = {};
    // The answer holds one entry per name, in the order asked. An unknown name gets a STATUS entry
    // instead of failing the whole fetch, and an untracked value comes back as its plain VALUE.
    EXPECT_EQ(0, orv_mgmt_prov_lib_get_tracked_values_stub_core(SYNC(b), &arr, 1, &res, &st, nullptr));
    EXPECT_EQ(st, 0u);
    ASSERT_EQ(res.size, 3u);
    EXPECT_EQ(res.data[0].type, ORV_MGMT_TRACKING_TYPE_AVG);
    EXPECT_EQ(res.data[0].value.avg.sum.value.uint64, 6u);
    EXPECT_EQ(res.data[0].value.avg.count, 2u);
    EXPECT_EQ(res.data[1].type, ORV_MGMT_TRACKING_TYPE_STATUS);
    EXPECT_EQ(res.data[1].value.status, 10658u);
    EXPECT_EQ(res.data[2].type, ORV_MGMT_TRACKING_TYPE_VALUE);
    // The decoded result belongs to the caller, so each successful fetch here is paired with a
    // free.
    orv_mgmt_tracked_value_array_t_free(&res);

    /* Only unknown names: 10658 and nothing. */
    orv_mgmt_string_array_t unknown = {1, &names[1]};
    res = {};
    EXPECT_EQ(0, orv_mgmt_prov_lib_get_tracked_values_stub_core(SYNC(b), &unknown, 0, &res, &st, nullptr));
    EXPECT_EQ(st, 10658u);
    EXPECT_EQ(res.size, 0u);
    orv_mgmt_tracked_value_array_t_free(&res);

    /* 1024 names are taken, 1025 refused. */
    std::vector<orv_string_t> many(1025, text("count"));
    orv_mgmt_string_array_t big = {1024, many.data()};
    res = {};
    EXPECT_EQ(0, orv_mgmt_prov_lib_get_tracked_values_stub_core(SYNC(b), &big, 0, &res, &st, nullptr));
    EXPECT_EQ(st, 0u);
    EXPECT_EQ(res.size, 1024u);
    orv_mgmt_tracked_value_array_t_free(&res);
    big.size = 1025;
    res = {};
    // Here the refusal is the return value of the call, not a status in st, and no result is freed
    // after it.
    EXPECT_EQ(2030, orv_mgmt_prov_lib_get_tracked_values_stub_core(SYNC(b), &big, 0, &res, &st, nullptr));

    /* A name sent without its NUL is compared within its length. */
    orv_string_t bare = {5, (orv_uint8_t *)"countless"};
    EXPECT_EQ(0, orv_mgmt_prov_lib_untrack_value_stub_core(SYNC(b), &bare, &st, nullptr));
    EXPECT_EQ(st, 0u);
    EXPECT_FALSE(count->hasTracker());
}

/* A fetch carries at most 1024 bucket counts: a histogram with more could
 * never be answered (nor a billion of them allocated), so it is refused
 * like one with no buckets; 1024 are tracked and fetched. */
TEST_F(ProvLib, AHistogramTheFetchCannotCarryIsRefused)
{
    publish();
    orv_mgmt_tracking_args_t t = {};
    t.type = ORV_MGMT_TRACKER_VALUE;
    orv_mgmt_summary_args_t s = {};
    s.type = ORV_MGMT_TRACKING_TYPE_HISTOGRAM;
    s.args.histogram.min_value.type = ORV_MGMT_VALUE_TYPE_UINT32;
    s.args.histogram.bucket_width.type = ORV_MGMT_VALUE_TYPE_UINT32;
    // With a minimum of 0 and a width of 1, a reading falls into the bucket of its own number.
    s.args.histogram.bucket_width.value.uint32 = 1;
    orv_string_t n = text("level");
    orv_uint32_t st = 99;
    // 1025 is the first count beyond the limit, and 0x40000000 is the billion that must be refused
    // before any buckets are allocated.
    for (orv_uint32_t buckets : {1025u, 0x40000000u}) {
        s.args.histogram.num_buckets = buckets;
        EXPECT_EQ(0, orv_mgmt_prov_lib_track_value_stub_core(SYNC(b), &n, &t, &s, &st, nullptr));
        EXPECT_EQ(st, 10656u) << buckets;
        EXPECT_FALSE(level->hasTracker()) << buckets;
    }
    s.args.histogram.num_buckets = 1024;
    EXPECT_EQ(0, orv_mgmt_prov_lib_track_value_stub_core(SYNC(b), &n, &t, &s, &st, nullptr));
    EXPECT_EQ(st, 0u);
    // (1023 - 0) / 1 = 1023, the last of the buckets 0 to 1023, so the fetch has to carry the
    // array to its very end.
    orv_mgmt_prov_set_value_uint32(level, 1023);
    orv_mgmt_string_array_t arr = {1, &n};
    orv_mgmt_tracked_value_array_t res = {};
    EXPECT_EQ(0, orv_mgmt_prov_lib_get_tracked_values_stub_core(SYNC(b), &arr, 0, &res, &st, nullptr));
    EXPECT_EQ(st, 0u);
    ASSERT_EQ(res.size, 1u);
    ASSERT_EQ(res.data[0].type, ORV_MGMT_TRACKING_TYPE_HISTOGRAM);
    // Must stay an ASSERT, since the next line reads index 1023.
    ASSERT_EQ(res.data[0].value.histogram.buckets.size, 1024u);
    EXPECT_EQ(res.data[0].value.histogram.buckets.data[1023], 1u);
    orv_mgmt_tracked_value_array_t_free(&res);
}

TEST_F(ProvLib, TheLastShutdownDestroysProvidersStillListed)
{
    // Takes a hold of its own on top of the one the provider's init takes. That is why two
    // singleton shutdowns are needed below, and why the provider outlives the first.
    ASSERT_EQ(0, orv_mgmt_prov_lib_singleton_init());
    Provider *left = nullptr;
    ASSERT_EQ(0, orv_mgmt_prov_lib_init("left.", &left));
    Value *v = nullptr;
    ASSERT_EQ(0, orv_mgmt_prov_lib_add_value(left, "x", ORV_MGMT_VALUE_TYPE_UINT32, 1, nullptr, nullptr, 0, &v));
    ASSERT_EQ(0, orv_mgmt_prov_add_value_complete(left));
    orv_mgmt_prov_lib_singleton_shutdown();
    orv_mgmt_prov_lib_singleton_shutdown(); /* destroys (and unregisters) left */
    EXPECT_FALSE(orv_mgmt_prov_lib_singleton_check_initted());
    // The last request is the unregistration, so the agent connection must still work while the
    // final shutdown destroys the provider.
    EXPECT_EQ(agent.requests().back().fn, 2);
}

TEST_F(ProvLib, EventsNotifyTheAgent)
{
    publish();
    orv_mgmt_event_args_t mod = {};
    mod.type = ORV_MGMT_EVENT_VALUE_MOD;
    mod.args.value_mod.equal_to.type = ORV_MGMT_VALUE_TYPE_UINT64;
    // A string value takes no events, and the answer is the same as for a name that does not
    // exist.
    EXPECT_EQ(10658u, event("label", mod, 0));
    orv_mgmt_event_args_t eq = {};
    eq.type = ORV_MGMT_EVENT_UINT32_EQUALS;
    EXPECT_EQ(10658u, event("label", eq, 1));
    EXPECT_EQ(10658u, event("nothing", eq, 1));
    orv_mgmt_event_args_t bad = {};
    bad.type = 4;
    /* The decoder refuses an unknown kind before the handler. */
    orv_string_t n = text("count");
    orv_uint32_t st = 0;
    // Calls the stub directly because event() expects the call itself to return 0.
    EXPECT_NE(0, orv_mgmt_prov_lib_register_event_stub_core(SYNC(b), &n, 5, &bad, 1, 0, &st, nullptr));
    EXPECT_EQ(0u, event("count", mod, 0));
    EXPECT_TRUE(count->hasEvent());
    // The agent has already recorded the registration, so the notification is awaited relative to
    // this count. It has to be read before the values are set.
    size_t before = agent.requests().size();
    orv_mgmt_prov_set_value_uint64(count, 0); /* the first reading */
    orv_mgmt_prov_set_value_uint64(count, 1); /* a change: notifies once */
    // The event was registered as not continuous, so its first notification also removes it.
    EXPECT_FALSE(count->hasEvent());
    agent.wait_requests(before + 1);
    auto r = agent.requests();
    EXPECT_EQ(r.back().fn, 3);
    // Skips the four length bytes and takes ten characters without the NUL: the provider's "prov."
    // and the value's "count", joined into one name.
    std::string full((const char *)r.back().bytes.data() + 4, 10);
    EXPECT_EQ(full, "prov.count");
    // The event is gone by now, yet unregistering it again still succeeds.
    EXPECT_EQ(0, orv_mgmt_prov_lib_unregister_event_stub_core(SYNC(b), &n, &st, nullptr));
    EXPECT_EQ(st, 0u);
}

// Answers a set request with a message and three reply bytes. Both come from the main pool because
// the library takes them over and frees them. The value itself is not stored here.
char *set_proc(const char *, orv_mgmt_value_t *v, orv_mgmt_generic_t *reply)
{
    reply->data = (orv_uint8_t *)orv_malloc(3, ORV_MEM_POOL_ID__ORV_MAIN);
    memcpy(reply->data, "abc", 3);
    reply->size = 3;
    // Large enough for any value: 7 characters of text, up to 20 digits and the NUL make 28.
    char text[32];
    int len = snprintf(text, sizeof(text), "set to %llu", (unsigned long long)v->value.uint64);
    // The block must be exactly the string with its NUL, because the size used to free it is taken
    // from the string's length.
    char *msg = (char *)orv_malloc(len + 1, ORV_MEM_POOL_ID__ORV_MAIN); /* freed with its length */
    memcpy(msg, text, len + 1);
    return msg;
}

TEST_F(ProvLib, SetValueFromTheAgent)
{
    ASSERT_EQ(0, orv_mgmt_prov_lib_init("prov.", &p));
    ASSERT_EQ(0, orv_mgmt_prov_lib_add_value(p, "rw", ORV_MGMT_VALUE_TYPE_UINT64, ORV_MGMT_VALUE_ATTR_READ_WRITE,
                                             set_proc, nullptr, 0, &count));
    // The read-only value has a callback as well, so the refusal below comes from its attribute
    // and not from a missing procedure.
    ASSERT_EQ(0, orv_mgmt_prov_lib_add_value(p, "ro", ORV_MGMT_VALUE_TYPE_UINT32, ORV_MGMT_VALUE_ATTR_READ, set_proc,
                                             nullptr, 0, &level));
    ASSERT_EQ(0, orv_mgmt_prov_add_value_complete(p));
    ASSERT_EQ(0, agent.bind_provider(&b));
    orv_string_t n = text("ro");
    orv_mgmt_value_t v = {};
    v.type = ORV_MGMT_VALUE_TYPE_UINT32;
    orv_string_t msg = {};
    orv_mgmt_generic_t data = {};
    orv_uint32_t st = 0;
    EXPECT_EQ(0, orv_mgmt_prov_lib_set_value_stub_core(SYNC(b), &n, &v, &msg, &data, &st, nullptr));
    EXPECT_EQ(st, 10664u);
    // An empty message still carries its NUL, hence size 1, and so it has to be freed even after a
    // refusal.
    EXPECT_EQ(msg.size, 1u);
    EXPECT_EQ(data.size, 0u);
    orv_string_t_free(&msg);
    orv_mgmt_generic_t_free(&data);
    n = text("rw");
    v.type = ORV_MGMT_VALUE_TYPE_UINT64;
    v.value.uint64 = 77;
    msg = {};
    data = {};
    EXPECT_EQ(0, orv_mgmt_prov_lib_set_value_stub_core(SYNC(b), &n, &v, &msg, &data, &st, nullptr));
    EXPECT_EQ(st, 0u);
    EXPECT_STREQ((const char *)msg.data, "set to 77");
    ASSERT_EQ(data.size, 3u);
    EXPECT_EQ(memcmp(data.data, "abc", 3), 0);
    // set_proc only reads the new value, so the 77 found here was stored by the library.
    EXPECT_EQ(orv_mgmt_prov_get_value_uint64(count), 77u);
    orv_string_t_free(&msg);
    orv_mgmt_generic_t_free(&data);

    /* And the other way: the provider asks the agent to set a value. */
    orv_mgmt_value_t nv = {};
    nv.type = ORV_MGMT_VALUE_TYPE_UINT32;
    size_t before = agent.requests().size();
    EXPECT_EQ(0, orv_mgmt_prov_agent_set_value(p, "other.value", &nv));
    // A return of 0 means only that the request was accepted; it reaches the agent later, so the
    // test waits before it looks.
    agent.wait_requests(before + 1);
    EXPECT_EQ(agent.requests().back().fn, 14);
    EXPECT_EQ(10650, orv_mgmt_prov_agent_set_value(nullptr, "x", &nv));
}

TEST_F(ProvLib, NullValuesAndCopies)
{
    orv_uint32_t n = 7;
    // Publishing to a value that was never created does nothing and reports success, so callers
    // need no check of their own. The getters give 0 or null, and the user data length is cleared.
    EXPECT_EQ(0, orv_mgmt_prov_set_value_uint32(nullptr, 1));
    EXPECT_EQ(0u, orv_mgmt_prov_get_value_uint64(nullptr));
    EXPECT_EQ(nullptr, orv_mgmt_prov_get_value_string(nullptr));
    EXPECT_EQ(nullptr, orv_mgmt_prov_get_user_data(nullptr, &n));
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(0, orv_mgmt_prov_lib_init("prov.", &p));
    ASSERT_EQ(0, orv_mgmt_prov_lib_add_value(p, "s", ORV_MGMT_VALUE_TYPE_STRING, 1, nullptr, nullptr, 0, &label));
    EXPECT_EQ(0, orv_mgmt_prov_set_value_string(label, "hi"));
    char *s = orv_mgmt_prov_get_value_string(label);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "hi");
    // The getter returns a copy that the caller owns and frees with its full size, "hi" and the
    // NUL making 3.
    orv_free(s, 3, ORV_MEM_POOL_ID__ORV_MAIN);
    {
        orv_test_mem_fail_at fail(1);
        // A copy that cannot be allocated comes back as null.
        EXPECT_EQ(nullptr, orv_mgmt_prov_get_value_string(label));
    }
    orv_test_log_capture cap;
    orv_mgmt_prov_lib_print(p);
    // The state is Inactive because this provider was never registered.
    EXPECT_NE(cap.out().find("Provider Name - prov.\nState - Inactive\n Values:\n\t Value Name - s\n"),
              std::string::npos)
        << cap.out();
}

TEST(ProvOpstat, PublishesDurationAndCounts)
{
    orv_status_t st = 0;
    Value *v[3];
    for (Value *&x : v)
        x = orv_mgmt_prov_new<Value>("o", ORV_MGMT_VALUE_TYPE_UINT64, 1u, nullptr, nullptr, nullptr, 0u, &st);
    // The clock rate is global to the process, so it is put back at the end for the tests that
    // follow.
    orv_uint64_t saved = orv_timer_cycles_per_sec_64;
    orv_timer_cycles_per_sec_64 = 2000000000ull;
    // 7000000000 cycles at 2000000000 per second are 3.5 seconds, published as 3500000000
    // nanoseconds.
    orv_timer_cc64_t timer = {{1000}, {1000 + 7000000000ull}};
    orv_opstat_t ops = {};
    ops.successful = 4;
    ops.unsuccessful = 2;
    orv_mgmt_prov_opstat_publish(&timer, &ops, v);
    EXPECT_EQ(v[0]->getUInt64(), 1u);
    // Successful and unsuccessful operations are published as one count, 4 + 2.
    EXPECT_EQ(v[1]->getUInt64(), 6u);
    EXPECT_EQ(v[2]->getUInt64(), 3500000000ull);
    // The third slot may be null, and ending an operation must then still update the others.
    Value *two[3] = {v[0], v[1], nullptr}; /* without a lifetime value */
    orv_opstat_begin_op(&timer, &ops);
    orv_mgmt_prov_opstat_end_op(&timer, &ops, two, ORV_TRUE);
    EXPECT_EQ(v[1]->getUInt64(), ops.successful + ops.unsuccessful);
    orv_timer_cycles_per_sec_64 = saved;
    for (Value *x : v)
        orv_mgmt_prov_delete(x);
}

} // namespace

namespace {

/* A value manager whose shutdown the test enters on its own. */
struct closing_vm : ValueManager {
    using ValueManager::ValueManager;
    // Runs the shutdown while the object stays alive, so that requests can still reach it in that
    // state.
    void close() { waitIdleAndShutdown(); }
};

TEST_F(ProvLib, AProviderInShutdownRefusesButAnswersNoop)
{
    publish(); /* the library and its queue, for the second provider */
    orv_status_t st = 0;
    // This manager gets a queue of its own, which it uses but does not own, so the test deletes
    // both.
    CallQueue *q = orv_mgmt_prov_new<CallQueue>(&st);
    ASSERT_EQ(st, 0);
    closing_vm *vm = orv_mgmt_prov_new<closing_vm>("closing.", q, &st);
    ASSERT_EQ(st, 0);
    Value *v = nullptr;
    ASSERT_EQ(0, orv_mgmt_prov_lib_add_value(vm, "x", ORV_MGMT_VALUE_TYPE_UINT32, 1, nullptr, nullptr, 0, &v));
    ASSERT_EQ(0, orv_mgmt_prov_add_value_complete(vm));
    orv_rpc_binding_t *c = nullptr;
    ASSERT_EQ(0, agent.bind_provider(&c));
    vm->close();
    orv_string_t n = text("x");
    orv_uint32_t rs = 99;
    // The port still answers after the shutdown: the call goes through and the refusal arrives as
    // status 10650. Only the noop keeps returning 0.
    EXPECT_EQ(0, orv_mgmt_prov_lib_untrack_value_stub_core(SYNC(c), &n, &rs, nullptr));
    EXPECT_EQ(rs, 10650u);
    EXPECT_EQ(0, orv_mgmt_prov_lib_noop_stub_core(SYNC(c), &rs, nullptr));
    EXPECT_EQ(rs, 0u);
    // The outgoing direction is closed as well, with the same status returned directly.
    EXPECT_EQ(10650, vm->queueSetValue("a", &v->value));
    orv_sim_rpc_unbind(c);
    // The manager was built on q, so it has to go first.
    orv_mgmt_prov_delete(vm);
    orv_mgmt_prov_delete(q);
}

/* Eight publishers set tracked values while the agent fetches them with
 * reset from one provider and a second provider is destroyed under its
 * requests. */
TEST_F(ProvLib, StressPublishersFetchesAndADestroyedProvider)
{
    publish();
    ASSERT_EQ(0u, track("count", ORV_MGMT_TRACKER_VALUE, ORV_MGMT_TRACKING_TYPE_AVG));
    ASSERT_EQ(0u, track("level", ORV_MGMT_TRACKER_VALTIME_PULSE, ORV_MGMT_TRACKING_TYPE_TIME));
    Provider *other = nullptr;
    ASSERT_EQ(0, orv_mgmt_prov_lib_init("other.", &other));
    Value *ov = nullptr;
    ASSERT_EQ(0, orv_mgmt_prov_lib_add_value(other, "x", ORV_MGMT_VALUE_TYPE_UINT32, 1, nullptr, nullptr, 0, &ov));
    ASSERT_EQ(0, orv_mgmt_prov_add_value_complete(other));
    // The second provider has its own binding, so its destruction must not disturb the fetches
    // running through b.
    orv_rpc_binding_t *ob = nullptr;
    ASSERT_EQ(0, agent.bind_provider(&ob));

    std::atomic<bool> done{false};
    std::vector<std::thread> publishers;
    for (int t = 0; t < 8; t++)
        publishers.emplace_back([&, t] {
            for (orv_uint64_t i = 0; i < 2000; i++) {
                orv_mgmt_prov_set_value_uint64(count, i);
                // Adding the thread number makes the threads write different readings at the same
                // step.
                orv_mgmt_prov_set_value_uint32(level, (orv_uint32_t)(i + t));
            }
        });
    std::thread fetcher([&] {
        orv_string_t names[] = {text("count"), text("level")};
        orv_mgmt_string_array_t arr = {2, names};
        // Runs until the publishers have finished, so that resets overlap with updates throughout.
        // A result is freed only if its call succeeded.
        while (!done) {
            orv_mgmt_tracked_value_array_t res = {};
            orv_uint32_t st = 0;
            if (orv_mgmt_prov_lib_get_tracked_values_stub_core(SYNC(b), &arr, 1, &res, &st, nullptr) == 0)
                orv_mgmt_tracked_value_array_t_free(&res);
        }
    });
    std::thread other_fetcher([&] {
        orv_string_t name = text("x");
        orv_mgmt_string_array_t arr = {1, &name};
        // Calls may fail once the provider is gone, and that is accepted. The bound of 200 ends
        // the loop even if done is set late.
        for (int i = 0; i < 200 && !done; i++) {
            orv_mgmt_tracked_value_array_t res = {};
            orv_uint32_t st = 0;
            if (orv_mgmt_prov_lib_get_tracked_values_stub_core(SYNC(ob), &arr, 1, &res, &st, nullptr) == 0)
                orv_mgmt_tracked_value_array_t_free(&res);
        }
    });
    // Runs on the main thread while requests may be inside the provider, so the shutdown has to
    // cope with those still in progress. ov must not be used after it.
    orv_mgmt_prov_lib_shutdown(other); /* under the other fetcher's requests */
    for (auto &t : publishers)
        t.join();
    // Set only after the publishers have been joined, and before the fetchers are, since the first
    // fetcher has no other way to end.
    done = true;
    fetcher.join();
    other_fetcher.join();
    // Has to wait for the join above, because the other fetcher calls through this binding.
    orv_sim_rpc_unbind(ob);
    orv_mgmt_tracked_value_t *tv = count->getTrackedValueCopy(false);
    ASSERT_NE(tv, nullptr);
    // How many readings are left depends on when the last resetting fetch ran, so only the kind of
    // the summary is certain.
    EXPECT_EQ(tv->type, ORV_MGMT_TRACKING_TYPE_AVG);
    freeTrackedValueArray(tv, 1);
}

} // namespace

TEST(ProvLibTable, ServerRegistrationOnceOnTheNativeSystem)
{
    ASSERT_EQ(ORV_OK, orv_rpc_init());
    // Zeroed memory, so the binding starts with no operation set registered.
    auto *binding = (orv_rpc_binding_t *)calloc(1, sizeof(orv_rpc_binding_t));
    orv_rpc_sys_t native{}, other{};
    other.subsystem_id = 1;
    // A system with a nonzero subsystem id is refused, and the binding stays free for the
    // registration that follows.
    EXPECT_EQ(1, orv_rpc_opset_prov_lib_svr_registration(&other, binding));
    EXPECT_EQ(ORV_OK, orv_rpc_opset_prov_lib_svr_registration(&native, binding));
    EXPECT_EQ(8u, binding->opset_size_table[14]);
    // Must stop the test on null, because the loop below indexes this table.
    ASSERT_NE(nullptr, binding->max_sizes[14]);
    const orv_uint32_t want[8] = {0, 202429, 100004, 304836, 100004, 102404101, 202412, 0};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(want[i], binding->max_sizes[14][i]) << i;
    // A second registration on the same binding is refused with 2029 and does not prevent the
    // deregistration below.
    EXPECT_EQ(2029, orv_rpc_opset_prov_lib_svr_registration(&native, binding));
    EXPECT_EQ(ORV_OK, orv_rpc_opset_prov_lib_svr_deregistration(&native, binding));
    // Deregistering twice gives 2028. The call runs inside a log capture, and the captured text is
    // not checked.
    std::string log = orv_test_logged([&] { EXPECT_EQ(2028, orv_rpc_opset_prov_lib_svr_deregistration(&native, binding)); });
    free(binding);
    orv_rpc_shutdown();
}
