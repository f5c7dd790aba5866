/*
 * Unit creation and the start of operations on units (see
 * orv_mgr_unit_op.h). A creation holds the locks of type 11 and of the
 * unit's type from the look-up to the controller check, then the
 * operations lock alone; the type's operations run with no runtime lock.
 * The creation's own reference keeps the unit until its queued starts and
 * a stop asked for meanwhile have been dealt with.
 */
#include <stdio.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "debug/orv_debug_data.h"
#include "mgr/common/orv_mgr_ft.h"
#include "mgr/common/orv_mgr_lock.h"
#include "mgr/common/orv_mgr_ops.h"
#include "mgr/common/orv_mgr_sizing.h"
#include "mgr/common/orv_mgr_unit_hash.h"
#include "mgr/common/orv_mgr_unit_module.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "net/orv_net_mem.h"
#include "net/orv_sock.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "rm/common/orv_rm_types.h"
#include "rpc/sec/orv_sec_rpc.h"

// Brings a unit from an id to a running manager and admits operations on it. A creation takes a
// record from the freelist, hashes it in CREATE, and calls the type's create operation, which ends
// at once or later in orv_mgr_create_done. That step moves the unit to RUN or CREATE_FAIL, tells
// the creator, begins a stop asked for meanwhile and answers the starts queued during the
// creation. An op record carries the creator's arguments and passes through create_op from the
// creating call to the completion. The start functions find a unit and count an operation on it;
// only the asynchronous one queues on a unit still in CREATE. The hook, when set, may adjust the
// computed memory sizing before any type lock is taken.
void (*orv_mgr_unit_mem_sizing_hook)(orv_mem_sizing_effective_t *sizing);

