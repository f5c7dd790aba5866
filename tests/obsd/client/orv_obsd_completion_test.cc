/*
 * Commands through the whole engine against the loopback storage device
 * over its fixed session (or a scripted binding naming that session): the
 * block from the client's writers, the transport call, the completion
 * step's retries (same session after 1555, a new binding otherwise), the
 * rerun after a residual overflow, timeouts, and asynchronous commands
 * while the device delays, answers with sense or goes away.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "common/orv_mem.h"
#include "debug/orv_debug_data.h"
#include "ips/orv_ips_cmd_scsi.h"
#include "ips/orv_ips_worker.h"
#include "obsd/client/orv_obsd_opstats.h"
#include "obsd/common/orv_obsd_be.h"
#include "obsd/user/orv_obsd_static_session.h"
#include "sim/realm/fm/orv_sim_fm_caps.h"
#include "obsd/common/orv_obsd_res.h"
#include "sim/realm/osd/orv_sim_osd_obj.h"
#include "sim/realm/osd/orv_sim_osd_proc.h"
#include "tests/obsd/client/orv_obsd_engine_fixture.h"
#include "tests/obsd/common/orv_obsd_test_util.h"
#include "tests/obsd/user/orv_obsd_device_call.h"
#include "tests/support/orv_test_log.h"
#include "tests/support/orv_test_osd_kept.h"
#include "tests/support/orv_test_script.h"

namespace orv_obsd_completion_test {

using namespace orv_test_obsd_engine;

const std::vector<uint8_t> kSecret = orv_test_obsd::hex("0102030405060708090a0b0c0d0e0f1011121314");

/* What the test closure does and what it saw. */
struct closure_ctx {
    orv_sim_fm_cap_t cap;
    std::vector<uint8_t> params = std::vector<uint8_t>(8, 0);
    orv_uint32_t rsp_len = 64;
    bool grow_with_residual = true;
    bool immediate = false;
    std::atomic<int> runs{0}, xlates{0};
    std::vector<orv_uint32_t> rsp_sizes;
    orv_test::script_queue<orv_status_t> xlate_script; /* per answer; empty: 0 */
    std::vector<bool> imm_at_send;
    std::function<void()> on_xlate;
} *ctx;

/* A request function as the closures are: block, buffers, lists, send. */
orv_status_t test_closure(orv_obsd_command_t *w)
{
    ctx->runs++;
    orv_status_t st = orv_obsd_wire_data_cdb_setup(&w->cdb, 0, (orv_uint32_t)ctx->cap.cap.size());
    if (st != ORV_OK)
        return st;
    w->fixed_command_length = (orv_uint8_t)w->cdb.fixed_command_length;
    orv_obsd_internal_setup_req(w);
    w->param_len = (orv_uint32_t)ctx->params.size();
    if ((st = orv_obsd_internal_calls_setup_retattr(w, ctx->rsp_len)) != ORV_OK)
        return st;
    if (!ctx->grow_with_residual)
        w->data_in_len = ctx->rsp_len;
    ctx->rsp_sizes.push_back(w->data_in_len);
    if ((st = orv_obsd_mem_get(w)) != ORV_OK)
        return st;
    memcpy(w->param_buf, ctx->params.data(), ctx->params.size());
    st = orv_obsd_cdb_marshall(&w->cdb, ctx->cap.cap.data(), ctx->cap.key, w->cdb_otw, w->cdb_length);
    if (st != ORV_OK) {
        w->status = st;
        return orv_obsd_internal_ips_call(w);
    }
    w->cdb_buf = orv_ips_buffer_t{w->cdb_otw, w->cdb_length};
    if (ctx->immediate) {
        w->imm_desc = orv_ips_buffer_t{w->param_buf, w->param_len};
        w->imm_buf = &w->imm_desc;
        w->imm_len = w->param_len;
    } else {
        w->data_out = orv_ips_buffer_t{w->param_buf, w->param_len};
    }
    w->edtl = w->param_len;
    w->bdtl = w->data_in_len;
    return orv_obsd_internal_ips_call(w);
}

orv_status_t test_xlate(orv_obsd_command_t *w)
{
    ctx->xlates++;
    ctx->imm_at_send.push_back(w->imm_buf != nullptr);
    if (ctx->on_xlate)
        ctx->on_xlate();
    if (ctx->xlate_script.empty())
        return ORV_OK;
    orv_status_t st = ctx->xlate_script.front();
    if (ctx->xlate_script.size() > 1)
        ctx->xlate_script.pop_front();
    return st;
}

