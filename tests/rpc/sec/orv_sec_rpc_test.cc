/*
 * Client security contexts, authenticators, credentials and the module's
 * binary type, in process: the security operation that establishes a
 * context is replaced by a fake establishing function.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/orv_hash.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/api/orv_rpc_status.h"
#include "tests/rpc/sec/orv_sec_test_util.h"
#include "tests/support/orv_test_env.h"
#include "tests/support/orv_test_thread.h"

namespace orv_sec_rpc_test {
using namespace orv_sec_test;

/* The establishing function of the client package, replaced for a test. */
struct fake_initiate {
    // The package holds a plain function pointer, so the callable and its counter are static and
    // proc reaches them without an object. Two fakes at once would therefore share one body.
    static inline std::function<orv_status_t(orv_rpc_request_t *, orv_sec_context_t *)> body;
    static inline std::atomic<int> calls{0};
    static orv_status_t proc(orv_rpc_binding_t *, orv_identity_t *, orv_sec_creds_t *, orv_timespec_t *,
                             orv_rpc_request_t *request, orv_sec_context_t *ctx)
    {
        // The count goes up before the body runs, so a body can use it as a sequence number that
        // starts at 1.
        calls++;
        return body(request, ctx);
    }
    orv_sec_package_t *pkg;
    orv_sec_initiate_context_fn_t saved;
    explicit fake_initiate(orv_sec_package_t *p, std::function<orv_status_t(orv_rpc_request_t *, orv_sec_context_t *)> b)
        : pkg(p), saved(p->initiate_context_fn)
    {
        // Body and counter are ready before the package points at proc, so a call cannot reach an
        // empty body.
        body = std::move(b);
        calls = 0;
        pkg->initiate_context_fn = proc;
    }
    // The package outlives the test's fake, so the saved function has to go back. A body may also
    // hold references to locals of the test, which must not be called after it ends.
    ~fake_initiate() { pkg->initiate_context_fn = saved; }
};

/* Continuations record (request, status) in call order. */
struct completions {
    static inline orv_test_mutex m;
    static inline std::vector<std::pair<orv_rpc_request_t *, orv_status_t>> seen;
    static void cb(orv_status_t status, orv_rpc_request_t *request)
    {
        {
            std::lock_guard<orv_test_mutex> g(m);
            seen.push_back({request, status});
        }
        // The continuation itself gives up the RPC lock. The inner scope has already dropped m by
        // then, so the two locks are released in the reverse of the order they were taken.
        orv_rpc_unlock();
    }
};

orv_uint32_t cl_table_count()
{
    orv_uint32_t n = 0;
    orv_mutex_lock(&orv_sec_cl_ctx_hash_lock);
    orv_hash_count_nolock(orv_sec_cl_ctx_hash, 0, &n);
    orv_mutex_unlock(&orv_sec_cl_ctx_hash_lock);
    return n;
}

class SecClientContext : public sec_fixture {
protected:
    void SetUp() override
    {
        sec_fixture::SetUp();
        ASSERT_EQ(ORV_OK, orv_sec_cl_get_package(&pkg));
        ASSERT_EQ(ORV_SEC_PROT_NFS_AUTH_SYS, pkg->sec_prot);
        gid_list g(3);
        orv_identity_t me = uid(501);
        // The credentials keep their own copy of the groups, so the local list may go out of scope
        // when SetUp returns.
        ASSERT_EQ(ORV_OK, orv_sec_get_creds(pkg, &me, &g.groups, &creds));
        // The record is static and would otherwise still hold the completions of an earlier test.
        completions::seen.clear();
    }
    void TearDown() override
    {
        // If an assertion ended SetUp early, creds is still null; releasing null is logged and
        // ignored.
        orv_sec_release_creds(creds);
        sec_fixture::TearDown();
    }
    /* A request with its authenticator attached. */
    void prepare(request &r, bool async)
    {
        // This attaches the authenticator but establishes nothing; that happens in
        // orv_sec_cl_get_context_and_authn(). Setting rpc_cb afterwards picks the asynchronous
        // path, where a caller gets ORV_E_IN_PROGRESS instead of sleeping.
        ASSERT_EQ(ORV_OK, orv_sec_cl_get_authn_pre(&binding, nullptr, creds, 0, nullptr, r.get()));
        ASSERT_NE(nullptr, r->authn_p);
        if (async)
            r->rpc_cb = completions::cb;
    }