namespace {

orv_mgr_type_t type_of(const orv_mgr_unit_t *u) { return orv_mgr_id_to_type(u->mgr_id); }

// Run by the unit's shutdown list; it clears the pointer and frees nothing.
void clear_specific_data(void *arg) { static_cast<orv_mgr_unit_t *>(arg)->mgr_specific_data = nullptr; }

/* The answer to a creation of an id already here, by the unit's state. */
orv_status_t exists_answer(orv_mgr_unit_state_t state)
{
    // A RUN unit falls to the default and answers that it exists. A failed creation still hashed
    // answers as starting, the same as one under way.
    switch (state) {
    case ORV_MGR_UNIT_STATE_CREATE:
    case ORV_MGR_UNIT_STATE_CREATE_FAIL:
        return ORV_E_MGR_UNIT_STARTING;
    case ORV_MGR_UNIT_STATE_STOP:
    case ORV_MGR_UNIT_STATE_DESTROY:
        return ORV_E_MGR_UNIT_STOPPING;
    case ORV_MGR_UNIT_STATE_PLACEHOLDER:
        ORV_ASSERT(state != ORV_MGR_UNIT_STATE_PLACEHOLDER);
        return ORV_E_MGR_UNIT_EXISTS;
    default:
        return ORV_E_MGR_UNIT_EXISTS;
    }
}

/* Types 1, 6 and 11 take no generation; every other type needs one. */
bool generation_ok(orv_mgr_type_t type, orv_mgr_generation_t generation)
{
    // For type 11 a generation of 0 passes and 5 is refused; for type 3 it is the other way round.
    bool none = type == ORV_MGR_TYPE_RM || type == 6 || type == ORV_MGR_TYPE_MCTRL;
    return none ? generation == 0 : generation != 0;
}

/* Fires (and so destroys) the lists a failed set-up created. */
void lists_fire_failed(orv_mgr_unit_t *u)
{
    // The reverse of the order in which unit_setup creates them. The security package and the
    // credentials are tied to the shutdown list, so firing it gives them back.
    struct {
        orv_shutdown_list_t **slp;
        const orv_bool_t *verbose;
    } order[] = {{&u->post_stop_list, &orv_mgr_unit_stop_verbose},
                 {&u->stop_list, &orv_mgr_unit_stop_verbose},
                 {&u->pre_stop_list, &orv_mgr_unit_stop_verbose},
                 {&u->shutdown_list, &orv_mgr_unit_shutdown_verbose},
                 {&u->finalize_list, &orv_mgr_unit_finalize_verbose}};
    for (auto &o : order) {
        // The field is cleared before the list runs, so the unit no longer points at a list that
        // is being destroyed. A list that set-up did not reach is null and is skipped.
        orv_shutdown_list_t *sl = *o.slp;
        *o.slp = nullptr;
        if (sl != nullptr)
            orv_shutdown_list_run(sl, orv_mgr_unit_list_verbose(*o.verbose));
    }
}

/* Lists, security identity and credentials of a new record (type locks
 * held). */
orv_status_t unit_setup(orv_mgr_unit_t *u)
{
    // Stops at the first failure and undoes nothing itself; the caller has to fire the lists with
    // lists_fire_failed.
    orv_status_t st;
    // The record was cleared beforehand, so after a failure the lists not yet created are still
    // null, which the clean-up relies on.
    if ((st = orv_shutdown_list_create(0, &u->finalize_list)) != ORV_OK ||
        (st = orv_shutdown_list_create(0, &u->shutdown_list)) != ORV_OK ||
        (st = orv_shutdown_list_create(0, &u->pre_stop_list)) != ORV_OK ||
        (st = orv_shutdown_list_create(0, &u->stop_list)) != ORV_OK ||
        (st = orv_shutdown_list_create(0, &u->post_stop_list)) != ORV_OK)
        return st;
    if ((st = orv_shutdown_proc(u->shutdown_list, nullptr, clear_specific_data, u)) != ORV_OK)
        return st;
    if ((st = orv_sec_cl_get_package(&u->sec_package)) != ORV_OK)
        return st;
    // Registered with the address of the unit's field, not the package, so the record must stay in
    // place until the list has run.
    if ((st = orv_shutdown_proc(u->shutdown_list, nullptr, orv_sec_release_package_auto, &u->sec_package)) != ORV_OK)
        return st;
    // Filled before the next call, which reads the identity to get the credentials.
    u->identity.type = ORV_IDENTITY_TYPE_MGR_ID;
    u->identity.u.mgr_id = u->mgr_id;
    return orv_sec_get_creds_auto(u->sec_package, &u->identity, nullptr, u->shutdown_list, &u->creds);
}

// Adapts the typed marshaller to the untyped procedure that the debug data registration takes.
void log_sizing_marshall(void *in, void *out)
{
    orv_rm_realm_log_sizing_effective_t_marshall(static_cast<const orv_rm_realm_log_sizing_effective_t *>(in),
                                                 static_cast<orv_otw_t *>(out));
}
void mem_sizing_marshall(void *in, void *out)
{
    orv_mem_sizing_effective_t_marshall(static_cast<const orv_mem_sizing_effective_t *>(in),
                                        static_cast<orv_otw_t *>(out));
}

/* Exports a sizing record of the unit as a read-only debug dataset (its
 * registration is removed by the unit's shutdown list). */
void export_sizing(orv_mgr_unit_t *u, const char *prefix, char *name, void *data, orv_uint32_t size,
                   orv_debug_data_fixed_marshalling_proc_void_t marshall)
{
    // Exporting is optional: when the name cannot be formed the dataset is left out and the
    // creation goes on.
    if (orv_sprintf(name, ORV_MGR_UNIT_DATASET_NAME_MAX, "%s~M", prefix, &u->mgr_id) != ORV_OK)
        return;
    orv_mgr_unit_debug_data_register("mgr", name, data, size, size, marshall, nullptr, u->shutdown_list);
}

void create_done_dispatched(void *arg1, void *)
{
    auto *op = static_cast<orv_mgr_unit_op_t *>(arg1);
    // All that the callback needs is copied out first, because the op goes back before the
    // callback runs and may be reused from then on.
    auto done = op->u.create.done;
    orv_mgr_unit_result_t *res = op->u.create.result;
    void *user_data = op->u.create.user_data;
    orv_uint64_t user_value = op->u.create.user_value;
    orv_mgr_unit_op_put(op);
    done(res, user_data, user_value);
}

/* Tells the creator: the done procedure (queued, or called here), or the
 * waiter woken under the type lock. */
void tell_creator(orv_mgr_type_t type, orv_mgr_unit_op_t *op, bool queue)
{
    // No done procedure means the creator is waiting on the op. Setting the flag and waking it
    // under the type lock means the wake-up cannot be missed. After the unlock the op belongs to
    // the waiter, which puts it back, so it must not be touched here again.
    if (op->u.create.done == nullptr) {
        orv_mgr_type_lock_here(type);
        op->u.create.done_flag = 1;
        orv_mgr_type_cond_broadcast(type, &op->cond);
        // The dispatch record lives inside the op, so queueing cannot fail for want of memory, but
        // the op has to stay until the callback has run.
        orv_mgr_type_unlock_here(type);
    } else if (queue)
        orv_sock_alt_dispatch_noalloc(&op->u.create.dispatch, create_done_dispatched, op, nullptr);
    else
        create_done_dispatched(op, nullptr);
}

/* A creation that failed after its unit was hashed: its stop sequence,
 * the creation's references and the creator told. Returns status. */
orv_status_t create_fail(orv_mgr_unit_t *u, orv_mgr_unit_op_t *op, orv_status_t status, bool run_stop)
{
    // Type and operations are read now because the unit may be gone after its release, and the op
    // after the creator is told.
    orv_mgr_type_t type = type_of(u);
    orv_mgr_ops_t *ops = op->u.create.mgr_ops;
    // False when a stop has already taken the unit over during its creation, so the stop sequence
    // is not run a second time.
    if (run_stop)
        orv_mgr_unit_stop_finish(u);
    orv_mgr_unit_release(u);
    orv_mgr_ops_release(ops);
    // The result is complete before the creator is told, since a waiter reads it as soon as it
    // wakes.
    op->u.create.result->status = status;
    op->u.create.result->mgr_unit = nullptr;
    // Not queued: a done procedure runs before this function returns, so the caller must hold no
    // type lock.
    tell_creator(type, op, false);
    return status;
}

/* A counted unit in CREATE_FAIL whose creation stops before its type's
 * create operation (no lock held): the same end, answered directly. */
orv_status_t create_abort(orv_mgr_unit_t *u, orv_mgr_unit_op_t *op, orv_status_t status)
{
    // Saved before the op is put back. No done procedure is called on this path; the creator
    // learns the outcome from the return value and the result.
    orv_mgr_ops_t *ops = op->u.create.mgr_ops;
    orv_mgr_unit_result_t *result = op->u.create.result;
    orv_mgr_unit_stop_finish(u);
    orv_mgr_unit_release(u);
    orv_mgr_ops_release(ops);
    orv_mgr_unit_op_put(op);
    result->status = status;
    return status;
}

void started_dispatched(void *arg1, void *arg2)
{
    auto *u = static_cast<orv_mgr_unit_t *>(arg1);
    auto *ops = static_cast<orv_mgr_ops_t *>(arg2);
    ops->ops.mgr_op_started(u, ops);
    // Gives back the reference and the operation in flight that orv_mgr_create_done took for this
    // call, so the unit must not be used afterwards. The operations table is released last, after
    // its final use.
    orv_mgr_rpc_stop(&u, nullptr, nullptr, nullptr, ORV_TRUE, ORV_FILE_LINE);
    orv_mgr_ops_release(ops);
}

// Runs once for a reload, called by the type when it ends later or by orv_mgr_create_done when it
// ends at once. A failed reload is logged and passed on as the operation's outcome; it does not
// undo the creation.
void create_reload_done(orv_status_t status, orv_mgr_unit_t *u, void *arg1, void *)
{
    if (status != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "mgr: ~M failed start-time configdb_reload: ~E\n", &u->mgr_id,
                status);
    // The log line reads the unit's id, so it has to come before this call gives up the reference.
    orv_mgr_rpc_stop(&u, nullptr, nullptr, nullptr, status == ORV_OK, ORV_FILE_LINE);
    orv_mgr_ops_release(static_cast<orv_mgr_ops_t *>(arg1));
}

void ops_refs(orv_mgr_ops_t *ops, int n)
{
    if (n <= 0)
        return;
    // Taken together in one hold; a count of 0 returns before touching the lock.
    orv_mgr_ops_lock_here();
    ops->mgr_ops_refcnt += (orv_uint32_t)n;
    orv_mgr_ops_unlock();
}

void ops_unrefs(orv_mgr_ops_t *ops, int n)
{
    while (n-- > 0)
        orv_mgr_ops_release(ops);
}

} // namespace

