/* The consensus client's replication-set query against the loopback realm
 * managers: v2 answered at once, the fall-back to v1 with its conversion,
 * final failures, the callback's rules, the request handle, allocation
 * failures, registration; and the bind cache's realm fetch over the
 * library's platform table with this query, in both versions. */
#include <gtest/gtest.h>

#include <stddef.h>

#include <condition_variable>
#include <mutex>

#include "ptp/orv_ptp_client.h"
#include "rm/client/orv_rm_client_bindcache_platform.h"
#include "rpc/api/native/orv_rpc_native.h"
#include "rpc/api/orv_rpc_status.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"
#include "tests/support/orv_codec_check.h"
#include "tests/support/orv_test_log.h"

namespace orv_ptp_get_repset_test {

using namespace orv_rm_loopback;

class ptp_repset : public fixture {
  protected:
    orv_rpc_binding_t *b = nullptr;
    void SetUp() override
    {
        fixture::SetUp();
        if (HasFatalFailure())
            return; /* the loopback realm did not start */
        ASSERT_EQ(ORV_OK, orv_sim_rpc_bind_loopback(sys(), rm1.port(), &b));
    }
    void TearDown() override
    {
        if (b != nullptr)
            orv_sim_rpc_unbind(b);
        fixture::TearDown();
    }
    static orv_rpc_sys_t *sys() { return orv_rm_bindcache_platform_rpc_sys(); }
    orv_status_t sync_call(orv_ptp_get_repset_outargs_t *out, orv_rpc_sequence_number_t *handle = nullptr,
                           const orv_timespec_t *timeout = nullptr)
    {
        return orv_ptp_get_repset_stub_core(b, timeout, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                            nullptr, out, handle);
    }
    int v1() { std::lock_guard g(realm.m); return realm.ptp.v1_calls; }
    int v2() { std::lock_guard g(realm.m); return realm.ptp.v2_calls; }
};

/* The caller's callback: counted, with what it was given. */
struct done_rec {
    std::mutex m;
    std::condition_variable cv;
    int calls = 0;
    orv_status_t status = -1;
    orv_ptp_get_repset_outargs_t *res = nullptr;
    static void cb(orv_rpc_binding_t *, orv_status_t st, void *a1, void *, orv_ptp_get_repset_outargs_t *res)
    {
        auto *self = static_cast<done_rec *>(a1);
        std::lock_guard g(self->m);
        self->calls++;
        self->status = st;
        self->res = res;
        self->cv.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> g(m);
        cv.wait(g, [&] { return calls > 0; });
    }
};

/* The two "not registered" lines, of a stub core and of a deregistration,
 * go to the system log alone (flags 2), not to a program's terminal. */
TEST_F(ptp_repset, RegistrationTwiceAndDeregistrationTwice)
{
    EXPECT_EQ(ORV_OK, orv_rpc_opset_ptp_registration(sys(), b));
    EXPECT_EQ((orv_status_t)2029, orv_rpc_opset_ptp_registration(sys(), b));
    EXPECT_EQ(ORV_OK, orv_rpc_opset_ptp_deregistration(sys(), b));
    orv_test_log_capture cap;
    EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED, orv_rpc_opset_ptp_deregistration(sys(), b));
    orv_ptp_get_president_outargs_t pres{};
    EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED,
              orv_ptp_get_president_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr,
                                              nullptr, &pres, nullptr));
    EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED, orv_rpc_opset_ptp_deregistration_native(sys(), b));
    const char *const lines[] = {
        "orv_rpc: orv_rpc_opset_ptp_deregistration: rpc opset orv_rpc_opset_ptp not registered\n",
        "orv_rpc: orv_ptp_get_president_stub_core: rpc opset orv_rpc_opset_ptp not registered\n",
    };
    auto logged = cap.syslog();
    ASSERT_EQ(2u, logged.size()); /* the _native form logs nothing */
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(lines[i]);
        EXPECT_NE(std::string::npos, logged[i].text.find(lines[i]));
        EXPECT_EQ(ORV_LOG_ERR, logged[i].prio);
        EXPECT_EQ(2, logged[i].flags);
    }
    EXPECT_EQ("", cap.out());
}

