/* The manager's shared server bindings over real loopback sockets: sets
 * shared per (port, mode), the port choice, the address limit, registration
 * procedures, the wait for addresses on a test clock and the start's
 * checks. */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "common/orv_error.h"
#include "common/orv_getopt_auto.h"
#include "common/orv_shutdown.h"
#include "common/orv_timeout_clock.h"
#include "mgr/common/orv_mgr_rpc.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_mem.h"
#include "net/orv_sock.h"
#include "net/orv_sock_global.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/api/orv_rpc_init.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_sock.h"

namespace orv_mgr_rpc_test {

/* The address source: 127.0.0.1 .. 127.0.0.n (0: none). */
int n_addrs = 1;
// With n_addrs at 0 the loop is skipped and the result is ORV_OK with a null list, so "no
// addresses" reaches the manager as an empty answer and not as a failed call.
orv_status_t loopback_addrs(orv_net_addr_list_t **out)
{
    *out = nullptr;
    for (int i = 0; i < n_addrs; i++) {
        orv_net_addr_t a;
        memset(&a, 0, sizeof(a));
        a.type = ORV_NET_ADDR_TYPE_IPV4;
        // INADDR_LOOPBACK is in host order, so i must be added before htonl for the last octet to
        // move: i = 19 gives 127.0.0.20.
        a.u.ipv4.addr = htonl(INADDR_LOOPBACK + i);
        orv_status_t rc = orv_net_addr_list_append(out, &a);
        if (rc != ORV_OK)
            return rc;
    }
    return ORV_OK;
}

/* The test clock: a sleep advances it. */
orv_uint32_t clock_secs;
// Each requested wait in order, so a test can check both how often and how long the manager slept.
std::vector<orv_uint32_t> sleeps;
void test_clock(orv_timespec_t *now) { *now = {clock_secs, 0}; }
// Returns at once and moves the time that test_clock reports, so a wait of half an hour runs
// instantly. The two belong together: slept time shows only on a clock that reads clock_secs.
void test_sleep(orv_uint32_t s)
{
    sleeps.push_back(s);
    clock_secs += s;
}

/* Registration procedures that record the bindings they were called on. */
std::mutex calls_m;
std::vector<std::pair<std::string, orv_rpc_binding_t *>> calls;
// Read by reg_a alone; the other procedures have fixed results, so setting it to an error refuses
// a registration without disturbing its removal.
orv_status_t answer = ORV_OK;
void record(const char *who, orv_rpc_binding_t *b)
{
    std::lock_guard<std::mutex> g(calls_m);
    calls.emplace_back(who, b);
}
// The comma operator records the call first and then yields the answer, so a refused call is
// counted too.
orv_status_t reg_a(orv_rpc_sys_t *, orv_rpc_binding_t *b) { return record("reg_a", b), answer; }
orv_status_t dereg_a(orv_rpc_sys_t *, orv_rpc_binding_t *b) { return record("dereg_a", b), ORV_OK; }
orv_status_t proc_p(orv_rpc_sys_t *, orv_rpc_binding_t *b) { return record("proc_p", b), ORV_OK; }
// Gives 2029 for each binding, a result the manager is expected to treat as success.
orv_status_t already(orv_rpc_sys_t *, orv_rpc_binding_t *b) { return record("already", b), 2029; }

// Takes the same lock as record, so it must not be called with calls_m held.
size_t count(const std::string &who)
{
    std::lock_guard<std::mutex> g(calls_m);
    return (size_t)std::count_if(calls.begin(), calls.end(), [&](auto &c) { return c.first == who; });
}

// Looks at the first entry only and reads it as IPv4; the port is stored in network order.
orv_uint16_t port_of(const orv_net_addr_list_t *e) { return ntohs(e->addr.u.ipv4.port); }

orv_uint16_t free_port() { return orv_test_sock_free_port(); }

class MgrRpc : public ::testing::Test {
protected:
    // The recorders and settings are globals that outlive a test, so they are reset before the
    // manager starts. Starting it on sl_ ties its shutdown to that list.
    void SetUp() override
    {
        n_addrs = 1;
        answer = ORV_OK;
        calls.clear();
        sleeps.clear();
        orv_mgr_rpc_set_addr_source(loopback_addrs);
        orv_mgr_rpc_ipv4_zero_port = 0;
        ASSERT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl_));
        ASSERT_EQ(ORV_OK, orv_mgr_rpc_init_on_shutdown_list(sl_));
    }
    // Running sl_ is what stops the manager, which the last check confirms. The address source and
    // sleep hooks go back to null here, so a test may leave its own installed.
    void TearDown() override
    {
        orv_shutdown_list_run(sl_, 0);
        orv_mgr_rpc_set_addr_source(nullptr);
        orv_mgr_rpc_set_sleep_fn(nullptr);
        EXPECT_FALSE(orv_mgr_rpc_check_initted());
    }
    orv_shutdown_list_t *new_list()
    {
        orv_shutdown_list_t *sl = nullptr;
        EXPECT_EQ(ORV_OK, orv_shutdown_list_create(0, &sl));
        return sl;
    }
    // Zeroing the record makes the bindings start as null, which lets a test see that a refused
    // registration filled none in. The type is also the index into the set's type_count.
    static orv_mgr_rpc_opset_reg_t reg(orv_uint16_t type = 1)
    {
        orv_mgr_rpc_opset_reg_t r;
        memset(&r, 0, sizeof(r));
        r.type = type;
        r.register_fn = reg_a;
        r.deregister_fn = dereg_a;
        return r;
    }
    // A registration is handed the very binding pointers of its set, so comparing the first one
    // identifies the set. Returns null when no live set matches.
    static orv_mgr_rpc_svr_binding_t *set_of(const orv_mgr_rpc_opset_reg_t &r)
    {
        for (orv_mgr_rpc_svr_binding_t *s = orv_mgr_rpc_svr_binding_list(); s != nullptr; s = s->next)
            if (s->bindings[0] == r.bindings[0])
                return s;
        return nullptr;
    }
    orv_shutdown_list_t *sl_ = nullptr;
};

