/*
 * Server security contexts: session ids, lookups on the establishing
 * connection only, verification of served requests, connection cleaning,
 * idle scans, and the peers allowed to use the protocols that take the
 * caller's word for its identity.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <set>
#include <string>

#include "common/orv_hash.h"
#include "net/orv_net_addr.h"
#include "tests/rpc/sec/orv_sec_test_util.h"
#include "tests/support/orv_test_env.h"

namespace orv_sec_rpc_svr_test {
using namespace orv_sec_test;

// Tests plant sessions straight into the server's context table with establish() and then drive
// the lookup with verify(). No security operation runs, so the connection, the stored identity and
// the peer address are the inputs that vary.
class SecServerContext : public sec_fixture {
protected:
    // The manager type serves both NFS_AUTH_SYS and NOKRB5, and the sessions planted below use
    // both.
    orv_sec_binary_type_t binary_type() const override { return ORV_SEC_BINARY_MANAGER; }

    void SetUp() override
    {
        sec_fixture::SetUp();
        memset((void *)&sys, 0, sizeof(sys));
        // The callback is a plain function pointer, so the lambda can capture nothing. That is why
        // peer is a static member: a test changes what the callback reports by assigning to it.
        sys.func.get_svr_request_peer_addr = [](orv_rpc_request_t *, orv_net_addr_t *a) {
            *a = peer;
            return ORV_OK;
        };
        binding.subsystem = &sys;
        conn1 = addr("0.0.0.1");
        conn2 = addr("0.0.0.2");
        peer = addr("10.1.2.3");
    }
    void TearDown() override
    {
        // Permitted lists belong to the module and not to the fixture, so both are reset here.
        // Otherwise a list set by one test would decide the peers of the next.
        orv_sec_svr_set_permitted_peers(ORV_SEC_PROT_NFS_AUTH_SYS, nullptr, 0);
        orv_sec_svr_set_permitted_peers(ORV_SEC_PROT_NOKRB5, nullptr, 0);
        sec_fixture::TearDown();
    }

    /* An accepted session of prot for caller on conn, as the security
     * operation's server procedure leaves it. */
    orv_uint64_t establish(const orv_net_addr_t &conn, orv_sec_prot_t prot, const orv_identity_t &caller,
                           const orv_user_groups_t *groups = nullptr)
    {
        orv_sec_context_t *ctx = nullptr;
        // Id 0 with the NEW state asks for a fresh context, which comes back locked and
        // referenced. It stays locked until the release below, so no lookup sees it half filled.
        EXPECT_EQ(ORV_OK, orv_sec_svr_get_context(&conn, 0, ORV_SEC_CONTEXT_NEW, &ctx));
        // EXPECT_EQ does not stop the function, so a failed creation has to leave here before ctx
        // is used.
        if (ctx == nullptr)
            return 0;
        ctx->identity = caller;
        if (groups != nullptr) {
            EXPECT_EQ(ORV_OK, orv_user_groups_t_dup_simple(groups, &ctx->user_groups));
        }
        ctx->package_p = &orv_sec_protocols[prot];
        ctx->state = ORV_SEC_CONTEXT_OK;
        // The id is copied out before the release, because afterwards the context may be removed
        // by a scan or a connection clean.
        orv_uint64_t id = ctx->session_id;
        orv_sec_svr_release_context(ctx);
        return id;
    }

    orv_status_t verify(orv_uint64_t session, const orv_net_addr_t &conn, request &r)
    {
        orv_rpc_native_pkthdr_t hdr = {};
        hdr.sec_session_id = session;
        // The connection address is set anew on each call, so one session can be presented from
        // different connections without establishing it again.
        r->conn_addr = conn;
        return orv_sec_svr_verify_authn(&hdr, nullptr, nullptr, r.get());
    }

    static orv_uint64_t misses()
    {
        orv_mutex_lock(&orv_sec_svr_stats_lock);
        orv_uint64_t n = orv_sec_svr_stats.ctx_cache_misses;
        orv_mutex_unlock(&orv_sec_svr_stats_lock);
        return n;
    }
    static orv_uint32_t table_count()
    {
        orv_uint32_t n = 0;
        orv_mutex_lock(&orv_sec_svr_ctx_hash_lock);
        // The _nolock count relies on its caller holding the table lock.
        orv_hash_count_nolock(orv_sec_svr_ctx_hash, 0, &n);
        orv_mutex_unlock(&orv_sec_svr_ctx_hash_lock);
        return n;
    }

    orv_rpc_sys_t sys;
    orv_net_addr_t conn1, conn2;
    static inline orv_net_addr_t peer;
};