TEST_F(ptp_repset, ANewModeManagerAnswersInOneCall)
{
    ASSERT_EQ(ORV_OK, orv_rpc_opset_ptp_registration(sys(), b));
    orv_ptp_get_repset_outargs_t out{};
    ASSERT_EQ(ORV_OK, sync_call(&out));
    EXPECT_EQ(1, v2());
    EXPECT_EQ(0, v1());
    EXPECT_EQ(RM2, out.president);
    ASSERT_EQ(2u, out.repset.size);
    EXPECT_EQ(RM1, out.repset.data[0].mgr_id);
    ASSERT_EQ(1u, out.repset.data[0].addrs.size);
    const orv_net_addr_t a1 = rm1.addr();
    EXPECT_EQ(0, memcmp(&a1, &out.repset.data[0].addrs.data[0], sizeof(orv_net_addr_t)));
    orv_ptp_get_repset_outargs_t_free(&out);
}

TEST_F(ptp_repset, UnknownV2BringsOneV1CallWhoseReplyIsConverted)
{
    ASSERT_EQ(ORV_OK, orv_rpc_opset_ptp_registration(sys(), b));
    int n = 0;
    for (orv_status_t refusal : {2302, 2036, 573}) {
        SCOPED_TRACE(refusal);
        {
            std::lock_guard g(realm.m);
            realm.ptp.v2_answer = refusal;
            realm.ptp.in_record = 572;
        }
        orv_ptp_get_repset_outargs_t out{};
        ASSERT_EQ(ORV_OK, sync_call(&out));
        n++;
        EXPECT_EQ(n, v1());
        EXPECT_EQ(n, v2());
        EXPECT_EQ(RM2, out.president);
        EXPECT_EQ(572, out.status);
        ASSERT_EQ(2u, out.repset.size);
        EXPECT_EQ(RM2, out.repset.data[1].mgr_id);
        EXPECT_EQ(1u, out.repset.data[1].extra);
        ASSERT_EQ(1u, out.repset.data[1].addrs.size);
        const orv_net_addr_t a2 = rm2.addr();
        EXPECT_EQ(a2.type, out.repset.data[1].addrs.data[0].type);
        EXPECT_EQ(a2.u.ipv4.addr, out.repset.data[1].addrs.data[0].u.ipv4.addr);
        EXPECT_EQ(a2.u.ipv4.port, out.repset.data[1].addrs.data[0].u.ipv4.port);
        orv_ptp_get_repset_outargs_t_free(&out);
    }
}

TEST_F(ptp_repset, TimeoutsAndLostConnectionsEndTheCall)
{
    ASSERT_EQ(ORV_OK, orv_rpc_opset_ptp_registration(sys(), b));
    for (orv_status_t st : {ORV_RPC_E_TIMEOUT, (orv_status_t)2021}) {
        SCOPED_TRACE(st);
        {
            std::lock_guard g(realm.m);
            realm.ptp.v2_answer = st;
        }
        orv_ptp_get_repset_outargs_t out{};
        EXPECT_EQ(st, sync_call(&out));
        EXPECT_EQ(0u, out.repset.size);
    }
    EXPECT_EQ(2, v2());
    EXPECT_EQ(0, v1());
}

/* The same endings for real: a manager that never answers or answers too
 * late (well past the deadline: the timeout thread runs in steps) runs
 * into the caller's timeout, one that closes the connection
 * loses the call (and the binding's later calls); none brings a v1 call.
 * A late answer within the timeout still counts. Each case has a binding
 * of its own: one connection's requests are served in turn. */
