/*
 * Start, stop and administration of the trace facility: the layer's use
 * count and its shutdown steps, the side-data thread, the default and
 * command-line traces, reset, prego tracing, debug and shutdown spills,
 * callbacks and the client handle.
 *
 * Invariants: the real start registers its undo steps as it goes, and the
 * last stop (or a failed start) runs them newest first, so the side-data
 * thread stops only after every buffer is gone and no collector sleeps in
 * a buffer when it is destroyed.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_trace_internal.h"
#include "common/orv_trace_records.h"
#include "common/orv_time.h"

#define ORV_TRACE_POOL ORV_MEM_POOL_ID__ORV_MAIN
#define ORV_TRACE_PREGO_BUF_SIZE 4194304u
#define ORV_TRACE_PATH_BUF 4096
#define ORV_TRACE_SHUTDOWN_SPILL_MAX_ID 999u

orv_uint32_t orv_trace_default_buffer_size = 1048576;
orv_bool_t orv_trace_default_disable;
char orv_trace_spill_on_shutdown[ORV_TRACE_NAME_MAX];
char orv_trace_debug_spill_dir[ORV_TRACE_NAME_MAX] = "/var/log";

orv_trace_callback_list_t *orv_trace_callback_list;

typedef struct orv_kmem_linkage_s {
    orv_trace_buf_t *buf;
    orv_uint32_t size;
    orv_trace_dump_header_t *hdr;
} orv_kmem_linkage_t;
static orv_kmem_linkage_t orv_trace_client_handle;

/* ---- the module's use count and shutdown steps ---- */

static orv_mutex_t orv_trace_module_lock = ORV_MUTEX_INITIALIZER;
static orv_uint32_t orv_trace_module_refcount;

namespace {
struct orv_trace_step {
    void (*proc)(void *);
    void *arg;
};
} // namespace
#define ORV_TRACE_MAX_STEPS 16
static orv_trace_step orv_trace_steps[ORV_TRACE_MAX_STEPS];
static int orv_trace_nsteps;

static void orv_trace_step_add(void (*proc)(void *), void *arg)
{
    ORV_ASSERT(orv_trace_nsteps < ORV_TRACE_MAX_STEPS);
    orv_trace_steps[orv_trace_nsteps++] = {proc, arg};
}

static void orv_trace_steps_run(void)
{
    while (orv_trace_nsteps > 0) {
        orv_trace_step s = orv_trace_steps[--orv_trace_nsteps];
        s.proc(s.arg);
    }
}

/* ---- the side-data thread ---- */

static orv_thread_group_t orv_trace_thread_group;
std::atomic<orv_bool_t> orv_trace_side_thread_stop{ORV_FALSE};
static orv_uint8_t *orv_trace_staging;

static void orv_trace_side_data_thread(void *)
{
    (void)orv_trace_init_side_data_wait();
    orv_thread_group_running(&orv_trace_thread_group);
    for (;;) {
        orv_trace_wait_for_side_data();
        orv_trace_lock();
        if (orv_trace_side_thread_stop.load(std::memory_order_acquire)) {
            orv_trace_unlock();
            break;
        }
        while (orv_trace_side_data_move_one(orv_trace_staging)) {
            /* Other threads get the mutex between two side buffers. */
            orv_trace_unlock();
            orv_trace_lock();
        }
        orv_int32_t pending = orv_trace_pending_side_buf_bytes.load(std::memory_order_relaxed);
        if (pending != 0 && orv_trace_side_bufs_empty()) {
            orv_trace_pending_side_buf_bytes.store(0, std::memory_order_relaxed);
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                    "trace: reset pending_side_buf_bytes from %d to 0 to avoid side_data_insertion thread spin\n",
                    pending);
        }
        orv_trace_unlock();
    }
    orv_trace_shutdown_side_data_wait();
    orv_thread_group_done(&orv_trace_thread_group);
}

static void orv_trace_side_data_thread_stop(void *)
{
    orv_thread_group_want_shutdown(&orv_trace_thread_group);
    orv_trace_side_thread_stop.store(ORV_TRUE, std::memory_order_release);
    orv_trace_wakeup_side_data_insertion_thread();
    orv_thread_group_wait_done(&orv_trace_thread_group);
    orv_thread_group_destroy(&orv_trace_thread_group);
    orv_free(orv_trace_staging, ORV_TRACE_SIDE_BUF_MAX, ORV_TRACE_POOL);
    orv_trace_staging = nullptr;
}