TEST_F(MgrRpc, TwoRegistrationsShareASetUntilBothListsRan)
{
    orv_shutdown_list_t *sl1 = new_list(), *sl2 = new_list();
    orv_mgr_rpc_opset_reg_t r1 = reg(1), r2 = reg(2);
    // The last three arguments are the port (0 leaves the choice to the manager), whether to wait
    // for addresses, and whether to bind the wildcard address in place of the listed ones.
    ASSERT_EQ(ORV_OK, orv_mgr_rpc_register_opset(&r1, sl1, 0, ORV_FALSE, ORV_FALSE));
    ASSERT_EQ(ORV_OK, orv_mgr_rpc_register_opset(&r2, sl2, 0, ORV_FALSE, ORV_FALSE));
    orv_mgr_rpc_svr_binding_t *s = set_of(r1);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(s, set_of(r2));
    EXPECT_EQ(2u, s->refcount);
    EXPECT_EQ(1u, s->type_count[1]);
    EXPECT_EQ(1u, s->type_count[2]);
    EXPECT_TRUE(orv_rpc_check_active(r1.bindings[0]));
    // Pointer equality: the registration refers to the set's own address list, not to a copy.
    EXPECT_EQ(r1.addrs, s->addrs);

    orv_shutdown_list_run(sl1, 0);
    EXPECT_EQ(1u, count("dereg_a"));
    // The first list's run calls dereg_a on the single binding and drops one reference, but the
    // set stays because r2 still holds it.
    ASSERT_EQ(s, orv_mgr_rpc_svr_binding_list());
    EXPECT_EQ(1u, s->refcount);
    orv_shutdown_list_run(sl2, 0);
    EXPECT_EQ(2u, count("dereg_a"));
    // The last reference takes the set off the list, so s must not be read from here on.
    EXPECT_EQ(nullptr, orv_mgr_rpc_svr_binding_list());
}

TEST_F(MgrRpc, AnotherPortOrModeGetsANewSet)
{
    // All four registrations sit on this one list, so a single run has to release all three sets.
    orv_shutdown_list_t *sl = new_list();
    orv_mgr_rpc_opset_reg_t r1 = reg(), r2 = reg(), r3 = reg(), r4 = reg();
    ASSERT_EQ(ORV_OK, orv_mgr_rpc_register_opset(&r1, sl, 0, ORV_FALSE, ORV_FALSE));
    orv_uint16_t p = free_port();
    ASSERT_EQ(ORV_OK, orv_mgr_rpc_register_opset(&r2, sl, p, ORV_FALSE, ORV_FALSE));
    ASSERT_EQ(ORV_OK, orv_mgr_rpc_register_opset(&r3, sl, 0, ORV_FALSE, ORV_TRUE));
    EXPECT_NE(set_of(r1), set_of(r2));
    EXPECT_NE(set_of(r1), set_of(r3));
    EXPECT_EQ(p, port_of(r2.addrs));
    EXPECT_EQ(0u, r3.addrs->addr.u.ipv4.addr); /* the wildcard address */
    /* Port 0 matches any set of its mode: the newest first. */
    ASSERT_EQ(ORV_OK, orv_mgr_rpc_register_opset(&r4, sl, 0, ORV_FALSE, ORV_FALSE));
    // From newest to oldest the sets are r3's, r2's and r1's. The first has the wrong mode, so r4
    // gets r2's set even though that one was created for an explicit port.
    EXPECT_EQ(set_of(r2), set_of(r4));
    orv_shutdown_list_run(sl, 0);
    EXPECT_EQ(nullptr, orv_mgr_rpc_svr_binding_list());
}