    orv_sec_package_t *pkg = nullptr;
    orv_sec_creds_t *creds = nullptr;
};

TEST_F(SecClientContext, ConcurrentSyncCallersShareOneSession)
{
    request a(&binding), b(&binding);
    prepare(a, false);
    prepare(b, false);
    /* The builder finishes only once the second caller sleeps on it. */
    fake_initiate fake(pkg, [](orv_rpc_request_t *, orv_sec_context_t *ctx) {
        for (;;) {
            // The body can take this lock because the establishing function is called with the
            // context unlocked. It has to be dropped on each turn, or the second caller could
            // never register as a waiter.
            orv_mutex_lock(&ctx->mutex);
            bool waiting = ctx->sync_waiter_count == 1;
            orv_mutex_unlock(&ctx->mutex);
            if (waiting)
                break;
            orv_test_yield();
        }
        // The id is written without the lock, while the context is still being built and its one
        // waiter sleeps.
        ctx->session_id = 0x1234567890ull;
        return ORV_OK;
    });
    // Both results start as a value other than ORV_OK, so a thread that did not store its status
    // fails the checks.
    orv_status_t rc_a = 1, rc_b = 1;
    orv_test_thread ta([&] { rc_a = orv_sec_cl_get_context_and_authn(a.get()); });
    /* b starts once a's context is in the table. */
    while (cl_table_count() == 0)
        orv_test_yield();
    orv_test_thread tb([&] { rc_b = orv_sec_cl_get_context_and_authn(b.get()); });
    ta.join();
    tb.join();
    EXPECT_EQ(ORV_OK, rc_a);
    EXPECT_EQ(ORV_OK, rc_b);
    // One call for two callers shows that b took the session built for a.
    EXPECT_EQ(1, fake_initiate::calls.load());
    EXPECT_EQ(0x1234567890ull, a->authn_p->session_id);
    EXPECT_EQ(0x1234567890ull, b->authn_p->session_id);

    /* A later request reuses the context without another operation. */
    request c(&binding);
    prepare(c, false);
    EXPECT_EQ(ORV_OK, orv_sec_cl_get_context_and_authn(c.get()));
    EXPECT_EQ(1, fake_initiate::calls.load());
    EXPECT_EQ(0x1234567890ull, c->authn_p->session_id);
    EXPECT_EQ(1u, cl_table_count());
}

/* Keys that land on the first caller's chain of the client table, or even
 * on its hash value, and differ from it in one part: each gets a context
 * and a session of its own, and the first caller keeps its own. */
