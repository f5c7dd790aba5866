/* Command abort: one command completes with the first abort's code once
 * (a second abort changes nothing), its tag released so its last
 * reference retires it; the abort of every command of no particular
 * session (the shutdown's) reaches commands of all sessions. */
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_abort.h"
#include "tests/ips/orv_ips_test_util.h"
#include "tests/support/orv_test_env.h"

namespace {

using namespace orv_ips_test;

struct calls {
    int n = 0;
    orv_status_t rc = 0;
};

void count_call(orv_ips_cmd_desc_t *cd, void *arg1, void *)
{
    calls *c = (calls *)arg1;
    c->n++;
    c->rc = cd->cmd_rc;
}

class IpsCmdAbort : public ips {
protected:
    /* A command of sid with the standard and a counting user callback;
     * ref holds it. */
    void issue(orv_ips_session_id_t sid, orv_ips_idref_t *ref, calls *c)
    {
        orv_ips_idref_t sref = session_ref(sid);
        orv_ips_idref_init(ref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
        ASSERT_EQ(ORV_OK,
                  orv_ips_cmd_get_impl(&sref, ORV_IPS_CMD_DESC_TYPE_TXT, ORV_IPS_IDREF_TYPE_CMD, ref, nullptr,
                                       ORV_FILE_LINE));
        orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &sref);
        orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)ref->ptr;
        orv_ips_cmd_callback_set(cd, orv_ips_cmd_std_callback, nullptr, nullptr);
        orv_ips_callback_t ucb;
        orv_ips_callback_set(&ucb, count_call, c, nullptr);
        orv_ips_cmd_user_callback_set(cd, &ucb);
    }
};

TEST_F(IpsCmdAbort, TheFirstAbortCompletesTheCommandOnce)
{
    orv_ips_session_id_t sid = make_session();
    orv_ips_idref_t sref = session_ref(sid);
    calls c;
    orv_ips_idref_t ref;
    issue(sid, &ref, &c);
    ASSERT_EQ(ORV_OK, orv_ips_cmd_abort(&sref, &ref, 7545));
    EXPECT_EQ(ORV_OK, orv_ips_cmd_abort(&sref, &ref, 7546));
    EXPECT_EQ(0, c.n); /* our reference keeps it */
    orv_ips_idref_unref(orv_ips_cmd_table(), &ref);
    EXPECT_EQ(1, c.n);
    EXPECT_EQ(7545, c.rc);
    EXPECT_EQ(0u, orv_ips_cmd_get_pending());
    orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &sref);
    drop_session(sid);
}

TEST_F(IpsCmdAbort, AbortingEveryCommandReachesAllSessions)
{
    orv_ips_session_id_t a = make_session(), b = make_session(ORV_IPS_DEVICE_TARGET);
    calls ca, cb;
    orv_ips_idref_t ra, rb;
    issue(a, &ra, &ca);
    issue(b, &rb, &cb);
    orv_ips_idref_unref(orv_ips_cmd_table(), &ra);
    orv_ips_idref_unref(orv_ips_cmd_table(), &rb);
    EXPECT_EQ(2u, orv_ips_cmd_get_pending());
    EXPECT_EQ(ORV_OK, orv_ips_cmd_abort_all_cmds_on_sessions(7548));
    EXPECT_EQ(1, ca.n);
    EXPECT_EQ(7548, ca.rc);
    EXPECT_EQ(1, cb.n);
    EXPECT_EQ(7548, cb.rc);
    EXPECT_EQ(0u, orv_ips_cmd_get_pending());
    /* Nothing left: a second pass finds nothing. */
    EXPECT_EQ(ORV_OK, orv_ips_cmd_abort_all_cmds_on_sessions(7548));
    drop_session(a);
    drop_session(b);
}

} // namespace