TEST_F(MgrRpc, PortZeroTakesTheOptionThenTheHostPort)
{
    orv_shutdown_list_t *sl = new_list();
    orv_uint16_t p = free_port(), h = free_port();
    orv_mgr_rpc_set_host_port(h);
    struct {
        orv_uint16_t option;
        orv_uint16_t host;
        orv_uint16_t want; /* 0: the port the system picked */
    } cases[] = {{p, h, p}, {0, h, h}, {0, 0, 0}};
    // Each case needs a list of its own that is run before the next: a set still alive would match
    // port 0 and hide the new port choice. The last case also leaves both settings at 0.
    for (auto &c : cases) {
        orv_mgr_rpc_ipv4_zero_port = c.option;
        orv_mgr_rpc_set_host_port(c.host);
        orv_shutdown_list_t *one = new_list();
        orv_mgr_rpc_opset_reg_t r = reg();
        ASSERT_EQ(ORV_OK, orv_mgr_rpc_register_opset(&r, one, 0, ORV_FALSE, ORV_FALSE));
        if (c.want != 0)
            EXPECT_EQ(c.want, port_of(r.addrs));
        else
            EXPECT_NE(0, port_of(r.addrs)); /* the bound port shows */
        // The set keeps the port that was chosen, not the one that was bound: in the third case it
        // stays 0 while the address list shows the system's port.
        EXPECT_EQ(set_of(r)->port, c.want);
        orv_shutdown_list_run(one, 0);
    }
    orv_shutdown_list_run(sl, 0);
}

TEST_F(MgrRpc, SixteenOfTwentyAddressesAreBoundWithFourWarnings)
{
    n_addrs = 20;
    orv_test_log_capture log;
    orv_shutdown_list_t *sl = new_list();
    orv_mgr_rpc_opset_reg_t r = reg();
    ASSERT_EQ(ORV_OK, orv_mgr_rpc_register_opset(&r, sl, 0, ORV_FALSE, ORV_FALSE));
    EXPECT_EQ(16u, orv_net_addr_list_count(r.addrs));
    // Sixteen addresses fill every slot of the array, and reg_a runs once for each of them.
    for (orv_rpc_binding_t *b : r.bindings)
        EXPECT_NE(nullptr, b);
    EXPECT_EQ(16u, count("reg_a"));
    for (int i = 16; i < 20; i++)
        EXPECT_TRUE(log.syslog_has("mgr_rpc: ignoring local addr #" + std::to_string(i) + " (127.0.0." +
                                   std::to_string(i + 1)))
            << i;
    EXPECT_FALSE(log.syslog_has("ignoring local addr #15"));
    orv_shutdown_list_run(sl, 0);
}

TEST_F(MgrRpc, RegistrationProceduresApplyOnceAndReachLaterSets)
{
    // The sets live on regs, apart from sl1 and sl2, so running those two drops only the
    // references to the procedure.
    orv_shutdown_list_t *sl1 = new_list(), *sl2 = new_list(), *regs = new_list();
    orv_mgr_rpc_opset_reg_t r1 = reg();
    ASSERT_EQ(ORV_OK, orv_mgr_rpc_register_opset(&r1, regs, 0, ORV_FALSE, ORV_FALSE));
    /* Added after a set exists: applied to it at once, and only once. */
    ASSERT_EQ(ORV_OK, orv_mgr_rpc_add_registration_proc(proc_p, sl1));
    // The second add takes a further reference on the same procedure but does not call it again,
    // hence the count stays at 1.
    ASSERT_EQ(ORV_OK, orv_mgr_rpc_add_registration_proc(proc_p, sl2));
    EXPECT_EQ(1u, count("proc_p"));
    /* A set created later gets it at creation. */
    orv_mgr_rpc_opset_reg_t r2 = reg();
    ASSERT_EQ(ORV_OK, orv_mgr_rpc_register_opset(&r2, regs, 0, ORV_FALSE, ORV_TRUE));
    EXPECT_EQ(2u, count("proc_p"));
    /* It stays until both lists ran. */
    orv_shutdown_list_run(sl1, 0);
    orv_mgr_rpc_opset_reg_t r3 = reg();
    // A free port forces a new set; port 0 would reuse a living one and the procedure would have
    // no reason to run.
    ASSERT_EQ(ORV_OK, orv_mgr_rpc_register_opset(&r3, regs, free_port(), ORV_FALSE, ORV_FALSE));
    EXPECT_EQ(3u, count("proc_p"));
    orv_shutdown_list_run(sl2, 0);
    orv_mgr_rpc_opset_reg_t r4 = reg();
    orv_shutdown_list_t *later = new_list();
    ASSERT_EQ(ORV_OK, orv_mgr_rpc_register_opset(&r4, later, free_port(), ORV_FALSE, ORV_FALSE));
    // Both references are gone, so creating this fourth set leaves the count at 3.
    EXPECT_EQ(3u, count("proc_p"));
    orv_shutdown_list_run(later, 0);
    orv_shutdown_list_run(regs, 0);
}