TEST_F(SecClientContext, KeysSharingAHashChainNeverShareAContext)
{
    // With 127 chains, uid 501 and uid 628 (501 + 127) both leave a remainder of 120, which puts
    // the first case on the caller's chain.
    constexpr orv_uint32_t chains = 127; /* the client table's */
    orv_identity_t same_hash = {};
    same_hash.type = ORV_IDENTITY_TYPE_ORV_UID;
    // The uid makes up for the difference between the two type values, so type plus uid gives the
    // same sum as for the first caller.
    same_hash.u.uid = 501 + ORV_IDENTITY_TYPE_UID - ORV_IDENTITY_TYPE_ORV_UID;
    // The binding is a copy that differs in unique_id alone, so that field must be what separates
    // the contexts.
    orv_rpc_binding_t other_binding = binding;
    other_binding.unique_id = binding.unique_id + 1;
    const struct {
        const char *what;
        orv_identity_t caller;
        orv_uint32_t ngroups;
        orv_rpc_binding_t *bound;
    } cases[] = {
        {"another uid on the same chain", uid(501 + chains), 3, &binding},
        {"another identity type with the same hash value", same_hash, 3, &binding},
        {"the same caller with other groups", uid(501), 2, &binding},
        {"the same caller on another binding", uid(501), 3, &other_binding},
    };
    fake_initiate fake(pkg, [](orv_rpc_request_t *, orv_sec_context_t *ctx) {
        // The running call count makes each session id distinct: the first is 0x5E5500000001, the
        // second ends in 2. An equal id therefore means a shared context.
        ctx->session_id = 0x5E5500000000ull + fake_initiate::calls.load();
        return ORV_OK;
    });
    // Each use builds a fresh request and returns the id by value, since the request is gone when
    // the lambda returns. A missing authenticator yields 0.
    auto session_of = [&](orv_sec_creds_t *c, orv_rpc_binding_t *b) {
        request r(b);
        EXPECT_EQ(ORV_OK, orv_sec_cl_get_authn_pre(b, nullptr, c, 0, nullptr, r.get()));
        EXPECT_EQ(ORV_OK, orv_sec_cl_get_context_and_authn(r.get()));
        return r->authn_p != nullptr ? r->authn_p->session_id : 0;
    };
    const orv_uint64_t first = session_of(creds, &binding);
    orv_identity_t me = uid(501);
    orv_uint32_t my_hash = 0;
    ASSERT_EQ(ORV_OK, orv_identity_hash(&me, &my_hash));
    // n is the expected number of operations and also of contexts. The first caller accounts for
    // 1, and the four cases bring it to 5.
    int n = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        orv_uint32_t h = 0;
        ASSERT_EQ(ORV_OK, orv_identity_hash(&c.caller, &h));
        // This guards the test itself: if the hash changed and the keys fell on different chains,
        // the checks below would pass without comparing colliding keys.
        ASSERT_EQ(my_hash % chains, h % chains) << "the case must share the first caller's chain";
        gid_list g(c.ngroups);
        orv_sec_creds_t *other = nullptr;
        ASSERT_EQ(ORV_OK, orv_sec_get_creds(pkg, &c.caller, &g.groups, &other));
        const orv_uint64_t mine = session_of(other, c.bound);
        n++;
        EXPECT_EQ(n, fake_initiate::calls.load()) << "a security operation of its own";
        EXPECT_NE(first, mine);
        // Contexts of earlier cases still count here although their credentials were released,
        // because releasing credentials does not take the context out of the table.
        EXPECT_EQ((orv_uint32_t)n, cl_table_count());
        /* Both keep their own sessions, without another operation. */
        EXPECT_EQ(mine, session_of(other, c.bound));
        // The first caller is looked up again after each insertion, since a new entry on its chain
        // could otherwise hide or replace its context.
        EXPECT_EQ(first, session_of(creds, &binding));
        EXPECT_EQ(n, fake_initiate::calls.load());
        orv_sec_release_creds(other);
    }
}

TEST_F(SecClientContext, AsyncWaitersOnAFailedContextGet10000InOrder)
{
    request builder(&binding), w1(&binding), w2(&binding), w3(&binding);
    for (request *r : {&builder, &w1, &w2, &w3})
        prepare(*r, true);
    orv_sec_context_t *pending = nullptr;
    // Returning ORV_E_IN_PROGRESS leaves the operation open, and the context stays half built
    // until the test calls the completion itself through pending.
    fake_initiate fake(pkg, [&](orv_rpc_request_t *, orv_sec_context_t *ctx) {
        pending = ctx;
        return ORV_E_IN_PROGRESS;
    });
    EXPECT_EQ(ORV_E_IN_PROGRESS, orv_sec_cl_get_context_and_authn(builder.get()));
    // The waiters join the same unfinished context in the order w1, w2, w3, and none of them
    // starts an operation of its own.
    for (request *r : {&w1, &w2, &w3})
        EXPECT_EQ(ORV_E_IN_PROGRESS, orv_sec_cl_get_context_and_authn(r->get()));
    ASSERT_NE(nullptr, pending);
    EXPECT_TRUE(completions::seen.empty());

    /* The security operation fails: its connection was lost. */
    orv_mutex_lock(&pending->mutex);
    orv_sec_cl_get_context_cb(ORV_TRUE, 2021, builder.get(), pending);

    // The waiters are told that the context is invalid, in the order they queued. The builder
    // comes last and is the one that gets the operation's own status, 2021.
    std::vector<std::pair<orv_rpc_request_t *, orv_status_t>> want = {
        {w1.get(), ORV_SEC_E_CONTEXT_INVALID},
        {w2.get(), ORV_SEC_E_CONTEXT_INVALID},
        {w3.get(), ORV_SEC_E_CONTEXT_INVALID},
        {builder.get(), 2021},
    };
    EXPECT_EQ(want, completions::seen);
    EXPECT_EQ(1, fake_initiate::calls.load());
    EXPECT_EQ(0u, cl_table_count());
    // The separate context counter must agree with the empty table. A relaxed load is enough, as
    // no other thread of the test is running.
    EXPECT_EQ(0u, __atomic_load_n(&orv_sec_cl_ctx_count, __ATOMIC_RELAXED));
}

