/*
 * Generic client instances and call profiles: the layer's module state,
 * instantiation, profile registration and lookup, activation with its
 * version chains, removal, the RPC bypass, aborts and the clock procedures
 * that stamp request arguments.
 */
#include "gen_cli/orv_gen_cli.h"
#include "gen_cli/orv_gen_cli_chunk.h"

#include <cstddef>
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_random.h"
#include "common/orv_shutdown.h"
#include "common/orv_string.h"
#include "common/orv_time.h"
#include "common/orv_timeout.h"
#include "common/orv_trace.h"
#include "gen_cli/orv_trace_clicall.h"
#include "debug/orv_debug_data.h"
#include "net/orv_net.h"
#include "net/orv_sock.h"
#include "rpc/api/orv_rpc_api_generic.h"
#include "rpc/api/orv_rpc_init.h"

orv_mutex_t orv_gen_cli_lock;
orv_cond_t orv_gen_cli_cond;
static orv_gen_cli_t *orv_gen_cli_list_head, *orv_gen_cli_list_tail;
static orv_random_state_t orv_gen_cli_random_state;
static orv_spinlock_t orv_gen_cli_random_state_spinlock;
static orv_shutdown_list_t *orv_gen_cli_shutdown_list;
std::atomic<orv_uint64_t> orv_clicall_trace_insert_failure_count{0};

const orv_uint32_t orv_gen_cli_default_flag_bits[ORV_GEN_CLI_FLAG_COUNT] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512};

/* ---- module -------------------------------------------------------------- */

static orv_status_t real_init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    if ((rc = orv_timeout_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_random_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_rpc_init_on_shutdown_list(sl)) != ORV_OK || (rc = orv_net_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_sock_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_trace_clicall_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_mutex_init_on_shutdown_list(&orv_gen_cli_lock, sl)) != ORV_OK ||
        (rc = orv_cond_init_on_shutdown_list(&orv_gen_cli_cond, sl)) != ORV_OK ||
        (rc = orv_spinlock_init_on_shutdown_list(&orv_gen_cli_random_state_spinlock, sl)) != ORV_OK)
        return rc;
    orv_random_seed_state_clock(&orv_gen_cli_random_state);
    return orv_timer_queue_init_on_shutdown_list(sl);
}

static orv_status_t orv_gen_cli_real_init(void)
{
    orv_gen_cli_list_head = orv_gen_cli_list_tail = nullptr;
    orv_status_t rc = orv_shutdown_list_create(0, &orv_gen_cli_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    if ((rc = real_init_steps(orv_gen_cli_shutdown_list)) != ORV_OK) {
        orv_shutdown_list_run(orv_gen_cli_shutdown_list, 0);
        orv_gen_cli_shutdown_list = nullptr;
    }
    return rc;
}

static void orv_gen_cli_real_shutdown(void)
{
    orv_shutdown_list_run(orv_gen_cli_shutdown_list, 0);
    orv_gen_cli_shutdown_list = nullptr;
}

static void orv_gen_cli_shutdown_auto(void *);
static orv_layer_t gen_cli_layer = ORV_LAYER_INITIALIZER("orv_gen_cli_init", "orv_gen_cli_shutdown",
                                                         orv_gen_cli_real_init, orv_gen_cli_real_shutdown,
                                                         orv_gen_cli_shutdown_auto);
static void orv_gen_cli_shutdown_auto(void *) { orv_layer_shutdown(&gen_cli_layer); }
orv_status_t orv_gen_cli_init(void) { return orv_layer_init(&gen_cli_layer); }
void orv_gen_cli_shutdown(void) { orv_layer_shutdown(&gen_cli_layer); }
orv_status_t orv_gen_cli_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&gen_cli_layer, sl);
}
orv_bool_t orv_gen_cli_check_initted(void) { return orv_layer_check_initted(&gen_cli_layer); }

orv_uint32_t orv_gen_cli_random(void)
{
    orv_spinlock_lock(&orv_gen_cli_random_state_spinlock);
    orv_uint32_t r = orv_random_r(&orv_gen_cli_random_state);
    orv_spinlock_unlock(&orv_gen_cli_random_state_spinlock);
    return r;
}

