/*
 * The file-manager lookup engine (states 660-672): the lookup with its
 * piggybacked read capability, the capability alone when only it failed,
 * the child installed under its wait queue, then statahead over the
 * cached pages after the found entry.
 */
#include "fs/client/orv_fs_client_llapi_dir_fmlookup.h"

#include <cstring>

#include "common/orv_error.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_cap_fetch.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_llapi.h"
#include "fs/client/orv_fs_client_llapi_attrib_acquire.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_dir_format.h"
#include "fs/client/orv_fs_client_llapi_dir_pages.h"
#include "fs/client/orv_fs_client_llapi_realm.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "storage/sm/common/orv_sm_attr_mem.h"

namespace {

enum : orv_uint32_t {
    // The frame's slots by role. The caller must have set the directory before the engine starts,
    // as it is used without a null check; the engine fills the child slot itself.
    SLOT_CHILD = ORV_FS_CLIENT_ORVNODE_TO,
    LOOKUP_SLOT_DIR = ORV_FS_CLIENT_ORVNODE_TP,
    LOOKUP_CALL_FLAGS = 2,
    // The unit of statahead. Offsets are rounded down with PAGE - 1 as a mask, so this has to stay
    // a power of two.
    PAGE = 4096,
    /* The piggybacked request's fixed words. */
    RCAP_FLAGS = 309,
    RCAP_CB_TYPE = 2,
    RCAP_BREAK_VERSION = 5,
    /* Orvnode lookup flag of the Linux glue's lookups. */
    NODE_LOOKUP_FLAG = 0x400,
    // A capability status that no plain resend answers: the engine cancels the directory's
    // callbacks and starts the whole lookup again.
    AWOL = 14012,
};

// Takes a null node, which is then traced without an object id.
void lookup_trace(orv_uint32_t msg, const orv_fs_client_cache_orvnode_t *node, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_DIR_FILE,
                        orv_fs_client_trace_insert__type_data_64_impl(msg, node != nullptr ? &node->obj_id : nullptr,
                                                                      a, b));
}

orv_sec_creds_t *creds_of(orv_fs_client_packed_args_t *pa)
{
    return pa->ucreds != nullptr ? pa->ucreds->creds : nullptr;
}

/* The capability's own status: a success without an agreed version is
 * 6793. */
orv_status_t rcap_status(const orv_fm_obj_get_r_capability_res_t *r)
{
    // A failing status passes through unchanged and zero is looked at only on success, so a real
    // error such as 14012 is not hidden behind 6793.
    return r->status == ORV_OK && r->zero == 0 ? ORV_FS_CLIENT_E_RPC_VERSION : r->status;
}

// The flag makes a second call a no-op. The coherent insert consumes the handle itself, so the
// engine clears handle_held before that call and nothing here drops it twice.
void drop_handle(orv_fs_client_llapi_dir_fmlookup_t *g)
{
    if (g->handle_held) {
        orv_fs_client_callback_handler_drop_handle_from_parent(&g->bucket, ORV_FALSE);
        g->handle_held = 0;
    }
}

// Frees the reply before the attribute set because rcap_res.attrs points into attr_set. It can run
// on each exit path, even before a request was prepared: the entry point zeroes rcap_res and
// clears attr_set_live.
void free_results(orv_fs_client_llapi_dir_fmlookup_t *g)
{
    orv_fm_obj_get_r_capability_res_free(&g->rcap_res);
    if (g->attr_set_live) {
        orv_sm_attr_set_free(&g->attr_set);
        g->attr_set_live = 0;
    }
}

// Nulls the slot with the release, so that a later failure does not drop the same reference again
// and the caller finds no child after an error.
void release_child(orv_fs_client_packed_args_t *pa)
{
    if (pa->common.orvnodes[SLOT_CHILD] != nullptr) {
        orv_fs_client_cache_orvnode_shared_release(pa->common.orvnodes[SLOT_CHILD]);
        pa->common.orvnodes[SLOT_CHILD] = nullptr;
    }
}

// The wait record lives in g and is queued on the child, so this must run while the child is still
// referenced. With waitq_held clear, child is not touched.
void lookup_leave_waitq(orv_fs_client_llapi_dir_fmlookup_t *g, orv_fs_client_cache_orvnode_t *child)
{
    if (g->waitq_held) {
        orv_fs_client_waitq_alert_waiters(&child->waitq_holder, ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET, &g->waitq);
        g->waitq_held = 0;
    }
}

/* Whether the child's parent list (when the reply has one) names dir: a
 * child renamed away while the lookup ran does not. */