TEST_F(SecClientContext, ReleasedBindingCancelsAContextInUse)
{
    request builder(&binding);
    prepare(builder, true);
    orv_sec_context_t *pending = nullptr;
    fake_initiate fake(pkg, [&](orv_rpc_request_t *, orv_sec_context_t *ctx) {
        pending = ctx;
        return ORV_E_IN_PROGRESS;
    });
    ASSERT_EQ(ORV_E_IN_PROGRESS, orv_sec_cl_get_context_and_authn(builder.get()));
    // The builder still uses the context, so the clean can do no more than mark it. Removal is
    // left to the completion below.
    orv_sec_cl_clean_context_for_binding(binding.unique_id);
    EXPECT_EQ(1u, cl_table_count()) << "a context in use stays until its last user is done";
    EXPECT_EQ(ORV_SEC_CONTEXT_CANCELLED, pending->state);

    orv_mutex_lock(&pending->mutex);
    // The operation itself succeeds, with a session id and ORV_OK, yet the builder must see the
    // cancellation and not the success.
    pending->session_id = 9;
    orv_sec_cl_get_context_cb(ORV_TRUE, ORV_OK, builder.get(), pending);
    ASSERT_EQ(1u, completions::seen.size());
    EXPECT_EQ(ORV_SEC_E_CONTEXT_CANCELLED, completions::seen[0].second);
    EXPECT_EQ(0u, cl_table_count());

    /* An established context that nobody uses goes at once. */
    request sync(&binding);
    prepare(sync, false);
    // Only the body changes; proc stays installed and the call counter keeps running.
    fake.body = [](orv_rpc_request_t *, orv_sec_context_t *ctx) {
        ctx->session_id = 5;
        return ORV_OK;
    };
    // The cancelled context has left the table, so the same caller on the same binding gets a new
    // one built.
    ASSERT_EQ(ORV_OK, orv_sec_cl_get_context_and_authn(sync.get()));
    EXPECT_EQ(1u, cl_table_count());
    orv_sec_cl_clean_context_for_binding(binding.unique_id + 1);
    EXPECT_EQ(1u, cl_table_count()) << "another binding's contexts are not touched";
    orv_sec_cl_clean_context_for_binding(binding.unique_id);
    EXPECT_EQ(0u, cl_table_count());
}

