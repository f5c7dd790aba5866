/*
 * The identity service's frame: start and stop (the stop waits until no
 * operation record is in flight), operation records, the serial job queue
 * with its retry timers, the administrators groups, CIFS configuration
 * changes and the reload job, the exported configuration record, the
 * option and the trace module.
 *
 * Jobs are operation records with a job function. At most one runs at a
 * time (misc_job_count), on a socket worker through the alternate
 * dispatch; the others wait in FIFO order. A job waiting for its retry
 * timer stays queued with timer state 1 and is skipped until the timer
 * (which only re-queues) marks it due.
 */
#include <stddef.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_freelist.h"
#include "common/orv_getopt.h"
#include "common/orv_getopt_auto.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "common/orv_timeout_clock.h"
#include "common/orv_trace.h"
#include "common/orv_trace_module.h"
#include "common/orv_trace_records.h"
#include "debug/orv_debug_data.h"
#include "id/orv_id_internal.h"
#include "net/orv_sock.h"

// Runs the identity service's life cycle and its background work. Start builds everything on one
// shutdown list and opens the service last by setting orv_id_enabled; stop clears that flag and
// waits for the count of records in flight to reach zero. Background jobs enter through
// serialize_job, which runs them at once or queues them, and dispatch_next_job hands the turn on
// when a job gives it up. A configuration change updates the time and serial, then leaves it to a
// reload job to enable CIFS. The mutex covers records and jobs, the spinlock covers configuration
// and administrators groups.
orv_bool_t orv_id_cifs_enabled;
orv_bool_t orv_id_winbindd_enabled;
orv_bool_t orv_id_winbindd_enable_default;
orv_bool_t orv_id_enabled;
// Counts records taken and not yet given back, queued and running jobs included. Stop cannot
// finish before it reaches zero.
orv_uint32_t orv_id_ops_in_flight;
// Guards orv_id_enabled, the in-flight count, the job queue with its links, misc_job_count and the
// jobs' timer states.
orv_mutex_t orv_id_mutex_lock;
// Guards the configuration time and serial, and the names and entries of the two administrators
// groups.
orv_spinlock_t orv_id_generic_spinlock;
orv_timespec_t orv_id_cifs_config_time;
orv_uint64_t orv_id_cifs_config_db_serial;
orv_timespec_t orv_id_refresh_interval;
// In seconds; with the limit of 60 retries a domain that does not match is given up after roughly
// 300 seconds plus the time of the calls.
orv_uint32_t orv_id_cifs_config_reload_retry_interval = 5;
orv_uint32_t orv_id_cifs_config_reload_failsafe_retry_max = 60;
orv_id_conf_t orv_id_conf;
orv_id_opstats_t orv_id_opstats;
orv_id_internal_opstats_t orv_id_internal_opstats;
orv_trace_module_control_t orv_id_module_trace_ctrl;
orv_id_special_identity_t orv_id_special_identities[ORV_ID_SPECIAL_IDENTITIES];
// The last name that was looked up successfully, not the last one asked for; save_admin_group
// compares against it.
char nis_admin_group_name[ORV_ID_NAME_LEN];
char windows_admin_group_name[ORV_ID_NAME_LEN];
void (*orv_kernel_id_opt_handler)(orv_getopt_auto_t *auto_opts);