static orv_status_t orv_trace_side_data_thread_start(void)
{
    orv_trace_staging = (orv_uint8_t *)orv_malloc(ORV_TRACE_SIDE_BUF_MAX, ORV_TRACE_POOL);
    if (orv_trace_staging == nullptr)
        return ORV_E_NOMEM;
    memset(orv_trace_staging, 0, ORV_TRACE_SIDE_BUF_MAX);
    orv_trace_side_thread_stop.store(ORV_FALSE, std::memory_order_release);
    orv_status_t st = orv_thread_group_init(&orv_trace_thread_group);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: cannot init kernel insertion thread group: ~E\n", st);
    } else if ((st = orv_thread_create("korvfs_trace", orv_trace_side_data_thread, nullptr, nullptr)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: cannot create kernel insertion thread: ~E\n", st);
        orv_thread_group_destroy(&orv_trace_thread_group);
    }
    if (st != ORV_OK) {
        orv_free(orv_trace_staging, ORV_TRACE_SIDE_BUF_MAX, ORV_TRACE_POOL);
        orv_trace_staging = nullptr;
        return st;
    }
    orv_thread_group_created(&orv_trace_thread_group);
    orv_thread_group_wait_running(&orv_trace_thread_group);
    return ORV_OK;
}

/* ---- the default and command-line traces (mutex held) ---- */

static void orv_trace_default_params(orv_trace_params_t *p)
{
    memset(p, 0, sizeof(*p));
    p->trace_id = ORV_TRACE_ID_DEFAULT;
    p->wrap_when_full = ORV_TRUE;
    p->size_in_bytes = orv_trace_default_buffer_size;
}

static orv_status_t orv_trace_apply_default_sets(void)
{
    int i = 0;
    for (const orv_trace_module_sets_t *d = orv_trace_default_trace_sets; d->ptms_name[0] != '\0'; d++, i++) {
        orv_trace_module_filter_t one = {1, 1, (orv_trace_module_sets_t *)d};
        orv_status_t st = orv_trace_set_filter_locked(ORV_TRACE_ID_DEFAULT, &one);
        if (st == ORV_OK)
            continue;
        orv_printf("A trace filter setting failed, %d\n", i);
        orv_trace_wishlist_destroy();
        orv_status_t dst = orv_trace_destroy_locked(orv_trace_ht_find(ORV_TRACE_ID_DEFAULT, ORV_FALSE), 1);
        if (dst != ORV_OK)
            orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                    "trace: failed to destroy default trace after filter setting failed: ~E\n", dst);
        return st;
    }
    return ORV_OK;
}

static orv_status_t orv_trace_start_default_first(void)
{
    orv_trace_params_t p;
    orv_trace_default_params(&p);
    orv_status_t st = orv_trace_create_locked(&p, nullptr, ORV_FALSE);
    return st != ORV_OK ? st : orv_trace_apply_default_sets();
}

orv_status_t _orv_trace_start_default_trace(void)
{
    orv_trace_lock();
    orv_status_t st = ORV_E_TRACE_ID_NOT_FOUND;
    if (orv_trace_ht_find(ORV_TRACE_ID_DEFAULT, ORV_FALSE) != nullptr) {
        orv_trace_params_t p;
        orv_trace_default_params(&p);
        st = orv_trace_modify_locked(&p, nullptr);
        if (st == ORV_OK)
            st = orv_trace_apply_default_sets();
    }
    orv_trace_unlock();
    return st;
}

static void orv_trace_stop_default(void)
{
    orv_trace_buf_t *buf = orv_trace_ht_find(ORV_TRACE_ID_DEFAULT, ORV_FALSE);
    ORV_ASSERT(buf != nullptr);
    orv_status_t st = orv_trace_destroy_locked(buf, 1);
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: failed to stop default trace: ~E\n", st);
    orv_trace_wishlist_destroy();
}