TEST_F(SecClientContext, IdleScansRetireUnusedContexts)
{
    request r(&binding);
    prepare(r, false);
    fake_initiate fake(pkg, [](orv_rpc_request_t *, orv_sec_context_t *ctx) {
        ctx->session_id = 3;
        return ORV_OK;
    });
    ASSERT_EQ(ORV_OK, orv_sec_cl_get_context_and_authn(r.get()));
    // An unused client context survives three scans and goes at the fourth.
    for (int scan = 1; scan <= 3; scan++) {
        orv_sec_cl_ctx_timed_scan();
        EXPECT_EQ(1u, cl_table_count()) << "scan " << scan;
    }
    /* A use resets the count: three more scans keep it. */
    request again(&binding);
    prepare(again, false);
    ASSERT_EQ(ORV_OK, orv_sec_cl_get_context_and_authn(again.get()));
    // These are scans four to six since the context was built. Without the reset by the second
    // request, the first of them would already have removed it.
    for (int scan = 1; scan <= 3; scan++)
        orv_sec_cl_ctx_timed_scan();
    EXPECT_EQ(1u, cl_table_count());
    orv_sec_cl_ctx_timed_scan();
    EXPECT_EQ(0u, cl_table_count());
    // The second request found the existing context, so the operation ran once for both.
    EXPECT_EQ(1, fake_initiate::calls.load());
}

TEST_F(SecClientContext, RequestsThatStayUnauthenticated)
{
    orv_identity_t client_mgr = {};
    client_mgr.type = ORV_IDENTITY_TYPE_MGR_ID;
    client_mgr.u.mgr_id = 7ull << 56 | 42;
    request r(&binding);
    // Credentials are passed, yet a target with this manager identity leaves the request without
    // an authenticator. The status is still ORV_OK, so callers have to look at authn_p.
    EXPECT_EQ(ORV_OK, orv_sec_cl_get_authn_pre(&binding, &client_mgr, creds, 0, nullptr, r.get()));
    EXPECT_EQ(nullptr, r->authn_p);
    EXPECT_EQ(ORV_OK, orv_sec_cl_get_authn_pre(&binding, nullptr, nullptr, 0, nullptr, r.get()));
    EXPECT_EQ(nullptr, r->authn_p);
    EXPECT_EQ(ORV_OK, orv_sec_cl_get_context_and_authn(r.get())) << "nothing to establish";

    /* A level below the package's is refused and keeps no reference. */
    pkg->sec_flags = 2;
    EXPECT_EQ(ORV_SEC_E_LEVEL_TOO_WEAK, orv_sec_cl_get_authn_pre(&binding, nullptr, creds, 1, nullptr, r.get()));
    pkg->sec_flags = 0;
    EXPECT_EQ(nullptr, r->authn_p);
    // The remaining reference is the fixture's own; a leaked one would make this 2.
    EXPECT_EQ(1u, creds->sec_creds_refcount);

    request ok(&binding);
    orv_timespec_t t = {30, 0};
    ASSERT_EQ(ORV_OK, orv_sec_cl_get_authn_pre(&binding, nullptr, creds, 0x31, &t, ok.get()));
    EXPECT_EQ(0x31u, ok->authn_p->sec_flags);
    // The authenticator points at the timeout stored in the request, not at the local t, so t need
    // not outlive the call.
    EXPECT_EQ(&ok->authn.timeout, ok->authn_p->timeout_p);
    // One reference belongs to the fixture and one to the attached authenticator.
    EXPECT_EQ(2u, creds->sec_creds_refcount);
    EXPECT_EQ(ORV_SEC_E_UNSUPPORTED_PROT, orv_sec_set_sec_flags(ok->authn_p, 0x31, 0x32));
}