namespace {

constexpr orv_mem_pool_id_t POOL = ORV_MEM_POOL_ID__ORV_MAIN;

orv_shutdown_list_t *orv_id_shutdown_list;
orv_cond_t orv_id_in_flight_cond;
orv_freelist_t *orv_id_op_freelist;
// Point into orv_id_special_identities while the service runs and are null once it stops, which
// tells a late job not to store its result.
orv_id_special_identity_t *nis_admin_group;
orv_id_special_identity_t *windows_admin_group;
orv_id_op_t *misc_job_queue_head;
orv_id_op_t *misc_job_queue_tail;
// The turn: 1 while a job holds it, 0 when the next job may start directly.
orv_uint32_t misc_job_count;

/* ---- the job queue (under orv_id_mutex_lock) ---- */

void job_append(orv_id_op_t *job)
{
    job->next = nullptr;
    job->prev = misc_job_queue_tail;
    if (misc_job_queue_tail != nullptr)
        misc_job_queue_tail->next = job;
    else
        misc_job_queue_head = job;
    misc_job_queue_tail = job;
}

// Also harmless for a job that is not queued: its links are null and it is neither head nor tail.
// A job must be unlinked before its record is given back, because the freelist uses the same next
// field as its link.
void job_unlink(orv_id_op_t *job)
{
    if (job->prev != nullptr)
        job->prev->next = job->next;
    else if (misc_job_queue_head == job)
        misc_job_queue_head = job->next;
    if (job->next != nullptr)
        job->next->prev = job->prev;
    else if (misc_job_queue_tail == job)
        misc_job_queue_tail = job->prev;
    job->next = job->prev = nullptr;
}

void run_job(orv_id_op_t *job)
{
    // The dispatch element is part of the record, so the record has to stay alive until the job
    // function runs.
    orv_sock_alt_dispatch_noalloc(&job->alt, job->job_fn, job, nullptr);
}

// Takes over the job: on return it may have run or been given back, so the caller must not use it
// again.
void serialize_job(orv_sock_alt_disp_fun_t fn, orv_id_op_t *job)
{
    job->job_fn = fn;
    orv_mutex_lock(&orv_id_mutex_lock);
    if (!orv_id_enabled) {
        // A job whose timer fired is still in the queue and has to leave it before its record is
        // freed; a new job was never queued.
        if (job->timeout_state == ORV_ID_TIMER_FIRED) {
            job->timeout_state = ORV_ID_TIMER_NONE;
            job_unlink(job);
        }
        orv_mutex_unlock(&orv_id_mutex_lock);
        orv_id_op__cleanup(job);
        return;
    }
    switch (job->timeout_state) {
    case ORV_ID_TIMER_ARMED:
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "id: unexpected misc_job.timeout_state %u\n", job->timeout_state);
        orv_mutex_unlock(&orv_id_mutex_lock);
        return;
    case ORV_ID_TIMER_FIRED:
        // The job is now due. If another job holds the turn, this one keeps its place and
        // dispatch_next_job will find it; otherwise it is taken out and run.
        job->timeout_state = ORV_ID_TIMER_NONE;
        if (misc_job_count != 0) { /* stays where it is in the queue */
            orv_mutex_unlock(&orv_id_mutex_lock);
            return;
        }
        job_unlink(job);
        break;
    default:
        if (misc_job_count != 0) {
            job_append(job);
            orv_mutex_unlock(&orv_id_mutex_lock);
            return;
        }
        break;
    }
    // The turn is taken under the same lock as the check above, so two callers cannot both find it
    // free. The dispatch itself happens outside the lock.
    misc_job_count = 1;
    orv_mutex_unlock(&orv_id_mutex_lock);
    run_job(job);
}

/* Passes the turn to the first queued job not waiting for its timer. */
void dispatch_next_job(void)
{
    orv_mutex_lock(&orv_id_mutex_lock);
    orv_id_op_t *job = misc_job_queue_head;
    // Jobs with an armed or just fired timer are passed over; the timer function still has work to
    // do on them.
    while (job != nullptr && job->timeout_state != ORV_ID_TIMER_NONE)
        job = job->next;
    if (job == nullptr) {
        // The turn is freed only when nothing is due. If a job is found, misc_job_count stays 1
        // and the turn moves straight to it.
        misc_job_count--;
        orv_mutex_unlock(&orv_id_mutex_lock);
        return;
    }
    job_unlink(job);
    orv_mutex_unlock(&orv_id_mutex_lock);
    run_job(job);
}

/* ---- administrators groups ---- */

