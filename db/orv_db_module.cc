/*
 * The wrapper's start and stop: Berkeley DB's memory, yield and fsync
 * functions, the layers it rests on, the trace modules "db" and "db_pr",
 * four freelists, the module's locks, the environment list and, in the
 * default configuration, the global log-cleaning timer. Everything is
 * registered on the module's own shutdown list, which the last stop runs.
 */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_trace.h"
#include "db/orv_db_internal.h"
#include "debug/orv_debug_data.h"

// Runs the wrapper's start and stop as one layer: the init and shutdown functions go through
// db_layer, which is built on orv_db_real_init and orv_db_real_shutdown. The start hands Berkeley
// DB its memory and yield functions, creates a shutdown list, and has real_init_steps bring up
// each resource and register its undoing there. A start that fails halfway therefore unwinds
// through the same list as a normal stop. Order matters: debug data, timeouts and tracing come up
// before the freelists, trace controls and timer that use them.
#define POOL ORV_MEM_POOL_ID__ORV_MAIN

orv_freelist_t *orv_db_env_data_freelist;
orv_freelist_t *orv_db_db_data_freelist;
orv_freelist_t *orv_db_mem_small_freelist;
orv_freelist_t *orv_db_mem_large_freelist;
orv_mutex_t orv_db_env_lock;
orv_mutex_t orv_db_env_stat_lock;
orv_cond_t orv_db_env_global_clean_tmh_cond;
orv_db_env_data_t *orv_db_env_data_list;
orv_bool_t orv_db_env_global_clean;
orv_bool_t orv_db_env_global_clean_running;
orv_bool_t orv_db_env_global_clean_queued;
orv_timeout_t orv_db_env_global_clean_tm;
orv_trace_module_control_t orv_db_trace_ctrl;
orv_trace_module_control_t orv_db_pr_trace_ctrl;

// Created by orv_db_real_init and set back to null once it has been run, after a failed start as
// well as after a stop.
static orv_shutdown_list_t *orv_db_shutdown_list;
static const char *orv_db_ft_dir;

const orv_freelist_params_t orv_db_env_data_freelist_param = {16, 0, 2};
const orv_freelist_params_t orv_db_db_data_freelist_param = {64, 0, 2};
const orv_freelist_params_t orv_db_mem_small_freelist_param = {2048, 0, 2};
const orv_freelist_params_t orv_db_mem_large_freelist_param = {32, 0, 2};

void orv_db_set_ft_dir(const char *path) { orv_db_ft_dir = path; }

// Init callback of the environment record freelist. Only checkpoint_lock is set up; the record's
// other fields, th_lock and th_cond included, are left alone. Clearing a whole record with memset
// would wipe this lock.
static orv_status_t orv_db_env_data_init(void *item, void *)
{
    orv_db_env_data_t *env_d = (orv_db_env_data_t *)item;
    return _orv_mutex_init(&env_d->checkpoint_lock, "&env_d->checkpoint_lock", ORV_FALSE, 0, ORV_FILE_LINE);
}

// Counterpart of orv_db_env_data_init: whatever that function sets up in a record has to be torn
// down here.
static void orv_db_env_data_clean(void *item, void *)
{
    orv_db_env_data_t *env_d = (orv_db_env_data_t *)item;
    _orv_mutex_destroy(&env_d->checkpoint_lock, "&env_d->checkpoint_lock", ORV_FILE_LINE);
}

static void destroy_trace_ctrl(void *tmc) { orv_trace_module_control_destroy((orv_trace_module_control_t *)tmc); }

// A record stays on the list while its refcnt is above zero, so an environment still open when the
// shutdown list runs trips this assertion.
static void assert_env_list_empty(void *) { ORV_ASSERT(orv_db_env_data_list == nullptr); }

