/* The break handler, the break engine run by the break threads, the
 * would-block answers, and the break work held back for VFS operations. */
#include <cstddef>
#include <cstring>

#include "common/orv_log.h"
#include "common/orv_test_defect.h"
#include "fs/client/orv_fs_client_callback_break.h"
#include "fs/client/orv_fs_client_callback_cancel.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_coherent.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_llapi_attrib_update.h"
#include "fs/client/orv_fs_client_llapi_io_stats.h"
#include "fs/client/orv_fs_client_ops_table.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "rpc/api/orv_rpc_api.h"

/* ---- stand-ins ------------------------------------------------------------ */

static orv_status_t default_send_reply(orv_rpc_request_t *request) { return orv_rpc_send_reply(request, ORV_OK); }
// The three lock defaults report success without taking anything, so a break passes through its
// locked states and its cleanup just as it does with real locks.
static orv_status_t default_trylock(orv_fs_client_cache_orvnode_t *, orv_uint32_t) { return ORV_OK; }
static orv_status_t default_lock(orv_fs_client_cache_orvnode_t *) { return ORV_OK; }
static void default_unlock(orv_fs_client_cache_orvnode_t *) {}
// Reports success and leaves the pages alone; dropping them takes an installed operation.
static orv_status_t default_invalidate_buffers(orv_fs_client_cache_orvnode_t *) { return ORV_OK; }
// Looks the operation up at call time, so a write_back installed afterwards is the one used.
static orv_status_t default_sync_data(orv_fs_client_cache_orvnode_t *node)
{
    return orv_fs_client_coherent_ops.write_back(node);
}
// Before the capability code is initialised there is nothing to deprecate, and the break goes on
// as if it had succeeded.
static orv_status_t default_deprecate_caps(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags)
{
    if (!orv_fs_client_cap_check_initted())
        return ORV_OK;
    return orv_fs_client_cap_deprecate_caps_on_orvnode(node, nullptr, flags, nullptr, nullptr, nullptr);
}

// The initialisers are positional, so their order has to follow the fields of the ops type.
static const orv_fs_client_callback_break_ops_t break_default_ops = {
    default_send_reply,
    orv_fs_client_llapi_realm_entry_lookup_by_name,
    default_trylock,
    default_lock,
    default_unlock,
    orv_fs_client_callback_default_safe_to_give_up,
    default_invalidate_buffers,
    default_sync_data,
    default_deprecate_caps,
};
orv_fs_client_callback_break_ops_t orv_fs_client_callback_break_ops = break_default_ops;

void orv_fs_client_callback_break_set_ops(const orv_fs_client_callback_break_ops_t *in)
{
    orv_fs_client_ops_install(&orv_fs_client_callback_break_ops, &break_default_ops, in);
}

/* ---- the event-to-work table ----------------------------------------------- */

static void extra_event_recon(orv_fs_client_callback_break_state_t *, orv_fs_client_cache_orvnode_t *node)
{
    /* The dirty data cannot be written while the object is rebuilt. */
    if (!orv_fs_client_coherent_ops.holds_dirty_data(node))
        return;
    // The cast gives the increment the counter's own type.
    orv_fs_client_opstat_add(&orv_fs_client_llapi_io_write_opstats.op__vfs_sync__dropped__recon,
                             (decltype(orv_fs_client_llapi_io_write_opstats.op__vfs_sync__dropped__recon))1);
    ORV_FS_CLIENT_OPSTAT_INC(callback__break__event__offline_recon__marked_eio);
    // The data that cannot be written shows up as a sync error on the orvnode instead of vanishing
    // silently.
    orv_fs_client_cache_orvnode_set_sync_error(node, ORV_FS_CLIENT_E_IO);
}
static void extra_event_recall_caps(orv_fs_client_callback_break_state_t *st, orv_fs_client_cache_orvnode_t *node)
{
    // Only dirty data changes the answer: recall_dirty makes decide_and_reply send
    // ORV_FM_CLIENT_E_CB_FLUSH where it would otherwise accept with OK.
    if (!orv_fs_client_coherent_ops.holds_dirty_data(node))
        return;
    ORV_FS_CLIENT_OPSTAT_INC(callback__break__event__online_recon__marked_dirty);
    st->recall_dirty = 1;
}

// A row names its counter by member only and stores the address, so counting an event needs no
// switch.
#define ORV_EV(brk_file, brk_other, cap, work, counter, extra) \
    {brk_file, brk_other, cap, work, &orv_fs_client_opstats.counter, extra}
// Indexed by event number, so the position of a row is its meaning, and adding or removing one
// shifts the events after it. The first value is for files, the second for other orvnode types,
// and prepare may replace a zero. Empty rows are all zero, with a null counter and a null extra,
// which is why both are tested before use; row 0 also serves numbers beyond the table.
const orv_fs_client_cb_event_work_t cb_event_to_work_tbl[ORV_FM_CB_EVENT__COUNT] = {
    {},
    ORV_EV(0x700, 0x400, 0x3, 0x800, callback__break__event__break_all, nullptr),
    ORV_EV(0x400, 0x400, 0xb, 0x400, callback__break__event__delete, nullptr),
    ORV_EV(0, 0, 0, 0x88, callback__break__event__metadata, nullptr),
    {},
    ORV_EV(0, 0, 0, 0x2a, callback__break__event__dir_update, nullptr),
    {}, {}, {}, {},
    ORV_EV(0x400, 0x400, 0x2003, 0, callback__break__event__offline_noflush, nullptr),
    ORV_EV(0x700, 0x400, 0x3, 0x800, callback__break__event__offline, nullptr),
    ORV_EV(0xd00, 0x400, 0x3, 0, callback__break__event__offline_recon, extra_event_recon),
    {},
    ORV_EV(0, 0x400, 0x3, 0, callback__break__event__into_nc, nullptr),
    ORV_EV(0, 0x400, 0x3, 0, callback__break__event__out_of_nc, nullptr),
    ORV_EV(0x1400, 0, 0xb, 0, callback__break__event__upgrade_ex, nullptr),
    ORV_EV(0x800, 0, 0, 0x800, callback__break__event__upgrade_cw, nullptr),
    {},
    ORV_EV(0x400, 0x400, 0x1003, 0, callback__break__event__online_recon, extra_event_recall_caps),
    ORV_EV(0x1000, 0x1000, 0, 0x80, callback__break__event__link_changed, nullptr),
    {}, {},
};
#undef ORV_EV

/* ---- the break record ------------------------------------------------------ */