bool names_parent(const orv_sm_attr_set_t *set, const orv_stor_obj_id_t *dir)
{
    // No list, another version of it or an empty one is no evidence of a rename, so the child is
    // accepted.
    if (set->type != ORV_STOR_OBJ_TYPE_OBJ || set->u.obj.fs_parent_info_vers != 1 ||
        set->u.obj.fs_parent_info.v1 == nullptr || set->u.obj.fs_parent_info.v1->n_used == 0)
        return true;
    // One match is enough, as a child may have several parents: with parents 7 and 9 in the list,
    // directory 9 is accepted and directory 5 is not.
    const orv_dynamic_array_t *list = set->u.obj.fs_parent_info.v1;
    const auto *e = static_cast<const orv_fs_parent_info_attr_t *>(list->items);
    for (orv_uint32_t i = 0; i < list->n_used; i++)
        if (e[i].parent_info.obj_id.obj_id == dir->obj_id)
            return true;
    return false;
}

/* Whether an answer that could not be installed may start the lookup
 * again: a manager that keeps answering so (a parent list that never
 * names the directory) ends it with 6901 instead of a loop. */
orv_status_t restart(orv_fs_client_llapi_dir_fmlookup_t *g)
{
    // The count is raised before the test: restarts 1 to 10 return ORV_OK and the eleventh ends
    // the lookup. Only the entry point resets it, so it survives the passes through the START
    // state.
    if (++g->restarts <= ORV_FS_CLIENT_FMLOOKUP_MAX_RESTARTS)
        return ORV_OK;
    ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__dir_lookup__retry_exceeded);
    return ORV_FS_CLIENT_E_RPC_RETRIES;
}

/* The statahead trigger of a found entry: whether a page is to be parsed. */
orv_status_t statahead_trigger(orv_fs_client_llapi_dir_fmlookup_t *g,
                               orv_fs_client_cache_orvnode_t *dir)
{
    // The level is read without a lock and may change at any time; 0 turns statahead off.
    // statahead_page reads it again for its own bound.
    const orv_uint32_t sa_pages =
        dir->mountpoint != nullptr ? __atomic_load_n(&dir->mountpoint->statahead_level, __ATOMIC_RELAXED) : 0;
    if (sa_pages == 0 || !(g->flags & ORV_FS_CLIENT_FMLOOKUP_FLAG_LARGE_DIR) ||
        !(g->res.val4 & ORV_FS_CLIENT_FMLOOKUP_OFFSET_VALID))
        return ORV_OK;
    // The outcome of this function is sa_pending, not the status, which is ORV_OK on each path: a
    // statahead that cannot start must not fail a lookup that succeeded.
    const orv_uint64_t off = g->res.val1;
    orv_spinlock_lock(&dir->spinlock);
    // search_position is where the next statahead begins, shared by the lookups in this directory
    // under its spinlock. An entry before it lies in pages already passed, so there is nothing to
    // do.
    if (off < dir->u.dir.search_position) {
        orv_spinlock_unlock(&dir->spinlock);
        ORV_FS_CLIENT_OPSTAT_INC(op__dir_fmlookup_statahead_skip);
        return ORV_OK;
    }
    // Moves the shared position forward only, to the start of the entry's page. With off 9000 the
    // page begins at 8192: a position of 4096 becomes 8192, and one of 8192 stays.
    const orv_uint64_t page_off = off & ~(orv_uint64_t)(PAGE - 1);
    if (page_off > dir->u.dir.search_position)
        dir->u.dir.search_position = page_off;
    // Copied under the lock, since another lookup may move the shared position once it is
    // released. sa_first keeps the start so that the number of pages can be bounded.
    g->sa_pos = dir->u.dir.search_position;
    orv_spinlock_unlock(&dir->spinlock);
    g->sa_first = g->sa_pos;
    const orv_fs_client_llapi_dir_page_ops_t &pages = orv_fs_client_llapi_dir_page_ops;
    if (pages.drop_if_marked(dir))
        return ORV_OK;
    void *page = nullptr;
    orv_bool_t loaded = ORV_FALSE;
    // Only a probe whether the page is cached; the reference is given back at once and
    // statahead_page looks the page up again, then also requiring it to be loaded.
    if (pages.lookup(dir, g->sa_pos, ORV_TRUE, &page, &loaded) != ORV_OK)
        return ORV_OK;
    pages.release(page);
    // The caller's size is preferred. Only when that is 0 is the cached attribute read, under the
    // attribute lock, which is taken after the spinlock was released.
    g->dir_len = g->dir_size;
    if (g->dir_len == 0) {
        orv_mutex_lock(&dir->attribs.lock);
        g->dir_len = dir->attribs.storage_length;
        orv_mutex_unlock(&dir->attribs.lock);
    }
    if (g->dir_len == 0)
        return ORV_OK; /* no bound for the pages: nothing to statahead */
    // Set last, when a start position and a nonzero length are both known; CHECK_WAITQ_START uses
    // it to choose between STATAHEAD_PAGE and DONE.
    g->sa_pending = 1;
    lookup_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FMLOOKUP__STATAHEAD_TRIGGER, dir, g->sa_pos, off);
    return ORV_OK;
}