/* One freelist of the module, its destruction and its exported statistics. */
static orv_status_t make_freelist(orv_shutdown_list_t *sl, const char *name, size_t item_size, size_t link_offset,
                                  const orv_freelist_params_t *p, orv_freelist_init_proc_t init,
                                  orv_freelist_clean_proc_t clean, orv_freelist_t **listp)
{
    // Whatever status the creation fails with, the caller sees ORV_E_NOMEM.
    if (_orv_freelist_create(p->flags, item_size, p->max_items, p->initial_items, POOL, init, clean, nullptr,
                             link_offset, ORV_FILE_LINE, name, listp) != ORV_OK)
        return ORV_E_NOMEM;
    orv_status_t rc = orv_shutdown_freelist(sl, nullptr, listp);
    if (rc != ORV_OK)
        return rc;
    // No status is taken from this call, so statistics that cannot be registered do not stop the
    // module from starting.
    _orv_debug_data_freelist_stats_register_warn("orv_db", ORV_FILE_LINE, name, *listp, sl);
    return ORV_OK;
}

static orv_status_t real_init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    if ((rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_timeout_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_fileio_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_layer_start_on(sl, orv_trace_init, orv_trace_shutdown)) != ORV_OK)
        return rc;
    // Installed apart from the other hooks, once the trace layer is up, because orv_db_fsync emits
    // trace points.
    int ret = db_env_set_func_fsync(orv_db_fsync);
    if (ret != 0) {
        rc = orv_db_status_from_bdb(ret);
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db: db_init (line %d) cannot replace BDB fsync (ret %d): ~E\n", __LINE__,
                ret, rc);
        return rc;
    }
    // The controls are statics and so zero at the first start; the clearing matters for a later
    // start in the same process.
    memset(&orv_db_trace_ctrl, 0, sizeof(orv_db_trace_ctrl));
    memset(&orv_db_pr_trace_ctrl, 0, sizeof(orv_db_pr_trace_ctrl));
    if ((rc = orv_trace_module_control_create("db", &orv_db_trace_ctrl)) != ORV_OK ||
        (rc = orv_shutdown_proc(sl, nullptr, destroy_trace_ctrl, &orv_db_trace_ctrl)) != ORV_OK ||
        (rc = orv_trace_module_control_create("db_pr", &orv_db_pr_trace_ctrl)) != ORV_OK ||
        (rc = orv_shutdown_proc(sl, nullptr, destroy_trace_ctrl, &orv_db_pr_trace_ctrl)) != ORV_OK)
        return rc;
    // The link offset is where a free item keeps its freelist link. Environment records reuse
    // gl_next, so a record must be off the environment list before it goes back. Memory blocks use
    // offset 0, where a block in use holds its total size, so orv_db_free has to read that size
    // before the put, and orv_db_malloc writes it after the get.
    if ((rc = make_freelist(sl, "orv_db_env_data_freelist", sizeof(orv_db_env_data_t),
                            offsetof(orv_db_env_data_t, gl_next), &orv_db_env_data_freelist_param,
                            orv_db_env_data_init, orv_db_env_data_clean, &orv_db_env_data_freelist)) != ORV_OK ||
        (rc = make_freelist(sl, "orv_db_db_data_freelist", sizeof(orv_db_db_data_t),
                            offsetof(orv_db_db_data_t, next), &orv_db_db_data_freelist_param, nullptr, nullptr,
                            &orv_db_db_data_freelist)) != ORV_OK ||
        (rc = make_freelist(sl, "orv_db_mem_small_freelist", ORV_DB_MEM_SMALL, 0, &orv_db_mem_small_freelist_param,
                            nullptr, nullptr, &orv_db_mem_small_freelist)) != ORV_OK ||
        (rc = make_freelist(sl, "orv_db_mem_large_freelist", ORV_DB_MEM_LARGE, 0, &orv_db_mem_large_freelist_param,
                            nullptr, nullptr, &orv_db_mem_large_freelist)) != ORV_OK)
        return rc;
    if ((rc = _orv_mutex_init_on_shutdown_list(ORV_FILE_LINE, &orv_db_env_lock, "&orv_db_env_lock", sl)) != ORV_OK ||
        (rc = _orv_mutex_init_on_shutdown_list(ORV_FILE_LINE, &orv_db_env_stat_lock, "&orv_db_env_stat_lock", sl)) !=
            ORV_OK ||
        (rc = _orv_cond_init_on_shutdown_list(ORV_FILE_LINE, &orv_db_env_global_clean_tmh_cond,
                                              "&orv_db_env_global_clean_tmh_cond", sl)) != ORV_OK)
        return rc;
    orv_db_env_data_list = nullptr;
    if ((rc = orv_shutdown_proc(sl, nullptr, assert_env_list_empty, nullptr)) != ORV_OK)
        return rc;
    orv_db_env_global_clean = ORV_FALSE;
    // The options are read once, here, so orv_getopt_db_apply_auto has to run before the module
    // starts. With the defaults (always check, threshold 131072) the timer is armed; with a
    // threshold of 0 the flag stays false and no timer exists.
    if (orv_db_auto_opts.cklock_always && orv_db_auto_opts.ckpt_threshold != 0) {
        orv_db_env_global_clean = ORV_TRUE;
        orv_timeout_elem_init(&orv_db_env_global_clean_tm);
        // Both flags are set before the timer is added, so they are already in place when the
        // handler first runs. The timer is set for 2 seconds, with no record to begin from.
        orv_db_env_global_clean_running = ORV_TRUE;
        orv_db_env_global_clean_queued = ORV_TRUE;
        orv_timeout_add(orv_db_env_global_clean_tmh, nullptr, nullptr, orv_timespec_t{2, 0}, orv_timespec_t{0, 0}, 0,
                        &orv_db_env_global_clean_tm);
        // If the stop cannot be registered, the list will not cancel the timer. It is stopped by
        // hand, since the caller then runs the list and destroys the lock and condition the
        // cleaning depends on.
        if ((rc = orv_shutdown_proc(sl, nullptr, orv_db_env_global_clean_stop, nullptr)) != ORV_OK) {
            orv_db_env_global_clean_stop(nullptr);
            return rc;
        }
    }
    return ORV_OK;
}

