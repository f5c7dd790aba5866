/*
 * The manager process's signal handling: SIGINT, SIGHUP and SIGTERM end
 * the run loop, SIGURG ends it with the RPC power-fail shutdown. The
 * handlers only set flags, which the run loop polls.
 */
#include <signal.h>
#include "common/orv_time.h"

#include "common/orv_log.h"
#include "mgr/common/orv_mgr_fe.h"

namespace {

void on_stop(int) { orv_mgr_fe_signal_stop(ORV_FALSE); }
void on_power_fail(int) { orv_mgr_fe_signal_stop(ORV_TRUE); }

} // namespace

orv_status_t orv_unix_mgr_signal_init(void)
{
    struct sigaction sa = {};
    if (sigemptyset(&sa.sa_mask) != 0)
        return ORV_OK;
    sa.sa_flags = 0;
    sa.sa_handler = on_stop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = on_power_fail;
    sigaction(SIGURG, &sa, nullptr);
    orv_mgr_fe_signals_enabled = ORV_TRUE;
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: set signal handling for pid ~u\n", (orv_uint32_t)orv_sys_getpid());
    return ORV_OK;
}