namespace {

// A null object is traced as the zero id, for breaks that have not found their orvnode.
void trace_cb(orv_uint32_t msg, const orv_stor_obj_id_t *obj, orv_uint64_t a, orv_uint64_t b)
{
    ORV_FS_CLIENT_TRACE(ORV_FS_CLIENT_TRACE_SET_CB_BREAK,
                        orv_fs_client_trace_insert__type_data_64_impl(
                            msg, obj != nullptr ? obj : &orv_fs_client_packed_args__zero_id, a, b));
}

using break_args_t = orv_fm_cb_break_rpc_args_v3_t;
using break_res_t = orv_fm_cb_break_rpc_res_v5_t;
/* Versions 1 and 2 are prefixes of version 3. */
static_assert(offsetof(orv_fm_cb_break_rpc_args_v1_t, realm_name) == offsetof(break_args_t, realm_name));
// The handler casts the arguments of each version to version 3, reading the serial only from
// version 2 on and the break flags only from version 3 on. Moving a shared field would make it
// read the wrong bytes.
static_assert(offsetof(orv_fm_cb_break_rpc_args_v2_t, reply_serial) == offsetof(break_args_t, reply_serial));

orv_fs_client_callback_break_state_t *state_of(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_callback_break_state_t>(pa->state);
}
// The queue knows only the embedded link, and stepping back by its offset gives the record around
// it. work_link must therefore stay a member by value.
orv_fs_client_callback_break_state_t *state_of_work(orv_fs_client_callback_work_t *w)
{
    return reinterpret_cast<orv_fs_client_callback_break_state_t *>(reinterpret_cast<char *>(w) -
                                                                     offsetof(orv_fs_client_callback_break_state_t,
                                                                              work_link));
}
// The record is the part u of the state, so stepping back by the offset of u reaches the state,
// which points to its frame.
orv_fs_client_packed_args_t *frame_of(orv_fs_client_callback_break_state_t *st)
{
    auto *ls = reinterpret_cast<orv_fs_client_llapi_state_t *>(reinterpret_cast<char *>(st) -
                                                               offsetof(orv_fs_client_llapi_state_t, u));
    return ls->packed_args;
}
const break_args_t *args_of(const orv_fs_client_callback_break_state_t *st)
{
    return static_cast<const break_args_t *>(st->args);
}

/* Answers the file manager with what reply_status holds, once. */
void send_reply(orv_fs_client_callback_break_state_t *st, orv_fs_client_cache_orvnode_t *node)
{
    // A null rpc marks a break already answered, so finish can call this without knowing whether
    // decide_and_reply has sent the reply.
    if (st->rpc == nullptr)
        return;
    orv_status_t rc = orv_fs_client_callback_break_ops.send_reply(st->rpc);
    // A failed send is only traced: the break carries on and the reply is not tried again.
    if (rc != ORV_OK)
        trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK__STOP, node != nullptr ? &node->obj_id : nullptr,
                 st->cb_id, rc);
    // The request's memory is not used past the reply. What runs later, such as notify, must work
    // from the values the handler copied into the record, because args_of now gives null.
    st->rpc = nullptr;
    st->args = nullptr;
    st->res = nullptr;
    st->reply_status = nullptr;
}

void set_reply(orv_fs_client_callback_break_state_t *st, orv_status_t status)
{
    // Null once the reply has gone, which makes a late call harmless.
    if (st->reply_status != nullptr)
        *st->reply_status = status;
}

/* The end of every break: the answer if still owed, what cleanup says
 * to undo, the record back. Answers the parked break of the same orvnode
 * that this thread runs next, or null. */
orv_fs_client_callback_work_t *finish(orv_fs_client_callback_break_state_t *st, orv_uint32_t line)
{
    orv_fs_client_packed_args_t *pa = frame_of(st);
    orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[0];
    // Set only for an unknown state. A refused break arrives here with OK, its refusal being in
    // the reply.
    if (st->result != ORV_OK) {
        orv_int32_t report = -ORV_FS_CLIENT_EXCEPTION_REPORT;
        orv_fs_client_exception_begin_handler_proc(st->result, 0, &report, __FILE__,
                                                   orv_fs_client_short_name(__FILE__), line);
    }
    // Comes first, so the manager is not kept waiting for the unlock and the handover.
    send_reply(st, node);
    orv_fs_client_callback_work_t *next = nullptr;
    // The cleanup levels build on each other: 1 holds the orvnode, 2 also the in-progress mark, 3
    // also the VFS lock. Tested from 3 down, they are undone in the reverse order of taking; a
    // break that never found its orvnode is at 0 and undoes nothing.
    if (st->cleanup >= 3)
        orv_fs_client_callback_break_ops.vfs_level_unlock(node);
    if (st->cleanup >= 2) {
        // Clearing the mark and taking the next parked break share one hold, so a break at its
        // admission either parked in time to be found here or sees no mark and goes ahead. The one
        // taken resumes in ADMIT and sets the mark itself. The deferred flag stays until a take
        // finds nothing parked.
        orv_spinlock_lock(&node->spinlock);
        node->fs_flags &= ~(ORV_FS_CLIENT_ORVNODE_F_BREAK_IN_PROGRESS | ORV_FS_CLIENT_ORVNODE_F_BREAK_NOFLUSH);
        if (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_BREAK_DEFERRED) {
            next = orv_fs_client_callback_break_inprog_take(node);
            if (next == nullptr)
                node->fs_flags &= ~ORV_FS_CLIENT_ORVNODE_F_BREAK_DEFERRED;
        }
        orv_spinlock_unlock(&node->spinlock);
    }
    if (st->cleanup >= 1) {
        trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK__STOP, &node->obj_id, st->cb_id, st->result);
        // The parked break holds its own reference, so next stays valid after this release.
        orv_fs_client_cache_orvnode_shared_release_and_mntref(node);
    }
    orv_fs_client_packed_args_put(pa);
    return next;
}

void count_new_type(orv_fm_cb_type_t t)
{
    switch (t) {
    case ORV_FM_CB_TYPE_NONE: ORV_FS_CLIENT_OPSTAT_INC(callback__break__to_type__none); break;
    case ORV_FM_CB_TYPE_EX: ORV_FS_CLIENT_OPSTAT_INC(callback__break__to_type__ex); break;
    case ORV_FM_CB_TYPE_RO: ORV_FS_CLIENT_OPSTAT_INC(callback__break__to_type__ro); break;
    case ORV_FM_CB_TYPE_RW: ORV_FS_CLIENT_OPSTAT_INC(callback__break__to_type__rw); break;
    case ORV_FM_CB_TYPE_CW: ORV_FS_CLIENT_OPSTAT_INC(callback__break__to_type__cw); break;
    case ORV_FM_CB_TYPE_NC: ORV_FS_CLIENT_OPSTAT_INC(callback__break__to_type__nc); break;
    default: ORV_FS_CLIENT_OPSTAT_INC(callback__break__to_type__unknown); break;
    }
}

// An event number beyond the table gets row 0, which is all zero: no work and no counter.
const orv_fs_client_cb_event_work_t &event_row(orv_uint32_t event)
{
    return cb_event_to_work_tbl[event < ORV_FM_CB_EVENT__COUNT ? event : 0];
}