TEST_F(ptp_repset, ASilentSlowOrDroppingManagerEndsTheCall)
{
    auto in_ms = [](orv_uint64_t ms) {
        orv_timespec_t now;
        orv_rpc_native_now(&now);
        orv_uint64_t ns = (orv_uint64_t)now.ts_nsec + ms * 1000000ull;
        now.ts_sec += (orv_timespec_sec_t)(ns / 1000000000ull);
        now.ts_nsec = (orv_timespec_nsec_t)(ns % 1000000000ull);
        return now;
    };
    struct {
        orv_sim_rm_realm::meet_t meet;
        unsigned delay_ms;
        bool callback;
        orv_status_t want;
    } cases[] = {
        {orv_sim_rm_realm::ANSWER, 20, false, ORV_OK},
        {orv_sim_rm_realm::SILENCE, 0, false, ORV_RPC_E_TIMEOUT},
        {orv_sim_rm_realm::SILENCE, 0, true, ORV_RPC_E_TIMEOUT},
        {orv_sim_rm_realm::DROP, 0, false, (orv_status_t)2021},
        {orv_sim_rm_realm::DROP, 0, true, (orv_status_t)2021},
        {orv_sim_rm_realm::ANSWER, 3000, false, ORV_RPC_E_TIMEOUT},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "meet " << c.meet << " after " << c.delay_ms << " ms, callback "
                                        << c.callback);
        orv_rpc_binding_t *own = nullptr;
        ASSERT_EQ(ORV_OK, orv_sim_rpc_bind_loopback(sys(), rm1.port(), &own));
        ASSERT_EQ(ORV_OK, orv_rpc_opset_ptp_registration(sys(), own));
        {
            std::lock_guard g(realm.m);
            realm.ptp.meet = {c.meet};
            realm.ptp.delay_ms = c.delay_ms;
        }
        /* RPC timeouts are points in time; a lost connection ends the
         * call long before its deadline. */
        orv_timespec_t deadline = in_ms(c.meet == orv_sim_rm_realm::DROP ? 60000 : 300);
        const orv_timespec_t *timeout = c.want == ORV_OK ? nullptr : &deadline;
        orv_ptp_get_repset_outargs_t out{};
        done_rec d;
        if (c.callback) {
            ASSERT_EQ(ORV_E_IN_PROGRESS, orv_ptp_get_repset_stub_core(own, timeout, 0, 0, 0, nullptr, nullptr, 0,
                                                                      nullptr, done_rec::cb, &d, nullptr, &out,
                                                                      nullptr));
            d.wait();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(1, d.calls);
            EXPECT_EQ(c.want, d.status);
            EXPECT_EQ(&out, d.res);
        } else {
            EXPECT_EQ(c.want, orv_ptp_get_repset_stub_core(own, timeout, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                           nullptr, nullptr, nullptr, &out, nullptr));
        }
        if (c.want == ORV_RPC_E_TIMEOUT) {
            orv_timespec_t now;
            orv_rpc_native_now(&now);
            EXPECT_TRUE(now.ts_sec > deadline.ts_sec ||
                        (now.ts_sec == deadline.ts_sec && now.ts_nsec >= deadline.ts_nsec))
                << "not before its deadline";
        }
        EXPECT_EQ(++n, v2());
        EXPECT_EQ(0, v1());
        EXPECT_EQ(c.want == ORV_OK ? 2u : 0u, out.repset.size);
        orv_ptp_get_repset_outargs_t_free(&out);
        if (c.meet == orv_sim_rm_realm::DROP) {
            /* The connection is gone: the next call ends at once, unsent. */
            orv_ptp_get_repset_outargs_t again{};
            EXPECT_EQ((orv_status_t)2021, orv_ptp_get_repset_stub_core(own, nullptr, 0, 0, 0, nullptr, nullptr, 0,
                                                                       nullptr, nullptr, nullptr, nullptr, &again,
                                                                       nullptr));
            EXPECT_EQ(n, v2());
        }
        orv_sim_rpc_unbind(own);
    }
}

void fi_done(orv_rpc_binding_t *, orv_status_t, void *calls, void *) { ++*static_cast<int *>(calls); }

/* set_fi_params has one call-table entry, the synchronous one, last: a
 * callback is refused before anything is sent. */
TEST_F(ptp_repset, SetFiParamsIsSynchronousOnly)
{
    static_assert(offsetof(orv_rpc_opset_ptp_call_table_t, dummy) == 17 * sizeof(void *),
                  "eight pairs and one single entry");
    EXPECT_EQ(&orv_ptp_set_fi_params_sync_clnative, orv_rpc_opset_ptp_call_table.orv_ptp_set_fi_params);
    ASSERT_EQ(ORV_OK, orv_rpc_opset_ptp_registration(sys(), b));
    orv_ptp_fi_args_t args{};
    int callbacks = 0;
    EXPECT_EQ(ORV_E_NOT_SUPPORTED, orv_ptp_set_fi_params_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                                   fi_done, &callbacks, nullptr, &args, nullptr));
    /* The loopback manager knows only get_repset: its refusal comes back. */
    EXPECT_EQ((orv_status_t)2036, orv_ptp_set_fi_params_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                                  nullptr, nullptr, nullptr, &args, nullptr));
    std::lock_guard g(realm.m);
    EXPECT_EQ(1, realm.ptp.other_calls);
    EXPECT_EQ(0, callbacks);
}

