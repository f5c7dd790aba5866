/*
 * The transport's start and stop, its debug-state timer and its
 * completion-callback setters.
 */
#include "ips/orv_ips.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_layer.h"
#include "common/orv_shutdown.h"
#include "common/orv_thread.h"
#include "common/orv_time.h"
#include "common/orv_timeout.h"
#include "debug/orv_debug_data.h"
#include "ips/orv_ips_cfg.h"
#include "ips/orv_ips_cmd.h"
#include "ips/orv_ips_cmd_abort.h"
#include "ips/orv_ips_cmd_timeout.h"
#include "ips/orv_ips_log.h"
#include "ips/orv_ips_ping.h"
#include "ips/orv_ips_stat.h"
#include "ips/orv_ips_trace.h"
#include "ips/orv_ips_tx_sched.h"
#include "ips/orv_ips_txt.h"
#include "ips/orv_ips_wire.h"
#include "ips/orv_ips_worker.h"
#include "net/orv_net.h"
#include "net/orv_sock.h"
#include "sec/orv_sec_cipher.h"

orv_ips_ctx_t orv_ips_ctx;
volatile orv_bool_t orv_ips_debug_state_enabled = ORV_FALSE;

namespace {

orv_shutdown_list_t *orv_ips_shutdown_list = nullptr;
orv_mutex_t orv_ips_debug_state_mutex;
orv_timeout_t orv_ips_debug_state_timeout;
orv_timespec_t orv_ips_debug_state_last;
constexpr orv_uint32_t ORV_IPS_DEBUG_STATE_PERIOD = 10;

void orv_ips_debug_state_shutdown(void *ignored)
{
    orv_timeout_cancel(&orv_ips_debug_state_timeout);
    orv_timeout_elem_uninit(&orv_ips_debug_state_timeout);
}

orv_status_t orv_ips_debug_state_init(orv_shutdown_list_t *sl)
{
    orv_ips_debug_state_enabled = ORV_FALSE;
    orv_status_t st = orv_mutex_init_on_shutdown_list(&orv_ips_debug_state_mutex, sl);
    if (st != ORV_OK)
        return st;
    orv_timeout_elem_init(&orv_ips_debug_state_timeout);
    st = orv_shutdown_proc(sl, nullptr, orv_ips_debug_state_shutdown, nullptr);
    if (st != ORV_OK) {
        orv_timeout_elem_uninit(&orv_ips_debug_state_timeout);
        return st;
    }
    /* Set before the timeout is armed: its first run reads it on a pool
     * thread, ordered after this store only by the arming. */
    orv_gettime_mono(&orv_ips_debug_state_last);
    orv_timespec_t period = {ORV_IPS_DEBUG_STATE_PERIOD, 0};
    orv_timeout_add(orv_ips_debug_state_print_proc, nullptr, nullptr, period, period, ORV_TIMEOUT_FLAG_PERIODIC,
                    &orv_ips_debug_state_timeout);
    return ORV_OK;
}

/* The steps of a first start, each registering its own undoing on sl. */
orv_status_t orv_ips_real_init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t st;
    if ((st = orv_net_init_on_shutdown_list(sl)) != ORV_OK || (st = orv_sock_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_timeout_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK)
        return st;
    if ((st = orv_ips_cfg_init(sl)) != ORV_OK)
        return st;
    if ((st = orv_ips_stat_init(&orv_ips_stat_repository, ORV_IPS_STAT_LEVEL_ALL, sl)) != ORV_OK)
        return st;
    memset((void *)&orv_ips_ctx, 0, sizeof(orv_ips_ctx));
    if ((st = orv_ips_mem_init(sl)) != ORV_OK || (st = orv_ips_nexus_init(sl)) != ORV_OK ||
        (st = orv_ips_txt_init(sl)) != ORV_OK || (st = orv_ips_aevh_init(sl)) != ORV_OK ||
        (st = orv_ips_cmd_init(sl)) != ORV_OK || (st = orv_ips_tx_sched_init(sl)) != ORV_OK)
        return st;
    orv_ips_wire_init();
    if ((st = orv_sec_cipher_suite_table_init_on_shutdown_list(sl)) != ORV_OK ||
        (st = orv_ips_trace_init(sl)) != ORV_OK || (st = orv_ips_worker_init(sl)) != ORV_OK ||
        (st = orv_ips_ping_init(sl)) != ORV_OK || (st = orv_ips_skel_init(sl)) != ORV_OK)
        return st;
    if ((st = orv_ips_debug_state_init(sl)) != ORV_OK)
        return st;
    if ((st = orv_shutdown_proc(sl, nullptr, orv_ips_nexus_shutdown_initiate, nullptr)) != ORV_OK ||
        (st = orv_shutdown_proc(sl, nullptr, orv_ips_cmd_timeout_disable, nullptr)) != ORV_OK)
        return st;
    orv_ips_log_info_internal(10, "initialized.\n");
    return ORV_OK;
}

orv_status_t orv_ips_real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &orv_ips_shutdown_list);
    if (st != ORV_OK)
        return st;
    st = orv_ips_real_init_steps(orv_ips_shutdown_list);
    if (st != ORV_OK) {
        orv_shutdown_list_run(orv_ips_shutdown_list, 0);
        orv_ips_shutdown_list = nullptr;
    }
    return st;
}