// An error found before the type's create operation is called is returned directly and done is not
// called. After that a caller with a done procedure gets the in-progress answer, even if the
// procedure has already run, and a caller without one blocks for the final status. The result
// record must stay valid until then.
orv_status_t orv_mgr_unit_may_create_mgr(orv_mgr_id_t mgr_id, orv_uint32_t flags,
                                         const orv_rm_realm_log_sizing_info_t *log_sizing,
                                         const orv_rm_realm_mem_sizing_info_t *mem_sizing,
                                         orv_mgr_generation_t generation, orv_uint64_t creator_value,
                                         orv_mgr_id_t backup_mgr_id, const orv_net_addr_v2_a *backup_addrs,
                                         void *user_data, orv_uint64_t user_value, orv_mgr_unit_done_proc_t done,
                                         orv_mgr_unit_result_t *result)
{
    if (!orv_mgr_unit_initted())
        return ORV_E_NOT_INITTED;
    orv_mgr_type_t type = orv_mgr_id_to_type(mgr_id);
    if (type > ORV_MGR_TYPE_MAX)
        return ORV_E_MGR_INVALID_TYPE;
    if (flags & ~(ORV_MGR_UNIT_CREATE_FLAG1 | ORV_MGR_UNIT_CREATE_BACKUP))
        return ORV_E_MGR_BAD_FLAGS;
    const bool backup = (flags & ORV_MGR_UNIT_CREATE_BACKUP) != 0;
    result->status = ORV_E_MGR_EVAL_IN_PROGRESS;
    result->mgr_unit = nullptr;
    // Taken before any lock and before the operations table, so running out here leaves nothing to
    // undo.
    orv_mgr_unit_op_t *op = orv_mgr_unit_op_get();
    if (op == nullptr)
        return ORV_E_NOMEM;
    op->u.create.user_data = user_data;
    op->u.create.user_value = user_value;
    op->u.create.done = done;
    op->u.create.result = result;

    orv_mgr_ops_t *ops = nullptr;
    // This reference belongs to the creation and is dropped by whichever path ends it.
    orv_status_t st = orv_mgr_ops_get(type, &ops);
    if (st != ORV_OK) {
        orv_mgr_unit_op_put(op);
        return st;
    }
    op->u.create.mgr_ops = ops;

    orv_mem_sizing_effective_t mem;
    // Stays zero when no sizing is given; the zero first word later keeps the memory dataset from
    // being exported.
    memset(&mem, 0, sizeof(mem));
    if (mem_sizing != nullptr) {
        // The process-wide client mode wins when it is valid; otherwise the mode that came with
        // the sizing is used.
        orv_rm_clientmode_t mode = orv_rm_clientmode_t_is_valid(orv_mgr_realm_clientmode)
                                       ? orv_mgr_realm_clientmode
                                       : mem_sizing->realm_clientmode_current;
        orv_uint64_t footprint = orv_mgr_controller_type == 1 ? (orv_uint64_t)orv_mem_footprint_limit_get() : 0;
        orv_mem_sizing_compute(mem_sizing, orv_mem_physmem_get(), orv_mgr_unit_page_size, footprint, mode, &mem);
        if (orv_mgr_unit_mem_sizing_hook != nullptr)
            orv_mgr_unit_mem_sizing_hook(&mem);
    }

    // Held from the look-up to the insertion, so two creations of one id cannot both find it
    // absent, and the controller cannot change state before the unit is attached to it.
    orv_mgr_type_lock2(ORV_MGR_TYPE_MCTRL, type);
    orv_mgr_unit_t *found = nullptr;
    st = orv_mgr_unit_lookup(mgr_id, ORV_FALSE, &found);
    // A hashed unit answers by its state, one that has left the hash but is still on the stopping
    // ring answers as stopping, and only an id found in neither place goes on.
    if (st == ORV_OK)
        st = exists_answer(found->state);
    else if (st == ORV_E_MGR_NOT_HERE)
        st = orv_mgr_unit_stopping_ring_has(mgr_id) ? ORV_E_MGR_UNIT_STOPPING : ORV_OK;
    orv_mgr_unit_t *u = nullptr;
    if (st == ORV_OK && (u = static_cast<orv_mgr_unit_t *>(orv_freelist_get(orv_mgr_unit_freelist))) == nullptr)
        st = ORV_E_NOMEM;
    if (st == ORV_OK) {
        /* Everything but the freelist's condition starts cleared. */
        memset(u, 0, offsetof(orv_mgr_unit_t, state_cond));
        memset(&u->state, 0, sizeof(*u) - offsetof(orv_mgr_unit_t, state));
        u->mgr_id = mgr_id;
        st = orv_rm_client_bindcache_get_default_realm_name(u->realm);
        if (st == ORV_OK && !generation_ok(type, generation))
            st = ORV_E_MGR_BAD_GENERATION;
        if (st == ORV_OK) {
            u->generation = generation;
            // A creator value has a meaning only beside a generation, so without one it is stored
            // as 0.
            u->creator_value = generation != 0 ? creator_value : 0;
            orv_gettime_no_unique(&u->start_time);
            if ((st = unit_setup(u)) != ORV_OK) {
                // The list procedures run with no type lock held. The unit is not hashed yet, so
                // no other thread can find it meanwhile.
                orv_mgr_type_unlock2(ORV_MGR_TYPE_MCTRL, type);
                lists_fire_failed(u);
                orv_mgr_type_lock2(ORV_MGR_TYPE_MCTRL, type);
            }
        }
        if (st != ORV_OK) {
            // This field is also the freelist's link word, so it goes back cleared.
            u->mgr_specific_data = nullptr;
            orv_freelist_put(orv_mgr_unit_freelist, u);
        }
    }
    // Common exit for failures before the unit is hashed. result->status still reads as in
    // progress here; the answer is the return value.
    if (st != ORV_OK) {
        orv_mgr_type_unlock2(ORV_MGR_TYPE_MCTRL, type);
        orv_mgr_ops_release(ops);
        orv_mgr_unit_op_put(op);
        return st;
    }

    u->backup_mgr_id = backup_mgr_id;
    if (log_sizing != nullptr && orv_rm_clientmode_t_is_valid(orv_mgr_realm_clientmode)) {
        orv_log_sizing_compute(log_sizing, (flags & ORV_MGR_UNIT_CREATE_FLAG1) != 0, orv_mgr_realm_clientmode,
                               &u->log_sizing);
        export_sizing(u, "mgr.sizing.log.", u->log_sizing_dataset, &u->log_sizing, sizeof(u->log_sizing),
                      log_sizing_marshall);
    }
    u->mem_sizing = mem;
    // The first eight bytes stand for the whole record: zero there means that no sizing was
    // computed.
    if (*(const orv_uint64_t *)&u->mem_sizing != 0)
        export_sizing(u, "mgr.sizing.mem.", u->mem_sizing_dataset, &u->mem_sizing, sizeof(u->mem_sizing),
                      mem_sizing_marshall);
    // A backup named by id or by a non-empty address list counts; an empty list without an id does
    // not.
    const bool has_backup = backup_mgr_id != 0 || (backup_addrs != nullptr && backup_addrs->size > 0);
    u->local_log_state = has_backup ? (orv_mgr_log_state_t)ORV_MGR_LOG_STATE_BACKUP_ENABLED
                                    : (orv_mgr_log_state_t)ORV_MGR_LOG_STATE_BACKUP_DISABLED;
    u->flags = 0;
    if (flags & ORV_MGR_UNIT_CREATE_FLAG1)
        u->flags |= ORV_MGR_UNIT_F_CREATE_FLAG1;
    if (backup)
        u->flags |= ORV_MGR_UNIT_F_BACKUP;
    // The creation's own reference, held until the end of orv_mgr_create_done or dropped by a
    // failure path.
    u->refcnt = 1;
    orv_mgr_unit_set_state(u, ORV_MGR_UNIT_STATE_CREATE, __LINE__);
    // Other threads can find the unit once the type lock is dropped, so flags, count and state are
    // set first. From here a failure has to go through CREATE_FAIL and the stop sequence instead
    // of straight back to the freelist.
    orv_mgr_unit_hash_insert(u);
    ORV_ASSERT(u->mc_unit == nullptr);
    op->u.create.mgr_unit = u;

    orv_mgr_unit_t *mc = orv_mgr_controller;
    // The controller has no owner, and a unit created while there is no controller runs without
    // one. With a controller present, it has to be in RUN.
    if (type != ORV_MGR_TYPE_MCTRL && mc != nullptr) {
        if (mc->state != ORV_MGR_UNIT_STATE_RUN) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                    "mc: orv_mgr_controller ~M (~p) has state ~u, which does not support unit_create, so failing "
                    "create of ~M: ~E\n",
                    &mc->mgr_id, mc, mc->state, &u->mgr_id, ORV_E_MGR_UNIT_ILLEGAL_STATE);
            orv_mgr_unit_set_state(u, ORV_MGR_UNIT_STATE_CREATE_FAIL, __LINE__);
            orv_mgr_type_unlock2(ORV_MGR_TYPE_MCTRL, type);
            // This path does not reach the call that normally counts the unit, so it is counted by
            // hand for create_abort, which expects a counted unit.
            orv_mgr_ops_lock_here();
            ops->mgr_cnt++;
            orv_mgr_ops_unlock();
            return create_abort(u, op, ORV_E_MGR_UNIT_ILLEGAL_STATE);
        }
        orv_mgr_mc_unit_attach(mc, u);
    }
    orv_mgr_type_unlock2(ORV_MGR_TYPE_MCTRL, type);

    orv_mgr_ops_lock_here();
    st = orv_mgr_ops_count_and_activate(ops, mgr_id, backup, log_sizing, mem_sizing);
    orv_mgr_ops_unlock();
    // Each step runs only if the one before it succeeded, and the first failure is handled once,
    // below.
    if (st == ORV_OK)
        st = orv_mgr_ft_context_init(u);
    if (st == ORV_OK && backup_addrs != nullptr && backup_addrs->size > 0) {
        orv_net_addr_v2_a copy;
        // Copied into a local with no type lock held and then stored under it, so a reader holding
        // the lock sees either no addresses or the complete array.
        if ((st = orv_net_addr_array_copy(backup_addrs, &copy)) == ORV_OK) {
            orv_mgr_type_lock_here(type);
            u->backup_addrs = copy;
            orv_mgr_type_unlock_here(type);
        }
    }
    if (st != ORV_OK) {
        orv_mgr_type_lock_here(type);
        orv_mgr_unit_set_state(u, ORV_MGR_UNIT_STATE_CREATE_FAIL, __LINE__);
        orv_mgr_type_unlock_here(type);
        return create_abort(u, op, st);
    }

    orv_mgr_type_lock_here(type);
    // Must be set before the create operation is called: the type may finish on another thread at
    // once, and orv_mgr_create_done asserts that it finds the op here.
    u->create_op = op;
    orv_mgr_type_unlock_here(type);
    auto create = backup ? ops->ops.mgr_op_create_backup : ops->ops.mgr_op_create;
    // A type without the operation goes through the ordinary failure path with its own error, so
    // the unit is still stopped and the creator told.
    st = create != nullptr ? create(u) : ORV_E_MGR_OP_NOT_SUPPORTED;
    // In progress means that the type will call orv_mgr_create_done itself. Any other status is
    // delivered here, so the completion runs once either way.
    if (st != ORV_E_IN_PROGRESS)
        orv_mgr_create_done(u, st);

    // With a done procedure the op may already have been put back and the unit freed, so neither
    // may be touched past this point.
    if (done != nullptr)
        return ORV_E_IN_PROGRESS;
    orv_mgr_type_lock_here(type);
    // The flag is tested under the lock that tell_creator sets it under, and tested again after
    // each wake-up, since the condition may wake for no reason.
    while (!op->u.create.done_flag)
        orv_mgr_type_cond_wait(ORV_FILE_LINE, type, &op->cond);
    orv_mgr_type_unlock_here(type);
    orv_mgr_unit_op_put(op);
    return result->status;
}