TEST_F(SecServerContext, VerificationAttachesTheSessionsCaller)
{
    gid_list g(2);
    orv_uint64_t sid = establish(conn1, ORV_SEC_PROT_NFS_AUTH_SYS, uid(501), &g.groups);
    request r(&binding);
    ASSERT_EQ(ORV_OK, verify(sid, conn1, r));
    EXPECT_EQ(501u, r->identity.u.uid);
    EXPECT_EQ(ORV_SEC_PROT_NFS_AUTH_SYS, r->sec_prot);
    ASSERT_EQ(2u, r->user_groups.u.gids.size);
    EXPECT_EQ(1001u, r->user_groups.u.gids.data[1]);
    orv_identity_type_t type = 0;
    EXPECT_EQ(ORV_OK, orv_sec_get_caller_type_from_session_id(sid, &type));
    EXPECT_EQ(ORV_IDENTITY_TYPE_UID, type);

    /* Session 0: the anonymous caller. */
    request anon(&binding);
    // The identity starts as uid 9 so that the zeros expected below must have been written by
    // verification and cannot be left over from a blank request.
    anon->identity = uid(9);
    ASSERT_EQ(ORV_OK, verify(0, conn1, anon));
    EXPECT_EQ(0u, anon->identity.type);
    EXPECT_EQ(0u, anon->identity.u.uid);
    EXPECT_EQ(ORV_SEC_PROT_NONE, anon->sec_prot);
}

TEST_F(SecServerContext, RefusedSessions)
{
    orv_uint64_t sid = establish(conn1, ORV_SEC_PROT_NOKRB5, uid(5));
    orv_uint64_t before = misses();
    {
        request r(&binding);
        // Flipping the top bit gives an id that differs from sid and is not in the table. This is
        // a real lookup miss, so the miss counter goes up by one.
        EXPECT_EQ(ORV_SEC_E_NO_CONTEXT, verify(sid ^ 0x8000000000000000ull, conn1, r));
        EXPECT_EQ(before + 1, misses());
    }
    {
        request r(&binding);
        // Here the context is found but belongs to conn1. The status differs from that of an
        // unknown id, the miss counter stays put, and the request gets no identity.
        EXPECT_EQ(ORV_SEC_E_CANNOT_AUTHENTICATE, verify(sid, conn2, r)) << "another connection";
        EXPECT_EQ(before + 1, misses());
        EXPECT_EQ(0u, r->identity.type);
    }
    /* A port or scope on the connection address does not matter. */
    orv_net_addr_t with_port = conn1;
    orv_net_addr_set_port_host_order(&with_port, 4000);
    request ok(&binding);
    EXPECT_EQ(ORV_OK, verify(sid, with_port, ok));

    /* Closing the connection while a lookup holds its context cancels
     * it; the next scan removes it once unreferenced. */
    orv_sec_context_t *held = nullptr;
    // The lookup returns the context locked and with a reference. The reference is what keeps the
    // clean below from removing it.
    ASSERT_EQ(ORV_OK, orv_sec_svr_get_context(&conn1, sid, ORV_SEC_CONTEXT_OK, &held));
    orv_mutex_unlock(&held->mutex); /* a walk waits for a locked context */
    orv_sec_svr_clean_context_for_conn(&conn1);
    // The lock is taken again because the state is read next and orv_sec_svr_release_context() is
    // called with the context locked, as in establish().
    orv_mutex_lock(&held->mutex);
    EXPECT_EQ(ORV_SEC_CONTEXT_CANCELLED, held->state);
    orv_sec_svr_release_context(held);
    request late(&binding);
    // The cancelled context is still in the table, so the lookup finds it and reports it as
    // invalid instead of reporting that no context exists.
    EXPECT_EQ(ORV_SEC_E_CONTEXT_INVALID, verify(sid, conn1, late));
    EXPECT_EQ(1u, table_count());
    orv_sec_svr_ctx_timed_scan();
    EXPECT_EQ(0u, table_count());
}

