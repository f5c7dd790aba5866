/*
 * The manager-log module: its start and stop, the handle list and the
 * three freelists (handles, record requests, size checks), the "mgr_log"
 * trace control, and the seams the tests replace.
 */
#include <string.h>

#include "common/orv_delay.h"
#include "common/orv_fileio.h"
#include "common/orv_freelist.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_sys_thread.h"
#include "common/orv_timeout.h"
#include "common/orv_timeout_clock.h"
#include "common/orv_trace.h"
#include "common/orv_trace_module.h"
#include "debug/orv_debug_data.h"
#include "mem_sizing/orv_mem_sizing.h"
#include "mgr/common/orv_mgr_ft.h"
#include "mgr/common/orv_mgr_log_check.h"
#include "mgr/common/orv_mgr_log_int.h"
#include "mgr/common/orv_mgr_log_open.h"
#include "mgr/common/orv_mgr_unit.h"
#include "mgr/common/orv_mgr_unit_module.h"

orv_mutex_t orv_mgr_log_lock;
orv_mgr_log_hndl_t *orv_mgr_log_hndl_list;
orv_freelist_t *orv_mgr_log_hndl_freelist;
orv_freelist_t *orv_mgr_log_req_freelist;
orv_freelist_t *orv_mgr_log_check_freelist;
orv_trace_module_control_t orv_mgr_log_trace_ctrl;