static orv_status_t orv_trace_start_cmd_trace(void)
{
    orv_trace_params_t p = orv_trace_cmd_opts.ptco_params;
    orv_status_t st = orv_trace_create_locked(&p, nullptr, ORV_FALSE);
    if (st == ORV_OK && orv_trace_cmd_opts.ptco_filter.ptmf_n_used != 0) {
        st = orv_trace_set_filter_locked(p.trace_id, &orv_trace_cmd_opts.ptco_filter);
        if (st != ORV_OK) {
            orv_trace_wishlist_destroy();
            orv_status_t dst = orv_trace_destroy_locked(orv_trace_ht_find(p.trace_id, ORV_FALSE), 1);
            if (dst != ORV_OK)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                        "trace: (orv_trace_start_cmd_trace failed) failed to destroy trace buffer: ~E\n", dst);
        }
    }
    return st;
}

/* ---- shutdown steps ---- */

static void orv_trace_kick_all_waiters_and_wait(void *)
{
    orv_trace_lock();
    for (int b = 0; b < ORV_TRACE_HT_BUCKETS; b++) {
        for (orv_trace_buf_t *buf = orv_trace_ht[b]; buf != nullptr; buf = buf->next) {
            if (buf->waiters == 0)
                continue;
            buf->kick_waiters = ORV_TRUE;
            buf->stop_collection = ORV_TRUE;
            orv_cond_broadcast(&buf->cond_data);
        }
    }
    bool waited = false;
    for (int b = 0; b < ORV_TRACE_HT_BUCKETS; b++) {
        for (orv_trace_buf_t *buf = orv_trace_ht[b]; buf != nullptr; buf = buf->next) {
            while (buf->waiters != 0) {
                orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "trace: Waiting for ~u waiters on trace id:~u\n", buf->waiters,
                        buf->params.trace_id);
                waited = true;
                orv_cond_wait(&buf->cond_done, &orv_trace_mutex);
            }
        }
    }
    if (waited)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "trace: All waiters returned.  Continuing shutdown...\n");
    orv_trace_unlock();
}

static void orv_trace_stop_cmd_trace(void *)
{
    orv_trace_lock();
    const orv_trace_params_t *p = &orv_trace_cmd_opts.ptco_params;
    if (orv_trace_cmd_opts.ptco_used && p->filename != nullptr) {
        orv_trace_buf_t *buf = orv_trace_ht_find(p->trace_id, ORV_FALSE);
        if (buf != nullptr && buf->params.spill_when_full) {
            orv_status_t st = orv_trace_flush_locked(buf);
            if (st != ORV_OK)
                orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "trace: id ~u: failed to completely spill %s: ~E\n",
                        p->trace_id, p->filename, st);
        }
    }
    orv_trace_unlock();
}

/* The shutdown spill name of id: "<name>.<id in three digits>". */
orv_status_t orv_trace_shutdown_spill_name(orv_uint32_t id, char *out, size_t out_size)
{
    if (id > ORV_TRACE_SHUTDOWN_SPILL_MAX_ID)
        return ORV_E_INVAL;
    return orv_sprintf(out, out_size, "%s.%03u", orv_trace_spill_on_shutdown, id);
}

