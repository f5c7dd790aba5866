/*
 * Every test of the binary starts with the callback listener's port choice
 * of a fresh process (a port the system picks). A test's choice (a fixed
 * port type, or the options' ports) outlives its stop, and the listener,
 * once enabled, stays enabled: a later suite's start would listen on the
 * host's addresses at that fixed port, which another process on the
 * machine may hold, and fail with ORV_E_SOCK_ADDR_IN_USE.
 */
#include <gtest/gtest.h>

#include "fs/fm/client/orv_fm_client_cb.h"

namespace {

class listener_port_reset : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo &) override
    {
        orv_fm_client_cb_preinit_set_port_type(ORV_FM_CLIENT_CB_PORT_ZERO);
        orv_getopt_fm_client_apply_auto(&fresh_);
    }

private:
    /* Constant-initialised, so already set when this is made. */
    const orv_fm_client_auto_opts_t fresh_ = orv_fm_client_auto_opts;
};

[[maybe_unused]] const bool listener_port_reset_appended =
    (::testing::UnitTest::GetInstance()->listeners().Append(new listener_port_reset), true);

} // namespace