TEST_F(SecClientContext, PayloadCarriesSessionAndPaddedAuthenticationData)
{
    orv_sec_authn_t a = {};
    a.session_id = 0x0102030405060708ull;
    a.sec_flags = 0x10;
    a.authn_data_len = 5;
    memset(a.authn_data_buf, 0xAA, 5);
    // mac starts at 9 so that the zero expected below must have been written by the call.
    orv_uint32_t len = 0, mac = 9, treated = 0;
    ASSERT_EQ(ORV_OK, orv_sec_compute_payload_len(&a, 44, 10, &mac, &treated, &len));
    // The 10 payload bytes and 5 authentication bytes make 15, padded to 16.
    EXPECT_EQ(16u, len);
    EXPECT_EQ(0u, mac);
    EXPECT_EQ(10u, treated);

    orv_uint8_t buf[16];
    // The filler differs from both the data and the padding, so the final zero byte in the tail
    // check must come from the packing.
    memset(buf, 0x11, sizeof(buf));
    orv_rpc_native_pkthdr_otw_t hdr = {};
    void *payload = nullptr;
    // Packing appends in place behind the 10 payload bytes and returns the same buffer, so the
    // buffer needs room for the padded length, all 16 bytes here. len carries that length in and
    // the packed length out.
    ASSERT_EQ(ORV_OK, orv_sec_cl_pack_payload(&a, nullptr, &hdr, 10, buf, &len, &payload));
    EXPECT_EQ(16u, len);
    EXPECT_EQ((void *)buf, payload);
    const orv_uint8_t want_hdr[] = {16, 0, 0, 0}; /* rpc_payload_len */
    EXPECT_EQ(0, memcmp(hdr.b + 8, want_hdr, 4));
    EXPECT_EQ(5, hdr.b[24]);    /* authn_len */
    EXPECT_EQ(0x10, hdr.b[28]); /* sec_flags */
    // The session id goes out least significant byte first, so the 08 of 0x0102030405060708 leads.
    const orv_uint8_t want_sid[] = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(0, memcmp(hdr.b + 32, want_sid, 8));
    const orv_uint8_t want_tail[] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0};
    EXPECT_EQ(0, memcmp(buf + 10, want_tail, 6));

    /* The server strips the padded data again. */
    orv_uint32_t data_len = 0;
    void *data = nullptr;
    ASSERT_EQ(ORV_OK, orv_sec_svr_unpack_payload(&a, nullptr, nullptr, 16, buf, &data_len, &data));
    EXPECT_EQ(8u, data_len);
    // Unpacking starts with the length of 5 still set from packing and leaves it at zero.
    EXPECT_EQ(0u, a.authn_data_len);
    /* Without an authenticator the header fields are zero. */
    ASSERT_EQ(ORV_OK, orv_sec_cl_pack_payload(nullptr, nullptr, &hdr, 10, buf, &len, &payload));
    EXPECT_EQ(10u, len);
    orv_uint8_t zeros[16] = {};
    // These 16 bytes run from authn_len through the session id. The earlier packing left values in
    // the same header, so the zeros must have been written.
    EXPECT_EQ(0, memcmp(hdr.b + 24, zeros, 16));
}

/* Many callers, many threads: one security operation per caller, and every
 * request carries its own caller's session. */
using SecClientContextStress = SecClientContext;

TEST_F(SecClientContextStress, OneOperationPerCallerUnderContention)
{
    constexpr int callers = 4, threads = 8, rounds = 100;
    std::vector<orv_sec_creds_t *> cs(callers);
    for (int i = 0; i < callers; i++) {
        orv_identity_t id = uid(600 + i);
        ASSERT_EQ(ORV_OK, orv_sec_get_creds(pkg, &id, nullptr, &cs[i]));
    }
    fake_initiate fake(pkg, [](orv_rpc_request_t *, orv_sec_context_t *ctx) {
        // The yields stretch the build so that other threads arrive while the context is
        // unfinished and have to wait for it.
        for (int i = 0; i < 50; i++)
            orv_test_yield();
        // The id is derived from the uid, so each request can tell whose session it got: uid 602
        // (0x25A) gives 0xABC0000025A.
        ctx->session_id = 0xABC00000000ull + ctx->identity.u.uid;
        return ORV_OK;
    });
    std::atomic<int> wrong{0};
    std::vector<orv_test_thread> ts;
    for (int t = 0; t < threads; t++)
        ts.emplace_back([&, t] {
            for (int n = 0; n < rounds; n++) {
                // Each thread moves on to the next caller every round, starting from its own
                // number. Threads 0 and 4 begin with the same caller, so callers are contended
                // from the start.
                int who = (t + n) % callers;
                request r(&binding);
                if (orv_sec_cl_get_authn_pre(&binding, nullptr, cs[who], 0, nullptr, r.get()) != ORV_OK ||
                    orv_sec_cl_get_context_and_authn(r.get()) != ORV_OK ||
                    r->authn_p->session_id != 0xABC00000000ull + 600 + who)
                    wrong++;
            }
        });
    for (auto &t : ts)
        t.join();
    EXPECT_EQ(0, wrong.load());
    // 8 threads with 100 rounds each make 800 requests, but just one operation per caller.
    EXPECT_EQ(callers, fake_initiate::calls.load());
    EXPECT_EQ((orv_uint32_t)callers, cl_table_count());
    for (auto *c : cs)
        orv_sec_release_creds(c);
}