static void orv_trace_destroy_all(void *)
{
    orv_trace_lock();
    for (int b = 0; b < ORV_TRACE_HT_BUCKETS; b++) {
        while (orv_trace_ht[b] != nullptr) {
            orv_trace_buf_t *buf = orv_trace_ht[b];
            orv_trace_ht[b] = buf->next;
            orv_trace_ht_count--;
            orv_uint32_t id = buf->params.trace_id;
            if (orv_trace_spill_on_shutdown[0] != '\0' && buf->params.wrap_when_full && !buf->params.spill_when_full) {
                if (id > ORV_TRACE_SHUTDOWN_SPILL_MAX_ID) {
                    orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                            "trace: trace id ~u too big to form name of shutdown time buffer, max expected == ~u\n", id,
                            ORV_TRACE_SHUTDOWN_SPILL_MAX_ID);
                } else {
                    size_t n = strlen(orv_trace_spill_on_shutdown) + 8;
                    char *name = (char *)orv_malloc(n, ORV_TRACE_POOL);
                    if (name == nullptr) {
                        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: shutdown time buffer spilling malloc failure\n",
                                id);
                    } else {
                        orv_trace_empty_side_buf(buf);
                        orv_status_t st = orv_trace_shutdown_spill_name(id, name, n);
                        if (st == ORV_OK)
                            st = orv_trace_spill_oneoff(buf, name);
                        if (st != ORV_OK)
                            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: shutdown time buffer spilling failed, ~E\n",
                                    id, st);
                        orv_free(name, n, ORV_TRACE_POOL);
                    }
                }
            }
            orv_status_t st = orv_trace_destroy_locked(buf, 0);
            if (st != ORV_OK)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: failed to destroy trace ~u at shutdown time: ~E\n", id, st);
        }
    }
    orv_trace_wishlist_destroy();
    orv_trace_version_string_reset();
    orv_trace_prego_mode = ORV_FALSE;
    orv_trace_unlock();
    while (orv_trace_callback_list != nullptr) {
        orv_trace_callback_list_t *c = orv_trace_callback_list;
        orv_trace_callback_list = c->next;
        orv_free(c, sizeof(*c), ORV_TRACE_POOL);
    }
    orv_trace_module_registry = nullptr;
}

static void orv_trace_ctxid_stop(void *) { orv_thread_ctxid_shutdown(); }

/* ---- start and stop ---- */

/* Starts of the writer's state not yet undone (trace lock): a start
 * while the facility runs leaves its table and buffers as they are. */
static orv_uint32_t orv_trace_common_users;

orv_status_t orv_trace_common_init(void)
{
    orv_trace_lock();
    if (orv_trace_common_users++ != 0 || orv_trace_initted.load(std::memory_order_acquire)) {
        orv_trace_unlock();
        return ORV_OK;
    }
    memset(orv_trace_ht, 0, sizeof(orv_trace_ht));
    orv_trace_ht_count = 0;
    orv_trace_next_auto_id = ORV_TRACE_ID_AUTO_FIRST;
    orv_trace_side_buf_list = nullptr;
    orv_trace_pending_side_buf_bytes.store(0, std::memory_order_relaxed);
    orv_trace_side_buf_insertion_errors = 0;
    orv_trace_prego_mode = ORV_FALSE;
    orv_trace_module_registry = nullptr;
    orv_trace_wishlist = nullptr;
    __atomic_store_n(&orv_trace_enabled, 0, __ATOMIC_RELAXED);
    memset(&orv_trace_sync_call_ctrl, 0, sizeof(orv_trace_sync_call_ctrl));
    memset(&orv_trace_mod_comint, 0, sizeof(orv_trace_mod_comint));
    orv_trace_unlock();
    return ORV_OK;
}

void orv_trace_common_shutdown(void)
{
    orv_trace_lock();
    if (orv_trace_common_users > 0)
        orv_trace_common_users--;
    bool last = orv_trace_common_users == 0;
    orv_trace_unlock();
    /* The last stop gives back the version string a program set, also
     * when the program never started the trace layer. */
    if (last)
        orv_trace_version_string_reset();
}

static orv_status_t orv_trace_real_init(void)
{
    ORV_ASSERT(orv_trace_module_registry == ((void *)0));
    ORV_ASSERT(orv_trace_enabled == 0);
    orv_status_t st = orv_thread_ctxid_init();
    if (st != ORV_OK)
        return st;
    orv_trace_step_add(orv_trace_ctxid_stop, nullptr);
    if ((st = orv_trace_side_data_thread_start()) != ORV_OK)
        return st;
    orv_trace_step_add(orv_trace_side_data_thread_stop, nullptr);
    orv_trace_initted.store(ORV_TRUE, std::memory_order_release);

    orv_trace_lock();
    bool default_started = false;
    if (!orv_trace_default_disable) {
        if ((st = orv_trace_start_default_first()) != ORV_OK) {
            orv_trace_unlock();
            return st;
        }
        default_started = true;
    }
    if (orv_trace_cmd_opts.ptco_used && (st = orv_trace_start_cmd_trace()) != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "trace: failed to start trace from command line: ~E\n", st);
        if (default_started)
            orv_trace_stop_default();
        orv_trace_unlock();
        return st;
    }
    orv_trace_unlock();

    orv_trace_step_add(orv_trace_destroy_all, nullptr);
    orv_trace_step_add(orv_trace_stop_cmd_trace, nullptr);
    st = orv_trace_module_control_create("sync_call", &orv_trace_sync_call_ctrl);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "trace: failed to create sync_call trace set: ~E\n", st);
        return st;
    }
    orv_trace_step_add(orv_trace_module_control_destroy_auto, &orv_trace_sync_call_ctrl);
    orv_trace_sync_call_log_toggle_arm();
    if ((st = orv_trace_module_control_create("comint", &orv_trace_mod_comint)) != ORV_OK)
        return st;
    orv_trace_step_add(orv_trace_module_control_destroy_auto, &orv_trace_mod_comint);
    orv_trace_step_add(orv_trace_kick_all_waiters_and_wait, nullptr);
    return ORV_OK;
}