/* Whether the batch-cancel list of the request's manager holds id. */
bool in_batch_cancel(const break_args_t *a, orv_fm_cb_id_t id)
{
    // The table lock covers only the query, and the list is then read under its own lock. The
    // answer can be out of date at once, which is enough for choosing a counter.
    orv_fs_client_callback_fm_table_entry_t *e = nullptr;
    orv_fs_client_callback_fm_table_lock();
    orv_status_t rc = orv_fs_client_callback_fm_table_query(a->mgr_id, a->realm_name, &e);
    orv_fs_client_callback_fm_table_unlock();
    if (rc != ORV_OK)
        return false;
    bool found = false;
    orv_mutex_lock(&e->batch_cancel_list_lock);
    for (orv_uint32_t i = 0; i < e->batch_cancel_list_cnt && !found; i++)
        found = e->batch_cancel_list[i].cb_id == id;
    orv_mutex_unlock(&e->batch_cancel_list_lock);
    // Gives back the reference that came with the query; the list keeps its own.
    _orv_fs_client_callback_fm_table_drop_ref(e, ORV_TRUE);
    return found;
}

// With end, the reply is already set and the caller must finish the break; with go_on, st->state
// names the next step.
enum class prep { end, go_on };

/* Rule 1: the grant that the break concerns is still being registered. */
bool break_before_register(orv_fs_client_callback_break_state_t *st, orv_fs_client_cache_orvnode_t *node)
{
    const break_args_t *a = args_of(st);
    // Nothing is left to register, so the handle is cleared along with the id, and the serial is
    // not consulted.
    if (st->new_type == ORV_FM_CB_TYPE_NONE) {
        orv_spinlock_lock(&node->spinlock);
        node->callback.cb_id = 0;
        node->callback.cb_client_handle = 0;
        node->callback.cb_type = ORV_FM_CB_TYPE_NONE;
        orv_spinlock_unlock(&node->spinlock);
        ORV_FS_CLIENT_OPSTAT_INC(callback__breaks_to_none_before_register);
    } else {
        // The manager's reply serial shows whether something newer has already been applied. If
        // so, the break is answered with OK and changes nothing. Version 1 has no serial and skips
        // the test.
        if (st->version >= 2 &&
            !orv_fs_client_callback_check_and_update_reply_serial(node, &st->reply_serial, ORV_FS_CLIENT_REPLY_SERIAL_CB)) {
            ORV_FS_CLIENT_OPSTAT_INC(callback__reply_serial_ignored1);
            trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BRK_IGNORED__CB_HANDLER1, &node->obj_id, st->cb_id, 0);
            set_reply(st, ORV_OK);
            return true;
        }
        // The table lock is taken before the orvnode's spinlock and released after it; code that
        // needs both must keep to this order.
        orv_fs_client_callback_fm_table_lock();
        orv_spinlock_lock(&node->spinlock);
        // The look in prepare was made in an earlier hold, and the grant may have registered its
        // id since. Then this is no longer a break before registration, and false sends prepare
        // back to compare again.
        const bool still = node->callback.cb_id == 0 && node->callback.cb_client_handle == a->cb_client_handle;
        if (still) {
            // Registers the callback from the break itself, with the type already reduced, and
            // with the manager's current break-all count when the orvnode has a manager.
            node->callback.cb_id = st->cb_id;
            node->callback.cb_type = st->new_type;
            if (node->fm != nullptr)
                node->callback.cb_break_all_count = node->fm->break_all_count;
        }
        orv_spinlock_unlock(&node->spinlock);
        orv_fs_client_callback_fm_table_unlock();
        if (!still)
            return false; /* registered meanwhile: compare again */
        /* The grant's reply, made before the break, brought attributes of
         * before the change the break announces, loaded already or on
         * their way: they go, and a reply older than the break no longer
         * loads them (a file's local data and length still win). */
        const orv_fm_reply_serial_t *serial = st->version >= 2 ? &st->reply_serial : nullptr;
        const orv_uint16_t left = orv_fs_client_coherent_keep_local_work(
            node, (orv_uint16_t)(ORV_FS_CLIENT_CB_WORK_ATTRS | ORV_FS_CLIENT_CB_WORK_DATA_INVALID));
        // If local work protects the attributes, the bit is gone from left and they stay, but the
        // serial still advances, so that an older reply cannot replace them.
        if (left & ORV_FS_CLIENT_CB_WORK_ATTRS)
            orv_fs_client_llapi_attrib_invalidate_attribs(node, 0, 0, serial, nullptr);
        else if (serial != nullptr)
            (void)orv_fs_client_callback_check_and_update_reply_serial(node, serial, ORV_FS_CLIENT_REPLY_SERIAL_ATTR);
    }
    orv_spinlock_lock(&node->spinlock);
    // decide_and_reply looks at this flag and then accepts an offered RW callback instead of
    // declining it.
    node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_BROKEN_BEFORE_REGISTER;
    orv_spinlock_unlock(&node->spinlock);
    trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK__BEFORE_REGISTER, &node->obj_id, st->cb_id, st->new_type);
    ORV_FS_CLIENT_OPSTAT_INC(callback__breaks_before_register);
    set_reply(st, ORV_OK);
    return true;
}

/* Rule 2: another callback than the orvnode's. */
void break_other_callback(orv_fs_client_callback_break_state_t *st, orv_fs_client_cache_orvnode_t *node)
{
    const break_args_t *a = args_of(st);
    // The manager's handle table is asked first, with the type to break to. OK means that the
    // handle was found there, so the break has been taken even though this orvnode holds another
    // callback.
    if (orv_fs_client_callback_fm_table_invalidate_handle(a->mgr_id, a->realm_name, &a->cb_client_handle,
                                                          st->new_type) == ORV_OK) {
        ORV_FS_CLIENT_OPSTAT_INC(callback__breaks_live_obj_handle);
        trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK__LIVE_HANDLE, &node->obj_id, st->cb_id,
                 a->cb_client_handle);
        set_reply(st, ORV_OK);
        return;
    }
    trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK__BAD_CLIENT, &node->obj_id, st->cb_id,
             node->callback.cb_id);
    // Rows without a counter leave this null, so those events are not counted.
    if (orv_uint64_t *c = event_row(st->event).counter)
        orv_fs_client_opstat_add(c, (orv_uint64_t)1);
    // Chooses only the counter; the answer is the same in both cases. It reads the request's
    // arguments, so it has to run before the reply is sent.
    if (in_batch_cancel(a, st->cb_id))
        ORV_FS_CLIENT_OPSTAT_INC(callback__breaks_cbid_not_found__cb_in_batch_cancel);
    else
        ORV_FS_CLIENT_OPSTAT_INC(callback__breaks_cbid_not_found);
    set_reply(st, ORV_FS_CLIENT_E_BAD_CB_ID);
}