void get_admin_group(void *arg, void *)
{
    orv_id_op_t *job = (orv_id_op_t *)arg;
    orv_identity_t id;
    // The daemon is asked before the spinlock is taken, as the answer may take time.
    orv_status_t rc = orv_sec_wbd_group_name_to_orv_identity(0, job->admin_kind, 0, job->admin_name, &id);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "id: (save_admin_group) failed to get group %s: ~E\n", job->admin_name,
                rc);
    } else {
        orv_spinlock_lock(&orv_id_generic_spinlock);
        bool nis = job->admin_kind == ORV_IDENTITY_TYPE_GID;
        orv_id_special_identity_t *entry = nis ? nis_admin_group : windows_admin_group;
        // Null once the stop has begun; the identity is then not stored.
        if (entry != nullptr)
            entry->identity = id;
        // The name is saved only after a successful lookup. Saved earlier, it would make
        // save_admin_group treat a failed name as known and never look it up again.
        memcpy(nis ? nis_admin_group_name : windows_admin_group_name, job->admin_name, ORV_ID_NAME_LEN);
        orv_spinlock_unlock(&orv_id_generic_spinlock);
    }
    // The turn has to be passed before the record goes back: once the last record is returned, the
    // stop expects an empty queue and a free turn.
    dispatch_next_job();
    orv_id_op__cleanup(job);
}

orv_status_t save_admin_group(orv_identity_type_t kind, const char *name)
{
    if (name == nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "id: (save_admin_group) no group name\n");
        return ORV_E_INVAL;
    }
    // 49 characters fit with their terminator; 50 are refused.
    if (strnlen(name, ORV_ID_NAME_LEN) >= ORV_ID_NAME_LEN) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "id: (save_admin_group) group name %s too long\n", name);
        return ORV_E_INVAL;
    }
    orv_spinlock_lock(&orv_id_generic_spinlock);
    const char *saved = kind == ORV_IDENTITY_TYPE_GID ? nis_admin_group_name : windows_admin_group_name;
    bool same = strcmp(saved, name) == 0;
    orv_spinlock_unlock(&orv_id_generic_spinlock);
    // ORV_OK here means the name is already resolved; further down it means only that a lookup has
    // been handed on.
    if (same)
        return ORV_OK;
    orv_id_op_t *job;
    orv_status_t rc = orv_id_op_get(&job);
    if (rc != ORV_OK)
        return rc;
    job->admin_kind = kind;
    memcpy(job->admin_name, name, strlen(name) + 1);
    serialize_job(get_admin_group, job);
    return ORV_OK;
}

/* ---- CIFS configuration ---- */

void cifs_set(orv_bool_t on)
{
    // A single atomic store, because the flag is read without a lock.
    __atomic_store_n(&orv_id_cifs_enabled, on, __ATOMIC_RELEASE);
}

// Declared ahead because the reload job arms a timer with it and it queues the reload job in turn.
void load_winbind_config_retry_fn(orv_timeout_t *tm, void *arg, void *);

