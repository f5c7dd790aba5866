/* Generic call setup: validation and flag decoding, deadlines, the RPC
 * bypass, piggyback consistency, the conversion into RPC records and the
 * client-call trace records. */
#include <cstring>

#include "common/orv_time.h"
#include "gen_cli/orv_gen_cli_trace.h"
#include "tests/gen_cli/orv_gen_cli_test_util.h"

namespace orv_gen_cli_call_setup_test {

using orv_gen_cli_test::fixture;
using orv_gen_cli_test::fm_slots;
using orv_gen_cli_test::profile;

/* In-core records of the test operation: a file-manager id and a value. */
struct args_t {
    orv_uint64_t mgr;
    orv_uint32_t value;
};
// Setup itself writes into status, 15003 for a call that has not run yet or the code of a refusal,
// so the tests can look at it without a worker.
struct res_t {
    orv_uint32_t vers;
    orv_status_t status;
};
// The top byte carries the manager's type, 4 here, and the low bits its number:
// 0x0400000000000001.
const orv_uint64_t FM = 4ull << 56 | 1;

int frees = 0;
// The value 99 is set apart to make a conversion fail with 36 before anything is written to the
// RPC record; other values are copied as four bytes.
orv_status_t to_rpc(void *a, void *r)
{
    const args_t *in = static_cast<args_t *>(a);
    if (in->value == 99)
        return 36;
    memcpy(r, &in->value, 4);
    return ORV_OK;
}
void rpc_free(void *) { frees++; }

class orv_gen_cli_setup : public fixture {
  protected:
    orv_gen_cli_t &gc = inst[0];
    // Static, so that the profiles outlive the client that links to them; SetUp assigns them
    // afresh, which drops links and counts left by the preceding test.
    static inline orv_gen_cli_call_profile_t v1, v2, pb_r, pb_w;
    args_t args{FM, 5};
    res_t res{}, res_r{}, res_w{};
    void SetUp() override
    {
        fixture::SetUp();
        instantiate(&gc, "fm_client", fm_slots);
        v1 = profile(1, 1);
        v2 = profile(1, 2);
        pb_r = profile(2, 1);
        pb_w = profile(3, 1);
        for (auto *p : {&v1, &v2, &pb_r, &pb_w}) {
            p->args_to_rpc = to_rpc;
            p->args_rpc_free = rpc_free;
            p->target_kind = ORV_GEN_CLI_TARGET_MGR_ID;
        }
        // Just v2 gets the piggybacks. Passing v1 as both profiles is therefore the way to test a
        // call whose profile has none.
        v2.piggyback_get_r_cap = &pb_r;
        v2.piggyback_start_write = &pb_w;
        for (auto *p : {&v1, &v2, &pb_r, &pb_w})
            ASSERT_EQ(ORV_OK, orv_gen_cli_call_profile_add(&gc, p));
        ASSERT_EQ(ORV_OK, orv_gen_cli_activate(&gc));
        frees = 0;
    }
    // A null a or r is replaced by the fixture's own record, so a test of missing args or a
    // missing result has to call orv_gen_cli_call_setup directly. Both versions are passed, and
    // the op is expected to take v2.
    orv_status_t setup(orv_uint32_t flags, orv_gen_cli_op_t **op, orv_timespec_t *deadline = nullptr,
                       orv_completion_t completion = {}, void *a = nullptr, void *r = nullptr,
                       void *sw_a = nullptr, void *sw_r = nullptr, void *gr_a = nullptr, void *gr_r = nullptr)
    {
        return orv_gen_cli_call_setup(&gc, &v1, &v2, __FILE__, __LINE__, flags, nullptr, nullptr, 0, nullptr,
                                      deadline, a ? a : &args, sw_a, gr_a, completion,
                                      r ? r : &res, sw_r, gr_r, op);
    }
};

TEST_F(orv_gen_cli_setup, FlagsAndArgumentChecksLeaveNoOp)
{
    // The last row sets five bits, 1 + 2 + 16 + 64 + 512 = 595, and the loop looks for five
    // effects: four options turned to 1 and translate turned to 0. The other rows are refused as a
    // whole, with no op.
    struct {
        orv_uint32_t flags;
        orv_status_t want;
    } cases[] = {{4 | 8, 15012}, {1024, 15012}, {1u << 31, 15012}, {1 | 2 | 16 | 64 | 512, ORV_OK}};
    for (auto &c : cases) {
        // Starting from a non-null pointer shows that a refused setup clears op itself. The fake
        // value is not dereferenced, because the refused rows must end with null.
        orv_gen_cli_op_t *op = reinterpret_cast<orv_gen_cli_op_t *>(1);
        EXPECT_EQ(c.want, setup(c.flags, &op)) << c.flags;
        EXPECT_EQ(c.want == ORV_OK, op != nullptr);
        if (op != nullptr) {
            EXPECT_EQ(1u, op->options[ORV_GEN_CLI_OPT_NO_REBIND]);
            EXPECT_EQ(1u, op->options[ORV_GEN_CLI_OPT_NO_DELAY_RETRY]);
            EXPECT_EQ(1u, op->options[ORV_GEN_CLI_OPT_NO_BIND_RETRY]);
            EXPECT_EQ(1u, op->options[ORV_GEN_CLI_OPT_BIND_800]);
            EXPECT_EQ(0u, op->translate);
            EXPECT_EQ(&v2, op->profile);
            EXPECT_EQ(15003u, res.status); /* not evaluated until the worker runs */
            orv_gen_cli_call__op_free(op);
        }
    }
    orv_gen_cli_op_t *op;
    // Cleared first, so that the 15010 found below must have been written by this call and is not
    // left over from the loop.
    res.status = 0;
    EXPECT_EQ(15010u, orv_gen_cli_call_setup(&gc, &v1, &v2, __FILE__, __LINE__, 0, nullptr, nullptr, 0, nullptr,
                                             nullptr, nullptr, nullptr, nullptr, {}, &res, nullptr, nullptr, &op));
    EXPECT_EQ(15010u, res.status);
    // With no result record the code can travel in the return value alone.
    EXPECT_EQ(15011u, orv_gen_cli_call_setup(&gc, &v1, &v2, __FILE__, __LINE__, 0, nullptr, nullptr, 0, nullptr,
                                             nullptr, &args, nullptr, nullptr, {}, nullptr, nullptr, nullptr, &op));
    args.mgr = 2ull << 56; /* a storage manager */
    EXPECT_EQ(15023u, setup(0, &op));
    EXPECT_EQ(nullptr, op);
    // The valid target is put back before the abort, so the last refusal comes from the disabled
    // client and not from the manager type. The abort has to be the final step, as setup on this
    // client fails from then on.
    args.mgr = FM;
    orv_gen_cli_abort_all(&gc);
    EXPECT_EQ(15825u, setup(0, &op));
}

TEST_F(orv_gen_cli_setup, DeadlineDefaultsToNowPlusTheRpcTimeoutNormalised)
{
    // The nanoseconds are chosen to force a carry. At 100.5 s the sum is 130 s and 1499999999 ns,
    // which must come out as 131 s and 499999999 ns; hence the 31 in the checks below.
    gc.default_rpc_timeout = orv_timespec_t{30, 999999999};
    orv_timespec_t before, after;
    orv_gettime_no_unique(&before);
    orv_gen_cli_op_t *op;
    ASSERT_EQ(ORV_OK, setup(0, &op));
    // The two clock readings enclose the one setup takes, so the bounds hold however slowly the
    // test runs.
    orv_gettime_no_unique(&after);
    EXPECT_LT(op->deadline->ts_nsec, 1000000000u);
    EXPECT_GE(op->deadline->ts_sec, before.ts_sec + 31);
    EXPECT_LE(op->deadline->ts_sec, after.ts_sec + 31);
    EXPECT_EQ(op->bind_deadline.ts_sec, op->deadline->ts_sec);
    EXPECT_EQ(7u, op->target_desc[0]);
    // The first retry delay is taken from the client's delay_unit.
    EXPECT_EQ(gc.delay_unit.ts_sec, op->delay.ts_sec);
    orv_gen_cli_call__op_free(op);

    orv_timespec_t mine{1000, 5};
    ASSERT_EQ(ORV_OK, setup(0, &op, &mine));
    /* The caller's deadline, in the call's own record. */
    EXPECT_NE(&mine, op->deadline);
    EXPECT_EQ(1000u, op->deadline->ts_sec);
    EXPECT_EQ(5u, op->deadline->ts_nsec);
    EXPECT_EQ(1000u, op->bind_deadline.ts_sec);
    orv_gen_cli_call__op_free(op);
}

orv_status_t bypass_answer;
int bypass_calls;
orv_status_t bypass(const char *, int, orv_uint32_t, void *, void *, const orv_completion_t *, void *)
{
    bypass_calls++;
    return bypass_answer;
}
// Does nothing when called; it exists to give the completion a callback, which makes the call
// asynchronous and so open to the bypass.
void done(res_t *, void *, void *) {}
const orv_completion_t completion = orv_completion_res(done, nullptr, nullptr);

TEST_F(orv_gen_cli_setup, ABypassAnswering15800TakesTheRpcPath)
{
    // The numbers are opset 7, operation 1 and version 2, which selects v2, the profile that
    // setup() ends up using.
    orv_gen_cli_install_rpc_bypass(&gc, 7, 1, 2, bypass);
    struct {
        orv_status_t answer;
        orv_status_t want;
        bool op;
    } cases[] = {{15800, ORV_OK, true}, {ORV_OK, ORV_OK, false}, {14098, 14098, false}};
    // An answer of 15800 means the bypass declined, so setup goes on and hands out an op. ORV_OK
    // and 14098 are both final answers: they are returned unchanged and op is null, which leaves
    // nothing to free.
    for (auto &c : cases) {
        bypass_answer = c.answer;
        bypass_calls = 0;
        orv_gen_cli_op_t *op;
        EXPECT_EQ(c.want, setup(0, &op, nullptr, completion));
        EXPECT_EQ(1, bypass_calls); /* tried once per setup */
        EXPECT_EQ(c.op, op != nullptr);
        if (op != nullptr)
            orv_gen_cli_call__op_free(op);
    }
    /* A synchronous call never takes the bypass. */
    bypass_calls = 0;
    orv_gen_cli_op_t *op;
    ASSERT_EQ(ORV_OK, setup(0, &op));
    EXPECT_EQ(0, bypass_calls);
    orv_gen_cli_call__op_free(op);
    // The use count is back at zero after three tries, so setup left the bypass each time it had
    // entered it. Removing a bypass waits for calls still inside.
    EXPECT_EQ(0u, v2.bypass_users);
}

TEST_F(orv_gen_cli_setup, PiggybackPairsMustMatch)
{
    args_t sw_a{FM, 1};
    orv_gen_cli_op_t *op;
    /* A start-write result without its args. */
    EXPECT_EQ(15013u, setup(0, &op, nullptr, {}, nullptr, nullptr, nullptr, &res_w, nullptr, &res_r));
    // Both piggyback results are marked as not run although the call was refused, so their initial
    // zero cannot be mistaken for success.
    EXPECT_EQ(15003u, res_r.status);
    EXPECT_EQ(15003u, res_w.status);
    /* Start-write args without a result. */
    EXPECT_EQ(15014u, setup(0, &op, nullptr, {}, nullptr, nullptr, &sw_a, nullptr));
    /* Piggyback args on a profile without that piggyback. */
    EXPECT_EQ(15815u, orv_gen_cli_call_setup(&gc, &v1, &v1, __FILE__, __LINE__, 0, nullptr, nullptr, 0, nullptr,
                                             nullptr, &args, &sw_a, nullptr, {}, &res, &res_w, nullptr, &op));
}

TEST_F(orv_gen_cli_setup, OpSetupConvertsAndAFailedPiggybackOnlyDropsItself)
{
    args_t sw_a{FM, 99}, gr_a{FM, 6}; /* 99 fails its conversion */
    orv_gen_cli_op_t *op;
    ASSERT_EQ(ORV_OK, setup(0, &op, nullptr, {}, nullptr, nullptr, &sw_a, &res_w, &gr_a, &res_r));
    ASSERT_EQ(ORV_OK, orv_gen_cli_call__op_setup(op));
    // Slot 0 holds the converted args of the call and slot 2 those of the read-capability
    // piggyback.
    EXPECT_EQ(5u, *static_cast<orv_uint32_t *>(op->buf[0]));
    EXPECT_EQ(6u, *static_cast<orv_uint32_t *>(op->buf[2]));
    // The target points into the caller's args and is no copy, so those args must stay alive as
    // long as the op uses it.
    EXPECT_EQ(&args.mgr, op->target);
    EXPECT_EQ(36u, res_w.status);
    // The failed piggyback is cut off from the op while the call and the other piggyback carry on.
    // Its caller finds the conversion's own status, 36, in the result.
    EXPECT_EQ(nullptr, op->caller_start_write_res);
    EXPECT_EQ(15003u, res_r.status);
    orv_gen_cli_call__op_free(op);
    // A record is freed just when its conversion succeeded: of the three attempted here, the one
    // with 99 is left out.
    EXPECT_EQ(2, frees); /* the call's and the read-capability's args */

    // An unknown target kind passes the first setup and is found when the op is prepared. The op
    // still exists after that failure and has to be freed.
    v2.target_kind = 9;
    ASSERT_EQ(ORV_OK, setup(0, &op));
    EXPECT_EQ(15826u, orv_gen_cli_call__op_setup(op));
    orv_gen_cli_call__op_free(op);
    v2.target_kind = ORV_GEN_CLI_TARGET_MGR_ID;
}

TEST(orv_gen_cli_trace, RecordsHaveTheirGoldenBytes)
{
    // All eight bytes differ, so the expected text 8877665544332211 fixes both the width of the
    // field and its little-endian order. The pointer is recorded as a number and not followed.
    const void *op = reinterpret_cast<const void *>(0x1122334455667788ull);
    orv_trace_clicall_tracerec_simple_t s;
    orv_gen_cli_trace_fill_simple(&s, ORV_TRACE_CLICALL_END, 0x00540222, op, 15021, 321);
    orv_trace_clicall_tracerec_vers_t v;
    orv_gen_cli_trace_fill_vers(&v, ORV_TRACE_CLICALL_VERS_SENT, 0x00540223, 3, op, 0xabcd, 0, 77);
    orv_trace_clicall_tracerec_errtrans_t e;
    orv_gen_cli_trace_fill_errtrans(&e, 0x0054022f, op, 15000, 15021, 9);
    struct {
        const void *rec;
        const char *hex; /* bytes 0-3, then 24-55 */
    } cases[] = {
        {&s, "0100132b" "22025400" "00000000" "8877665544332211" "0000000000000000" "ad3a0000" "41010000"},
        {&v, "0200022b" "23025400" "03000000" "8877665544332211" "cdab000000000000" "00000000" "4d000000"},
        {&e, "0300132b" "2f025400" "00000000" "8877665544332211" "983a0000" "ad3a0000" "09000000" "00000000"},
    };
    for (auto &c : cases) {
        // Read as unsigned because a plain char may be signed: byte 0x88 would then widen to
        // ffffff88, and the three-byte buffer would keep ff.
        const unsigned char *b = static_cast<const unsigned char *>(c.rec);
        std::string got;
        char h[3];
        for (int i = 0; i < 56; i++) {
            // Bytes 4 to 23 are left out of the comparison, which leaves 4 + 32 bytes, or 72 hex
            // digits, for each record.
            if (i >= 4 && i < 24)
                continue;
            snprintf(h, sizeof(h), "%02x", b[i]);
            got += h;
        }
        EXPECT_EQ(c.hex, got);
    }
}

// The table has no place for offsets 5 and 11, so later offsets move down by one and then by two.
// Offset 6 reads index 5 and gives 105, 12 reads index 10 and gives 110, and 16 reads index 14 and
// gives 114.
TEST_F(orv_gen_cli_setup, TraceEventsSkipOffsetsFiveAndEleven)
{
    for (orv_uint32_t i = 0; i < ORV_GEN_CLI_TRACE_EVENT_COUNT; i++)
        v1.trace_events[i] = 100 + i;
    EXPECT_EQ(100u, orv_gen_cli_trace_event(&v1, 0));
    EXPECT_EQ(105u, orv_gen_cli_trace_event(&v1, 6));
    EXPECT_EQ(110u, orv_gen_cli_trace_event(&v1, 12));
    EXPECT_EQ(114u, orv_gen_cli_trace_event(&v1, 16));
}

} // namespace orv_gen_cli_call_setup_test