TEST_F(MgrRpc, AlreadyRegisteredCountsAsSuccessAndAFailureIsUndone)
{
    n_addrs = 3;
    orv_shutdown_list_t *sl = new_list();
    orv_mgr_rpc_opset_reg_t r = reg(4);
    r.register_fn = already;
    ASSERT_EQ(ORV_OK, orv_mgr_rpc_register_opset(&r, sl, 0, ORV_FALSE, ORV_FALSE));
    EXPECT_EQ(3u, count("already"));
    // The type counter goes up once per registration, not once per binding: three calls, one
    // count.
    EXPECT_EQ(1u, set_of(r)->type_count[4]);
    /* A refusal leaves the set as it was, without this registration. */
    orv_mgr_rpc_opset_reg_t bad = reg(5);
    answer = ORV_E_INVAL;
    // Port 0 and the same mode lead this registration to r's set, so the checks below show what a
    // refusal does to a set that someone else is using.
    EXPECT_EQ(ORV_E_INVAL, orv_mgr_rpc_register_opset(&bad, sl, 0, ORV_FALSE, ORV_FALSE));
    EXPECT_EQ(1u, set_of(r)->refcount);
    EXPECT_EQ(0u, set_of(r)->type_count[5]);
    EXPECT_EQ(nullptr, bad.bindings[0]);
    orv_shutdown_list_run(sl, 0);
}

/* Every binding carries the debug set and the MC set; a creation that
 * fails part-way deactivates and gives back the bindings it made. */
int mc_calls;
// Fails only when the counter reaches exactly 2. Started from 10 it never fails here; started from
// 0 it lets the first binding through and refuses the second.
orv_status_t mc_hook(orv_rpc_sys_t *, orv_rpc_binding_t *) { return ++mc_calls == 2 ? ORV_E_NOMEM : ORV_OK; }

TEST_F(MgrRpc, BindingsCarryDebugAndMcSetsAndAFailedCreationIsUndone)
{
    n_addrs = 3;
    mc_calls = 10;
    orv_mgr_rpc_set_mc_hook(mc_hook);
    orv_shutdown_list_t *sl = new_list();
    orv_mgr_rpc_opset_reg_t r = reg();
    ASSERT_EQ(ORV_OK, orv_mgr_rpc_register_opset(&r, sl, 0, ORV_FALSE, ORV_FALSE));
    // One call for each of the three bindings: 10 + 3.
    EXPECT_EQ(13, mc_calls);
    for (int i = 0; i < 3; i++)
        EXPECT_NE(nullptr, r.bindings[i]->call_table[orv_rpc_opset_debug]) << i;
    orv_shutdown_list_run(sl, 0);

    mc_calls = 0;
    sl = new_list();
    orv_uint16_t p = free_port();
    EXPECT_EQ(ORV_E_NOMEM, orv_mgr_rpc_register_opset(&r, sl, p, ORV_FALSE, ORV_FALSE));
    // One binding had already passed the hook when the second failed, yet no set may be left on
    // the list.
    EXPECT_EQ(nullptr, orv_mgr_rpc_svr_binding_list());
    /* Nothing is left of it (the sanitizer's leak check holds the rest). */
    EXPECT_EQ(2, mc_calls);
    orv_mgr_rpc_set_mc_hook(nullptr);
    orv_shutdown_list_run(sl, 0);
}