/* 104: compares the orvnode's callback with the request. */
prep prepare(orv_fs_client_callback_break_state_t *st, orv_fs_client_cache_orvnode_t *node)
{
    const break_args_t *a = args_of(st);
    /* In progress since its admission; the cleanup clears both marks. */
    orv_spinlock_lock(&node->spinlock);
    // Set under the spinlock beside the mark made at admission; finish clears the two together.
    if (st->event == ORV_FM_CB_EVENT_OFFLINE_NOFLUSH || st->event == ORV_FM_CB_EVENT_RECALL_CAPS_NOFLUSH)
        node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_BREAK_NOFLUSH;
    orv_spinlock_unlock(&node->spinlock);
    // Admission set the mark and has no exit after it, so from here on finish must clear it and
    // hand over to a parked break.
    st->cleanup = 2;
    for (;;) {
        // Id and handle are read in one hold, so they belong to the same grant. For a break of id
        // 7 with handle H, an orvnode with 0 and H is still registering, one with 7 and H holds
        // the callback meant, and one with 9 and H, or with 7 and another handle, holds a
        // different one.
        orv_spinlock_lock(&node->spinlock);
        const orv_fm_cb_id_t id = node->callback.cb_id;
        const orv_fm_cb_client_handle_t handle = node->callback.cb_client_handle;
        orv_spinlock_unlock(&node->spinlock);
        if (id == 0 && handle == a->cb_client_handle) {
            if (break_before_register(st, node))
                return prep::end;
            // The registration got in first; the next pass sees its id.
            continue;
        }
        if (id != st->cb_id || handle != a->cb_client_handle) {
            break_other_callback(st, node);
            return prep::end;
        }
        break;
    }
    /* Rule 3: the orvnode's own callback. */
    orv_mutex_lock(&node->attribs.lock);
    // Version 1 carries no serial and counts as fresh. The flag tells the check that attribs.lock
    // is already held, so the lock has to stay around the call.
    const bool fresh = st->version < 2 || orv_fs_client_callback_check_and_update_reply_serial(
                                              node, &st->reply_serial,
                                              ORV_FS_CLIENT_REPLY_SERIAL_ATTR_LOCK_HELD | ORV_FS_CLIENT_REPLY_SERIAL_CB);
    orv_mutex_unlock(&node->attribs.lock);
    if (!fresh) {
        ORV_FS_CLIENT_OPSTAT_INC(callback__reply_serial_ignored2);
        trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BRK_IGNORED__CB_HANDLER2, &node->obj_id, st->cb_id, 0);
        set_reply(st, ORV_OK);
        return prep::end;
    }
    // The usual next step; it is replaced below when there turns out to be no immediate work.
    st->state = ORV_FS_CLIENT_CALLBACK_BREAK__TRY_LOCK;
    const orv_fs_client_cb_event_work_t &row = event_row(st->event);
    st->brk = node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE ? row.brk_file : row.brk_other;
    st->cap_flags = row.cap_flags;
    st->work = row.work;
    // Runs before anything is written or answered: the offline case must set its sync error first,
    // and the online case sets recall_dirty for the reply.
    if (row.extra != nullptr)
        row.extra(st, node);
    if (row.counter != nullptr)
        orv_fs_client_opstat_add(row.counter, (orv_uint64_t)1);
    // A row with no immediate work is not enough for a holder of EX or CW, who may have data to
    // write. A metadata event has 0 in its row: with EX to EX it becomes lock and sync, and with
    // EX to RO on a file it becomes lock, sync, deprecate and drop pages.
    if (st->brk == 0 && (st->old_type == ORV_FM_CB_TYPE_EX || st->old_type == ORV_FM_CB_TYPE_CW)) {
        if (st->old_type == ORV_FM_CB_TYPE_EX && st->new_type == ORV_FM_CB_TYPE_EX)
            ORV_FS_CLIENT_OPSTAT_INC(callback__breaks_ex_to_ex);
        // The holder keeps EX, so its data is written out but its capabilities stay.
        if (st->old_type == ORV_FM_CB_TYPE_EX && st->new_type == ORV_FM_CB_TYPE_EX &&
            st->event == ORV_FM_CB_EVENT_METADATA) {
            st->brk = ORV_FS_CLIENT_BRK_LOCK | ORV_FS_CLIENT_BRK_SYNC;
        } else {
            st->brk = ORV_FS_CLIENT_BRK_LOCK | ORV_FS_CLIENT_BRK_SYNC | ORV_FS_CLIENT_BRK_DEPRECATE;
            /* Another client is changing the file (a truncation): the
             * pages cached under the callback given up may lie past its
             * new length or hold bytes it cuts, and a later write of
             * part of such a page would store them again. Written out
             * first, they go. */
            if (st->event == ORV_FM_CB_EVENT_METADATA && node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE)
                st->brk |= ORV_FS_CLIENT_BRK_DROP_PAGES;
            st->cap_flags = 0x20002;
        }
    }
    // Skips the locking and the processing. A metadata event on an RO callback gets here: the row
    // gives 0 and the old type is neither EX nor CW. The row's work is still done later, in
    // notify.
    if (st->brk == 0)
        st->state = ORV_FS_CLIENT_CALLBACK_BREAK__SEND_REPLY;
    return prep::go_on;
}

/* 107: the immediate work, in this order. */
void process(orv_fs_client_callback_break_state_t *st, orv_fs_client_cache_orvnode_t *node)
{
    const orv_fs_client_callback_break_ops_t &ops = orv_fs_client_callback_break_ops;
    trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK__INPROG_PROCESS_BRK, &node->obj_id, st->brk, st->cap_flags);
    // Stays true when no write-out was asked for, so only a failed one keeps the pages from being
    // dropped.
    bool synced = true;
    if (st->brk & ORV_FS_CLIENT_BRK_SYNC) {
        orv_status_t rc = ops.sync_data(node);
        // A failed write-out is logged and the break goes on, because the manager still needs its
        // answer.
        if (rc != ORV_OK) {
            synced = false;
            orv_log(ORV_LOG_WARNING, 0,
                    "fs_client_callback: got error syncing out ~I in the cb break handler: ~E\n", &node->obj_id, rc);
        }
    }
    if (st->brk & ORV_FS_CLIENT_BRK_DEPRECATE) {
        orv_status_t rc = ops.deprecate_caps(node, st->cap_flags);
        // A deprecation still in progress is no error, and it is not waited for.
        if (rc != ORV_OK && rc != ORV_E_IN_PROGRESS)
            orv_log(ORV_LOG_WARNING, 0, "fs_client_cb: got error end_writing ~I in the cb break handler: ~E\n",
                    &node->obj_id, rc);
    }
    // With this test defect on, pages and attributes survive the break; notify has the matching
    // switch for the coherence work.
    if (orv_test_defect_on(ORV_TEST_DEFECT_BREAK_KEEPS_CACHE))
        return;
    /* Dirty pages a failed write-out left are kept, not lost. */
    if ((st->brk & ORV_FS_CLIENT_BRK_DROP_PAGES) && synced)
        (void)ops.invalidate_buffers(node);
    // Only an upgrade to EX asks for a reload. The break's serial goes along from version 2 on,
    // and earlier versions pass null.
    if (st->brk & ORV_FS_CLIENT_BRK_ATTRS)
        orv_fs_client_llapi_attrib_invalidate_attribs(
            node, 0, st->event == ORV_FM_CB_EVENT_UPGRADE_EX ? (orv_uint32_t)ORV_FS_CLIENT_ATTRIB_VALID_RELOAD : 0u,
            st->version >= 2 ? &st->reply_serial : nullptr, nullptr);
}