static orv_status_t orv_db_real_init(void)
{
    int ret;
    // The chain ends at the first failure with ret holding its error, and nothing needs undoing
    // yet. These hooks are process-wide, and orv_db_malloc draws on freelists that real_init_steps
    // creates later, so Berkeley DB must not allocate before that has finished or after the stop.
    if ((ret = db_env_set_func_malloc(orv_db_malloc)) != 0 || (ret = db_env_set_func_realloc(orv_db_realloc)) != 0 ||
        (ret = db_env_set_func_free(orv_db_free)) != 0 || (ret = db_env_set_func_yield(orv_db_yield)) != 0)
        return orv_db_status_from_bdb(ret);
    orv_status_t rc = orv_shutdown_list_create(0, &orv_db_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    // Only what was registered before the failure is undone: if the large freelist cannot be
    // created, the three earlier freelists, the trace controls and the layers are still released.
    if ((rc = real_init_steps(orv_db_shutdown_list)) != ORV_OK) {
        orv_shutdown_list_run(orv_db_shutdown_list, 0);
        orv_db_shutdown_list = nullptr;
    }
    return rc;
}

static void orv_db_real_shutdown(void)
{
    orv_shutdown_list_run(orv_db_shutdown_list, 0);
    orv_db_shutdown_list = nullptr;
}

static orv_layer_t db_layer = ORV_LAYER_INITIALIZER("orv_db_init", "orv_db_shutdown", orv_db_real_init,
                                                    orv_db_real_shutdown, orv_db_shutdown_auto);

orv_status_t orv_db_init(void) { return orv_layer_init(&db_layer); }
orv_status_t orv_db_shutdown(void)
{
    orv_layer_shutdown(&db_layer);
    return ORV_OK;
}
// Same effect as orv_db_shutdown, in the void * form that a shutdown list calls; the argument is
// ignored.
void orv_db_shutdown_auto(void *) { orv_layer_shutdown(&db_layer); }
orv_status_t orv_db_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&db_layer, sl);
}
orv_bool_t orv_db_check_initted(void) { return orv_layer_check_initted(&db_layer); }

#undef POOL