// Completes a creation, on the creating thread or a later one, and must be called with no type
// lock held. The type calls it only after answering that the creation is in progress.
void orv_mgr_create_done(orv_mgr_unit_t *u, orv_status_t status)
{
    if (!orv_mgr_unit_initted())
        orv_panic("mgr: orv_mgr_unit module not initialized in orv_mgr_create_done()");
    orv_mgr_type_t type = type_of(u);
    const bool backup = (u->flags & ORV_MGR_UNIT_F_BACKUP) != 0;
    orv_mgr_type_lock_here(type);
    ORV_ASSERT(u->state != ORV_MGR_UNIT_STATE_BOGUS && u->state != ORV_MGR_UNIT_STATE_PLACEHOLDER &&
               u->state != ORV_MGR_UNIT_STATE_FREE);
    orv_mgr_unit_op_t *op = u->create_op;
    ORV_ASSERT(op != nullptr);
    // Taking the op out under the lock claims the completion; a second call would find null and
    // assert.
    u->create_op = nullptr;
    orv_mgr_ops_t *ops = op->u.create.mgr_ops;
    if (status != ORV_OK) {
        orv_mgr_unit_set_state(u, ORV_MGR_UNIT_STATE_CREATE_FAIL, __LINE__);
        orv_mgr_type_unlock_here(type);
        create_fail(u, op, status, true);
        return;
    }
    orv_mgr_type_unlock_here(type);

    /* A unit without addresses of its own answers on the controller's. */
    if (!backup && type != ORV_MGR_TYPE_MCTRL) {
        // The controller pointer and its addresses need the controller's lock, the unit's own
        // addresses that of its type.
        orv_mgr_type_lock2(ORV_MGR_TYPE_MCTRL, type);
        orv_mgr_unit_t *mc = orv_mgr_controller;
        if (mc != nullptr && u->net_addrs.size == 0) {
            status = orv_net_addr_array_copy(&mc->net_addrs, &u->net_addrs);
            if (status != ORV_OK) {
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: VSM ~M provided no addrs, failed copy from ~M: ~E\n",
                        &u->mgr_id, &mc->mgr_id, status);
                orv_mgr_unit_set_state(u, ORV_MGR_UNIT_STATE_CREATE_FAIL, __LINE__);
            }
        }
        orv_mgr_type_unlock2(ORV_MGR_TYPE_MCTRL, type);
        if (status != ORV_OK) {
            create_fail(u, op, status, true);
            return;
        }
    }

    /* References for the start-time reload and mgr_op_started, taken
     * before the type lock (the operations lock never nests in it). */
    auto reload = backup ? nullptr : ops->ops.mgr_op_configdb_reload;
    auto started = backup ? nullptr : ops->ops.mgr_op_started;
    const int extra = (reload != nullptr) + (started != nullptr);
    // With both procedures present this adds two references, and every early exit below has to
    // give them back.
    ops_refs(ops, extra);
    const bool registered = __atomic_load_n(&ops->registered, __ATOMIC_RELAXED) != 0;

    orv_mgr_type_lock_here(type);
    // The unit was stopped while its create operation ran. Its stop sequence belongs to that stop,
    // so create_fail is told not to run it.
    if (u->state == ORV_MGR_UNIT_STATE_STOP) {
        orv_mgr_type_unlock_here(type);
        ops_unrefs(ops, extra);
        create_fail(u, op, ORV_E_MGR_STOPPED_DURING_CREATE, false);
        return;
    }
    ORV_ASSERT(u->state == ORV_MGR_UNIT_STATE_CREATE);
    // The type is being withdrawn, so the unit must not reach RUN; it is taken down like any
    // failed creation.
    if (!registered) {
        orv_log(ORV_LOG_INFO, ORV_LOG_NONE, "mgr: support for manager type ~hu is deregistering; aborting create of ~M\n",
                type, &u->mgr_id);
        orv_mgr_unit_set_state(u, ORV_MGR_UNIT_STATE_CREATE_FAIL, __LINE__);
        orv_mgr_type_unlock_here(type);
        ops_unrefs(ops, extra);
        create_fail(u, op, ORV_E_MGR_INVALID_TYPE, true);
        return;
    }
    orv_mgr_unit_set_state(u, ORV_MGR_UNIT_STATE_RUN, __LINE__);
    /* A stop asked for during the creation; it stays in stop_op until it
     * begins below, so that a stop asked for meanwhile finds it. Once the
     * creator is told, a stop of the running unit may have begun and set
     * stop_op itself: that one is not begun twice. */
    orv_mgr_unit_op_t *const queued_stop = u->stop_op;
    orv_log(ORV_LOG_DEBUG, ORV_LOG_NONE, "mgr: created %s VSM ~M generation ~lu\n", backup ? "backup" : "active",
            &u->mgr_id, u->generation);
    if (type == ORV_MGR_TYPE_MCTRL) {
        // One controller per process. It is published under the lock of its own type, which is the
        // one held here.
        ORV_ASSERT(orv_mgr_controller == nullptr);
        orv_mgr_controller = u;
    }
    // Filled in before the creator can be told. The extra reference below is the creator's, which
    // it has to release.
    op->u.create.result->status = ORV_OK;
    op->u.create.result->mgr_unit = u;
    u->refcnt++;
    if (reload != nullptr) {
        // Counted in the same hold that sets RUN, so a stop that follows sees this work as in
        // flight. With both procedures present the creation's 1 reference becomes 4 (the creator,
        // the reload, the start) and 2 operations are in flight.
        u->ops_in_flight++;
        u->refcnt++;
    }
    if (started != nullptr) {
        u->ops_in_flight++;
        u->refcnt++;
        // Uses the dispatch record inside the unit, which the reference just taken keeps in place.
        // The procedure may run before the creator is told.
        orv_sock_alt_dispatch_noalloc(&u->dispatch, started_dispatched, u, ops);
    }
    orv_mgr_type_unlock_here(type);
    // The table may still be used for the reload below, because that call has its own reference.
    orv_mgr_ops_release(ops); /* the creation's */

    if (reload != nullptr) {
        orv_mgr_unit_configdb_t value;
        orv_mgr_unit_get_configdb(&value);
        orv_status_t st = reload(u, &value, ops, nullptr, create_reload_done);
        // A reload that ends at once does not call its completion, so it is called here; otherwise
        // the type calls it later and gives back the counts.
        if (st != ORV_E_IN_PROGRESS)
            create_reload_done(st, u, ops, nullptr);
    }
    // Queued, so that a done procedure does not run inside this call. The op is no longer ours
    // afterwards.
    tell_creator(type, op, true);

    /* A stop asked for meanwhile begins now; the starts queued during the
     * creation are answered after it, by the state it left. */
    orv_mgr_type_lock_here(type);
    // Detached first, so that the stop begun below does not meet them. No start can join
    // meanwhile, because the unit has left CREATE, which the assertion further down checks.
    orv_mgr_unit_op_t *queued = u->pend_start, *queued_tail = u->pend_start_tail;
    u->pend_start = u->pend_start_tail = nullptr;
    if (queued_stop != nullptr) {
        ORV_ASSERT(u->stop_op == queued_stop);
        u->stop_op = nullptr;
        // Entered with the type lock held and returns with it dropped, hence the lock taken again
        // on the next line.
        orv_mgr_unit_stop_begin(u, queued_stop);
        orv_mgr_type_lock_here(type); /* the creation's own reference keeps the unit */
    }
    ORV_ASSERT(u->pend_start == nullptr);
    u->pend_start = queued;
    u->pend_start_tail = queued_tail;
    // Run after the stop has begun, so a start queued behind it is answered by the stopping state
    // and not let in as if the unit were running.
    orv_mgr_unit_pend_starts_answer(u, ORV_FALSE);
    orv_mgr_type_unlock_here(type);
    // The last use of the unit here: it may be freed by this call.
    orv_mgr_unit_release(u); /* the creation's own */
}