/* 108: decides the answer and sends it. */
void decide_and_reply(orv_fs_client_callback_break_state_t *st, orv_fs_client_cache_orvnode_t *node)
{
    // Counted before a decline can turn the type into NONE, so the counters show what the manager
    // asked for.
    count_new_type(st->new_type);
    orv_status_t status;
    // Only an RW callback on a file can be declined, and only if the check says that it is not
    // needed.
    if (st->new_type == ORV_FM_CB_TYPE_RW && node->type == ORV_FS_CLIENT_ORVNODE_TYPE_FILE &&
        orv_fs_client_callback_break_ops.safe_to_give_up_callback(node, ORV_FALSE)) {
        orv_spinlock_lock(&node->spinlock);
        const bool averted = (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_BROKEN_BEFORE_REGISTER) != 0;
        orv_spinlock_unlock(&node->spinlock);
        // The callback was broken while its grant was still being registered, so it is kept and
        // the break accepted.
        if (averted) {
            ORV_FS_CLIENT_OPSTAT_INC(callback__decline_break_averted);
            trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK__DECLINED_AVERTED, &node->obj_id, st->cb_id, 0);
            status = ORV_OK;
        } else {
            /* Nobody needs the offered RW callback: give it back now
             * rather than cancel it later. */
            ORV_FS_CLIENT_OPSTAT_INC(callback__decline_break);
            orv_fs_client_callback_reset_cached_length_after_break(node);
            // NONE makes the block below clear the id and the handle, so declining also gives the
            // callback up locally.
            st->new_type = ORV_FM_CB_TYPE_NONE;
            st->declined = 1;
            trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK__DECLINED, &node->obj_id, st->cb_id, 0);
            status = ORV_FM_CLIENT_E_CB_DECLINED;
        }
    } else {
        // Reached when the callback is not a candidate for declining; a recall that found dirty
        // data says so here.
        status = st->recall_dirty ? ORV_FM_CLIENT_E_CB_FLUSH : ORV_OK;
    }
    /* The type left is the named callback's: one that replaced it while
     * the break worked (the named one lost, a new one granted by a newer
     * reply) keeps the type its own grant gave. */
    orv_spinlock_lock(&node->spinlock);
    if (node->callback.cb_id != 0 && node->callback.cb_id == st->cb_id) {
        node->callback.cb_type = st->new_type;
        // Id, handle and type are cleared together: a zero id beside a leftover handle would look
        // to the next break like a grant still being registered.
        if (node->callback.cb_type == ORV_FM_CB_TYPE_NONE) {
            node->callback.cb_id = 0;
            node->callback.cb_client_handle = 0;
        }
    }
    orv_spinlock_unlock(&node->spinlock);
    // The orvnode carries its new type before the manager hears the answer. send_reply then drops
    // the request's memory, so nothing after this may use the arguments.
    set_reply(st, status);
    send_reply(st, node);
}

/* 109: the coherence work, now or when the VFS operation ends. */
void notify(orv_fs_client_callback_break_state_t *st, orv_fs_client_cache_orvnode_t *node)
{
    orv_spinlock_lock(&node->spinlock);
    // Read again because the reply is out and a newer grant may have replaced the callback; the
    // work is computed for the type held now.
    const orv_fm_cb_type_t cb_type = node->callback.cb_type;
    orv_spinlock_unlock(&node->spinlock);
    orv_fs_client_coherent_compute_callback_break_work(node, cb_type, st->event, st->work, &st->notify_work);
    if (orv_test_defect_on(ORV_TEST_DEFECT_BREAK_KEEPS_CACHE))
        st->notify_work = 0;
    // A change from RO to CW does not by itself make the cached data stale, so only that bit is
    // removed and the other work stays.
    if (st->old_type == ORV_FM_CB_TYPE_RO && st->new_type == ORV_FM_CB_TYPE_CW)
        st->notify_work &= (orv_uint16_t)~ORV_FS_CLIENT_CB_WORK_DATA_INVALID;
    /* The attributes the work drops are as old as the break: a reply the
     * manager made before it (a fetch still on its way) must not load
     * them again, so the break's serial is theirs from now on, before
     * they go. */
    if (st->version >= 2 &&
        (st->notify_work & (ORV_FS_CLIENT_CB_WORK_ATTRS | ORV_FS_CLIENT_CB_WORK_CACHED_LENGTH)))
        (void)orv_fs_client_callback_check_and_update_reply_serial(node, &st->reply_serial,
                                                                   ORV_FS_CLIENT_REPLY_SERIAL_ATTR);
    orv_spinlock_lock(&node->spinlock);
    // Work waits only while an operation has the hold set, and then only for orvnodes that are not
    // files or for a declined file that has received no new callback. In all other cases it is
    // done at once.
    const bool hold = (node->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE ||
                       (st->declined && node->callback.cb_id == 0)) &&
                      (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_HOLD_BREAK_WORK);
    // Merged in the same hold that tested the flag; otherwise the operation could end its hold in
    // between and leave the bits with nobody to process them. The bits add up over several breaks:
    // 0x08 and then 0x80 leave 0x88.
    if (hold)
        node->callback.pending_break_work |= st->notify_work;
    orv_spinlock_unlock(&node->spinlock);
    trace_cb(hold ? ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK__INPROG_DEFER_BREAK
                  : ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK__INPROG_NOTIFY_BRK,
             &node->obj_id, st->notify_work, 0);
    if (!hold)
        orv_fs_client_coherent_notify_callback_break(node, st->notify_work);
}

