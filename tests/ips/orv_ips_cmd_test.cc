/* The command lifecycle: completion statuses that never hide a failure,
 * status translation, callbacks run exactly once at retirement, a waiter
 * woken (also when retirement came first), caller-owned SCSI descriptors,
 * refusal on an aborting session, digest buffers freed at retirement. */
#include <atomic>
#include <thread>

#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_sec.h"
#include "tests/ips/orv_ips_test_util.h"
#include "tests/support/orv_test_env.h"

namespace orv_ips_cmd_test {

using namespace orv_ips_test;

class IpsCmd : public ips {
protected:
    void SetUp() override
    {
        ips::SetUp();
        sid = make_session();
        sidref = session_ref(sid);
    }
    void TearDown() override
    {
        orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &sidref);
        drop_session(sid);
        ips::TearDown();
    }
    /* A pool descriptor of type t under a new tag, referenced by ref. */
    orv_ips_cmd_desc_t *get(orv_ips_idref_t *ref, orv_ips_cmd_desc_type_t t = ORV_IPS_CMD_DESC_TYPE_NOP,
                            orv_ips_cmd_desc_t *mine = nullptr)
    {
        orv_ips_idref_init(ref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
        EXPECT_EQ(ORV_OK, orv_ips_cmd_get_impl(&sidref, t, ORV_IPS_IDREF_TYPE_CMD, ref, mine, ORV_FILE_LINE));
        return (orv_ips_cmd_desc_t *)ref->ptr;
    }
    /* What the receive side does with an answered command: its tag goes. */
    void release_tag(orv_ips_idref_t *ref) { orv_ips_nexus_itt_release_impl(&sidref, ORV_IPS_IDREF_TYPE_CMD, ref); }
    void drop(orv_ips_idref_t *ref) { orv_ips_idref_unref(orv_ips_cmd_table(), ref); }

    orv_ips_session_id_t sid = 0;
    orv_ips_idref_t sidref;
};

TEST_F(IpsCmd, LaterSuccessNeverHidesAFailure)
{
    const struct {
        orv_status_t first, second, want;
        bool logs_reset;
    } table[] = {
        {5, 0, 5, true},
        {0, 5, 5, true},
        {5, 5, 5, false},
        {5, 7, 7, true},
    };
    for (const auto &row : table) {
        orv_ips_idref_t ref;
        orv_ips_cmd_desc_t *cd = get(&ref);
        ASSERT_NE(nullptr, cd);
        EXPECT_EQ(ORV_IPS_E_NO_COMPLETION, cd->cmd_rc);
        EXPECT_EQ(ORV_OK, orv_ips_cmd_done(&ref, row.first));
        std::string logged = orv_test_logged([&] { EXPECT_EQ(ORV_OK, orv_ips_cmd_done(&ref, row.second)); });
        EXPECT_EQ(row.want, cd->cmd_rc) << row.first << "," << row.second;
        EXPECT_EQ(row.logs_reset, logged.find("status reset") != std::string::npos) << logged;
        release_tag(&ref);
        drop(&ref);
    }
    EXPECT_EQ(0u, orv_ips_cmd_get_pending());
    orv_ips_idref_t none;
    orv_ips_idref_init(&none, ORV_IPS_IDREF_TYPE_CMD, sid, 4242, nullptr);
    EXPECT_EQ(ORV_IPS_E_CMD_NOT_FOUND, orv_ips_cmd_done(&none, 0));
}

/* The transport runs: its log level decides what is logged. */
class IpsCmdTranslate : public ips {};

TEST_F(IpsCmdTranslate, InternalStatusesBecomeInternalError)
{
    const struct {
        orv_status_t in, out;
    } table[] = {{7757, 7547}, {7750, 7547}, {7999, 7547}, {7544, 7544}, {7749, 7749}, {8000, 8000}, {0, 0}};
    for (const auto &row : table) {
        std::string logged = orv_test_logged([&] { EXPECT_EQ(row.out, orv_ips_cmd_translate_error(row.in)); });
        EXPECT_EQ(row.in != row.out, logged.find("cmd_translate_error") != std::string::npos) << row.in;
    }
}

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

TEST_F(IpsCmd, UserCallbackRunsOnceWhenTheLastReferenceGoes)
{
    calls c;
    orv_ips_idref_t ref;
    orv_ips_cmd_desc_t *cd = get(&ref);
    ASSERT_NE(nullptr, cd);
    orv_ips_cmd_callback_set(cd, orv_ips_cmd_std_callback, nullptr, nullptr);
    orv_ips_callback_t ucb;
    orv_ips_callback_set(&ucb, count_call, &c, nullptr);
    orv_ips_cmd_user_callback_set(cd, &ucb);
    EXPECT_EQ(1u, orv_ips_cmd_get_pending());

    /* An internal status reaches the user translated. */
    EXPECT_EQ(ORV_OK, orv_ips_cmd_done(&ref, 7760));
    release_tag(&ref); /* the table's reference */
    EXPECT_EQ(0, c.n); /* ours is still held */
    drop(&ref);
    EXPECT_EQ(1, c.n);
    EXPECT_EQ(7547, c.rc);
    EXPECT_EQ(0u, orv_ips_cmd_get_pending());
}

TEST_F(IpsCmd, WaiterGetsTheStatusWhetherRetirementCameBeforeOrAfter)
{
    /* Retired before the wait starts: the tag is gone, ours is the last
     * reference, so the wait itself retires it and returns at once. */
    orv_ips_idref_t ref;
    ASSERT_NE(nullptr, get(&ref));
    EXPECT_EQ(ORV_OK, orv_ips_cmd_done(&ref, 9));
    release_tag(&ref);
    EXPECT_EQ(9, orv_ips_cmd_wait_done(nullptr, &ref));
    EXPECT_EQ(0u, orv_ips_cmd_get_pending());

    /* Answered while the caller waits, holding the session lock. */
    ASSERT_NE(nullptr, get(&ref));
    orv_ips_idref_t tagref = ref;
    tagref.ptr = nullptr;
    tagref.lock_count = 0;
    std::atomic<bool> waiting{false};
    std::thread answer([&] {
        while (!waiting.load())
            std::this_thread::yield();
        orv_ips_idref_t s = session_ref(sid);
        /* The waiter gave the session lock up: this would hang otherwise. */
        ASSERT_EQ(ORV_OK, orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &s));
        EXPECT_EQ(ORV_OK, orv_ips_cmd_done(&tagref, 0));
        orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &s);
        release_tag(&tagref);
        orv_ips_idref_unref(&orv_ips_ctx.nexus.session_table, &s);
    });
    ASSERT_EQ(ORV_OK, orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &sidref));
    ASSERT_EQ(ORV_OK, orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &sidref));
    waiting = true;
    EXPECT_EQ(ORV_OK, orv_ips_cmd_wait_done(&sidref, &ref));
    EXPECT_EQ(2u, sidref.lock_count); /* given back as it was */
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &sidref);
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &sidref);
    answer.join();
    EXPECT_EQ(0u, orv_ips_cmd_get_pending());
}