TEST_F(ptp_repset, TheCallbackComesOnceWithTheCallersRecord)
{
    /* Unregistered: 2028 at once and no callback. */
    done_rec d0;
    orv_ptp_get_repset_outargs_t out{};
    EXPECT_EQ(ORV_RPC_E_OPSET_NOT_REGISTERED,
              orv_ptp_get_repset_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, done_rec::cb, &d0, nullptr,
                                           &out, nullptr));
    ASSERT_EQ(ORV_OK, orv_rpc_opset_ptp_registration(sys(), b));
    {
        std::lock_guard g(realm.m);
        realm.ptp.v2_answer = 573;
    }
    orv_rpc_sequence_number_t h0 = 0, h = 0;
    orv_ptp_get_repset_outargs_t first{};
    ASSERT_EQ(ORV_OK, sync_call(&first, &h0));
    orv_ptp_get_repset_outargs_t_free(&first);
    done_rec d;
    ASSERT_EQ(ORV_E_IN_PROGRESS, orv_ptp_get_repset_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                              done_rec::cb, &d, nullptr, &out, &h));
    d.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, d.calls);
    EXPECT_EQ(ORV_OK, d.status);
    EXPECT_EQ(&out, d.res);
    EXPECT_EQ(2u, out.repset.size);
    /* The handle is the v1 call's: the v2 call came just before it. */
    EXPECT_GE(h, h0 + 2);
    orv_ptp_get_repset_outargs_t_free(&out);
    EXPECT_EQ(0, d0.calls);

    /* A failure after the fall-back still hands back the caller's record. */
    {
        std::lock_guard g(realm.m);
        realm.ptp.v1_answer = 534;
    }
    done_rec f;
    orv_ptp_get_repset_outargs_t out2{};
    ASSERT_EQ(ORV_E_IN_PROGRESS, orv_ptp_get_repset_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr,
                                                              done_rec::cb, &f, nullptr, &out2, nullptr));
    f.wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(1, f.calls);
    EXPECT_EQ(534, f.status);
    EXPECT_EQ(&out2, f.res);
    EXPECT_EQ(0u, out2.repset.size);
}

TEST_F(ptp_repset, AnAllocationFailureAnywhereLeavesNothing)
{
    ASSERT_EQ(ORV_OK, orv_rpc_opset_ptp_registration(sys(), b));
    {
        std::lock_guard g(realm.m);
        realm.ptp.v2_answer = 2302;
    }
    for (int fail = 1; fail < 40; fail++) {
        SCOPED_TRACE(fail);
        orv_ptp_get_repset_outargs_t out{};
        orv_status_t st;
        int mallocs;
        size_t taken, given;
        {
            orv_test::alloc_counter count;
            orv_test::alloc_counter::fail_at = fail;
            st = sync_call(&out);
            if (st == ORV_OK)
                orv_ptp_get_repset_outargs_t_free(&out);
            orv_test::alloc_counter::fail_at = 0;
            /* The manager's side lets its request go after the reply. */
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            mallocs = orv_test::alloc_counter::mallocs;
            taken = orv_test::alloc_counter::malloc_bytes;
            given = orv_test::alloc_counter::free_bytes;
        }
        EXPECT_EQ(taken, given);
        if (st == ORV_OK && mallocs < fail)
            break; /* every allocation has had its turn */
    }
}

/* A v1 reply whose first legacy address has a type its decoder refuses
 * (the array is laid out before its elements are read): 2031, with the
 * caller's record empty and the decoder's released block freed once, in
 * a call with and without a callback. */
TEST_F(ptp_repset, AnUndecodableOldReplyFailsTheCallAndFreesNothingTwice)
{
    ASSERT_EQ(ORV_OK, orv_rpc_opset_ptp_registration(sys(), b));
    {
        std::lock_guard g(realm.m);
        realm.ptp.v2_answer = 2302;
        /* count, then the first node id: name, manager id, address count,
         * then its first address: weight, type (big-endian) at 4. */
        realm.ptp.v1_patch = [](orv_otw_t *res, size_t len) {
            const size_t type_at = 4 + 32 + 8 + 4 + 4;
            if (len >= type_at + 4)
                res[type_at + 3] = 7;
        };
    }
    for (bool async : {false, true}) {
        SCOPED_TRACE(async);
        orv_ptp_get_repset_outargs_t out{};
        orv_status_t st;
        if (async) {
            done_rec d;
            ASSERT_EQ(ORV_E_IN_PROGRESS, orv_ptp_get_repset_stub_core(b, nullptr, 0, 0, 0, nullptr, nullptr, 0,
                                                                      nullptr, done_rec::cb, &d, nullptr, &out,
                                                                      nullptr));
            d.wait();
            EXPECT_EQ(&out, d.res);
            st = d.status;
        } else {
            st = sync_call(&out);
        }
        EXPECT_EQ(ORV_E_CODEC_BAD_DISCRIMINATOR, st);
        EXPECT_EQ(0u, out.repset.size);
        EXPECT_EQ(nullptr, out.repset.data);
    }
    EXPECT_EQ(2, v1());
}

