/* The security layer's automatic option (see the header). */
#include "sec/orv_sec_getopt.h"

#include "common/orv_getopt_auto.h"

// Registers the sec-in-test-mode option, parses it into the automatic option block, and copies it
// from there into the global flag. Until that last step runs, the flag keeps its default of off.
const orv_bool_t orv_sec_in_test_mode_default = ORV_FALSE;
orv_bool_t orv_sec_in_test_mode = orv_sec_in_test_mode_default;

void orv_getopt_setup_sec_default_opts(orv_optset_t *optset)
{
    orv_add_optional_arg(optset, "sec-in-test-mode", 0, "relaxed security mode for testing", ORV_ARG_BOOL, 1,
                         nullptr, nullptr, &optset->auto_opts->sec_auto_opts.sec_in_test_mode,
                         orv_sec_in_test_mode_default, 0);
    orv_add_option_env_var(optset, "sec-in-test-mode", "ORV_SEC_IN_TEST_MODE");
}

void orv_getopt_sec_apply_auto(orv_getopt_auto_t *auto_opts)
{
    // Any nonzero parsed value becomes exactly ORV_TRUE.
    orv_sec_in_test_mode = auto_opts->sec_auto_opts.sec_in_test_mode ? ORV_TRUE : ORV_FALSE;
}