TEST_F(MgrRpc, ATypeBeyondTheCountersIsRefused)
{
    orv_shutdown_list_t *sl = new_list();
    // The first value outside the counters; the one below it is the last valid type and is
    // accepted further down.
    orv_mgr_rpc_opset_reg_t r = reg(ORV_MGR_RPC_REG_TYPES);
    EXPECT_EQ(ORV_E_INVAL, orv_mgr_rpc_register_opset(&r, sl, 0, ORV_FALSE, ORV_FALSE));
    EXPECT_EQ(nullptr, orv_mgr_rpc_svr_binding_list());
    r.type = ORV_MGR_RPC_REG_TYPES - 1;
    EXPECT_EQ(ORV_OK, orv_mgr_rpc_register_opset(&r, sl, 0, ORV_FALSE, ORV_FALSE));
    orv_shutdown_list_run(sl, 0);
}

TEST_F(MgrRpc, NoAddressWaitsInFiveSecondStepsOnTheTestClock)
{
    n_addrs = 0;
    orv_mgr_rpc_set_sleep_fn(test_sleep);
    orv_timeout_clock_proc_t old = orv_timeout_clock_set(test_clock);
    // A start other than 0 shows that the wait is measured from its beginning: a limit of 1800 on
    // the absolute time would end after 160 sleeps.
    clock_secs = 1000;
    orv_shutdown_list_t *sl = new_list();
    orv_mgr_rpc_opset_reg_t r = reg();
    EXPECT_EQ(ORV_MGR_RPC_E_NO_ADDRS, orv_mgr_rpc_register_opset(&r, sl, 0, ORV_FALSE, ORV_FALSE));
    EXPECT_TRUE(sleeps.empty());
    // The clock goes from 1000 to 2800 in 360 sleeps, which is still within the limit; sleep 361
    // brings it to 2805 and the call gives up.
    EXPECT_EQ(ORV_MGR_RPC_E_NO_ADDRS, orv_mgr_rpc_register_opset(&r, sl, 0, ORV_TRUE, ORV_FALSE));
    /* 1800 s still retries; the step past it gives up. */
    EXPECT_EQ(1800u / 5 + 1, sleeps.size());
    EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](orv_uint32_t s) { return s == 5; }));
    /* Addresses appearing during the wait end it. */
    sleeps.clear();
    // A static member of a local struct converts to the plain function pointer the hook takes. The
    // address appears during the third sleep, so the fourth look finds it and no further sleep
    // follows.
    struct appear {
        static void sleep(orv_uint32_t s)
        {
            test_sleep(s);
            if (sleeps.size() == 3)
                n_addrs = 1;
        }
    };
    orv_mgr_rpc_set_sleep_fn(appear::sleep);
    EXPECT_EQ(ORV_OK, orv_mgr_rpc_register_opset(&r, sl, 0, ORV_TRUE, ORV_FALSE));
    EXPECT_EQ(3u, sleeps.size());
    orv_timeout_clock_set(old);
    orv_shutdown_list_run(sl, 0);
}

// Written without the fixture, whose SetUp requires the very start that has to fail here.
TEST(MgrRpcStart, ASocketPoolOfZeroFailsTheStart)
{
    /* The socket layer runs already (so its own start is not what fails). */
    ASSERT_EQ(ORV_OK, orv_rpc_init());
    orv_uint32_t saved;
    orv_sock_get_thpool_size(&saved);
    orv_net_auto_opts.npool = 0;
    orv_test_log_capture log;
    EXPECT_EQ(ORV_MGR_E_STATE_DAMAGED, orv_mgr_rpc_init());
    EXPECT_FALSE(orv_mgr_rpc_check_initted());
    EXPECT_TRUE(log.syslog_has("mgr_rpc: RPC reports 0 threads"));
    // With the size restored the same start succeeds, so the refused one left nothing behind that
    // blocks a retry.
    orv_net_auto_opts.npool = saved;
    EXPECT_EQ(ORV_OK, orv_mgr_rpc_init());
    orv_mgr_rpc_shutdown();
    orv_rpc_shutdown();
}

TEST(MgrRpcOptions, TheZeroPortOptionParsesAndApplies)
{
    orv_optset_t optset;
    // Writable arrays, because argv holds pointers to non-const char. The closing null is not part
    // of the count of 2.
    char name[] = "prog", opt[] = "--mgr-rpc-ipv4-zero-port=4711";
    char *argv[] = {name, opt, nullptr};
    orv_optset_init(&optset, 2, argv);
    orv_parse_args(&optset, nullptr, nullptr, 2, argv);
    EXPECT_EQ(4711, orv_mgr_rpc_ipv4_zero_port);
    orv_optset_destroy(&optset);
    orv_mgr_rpc_ipv4_zero_port = 0;
}

} // namespace orv_mgr_rpc_test