namespace {

/* Steps shared by both start forms: arguments, the unit, its answer. */
orv_status_t start_check(orv_uint32_t flags, orv_mgr_id_t mgr_id, orv_mgr_type_t *typep)
{
    if (flags & ~ORV_MGR_RPC_START_FIRST_RUNNING)
        return ORV_E_INVAL;
    if (!orv_mgr_unit_initted())
        return ORV_E_NOT_INITTED;
    orv_mgr_type_t id_type = orv_mgr_id_to_type(mgr_id);
    // A type of 0 is taken from the id. For an id of type 5, a given type of 0 becomes 5, and 7 is
    // refused unless the first running unit is asked for, when 7 is used. The chosen type is
    // written back because the caller locks by it.
    orv_mgr_type_t type = *typep != 0 ? *typep : id_type;
    if (type > ORV_MGR_TYPE_MAX || (*typep != 0 && *typep != id_type && !(flags & ORV_MGR_RPC_START_FIRST_RUNNING)))
        return ORV_E_MGR_INVALID_TYPE;
    *typep = type;
    return ORV_OK;
}

/* Caller holds the type lock: the unit with a reference. */
orv_status_t start_find(orv_uint32_t flags, orv_mgr_id_t mgr_id, orv_mgr_type_t type, orv_mgr_unit_t **unit_out)
{
    // With the flag set the id is ignored and a running unit of the type is taken instead.
    if (!(flags & ORV_MGR_RPC_START_FIRST_RUNNING))
        return orv_mgr_unit_lookup(mgr_id, ORV_TRUE, unit_out);
    orv_mgr_unit_t *u = orv_mgr_unit_hash_first_running(type);
    if (u == nullptr)
        return ORV_E_MGR_NOT_HERE;
    u->refcnt++;
    *unit_out = u;
    return ORV_OK;
}

/* Caller holds the type lock and a reference, which a failure drops. */
orv_status_t start_on(orv_mgr_unit_t *u, orv_opstat_t *stats, orv_timer_cc64_t *timer)
{
    // A backup answers as if it were not here. On a refusal the reference stays with the caller,
    // which releases it once the type lock is dropped.
    if (u->flags & ORV_MGR_UNIT_F_BACKUP)
        return ORV_E_MGR_NOT_HERE;
    // Covers CREATE as well: the asynchronous start queues such a unit before coming here, the
    // synchronous one gets this answer.
    if (u->state != ORV_MGR_UNIT_STATE_RUN)
        return ORV_E_MGR_UNIT_ILLEGAL_STATE;
    u->ops_in_flight++;
    // The statistics begin only for a caller that passes a timer, which is cleared before use.
    if (timer != nullptr) {
        memset(timer, 0, sizeof(*timer));
        orv_mutex_lock(&orv_mgr_unit_dataset_lock);
        orv_opstat_begin_op(timer, stats);
        orv_mutex_unlock(&orv_mgr_unit_dataset_lock);
    }
    return ORV_OK;
}

} // namespace