/* ---- instances ----------------------------------------------------------- */

orv_status_t orv_gen_cli_op_init(void *item, void *)
{
    orv_gen_cli_op_t *op = static_cast<orv_gen_cli_op_t *>(item);
    return orv_timer_queue_op_init(&op->tq, op, ORV_TIMER_QUEUE_MODE_SYNC, orv_gen_cli_call__timer_queue_cb, nullptr,
                                   &op->aborted);
}

void orv_gen_cli_op_clean(void *item, void *)
{
    orv_timer_queue_op_clean(&static_cast<orv_gen_cli_op_t *>(item)->tq);
}

int orv_gen_cli_call_profile_index_compare(const void *a, const void *b)
{
    const orv_gen_cli_call_index_t *x = static_cast<const orv_gen_cli_call_index_t *>(a);
    const orv_gen_cli_call_index_t *y = static_cast<const orv_gen_cli_call_index_t *>(b);
    if (x->call_opset != y->call_opset)
        return x->call_opset < y->call_opset ? -1 : 1;
    if (x->call_index != y->call_index)
        return x->call_index < y->call_index ? -1 : 1;
    if (x->call_vers != y->call_vers)
        return x->call_vers < y->call_vers ? -1 : 1;
    return 0;
}

static void destroy_trace_ctrl(void *arg)
{
    orv_gen_cli_t *gc = static_cast<orv_gen_cli_t *>(arg);
    orv_trace_module_control_destroy(&gc->trace_ctrl);
    gc->trace_ctrl_p = nullptr;
}

static orv_status_t instantiate_steps(orv_gen_cli_t *gc)
{
    orv_status_t rc;
    if ((rc = orv_shutdown_list_create(0, &gc->shutdown_list)) != ORV_OK)
        return rc;
    if ((rc = orv_cond_init_on_shutdown_list(&gc->deactivate_cond, gc->shutdown_list)) != ORV_OK ||
        (rc = orv_spinlock_init_on_shutdown_list(&gc->stats_spinlock, gc->shutdown_list)) != ORV_OK)
        return rc;
    if (gc->trace_name != nullptr) {
        if ((rc = orv_trace_module_control_create(gc->trace_name, &gc->trace_ctrl)) != ORV_OK)
            return rc;
        gc->trace_ctrl_p = &gc->trace_ctrl;
        if ((rc = orv_shutdown_proc(gc->shutdown_list, nullptr, destroy_trace_ctrl, gc)) != ORV_OK)
            return rc;
    }
    if ((rc = orv_timer_queue_instantiate(&gc->timer_queue, gc->name, &orv_gen_cli_lock, &gc->enabled,
                                          gc->shutdown_list)) != ORV_OK)
        return rc;
    orv_aatree_init_real(&gc->profile_tree, offsetof(orv_gen_cli_call_profile_t, tree_node),
                         offsetof(orv_gen_cli_call_profile_t, index), orv_gen_cli_call_profile_index_compare);
    char buf[256];
    orv_sprintf(buf, sizeof(buf), "freelist.%s_op", gc->name);
    if ((gc->op_freelist_name = orv_strdup_on_shutdown_list(buf, gc->shutdown_list)) == nullptr)
        return ORV_E_NOMEM;
    orv_sprintf(buf, sizeof(buf), "freelist.%s_chunk_op", gc->name);
    if ((gc->chunk_op_freelist_name = orv_strdup_on_shutdown_list(buf, gc->shutdown_list)) == nullptr)
        return ORV_E_NOMEM;
    return ORV_OK;
}

static void deinstantiate_auto(void *arg) { orv_gen_cli_deinstantiate(static_cast<orv_gen_cli_t *>(arg)); }

