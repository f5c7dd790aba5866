/* The call queue against the fake agent of sim/realm/magent: the agent's
 * manager id from the device serial, notifications and set-value calls on
 * the call thread, retries and their log lines, the bound of pending
 * calls, removal by name, destruction with calls pending, and a start
 * without agent. Sleeps run on a test clock. */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "common/boot/devinfolib/orv_devinfolib.h"
#include "mgmt/provider/orv_mgmt_prov_call_queue.h"
#include "mgmt/provider/orv_mgmt_prov_clock.h"
#include "mgmt/provider/orv_mgmt_prov_print.h"
#include "mgmt/provider/orv_mgmt_prov_value_math.h"
#include "sim/realm/magent/orv_sim_magent.h"
#include "tests/support/orv_test_log.h"
#include "tests/mgmt/provider/orv_mgmt_prov_test_node.h"
#include "tests/support/orv_test_sock.h"
#include "tests/support/orv_test_tmpdir.h"

namespace {


/* Holds the agent's answer to a call until released. */
struct latch_t {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false, released = false;
    void hold()
    {
        std::unique_lock<std::mutex> g(m);
        entered = true;
        cv.notify_all();
        cv.wait(g, [&] { return released; });
    }
    void wait_entered()
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> g(m);
        released = true;
        cv.notify_all();
    }
};

/* The first string argument of a recorded request. */
std::string first_string(const orv_sim_magent_request_t &r)
{
    if (r.bytes.size() < 4)
        return "";
    orv_uint32_t n;
    memcpy(&n, r.bytes.data(), 4);
    if (n == 0 || r.bytes.size() < 4 + n)
        return "";
    return std::string((const char *)r.bytes.data() + 4, n - 1);
}

/* A port nobody listens on, below the range the system hands out. */
orv_uint16_t free_port() { return orv_test_sock_free_port(); }

class ProvCallQueue : public ::testing::Test {
protected:
    void SetUp() override { node.start("SN-00a1b2c3d4e5f607"); }
    void TearDown() override
    {
        if (q != nullptr)
            orv_mgmt_prov_delete(q);
        node.stop();
    }
    void start()
    {
        orv_status_t st = 1;
        q = orv_mgmt_prov_new<CallQueue>(&st);
        ASSERT_NE(q, nullptr);
        ASSERT_EQ(st, 0);
    }
    Call *notify(const char *provider, const char *value, orv_uint32_t id = 1)
    {
        orv_mgmt_value_t v = {};
        v.type = ORV_MGMT_VALUE_TYPE_UINT32;
        v.value.uint32 = id;
        orv_mgmt_generic_t ud = {2, (orv_uint8_t *)"ud"};
        CallNotify *c = orv_mgmt_prov_new<CallNotify>(provider, value, id, &ud, orv_mgmt_prov_value_dup(&v), (orv_uint16_t)9);
        EXPECT_TRUE(c->made());
        return c;
    }
    orv_mgmt_prov_test_node node;
    orv_test_tmpdir &dir = node.dir;
    orv_sim_magent_t &agent = node.agent;
    CallQueue *q = nullptr;
};

TEST_F(ProvCallQueue, AgentIdFromTheSerialAndNotificationsInOrder)
{
    start();
    EXPECT_EQ(q->magentMgrId(), 0x17ull << 56 | 0xa1b2c3d4e5f607ull);
    q->enqueue(notify("prov.", "first"));
    orv_mgmt_value_t v = {};
    v.type = ORV_MGMT_VALUE_TYPE_INT16;
    v.value.int16 = -3;
    CallSetValue *sv = orv_mgmt_prov_new<CallSetValue>("other.val", orv_mgmt_prov_value_dup(&v), q->magentMgrId());
    ASSERT_TRUE(sv->made());
    q->enqueue(sv);
    agent.wait_requests(2);
    auto r = agent.requests();
    EXPECT_EQ(r[0].fn, 3);
    EXPECT_EQ(first_string(r[0]), "prov.first");
    EXPECT_EQ(r[1].fn, 14);
    EXPECT_EQ(first_string(r[1]), "other.val");
}