/* An old-form address that has no current form is left out. */
TEST_F(ptp_repset, UnconvertibleOldAddressesAreLeftOut)
{
    orv_net_addr_v1_t olds[3];
    memset(olds, 0, sizeof(olds));
    olds[0].addr.type = ORV_NET_ADDR_TYPE_IPV4, olds[0].addr.real_addr.ipv4.ipaddr = 0x0a000001;
    olds[1].addr.type = ORV_NET_ADDR_TYPE_IPV6;
    olds[2].addr.type = ORV_NET_ADDR_TYPE_IPV4, olds[2].addr.real_addr.ipv4.ipaddr = 0x0a000002;
    orv_ptp_node_id_wire_v1_t id;
    memset(&id, 0, sizeof(id));
    id.mgr_id = RM1, id.extra = 5, id.addrs.size = 3, id.addrs.data = olds;
    orv_ptp_get_repset_outargs_v1_t v1;
    memset(&v1, 0, sizeof(v1));
    v1.repset.size = 1, v1.repset.data = &id, v1.president = RM1, v1.status = 572;
    orv_ptp_get_repset_outargs_t out;
    memset(&out, 0xAB, sizeof(out));
    ASSERT_EQ(ORV_OK, orv_ptp_get_repset_v1_to_current(&v1, &out));
    EXPECT_EQ(RM1, out.president);
    EXPECT_EQ(572, out.status);
    ASSERT_EQ(1u, out.repset.size);
    EXPECT_EQ(5u, out.repset.data[0].extra);
    ASSERT_EQ(2u, out.repset.data[0].addrs.size);
    EXPECT_EQ(0x0a000002u, out.repset.data[0].addrs.data[1].u.ipv4.addr);
    orv_ptp_get_repset_outargs_t_free(&out);
    v1.repset.size = 0;
    ASSERT_EQ(ORV_OK, orv_ptp_get_repset_v1_to_current(&v1, &out));
    EXPECT_EQ(0u, out.repset.size);
    EXPECT_EQ(nullptr, out.repset.data);
}

class bindcache_real_query : public fixture {
  protected:
    void shape() override { real_repset_query = true; }
    /* A president get from a realm record, the realm managers answering
     * get_repset v2 with v2_answer. */
    void president_through(orv_status_t v2_answer)
    {
        {
            std::lock_guard g(realm.m);
            realm.ptp.v2_answer = v2_answer;
        }
        orv_uint64_t id = 0;
        orv_rm_bindcache_res_t res{};
        orv_status_t st = orv_rm_client_bindcache_get_president_rm(0, name, &id, nullptr, nullptr, &res);
        {
            std::lock_guard g(realm.m);
            ASSERT_EQ(ORV_OK, st) << realm.ptp.v2_calls << " " << realm.ptp.v1_calls << " " << realm.repset_calls;
        }
        EXPECT_EQ(RM2, id);
        EXPECT_EQ(RM2, res.mgr_id);
        EXPECT_EQ(ORV_OK, orv_rm_client_bindcache_release(&res));
        std::lock_guard g(realm.m);
        EXPECT_GE(realm.ptp.v2_calls, 1);
        EXPECT_EQ(v2_answer != 0 ? realm.ptp.v2_calls : 0, realm.ptp.v1_calls);
        EXPECT_EQ(0, realm.repset_calls); /* the scripted answer was never asked */
    }
};

TEST_F(bindcache_real_query, TheRealmFetchFindsThePresidentOverVersion2) { president_through(0); }

/* Answers the realm fetch cannot take: it finds no president. */
TEST_F(bindcache_real_query, NoPresidentAStrangerOrAnInRecordFailureFindsNone)
{
    for (int c = 0; c < 3; c++) {
        SCOPED_TRACE(c);
        {
            std::lock_guard g(realm.m);
            realm.ptp.president_named = c != 0;
            realm.ptp.president_override = c == 1 ? 0x0100000000000009ull : 0;
            realm.ptp.in_record = c == 2 ? 572 : 0;
        }
        orv_uint64_t id = 0;
        orv_rm_bindcache_res_t res{};
        EXPECT_NE(ORV_OK, orv_rm_client_bindcache_get_president_rm(0, name, &id, nullptr, nullptr, &res));
    }
    std::lock_guard g(realm.m);
    EXPECT_GE(realm.ptp.v2_calls, 3);
}
TEST_F(bindcache_real_query, TheRealmFetchFindsThePresidentOverVersion1) { president_through(2302); }

} // namespace orv_ptp_get_repset_test