void reload_winbindd_config_info(void *arg, void *)
{
    orv_id_op_t *job = (orv_id_op_t *)arg;
    // The turn is handed on at the start, so none of the exits below may pass it again;
    // misc_job_count would no longer match.
    dispatch_next_job();
    // A reload for an older change must not decide the current state: serial 7 is dropped once 8
    // is recorded, while an equal serial goes on. Serial 0 means the change came without one, so
    // there is nothing to compare.
    if (job->serial != 0) {
        orv_spinlock_lock(&orv_id_generic_spinlock);
        bool superseded = job->serial < orv_id_cifs_config_db_serial;
        orv_spinlock_unlock(&orv_id_generic_spinlock);
        if (superseded) {
            orv_id_op__cleanup(job);
            return;
        }
    }
    orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "id: reloading cifs config from winbindd for domain %s\n", job->domain);
    orv_status_t rc = orv_sec_wbd_load_config_info();
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "id: failed to reload winbindd config info ~E\n", rc);
    } else {
        orv_bool_t is_home = ORV_FALSE;
        rc = orv_sec_wbd_is_home_domain_name(job->domain, &is_home);
        if (rc != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                    "id: failed to compare cifs domain name \"%s\" with winbind (will check again): ~E\n",
                    job->domain, rc);
        } else if (is_home) {
            orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE,
                    "id: reloaded cifs config from winbindd for domain \"%s\"; enable cifs\n", job->domain);
            cifs_set(ORV_TRUE);
            orv_id_op__cleanup(job);
            return;
        } else {
            orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "id: cifs domain %s not match winbindd (will check again)\n",
                    job->domain);
        }
    }
    // Failed calls and a domain that does not match count alike. Failures 1 to 60 each arm another
    // try; the 61st makes the count 61 and disables CIFS.
    if (++job->retry_count > orv_id_cifs_config_reload_failsafe_retry_max) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "id: cifs reload retry exceeded max retries; disable cifs\n");
        cifs_set(ORV_FALSE);
        orv_id_op__cleanup(job);
        return;
    }
    // Timer, state and queue entry are set under one lock. The timer function needs the same lock,
    // so even an immediate expiry finds the job armed and queued, and a stop sees either the whole
    // change or none of it.
    orv_mutex_lock(&orv_id_mutex_lock);
    if (orv_id_enabled) {
        orv_timeout_elem_init(&job->retry_tm);
        orv_timeout_add_fine_grain(load_winbind_config_retry_fn, job, nullptr,
                                   orv_timespec_t{orv_id_cifs_config_reload_retry_interval, 0}, orv_timespec_t{0, 0},
                                   0, &job->retry_tm);
        job->job_fn = reload_winbindd_config_info;
        job->timeout_state = ORV_ID_TIMER_ARMED;
        job_append(job);
        orv_mutex_unlock(&orv_id_mutex_lock);
        return;
    }
    // The service is stopping, so no timer is armed; the record goes back so that the stop can
    // finish.
    orv_mutex_unlock(&orv_id_mutex_lock);
    cifs_set(ORV_FALSE);
    orv_id_op__cleanup(job);
}

/* The retry timer only makes the job due and queues it again. */
void load_winbind_config_retry_fn(orv_timeout_t *tm, void *arg, void *)
{
    orv_id_op_t *job = (orv_id_op_t *)arg;
    orv_mutex_lock(&orv_id_mutex_lock);
    // Marked as fired, not as due, so that dispatch_next_job leaves the job alone while its timer
    // element is still being taken down.
    job->timeout_state = ORV_ID_TIMER_FIRED;
    orv_mutex_unlock(&orv_id_mutex_lock);
    // The timer has to be finished before serialize_job, after which the job may run elsewhere,
    // set up the same element again or be given back.
    orv_timeout_cancel(tm);
    orv_timeout_elem_uninit(tm);
    serialize_job(reload_winbindd_config_info, job);
}

/* ---- the configuration record ---- */

void orv_id_conf_t_marshall_wrapper(void *conf, void *out)
{
    ORV_ASSERT(conf == &orv_id_conf);
    // The live settings are copied into the record at export time, so the record is only as fresh
    // as its last export. Its registration names orv_id_generic_spinlock, the lock under which
    // time and serial are changed.
    orv_id_conf.winbindd_enabled = orv_id_winbindd_enabled ? 1 : 0;
    orv_id_conf.winbindd_enable_default = orv_id_winbindd_enable_default ? 1 : 0;
    orv_id_conf.refresh_interval = orv_id_refresh_interval;
    orv_id_conf.cifs_config_time = orv_id_cifs_config_time;
    // The serial travels as two halves: 0x0000000100000002 becomes hi 1 and lo 2.
    orv_id_conf.cifs_config_db_serial.hi = (orv_uint32_t)(orv_id_cifs_config_db_serial >> 32);
    orv_id_conf.cifs_config_db_serial.lo = (orv_uint32_t)orv_id_cifs_config_db_serial;
    orv_id_conf_t_marshall(&orv_id_conf, (orv_otw_t *)out);
}