/* One statahead page: whether to go on with the next. */
bool statahead_page(orv_fs_client_packed_args_t *pa, orv_fs_client_llapi_dir_fmlookup_t *g,
                    orv_fs_client_cache_orvnode_t *dir)
{
    const orv_fs_client_llapi_dir_page_ops_t &pages = orv_fs_client_llapi_dir_page_ops;
    void *page = nullptr;
    orv_bool_t loaded = ORV_FALSE;
    // Only pages already loaded are parsed; statahead stops at the first gap. The lookup may hand
    // out a page that is not loaded, so its reference is released here as well.
    if (g->sa_pos >= g->dir_len || pages.lookup(dir, g->sa_pos, ORV_TRUE, &page, &loaded) != ORV_OK || !loaded) {
        if (page != nullptr)
            pages.release(page);
        return false;
    }
    // The last page is parsed only up to the directory's end: with dir_len 10000 and sa_pos 8192,
    // len is 1808 and not 4096.
    const orv_uint64_t rest = g->dir_len - g->sa_pos;
    const orv_uint32_t len = rest < PAGE ? (orv_uint32_t)rest : PAGE;
    // Each page is parsed from a cleared record, so nothing carries over from the page before.
    // That is why the parse state is also chosen anew: START at offset 0, ENTRIES at any later
    // page.
    memset(&g->parse, 0, sizeof(g->parse));
    g->parse.dir_len = g->dir_len;
    if (g->sa_pos == 0) {
        g->parse_state = ORV_FS_CLIENT_PARSE_STATE__START;
        ORV_FS_CLIENT_OPSTAT_INC(op__dir_fmlookup_statahead_dirents_start);
    } else {
        g->parse_state = ORV_FS_CLIENT_PARSE_STATE__ENTRIES;
        ORV_FS_CLIENT_OPSTAT_INC(op__dir_fmlookup_statahead_dirents_in_page);
    }
    orv_uint32_t used = 0;
    orv_fs_client_cache_orvnode_t *none = nullptr;
    const orv_status_t s = orv_fs_client_llapi_parse_dir(pa->state, pages.address(page), 0, len, dir, g->sa_pos,
                                                         ORV_FS_CLIENT_PARSE_MODE_STATAHEAD, nullptr, g->snapmap,
                                                         &g->parse, &g->parse_state, &used, &none);
    // The page is needed only for the parse, and its address must not be used after this.
    pages.release(page);
    if (s == ORV_OK || s == ORV_FS_CLIENT_E_PARSE_STATAHEADS)
        ORV_FS_CLIENT_OPSTAT_INC(op__dir_fmlookup_statahead_dirents_success);
    else
        ORV_FS_CLIENT_OPSTAT_INC(op__dir_fmlookup_statahead_dirents_fail);
    lookup_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FMLOOKUP__STATAHEAD, dir, g->sa_pos, (orv_uint64_t)(orv_uint32_t)s);
    // Advances even when the parse failed, so a page that cannot be parsed is counted and passed
    // rather than tried again by the next lookup.
    g->sa_pos += len;
    if (g->sa_pos >= g->dir_len) {
        orv_spinlock_lock(&dir->spinlock);
        // At the directory's end the shared position wraps to 0, so a later pass over the names
        // can trigger statahead from the beginning again.
        dir->u.dir.search_position = 0;
        orv_spinlock_unlock(&dir->spinlock);
        ORV_FS_CLIENT_OPSTAT_INC(op__dir_fmlookup_statahead_parse_reset);
        lookup_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FMLOOKUP__STATAHEAD_PARSE_RESET, dir, g->sa_pos, 0);
        return false;
    }
    orv_spinlock_lock(&dir->spinlock);
    dir->u.dir.search_position = g->sa_pos;
    orv_spinlock_unlock(&dir->spinlock);
    // The mountpoint is not null here, as the trigger sets sa_pending only after it found a
    // nonzero level in it.
    const orv_uint32_t sa_pages = __atomic_load_n(&dir->mountpoint->statahead_level, __ATOMIC_RELAXED);
    // Bounds one lookup's work: with sa_first 8192 and a level of 2, it stops once sa_pos reaches
    // 16384, after two pages. If the level has dropped to 0 meanwhile, it stops after the current
    // page.
    if (g->sa_pos >= g->sa_first + (orv_uint64_t)sa_pages * PAGE) {
        lookup_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FMLOOKUP__STATAHEAD_PROGRESS, dir, g->sa_pos, g->sa_first);
        return false;
    }
    return true;
}

} // namespace

