/* Retry classification and status translation on the file-manager and
 * realm-manager slot columns. */
#include <cstring>

#include "tests/gen_cli/orv_gen_cli_test_util.h"

namespace orv_gen_cli_retry_test {

using orv_gen_cli_test::fixture;
using orv_gen_cli_test::fm_slots;
using orv_gen_cli_test::profile;
using orv_gen_cli_test::rm_slots;

class orv_gen_cli_retry : public fixture {
  protected:
    orv_gen_cli_t &fm = inst[0], &rm = inst[1];
    void SetUp() override
    {
        fixture::SetUp();
        instantiate(&fm, "fm_client", fm_slots);
        instantiate(&rm, "rm_client", rm_slots);
    }
};

TEST_F(orv_gen_cli_retry, NewBindingAndDelayClasses)
{
    orv_gen_cli_call_profile_t flagged = profile(1, 1), unflagged = profile(1, 1);
    unflagged.new_binding_on_mgr_unavailable = 0;
    /* 11028 counts without a profile and with a flagged one only. */
    EXPECT_TRUE(orv_gen_cli_is_delay_and_retry_with_new_binding_error(&fm, nullptr, 11028));
    EXPECT_TRUE(orv_gen_cli_is_delay_and_retry_with_new_binding_error(&fm, &flagged, 11028));
    EXPECT_FALSE(orv_gen_cli_is_delay_and_retry_with_new_binding_error(&fm, &unflagged, 11028));

    struct {
        orv_status_t status;
        bool new_binding, delay;
    } cases[] = {
        {14125, true, true},  /* fm slot 2 and the new-binding list */
        {534, true, true},    /* replication set */
        {9112, true, true},   /* connection refused */
        {2034, false, true},  /* plain delay */
        {14098, false, true}, /* fm slot 4 */
        {15821, false, true}, /* fm slot 3 */
        {15000, false, false},
        {0, false, false},
    };
    for (auto &c : cases) {
        orv_uint32_t deprecate = 7;
        EXPECT_EQ(c.new_binding, (bool)orv_gen_cli_is_delay_and_retry_with_new_binding_error(&fm, nullptr, c.status))
            << c.status;
        EXPECT_EQ(c.delay, (bool)orv_gen_cli_is_delay_and_retry_error(&fm, nullptr, c.status, &deprecate)) << c.status;
        EXPECT_EQ(c.new_binding ? 1u : 0u, deprecate) << c.status;
    }
}

TEST_F(orv_gen_cli_retry, BindFailures)
{
    orv_gen_cli_op_t op = {};
    struct {
        orv_gen_cli_t *gc;
        orv_status_t status;
        orv_uint32_t no_delay;
        orv_status_t want;
    } cases[] = {
        {&fm, 12026, 1, 14098}, /* a bind delay with no-delay: slot 5 at once */
        {&fm, 12026, 0, 0},     /* otherwise wait and bind again */
        {&fm, 15816, 0, 15816}, /* give-up statuses end the call */
        {&fm, 12007, 1, 12007},
        {&fm, 11182, 0, 15022}, /* realm offline: slot 9 */
        {&fm, 2034, 1, 14098},  /* a delay class with no-delay: slot 5 */
        {&fm, 2034, 0, 0},
        {&rm, 15808, 0, 15808}, /* rm slot 10 */
        {&fm, 9999, 0, 0},
    };
    for (auto &c : cases) {
        op.options[ORV_GEN_CLI_OPT_NO_DELAY_RETRY] = c.no_delay;
        EXPECT_EQ(c.want, orv_gen_cli_should_retry_bindcache_call(&op, c.gc, c.status))
            << c.gc->name << " " << c.status;
    }
}

TEST_F(orv_gen_cli_retry, TranslationTable)
{
    struct {
        orv_gen_cli_t *gc;
        orv_status_t in, out;
    } cases[] = {
        {&fm, 0, 0},          {&fm, 2030, 2030},     /* array exceeded stays, in 2000..2499 or not */
        {&fm, 9117, 9117},    {&fm, 12010, 12010},   {&fm, 11182, 15022}, {&fm, 14129, 15022},
        {&rm, 11182, 11182},  /* rm's own slot 9 */
        {&fm, 14125, 14098},  {&fm, 12004, 15021},   {&fm, 12002, 15021}, {&fm, 15022, 15022},
        {&fm, 14098, 14098},  /* slot 4 delay becomes slot 5 */
        {&fm, 534, 14098},    /* replication set: delay first */
        {&fm, 2011, 15021},   {&fm, 2499, 15021},    {&fm, 9200, 15021},  {&fm, 10017, 15021},
        {&fm, 15000, 15021},  /* slot 7 reported as slot 6 */
        {&rm, 12029, 12029},  {&fm, 6502, 6502},     {&fm, 2500, 2500},
    };
    for (auto &c : cases)
        EXPECT_EQ(c.out, orv_gen_cli_fixup_status_internal(c.gc, nullptr, c.in)) << c.gc->name << " " << c.in;
}

TEST_F(orv_gen_cli_retry, NoTranslateFlagLeavesPiggybackStatusesAlone)
{
    static orv_gen_cli_call_profile_t call, pb_r, pb_w;
    call = profile(1, 1);
    pb_r = profile(2, 1);
    pb_w = profile(3, 1);
    call.piggyback_get_r_cap = &pb_r;
    call.piggyback_start_write = &pb_w;
    orv_uint32_t res_r[2], res_w[2];
    orv_gen_cli_op_t op = {};
    op.caller_get_r_cap_res = res_r;
    op.caller_start_write_res = res_w;
    fm.print_error_translations_store = 1; /* logs each change */

    for (orv_uint32_t translate : {0u, 1u}) {
        res_r[1] = 15000;
        res_w[1] = 11182;
        op.translate = translate;
        orv_status_t st = orv_gen_cli_fixup_status(&fm, &call, &op, "null", 2011);
        EXPECT_EQ(translate ? 15021u : 2011u, st);
        EXPECT_EQ(translate ? 15021u : 15000u, res_r[1]);
        EXPECT_EQ(translate ? 15022u : 11182u, res_w[1]);
    }
    /* Without an op the call status alone is translated. */
    EXPECT_EQ(15021u, _orv_gen_cli_fixup_status_from_call_execute(__FILE__, __LINE__, &fm, &call, nullptr, 2011));
}

} // namespace orv_gen_cli_retry_test