/* ---- start and stop ---- */

void shutdown_wait_for_ops(void *)
{
    orv_mutex_lock(&orv_id_mutex_lock);
    // From here on no new record can be taken, so the count can only fall.
    orv_id_enabled = ORV_FALSE;
    // Jobs waiting for a retry would hold up the stop for seconds. Their timers are made to fire
    // now, and serialize_job then sees the service disabled and returns the records.
    for (orv_id_op_t *job = misc_job_queue_head; job != nullptr; job = job->next)
        if (job->timeout_state == ORV_ID_TIMER_ARMED)
            orv_timeout_fire_asap(&job->retry_tm);
    while (orv_id_ops_in_flight != 0)
        orv_cond_wait(&orv_id_in_flight_cond, &orv_id_mutex_lock);
    // Queued and running jobs hold records, so a zero count also means an empty queue and a free
    // turn.
    ORV_ASSERT(misc_job_count == 0 && misc_job_queue_head == ((void *)0) && misc_job_queue_tail == ((void *)0));
    orv_mutex_unlock(&orv_id_mutex_lock);
}

void destroy_trace_ctrl(void *tmc) { orv_trace_module_control_destroy((orv_trace_module_control_t *)tmc); }

void fill_special_identities(void)
{
    memset(orv_id_special_identities, 0, sizeof(orv_id_special_identities));
    orv_id_special_identity_t *s = orv_id_special_identities;
    // Managers are matched by their top byte, here 0x0a, so the remaining bits can stay zero.
    s[0].identity.type = ORV_IDENTITY_TYPE_MGR_ID;
    s[0].identity.u.mgr_id = 0x0a00000000000000ull;
    s[0].roles = ORV_ID_ROLE_ADMIN;
    s[1].identity.type = ORV_IDENTITY_TYPE_UID;
    s[1].identity.u.uid = 0;
    s[1].roles = ORV_ID_ROLE_ADMIN;
    orv_identity_get_cifs_admin_group(&s[2].identity);
    s[2].roles = ORV_ID_ROLE_ADMIN;
    orv_spinlock_lock(&orv_id_generic_spinlock);
    // These two entries start out zeroed and get their identity from get_admin_group once a name
    // is resolved.
    nis_admin_group = &s[3];
    windows_admin_group = &s[4];
    // Forgetting the names makes a name from an earlier run be looked up again; otherwise it would
    // pass as known while its entry is empty.
    nis_admin_group_name[0] = 0;
    windows_admin_group_name[0] = 0;
    orv_spinlock_unlock(&orv_id_generic_spinlock);
}