class ObsdCompletion : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ctx = &c;
        dev = orv_test_osd_take({{ORV_SIM_OSD_SECRET_KEY, kSecret}});
        ASSERT_NE(nullptr, dev);
        ASSERT_EQ(ORV_OK, orv_test_obsd::device_login(dev->port(), &sid));
        /* Engine time is real time here; sleeps stay the engine's own. */
        orv_obsd_gettime = saved_gettime;
        w.sleep_moves_clock = false;
        w.bound_sid = sid;
        for (orv_uint16_t a : {ORV_OBSD_CREATE_GROUP, ORV_OBSD_CREATE, ORV_OBSD_READ, ORV_OBSD_LIST})
            orv_obsd_op_info[a] = test_entry(test_closure, test_xlate, 0, "test");
        mint(3600);
    }
    void TearDown() override
    {
        orv_obsd_close_static_ips_session();
        orv_obsd_set_static_ips_session(ORV_FALSE);
        orv_test_osd_put(dev); /* kept for the next test */
        EngineTest::TearDown();
    }
    /* A capability expiring in secs seconds. */
    void mint(orv_int64_t secs)
    {
        orv_sim_fm_grant_t g;
        orv_timespec_t now;
        saved_gettime(&now);
        g.expires = ((orv_uint64_t)now.ts_sec + secs) * 1000000000ull;
        ASSERT_TRUE(orv_sim_fm_mint(kSecret, g, &c.cap));
    }
    /* A command of action on the fixed session (or, unfixed, through the
     * scripted binding). */
    void command(orv_uint16_t action, bool async = false, bool fixed = true)
    {
        prepare(async);
        orv_obsd_set_static_ips_session(fixed ? ORV_TRUE : ORV_FALSE);
        cmd.cdb.action_code = (orv_obsd_action_t)action;
        cmd.cdb.set_attr_list_length = cmd.cdb.get_attr_list_length = 4;
        cmd.cap_otw = c.cap.cap.data();
        cmd.cap_otw_length = c.cap.cap.size();
        cmd.res = &res;
    }
    std::unique_ptr<orv_sim_osd_proc> dev;
    orv_ips_session_id_t sid = 0;
    closure_ctx c;
    orv_obsd_generic_res_t res{};
};

TEST_F(ObsdCompletion, ACommandRunsThroughTheEngineToTheDevice)
{
    command(ORV_OBSD_CREATE_GROUP);
    EXPECT_EQ(ORV_OK, _orv_obsd_command(&cmd));
    EXPECT_EQ(1, c.runs.load());
    EXPECT_EQ(1, c.xlates.load());
    EXPECT_EQ(0u, cmd.results.status); /* the device carried it out */
    EXPECT_EQ(0u, cmd.internal_flags & ORV_OBSD_IF_IN_FLIGHT);
    EXPECT_EQ(nullptr, cmd.results.rsp_data.ptr);
}

TEST_F(ObsdCompletion, ABusyReadIsResentUntilTheRetriesRunOut)
{
    command(ORV_OBSD_READ);
    c.xlate_script = {ORV_OBSD_E_BUSY};
    EXPECT_EQ(ORV_OBSD_E_BUSY, _orv_obsd_command(&cmd));
    EXPECT_GT(cmd.retries, ORV_OBSD_MAX_RETRIES);
    EXPECT_LE(c.xlates.load(), 21);
    EXPECT_GT(c.xlates.load(), 1);
    EXPECT_EQ(1, c.runs.load()); /* resent with the same block */
}

TEST_F(ObsdCompletion, ACapabilityWithoutAnExpiryNeverStopsTheRetries)
{
    /* The minted capability with version 2, which carries no expiry (the
     * device may refuse it: the answer is scripted). */
    orv_obsd_put32(c.cap.cap.data(), 2);
    command(ORV_OBSD_READ);
    c.xlate_script = {ORV_OBSD_E_BUSY};
    EXPECT_EQ(ORV_OBSD_E_BUSY, _orv_obsd_command(&cmd));
    EXPECT_GT(cmd.retries, ORV_OBSD_MAX_RETRIES);
    EXPECT_GT(c.xlates.load(), 2);
}

TEST_F(ObsdCompletion, ASessionLostTwiceUnderACapabilityWithNoExpiryIsResentOnANewBinding)
{
    /* A capability whose issuer gave no expiry (0) leaves the retries to
     * their other limits: a read whose connection is reset (no session,
     * then the new connection's unknown error) goes on to succeed. */
    orv_sim_fm_grant_t g;
    g.expires = 0;
    ASSERT_TRUE(orv_sim_fm_mint(kSecret, g, &c.cap));
    command(ORV_OBSD_READ, false, false);
    c.xlate_script = {ORV_IPS_E_NO_SESSION_NO_SEND, ORV_IPS_E_UNKNOWN_ERROR_CALLBACK, ORV_OK};
    EXPECT_EQ(ORV_OK, _orv_obsd_command(&cmd));
    EXPECT_EQ(3, c.xlates.load());
    EXPECT_EQ(3u, w.bind_limits.size()); /* a new binding for each resend */
}