orv_status_t orv_trace_init(void)
{
    orv_status_t st = ORV_OK;
    orv_mutex_lock(&orv_trace_module_lock);
    if (orv_trace_module_refcount == 0) {
        st = orv_trace_real_init();
        if (st != ORV_OK) {
            orv_trace_steps_run();
            orv_trace_initted.store(ORV_FALSE, std::memory_order_release);
        }
    }
    if (st == ORV_OK)
        orv_trace_module_refcount++;
    orv_mutex_unlock(&orv_trace_module_lock);
    return st;
}

void orv_trace_shutdown(void)
{
    orv_mutex_lock(&orv_trace_module_lock);
    if (orv_trace_module_refcount > 0 && --orv_trace_module_refcount == 0) {
        orv_trace_steps_run();
        orv_trace_initted.store(ORV_FALSE, std::memory_order_release);
    }
    orv_mutex_unlock(&orv_trace_module_lock);
}

void orv_trace_shutdown_auto(void *) { orv_trace_shutdown(); }

orv_bool_t orv_trace_is_initted(void) { return orv_trace_initted.load(std::memory_order_acquire); }

orv_bool_t orv_trace_check_initted(void)
{
    orv_mutex_lock(&orv_trace_module_lock);
    orv_bool_t on = orv_trace_module_refcount != 0;
    orv_mutex_unlock(&orv_trace_module_lock);
    return on;
}

/* ---- administration ---- */

static bool orv_trace_started_for_admin(void) { return orv_trace_initted.load(std::memory_order_acquire); }

void orv_trace_default_buffer_size_grow(orv_uint64_t new_size)
{
    orv_uint32_t size = (orv_uint32_t)new_size;
    orv_trace_lock();
    if (orv_trace_default_disable || size <= orv_trace_default_buffer_size) {
        orv_trace_unlock();
        return;
    }
    orv_trace_buf_t *buf = orv_trace_ht_find(ORV_TRACE_ID_DEFAULT, ORV_FALSE);
    if (buf != nullptr) {
        auto *area = (orv_uint8_t *)orv_malloc(size, ORV_TRACE_POOL);
        if (area == nullptr) {
            orv_trace_unlock();
            return;
        }
        memset(area, 0, size);
        orv_uint32_t n = orv_trace_copy_oldest(buf, area, buf->bytes_in_use);
        orv_free(buf->buf, buf->params.size_in_bytes, ORV_TRACE_POOL);
        buf->buf = area;
        buf->params.size_in_bytes = size;
        buf->endptr = area + size;
        buf->bytes_in_use = n;
        buf->bufptr = area + (n == size ? 0 : n);
        ORV_ASSERT((buf->bufptr >= buf->buf) && (buf->bufptr < buf->endptr));
    }
    orv_trace_default_buffer_size = size;
    orv_trace_unlock();
}