// A failing step simply returns, since orv_id_real_init runs the list to undo the steps already on
// it. State is reset first because a start can follow an earlier stop.
orv_status_t real_init_steps(orv_shutdown_list_t *sl)
{
    orv_status_t rc;
    orv_id_enabled = ORV_FALSE;
    orv_id_ops_in_flight = 0;
    misc_job_queue_head = misc_job_queue_tail = nullptr;
    misc_job_count = 0;
    orv_id_cifs_config_time = orv_timespec_t{0, 0};
    orv_id_cifs_config_db_serial = 0;
    cifs_set(ORV_FALSE);
    memset(&orv_id_module_trace_ctrl, 0, sizeof(orv_id_module_trace_ctrl));
    if ((rc = orv_layer_start_on(sl, orv_trace_init, orv_trace_shutdown)) != ORV_OK ||
        (rc = orv_trace_module_control_create("id_module", &orv_id_module_trace_ctrl)) != ORV_OK ||
        (rc = orv_shutdown_proc(sl, nullptr, destroy_trace_ctrl, &orv_id_module_trace_ctrl)) != ORV_OK ||
        (rc = orv_spinlock_init_on_shutdown_list(&orv_id_generic_spinlock, sl)) != ORV_OK ||
        (rc = orv_mutex_init_on_shutdown_list(&orv_id_mutex_lock, sl)) != ORV_OK ||
        (rc = orv_cond_init_on_shutdown_list(&orv_id_in_flight_cond, sl)) != ORV_OK ||
        (rc = orv_debug_data_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;

    memset(&orv_id_conf, 0, sizeof(orv_id_conf));
    orv_debug_data_marshalling_proc_t marshall, none;
    marshall.void_proc = orv_id_conf_t_marshall_wrapper;
    none.void_proc = nullptr;
    _orv_debug_data_fixed_register_warn("orvfs: id", ORV_FILE_LINE, "orv_id_conf", &orv_id_conf, sizeof(orv_id_conf),
                                        sizeof(orv_id_conf_t_otw_t), &orv_id_generic_spinlock,
                                        ORV_DEBUG_DATA_LOCK_SPINLOCK, ORV_FALSE, marshall, none,
                                        orv_debug_data_noop_zeroing_proc, sl);

    // Without the option the winbind client is not started, CIFS stays disabled and later
    // configuration changes are ignored. With it, a daemon that cannot be reached fails the whole
    // start.
    if (orv_id_winbindd_enabled) {
        if ((rc = orv_sec_wbd_init_on_shutdown_list(sl)) != ORV_OK)
            return rc;
        if ((rc = orv_sec_wbd_load_config_info()) != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "id: failed to load cifs config ~E\n", rc);
            return rc;
        }
        orv_bool_t configured = ORV_FALSE;
        if ((rc = orv_sec_wbd_is_cifs_configured(&configured)) != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "id: failed get cifs config ~E\n", rc);
            return rc;
        }
        cifs_set(configured);
    }
    if ((rc = orv_gen_cache_init_on_shutdown_list(sl)) != ORV_OK)
        return rc;
    // Free records are linked through next, the field the job queue uses too.
    if (orv_freelist_create(0, sizeof(orv_id_op_t), 100, 4, POOL, nullptr, nullptr, nullptr,
                            offsetof(orv_id_op_t, next), &orv_id_op_freelist) != ORV_OK)
        return ORV_E_NOMEM;
    if ((rc = orv_shutdown_freelist(sl, nullptr, &orv_id_op_freelist)) != ORV_OK)
        return rc;
    _orv_debug_data_freelist_stats_register_warn("orvfs: id", ORV_FILE_LINE, "orv_id_op_freelist",
                                                 orv_id_op_freelist, sl);
    // The wait is registered after the mutex, condition, freelist and cache, which records in
    // flight still use; its place on the list must keep them alive until it is done.
    if ((rc = orv_id_user_info_cache_init(sl)) != ORV_OK ||
        (rc = orv_shutdown_proc(sl, nullptr, shutdown_wait_for_ops, nullptr)) != ORV_OK)
        return rc;
    fill_special_identities();
    orv_mutex_lock(&orv_id_mutex_lock);
    // Set last, when the other steps are complete; until then _orv_id_op_get answers
    // ORV_ID_E_NOT_INITTED.
    orv_id_enabled = ORV_TRUE;
    orv_mutex_unlock(&orv_id_mutex_lock);
    return ORV_OK;
}

orv_status_t orv_id_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_id_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    if ((rc = real_init_steps(orv_id_shutdown_list)) != ORV_OK) {
        orv_shutdown_list_run(orv_id_shutdown_list, 0);
        orv_id_shutdown_list = nullptr;
    }
    return rc;
}

void orv_id_real_shutdown(void)
{
    orv_spinlock_lock(&orv_id_generic_spinlock);
    // Cleared before the list runs, so that a lookup finishing during the wait no longer writes to
    // the table.
    nis_admin_group = windows_admin_group = nullptr;
    orv_spinlock_unlock(&orv_id_generic_spinlock);
    orv_shutdown_list_run(orv_id_shutdown_list, 0);
    orv_id_shutdown_list = nullptr;
    // Comes after the list because a reload job finishing during the wait may still have enabled
    // CIFS.
    cifs_set(ORV_FALSE);
}