TEST_F(ProvCallQueue, RetriesAndTheirLogLines)
{
    start();
    orv_sim_magent_answer_t fail;
    fail.reply_status = 7;
    agent.script({fail, fail, {}});
    orv_test_log_capture cap;
    q->enqueue(notify("p.", "twice"));
    q->enqueue(notify("p.", "marker"));
    agent.wait_requests(4);
    std::string out = cap.out();
    EXPECT_NE(out.find("retry_cnt:0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("retry_cnt:1\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("retry_cnt:2\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Exceeded retries"), std::string::npos) << out;

    agent.script({fail, fail, fail});
    q->enqueue(notify("p.", "thrice"));
    q->enqueue(notify("p.", "marker"));
    agent.wait_requests(8);
    out = cap.out();
    EXPECT_NE(out.find("retry_cnt:2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Exceeded retries, cnt: 3\n"), std::string::npos) << out;
    auto r = agent.requests();
    EXPECT_EQ(first_string(r[7]), "p.marker"); /* the failed call was given up */
}

TEST_F(ProvCallQueue, BoundedAndRemovableWhileTheThreadIsBusy)
{
    start();
    latch_t latch;
    orv_sim_magent_answer_t held;
    held.fill = [&](const orv_rpc_gen_op_t *, void *const *, void *const *) { latch.hold(); };
    agent.script({held});
    q->enqueue(notify("busy.", "v"));
    latch.wait_entered(); /* the call thread waits in its call */
    q->enqueue(notify("a.", "1"));
    q->enqueue(notify("b.", "2"));
    q->enqueue(notify("a.", "3"));
    q->enqueue(notify("c.", "4"));
    EXPECT_EQ(q->removeCalls("a."), 0);
    EXPECT_EQ(q->pending(), 2u);
    while (q->pending() < 512)
        q->enqueue(notify("fill.", "x"));
    q->enqueue(notify("fill.", "x")); /* with 512 pending: accepted */
    EXPECT_EQ(q->pending(), 513u);
    orv_print_mask_set(ORV_MGMT_PROV_PRINT_DEBUG);
    {
        orv_test_log_capture cap;
        q->enqueue(notify("fill.", "x"));
        EXPECT_NE(cap.out().find("No room on queue to enqueue new call\n"), std::string::npos);
    }
    orv_print_mask_clear(ORV_MGMT_PROV_PRINT_DEBUG);
    EXPECT_EQ(q->pending(), 513u);
    q->removeCalls("fill.");
    latch.release();
    agent.wait_requests(3);
    auto r = agent.requests();
    EXPECT_EQ(first_string(r[1]), "b.2");
    EXPECT_EQ(first_string(r[2]), "c.4");
}

TEST_F(ProvCallQueue, DestructionStopsAfterThePresentCall)
{
    start();
    latch_t latch;
    orv_sim_magent_answer_t held;
    held.fill = [&](const orv_rpc_gen_op_t *, void *const *, void *const *) { latch.hold(); };
    agent.script({held});
    q->enqueue(notify("p.", "present"));
    latch.wait_entered();
    for (int i = 0; i < 3; i++)
        q->enqueue(notify("p.", "pending"));
    std::thread destroyer([&] { orv_mgmt_prov_delete(q); });
    /* The destroyer sets stop and waits for the thread, which is in its
     * call; give it the time to get there. */
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    latch.release();
    destroyer.join();
    q = nullptr;
    EXPECT_EQ(agent.requests().size(), 1u);
}

TEST_F(ProvCallQueue, NoAgentAtStart)
{
    agent.stop();
    orv_mgmt_prov_set_magent_port(free_port());
    orv_test_log_capture cap;
    orv_status_t st = 0;
    CallQueue *nq = orv_mgmt_prov_new<CallQueue>(&st);
    ASSERT_NE(nq, nullptr);
    EXPECT_NE(st, 0);
    EXPECT_NE(cap.out().find("Exceeded retries...cannot contact magent, giving up,cnt: 3\n"), std::string::npos);
    EXPECT_EQ(orv_mgmt_prov_test_node::delays.load(), 2);
    orv_mgmt_prov_delete(nq); /* no thread to wait for */
}

/* Two threads rebind as the agent comes back: the first found it gone
 * and sleeps before its next attempt; during that sleep the agent starts
 * again on its port and another rebind binds. The sleeper then keeps that
 * binding instead of binding a second time over it. */
struct comeback_t {
    static inline CallQueue *q;
    static inline orv_sim_magent_t *agent;
    static inline orv_uint16_t port;
    static inline orv_status_t other_rc;
    static inline orv_rpc_binding_t *other_binding;
    static inline int sleeps;
    static void delay(const orv_timespec_t *, orv_bool_t)
    {
        if (sleeps++ != 0)
            return;
        if (agent->start(port) != ORV_OK)
            return;
        other_rc = q->rebind();
        other_binding = q->acquireBinding();
        if (other_binding != nullptr)
            q->releaseBinding();
    }
    static inline const orv_mgmt_prov_clock_t clock = {orv_mgmt_prov_test_node::wall, orv_mgmt_prov_test_node::mono,
                                                       delay};
};

TEST_F(ProvCallQueue, RebindsMeetingAsTheAgentComesBackBindOnce)
{
    start();
    agent.stop();
    /* The agent comes back on a port nobody listens on yet. */
    comeback_t::q = q;
    comeback_t::agent = &agent;
    comeback_t::port = free_port();
    ASSERT_NE(comeback_t::port, 0);
    comeback_t::other_rc = 1;
    comeback_t::other_binding = nullptr;
    comeback_t::sleeps = 0;
    orv_mgmt_prov_set_magent_port(comeback_t::port);
    orv_mgmt_prov_clock_set(&comeback_t::clock);
    EXPECT_EQ(q->rebind(), 0);
    orv_mgmt_prov_clock_set(&orv_mgmt_prov_test_node::clock);
    ASSERT_EQ(comeback_t::sleeps, 1);
    ASSERT_EQ(comeback_t::other_rc, 0);
    ASSERT_NE(comeback_t::other_binding, nullptr);
    orv_rpc_binding_t *b = q->acquireBinding();
    ASSERT_NE(b, nullptr);
    q->releaseBinding();
    EXPECT_EQ(b, comeback_t::other_binding); /* not a second binding over the first */
    q->enqueue(notify("back.", "v"));
    agent.wait_requests(1);
    EXPECT_EQ(first_string(agent.requests()[0]), "back.v");
}

TEST_F(ProvCallQueue, NoSerialNoQueue)
{
    std::remove(dir.file("dataserial").c_str());
    orv_test_log_capture cap;
    orv_status_t st = 0;
    CallQueue *nq = orv_mgmt_prov_new<CallQueue>(&st);
    ASSERT_NE(nq, nullptr);
    EXPECT_NE(st, 0);
    EXPECT_TRUE(cap.syslog_has("getMagentMgrId: get_data_serial failed: "));
    orv_mgmt_prov_delete(nq);
}

} // namespace
