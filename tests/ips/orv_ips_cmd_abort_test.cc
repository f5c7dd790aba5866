/* Command abort: one command completes with the first abort's code once
 * (a second abort changes nothing), its tag released so its last
 * reference retires it; the abort of every command of no particular
 * session (the shutdown's) reaches commands of all sessions; a session
 * abort takes its R2Ts out of their table, gives their transfer ids back,
 * leaves their (caller's) buffers alone and aborts their commands. */
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_abort.h"
#include "tests/ips/orv_ips_test_util.h"
#include "tests/support/orv_test_env.h"

namespace orv_ips_cmd_abort_test {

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

TEST_F(IpsCmdAbort, SessionAbortEndsItsR2tsAndTheirCommands)
{
    orv_ips_session_id_t sid = make_session();
    orv_ips_idref_t sref = session_ref(sid);
    calls cmd_calls, r2t_calls;
    orv_ips_idref_t cmd, r2t;
    issue(sid, &cmd, &cmd_calls);
    issue(sid, &r2t, &r2t_calls);
    orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)cmd.ptr;
    orv_ips_cmd_desc_t *rd = (orv_ips_cmd_desc_t *)r2t.ptr;
    /* The R2T names its command and carries the caller's buffer. */
    orv_ips_idref_init(&rd->cmd_idref, ORV_IPS_IDREF_TYPE_CMD, sid, cd->itt, nullptr);
    static orv_uint8_t callers[10];
    rd->wire_buf.data = {callers, sizeof(callers)};
    orv_ips_tag_t trid = 0;
    ASSERT_EQ(ORV_OK, orv_ips_nexus_trid_get(sid, rd->itt, &trid));
    ASSERT_EQ(ORV_OK, orv_ips_idref_insert_noalloc_impl(&orv_ips_ctx.nexus.r2t_table, ORV_IPS_IDREF_TYPE_CMD, sid,
                                                        trid, rd, ORV_TRUE, &rd->request.r2t.table_idref));
    orv_ips_idref_unref(orv_ips_cmd_table(), &cmd);
    orv_ips_idref_unref(orv_ips_cmd_table(), &r2t);

    EXPECT_EQ(ORV_OK, orv_ips_nexus_session_abort(&sref, 7545, ORV_FALSE));
    EXPECT_EQ(1, cmd_calls.n);
    EXPECT_EQ(7545, cmd_calls.rc);
    EXPECT_EQ(1, r2t_calls.n);
    EXPECT_EQ(7545, r2t_calls.rc);
    EXPECT_EQ(ORV_E_NOT_FOUND, orv_ips_nexus_trid_put(trid)); /* given back already */
    orv_uint32_t n = 1;
    orv_ips_idref_t *list = nullptr;
    ASSERT_EQ(ORV_OK, orv_ips_idref_list(&orv_ips_ctx.nexus.r2t_table, &n, &list));
    EXPECT_EQ(0u, n);
    if (list != nullptr)
        orv_ips_idref_list_put(&orv_ips_ctx.nexus.r2t_table, n, list);
    EXPECT_EQ(0u, orv_ips_cmd_get_pending());
}

} // namespace orv_ips_cmd_abort_test
