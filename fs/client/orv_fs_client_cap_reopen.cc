/* A forgotten write opened again and ended with its length
 * (orv_fs_client_cap_reopen.h). */
#include "fs/client/orv_fs_client_cap_reopen.h"

#include "common/orv_log.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_coherent.h"

using state_t = orv_fs_client_cap_state_t;

// A state carries either one end write, kept in call.ew with its capability in cap, or a batch
// with arrays of both. The helpers below hide this difference from the rest.
static bool reopen_batch_of(const state_t *st) { return (st->flags & ORV_FS_CLIENT_CAP_FETCH_BATCH) != 0; }

static orv_fm_obj_end_write_element_args_t *elem_of(state_t *st, orv_uint32_t i)
{
    // The index counts only for a batch; a single write has one element, whatever the index.
    return reopen_batch_of(st) ? &st->batch->elems[i] : &st->call.ew.args.elem;
}

static orv_fs_client_cap_t *cap_at(state_t *st, orv_uint32_t i)
{
    return reopen_batch_of(st) ? st->batch->caps[i] : st->cap;
}

/* Whether element i was answered 14030 with a length to keep. */
static bool forgotten(state_t *st, orv_uint32_t i, orv_status_t status)
{
    return status == ORV_FM_E_END_WRITE_STALE && elem_of(st, i)->new_attrs.off_plus_len != 0;
}

/* The batch's next element from i that wants it; the count when none. */
static orv_uint32_t next_in_batch(state_t *st, orv_uint32_t i)
{
    // The walk is bounded by the answers as well as by the batch, since the reply may hold fewer.
    // If elements 1 and 3 of 4 qualify, starting at 0 gives 1, starting at 2 gives 3, and starting
    // at 4 gives 4, meaning none.
    const orv_fm_obj_end_write_res_t &res = st->call.ew.res;
    for (; i < st->batch->count && i < res.elem_results.size; i++)
        if (forgotten(st, i, res.elem_results.data[i].status))
            return i;
    return st->batch->count;
}

// A stale end that carried no length has nothing to lose and is turned into a success. In a batch
// this is done per element: with answers OK, stale without length and stale with length 4096, the
// second becomes OK and the third still makes the result stale.
orv_status_t orv_fs_client_cap_reopen_lengthless_ended(state_t *st, orv_status_t status)
{
    if (status != ORV_FM_E_END_WRITE_STALE)
        return status;
    if (!reopen_batch_of(st))
        return elem_of(st, 0)->new_attrs.off_plus_len == 0 ? ORV_OK : status;
    orv_fm_obj_end_write_res_t &res = st->call.ew.res;
    // The call as a whole failed, so the element answers are not consulted.
    if (res.status != ORV_OK)
        return status;
    for (orv_uint32_t i = 0; i < st->batch->count && i < res.elem_results.size; i++)
        if (res.elem_results.data[i].status == ORV_FM_E_END_WRITE_STALE && elem_of(st, i)->new_attrs.off_plus_len == 0)
            res.elem_results.data[i].status = ORV_OK;
    return orv_fs_client_cap_reopen_outcome(st);
}

// Decides whether a reopen is needed and picks its first element. ORV_TRUE leaves the state armed
// for the start and then the end, both of which work on reopen.index; the done step then says
// whether another round is due.
orv_bool_t orv_fs_client_cap_reopen_first(state_t *st, orv_status_t status)
{
    if (st->reopen.tried)
        return ORV_FALSE;
    // Set even when the answer is no, so later calls return ORV_FALSE until a reset.
    st->reopen.tried = ORV_TRUE;
    if (!reopen_batch_of(st)) {
        if (!forgotten(st, 0, status))
            return ORV_FALSE;
        st->reopen.index = 0;
    } else {
        /* The call answers an element's failure as its own. */
        if ((status != ORV_OK && status != ORV_FM_E_END_WRITE_STALE) || st->call.ew.res.status != ORV_OK)
            return ORV_FALSE;
        st->reopen.index = next_in_batch(st, 0);
        if (st->reopen.index == st->batch->count)
            return ORV_FALSE;
    }
    st->reopen.armed = ORV_TRUE;
    return ORV_TRUE;
}

// The arguments and the result live in the state, not on the stack, because the call is given
// pointers to them along with a completion procedure.
orv_status_t orv_fs_client_cap_reopen_start(state_t *st, orv_fs_client_fm_done_proc_t done)
{
    const orv_fm_obj_end_write_element_args_t *e = elem_of(st, st->reopen.index);
    orv_fs_client_cap_t *cap = cap_at(st, st->reopen.index);
    orv_fs_client_cache_orvnode_t *node = cap->orvnode;
    orv_fm_obj_start_write_args_t &a = st->reopen.sw_args;
    a = {};
    a.flags = 0x20;
    a.target_mgr = orv_fs_client_callback_fm_table_node_mgr_id(node);
    a.obj_id = e->obj_id;
    a.map_hint = e->map_hint;
    // Offset and length are read in one hold of the lock so that they belong together.
    orv_spinlock_lock(&cap->spinlock);
    a.offset = cap->map_and_caps.offset;
    a.length = cap->map_and_caps.length;
    orv_spinlock_unlock(&cap->spinlock);
    orv_log(ORV_LOG_NOTICE, 0,
            "fs_client: ~I: the file manager no longer knew the write whose end reported length ~lu; opening it "
            "again\n",
            &node->obj_id, (unsigned long)e->new_attrs.off_plus_len);
    return orv_fs_client_fm_start_write(node, nullptr, cap->ucreds, &st->eintr, nullptr,
                                        ORV_FS_CLIENT_FM_START_WRITE_F_NO_NEW_CB |
                                            ORV_FS_CLIENT_FM_START_WRITE_F_UNDER_SETATTR,
                                        &a, &st->reopen.sw_res, nullptr,
                                        done, st, nullptr);
}