// Runs one break on a break thread, from whichever state the record is in, until it finishes or
// parks. The result is the parked break that the thread should run next, or null. After either
// exit the record is no longer this function's to use.
orv_fs_client_callback_work_t *break_engine(orv_fs_client_callback_work_t *w, orv_uint32_t)
{
    orv_fs_client_callback_break_state_t *st = state_of_work(w);
    orv_fs_client_packed_args_t *pa = frame_of(st);
    const orv_fs_client_callback_break_ops_t &ops = orv_fs_client_callback_break_ops;
    for (;;) {
        // Read anew on each pass, since it is null until LOOKUP_OBJECT stores the orvnode.
        orv_fs_client_cache_orvnode_t *node = pa->common.orvnodes[0];
        switch (st->state) {
        case ORV_FS_CLIENT_CALLBACK_BREAK__START:
            st->state = ORV_FS_CLIENT_CALLBACK_BREAK__LOOKUP_REALM;
            break;

        case ORV_FS_CLIENT_CALLBACK_BREAK__LOOKUP_REALM:
            st->realm = nullptr;
            // OK without a realm is treated like a failure, as the object lookup needs one.
            if (ops.realm_lookup(args_of(st)->realm_name, &st->realm) != ORV_OK || st->realm == nullptr) {
                orv_fs_client_llapi_realm_release(&st->realm);
                ORV_FS_CLIENT_OPSTAT_INC(callback__breaks_realm_not_found);
                set_reply(st, ORV_FS_CLIENT_E_BAD_CB_ID);
                return finish(st, __LINE__);
            }
            st->state = ORV_FS_CLIENT_CALLBACK_BREAK__LOOKUP_OBJECT;
            break;

        case ORV_FS_CLIENT_CALLBACK_BREAK__LOOKUP_OBJECT: {
            const break_args_t *a = args_of(st);
            // Checked before the number is used as a mount index; larger values are refused as an
            // unknown callback.
            if (st->mount_no > 255) {
                orv_fs_client_llapi_realm_release(&st->realm);
                set_reply(st, ORV_FS_CLIENT_E_BAD_CB_ID);
                return finish(st, __LINE__);
            }
            st->work = 0;
            orv_fs_client_cache_orvnode_t *found = nullptr;
            orv_status_t rc = orv_fs_client_cache_orvnode_lookup_if_available(
                &a->obj_id, (orv_fs_client_cache_orvnode_type_t)st->obj_type, ORV_FS_CLIENT_ORVNODE_LOOKUP_MNTREF,
                nullptr, st->realm, (orv_int32_t)st->mount_no, &found);
            // The realm is needed only for the lookup and is released whatever its outcome.
            orv_fs_client_llapi_realm_release(&st->realm);
            if (rc == ORV_FS_CLIENT_E_MOUNTPOINT_NOT_FOUND) {
                ORV_FS_CLIENT_OPSTAT_INC(callback__breaks_mntpnt_not_found);
                set_reply(st, ORV_FS_CLIENT_E_BAD_CB_ID);
                return finish(st, __LINE__);
            }
            if (rc != ORV_OK || found == nullptr) {
                /* A lookup or create may still be in flight: its handle
                 * bucket takes the break. */
                ORV_FS_CLIENT_OPSTAT_INC(callback__breaks_objid_not_found);
                // OK if the handle table took the break, so that the grant on its way learns of
                // it; otherwise the manager is told that the id is unknown.
                set_reply(st, orv_fs_client_callback_fm_table_invalidate_handle(
                                  a->mgr_id, a->realm_name, &a->cb_client_handle, st->new_type) == ORV_OK
                                  ? ORV_OK
                                  : ORV_FS_CLIENT_E_BAD_CB_ID);
                trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK__BEFORE_CREATED, &a->obj_id, st->cb_id,
                         a->cb_client_handle);
                return finish(st, __LINE__);
            }
            pa->common.orvnodes[0] = found;
            // The lookup brought a reference on the orvnode and on its mount, and from this level
            // on finish releases both.
            st->cleanup = 1;
            // Set before admission, because parked records are looked for by their orvnode.
            st->work_link.key = found;
            st->state = ORV_FS_CLIENT_CALLBACK_BREAK__ADMIT;
            break;
        }

        case ORV_FS_CLIENT_CALLBACK_BREAK__ADMIT: {
            trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK__START, &node->obj_id, st->cb_id, st->event);
            // Copied while the record is still ours, for the trace after parking.
            const orv_fm_cb_id_t cb_id = st->cb_id;
            const orv_stor_obj_id_t obj_id = node->obj_id;
            orv_spinlock_lock(&node->spinlock);
            // One break at a time works on an orvnode. A later one parks its record, frees this
            // thread for other breaks, and starts again from this state when the running one
            // finishes.
            if (node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_BREAK_IN_PROGRESS) {
                node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_BREAK_DEFERRED;
                orv_fs_client_callback_break_inprog_park(&st->work_link);
                orv_spinlock_unlock(&node->spinlock);
                /* Parked, the record (and its orvnode reference) is the
                 * running break's to hand over: neither is touched here
                 * again. */
                trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK__INPROG_BRK_IN_PROG, &obj_id, cb_id, 0);
                return nullptr;
            }
            /* Taken in the same hold as the look: marked only in the
             * preparation, two breaks of one orvnode could both pass here,
             * and the first to end cleared the mark under the other. */
            node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_BREAK_IN_PROGRESS;
            orv_spinlock_unlock(&node->spinlock);
            st->state = ORV_FS_CLIENT_CALLBACK_BREAK__PREPARE_BRK;
            break;
        }

        case ORV_FS_CLIENT_CALLBACK_BREAK__PREPARE_BRK:
            // At end the reply is already set and finish sends it; otherwise prepare has chosen
            // the next state.
            if (prepare(st, node) == prep::end)
                return finish(st, __LINE__);
            break;

        case ORV_FS_CLIENT_CALLBACK_BREAK__TRY_LOCK:
            if (!(st->brk & ORV_FS_CLIENT_BRK_LOCK)) {
                st->state = ORV_FS_CLIENT_CALLBACK_BREAK__PROCESS_BRK;
                break;
            }
            // The fallback is to wait for the lock; a successful try below replaces it with
            // PROCESS_BRK.
            st->state = ORV_FS_CLIENT_CALLBACK_BREAK__GRAB_LOCK;
            trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK__INPROG_NEED_LOCK, &node->obj_id, st->cb_id, 0);
            // Only a manager of version 3 or later that allows it, and only a change from EX to
            // RO, can be answered with would block. Any other break waits in GRAB_LOCK.
            if (st->version > 2 && st->old_type == ORV_FM_CB_TYPE_EX && st->new_type == ORV_FM_CB_TYPE_RO &&
                (st->break_flags & ORV_FM_CB_BREAK_F_WOULD_BLOCK_OK)) {
                const orv_uint32_t retries = (st->break_flags & ORV_FM_CB_BREAK_F_NO_LOCK_WAIT) ? 0 : 250;
                const bool locked = ops.vfs_level_trylock(node, retries) == ORV_OK;
                if (locked) {
                    // Raised as soon as the lock is held, so that finish also releases it when the
                    // answer turns out to be would block.
                    st->cleanup = 3;
                    st->state = ORV_FS_CLIENT_CALLBACK_BREAK__PROCESS_BRK;
                }
                orv_status_t answer =
                    orv_fs_client_cb_break_handler_would_block(st, st->break_flags, locked ? ORV_TRUE : ORV_FALSE);
                set_reply(st, answer);
                // The break ends here with the callback unchanged. ORV_FS_CLIENT_E_STRANGE, on the
                // other hand, means go on: with the lock to PROCESS_BRK, without it to GRAB_LOCK.
                // decide_and_reply then overwrites that provisional status.
                if (answer == ORV_FM_CLIENT_E_WOULD_BLOCK || answer == ORV_FM_CLIENT_E_WOULD_BLOCK_NO_ATTRS)
                    return finish(st, __LINE__);
            }
            break;

        case ORV_FS_CLIENT_CALLBACK_BREAK__GRAB_LOCK: {
            orv_status_t rc = ops.vfs_level_lock(node);
            // Without the lock nothing is written out or dropped, the callback stays as it is, and
            // the manager gets an error.
            if (rc != ORV_OK) {
                orv_log(ORV_LOG_WARNING, 0, "fs_client_callback: failed to acquire object ~I vfs lock: ~E\n",
                        &node->obj_id, rc);
                set_reply(st, ORV_FS_CLIENT_E_STRANGE);
                return finish(st, __LINE__);
            }
            st->cleanup = 3;
            st->state = ORV_FS_CLIENT_CALLBACK_BREAK__PROCESS_BRK;
            break;
        }

        case ORV_FS_CLIENT_CALLBACK_BREAK__PROCESS_BRK:
            process(st, node);
            st->state = ORV_FS_CLIENT_CALLBACK_BREAK__SEND_REPLY;
            break;

        case ORV_FS_CLIENT_CALLBACK_BREAK__SEND_REPLY:
            // Set first; a break without immediate work also arrives here, directly from prepare.
            st->state = ORV_FS_CLIENT_CALLBACK_BREAK__DONE;
            decide_and_reply(st, node);
            break;

        case ORV_FS_CLIENT_CALLBACK_BREAK__DONE:
            // The coherence work comes after the reply, so the manager does not wait for it.
            // finish then finds rpc null and sends nothing more.
            notify(st, node);
            return finish(st, __LINE__);

        default:
            // The only place that sets a result, which makes finish report an exception; the
            // provisional reply status is sent as it stands.
            st->result = ORV_E_INVAL;
            return finish(st, __LINE__);
        }
    }
}