// Expects name, snapmap, dir_size and flags to be filled in already and leaves them alone; the
// working data is reset, as the frame's state may hold leftovers of an earlier operation.
orv_status_t orv_fs_client_llapi_dir_fmlookup(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback)
{
    auto *g = orv_fs_client_llapi_dir_fmlookup_of(pa);
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(op__dir_fmlookup);
    pa->op = ORV_FS_CLIENT_OP__DIR__FMLOOKUP;
    orv_fs_client_llapi_fm_ns_begin(&g->call);
    g->call.delay_closure = nullptr;
    g->sa_pending = 0;
    g->sa_pos = g->sa_first = g->dir_len = 0;
    // The exit paths release whatever these flags say is held, so they must be clear before the
    // engine first runs.
    g->attr_set_live = g->handle_held = g->waitq_held = g->install = g->rcap_alone = 0;
    g->restarts = 0;
    memset(&g->res, 0, sizeof(g->res));
    memset(&g->rcap_res, 0, sizeof(g->rcap_res));
    // The failure path releases any child found in this slot, so a stale pointer here would lose a
    // reference that is not ours.
    pa->common.orvnodes[SLOT_CHILD] = nullptr;
    return orv_fs_client_llapi_start(pa, orv_fs_client_llapi_dir_fmlookup_engine, LLAPI_DIR_FMLOOKUP_STATE__START,
                                     callback);
}

void orv_fs_client_llapi_dir_fmlookup__lookup_closure(orv_fm_lookup_res_t *res,
                                                      orv_fm_obj_get_r_capability_res_t *rcap_res, void *pa, void *)
{
    auto *frame = static_cast<orv_fs_client_packed_args_t *>(pa);
    auto *g = orv_fs_client_llapi_dir_fmlookup_of(frame);
    // The capability reply is stored before the frame is re-entered, because the engine then reads
    // both replies. A reply already delivered in place needs no copy.
    if (rcap_res != nullptr && rcap_res != &g->rcap_res)
        g->rcap_res = *rcap_res;
    orv_fs_client_llapi_fm_ns_reenter(frame, &g->res, res);
}

// Completion of the capability request sent alone. The lookup reply in g->res stays untouched, as
// WORK still needs its object id, type and map hint.
void orv_fs_client_llapi_dir_fmlookup__get_r_cap_closure(orv_fm_obj_get_r_capability_res_t *res, void *pa, void *)
{
    auto *frame = static_cast<orv_fs_client_packed_args_t *>(pa);
    orv_fs_client_llapi_fm_ns_reenter(frame, &orv_fs_client_llapi_dir_fmlookup_of(frame)->rcap_res, res);
}