TEST_F(SecServerContext, SessionIdsAreUnpredictable)
{
    std::set<orv_uint64_t> ids;
    bool high_bits = false;
    for (int i = 0; i < 64; i++) {
        orv_uint64_t id = establish(conn1, ORV_SEC_PROT_LOOPBACK, uid(1));
        EXPECT_NE(0u, id);
        high_bits |= (id >> 32) != 0;
        ids.insert(id);
    }
    // The set drops duplicates, so 64 entries mean that no id was repeated.
    EXPECT_EQ(64u, ids.size());
    EXPECT_TRUE(high_bits) << "session ids use all 64 bits";
    /* Consecutive ids are not a step apart. */
    std::set<orv_uint64_t> steps;
    orv_uint64_t prev = 0;
    // The set iterates in ascending order, so these are gaps between sorted neighbours, not
    // between ids in order of creation. Zero can mark the start because no id is zero. 64 ids give
    // 63 gaps, and a plain counter would leave a single distinct gap of 1.
    for (orv_uint64_t id : ids) {
        if (prev != 0)
            steps.insert(id - prev);
        prev = id;
    }
    EXPECT_GT(steps.size(), 60u);
    // Unlike the held context in RefusedSessions, these have no users, so the clean removes them
    // at once without a scan.
    orv_sec_svr_clean_context_for_conn(&conn1);
    EXPECT_EQ(0u, table_count());
}

TEST_F(SecServerContext, IdleServerContextGoesAtTheSixthScan)
{
    orv_uint64_t sid = establish(conn1, ORV_SEC_PROT_NOKRB5, uid(5));
    for (int scan = 1; scan <= 4; scan++)
        orv_sec_svr_ctx_timed_scan();
    request r(&binding);
    ASSERT_EQ(ORV_OK, verify(sid, conn1, r)) << "a lookup resets the idle count";
    // The four scans before the lookup no longer count. Had they counted, the context would have
    // gone at the second scan of this loop, 4 + 2 = 6; instead it outlasts all five and goes at
    // the next one.
    for (int scan = 1; scan <= 5; scan++)
        orv_sec_svr_ctx_timed_scan();
    EXPECT_EQ(1u, table_count());
    orv_sec_svr_ctx_timed_scan();
    EXPECT_EQ(0u, table_count());
}