orv_status_t orv_gen_cli_instantiate(orv_gen_cli_t *gc, const char *name, orv_uint16_t mgr_type,
                                     const char *trace_name, orv_uint32_t sync_trace_module,
                                     orv_uint32_t call_index_cnt, orv_uint32_t call_vers_cnt,
                                     orv_shutdown_list_t *caller_sl)
{
    ORV_ASSERT(call_index_cnt != 0 && call_vers_cnt != 0);
    memset(gc, 0, sizeof(*gc));
    gc->name = name;
    gc->mgr_type = gc->alt_mgr_type = mgr_type;
    gc->trace_name = trace_name;
    gc->sync_trace_module = sync_trace_module;
    gc->delay_unit = orv_timespec_t{1, 0};
    gc->fixed_delay = orv_timespec_t{10, 0};
    (void)orv_rpc_get_default_timeout(&gc->default_rpc_timeout);
    gc->try_limit = 3;
    gc->delay_retry_limit = 12;
    gc->fixed_delay_retry_limit = 12;
    gc->print_error_translations = &gc->print_error_translations_store;
    gc->print_errors = &gc->print_errors_store;
    gc->check_mgr_type = 1;
    gc->gettime_for_clockskew_proc = orv_gen_cli_gettime_for_clockskew_proc_default_disabled;
    gc->gettime_proc = orv_gen_cli_gettime_no_uniq;
    gc->new_binding_error_proc = orv_gen_cli_is_delay_and_retry_with_new_binding_error;
    gc->delay_retry_error_proc = orv_gen_cli_is_delay_and_retry_error;
    gc->retry_bindcache_call_proc = orv_gen_cli_should_retry_bindcache_call;
    gc->op_freelist_flags = 2;
    for (orv_uint32_t i = 0; i < ORV_GEN_CLI_SLOT_COUNT; i++)
        gc->slots[i] = ORV_GEN_CLI_E_STATUS_NOT_PROVIDED;
    gc->call_index_cnt = call_index_cnt;
    gc->call_vers_cnt = call_vers_cnt;
    orv_status_t rc = instantiate_steps(gc);
    if (rc == ORV_OK)
        rc = orv_shutdown_proc(caller_sl, nullptr, deinstantiate_auto, gc);
    if (rc != ORV_OK)
        orv_gen_cli_cleanup(gc);
    return rc;
}

static void raise_max(orv_int32_t *max, orv_int32_t v)
{
    if (v > *max)
        *max = v;
}

void orv_gen_cli_call_profile_start(orv_gen_cli_call_profile_t *prof, const char *name, orv_gen_cli_call_index_t index,
                                    orv_gen_cli_bindcache_get_proc_t get, orv_gen_cli_bindcache_release_proc_t release,
                                    orv_gen_cli_bindcache_release_proc_t deprecate_release, orv_uint32_t trace_base)
{
    memset(prof, 0, sizeof(*prof));
    prof->op_name = name;
    prof->index = index;
    prof->bindcache_get_proc = get;
    prof->bindcache_release_proc = release;
    prof->bindcache_deprecate_release_proc = deprecate_release;
    prof->rebind_on_network_failure = 1;
    prof->new_binding_on_mgr_unavailable = 1;
    for (orv_uint32_t i = 0; i < ORV_GEN_CLI_FLAG_COUNT; i++)
        prof->flag_bits[i] = orv_gen_cli_default_flag_bits[i];
    /* Points 5 and 11 are never written by a profile. */
    for (orv_uint32_t i = 0, n = 0; n <= 16; n++)
        if (n != 5 && n != 11)
            prof->trace_events[i++] = (index.call_index << 16) + trace_base + n;
}