namespace {

void sleep_ms(orv_uint32_t ms)
{
    orv_timespec_t span = {(orv_timespec_sec_t)(ms / 1000), (orv_timespec_nsec_t)(ms % 1000) * 1000000};
    orv_sys_ts_delay(&span, ORV_FALSE);
}

void yield_default(void) { orv_sys_thread_yield(); }

/* The first use's memory sizing; absent means none. */
orv_mem_sizing_effective_t pending_sizing;
orv_bool_t pending_has_sizing;
orv_mem_sizing_effective_t module_sizing;
orv_bool_t module_has_sizing;

orv_shutdown_list_t *module_sl;

orv_status_t make_freelist(size_t size, const char *name, orv_freelist_t **fl, orv_shutdown_list_t *sl)
{
    if (orv_freelist_create(0, size, 0, 4, ORV_MEM_POOL_ID__ORV_MAIN, nullptr, nullptr, nullptr, 0, fl) != ORV_OK) {
        *fl = nullptr;
        return ORV_E_NOMEM;
    }
    orv_status_t st = orv_shutdown_freelist(sl, nullptr, fl);
    if (st != ORV_OK)
        return st;
    _orv_debug_data_freelist_stats_register_name_warn("mgr_log", ORV_FILE_LINE, *fl, name, sl);
    return ORV_OK;
}

void list_check(void *)
{
    orv_mutex_lock(&orv_mgr_log_lock);
    for (orv_mgr_log_hndl_t *h = orv_mgr_log_hndl_list; h != nullptr; h = h->next)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr_log: log of ~M still open at shutdown\n", &h->stream_id.mgr_id);
    orv_mgr_log_hndl_list = nullptr;
    orv_mutex_unlock(&orv_mgr_log_lock);
}

orv_status_t real_init(void)
{
    orv_status_t st = orv_shutdown_list_create(0, &module_sl);
    if (st != ORV_OK)
        return st;
    orv_shutdown_list_t *sl = module_sl;
    module_has_sizing = pending_has_sizing;
    if (module_has_sizing)
        module_sizing = pending_sizing;
    if ((st = orv_mgr_unit_init_on_shutdown_list(nullptr, sl)) == ORV_OK && (st = orv_fileio_init_on_shutdown_list(sl)) == ORV_OK &&
        (st = orv_kern_log_init_on_shutdown_list(sl)) == ORV_OK &&
        (st = make_freelist(sizeof(orv_mgr_log_hndl_t), "orv_mgr_log_hndl_freelist", &orv_mgr_log_hndl_freelist, sl)) ==
            ORV_OK &&
        (st = make_freelist(sizeof(orv_mgr_log_req_t) > orv_mgr_log_open_req_size() ? sizeof(orv_mgr_log_req_t)
                                                                                    : orv_mgr_log_open_req_size(),
                            "orv_mgr_log_req_freelist", &orv_mgr_log_req_freelist, sl)) == ORV_OK &&
        (st = make_freelist(orv_mgr_log_check_rec_size(), "orv_mgr_log_check_freelist", &orv_mgr_log_check_freelist,
                            sl)) == ORV_OK &&
        (st = orv_mutex_init_on_shutdown_list(&orv_mgr_log_lock, sl)) == ORV_OK) {
        orv_mgr_log_hndl_list = nullptr;
        st = orv_shutdown_proc(sl, nullptr, list_check, nullptr);
    }
    if (st == ORV_OK && (st = orv_layer_start_on(sl, orv_trace_init, orv_trace_shutdown)) == ORV_OK &&
        (st = orv_trace_module_control_create("mgr_log", &orv_mgr_log_trace_ctrl)) == ORV_OK)
        st = orv_shutdown_proc(sl, nullptr, orv_trace_module_control_destroy_auto, &orv_mgr_log_trace_ctrl);
    if (st == ORV_OK)
        st = orv_timeout_init_on_shutdown_list(sl);
    if (st != ORV_OK) {
        orv_shutdown_list_run(sl, 0);
        module_sl = nullptr;
    }
    return st;
}

void real_shutdown(void)
{
    orv_shutdown_list_t *sl = module_sl;
    module_sl = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

void shutdown_auto(void *) { orv_mgr_log_shutdown(); }

orv_layer_t mgr_log_layer =
    ORV_LAYER_INITIALIZER("orv_mgr_log_init", "orv_mgr_log_shutdown", real_init, real_shutdown, shutdown_auto);

void stage_sizing(const orv_mem_sizing_effective_t *sizing)
{
    orv_sys_mutex_lock(&mgr_log_layer.module_lock);
    pending_has_sizing = sizing != nullptr;
    if (sizing != nullptr)
        pending_sizing = *sizing;
    orv_sys_mutex_unlock(&mgr_log_layer.module_lock);
}

} // namespace

void (*orv_mgr_log_sleep_proc)(orv_uint32_t ms) = sleep_ms;
void (*orv_mgr_log_yield_proc)(void) = yield_default;
orv_status_t (*orv_mgr_log_unit_check_proc)(orv_mgr_unit_t *unit) = orv_mgr_unit_check_live;

orv_status_t orv_mgr_log_init(const orv_mem_sizing_effective_t *sizing)
{
    stage_sizing(sizing);
    return orv_layer_init(&mgr_log_layer);
}
void orv_mgr_log_shutdown(void) { orv_layer_shutdown(&mgr_log_layer); }
orv_status_t orv_mgr_log_init_on_shutdown_list(const orv_mem_sizing_effective_t *sizing, orv_shutdown_list_t *sl)
{
    stage_sizing(sizing);
    return orv_layer_init_on_shutdown_list(&mgr_log_layer, sl);
}
orv_bool_t orv_mgr_log_initted(void) { return orv_layer_check_initted(&mgr_log_layer); }

orv_uint32_t orv_mgr_log_handle_count(void)
{
    orv_uint32_t n = 0;
    orv_mutex_lock(&orv_mgr_log_lock);
    for (orv_mgr_log_hndl_t *h = orv_mgr_log_hndl_list; h != nullptr; h = h->next)
        n++;
    orv_mutex_unlock(&orv_mgr_log_lock);
    return n;
}

orv_mgr_log_req_t *orv_mgr_log_req_get(void)
{
    auto *req = static_cast<orv_mgr_log_req_t *>(orv_freelist_get(orv_mgr_log_req_freelist));
    if (req != nullptr)
        memset(req, 0, sizeof(*req));
    return req;
}

void orv_mgr_log_req_put(orv_mgr_log_req_t *req)
{
    if (req != nullptr)
        orv_freelist_put(orv_mgr_log_req_freelist, req);
}

void orv_mgr_log_hndl_link(orv_mgr_log_hndl_t *h)
{
    orv_mutex_lock(&orv_mgr_log_lock);
    h->prev = nullptr;
    h->next = orv_mgr_log_hndl_list;
    if (h->next != nullptr)
        h->next->prev = h;
    orv_mgr_log_hndl_list = h;
    h->flags |= ORV_MGR_LOG_HNDL_F_LISTED;
    orv_mutex_unlock(&orv_mgr_log_lock);
}

void orv_mgr_log_hndl_unlink(orv_mgr_log_hndl_t *h)
{
    orv_mutex_lock(&orv_mgr_log_lock);
    ORV_ASSERT((h->flags & ORV_MGR_LOG_HNDL_F_LISTED) != 0);
    orv_bool_t found = ORV_FALSE;
    for (orv_mgr_log_hndl_t *p = orv_mgr_log_hndl_list; p != nullptr; p = p->next)
        if (p == h) {
            found = ORV_TRUE;
            break;
        }
    ORV_ASSERT(found);
    if (h->prev != nullptr)
        h->prev->next = h->next;
    else
        orv_mgr_log_hndl_list = h->next;
    if (h->next != nullptr)
        h->next->prev = h->prev;
    h->prev = h->next = nullptr;
    h->flags &= ~ORV_MGR_LOG_HNDL_F_LISTED;
    orv_mutex_unlock(&orv_mgr_log_lock);
}

char *orv_mgr_log_path_alloc(void)
{
    return static_cast<char *>(orv_malloc_zero(ORV_MGR_FT_PATH_MAX, ORV_MEM_POOL_ID__ORV_MAIN));
}

void orv_mgr_log_path_free(char *path)
{
    if (path != nullptr)
        orv_free(path, ORV_MGR_FT_PATH_MAX, ORV_MEM_POOL_ID__ORV_MAIN);
}

orv_uint32_t orv_mgr_log_secs_since(const orv_timespec_t *start)
{
    orv_timespec_t now;
    orv_timeout_gettime(&now);
    return orv_timespec_diff_secs_nowrap(start, &now);
}