// Keeps the done procedure only when it answers in progress; any other answer is final, is
// returned directly, and done is not called for it.
orv_status_t orv_mgr_rpc_start(const char *, int, orv_uint32_t flags, orv_mgr_id_t mgr_id, orv_mgr_type_t type,
                               orv_opstat_t *stats, orv_timer_cc64_t *timer, void *user_data, orv_uint64_t user_value,
                               orv_mgr_unit_done_proc_t done, orv_mgr_unit_result_t *result)
{
    result->status = ORV_E_MGR_EVAL_IN_PROGRESS;
    result->mgr_unit = nullptr;
    // Required even for a unit that turns out to be running, since whether the start must be
    // queued is known only after the look-up.
    if (done == nullptr)
        return ORV_E_INVAL;
    orv_status_t st = start_check(flags, mgr_id, &type);
    if (st != ORV_OK)
        return st;
    orv_mgr_unit_t *u = nullptr;
    orv_mgr_type_lock_here(type);
    if ((st = start_find(flags, mgr_id, type, &u)) != ORV_OK) {
        orv_mgr_type_unlock_here(type);
        result->status = st;
        return st;
    }
    // The start waits for the creation's outcome. The reference from start_find goes with the
    // queued op, and the timer, statistics and result must stay valid until it is answered.
    if (u->state == ORV_MGR_UNIT_STATE_CREATE) {
        orv_mgr_unit_op_t *op = orv_mgr_unit_op_get();
        if (op == nullptr) {
            orv_mgr_type_unlock_here(type);
            orv_mgr_unit_release(u);
            result->status = ORV_E_NOMEM;
            return ORV_E_NOMEM;
        }
        op->u.start.mgr_id = mgr_id;
        op->u.start.stats = stats;
        op->u.start.timer = timer;
        op->u.start.user_data = user_data;
        op->u.start.user_value = user_value;
        op->u.start.done = done;
        op->u.start.result = result;
        ORV_ASSERT((u->pend_start == nullptr) == (u->pend_start_tail == nullptr));
        // Appended at the tail, so queued starts keep the order in which they arrived.
        if (u->pend_start_tail != nullptr)
            u->pend_start_tail->u.start.next = op;
        else
            u->pend_start = op;
        u->pend_start_tail = op;
        ORV_ASSERT(result->status == ORV_E_MGR_EVAL_IN_PROGRESS);
        // Once the lock is dropped another thread may answer the op, so neither it nor the result
        // is touched after this.
        orv_mgr_type_unlock_here(type);
        return ORV_E_IN_PROGRESS;
    }
    st = start_on(u, stats, timer);
    orv_mgr_type_unlock_here(type);
    // Released after the unlock; on success the reference passes to the caller together with the
    // operation in flight.
    if (st != ORV_OK)
        orv_mgr_unit_release(u);
    result->status = st;
    result->mgr_unit = st == ORV_OK ? u : nullptr;
    return st;
}

// Neither queues nor waits: a unit still in CREATE is refused with the illegal state answer.
orv_status_t orv_mgr_rpc_start_sync(const char *, int, orv_uint32_t flags, orv_mgr_id_t mgr_id, orv_mgr_type_t type,
                                    orv_opstat_t *stats, orv_timer_cc64_t *timer, orv_mgr_unit_t **unit_out)
{
    *unit_out = nullptr;
    orv_status_t st = start_check(flags, mgr_id, &type);
    if (st != ORV_OK)
        return st;
    orv_mgr_unit_t *u = nullptr;
    orv_mgr_type_lock_here(type);
    if ((st = start_find(flags, mgr_id, type, &u)) == ORV_OK)
        st = start_on(u, stats, timer);
    orv_mgr_type_unlock_here(type);
    // After a failure a non-null unit means that it was found but refused, so the reference must
    // go back; a failed look-up left it null.
    if (st == ORV_OK)
        *unit_out = u;
    else if (u != nullptr)
        orv_mgr_unit_release(u);
    return st;
}