TEST_F(SecServerContext, PermittedPeersOfTheSelfDeclaredProtocols)
{
    ASSERT_EQ(ORV_OK, orv_sec_svr_set_permitted_peers_text(ORV_SEC_PROT_NFS_AUTH_SYS, "10.1.0.0/16, 192.168.7.9"));
    struct {
        const char *peer;
        orv_sec_prot_t prot;
        orv_status_t want;
    } cases[] = {
        {"10.1.2.3", ORV_SEC_PROT_NFS_AUTH_SYS, ORV_OK},
        {"192.168.7.9", ORV_SEC_PROT_NFS_AUTH_SYS, ORV_OK},
        {"10.2.0.1", ORV_SEC_PROT_NFS_AUTH_SYS, ORV_SEC_E_CANNOT_AUTHENTICATE},
        {"192.168.7.10", ORV_SEC_PROT_NFS_AUTH_SYS, ORV_SEC_E_CANNOT_AUTHENTICATE},
        {"10.2.0.1", ORV_SEC_PROT_NOKRB5, ORV_OK}, /* no list: every peer, as before */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.peer);
        orv_net_addr_t a = addr(c.peer);
        // A refusal may write to the log, so the check runs inside the log capture.
        orv_test_logged([&] { EXPECT_EQ(c.want, orv_sec_svr_peer_permitted(c.prot, &a)); });
        /* Sessions established before the list are refused from outside it too. */
        orv_uint64_t sid = establish(conn1, c.prot, uid(5));
        // All sessions sit on conn1 and establish() does not consult the list, so the address
        // reported by the callback is what decides each verification.
        peer = a;
        request r(&binding);
        orv_test_logged([&] { EXPECT_EQ(c.want, verify(sid, conn1, r)); });
    }
    // An IPv4 prefix has at most 32 bits, so /99 is refused. The loopback protocol takes no list
    // at all, even a well-formed one.
    EXPECT_EQ(ORV_E_INVAL, orv_sec_svr_set_permitted_peers_text(ORV_SEC_PROT_NFS_AUTH_SYS, "10.1.0.0/99"));
    EXPECT_EQ(ORV_E_INVAL, orv_sec_svr_set_permitted_peers_text(ORV_SEC_PROT_LOOPBACK, "10.0.0.0/8"));
    ASSERT_EQ(ORV_OK, orv_sec_svr_set_permitted_peers_text(ORV_SEC_PROT_NFS_AUTH_SYS, "any"));
    orv_net_addr_t a = addr("10.2.0.1");
    EXPECT_EQ(ORV_OK, orv_sec_svr_peer_permitted(ORV_SEC_PROT_NFS_AUTH_SYS, &a));
}

TEST_F(SecServerContext, TrustedOnlySetsAdmitVerifiedOrPermittedCallers)
{
    /* The admission of the sets that drive a node (debug, fault injection):
     * a caller's word counts only where its protocol has a permitted list. */
    struct {
        const char *what;
        orv_sec_prot_t prot; /* NONE: an anonymous request */
        const char *peer;
        const char *permitted; /* the protocol's list, null: none */
        orv_status_t want;
    } cases[] = {
        {"anonymous", ORV_SEC_PROT_NONE, "127.0.0.1", nullptr, ORV_SEC_E_CANNOT_AUTHENTICATE},
        {"loopback proves its peer", ORV_SEC_PROT_LOOPBACK, "127.0.0.1", nullptr, ORV_OK},
        {"caller's word, no list", ORV_SEC_PROT_NFS_AUTH_SYS, "10.1.2.3", nullptr, ORV_SEC_E_CANNOT_AUTHENTICATE},
        {"caller's word, peer listed", ORV_SEC_PROT_NFS_AUTH_SYS, "10.1.2.3", "10.1.0.0/16", ORV_OK},
        {"other caller's word, no list", ORV_SEC_PROT_NOKRB5, "10.1.2.3", nullptr, ORV_SEC_E_CANNOT_AUTHENTICATE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The list is set in every round, so the one from an earlier case does not carry over.
        // "any" stands for having no list: it lets verification pass but does not make a caller's
        // word count for the admission check.
        ASSERT_EQ(ORV_OK, orv_sec_svr_set_permitted_peers_text(ORV_SEC_PROT_NFS_AUTH_SYS,
                                                               c.permitted != nullptr ? c.permitted : "any"));
        peer = addr(c.peer);
        orv_uint64_t sid = c.prot == ORV_SEC_PROT_NONE ? 0 : establish(conn1, c.prot, uid(5));
        request r(&binding);
        // Verification succeeds in every case, the anonymous one included. The refusals come from
        // the separate, stricter check on the next line.
        ASSERT_EQ(ORV_OK, verify(sid, conn1, r));
        EXPECT_EQ(c.want, orv_sec_svr_request_verified(r.get()));
    }
}

} // namespace orv_sec_rpc_svr_test