orv_status_t orv_trace_reset(void)
{
    orv_status_t first = orv_trace_flush_all_checked();
    orv_trace_lock();
    orv_trace_prego_mode = ORV_FALSE;
    for (orv_trace_module_control_t *m = orv_trace_module_registry; m != nullptr; m = m->tmc_next)
        if (!(strcmp(m->tmc_name, "mc_heartbeat") == 0 && m->tmc_id == ORV_TRACE_ID_HEARTBEAT))
            orv_trace_module_detach(m);
    orv_trace_wishlist_destroy();
    for (int b = 0; b < ORV_TRACE_HT_BUCKETS; b++) {
        orv_trace_buf_t *buf = orv_trace_ht[b];
        while (buf != nullptr) {
            orv_trace_buf_t *next = buf->next;
            if (buf->params.trace_id != ORV_TRACE_ID_HEARTBEAT) {
                orv_uint32_t id = buf->params.trace_id;
                orv_status_t st = orv_trace_destroy_locked(buf, 1);
                if (st != ORV_OK) {
                    orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "debug: trace_reset could not destroy trace buffer ~u: ~E ~S\n",
                            id, st, nullptr);
                    if (first == ORV_OK)
                        first = st;
                }
            }
            buf = next;
        }
    }
    orv_status_t st = orv_trace_start_default_first();
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "debug: trace_reset could not restart default tracing: ~E ~S\n", st, nullptr);
        if (first == ORV_OK)
            first = st;
    }
    orv_trace_unlock();
    return first;
}

/* A file-name component from a request: no directory separators and no
 * "..", so that it cannot leave the directory it is put in. */
static bool orv_trace_name_component_ok(const char *s)
{
    return strchr(s, '/') == nullptr && strstr(s, "..") == nullptr;
}

namespace {
struct orv_trace_prego_extra {
    const char *module;
    const char *sets;
};
const orv_trace_prego_extra orv_trace_prego_normal[] = {{"fmm", "prego"}, {"rmm", "prego"}, {"smm", "prego"}};
const orv_trace_prego_extra orv_trace_prego_reduced[] = {
    {"fmm", "prego-reduced"}, {"rmm", "prego-reduced"}, {"smm", "def"}};
} // namespace

/* Attaches the default sets (but the extra list's modules) and the extra
 * list to trace 3. Mutex held. */
static orv_status_t orv_trace_prego_filters(orv_uint32_t prego_set)
{
    const orv_trace_prego_extra *extra = prego_set == 1 ? orv_trace_prego_reduced : orv_trace_prego_normal;
    for (const orv_trace_module_sets_t *d = orv_trace_default_trace_sets; d->ptms_name[0] != '\0'; d++) {
        bool in_extra = false;
        for (int i = 0; i < 3; i++)
            in_extra |= strcmp(extra[i].module, d->ptms_name) == 0;
        if (in_extra)
            continue;
        orv_trace_module_filter_t one = {1, 1, (orv_trace_module_sets_t *)d};
        orv_status_t st = orv_trace_set_filter_locked(ORV_TRACE_ID_PREGO, &one);
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "debug: cannot add filter set %s to prego traces: ~E ~S\n", d->ptms_name,
                    st, nullptr);
            return st;
        }
    }
    for (int i = 0; i < 3; i++) {
        orv_trace_module_sets_t e;
        memset(&e, 0, sizeof(e));
        strcpy(e.ptms_name, extra[i].module);
        char text[32];
        strcpy(text, extra[i].sets);
        orv_status_t st = orv_trace_string_to_sets(extra[i].module, text, &e.ptms_sets);
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                    "debug: cannot convert module \"%s\" set \"%s\" to internal representation: ~E ~S\n",
                    extra[i].module, extra[i].sets, st, nullptr);
            return st;
        }
        orv_trace_module_filter_t one = {1, 1, &e};
        st = orv_trace_set_filter_locked(ORV_TRACE_ID_PREGO, &one);
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "debug: cannot add filter set %s to prego traces: ~E ~S\n",
                    extra[i].module, st, nullptr);
            return st;
        }
    }
    return ORV_OK;
}