// Declared first because the layer's initializer names it and its body names the layer.
void orv_id_shutdown_auto(void *);
orv_layer_t id_layer = ORV_LAYER_INITIALIZER("orv_id_init", "orv_id_shutdown", orv_id_real_init,
                                             orv_id_real_shutdown, orv_id_shutdown_auto);
void orv_id_shutdown_auto(void *) { orv_layer_shutdown(&id_layer); }

} // namespace

/* ---- operation records ---- */

orv_status_t _orv_id_op_get(int line, orv_id_op_t **op)
{
    *op = nullptr;
    orv_id_op_t *o = (orv_id_op_t *)orv_freelist_get(orv_id_op_freelist);
    if (o == nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "id: no operation record for line %d\n", line);
        return ORV_E_NOMEM;
    }
    // A reused record still holds its previous user's data. The zeros give a null group, no
    // retries and a terminated domain buffer.
    memset(o, 0, sizeof(*o));
    orv_mutex_lock(&orv_id_mutex_lock);
    // The check and the increment share one lock, so the stop cannot see a zero count between them
    // and tear the service down under a new record.
    if (!orv_id_enabled) {
        orv_mutex_unlock(&orv_id_mutex_lock);
        orv_freelist_put(orv_id_op_freelist, o);
        return ORV_ID_E_NOT_INITTED;
    }
    orv_id_ops_in_flight++;
    orv_mutex_unlock(&orv_id_mutex_lock);
    *op = o;
    return ORV_OK;
}

void orv_id_op__cleanup(orv_id_op_t *op)
{
    // The record goes back before the count drops: at zero the stop may go on to destroy the
    // freelist. The caller must have unlinked the job and saved what it still needs.
    orv_freelist_put(orv_id_op_freelist, op);
    orv_mutex_lock(&orv_id_mutex_lock);
    ORV_ASSERT(orv_id_ops_in_flight > 0);
    if (orv_id_ops_in_flight > 0)
        orv_id_ops_in_flight--;
    if (!orv_id_enabled && orv_id_ops_in_flight == 0)
        orv_cond_broadcast(&orv_id_in_flight_cond);
    orv_mutex_unlock(&orv_id_mutex_lock);
}

void orv_id_job_census(orv_uint32_t *queued, orv_uint32_t *running, orv_uint32_t *in_flight)
{
    // One lock for the three numbers makes them fit together. Jobs waiting for a timer count as
    // queued, while the job holding the turn does not.
    orv_mutex_lock(&orv_id_mutex_lock);
    orv_uint32_t n = 0;
    for (orv_id_op_t *j = misc_job_queue_head; j != nullptr; j = j->next)
        n++;
    *queued = n;
    *running = misc_job_count;
    *in_flight = orv_id_ops_in_flight;
    orv_mutex_unlock(&orv_id_mutex_lock);
}

/* ---- configuration ---- */

orv_status_t orv_id_save_nis_group(const char *name) { return save_admin_group(ORV_IDENTITY_TYPE_GID, name); }

orv_status_t orv_id_save_windows_group(const char *name)
{
    return save_admin_group(ORV_IDENTITY_TYPE_GROUP_SID, name);
}

