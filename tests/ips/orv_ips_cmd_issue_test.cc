/* The issuing pattern on a connected session: an answer-less request
 * issued with a callback returns 7509 with its tag and the callback runs
 * once it is written; without one the caller waits for it; a request the
 * scheduler refuses is undone (no callback, no tag, nothing pending). The
 * task-management freelist lives while the module runs. */
#include "ips/orv_ips_cmd_issue.h"
#include "ips/orv_ips_cmd_task_mgmt_types.h"
#include "ips/orv_ips_wire.h"
#include "tests/ips/orv_ips_test_conn.h"

namespace {

using namespace orv_ips_test;

class IpsCmdIssue : public ips {
protected:
    void SetUp() override
    {
        ips::SetUp();
        c.setup();
    }
    void TearDown() override
    {
        c.teardown();
        EXPECT_EQ(0u, orv_ips_cmd_get_pending());
        ips::TearDown();
    }
    /* A NOP OUT that expects no answer: it completes once written. */
    void nop(orv_ips_idref_t *ref)
    {
        orv_ips_idref_init(ref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
        ASSERT_EQ(ORV_OK, orv_ips_cmd_get_impl(&c.sidref, ORV_IPS_CMD_DESC_TYPE_NOP, ORV_IPS_IDREF_TYPE_CMD, ref,
                                               nullptr, ORV_FILE_LINE));
        orv_ips_cmd_desc_t *cd = (orv_ips_cmd_desc_t *)ref->ptr;
        orv_ips_mem_use_static_header(cd);
        cd->common.opcode = cd->request_opcode = ORV_IPS_OP_NOP_OUT;
        cd->request.nop.response = ORV_FALSE;
        ASSERT_EQ(ORV_OK, orv_ips_wire_iovec_setup(ORV_FALSE, ORV_FALSE, cd));
    }
    conn_session c;
};

TEST_F(IpsCmdIssue, PendingWithACallbackWaitingWithout)
{
    calls done;
    orv_ips_callback_t ucb;
    ucb = done.cb();
    orv_ips_idref_t ref;
    nop(&ref);
    orv_ips_tag_t want = ref.id_cmd, tag = 0;
    EXPECT_EQ(ORV_IPS_E_CMD_PENDING, orv_ips_cmd_issue(&c.sidref, &ref, &ucb, &tag, "test issue"));
    EXPECT_EQ(want, tag);
    EXPECT_EQ(48u, c.peer_read(48).size());
    ASSERT_TRUE(done.wait(1));
    EXPECT_EQ(ORV_OK, done.rc);

    /* Waiting with the session locked gives the lock up meanwhile. */
    nop(&ref);
    ASSERT_EQ(ORV_OK, orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &c.sidref));
    EXPECT_EQ(ORV_OK, orv_ips_cmd_issue(&c.sidref, &ref, nullptr, nullptr, "test issue"));
    EXPECT_EQ(1u, c.sidref.lock_count);
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &c.sidref);
    EXPECT_EQ(48u, c.peer_read(48).size());
    EXPECT_EQ(1, done.count());
}

TEST_F(IpsCmdIssue, RefusedHandOverIsUndone)
{
    calls done;
    orv_ips_callback_t ucb;
    ucb = done.cb();
    orv_ips_idref_t ref;
    nop(&ref);
    c.s->connection.tx_sched_ctrl = nullptr; /* no scheduler: 7 */
    orv_ips_tag_t tag = 0;
    EXPECT_EQ(ORV_E_INVAL, orv_ips_cmd_issue(&c.sidref, &ref, &ucb, &tag, "test issue"));
    c.s->connection.tx_sched_ctrl = &c.ctrl;
    EXPECT_EQ(0u, tag);
    EXPECT_EQ(0, done.count());
    EXPECT_EQ(0u, orv_ips_cmd_get_pending());
    EXPECT_TRUE(c.peer_has_nothing());
}

TEST_F(IpsCmdIssue, TaskManagementRecordsComeFromTheirFreelist)
{
    ASSERT_NE(nullptr, orv_ips_cmd_task_mgmt_fl);
    void *item = orv_ips_cmd_task_mgmt_fl->get_proc(orv_ips_cmd_task_mgmt_fl, 0, ORV_TRUE, 0, ORV_FILE_LINE);
    ASSERT_NE(nullptr, item);
    ((orv_ips_cmd_task_mgmt_op_t *)item)->function = 8;
    orv_ips_cmd_task_mgmt_fl->put_proc(orv_ips_cmd_task_mgmt_fl, item, 0, 0, ORV_FILE_LINE);
}

} // namespace