static orv_status_t orv_trace_prego_locked(const char *dir, const char *prefix, orv_uint32_t prego_set, char *name)
{
    orv_trace_buf_t *old = orv_trace_ht_find(ORV_TRACE_ID_PREGO, ORV_FALSE);
    if (old != nullptr) {
        if (old->params.spill_when_full && !old->params.spill_non_buf) {
            orv_status_t fst = orv_trace_flush_locked(old);
            if (fst != ORV_OK)
                orv_log(ORV_LOG_WARNING, ORV_LOG_NONE,
                        "debug: orv_trace_prego cannot spill pre-existing trace buffer ~u: ~E ~S\n", ORV_TRACE_ID_PREGO,
                        fst, nullptr);
        }
        orv_trace_disable_locked(ORV_TRACE_ID_PREGO);
        orv_status_t st = orv_trace_destroy_locked(old, 1);
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "debug: orv_trace_prego cannot destroy trace id ~u: ~E ~S\n",
                    ORV_TRACE_ID_PREGO, st, nullptr);
            return st;
        }
    }
    orv_status_t st = orv_trace_file_mkpath(dir);
    if (st != ORV_OK && st != ORV_E_FILEIO_EXISTS) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "debug: orv_trace_prego cannot create path \"%s\": ~E ~S\n", dir, st,
                nullptr);
        return st;
    }
    orv_timespec_t now;
    orv_trace_gettime_proc(&now);
    orv_uint32_t pid = (orv_uint32_t)orv_sys_getpid();
    st = ORV_E_FILEIO_EXISTS;
    for (orv_uint32_t n = 0; n < 100 && st == ORV_E_FILEIO_EXISTS; n++) {
        st = orv_sprintf(name, ORV_TRACE_PATH_BUF, "%s%c%s.~u.~u.~u.tr", dir, '/', prefix, now.ts_sec, pid, n);
        if (st != ORV_OK)
            return st;
        orv_trace_file_t *fh = nullptr;
        st = orv_trace_file_open(name, ORV_TRACE_FILE_EXCLUSIVE, &fh);
        if (st == ORV_OK)
            (void)orv_trace_file_close(&fh);
    }
    if (st == ORV_E_FILEIO_EXISTS)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "debug: orv_trace_prego cannot create unique filename: ~E\n", st);
    if (st != ORV_OK)
        return st;
    orv_trace_params_t p;
    memset(&p, 0, sizeof(p));
    p.trace_id = ORV_TRACE_ID_PREGO;
    p.size_in_bytes = ORV_TRACE_PREGO_BUF_SIZE;
    p.spill_when_full = ORV_TRUE;
    p.filename = name;
    st = orv_trace_modify_locked(&p, nullptr);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "debug: cannot create prego filter: ~E ~S\n", st, nullptr);
        return st;
    }
    if ((st = orv_trace_prego_filters(prego_set)) != ORV_OK)
        return st;
    orv_trace_prego_mode = ORV_TRUE;
    orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "debug: prego tracing activated to %s\n", name);
    return ORV_OK;
}

orv_status_t orv_trace_prego(const char *dir, const char *prefix, orv_uint32_t prego_set)
{
    if (dir == nullptr || dir[0] == '\0') {
        orv_status_t st = orv_trace_reset();
        if (st == ORV_OK)
            orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "debug: prego tracing deactivated\n");
        return st;
    }
    if (!orv_trace_started_for_admin())
        return ORV_E_NOT_INITTED;
    if (prefix == nullptr || !orv_trace_name_component_ok(prefix))
        return ORV_E_INVAL;
    char *name = (char *)orv_malloc(ORV_TRACE_PATH_BUF, ORV_TRACE_POOL);
    if (name == nullptr)
        return ORV_E_NOMEM;
    memset(name, 0, ORV_TRACE_PATH_BUF);
    orv_trace_lock();
    orv_status_t st = orv_trace_prego_locked(dir, prefix, prego_set, name);
    orv_trace_unlock();
    orv_free(name, ORV_TRACE_PATH_BUF, ORV_TRACE_POOL);
    return st;
}

orv_status_t orv_trace_prego_request(const char *dir, const char *prefix, orv_uint32_t prego_set,
                                     orv_bool_t privileged)
{
    if (dir != nullptr && dir[0] != '\0' && !privileged)
        return ORV_E_NOT_SUPERUSER;
    return orv_trace_prego(dir, prefix, prego_set);
}