/* The stop found the record unworked: the manager is told the callback
 * is unknown rather than left waiting for an answer. */
void break_give_back(orv_fs_client_callback_work_t *w)
{
    orv_fs_client_callback_break_state_t *st = state_of_work(w);
    orv_fs_client_packed_args_t *pa = frame_of(st);
    set_reply(st, ORV_FS_CLIENT_E_BAD_CB_ID);
    send_reply(st, pa->common.orvnodes[0]);
    // A waiting record is at level 0 if it never ran and at 1 if it was parked at admission. It
    // holds neither the mark nor the lock, so the reference is all there is to undo.
    if (st->cleanup >= 1)
        orv_fs_client_cache_orvnode_shared_release_and_mntref(pa->common.orvnodes[0]);
    orv_fs_client_packed_args_put(pa);
}

} // namespace

/* ---- the handler ------------------------------------------------------------ */

orv_status_t orv_fs_client_cb_break_handler(orv_rpc_request_t *request, orv_uint32_t version, void *args, void *res)
{
    // Counted before the checks, so refused breaks are included.
    ORV_FS_CLIENT_OPSTAT_EXPORTED_INC(callback__breaks);
    /* Version 0 is no version a manager sends: refused as too new. */
    if (version == 0 || version > 5)
        return ORV_FM_CLIENT_E_CB_VERSION_TOO_NEW;
    // Tested before a frame is taken; the second test below catches a stop that comes while the
    // record is being filled.
    if (!__atomic_load_n(&orv_fs_client_callback_handler_is_initted, __ATOMIC_ACQUIRE))
        return ORV_FS_CLIENT_E_BAD_CB_ID;
    auto *a = static_cast<break_args_t *>(args);
    /* Only the file manager the request names may break its callbacks. */
    if (orv_fs_client_callback_check_peer(request, a->realm_name, a->mgr_id) != ORV_OK)
        return ORV_FS_CLIENT_E_BAD_CB_ID;
    orv_fs_client_packed_args_t *pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__CB__BREAK,
                                                                     ORV_FS_CLIENT_OP__ATTRIB__SET);
    if (pa == nullptr)
        return ORV_E_NOMEM;
    orv_fs_client_callback_break_state_t *st = state_of(pa);
    // Zeroing sets the cleanup level to 0 and the result to OK, so the earliest exits undo
    // nothing.
    memset(st, 0, sizeof(*st));
    st->args = args;
    // Attributes can be returned only from version 4 on; for older versions the null keeps the
    // would-block answer from writing them.
    st->res = version >= 4 ? res : nullptr;
    st->reply_status = &static_cast<orv_fm_cb_break_rpc_res_v1_t *>(res)->status;
    *st->reply_status = ORV_FS_CLIENT_E_STRANGE;
    // The values are copied because the arguments are given up with the reply while the break goes
    // on after it.
    st->cb_id = a->cb_id;
    st->old_type = a->old_type;
    st->new_type = a->new_type;
    st->event = a->cb_event;
    st->version = version;
    st->rpc = request;
    st->state = ORV_FS_CLIENT_CALLBACK_BREAK__START;
    // The mount number is the low 28 bits of the handle's upper half: 0x1000000300000010 shifted
    // by 32 gives 0x10000003, and the mask leaves 3. It can still exceed 255, which the object
    // lookup refuses.
    st->mount_no = (orv_uint32_t)(a->cb_client_handle >> 32) & 0x0fffffffu;
    st->obj_type = (orv_uint8_t)a->break_class;
    // Older requests end before these fields, so reading them without the version test would go
    // past the arguments.
    if (version >= 2)
        st->reply_serial = a->reply_serial;
    if (version >= 3)
        st->break_flags = a->break_flags;
    // Null until the lookup; the reply code tests for it when a break ends without an orvnode.
    pa->common.orvnodes[0] = nullptr;
    st->work_link.run = break_engine;
    // Called in place of run when the stop finds the record still waiting, so the manager gets an
    // answer in that case too.
    st->work_link.give_back = break_give_back;
    st->work_link.key = nullptr;
    trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK__RECEIVED, &a->obj_id, a->cb_id, a->cb_event);
    // File breaks may have to write data out and wait for a lock, so they have their own queue and
    // other breaks do not line up behind them.
    const orv_fs_client_callback_queue_t q = a->break_class == ORV_FS_CLIENT_ORVNODE_TYPE_FILE
                                                 ? ORV_FS_CLIENT_CALLBACK_Q_BREAK_SLOW
                                                 : ORV_FS_CLIENT_CALLBACK_Q_BREAK_FAST;
    // Once queued, the record belongs to a break thread, which may finish it before this function
    // returns; st and pa may not be used after a success.
    if (!__atomic_load_n(&orv_fs_client_callback_handler_is_initted, __ATOMIC_ACQUIRE) ||
        orv_fs_client_callback_queue_work(q, &st->work_link) != ORV_OK) {
        /* Stopped meanwhile: the listener answers. */
        orv_fs_client_packed_args_put(pa);
        return ORV_FS_CLIENT_E_BAD_CB_ID;
    }
    // OK only says that the break was accepted; the engine sends the answer later through st->rpc.
    return ORV_OK;
}

/* ---- would block ------------------------------------------------------------ */