void orv_ips_real_shutdown(void)
{
    ORV_ASSERT(orv_ips_shutdown_list != nullptr);
    orv_shutdown_list_run(orv_ips_shutdown_list, 0);
    orv_ips_shutdown_list = nullptr;
}

} // namespace

orv_layer_t orv_ips_layer =
    ORV_LAYER_INITIALIZER_ONCE("orv_ips_init", "orv_ips_shutdown", orv_ips_real_init, orv_ips_real_shutdown,
                               orv_ips_shutdown_auto, orv_ips_module_lock__init_once_proc);

void orv_ips_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_ips_layer); }

orv_status_t orv_ips_init(void)
{
    return orv_layer_init(&orv_ips_layer);
}

orv_status_t orv_ips_shutdown(void)
{
    orv_layer_shutdown(&orv_ips_layer);
    return ORV_OK;
}

void orv_ips_shutdown_auto(void *ignored)
{
    (void)orv_ips_shutdown();
}

orv_status_t orv_ips_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_ips_layer, sl);
}

orv_bool_t orv_ips_check_initted(void)
{
    return orv_layer_check_initted(&orv_ips_layer);
}

void orv_ips_debug_state_enable(void)
{
    orv_ips_debug_state_enabled = ORV_TRUE;
}

void orv_ips_debug_state_disable(void)
{
    orv_ips_debug_state_enabled = ORV_FALSE;
}

void orv_ips_debug_state_print_proc(orv_timeout_t *tm, void *arg1, void *arg2)
{
    orv_mutex_lock(&orv_ips_debug_state_mutex);
    orv_timespec_t now;
    orv_gettime_mono(&now);
    orv_timespec_t since = now;
    orv_timespec_sub_nowrap(&since, &orv_ips_debug_state_last);
    if (since.ts_sec >= ORV_IPS_DEBUG_STATE_PERIOD) {
        orv_ips_debug_state_last = now;
        if (orv_ips_debug_state_enabled) {
            orv_ips_log_info_internal(5, "debug state: sessions ~u, commands ~u\n",
                                      orv_ips_nexus_counter_get(&orv_ips_ctx.nexus.session_counter),
                                      orv_ips_nexus_counter_get(&orv_ips_ctx.nexus.cmd_counter));
            orv_ips_tx_sched_print_queues();
            orv_ips_cmd_print_pending();
        }
    }
    orv_mutex_unlock(&orv_ips_debug_state_mutex);
}

namespace {

/* A session that outlives the shutdown's waits is a fault nothing can
 * recover from: each is named, then the process ends. */
void orv_ips_nexus_assert_all_sessions_down(void)
{
    orv_ips_id_table_t *tab = &orv_ips_ctx.nexus.session_table;
    orv_uint32_t count = 0;
    orv_ips_idref_t *list = nullptr;
    orv_status_t st = orv_ips_idref_list(tab, &count, &list);
    if (st != ORV_OK) {
        orv_ips_log_error_internal(5, "nexus_assert_all_sessions_down: failed to get session list: ~E\n", st);
        return;
    }
    for (orv_uint32_t i = 0; i < count; i++)
        orv_ips_log_error_internal(5, "nexus_assert_all_sessions_down: session id=~u still exists\n", list[i].id_s);
    if (list != nullptr)
        orv_ips_idref_list_put(tab, count, list);
    if (count != 0)
        orv_panic("orv_ips_nexus_assert_all_sessions_down: one or more sessions are still alive.");
}

} // namespace

void orv_ips_nexus_shutdown_initiate(void *ignored)
{
    /* Read without locks by completions and timers on other threads. */
    __atomic_store_n(&orv_ips_ctx.nexus.shutdown_in_progress, ORV_TRUE, __ATOMIC_RELEASE);
    orv_ips_nexus_abort_all_sessions(ORV_IPS_E_SHUTTING_DOWN);
    orv_status_t st = orv_ips_cmd_abort_all_cmds_on_sessions(ORV_IPS_E_SHUTTING_DOWN);
    if (st != ORV_OK)
        orv_ips_log_error_internal(5, "nexus_shutdown_initiate: failure aborting sesions  ~E continuing with shudown\n",
                                   st);
    orv_ips_nexus_counter_wait(&orv_ips_ctx.nexus.cmd_counter);
    orv_ips_nexus_counter_wait(&orv_ips_ctx.nexus.session_counter);
    orv_ips_nexus_assert_all_sessions_down();
}

/* ---- completion callbacks ------------------------------------------------------- */

void orv_ips_callback_set(orv_ips_callback_t *cb, orv_ips_callback_fun_t function, void *arg1, void *arg2)
{
    ORV_ASSERT(cb != nullptr);
    *cb = orv_completion_res<orv_ips_cmd_desc_t>(function, arg1, arg2);
}

void orv_ips_callback_fun_only(orv_ips_callback_t *cb, orv_ips_callback_fun_t function)
{
    orv_ips_callback_set(cb, function, nullptr, nullptr);
}