TEST_F(IpsCmd, CallersScsiDescriptorStaysTheCallers)
{
    orv_ips_cmd_desc_t *mine = new orv_ips_cmd_desc_t;
    ASSERT_EQ(ORV_OK, orv_ips_cmd_desc_init(mine));
    for (int round = 0; round < 2; round++) { /* reused */
        calls c;
        orv_ips_idref_t ref;
        ASSERT_EQ(mine, get(&ref, ORV_IPS_CMD_DESC_TYPE_SCSI, mine));
        EXPECT_TRUE(mine->caller_mem);
        mine->callback_is_valid = ORV_TRUE; /* set when it is queued */
        orv_ips_cmd_callback_set(mine, orv_ips_cmd_std_callback, nullptr, nullptr);
        orv_ips_callback_t ucb;
        orv_ips_callback_set(&ucb, count_call, &c, nullptr);
        orv_ips_cmd_user_callback_set(mine, &ucb);
        EXPECT_EQ(ORV_OK, orv_ips_cmd_done(&ref, 0));
        release_tag(&ref);
        drop(&ref);
        EXPECT_EQ(1, c.n);
        EXPECT_EQ(0u, orv_ips_cmd_get_pending());
    }
    orv_ips_cmd_desc_destroy(mine);
    delete mine;
}

TEST_F(IpsCmd, AbortingSessionGivesNoDescriptor)
{
    orv_ips_idref_t ref;
    orv_ips_session_ctx_t *s;
    ASSERT_EQ(ORV_OK, orv_ips_idref_lock(&orv_ips_ctx.nexus.session_table, &sidref));
    s = (orv_ips_session_ctx_t *)sidref.ptr;
    s->aborting = ORV_TRUE;
    orv_ips_idref_init(&ref, ORV_IPS_IDREF_TYPE_CMD, 0, 0, nullptr);
    EXPECT_EQ(ORV_IPS_E_SESSION_ABORTING, orv_ips_cmd_get_ptr_impl(s, &s->connection, ORV_IPS_CMD_DESC_TYPE_NOP,
                                                                   ORV_IPS_IDREF_TYPE_CMD, &ref, nullptr,
                                                                   ORV_FILE_LINE));
    s->aborting = ORV_FALSE;
    s->connection.remove_in_progress = ORV_TRUE;
    EXPECT_EQ(ORV_IPS_E_SESSION_ABORTING, orv_ips_cmd_get_ptr_impl(s, &s->connection, ORV_IPS_CMD_DESC_TYPE_NOP,
                                                                   ORV_IPS_IDREF_TYPE_CMD, &ref, nullptr,
                                                                   ORV_FILE_LINE));
    s->connection.remove_in_progress = ORV_FALSE;
    orv_ips_idref_unlock(&orv_ips_ctx.nexus.session_table, &sidref);
    EXPECT_EQ(0u, orv_ips_cmd_get_pending());
}