orv_status_t orv_gen_cli_call_profile_add(orv_gen_cli_t *gc, orv_gen_cli_call_profile_t *prof)
{
    ORV_ASSERT(!gc->activated && !gc->enabled);
    ORV_ASSERT(prof->index.call_opset <= 63);
    ORV_ASSERT(prof->index.call_index >= 1 && prof->index.call_index < gc->call_index_cnt);
    ORV_ASSERT(prof->index.call_vers >= 1 && prof->index.call_vers < gc->call_vers_cnt);
    orv_bool_t any_timing = prof->timing_stat_lock_proc || prof->timing_stat_unlock_proc ||
                            prof->timing_stat_call || prof->timing_stat_bindcache || prof->timing_stat_rpc;
    orv_bool_t all_timing = prof->timing_stat_lock_proc && prof->timing_stat_unlock_proc &&
                            prof->timing_stat_call && prof->timing_stat_bindcache && prof->timing_stat_rpc;
    ORV_ASSERT(any_timing == all_timing);
    ORV_ASSERT(orv_aatree_get(&gc->profile_tree, &prof->index) == nullptr);
    raise_max(&gc->size_max[0], prof->rpc_args_size);
    raise_max(&gc->size_max[1], prof->rpc_res_size);
    if (prof->piggyback_get_r_cap != nullptr) {
        raise_max(&gc->size_max[2], prof->piggyback_get_r_cap->rpc_args_size);
        raise_max(&gc->size_max[3], prof->piggyback_get_r_cap->rpc_res_size);
    }
    if (prof->piggyback_start_write != nullptr) {
        raise_max(&gc->size_max[4], prof->piggyback_start_write->rpc_args_size);
        raise_max(&gc->size_max[5], prof->piggyback_start_write->rpc_res_size);
    }
    prof->rpc_bypass = nullptr;
    prof->bypass_users = 0;
    prof->bypass_flags = 0;
    prof->next_lower_version = prof->next_higher_version = nullptr;
    gc->opset_mask |= 1ull << prof->index.call_opset;
    orv_aatree_ins(&gc->profile_tree, prof);
    return ORV_OK;
}

orv_gen_cli_call_profile_t *orv_gen_cli_call_profile_get(orv_gen_cli_t *gc, orv_uint32_t opset,
                                                         orv_uint32_t call_index, orv_uint32_t vers)
{
    if (opset >= 64)
        return nullptr;
    ORV_ASSERT(call_index >= 1 && call_index < gc->call_index_cnt);
    ORV_ASSERT(vers >= 1 && vers < gc->call_vers_cnt);
    orv_gen_cli_call_index_t key = {opset, call_index, vers};
    return static_cast<orv_gen_cli_call_profile_t *>(orv_aatree_get(&gc->profile_tree, &key));
}

/* Each existing version of an operation is linked to the previous existing
 * one; gaps are skipped. */
static void build_version_chains(orv_gen_cli_t *gc)
{
    for (orv_uint32_t opset = 0; opset < 64; opset++) {
        if ((gc->opset_mask & (1ull << opset)) == 0)
            continue;
        for (orv_uint32_t idx = 1; idx < gc->call_index_cnt; idx++) {
            orv_gen_cli_call_profile_t *lower = nullptr;
            for (orv_uint32_t v = 1; v < gc->call_vers_cnt; v++) {
                orv_gen_cli_call_profile_t *p = orv_gen_cli_call_profile_get(gc, opset, idx, v);
                if (p == nullptr)
                    continue;
                p->next_lower_version = lower;
                p->next_higher_version = nullptr;
                if (lower != nullptr)
                    lower->next_higher_version = p;
                lower = p;
            }
        }
    }
}

static orv_status_t activate_locked(orv_gen_cli_t *gc)
{
    ORV_ASSERT(!gc->activated && !gc->enabled);
    for (orv_uint32_t i = 0; i < ORV_GEN_CLI_SLOT_REQUIRED; i++)
        if (gc->slots[i] == 0 || gc->slots[i] == ORV_GEN_CLI_E_STATUS_NOT_PROVIDED)
            return ORV_GEN_CLI_E_STATUS_UNINITIALIZED;
    build_version_chains(gc);
    orv_int32_t size = static_cast<orv_int32_t>(sizeof(orv_gen_cli_op_t));
    for (orv_int32_t m : gc->size_max)
        size += m;
    gc->op_size = size;
    ORV_ASSERT_TAG(gc->op_size >= static_cast<orv_int32_t>(sizeof(orv_gen_cli_op_t)),
                   "gen_cli->op_size >= sizeof(orv_gen_cli_op_t)");
    if (orv_freelist_create(gc->op_freelist_flags, static_cast<size_t>(gc->op_size),
                            gc->op_freelist_max ? gc->op_freelist_max : 128,
                            gc->op_freelist_initial ? gc->op_freelist_initial : 16, ORV_MEM_POOL_ID__ORV_DEBUG,
                            orv_gen_cli_op_init, orv_gen_cli_op_clean, gc, offsetof(orv_gen_cli_op_t, freelist_link),
                            &gc->op_freelist) != ORV_OK)
        return ORV_E_NOMEM;
    _orv_debug_data_freelist_stats_register_name_warn(gc->name, ORV_FILE_LINE, gc->op_freelist, gc->op_freelist_name,
                                                      gc->shutdown_list);
    if (orv_gen_cli_chunk_activate(gc) != ORV_OK)
        return ORV_E_NOMEM;
    gc->activated = gc->enabled = 1;
    gc->prev = orv_gen_cli_list_tail;
    gc->next = nullptr;
    if (orv_gen_cli_list_tail != nullptr)
        orv_gen_cli_list_tail->next = gc;
    else
        orv_gen_cli_list_head = gc;
    orv_gen_cli_list_tail = gc;
    return ORV_OK;
}