orv_status_t orv_id_cifs_config_changed(const orv_rm_db_serial_t *serial, orv_int32_t enabled, const char *domain)
{
    if (!orv_sec_wbd_is_initted())
        return ORV_OK;
    orv_timespec_t now;
    orv_timeout_gettime(&now);
    // The cast comes before the shift so that the high half is not lost: hi 1 and lo 2 give
    // 4294967298.
    orv_uint64_t ser = serial != nullptr ? ((orv_uint64_t)serial->hi << 32) | serial->lo : 0;
    orv_spinlock_lock(&orv_id_generic_spinlock);
    orv_id_cifs_config_time = now;
    // Recording the serial makes reload jobs with a lower one drop out, so a queued older change
    // cannot enable CIFS again. Without a serial the recorded one stays.
    if (serial != nullptr)
        orv_id_cifs_config_db_serial = ser;
    orv_spinlock_unlock(&orv_id_generic_spinlock);
    if (enabled < 1) {
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "id: configdb tells us to disable cifs\n");
        cifs_set(ORV_FALSE);
        return ORV_OK;
    }
    if (domain == nullptr) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "id: cifs enabled but there is no domain name; disable cifs\n");
        cifs_set(ORV_FALSE);
        return ORV_E_INVAL;
    }
    orv_id_op_t *job;
    orv_status_t rc = orv_id_op_get(&job);
    // With no record there is no job to check the domain, so CIFS is turned off instead of running
    // on an unconfirmed configuration.
    if (rc != ORV_OK) {
        cifs_set(ORV_FALSE);
        return rc;
    }
    job->serial = ser;
    // Longer domain names are cut; the zeroed record supplies the terminator in the last byte.
    strncpy(job->domain, domain, sizeof(job->domain) - 1);
    // CIFS keeps its present setting until the job has an answer. ORV_OK says only that the reload
    // was handed on.
    serialize_job(reload_winbindd_config_info, job);
    return ORV_OK;
}

orv_bool_t orv_id_get_default_identity(orv_identity_t *identity, void *creds, size_t creds_size)
{
    memset(identity, 0, sizeof(*identity));
    if (creds != nullptr)
        memset(creds, 0, creds_size);
    // A buffer too small for the groups is cleared but not filled, and the identity is still
    // looked up.
    auto *groups = creds != nullptr && creds_size >= sizeof(orv_user_groups_t) ? static_cast<orv_user_groups_t *>(creds)
                                                                               : nullptr;
    if (orv_id_sys_get_default_identity(identity, groups) != ORV_OK) {
        memset(identity, 0, sizeof(*identity)); /* the unknown type */
        return ORV_FALSE;
    }
    return ORV_TRUE;
}

void orv_id_trace(orv_uint32_t event, const orv_identity_t *key)
{
    // Only a uid is traced as Unix; a null key and the other types are traced as Windows.
    const char *kind = key != nullptr && key->type == ORV_IDENTITY_TYPE_UID ? "Unix" : "Windows";
    orv_trace_printf_point(&orv_id_module_trace_ctrl, ORV_ID_TRACE_USER_INFO, event,
                           orv_trace_printf_format(ORV_TRACE_ARG_STRING), kind);
}

/* ---- module ---- */

orv_status_t orv_id_init(void) { return orv_layer_init(&id_layer); }
void orv_id_shutdown(void) { orv_layer_shutdown(&id_layer); }
orv_status_t orv_id_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&id_layer, sl);
}
orv_bool_t orv_id_check_initted(void) { return orv_layer_check_initted(&id_layer); }

/* ---- the option ---- */

void orv_getopt_setup_id_default_opts(orv_optset_t *optset)
{
    orv_id_auto_opts_t *o = &optset->auto_opts->id_auto_opts;
    _orv_add_optional_arg(optset, "id-winbindd-enable", 0, "use the local winbind daemon for identity mapping",
                          ORV_ARG_BOOL, 1, nullptr, nullptr, &o->id_winbindd_enable, 0, 0, ORV_FILE_LINE);
    // Attaches to the option added just above by its name, so the two strings have to agree.
    _orv_add_option_env_var(optset, "id-winbindd-enable", "ORV_ID_WINBINDD_ENABLE", ORV_FILE_LINE);
}

void orv_getopt_id_apply_auto(orv_getopt_auto_t *auto_opts)
{
    // The start reads this flag once, so the option has to be applied before orv_id_init to take
    // effect.
    orv_id_winbindd_enabled = auto_opts->id_auto_opts.id_winbindd_enable ? ORV_TRUE : ORV_FALSE;
}

orv_status_t orv_kernel_id_init(void)
{
    orv_kernel_id_opt_handler = orv_getopt_id_apply_auto;
    return ORV_OK;
}

void orv_kernel_id_shutdown(void) { orv_kernel_id_opt_handler = nullptr; }