TEST_F(ObsdCompletion, ACreateIsResentOnlyAfterTheDeviceCouldNotHaveRunIt)
{
    command(ORV_OBSD_CREATE);
    c.xlate_script = {ORV_OBSD_E_BUSY};
    EXPECT_EQ(ORV_OBSD_E_BUSY, _orv_obsd_command(&cmd));
    EXPECT_EQ(1, c.xlates.load());

    c.xlates = 0;
    c.xlate_script = {ORV_IPS_E_NO_SESSION_NO_SEND, ORV_OK};
    command(ORV_OBSD_CREATE);
    EXPECT_EQ(ORV_OK, _orv_obsd_command(&cmd));
    EXPECT_EQ(2, c.xlates.load());
}

TEST_F(ObsdCompletion, RejectedImmediateDataIsResentOnTheSameSessionAsDataOut)
{
    command(ORV_OBSD_CREATE_GROUP, false, false);
    c.immediate = true;
    c.xlate_script = {ORV_OBSD_E_IMM_REJECTED, ORV_OK};
    EXPECT_EQ(ORV_OK, _orv_obsd_command(&cmd));
    EXPECT_EQ((std::vector<bool>{true, false}), c.imm_at_send);
    EXPECT_EQ(1u, cmd.retries); /* counted once */
    EXPECT_EQ(1u, w.bind_limits.size()); /* no new binding */
    EXPECT_EQ(0, w.deprecate_releases);
    EXPECT_EQ(1, w.releases);
}

TEST_F(ObsdCompletion, ABindingIsDeprecatedBeforeARetryAndPast15SecondsOnlyAFirstRetryRuns)
{
    command(ORV_OBSD_READ, false, false);
    c.xlate_script = {ORV_OBSD_E_BUSY};
    c.on_xlate = [this] {
        /* 16 s after the start. */
        orv_timespec_t now;
        saved_gettime(&now);
        cmd.start_time.ts_sec = now.ts_sec - 16;
    };
    EXPECT_EQ(ORV_OBSD_E_BUSY, _orv_obsd_command(&cmd));
    EXPECT_EQ(2, c.xlates.load());
    EXPECT_EQ(2, w.deprecate_releases);
    EXPECT_EQ(2u, w.bind_limits.size());
}

TEST_F(ObsdCompletion, AUserTimeoutGives1585AndIsLogged)
{
    mint(1); /* the deadline is the capability's expiry */
    ASSERT_TRUE(dev->script("delay 3000"));
    orv_test_log_capture log;
    command(ORV_OBSD_CREATE_GROUP);
    EXPECT_EQ(ORV_OBSD_E_CAP_WINDOW, _orv_obsd_command(&cmd));
    EXPECT_TRUE(log.syslog_has("obsd_client: command timed out CREATE_GROUP group=0x"));
    EXPECT_EQ(0, c.xlates.load());
    ASSERT_TRUE(dev->script("clear"));
}

TEST_F(ObsdCompletion, AResidualOverflowRunsTheCommandAgainWithARoomierResponse)
{
    command(ORV_OBSD_LIST);
    c.rsp_len = 4;
    EXPECT_EQ(ORV_OK, _orv_obsd_command(&cmd));
    ASSERT_EQ(2u, c.rsp_sizes.size());
    EXPECT_GT(c.rsp_sizes[1], 4u);
    EXPECT_EQ(1u, cmd.retries);

    /* A closure that never grows: the 21st rerun does not happen (both
     * directions carry data here, so the overflow is the bidirectional one). */
    c.rsp_sizes.clear();
    c.runs = 0;
    c.grow_with_residual = false;
    command(ORV_OBSD_LIST);
    EXPECT_EQ(ORV_IPS_E_BIDI_RESIDUAL_OVERFLOW, _orv_obsd_command(&cmd));
    EXPECT_EQ(21, c.runs.load());
}

/* An overflowing reply is a reply: the device carried the command out, so
 * one that must not run twice (a second group, an XOR applied twice) ends
 * with the overflow instead. */