// A resumable state machine. Each state stores its successor before a call that may return
// ORV_E_IN_PROGRESS, because the completion may re-enter the engine before that call returns.
// After such a return the frame belongs to the completion and must not be touched. On re-entry,
// status is the result of the step waited for, and all else is reloaded from the frame.
void orv_fs_client_llapi_dir_fmlookup_engine(orv_status_t status, orv_fs_client_packed_args_t *pa)
{
    orv_fs_client_llapi_state_t *st = pa->state;
    auto *g = orv_fs_client_llapi_dir_fmlookup_of(pa);
    orv_fs_client_cache_orvnode_t *dir = pa->common.orvnodes[LOOKUP_SLOT_DIR];
    // Decides whether the waits below get a resume callback; without one they are passed null.
    const bool async = orv_fs_client_llapi_is_async(pa);
    // Cleared when the status is an expected answer rather than an error worth reporting; it is
    // handed to the exception call at fail.
    bool report = true;
    for (;;) {
        switch (st->state) {
        case LLAPI_DIR_FMLOOKUP_STATE__START: {
            st->state = LLAPI_DIR_FMLOOKUP_STATE__DO_LOOKUP;
            memset(&g->args, 0, sizeof(g->args));
            orv_fs_client_llapi_fm_ns_dir_args(dir, &g->args);
            // A longer name is cut to the field less one byte. With the memset above, the copy
            // thus stays zero-terminated.
            const orv_uint32_t n = g->name->length < sizeof(g->args.name) - 1 ? g->name->length
                                                                               : (orv_uint32_t)sizeof(g->args.name) - 1;
            memcpy(g->args.name, g->name->path, n);
            g->args.val1 = g->flags;
            memset(&g->res, 0, sizeof(g->res));
            memset(&g->rcap_res, 0, sizeof(g->rcap_res));
            // Replaces the zero left by the memset, which would read as success: until a reply is
            // written, both results show that they are still outstanding.
            g->res.status = ORV_FS_CLIENT_E_WAITING_FOR_RPC;
            g->rcap_res.status = ORV_FS_CLIENT_E_WAITING_FOR_RPC;
            memset(&g->get_r_args, 0, sizeof(g->get_r_args));
            g->get_r_args.target_mgr = g->args.target_mgr;
            g->get_r_args.flags = RCAP_FLAGS;
            g->get_r_args.desired_cb_type = RCAP_CB_TYPE;
            g->get_r_args.max_break_version = RCAP_BREAK_VERSION;
            // The child is not known yet, so the callback handle is taken from the directory and
            // kept in the bucket. It has to be in the request before it is sent, so that a break
            // arriving during the call can be matched to it.
            g->get_r_args.cb_client_handle = orv_fs_client_callback_handler_get_handle_from_parent(dir, &g->bucket);
            g->handle_held = 1;
            g->get_r_args.cb_addrs = dir->mountpoint != nullptr ? dir->mountpoint->cb_addrs : nullptr;
            g->get_r_args.attr_spec = &orv_fs_client_llapi_attrib_keyset_all;
            // The reply's attributes go into the frame's own set, which must be initialized before
            // rcap_res.attrs points at it.
            orv_sm_attr_set_init(&g->attr_set);
            g->attr_set_live = 1;
            g->rcap_res.attrs = &g->attr_set;
            g->rcap_alone = 0;
            // Nonzero from here until RESTART_LOOKUP, DONE or fail has released the results and
            // the handle.
            st->rollback = 3;
        }
            [[fallthrough]];
        case LLAPI_DIR_FMLOOKUP_STATE__DO_LOOKUP: {
            st->state = LLAPI_DIR_FMLOOKUP_STATE__WAIT_FOR_LOOKUP;
            ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_DIR_FILE,
                                orv_fs_client_trace_insert__type_data_string_impl(
                                    ORV_FS_CLIENT_TRACE_MSG_METADATA__FMLOOKUP__START, &dir->obj_id,
                                    g->name->path, g->name->length < 512 ? g->name->length : 512));
            orv_fs_client_llapi_fm_ns_count_attempt(pa, &g->call);
            const orv_completion_t c =
                orv_fs_client_llapi_completion_res_rcap<orv_fm_lookup_res_t, orv_fm_obj_get_r_capability_res_t>(
                    pa, orv_fs_client_llapi_dir_fmlookup__lookup_closure);
            // One call carries both requests, but each reply has its own status: the lookup's is
            // judged first, in CHECK_LOOKUP, and the capability's only after the lookup succeeded.
            status =
                _orv_fm_lookup(ORV_FILE_LINE, LOOKUP_CALL_FLAGS, orv_fs_client_llapi_fm_ns_realm(dir), 0, 0,
                               creds_of(pa), 0, nullptr, nullptr, &g->args, &g->get_r_args, c, &g->res, &g->rcap_res);
            if (status == ORV_E_IN_PROGRESS)
                return;
        }
            [[fallthrough]];
        case LLAPI_DIR_FMLOOKUP_STATE__WAIT_FOR_LOOKUP:
            st->state = LLAPI_DIR_FMLOOKUP_STATE__CHECK_LOOKUP;
            [[fallthrough]];
        case LLAPI_DIR_FMLOOKUP_STATE__CHECK_LOOKUP: {
            lookup_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FMLOOKUP__STOP, dir,
                         (orv_uint64_t)(orv_uint32_t)g->res.status, (orv_uint64_t)(orv_uint32_t)g->rcap_res.status);
            /* A delayed retry may re-enter before the check returns. */
            st->state = LLAPI_DIR_FMLOOKUP_STATE__RESTART_LOOKUP;
            // Separates a failure of the call from an answer of the manager. If status equals the
            // reply's own status, it came from the reply and ORV_OK is passed, leaving the check
            // to judge the reply head.
            const orv_status_t call_status = status != g->res.status ? status : ORV_OK;
            const orv_fs_client_llapi_fm_ns_verdict_e verdict = orv_fs_client_llapi_fm_ns_check(
                pa, &g->call, ORV_FS_CLIENT_FM_NS_LOOKUP, dir, call_status, orv_fs_client_llapi_fm_ns_head(&g->res),
                false, 0, &status, &report);
            if (verdict == ORV_FS_CLIENT_FM_NS_WAIT)
                return;
            // The state is already RESTART_LOOKUP, so both verdicts release this attempt's results
            // and build a new request.
            if (verdict == ORV_FS_CLIENT_FM_NS_RESTART || verdict == ORV_FS_CLIENT_FM_NS_RETRY)
                continue;
            if (verdict != ORV_FS_CLIENT_FM_NS_SUCCESS)
                goto fail;
            // Done here because it depends on the lookup reply alone; a later resend of the
            // capability request does not repeat it.
            if ((status = statahead_trigger(g, dir)) != ORV_OK)
                goto fail;
            st->state = LLAPI_DIR_FMLOOKUP_STATE__CHECK_GET_R_CAP;
            status = g->rcap_res.status;
        }
            [[fallthrough]];
        case LLAPI_DIR_FMLOOKUP_STATE__CHECK_GET_R_CAP: {
            // After a request of its own, status is that call's result, and a failure the reply
            // does not carry must be kept. For the piggybacked one, only the reply's status
            // counts.
            if (g->rcap_alone) {
                lookup_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FMLOOKUP__GET_R_CAP__STOP, dir,
                             (orv_uint64_t)(orv_uint32_t)status, (orv_uint64_t)(orv_uint32_t)g->rcap_res.status);
                if (status == ORV_OK || status == g->rcap_res.status)
                    status = rcap_status(&g->rcap_res);
            } else {
                status = rcap_status(&g->rcap_res);
            }
            st->state = LLAPI_DIR_FMLOOKUP_STATE__WORK;
            if (status == ORV_OK)
                continue;
            // A status that the lookup's own classification knows is a final answer about the name
            // or object. It ends the operation without being reported as an exception and without
            // a retry.
            if (orv_fs_client_llapi_fm_ns_class(ORV_FS_CLIENT_FM_NS_LOOKUP, status) !=
                ORV_FS_CLIENT_FM_NS_CLASS_OTHER) {
                report = false;
                goto fail;
            }
            if (status == AWOL) {
                /* The manager forgot this client: its callbacks go, then the lookup again. */
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op__marked_awol);
                lookup_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FMLOOKUP__GOT_AWOL, dir, 0, 0);
                (void)orv_fs_client_callback_check_fm_generation(dir, &g->rcap_res.reply_serial, 4);
                st->state = LLAPI_DIR_FMLOOKUP_STATE__RESTART_LOOKUP;
                // The state was set to RESTART_LOOKUP first, so an asynchronous completion goes
                // straight on to the new lookup. The restart also drops the handle obtained before
                // the callbacks were cancelled.
                status = orv_fs_client_callback_resynchronize_cb_state(
                    dir, nullptr, nullptr, ORV_FS_CLIENT_CALLBACK_RESYNC_CANCEL_ALL, AWOL,
                    async ? orv_fs_client_llapi_resume : nullptr, pa, nullptr);
                if (status == ORV_E_IN_PROGRESS)
                    return;
                if (status != ORV_OK)
                    goto fail;
                continue;
            }
            // The lookup itself was good, so only the capability request is sent again, to the
            // manager named in the reply.
            if (status == ORV_FM_E_WRONG_MGR) {
                g->get_r_args.target_mgr = g->rcap_res.mgr_id;
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_fm_changed__fm_get_r_cap);
                st->state = LLAPI_DIR_FMLOOKUP_STATE__DO_GET_R_CAP;
                continue;
            }
            st->state = LLAPI_DIR_FMLOOKUP_STATE__DO_GET_R_CAP;
            const orv_status_t verdict = orv_fs_client_internal_should_i_retry(
                dir, 0, status, &pa->timestamp, (orv_int32_t)g->call.attempts, &g->call.backoff, &pa->eintr);
            // 6509 is the verdict to try again, after the backoff. The state is already
            // DO_GET_R_CAP, so the timer's resume and the synchronous continue both resend the
            // capability request alone.
            if (verdict == 6509) {
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_piggyback__get_r_cap__retries);
                g->call.attempts++;
                if (orv_fs_client_internal_delayed_callback(&g->call.timer, &g->call.backoff,
                                                            async ? orv_fs_client_llapi_resume : nullptr,
                                                            pa) == ORV_E_IN_PROGRESS)
                    return;
                continue;
            }
            if (verdict != 6704 && verdict != 6734 && verdict != ORV_OK)
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_piggyback__get_r_cap__retry_exceeded);
            // A verdict of ORV_OK means no retry and no replacement: the capability's original
            // status is then what the caller gets.
            if (verdict != ORV_OK)
                status = verdict;
            goto fail;
        }
        case LLAPI_DIR_FMLOOKUP_STATE__DO_GET_R_CAP: {
            st->state = LLAPI_DIR_FMLOOKUP_STATE__WAIT_FOR_GET_R_CAP;
            // The piggybacked request could not name the child; sent alone it must, so the id and
            // map hint are taken from the lookup reply.
            g->get_r_args.obj_id = g->res.obj_id;
            memcpy(&g->get_r_args.map_hint, &g->res.map_hint, sizeof(g->get_r_args.map_hint));
            /* The bucket's handle, renewed: the directory's own would be
             * none while the directory holds a callback, as it mostly does. */
            g->get_r_args.cb_client_handle = orv_fs_client_callback_handler_renew_handle(dir, &g->bucket, 1);
            ORV_ASSERT(g->get_r_args.cb_client_handle != ((orv_fm_cb_client_handle_t)0UL));
            lookup_trace(ORV_FS_CLIENT_TRACE_MSG_METADATA__FMLOOKUP__GET_R_CAP__START, dir, g->get_r_args.target_mgr,
                         0);
            // The previous reply and its attributes must be freed before the memset below, which
            // would otherwise lose the pointers to them. Then everything is set up as in START.
            orv_fm_obj_get_r_capability_res_free(&g->rcap_res);
            if (g->attr_set_live)
                orv_sm_attr_set_free(&g->attr_set);
            orv_sm_attr_set_init(&g->attr_set);
            g->attr_set_live = 1;
            memset(&g->rcap_res, 0, sizeof(g->rcap_res));
            g->rcap_res.status = ORV_FS_CLIENT_E_WAITING_FOR_RPC;
            g->rcap_res.attrs = &g->attr_set;
            // Tells CHECK_GET_R_CAP that status now belongs to this request.
            g->rcap_alone = 1;
            ORV_FS_CLIENT_OPSTAT_INC(rpc__get_r_cap);
            const orv_completion_t c = orv_fs_client_llapi_completion_res<orv_fm_obj_get_r_capability_res_t>(
                pa, orv_fs_client_llapi_dir_fmlookup__get_r_cap_closure);
            status =
                _orv_fm_obj_get_r_capability(ORV_FILE_LINE, LOOKUP_CALL_FLAGS, orv_fs_client_llapi_fm_ns_realm(dir), 0,
                                             0, creds_of(pa), 0, nullptr, nullptr, &g->get_r_args, c, &g->rcap_res);
            if (status == ORV_E_IN_PROGRESS)
                return;
        }
            [[fallthrough]];
        case LLAPI_DIR_FMLOOKUP_STATE__WAIT_FOR_GET_R_CAP:
            st->state = LLAPI_DIR_FMLOOKUP_STATE__CHECK_GET_R_CAP;
            continue;
        case LLAPI_DIR_FMLOOKUP_STATE__WORK: {
            st->state = LLAPI_DIR_FMLOOKUP_STATE__WAITQ_START;
            orv_uint8_t type = 0;
            // The reply's entry type picks the orvnode type for the cache; a value that cannot be
            // converted ends the lookup before any child is referenced.
            if ((status = orv_fs_client_llapi_parse_convert_dir_ent_type(g->res.val3, &type)) != ORV_OK)
                goto fail;
            const orv_uint64_t fm_id = g->args.target_mgr;
            // A child found through a snapshot directory is looked up under the same snapshot id,
            // so it is kept apart from the live object.
            const orv_snapshot_id_t *snap = dir->in_snapshot ? &dir->u.dir.snapshot_id : nullptr;
            status = orv_fs_client_cache_orvnode_lookup(
                &fm_id, &g->res.obj_id, reinterpret_cast<const orv_uint8_t *>(&g->res.map_hint),
                (g->flags & ORV_FS_CLIENT_FMLOOKUP_FLAG_LOOKUP_NODE) ? (orv_uint32_t)NODE_LOOKUP_FLAG : 0u, snap, dir->mountpoint,
                dir->realm, (orv_fs_client_cache_orvnode_type_t)type, &pa->common.orvnodes[SLOT_CHILD]);
            if (status != ORV_OK && status != ORV_FS_CLIENT_E_ORVNODE_NOT_FOUND)
                goto fail;
            // Assumes the reply's attributes are to be applied; CHECK_WAITQ_START withdraws this
            // when the child's cached state must win.
            g->install = 1;
            memset(&g->waitq, 0, sizeof(g->waitq));
        }
            [[fallthrough]];
        case LLAPI_DIR_FMLOOKUP_STATE__WAITQ_START:
            st->state = LLAPI_DIR_FMLOOKUP_STATE__CHECK_WAITQ_START;
            // Set before the call, since a resume may run the engine on before the call returns.
            // If the wait fails, the next state clears it again, as there is then no queue to
            // leave.
            g->waitq_held = 1;
            status = orv_fs_client_waitq_start(&pa->common.orvnodes[SLOT_CHILD]->waitq_holder,
                                               ORV_FS_CLIENT_WAITQ_TYPE__COHERENT_GET, &g->waitq, &pa->eintr,
                                               async ? orv_fs_client_llapi_resume : nullptr, pa, nullptr);
            if (status == ORV_E_IN_PROGRESS)
                return;
            [[fallthrough]];
        case LLAPI_DIR_FMLOOKUP_STATE__CHECK_WAITQ_START: {
            orv_fs_client_cache_orvnode_t *child = pa->common.orvnodes[SLOT_CHILD];
            if (status != ORV_OK) {
                g->waitq_held = 0;
                if (status == 20)
                    status = ORV_FS_CLIENT_E_INTERRUPTED;
                goto fail;
            }
            // If the reply shows that the manager's generation moved forward, callbacks of the
            // older generation are resynchronized before the child's callback is looked up, so a
            // stale one does not pass as valid.
            if (orv_fs_client_callback_check_fm_generation(child, &g->res.reply_serial, 0) ==
                ORV_FS_CLIENT_E_FM_GENERATION_FORWARDS) {
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_fm_changed__fm_get_r_cap);
                lookup_trace(ORV_FS_CLIENT_TRACE_MSG_FM_GET_R_CAP__FM_CHANGED, child, 0, 0);
                (void)orv_fs_client_callback_resynchronize_cb_state(child, nullptr, nullptr, 0,
                                                                     ORV_FS_CLIENT_E_FM_GENERATION_FORWARDS, nullptr,
                                                                     nullptr, nullptr);
            }
            bool broken = false;
            // A child that already holds a callback, even one due for renewal, keeps its cached
            // attributes: install is cleared, though the insert below still runs.
            const orv_status_t cb = orv_fs_client_callback_lookup(child, nullptr, nullptr, nullptr, nullptr);
            if (cb == ORV_OK || cb == ORV_FS_CLIENT_E_CB_RENEW)
                g->install = 0;
            else if (cb == ORV_FS_CLIENT_E_CB_BROKEN)
                broken = true;
            orv_int32_t insert_type = -1;
            /* The insert takes the parent's handle over (or drops it). */
            g->handle_held = 0;
            const orv_status_t ins = orv_fs_client_coherent_insert(child, pa->ucreds, &g->rcap_res, nullptr,
                                                                   &g->rcap_res.reply_serial, &g->bucket,
                                                                   &insert_type);
            // Left as soon as the insert is done and before any path below can release the child,
            // so waiters are not held up by the attribute update or a restart.
            lookup_leave_waitq(g, child);
            if (ins == ORV_FS_CLIENT_E_CB_BROKEN)
                broken = true;
            if (broken) {
                /* A break that came while the lookup ran is processed now. */
                orv_fs_client_coherent_compute_work_and_notify_callback_break(child, ORV_FM_CB_TYPE_NONE,
                                                                              ORV_FM_CB_EVENT_LOOKUP_BROKEN, 0);
                g->install = 0;
            }
            if (ins != ORV_OK) {
                // Only this case starts over. With any other insert failure, or a break handled
                // just above, the child is still returned, but without the reply's attributes.
                if (insert_type == 0 && !broken) {
                    ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__dir_lookup__broken_cb);
                    release_child(pa);
                    if ((status = restart(g)) != ORV_OK)
                        goto fail;
                    st->state = LLAPI_DIR_FMLOOKUP_STATE__RESTART_LOOKUP;
                    continue;
                }
            } else if (g->install) {
                orv_uint32_t flags = ORV_FS_CLIENT_ATTRIB_UPDATE_RELOAD_LENGTH;
                // Without a callback nothing would tell this client of later changes, so the
                // update is told that the attributes are not covered by one.
                if (g->rcap_res.callback_type == ORV_FM_CB_TYPE_NONE)
                    flags |= ORV_FS_CLIENT_ATTRIB_UPDATE_NO_CALLBACK;
                /* A file already cached may have a write's length still
                 * on its way to the manager: the reply's is older. */
                flags |= orv_fs_client_cap_own_end_write_out(child);
                orv_fs_client_llapi_attrib_update_t u;
                (void)_orv_fs_client_llapi_attrib_update(&g->attr_set, child, pa->ucreds, &pa->eintr,
                                                         &g->rcap_res.reply_serial, flags, nullptr, nullptr, nullptr,
                                                         &u, nullptr, nullptr, nullptr, ORV_FILE_LINE);
            }
            // Checked also when nothing was installed. If the child was moved from directory A to
            // B during the lookup, its list names only B; the answer is stale for A and the name
            // is looked up again.
            if (!names_parent(&g->attr_set, &dir->obj_id)) {
                ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__dir_lookup__target_mismatch);
                release_child(pa);
                if ((status = restart(g)) != ORV_OK)
                    goto fail;
                st->state = LLAPI_DIR_FMLOOKUP_STATE__RESTART_LOOKUP;
                continue;
            }
            status = ORV_OK;
            st->state = g->sa_pending ? LLAPI_DIR_FMLOOKUP_STATE__STATAHEAD_PAGE : LLAPI_DIR_FMLOOKUP_STATE__DONE;
            continue;
        }
        // Reached with no child in the slot and no queue held. START takes a new handle and a new
        // attribute set, so the old ones must go first. sa_pending is cleared because its position
        // came from the discarded reply.
        case LLAPI_DIR_FMLOOKUP_STATE__RESTART_LOOKUP:
            free_results(g);
            drop_handle(g);
            g->sa_pending = 0;
            st->rollback = 0;
            st->state = LLAPI_DIR_FMLOOKUP_STATE__START;
            continue;
        case LLAPI_DIR_FMLOOKUP_STATE__STATAHEAD_PAGE:
            // Runs to its end without suspending. A page that is missing or fails to parse does
            // not change the result, as DONE reports ORV_OK.
            while (statahead_page(pa, g, dir)) {
            }
            g->sa_pending = 0;
            st->state = LLAPI_DIR_FMLOOKUP_STATE__DONE;
            [[fallthrough]];
        // The child stays referenced in its slot; that reference passes to the caller.
        case LLAPI_DIR_FMLOOKUP_STATE__DONE:
            free_results(g);
            drop_handle(g);
            st->rollback = 0;
            orv_fs_client_llapi_end(pa, ORV_OK, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
            return;
        default:
            status = 7;
            goto fail;
        }
    }
fail:
    // Common exit of all failures, from whichever state. The flags and null checks let it release
    // just what is held.
    orv_fs_client_llapi_exception(pa, status, report);
    // The queue must be left before release_child gives up the reference to the child that owns
    // it.
    if (pa->common.orvnodes[SLOT_CHILD] != nullptr)
        lookup_leave_waitq(g, pa->common.orvnodes[SLOT_CHILD]);
    free_results(g);
    drop_handle(g);
    release_child(pa);
    st->rollback = 0;
    // Has to come last: ending the operation hands the frame back, so nothing in g may be used
    // after it.
    orv_fs_client_llapi_end(pa, status, ORV_FS_CLIENT_TRACE_SET_DIR_FILE, 0);
}