orv_status_t orv_gen_cli_activate(orv_gen_cli_t *gc)
{
    orv_mutex_lock(&orv_gen_cli_lock);
    orv_status_t rc = activate_locked(gc);
    orv_mutex_unlock(&orv_gen_cli_lock);
    return rc;
}

/* Under orv_gen_cli_lock: waits out the calls inside the bypass, then
 * clears it. */
static void bypass_remove_locked(orv_gen_cli_call_profile_t *prof)
{
    prof->bypass_flags |= ORV_GEN_CLI_BYPASS_REMOVING;
    while (prof->bypass_users != 0)
        orv_cond_wait(&orv_gen_cli_cond, &orv_gen_cli_lock);
    prof->rpc_bypass = nullptr;
    prof->bypass_flags &= ~ORV_GEN_CLI_BYPASS_REMOVING;
}

void orv_gen_cli_cleanup(orv_gen_cli_t *gc)
{
    orv_gen_cli_chunk_cleanup(gc);
    if (gc->op_freelist != nullptr) {
        orv_freelist_destroy(gc->op_freelist);
        gc->op_freelist = nullptr;
    }
    if (gc->shutdown_list != nullptr) {
        orv_shutdown_list_run(gc->shutdown_list, 0);
        gc->shutdown_list = nullptr;
    }
    while (void *p = orv_aatree_first(&gc->profile_tree))
        orv_aatree_del(&gc->profile_tree, p);
}

void orv_gen_cli_deinstantiate(orv_gen_cli_t *gc)
{
    orv_gen_cli_abort_all(gc);
    orv_mutex_lock(&orv_gen_cli_lock);
    if (gc->activated) {
        gc->activated = 0;
        if (gc->prev != nullptr)
            gc->prev->next = gc->next;
        else
            orv_gen_cli_list_head = gc->next;
        if (gc->next != nullptr)
            gc->next->prev = gc->prev;
        else
            orv_gen_cli_list_tail = gc->prev;
        gc->prev = gc->next = nullptr;
    }
    for (void *p = orv_aatree_first(&gc->profile_tree); p != nullptr; p = orv_aatree_next(&gc->profile_tree, p)) {
        orv_gen_cli_call_profile_t *prof = static_cast<orv_gen_cli_call_profile_t *>(p);
        if (prof->rpc_bypass != nullptr)
            bypass_remove_locked(prof);
    }
    orv_mutex_unlock(&orv_gen_cli_lock);
    orv_timer_queue_deinstantiate(&gc->timer_queue);
    orv_gen_cli_cleanup(gc);
}

/* ---- bypass -------------------------------------------------------------- */

orv_gen_cli_call_profile_t *orv_gen_cli_install_rpc_bypass(orv_gen_cli_t *gc, orv_uint32_t opset,
                                                           orv_uint32_t call_index, orv_uint32_t vers,
                                                           orv_gen_cli_rpc_bypass_proc_t bypass)
{
    orv_gen_cli_call_profile_t *prof = orv_gen_cli_call_profile_get(gc, opset, call_index, vers);
    ORV_ASSERT(prof != nullptr);
    orv_mutex_lock(&orv_gen_cli_lock);
    prof->rpc_bypass = bypass;
    orv_mutex_unlock(&orv_gen_cli_lock);
    return prof;
}