TEST_F(ObsdCompletion, AResidualOverflowDoesNotRunACommandThatMustRunOnceAgain)
{
    command(ORV_OBSD_CREATE_GROUP);
    c.rsp_len = 4;
    EXPECT_EQ(ORV_IPS_E_BIDI_RESIDUAL_OVERFLOW, _orv_obsd_command(&cmd));
    EXPECT_EQ(1, c.runs.load());
    EXPECT_EQ(0u, cmd.retries);
    EXPECT_EQ(0u, cmd.internal_flags & ORV_OBSD_IF_IN_FLIGHT);
}

TEST_F(ObsdCompletion, StressAsynchronousCommandsUnderFaultsCompleteEachOnce)
{
    constexpr int N = 24;
    std::vector<orv_obsd_command_t> cmds(N);
    std::atomic<int> done{0};
    std::vector<std::atomic<int>> calls(N);
    struct slot {
        std::atomic<int> *calls, *done;
    };
    std::vector<slot> slots(N);
    for (int i = 0; i < N; i++) {
        memset(&cmds[i], 0, sizeof cmds[i]);
        ASSERT_EQ(ORV_OK, orv_obsd_wire_data_init(&cmds[i]));
        slots[i] = {&calls[i], &done};
    }
    orv_obsd_set_static_ips_session(ORV_TRUE);
    const char *faults[] = {"delay 20", "sense 44 0", "status 8", "short 2", "clear"};
    orv_timespec_t now;
    saved_gettime(&now);
    for (int i = 0; i < N; i++) {
        if (i % 5 == 0) {
            ASSERT_TRUE(dev->script(faults[(i / 5) % 5]));
        }
        if (i == N / 2) {
            ASSERT_TRUE(dev->script("lose"));
        }
        orv_obsd_command_t &m = cmds[i];
        m.cdb.action_code = ORV_OBSD_CREATE_GROUP;
        m.cdb.set_attr_list_length = m.cdb.get_attr_list_length = 4;
        m.obj_id.dev_id = 0x0600000000000009ull;
        m.cap_otw = c.cap.cap.data();
        m.cap_otw_length = c.cap.cap.size();
        m.key = key;
        m.realm = realm;
        m.deadline = orv_timespec_t{now.ts_sec + 3, 0};
        m.callback = [](orv_obsd_command_t *, void *a1, void *, orv_status_t) {
            slot *s = static_cast<slot *>(a1);
            s->calls->fetch_add(1);
            s->done->fetch_add(1);
        };
        m.callback_arg1 = &slots[i];
        orv_status_t st = _orv_obsd_command(&m);
        if (st != ORV_E_IN_PROGRESS) {
            done++;
            calls[i]++;
        }
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (done.load() < N && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(dev->script("restore"));
    EXPECT_EQ(N, done.load());
    for (int i = 0; i < N; i++) {
        EXPECT_EQ(1, calls[i].load()) << i;
        EXPECT_EQ(0u, cmds[i].internal_flags & ORV_OBSD_IF_IN_FLIGHT) << i;
        orv_obsd_wire_data_destroy(&cmds[i]);
    }
}

/* ---- operation statistics ---- */

TEST(ObsdOpstats, TheRecordHasItsWireLayout)
{
    EXPECT_EQ(202440u, sizeof(orv_obsd_opstats_t));
    EXPECT_EQ(0u, offsetof(orv_obsd_opstats_t, ops));
    EXPECT_EQ(1736u, offsetof(orv_obsd_opstats_t, cdb_bytes));
    EXPECT_EQ(1744u, offsetof(orv_obsd_opstats_t, phases));
    EXPECT_EQ(1968u, offsetof(orv_obsd_opstats_t, histos));
    EXPECT_EQ(202416u, offsetof(orv_obsd_opstats_t, partial_read_chain_releases));
    EXPECT_EQ(202432u, offsetof(orv_obsd_opstats_t, imm_data_rejected_resends));
    EXPECT_EQ(202440u, sizeof(orv_obsd_opstats_t_otw_t));
}

TEST_F(EngineTest, TheStartCreatesAll48HistogramsWithTheirRanges)
{
    const orv_histo_t *h = orv_obsd_opstats.histos;
    struct {
        int first, last;
        orv_uint32_t max, buckets;
    } cases[] = {{0, 29, 50000, 10}, {30, 45, 65536, 10}, {46, 46, 65536, 128}, {47, 47, 512, 64}};
    for (const auto &c : cases)
        for (int i = c.first; i <= c.last; i++) {
            EXPECT_EQ(0u, h[i].min) << i;
            EXPECT_EQ(c.max - 1, h[i].max) << i; /* its last value */
            EXPECT_EQ(c.buckets, h[i].num_buckets) << i;
            EXPECT_EQ(0u, h[i].count) << i;
        }
}

TEST_F(ObsdCompletion, CommandsToTheDeviceAreCountedAndReadBackThroughTheDataset)
{
    orv_opstat_t *cg = &orv_obsd_opstats.ops[ORV_OBSD_OPSTAT_CREATE_GROUP];
    orv_opstat_t *cr = &orv_obsd_opstats.ops[ORV_OBSD_OPSTAT_CREATE];
    orv_obsd_op_info[ORV_OBSD_CREATE_GROUP].opstat = cg;
    orv_obsd_op_info[ORV_OBSD_CREATE].opstat = cr;
    command(ORV_OBSD_CREATE_GROUP);
    EXPECT_EQ(ORV_OK, _orv_obsd_command(&cmd));
    /* Each sent block counts its capability, its fixed part and 8. */
    orv_uint64_t blocks = cmd.cap_otw_length + cmd.fixed_command_length + 8;
    command(ORV_OBSD_CREATE);
    c.xlate_script = {ORV_OBSD_E_BUSY}; /* a create is not resent */
    EXPECT_EQ(ORV_OBSD_E_BUSY, _orv_obsd_command(&cmd));
    blocks += cmd.cap_otw_length + cmd.fixed_command_length + 8;
    orv_obsd_op_info[ORV_OBSD_CREATE_GROUP].opstat = orv_obsd_op_info[ORV_OBSD_CREATE].opstat = nullptr;

    EXPECT_EQ(1u, cg->started);
    EXPECT_EQ(1u, cg->successful);
    EXPECT_EQ(0u, cg->unsuccessful);
    EXPECT_EQ(1u, cr->started);
    EXPECT_EQ(0u, cr->successful);
    EXPECT_EQ(1u, cr->unsuccessful);
    EXPECT_EQ(0u, orv_obsd_opstats.ops[ORV_OBSD_OPSTAT_READ].started);
    const orv_opstat_t *ips = &orv_obsd_opstats.phases[ORV_OBSD_PHASE_IPS_CALL];
    EXPECT_EQ(2u, ips->started);
    EXPECT_EQ(2u, ips->successful); /* the device answered both */
    const orv_opstat_t *bind = &orv_obsd_opstats.phases[ORV_OBSD_PHASE_GET_BINDING];
    EXPECT_EQ(2u, bind->started);
    EXPECT_EQ(2u, bind->successful);
    EXPECT_EQ(blocks, orv_obsd_opstats.cdb_bytes);

    void *data = nullptr;
    orv_rpc_arrdim_t size = 0;
    ASSERT_EQ(ORV_OK, orv_debug_data_read(ORV_DEBUG_DATA_READ_RESET, "orv_obsd_opstats", &data, &size));
    ASSERT_EQ(202440u, size);
    orv_obsd_opstats_t *back = new orv_obsd_opstats_t;
    orv_obsd_opstats_t_unmarshall(static_cast<const orv_uint8_t *>(data), back);
    orv_free(data, size, ORV_MEM_POOL_ID__ORV_MAIN);
    EXPECT_EQ(1u, back->ops[ORV_OBSD_OPSTAT_CREATE_GROUP].successful);
    EXPECT_EQ(1u, back->ops[ORV_OBSD_OPSTAT_CREATE].unsuccessful);
    EXPECT_EQ(blocks, back->cdb_bytes);
    EXPECT_EQ(2u, back->phases[ORV_OBSD_PHASE_IPS_CALL].successful);
    EXPECT_EQ(64u, back->histos[47].num_buckets);
    EXPECT_EQ(511u, back->histos[47].max);
    delete back;

    /* The read reset the record and made the histograms again, empty. */
    EXPECT_EQ(0u, orv_obsd_opstats.ops[ORV_OBSD_OPSTAT_CREATE_GROUP].successful);
    EXPECT_EQ(0u, orv_obsd_opstats.cdb_bytes);
    EXPECT_EQ(49999u, orv_obsd_opstats.histos[0].max);
    EXPECT_EQ(128u, orv_obsd_opstats.histos[46].num_buckets);
}

TEST_F(ObsdCompletion, AResendAfterRejectedImmediateDataIsCountedOnce)
{
    command(ORV_OBSD_CREATE_GROUP);
    c.immediate = true;
    c.xlate_script = {ORV_OBSD_E_IMM_REJECTED, ORV_OK};
    EXPECT_EQ(ORV_OK, _orv_obsd_command(&cmd));
    EXPECT_EQ(1u, orv_obsd_opstats.imm_data_rejected_resends);
    EXPECT_EQ(2u, orv_obsd_opstats.phases[ORV_OBSD_PHASE_IPS_CALL].successful);
}

} // namespace orv_obsd_completion_test