// Needs the result of a finished start. The original element is copied so that its length is
// reported again, and the write id and handle, which the manager no longer knew, are replaced by
// the new ones.
orv_status_t orv_fs_client_cap_reopen_end(state_t *st, orv_fs_client_fm_done_proc_t done)
{
    orv_fs_client_cap_t *cap = cap_at(st, st->reopen.index);
    orv_fm_obj_end_write_args_t &a = st->reopen.ew_args;
    a = {};
    a.end_write_type = 1;
    a.target_mgr = st->reopen.sw_args.target_mgr;
    a.elem = *elem_of(st, st->reopen.index);
    a.elem.write_id = st->reopen.sw_res.write_id;
    a.elem.cap_handle = st->reopen.sw_res.map_cap.handle;
    a.elem.callback_id = 0;
    // The result may still hold the answer of an earlier round and is released before being filled
    // again.
    orv_fm_obj_end_write_res_free(&st->reopen.ew_res);
    return orv_fs_client_fm_end_write(cap->orvnode, cap->ucreds, &st->eintr, 0, &a, &st->reopen.ew_res, done, st,
                                      nullptr);
}

/* How many times one element's write is opened again after the manager
 * forgot the reopened one too (it restarted between that start and end). */
static constexpr orv_uint32_t kAgain = 3;

// Closes one round; ORV_TRUE asks for another start. An element can be opened four times: stale
// ends raise the count to 1, 2 and 3, and the fourth is accepted as a failure.
orv_bool_t orv_fs_client_cap_reopen_done(state_t *st, orv_status_t status)
{
    if (status == ORV_FM_E_END_WRITE_STALE && st->reopen.again < kAgain) {
        st->reopen.again++;
        orv_log(ORV_LOG_NOTICE, 0,
                "fs_client: ~I: the file manager forgot the write opened again too; opening it once more\n",
                &cap_at(st, st->reopen.index)->orvnode->obj_id);
        orv_fs_client_cap_reopen_free(st);
        return ORV_TRUE; /* the same element, still armed */
    }
    // The next element of a batch gets its own full set of retries.
    st->reopen.again = 0;
    // Any failure is recorded as stale, so the element's original answer stands; the actual status
    // appears only in the log.
    const orv_status_t outcome = status == ORV_OK ? ORV_OK : ORV_FM_E_END_WRITE_STALE;
    if (status != ORV_OK)
        orv_log(ORV_LOG_WARNING, 0, "fs_client: ~I: the write opened again could not be ended: ~E\n",
                &cap_at(st, st->reopen.index)->orvnode->obj_id, status);
    orv_fs_client_cap_reopen_free(st);
    if (!reopen_batch_of(st)) {
        st->reopen.status = outcome;
        st->reopen.armed = ORV_FALSE;
        return ORV_FALSE;
    }
    // Overwrites the element's first answer, which is where the outcome is read from. The search
    // goes on from the following index, so an element that failed for good is not picked again
    // although it is still stale.
    st->call.ew.res.elem_results.data[st->reopen.index].status = outcome;
    st->reopen.index = next_in_batch(st, st->reopen.index + 1);
    st->reopen.armed = st->reopen.index < st->batch->count ? ORV_TRUE : ORV_FALSE;
    return st->reopen.armed;
}

// A single write has its result in the reopen record. A batch reports the first element that is
// not OK, so answers of OK, stale, OK give stale.
orv_status_t orv_fs_client_cap_reopen_outcome(state_t *st)
{
    if (!reopen_batch_of(st))
        return st->reopen.status;
    const orv_fm_obj_end_write_res_t &res = st->call.ew.res;
    for (orv_uint32_t i = 0; i < st->batch->count && i < res.elem_results.size; i++)
        if (res.elem_results.data[i].status != ORV_OK)
            return res.elem_results.data[i].status;
    return ORV_OK;
}

// Clears the tried mark, without which the state's next end write could not be reopened.
void orv_fs_client_cap_reopen_reset(state_t *st)
{
    orv_fs_client_cap_reopen_free(st);
    st->reopen.tried = st->reopen.armed = ORV_FALSE;
    st->reopen.again = 0;
    st->reopen.status = ORV_OK;
}

void orv_fs_client_cap_reopen_free(state_t *st)
{
    (void)orv_fm_obj_start_write_res_free(&st->reopen.sw_res);
    // Emptied after the release, since the done step and a later reset can both come through here
    // for the same state.
    st->reopen.sw_res = {};
    (void)orv_fm_obj_end_write_res_free(&st->reopen.ew_res);
}