/* ---- credentials ---- */

TEST_F(SecClientContext, CredentialsAtAndAboveTheGroupLimit)
{
    orv_identity_t me = uid(7);
    // Both values of the reclaim flag must enforce the same group limit and make the same copy.
    for (orv_bool_t reclaim : {ORV_TRUE, ORV_FALSE}) {
        SCOPED_TRACE(reclaim ? "reclaim" : "no reclaim");
        // 33 groups are the most accepted; 34 is the first count refused.
        gid_list ok(33), over(34);
        orv_sec_creds_t *c = nullptr;
        ASSERT_EQ(ORV_OK, orv_sec_get_creds_core(reclaim, pkg, &me, &ok.groups, &c));
        EXPECT_EQ(33u, c->user_groups.u.gids.size);
        EXPECT_NE(ok.gids.data(), c->user_groups.u.gids.data) << "the credentials own a copy";
        orv_sec_release_creds(c);
        // The pointer is cleared so that the null check below shows that the refused call stored
        // nothing.
        c = nullptr;
        orv_test_logged([&] {
            EXPECT_EQ(ORV_E_CODEC_ARRAY_MAX, orv_sec_get_creds_core(reclaim, pkg, &me, &over.groups, &c));
        });
        EXPECT_EQ(nullptr, c);
    }
    orv_sec_creds_t *none = nullptr;
    ASSERT_EQ(ORV_OK, orv_sec_get_creds(pkg, &me, nullptr, &none));
    // Without groups the credentials carry type 0 instead of an empty list.
    EXPECT_EQ(0u, none->user_groups.type);
    orv_sec_release_creds(none);
}

TEST_F(SecClientContext, ReleasingTwiceIsLoggedAndIgnored)
{
    orv_identity_t me = uid(8);
    orv_sec_creds_t *c = nullptr;
    ASSERT_EQ(ORV_OK, orv_sec_get_creds(pkg, &me, nullptr, &c));
    // The ring's head is part of the per-CPU block, so its prev link is the newest entry.
    orv_sec_creds_t *ring = &orv_sec_percpu_get()->sec_percpu_creds_ring;
    EXPECT_EQ(c, ring->sec_creds_prev) << "new credentials join the ring's tail";
    orv_sec_release_creds(c);
    // The second release is given null instead of c, which must end in a log line and not in a
    // dereference.
    std::string log = orv_test_logged([&] { orv_sec_release_creds(nullptr); });
    EXPECT_NE(std::string::npos, log.find("sec_rpc:release_creds: creds")) << log;
    EXPECT_NE(std::string::npos, log.find("is NULL")) << log;
}

/* ---- the module and its binary type ---- */

