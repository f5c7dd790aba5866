/* The module build's claims and holds belong to the task that took them:
 * a destroy on another task waits for them, also where tasks share one
 * host thread (the simulation's, test_net_rpc_module_seeded), whose
 * thread-local count once took a claimant's claim for the destroyer's
 * own and released the socket under it. */
#include <atomic>

#include "common/orv_error.h"
#include "tests/net/orv_sock_test_util.h"
#include "tests/support/orv_test_build.h"
#include "tests/support/orv_test_thread.h"

namespace {

void orv_test_no_read(orv_socket_t *sock, void *, void *, orv_uint32_t type, orv_status_t)
{
    orv_sock_sys_socket_release(sock, type);
}

class SockClaimTask : public orv_sock_started {};

/* Another task claims the server's read event (or holds the server) and
 * keeps it a while; the destroy meanwhile returns only once that task
 * has given it back. */
TEST_F(SockClaimTask, ADestroyWaitsForAnotherTasksClaimOrHold)
{
    ORV_TEST_MODULE_BUILD_ONLY("a destroy that waits for the dispatches under way");
    for (const bool hold : {false, true}) {
        SCOPED_TRACE(hold ? "hold" : "claim");
        orv_socket_t c = -1, s = -1;
        make_pair(&c, &s);
        ASSERT_EQ(ORV_OK, orv_sock_sys_set_callback(&s, orv_test_no_read, nullptr, nullptr, ORV_SOCK_CB_READ));
        std::atomic<bool> taken{false}, given_back{false};
        orv_test_thread other([&] {
            orv_sock_read_claim_t claim;
            const orv_status_t rc = hold ? orv_sock_sys_hold(&s) : orv_sock_sys_read_claim(&s, &claim);
            EXPECT_EQ(ORV_OK, rc);
            taken = true;
            /* The destroy begins meanwhile and must wait. */
            orv_test_sleep_ms(200);
            given_back = true;
            if (hold)
                orv_sock_sys_unhold(&s);
            else
                EXPECT_EQ(ORV_OK, orv_sock_sys_read_claim_end(&claim));
        });
        ASSERT_TRUE(orv_test_wait_for([&] { return taken.load(); }));
        orv_socket_t gone = s;
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&gone));
        EXPECT_TRUE(given_back.load());
        other.join();
        EXPECT_EQ(ORV_OK, orv_sock_sys_socket_destroy(&c));
    }
}

} // namespace