TEST_F(IpsCmd, AnswerlessPdusCompleteWhenWritten)
{
    const struct {
        orv_uint8_t opcode;
        bool nop_wants_answer;
        bool completes;
    } table[] = {
        {ORV_IPS_OP_DATA_WRITE, false, true}, {ORV_IPS_OP_SCSI_RSP, false, true},
        {ORV_IPS_OP_NOP_OUT, false, true},    {ORV_IPS_OP_NOP_OUT, true, false},
        {ORV_IPS_OP_SCSI_CMD, false, false},  {ORV_IPS_OP_LOGIN_CMD, false, false},
    };
    for (const auto &row : table) {
        orv_ips_idref_t ref;
        orv_ips_cmd_desc_t *cd = get(&ref);
        cd->common.opcode = row.opcode;
        cd->request.nop.response = row.nop_wants_answer;
        orv_ips_idref_t r2 = ref;
        r2.ptr = nullptr;
        r2.lock_count = 0;
        EXPECT_EQ(ORV_OK, orv_ips_cmd_send_done(&sidref, &r2));
        orv_ips_idref_unref(orv_ips_cmd_table(), &r2);
        EXPECT_EQ(row.completes ? ORV_OK : ORV_IPS_E_NO_COMPLETION, cd->cmd_rc) << (int)row.opcode;
        if (!row.completes)
            release_tag(&ref);
        drop(&ref);
        EXPECT_EQ(0u, orv_ips_cmd_get_pending()) << (int)row.opcode;
    }
}

TEST_F(IpsCmd, DigestBuffersAreInlineUpTo20BytesAndFreedAtRetirement)
{
    for (orv_uint32_t size : {20u, 24u}) {
        orv_sec_buffer_t kb = {0, nullptr};
        ASSERT_EQ(ORV_OK, orv_ips_nexus_set_digest(&sidref, ORV_TRUE, ORV_IPS_SEC_DIGEST_TEST, size, 1, &kb, nullptr));
        orv_ips_idref_t ref;
        orv_ips_cmd_desc_t *cd = get(&ref);
        orv_ips_mem_use_static_header(cd);
        cd->common.opcode = ORV_IPS_OP_NOP_OUT;
        orv_bool_t hd, dd;
        ASSERT_EQ(ORV_OK, orv_ips_cmd_sec_digest(&sidref, cd, &hd, &dd));
        EXPECT_EQ(size, cd->wire_buf.digest.size);
        EXPECT_EQ(size <= 20, cd->wire_buf.digest.ptr == (void *)cd->static_digest);
        release_tag(&ref);
        drop(&ref); /* a leaked 24-byte digest fails under ASan */
    }
}

/* The commands' count as a descriptor goes back to its pool. */
orv_freelist_put_proc_t pool_put;
std::vector<orv_uint32_t> count_at_put;
void counting_put(orv_freelist_t *list, void *item, int lock_held, orv_uint32_t assert_flags, const char *file,
                  int line)
{
    count_at_put.push_back(orv_ips_cmd_get_pending());
    pool_put(list, item, lock_held, assert_flags, file, line);
}

/* Every way a descriptor ends gives it back before it leaves the count: a
 * wait for the count to drain (the shutdown's) must find it in its pool,
 * never still on its way there. */
TEST_F(IpsCmd, DescriptorIsBackInItsPoolBeforeTheCountDrops)
{
    pool_put = orv_ips_mem_cmd_desc_freelist->put_proc;
    orv_ips_mem_cmd_desc_freelist->put_proc = counting_put;
    count_at_put.clear();

    /* Retired with its last reference, nobody waiting. */
    orv_ips_idref_t ref;
    ASSERT_NE(nullptr, get(&ref));
    EXPECT_EQ(ORV_OK, orv_ips_cmd_done(&ref, 0));
    release_tag(&ref);
    drop(&ref);

    /* Retired to a waiter, whose wait gives it back. */
    ASSERT_NE(nullptr, get(&ref));
    EXPECT_EQ(ORV_OK, orv_ips_cmd_done(&ref, 0));
    release_tag(&ref);
    EXPECT_EQ(ORV_OK, orv_ips_cmd_wait_done(nullptr, &ref));

    /* A task-management descriptor ended in the shutdown: its deferred
     * callback gives it back, and it leaves the count too. */
    orv_ips_cmd_desc_t *cd = get(&ref, ORV_IPS_CMD_DESC_TYPE_TASK_MGMT);
    ASSERT_NE(nullptr, cd);
    orv_ips_cmd_callback_set(cd, orv_ips_cmd_null_callback, nullptr, nullptr);
    EXPECT_EQ(ORV_OK, orv_ips_cmd_done(&ref, 0));
    release_tag(&ref);
    orv_ips_ctx.nexus.shutdown_in_progress = ORV_TRUE;
    drop(&ref);
    orv_ips_ctx.nexus.shutdown_in_progress = ORV_FALSE;

    orv_ips_mem_cmd_desc_freelist->put_proc = pool_put;
    EXPECT_EQ((std::vector<orv_uint32_t>{1, 1, 1}), count_at_put);
    EXPECT_EQ(0u, orv_ips_cmd_get_pending());
}

} // namespace orv_ips_cmd_test