TEST(SecModule, FirstBinaryTypeWinsAndDecidesTheProtocols)
{
    ASSERT_FALSE(orv_sec_check_initted());
    ASSERT_EQ(ORV_OK, orv_sec_set_binary_type(ORV_SEC_BINARY_GENERIC_CLIENT));
    // The second call also returns ORV_OK but has no effect. The client protocol below shows it:
    // NFS_AUTH_SYS comes from the generic client, while a manager would give NOKRB5.
    ASSERT_EQ(ORV_OK, orv_sec_set_binary_type(ORV_SEC_BINARY_MANAGER));
    ASSERT_EQ(ORV_OK, orv_sec_init());
    EXPECT_EQ(ORV_SEC_PROT_NFS_AUTH_SYS, orv_sec_prot_as_client);
    EXPECT_TRUE(orv_sec_protocols[ORV_SEC_PROT_LOOPBACK].svr_supported);
    EXPECT_FALSE(orv_sec_protocols[ORV_SEC_PROT_NFS_AUTH_SYS].svr_supported);
    EXPECT_FALSE(orv_sec_protocols[ORV_SEC_PROT_NOKRB5].cl_supported);
    /* A second start changes nothing; only the last stop stops. */
    ASSERT_EQ(ORV_OK, orv_sec_init());
    orv_sec_shutdown();
    EXPECT_TRUE(orv_sec_check_initted());
    EXPECT_NE(nullptr, orv_sec_cl_ctx_hash);
    orv_sec_shutdown();
    EXPECT_FALSE(orv_sec_check_initted());
    EXPECT_FALSE(binary_type_set);

    // The last shutdown cleared the binary type, so a new start needs it set again.
    EXPECT_EQ(ORV_SEC_E_BINARY_TYPE_NOT_SET, orv_sec_init());
    EXPECT_EQ(ORV_SEC_E_BAD_BINARY_TYPE, orv_sec_set_binary_type(9));
    for (orv_sec_binary_type_t bad : {ORV_SEC_BINARY_MAX, ORV_SEC_BINARY_WIN32_CLIENT}) {
        // Unlike 9, which is refused when it is set, these two values are accepted here and
        // refused by the start. The failed start has to clear the type, or the first value would
        // win over the next one in this loop.
        ASSERT_EQ(ORV_OK, orv_sec_set_binary_type(bad));
        EXPECT_EQ(ORV_SEC_E_BAD_BINARY_TYPE, orv_sec_init());
        EXPECT_FALSE(binary_type_set) << "a failed start clears the type";
        EXPECT_FALSE(orv_sec_check_initted());
    }
}

TEST(SecModule, ServingTablesPerBinaryType)
{
    struct {
        orv_sec_binary_type_t type;
        orv_sec_prot_t as_client;
        bool nfs_served, nokrb5_served, client_tables;
    } cases[] = {
        {ORV_SEC_BINARY_NO_SEC, ORV_SEC_PROT_NONE, false, false, false},
        {ORV_SEC_BINARY_GW_CLIENT, ORV_SEC_PROT_NOKRB5, false, false, true},
        {ORV_SEC_BINARY_MANAGER, ORV_SEC_PROT_NOKRB5, true, true, true},
        {ORV_SEC_BINARY_FIELD_TOOL, ORV_SEC_PROT_NOKRB5, true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "binary type " << c.type);
        ASSERT_EQ(ORV_OK, orv_sec_set_binary_type(c.type));
        ASSERT_EQ(ORV_OK, orv_sec_init());
        EXPECT_EQ(c.as_client, orv_sec_prot_as_client);
        EXPECT_EQ(c.nfs_served, (bool)orv_sec_protocols[ORV_SEC_PROT_NFS_AUTH_SYS].svr_supported);
        EXPECT_EQ(c.nokrb5_served, (bool)orv_sec_protocols[ORV_SEC_PROT_NOKRB5].svr_supported);
        // The server's context table exists for every type, even NO_SEC, while the client table
        // and both free lists follow client_tables.
        EXPECT_NE(nullptr, orv_sec_svr_ctx_hash);
        EXPECT_EQ(c.client_tables, orv_sec_cl_ctx_hash != nullptr);
        EXPECT_EQ(c.client_tables, orv_sec_creds_fl != nullptr);
        EXPECT_EQ(c.client_tables, orv_sec_context_fl != nullptr);
        orv_sec_package_t *pkg = nullptr;
        // A type with client tables can hand out its client package. For NO_SEC the lookup goes by
        // protocol instead and must report NOKRB5 as unsupported.
        EXPECT_EQ(c.client_tables ? ORV_OK : ORV_SEC_E_UNSUPPORTED_PROT, c.client_tables ? orv_sec_cl_get_package(&pkg) : orv_sec_get_package_by_prot(ORV_SEC_PROT_NOKRB5, &pkg));
        // Each round must shut down fully, because the first type set wins until a shutdown clears
        // it.
        orv_sec_shutdown();
    }
}

} // namespace orv_sec_rpc_test