void orv_gen_cli_remove_rpc_bypass(orv_gen_cli_t *gc, orv_uint32_t opset, orv_uint32_t call_index,
                                   orv_uint32_t vers)
{
    orv_gen_cli_call_profile_t *prof = orv_gen_cli_call_profile_get(gc, opset, call_index, vers);
    if (prof == nullptr)
        return;
    orv_mutex_lock(&orv_gen_cli_lock);
    bypass_remove_locked(prof);
    orv_mutex_unlock(&orv_gen_cli_lock);
}

orv_gen_cli_rpc_bypass_proc_t orv_gen_cli_bypass_enter(orv_gen_cli_call_profile_t *prof)
{
    orv_mutex_lock(&orv_gen_cli_lock);
    orv_gen_cli_rpc_bypass_proc_t bp = nullptr;
    if (prof->rpc_bypass != nullptr && (prof->bypass_flags & ORV_GEN_CLI_BYPASS_REMOVING) == 0) {
        bp = prof->rpc_bypass;
        prof->bypass_users++;
    }
    orv_mutex_unlock(&orv_gen_cli_lock);
    return bp;
}

void orv_gen_cli_bypass_leave(orv_gen_cli_call_profile_t *prof)
{
    orv_mutex_lock(&orv_gen_cli_lock);
    ORV_ASSERT(prof->bypass_users > 0);
    if (--prof->bypass_users == 0 && (prof->bypass_flags & ORV_GEN_CLI_BYPASS_REMOVING) != 0)
        orv_cond_broadcast(&orv_gen_cli_cond);
    orv_mutex_unlock(&orv_gen_cli_lock);
}

/* ---- aborts -------------------------------------------------------------- */

/* Under orv_gen_cli_lock. Ops waiting on the instance's timer queue are
 * completed by it as aborted. */
static void abort_locked(orv_gen_cli_t *gc)
{
    gc->enabled = 0;
    orv_timer_queue_abort_all(&gc->timer_queue);
}

void orv_gen_cli_abort_all(orv_gen_cli_t *gc)
{
    orv_mutex_lock(&orv_gen_cli_lock);
    if (gc->enabled)
        abort_locked(gc);
    orv_mutex_unlock(&orv_gen_cli_lock);
}

void orv_gen_cli_abort_all_global(void)
{
    for (;;) {
        orv_mutex_lock(&orv_gen_cli_lock);
        orv_gen_cli_t *gc = orv_gen_cli_list_head;
        while (gc != nullptr && !gc->enabled)
            gc = gc->next;
        if (gc != nullptr)
            abort_locked(gc);
        orv_mutex_unlock(&orv_gen_cli_lock);
        if (gc == nullptr)
            return;
    }
}

/* ---- clock procedures ---------------------------------------------------- */

void orv_gen_cli_gettime_for_clockskew_proc_default_disabled(orv_timespec_t *ts) { *ts = orv_timespec_t{0, 0}; }
void orv_gen_cli_gettime_for_clockskew_proc_default_enabled(orv_timespec_t *ts) { orv_gettime_no_unique(ts); }
void orv_gen_cli_gettime_no_uniq(orv_timespec_t *ts) { orv_gettime_no_unique(ts); }
orv_gen_cli_gettime_proc_t orv_gen_cli_get_gettime_for_clockskew_proc(orv_gen_cli_t *gc)
{
    return gc->gettime_for_clockskew_proc;
}
void orv_gen_cli_set_gettime_for_clockskew_proc(orv_gen_cli_t *gc, orv_gen_cli_gettime_proc_t proc)
{
    gc->gettime_for_clockskew_proc = proc;
}
orv_gen_cli_gettime_proc_t orv_gen_cli_get_gettime_proc(orv_gen_cli_t *gc) { return gc->gettime_proc; }
void orv_gen_cli_set_gettime_proc(orv_gen_cli_t *gc, orv_gen_cli_gettime_proc_t proc) { gc->gettime_proc = proc; }