orv_status_t _orv_trace_debug_spill(orv_uint32_t id, const char *tag, const char *, int)
{
    if (!orv_trace_started_for_admin())
        return ORV_E_NOT_INITTED;
    if (tag == nullptr)
        tag = "unspecified";
    orv_trace_lock();
    orv_trace_buf_t *buf = orv_trace_ht_find(id, ORV_FALSE);
    orv_status_t st = ORV_OK;
    char *name = nullptr;
    if (buf == nullptr) {
        st = ORV_E_TRACE_ID_NOT_FOUND;
    } else if (buf->params.spill_when_full) {
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "trace: trace ID ~u is already a spill file\n", id);
        st = ORV_E_INVAL;
    } else if (!orv_trace_name_component_ok(tag)) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: refusing debug spill tag \"%s\"\n", id, tag);
        st = ORV_E_INVAL;
    } else if ((name = (char *)orv_malloc(ORV_TRACE_PATH_BUF, ORV_TRACE_POOL)) == nullptr) {
        st = ORV_E_NOMEM;
    } else {
        memset(name, 0, ORV_TRACE_PATH_BUF);
        orv_timespec_t now;
        orv_trace_gettime_proc(&now);
        st = orv_sprintf(name, ORV_TRACE_PATH_BUF, "%s/debug_trace_spill.%s.~T.tr", orv_trace_debug_spill_dir, tag,
                         &now);
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "trace: id ~u: failed to create name for spill file with tag %s: ~E\n",
                    id, tag, st);
        } else {
            orv_trace_empty_side_buf(buf);
            st = orv_trace_spill_oneoff(buf, name);
            if (st != ORV_OK)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                        "trace: id ~u: could not spill buffer debug spill to spill file %s: ~E\n", id, name, st);
        }
        orv_free(name, ORV_TRACE_PATH_BUF, ORV_TRACE_POOL);
    }
    orv_trace_unlock();
    return st;
}

void _orv_trace_set_spill_file_limits(orv_uint64_t max_spill_file_size, orv_uint64_t min_partition_free)
{
    orv_trace_lock();
    orv_trace_prego_max_spill_file_size =
        max_spill_file_size != 0 ? max_spill_file_size : ORV_TRACE_PREGO_MAX_SPILL_FILE_SIZE_DEFAULT;
    orv_trace_prego_min_partition_free =
        min_partition_free != 0 ? min_partition_free : ORV_TRACE_PREGO_MIN_PARTITION_FREE_DEFAULT;
    orv_trace_unlock();
}

void orv_trace_register_callback(orv_trace_callback_fn_t fn)
{
    auto *c = (orv_trace_callback_list_t *)orv_malloc(sizeof(orv_trace_callback_list_t), ORV_TRACE_POOL);
    if (c == nullptr) {
        orv_printf("Error while allocating memory for trace\n");
        return;
    }
    c->callback_fn = fn;
    c->next = nullptr;
    orv_trace_callback_list_t **pp = &orv_trace_callback_list;
    while (*pp != nullptr)
        pp = &(*pp)->next;
    *pp = c;
}

void orv_trace_execute_callback(orv_trace_callback_type_t type, orv_uint32_t id)
{
    for (orv_trace_callback_list_t *c = orv_trace_callback_list; c != nullptr; c = c->next)
        c->callback_fn(type, id);
}

orv_status_t _orv_trace_create_client_handle(orv_trace_module_control_t *tmc)
{
    orv_trace_dump_header_t *hdr = nullptr;
    orv_uint32_t size = 0;
    orv_status_t st = orv_trace_dump_header_put(nullptr, nullptr, 0, ORV_FALSE, &size, &hdr);
    if (st != ORV_OK)
        return ORV_E_NOMEM;
    orv_trace_client_handle.hdr = hdr;
    orv_trace_client_handle.size = size;
    orv_trace_lock();
    orv_trace_client_handle.buf = orv_trace_ht_find(orv_trace_module_id(tmc), ORV_FALSE);
    orv_trace_unlock();
    return ORV_OK;
}

void _orv_trace_destroy_client_handle(void)
{
    if (orv_trace_client_handle.hdr != nullptr)
        orv_free(orv_trace_client_handle.hdr, orv_trace_client_handle.size, ORV_TRACE_POOL);
    memset(&orv_trace_client_handle, 0, sizeof(orv_trace_client_handle));
}

#undef ORV_TRACE_POOL