orv_status_t orv_fs_client_cb_break_handler_would_block(orv_fs_client_callback_break_state_t *st,
                                                        orv_uint32_t break_flags, orv_bool_t locked)
{
    orv_fs_client_cache_orvnode_t *node = frame_of(st)->common.orvnodes[0];
    // The would-block answer exists for files only, and this status makes the engine process the
    // break in the normal way.
    if (node->type != ORV_FS_CLIENT_ORVNODE_TYPE_FILE) {
        ORV_FS_CLIENT_OPSTAT_INC(callback__break__would_block_nonfile);
        return ORV_FS_CLIENT_E_STRANGE;
    }
    // Held from the validity test to the copying of the values, so the attributes returned are the
    // ones that were judged valid.
    orv_mutex_lock(&node->attribs.lock);
    bool buffers_clean = false, attrs_clean = false;
    // Both stay false without the VFS lock, so an unlocked break is not taken for clean.
    if (locked) {
        buffers_clean = !orv_fs_client_coherent_ops.holds_dirty_data(node);
        if (buffers_clean)
            ORV_FS_CLIENT_OPSTAT_INC(callback__break__EX_clean_buffer);
        else
            ORV_FS_CLIENT_OPSTAT_INC(callback__break__EX_dirty_buffer);
        orv_spinlock_lock(&node->spinlock);
        attrs_clean = (node->u.file.pending_flags & 0x77) == 0;
        orv_spinlock_unlock(&node->spinlock);
        if (attrs_clean)
            ORV_FS_CLIENT_OPSTAT_INC(callback__break__EX_clean_attrs);
        else
            ORV_FS_CLIENT_OPSTAT_INC(callback__break__EX_dirty_attrs);
    }
    const bool valid = (node->attribs.valid_mask & ORV_FS_CLIENT_ATTRIB_VALID_ALL) == ORV_FS_CLIENT_ATTRIB_VALID_ALL;
    if (valid)
        ORV_FS_CLIENT_OPSTAT_INC(callback__break__EX_valid_attrs);
    else
        ORV_FS_CLIENT_OPSTAT_INC(callback__break__EX_invalid_attrs);

    // Unless a case below changes it, this status tells the engine to process the break.
    orv_status_t answer = ORV_FS_CLIENT_E_STRANGE;
    bool with_attrs = false;
    const bool no_wait = (break_flags & ORV_FM_CB_BREAK_F_NO_LOCK_WAIT) != 0;
    switch (st->version) {
    case 5: {
        /* What a v5 manager can be given instead of waiting. */
        auto attrs_or_not = [&] {
            if (valid) {
                ORV_FS_CLIENT_OPSTAT_INC(callback__break__v5_would_block_return_attrs);
                answer = ORV_FM_CLIENT_E_WOULD_BLOCK;
                with_attrs = true;
            } else {
                ORV_FS_CLIENT_OPSTAT_INC(callback__break__v5_would_block_no_attrs);
                answer = ORV_FM_CLIENT_E_WOULD_BLOCK_NO_ATTRS;
            }
        };
        // Example with the lock held and no waiting allowed: dirty buffers and valid attributes
        // give would block with attributes, while clean buffers, valid attributes and clean
        // pending flags let the break be processed. With the lock held and waiting allowed, it is
        // processed whatever the state.
        if (!locked || (no_wait && !buffers_clean)) {
            attrs_or_not();
        } else if (no_wait && !valid) {
            ORV_FS_CLIENT_OPSTAT_INC(callback__break__v5_would_block_no_attrs);
            answer = ORV_FM_CLIENT_E_WOULD_BLOCK_NO_ATTRS;
        } else if (no_wait && !attrs_clean) {
            ORV_FS_CLIENT_OPSTAT_INC(callback__break__v5_would_block_return_attrs);
            answer = ORV_FM_CLIENT_E_WOULD_BLOCK;
            with_attrs = true;
        } else {
            ORV_FS_CLIENT_OPSTAT_INC(callback__break__v5_process_break);
        }
        break;
    }
    case 4:
        // Version 4 gets would block only together with valid attributes. Without the lock and
        // without valid attributes the break is processed, so the engine goes on to wait for the
        // lock.
        if (!locked && valid) {
            ORV_FS_CLIENT_OPSTAT_INC(callback__break__v4_would_block_return_attrs);
            answer = ORV_FM_CLIENT_E_WOULD_BLOCK;
            with_attrs = true;
        } else {
            ORV_FS_CLIENT_OPSTAT_INC(callback__break__v4_process_break);
        }
        break;
    case 3:
        // Version 3 has no attributes in its answer, so only the lock decides.
        if (!locked) {
            ORV_FS_CLIENT_OPSTAT_INC(callback__break__v3_would_block_no_attrs);
            answer = ORV_FM_CLIENT_E_WOULD_BLOCK;
        } else {
            ORV_FS_CLIENT_OPSTAT_INC(callback__break__v3_process_break);
        }
        break;
    // Older versions do not get this far, as the engine asks only above version 2.
    default:
        break;
    }
    // The second test matters for version 3, whose result pointer the handler left null.
    if (with_attrs && st->res != nullptr) {
        auto *r = static_cast<break_res_t *>(st->res);
        r->cached_length = node->attribs.cached_length;
        r->capacity = node->attribs.capacity_used;
        r->mtime = node->attribs.mtime;
        r->atime = node->attribs.atime;
        r->ctime = node->attribs.ctime;
    }
    orv_mutex_unlock(&node->attribs.lock);
    if (answer != ORV_FS_CLIENT_E_STRANGE) {
        trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK__WOULD_BLOCK1, &node->obj_id, st->version, answer);
        if (answer == ORV_FM_CLIENT_E_WOULD_BLOCK && st->version >= 4)
            trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__BREAK__WOULD_BLOCK2, &node->obj_id,
                     node->attribs.cached_length, node->attribs.capacity_used);
    }
    return answer;
}

/* ---- break work held back ------------------------------------------------------ */

void orv_fs_client_callback_allow_pending_break_work(orv_fs_client_cache_orvnode_t *node)
{
    orv_spinlock_lock(&node->spinlock);
    // Starts a hold with no work pending. If another operation already holds, the work gathered so
    // far is kept, because clearing it would lose breaks that operation has yet to process.
    if (!(node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_HOLD_BREAK_WORK)) {
        node->callback.pending_break_work = 0;
        node->fs_flags |= ORV_FS_CLIENT_ORVNODE_F_HOLD_BREAK_WORK;
    }
    orv_spinlock_unlock(&node->spinlock);
}

void orv_fs_client_callback_process_pending_break_work(orv_fs_client_cache_orvnode_t *node, orv_uint16_t *out_work)
{
    orv_spinlock_lock(&node->spinlock);
    // Work is added only while the hold flag is set, and taking it clears both in one hold of the
    // spinlock, so no bit is processed twice or left behind.
    orv_uint16_t work = node->callback.pending_break_work;
    /* Another operation ended the hold: what it saw may be stale too. */
    if (out_work != nullptr && !(node->fs_flags & ORV_FS_CLIENT_ORVNODE_F_HOLD_BREAK_WORK))
        work = (orv_uint16_t)(work + 0x1000);
    node->callback.pending_break_work = 0;
    // From here on, notify does its work at once instead of leaving it pending.
    node->fs_flags &= ~ORV_FS_CLIENT_ORVNODE_F_HOLD_BREAK_WORK;
    orv_spinlock_unlock(&node->spinlock);
    if (out_work != nullptr)
        *out_work = work;
    // With an output pointer, an operation whose hold was already ended finds 0 pending, gets
    // 0x1000 and still notifies. Without a pointer the mark is not added, and 0 means there is
    // nothing to do. The notification runs outside the spinlock.
    if (work != 0) {
        trace_cb(ORV_FS_CLIENT_TRACE_MSG_CALLBACK_CACHE__PROCESS_PENDING_BREAK, &node->obj_id, work, 0);
        orv_fs_client_coherent_notify_callback_break(node, work);
    }
}
