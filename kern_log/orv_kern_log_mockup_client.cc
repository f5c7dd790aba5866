/*
 * The mirroring client: the "kern_log_mockup_client" generic-client
 * instance with the remote_open and remote_batch profiles, the call
 * wrappers, and the primary's halves of both calls. Every transport
 * failure reaches the mock-up as 13014. A call's arguments start with its
 * target, the backup's address as a one-element address list.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_completion.h"
#include "common/orv_error.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "gen_cli/orv_gen_cli.h"
#include "kern_log/orv_kern_log_mockup.h"
#include "kern_log/orv_kern_log_mockup_ops_rpc.h"
#include "kern_log/orv_kern_log_mockup_rpc.h"
#include "net/orv_net_mem.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_bindcache.h"
#include "rpc/api/orv_rpc_init.h"

// Sends a primary's open and batch calls to its backup and hands the outcome back to the waiting
// op or group. Initialisation under client_layer prepares the generic client in this global, fills
// its status slots, adds two call profiles and activates it, with the undo work on client_sl. Each
// send fills a heap block and goes through call, the profile's args_to_rpc and stub_core. An
// asynchronous reply returns through stub_done to open_done, which steps the op again, or to
// batch_done, which runs the group's callback. The block must outlive the call, because the RPC
// arguments may point into it.
orv_gen_cli_t orv_kern_log_mockup_gen_cli;

namespace {

constexpr orv_mem_pool_id_t CLIENT_POOL = ORV_MEM_POOL_ID__ORV_MAIN;
// Sizes handed to orv_gen_cli_instantiate. The profiles added below use indexes 1 and 2, both at
// version 1.
constexpr orv_uint32_t CALL_INDEXES = 4, CALL_VERSIONS = 2;
constexpr orv_uint32_t OP_REMOTE_OPEN = 1, OP_REMOTE_BATCH = 2;
constexpr orv_status_t NO_BACKUP = ORV_KERN_LOG_E_NO_BACKUP;
/* "gen_cli: client call is missing res structure" */
constexpr orv_status_t MISSING_RES = 15810;

// Meaning comes from the position alone: init_steps copies the whole table over gc->slots, so an
// entry added or dropped in the middle shifts the codes after it. Nine slots hold NO_BACKUP, which
// is how those failures reach open_step as the one code that fail-stops the group. Slot 11 is the
// same 15810 that call returns itself as MISSING_RES.
constexpr orv_status_t client_slots[ORV_GEN_CLI_SLOT_COUNT] = {
    15825,     NO_BACKUP, NO_BACKUP, NO_BACKUP, NO_BACKUP, NO_BACKUP, NO_BACKUP, NO_BACKUP,
    15806,     15808,     15809,     15810,     15811,     15812,     15813,     15814,
    NO_BACKUP, NO_BACKUP, 15818,     15819,     15820,     0,         0,
};

orv_shutdown_list_t *client_sl;
orv_gen_cli_call_profile_t profile_open, profile_batch;
orv_sec_creds_t *client_creds;

/* ---- the calls' records ---- */

/* A call's arguments: the target, then the RPC arguments. */
template <typename A> struct call_args {
    orv_net_addr_list_t target; /* one element: next stays null */
    A rpc;
};
// Pins the layout the generic client relies on: the target list comes first, at the target_offset
// of 0 set in add_profile, and takes 40 bytes before the RPC arguments.
static_assert(offsetof(call_args<orv_kern_log_mockup_remote_open_args_t>, rpc) == 40);

/* A call's result: a reserved word, the status, and remote_open's number. */
struct call_res {
    // Exposed to the generic client as the result's version field through res_version_offset; both
    // converters write 0 here.
    orv_uint32_t reserved;
    orv_status_t status;
    orv_uint64_t mg_seqno;
};

/* The remote_open call of an open op, and the remote_batch call of a
 * group, each in one block while it is out. */
struct open_call {
    call_args<orv_kern_log_mockup_remote_open_args_t> args;
    call_res res;
    // What the call itself returned when it ended at once, or the reply's status as stored by
    // open_done; remote_open_result looks at it first.
    orv_status_t call_status;
};
struct batch_call {
    call_args<orv_kern_log_mockup_remote_batch_args_t> args;
    call_res res;
    // Backing store for args.rpc.updates, which points here. It must stay unchanged while the call
    // is out.
    orv_kern_log_mockup_rpc_op_t ops[ORV_KERN_LOG_MOCKUP_BATCH_MAX];
    orv_kern_log_mockup_batch_done_t done;
    orv_kern_log_mockup_log_group_t *group;
    // Kept apart from res, so the status handed to done by pointer is not in the part that the
    // next send on this block clears.
    orv_status_t final_status;
};

// A shallow copy: pointers inside the RPC arguments, such as the batch's updates, still refer to
// the caller's block. Nothing is allocated here, which is why the profiles free their RPC buffers
// with no_free.
template <typename A> orv_status_t args_to_rpc(void *args, void *rpc_args)
{
    memcpy(rpc_args, &static_cast<call_args<A> *>(args)->rpc, sizeof(A));
    return ORV_OK;
}

orv_status_t open_rpc_to_res(void *rpc_res, void *res)
{
    auto *w = static_cast<orv_kern_log_mockup_remote_open_res_t *>(rpc_res);
    *static_cast<call_res *>(res) = {0, w->status, w->mg_seqno};
    return ORV_OK;
}

orv_status_t batch_rpc_to_res(void *rpc_res, void *res)
{
    // Of a batch reply just the status is used, so mg_seqno is set to 0.
    auto *w = static_cast<orv_kern_log_mockup_remote_batch_res_t *>(rpc_res);
    *static_cast<call_res *>(res) = {0, w->status, 0};
    return ORV_OK;
}

void no_free(void *) {}

/* The stub cores: the generated ones with the client's credentials. */
template <typename R> void stub_done(orv_rpc_binding_t *, orv_status_t st, void *op, void *done, R *res)
{
    // The generic client's completion travelled through the stub as an untyped pointer and is cast
    // back here to its real type; op is the generic client's own op, not the mock-up's.
    reinterpret_cast<orv_gen_cli_rpc_done_t>(done)(static_cast<orv_gen_cli_op_t *>(op), st, res, nullptr, nullptr);
}

// One instance per RPC, with the generated stub bound at compile time. The profile's stub_core
// field can then hold an ordinary function pointer although the argument and result types differ.
template <typename A, typename R, auto Stub>
orv_status_t stub_core(orv_rpc_binding_t *binding, const orv_timespec_t *deadline, orv_uint32_t rpc_flags,
                       const orv_uint64_t *, void *caller_ctx, orv_uint32_t, orv_rm_bindcache_res_t *, orv_uint64_t *,
                       orv_gen_cli_rpc_done_t done, orv_gen_cli_op_t *op, void *const *bufs)
{
    // bufs[0] holds the RPC arguments and bufs[1] the RPC result. With a done procedure the result
    // buffer is withheld and the reply arrives through stub_done; without one the stub fills
    // bufs[1] directly. caller_ctx is taken as the credentials.
    return Stub(binding, deadline, 0, 0, rpc_flags, nullptr, static_cast<orv_sec_creds_t *>(caller_ctx), 0, nullptr,
                done != nullptr ? stub_done<R> : nullptr, op, reinterpret_cast<void *>(done),
                static_cast<const A *>(bufs[0]), done != nullptr ? nullptr : static_cast<R *>(bufs[1]), nullptr);
}

template <typename A, typename R>
void add_profile(orv_gen_cli_call_profile_t *p, const char *name, orv_uint32_t index,
                 orv_gen_cli_rpc_to_res_proc_t to_res, orv_gen_cli_stub_core_proc_t stub)
{
    orv_gen_cli_call_profile_start(p, name, {orv_rpc_opset_kern_log_mockup_code, index, 1},
                                   orv_gen_cli_call_bindcache_get_by_netaddr,
                                   orv_gen_cli_call_bindcache_release_normal,
                                   orv_gen_cli_call_bindcache_deprecate_release_normal, 0);
    p->args_to_rpc = args_to_rpc<A>;
    p->rpc_to_res = to_res;
    p->args_rpc_free = no_free;
    p->res_rpc_free = no_free;
    p->stub_core = stub;
    p->rpc_args_size = sizeof(A);
    p->rpc_res_size = sizeof(R);
    p->res_size = sizeof(call_res);
    // The backup is addressed per call: the client reads the address from the start of the
    // arguments and gets a binding for it from the bind cache, so one profile serves groups with
    // different peers.
    p->target_kind = ORV_GEN_CLI_TARGET_NET_ADDR;
    p->target_offset = 0;
    p->res_version_offset = offsetof(call_res, reserved);
    p->res_status_offset = offsetof(call_res, status);
    (void)orv_gen_cli_call_profile_add(&orv_kern_log_mockup_gen_cli, p);
}

void orv_kern_log_mockup_client_add_profiles(void)
{
    add_profile<orv_kern_log_mockup_remote_open_args_t, orv_kern_log_mockup_remote_open_res_t>(
        &profile_open, "remote_open", OP_REMOTE_OPEN, open_rpc_to_res,
        stub_core<orv_kern_log_mockup_remote_open_args_t, orv_kern_log_mockup_remote_open_res_t,
                  orv_kern_log_mockup_remote_open_rpc_v1_stub_core>);
    add_profile<orv_kern_log_mockup_remote_batch_args_t, orv_kern_log_mockup_remote_batch_res_t>(
        &profile_batch, "remote_batch", OP_REMOTE_BATCH, batch_rpc_to_res,
        stub_core<orv_kern_log_mockup_remote_batch_args_t, orv_kern_log_mockup_remote_batch_res_t,
                  orv_kern_log_mockup_remote_batch_rpc_v1_stub_core>);
}

/* ---- the layer ---- */

void deregister_from_bindcache(void *)
{
    orv_status_t rc = orv_rm_client_deregister_registration_proc(0, orv_rpc_opset_kern_log_mockup_registration);
    // Runs as a shutdown step with no caller to report to, so a failure is logged and the rest of
    // the shutdown goes on.
    if (rc != ORV_OK)
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_kern_log_mockup_client: cannot deregister opset from bindcache: ~E\n",
                rc);
}

orv_status_t init_steps(orv_shutdown_list_t *sl)
{
    orv_gen_cli_t *gc = &orv_kern_log_mockup_gen_cli;
    // Clears what an earlier init left behind, including a timeout set through
    // orv_kern_log_mockup_client_set_rpc_timeout.
    memset(gc, 0, sizeof(*gc));
    orv_status_t rc;
    if ((rc = orv_gen_cli_init_on_shutdown_list(sl)) != ORV_OK || (rc = orv_rpc_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_rm_client_init_on_shutdown_list(sl)) != ORV_OK ||
        (rc = orv_rm_client_set_registration_proc(0, orv_rpc_opset_kern_log_mockup_registration)) != ORV_OK)
        return rc;
    // The opset is registered by now, but its undo step is not on the list until this succeeds. On
    // failure the deregistration is therefore done by hand, or running the list would leave the
    // registration in place.
    if ((rc = orv_shutdown_proc(sl, nullptr, deregister_from_bindcache, nullptr)) != ORV_OK) {
        deregister_from_bindcache(nullptr);
        return rc;
    }
    if ((rc = orv_gen_cli_instantiate(gc, "kern_log_mockup_client", 0, nullptr, 0, CALL_INDEXES, CALL_VERSIONS, sl)) !=
        ORV_OK)
        return rc;
    // Fifteen seconds, until orv_kern_log_mockup_client_set_rpc_timeout replaces it.
    gc->default_rpc_timeout = {15, 0};
    gc->check_mgr_type = 0;
    gc->bind_flags = 0x1000;
    memcpy(gc->slots, client_slots, sizeof(client_slots));
    orv_kern_log_mockup_client_add_profiles();
    // Activation comes last, once the timeout, the status slots and both profiles are in place.
    return orv_gen_cli_activate(gc);
}

orv_status_t client_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &client_sl);
    if (rc != ORV_OK)
        return rc;
    if ((rc = init_steps(client_sl)) != ORV_OK) {
        // client_sl is cleared before the list runs, so a later client_real_shutdown finds null
        // and does not run the same list twice.
        orv_shutdown_list_t *sl = client_sl;
        client_sl = nullptr;
        orv_shutdown_list_run(sl, 0);
    }
    return rc;
}

void client_real_shutdown(void)
{
    orv_shutdown_list_t *sl = client_sl;
    client_sl = nullptr;
    if (sl != nullptr)
        orv_shutdown_list_run(sl, 0);
}

void client_shutdown_auto(void *) { orv_kern_log_mockup_client_shutdown(); }
orv_layer_t client_layer =
    ORV_LAYER_INITIALIZER("orv_kern_log_mockup_client_init", "orv_kern_log_mockup_client_shutdown", client_real_init,
                          client_real_shutdown, client_shutdown_auto);

// Common path of both RPCs. It returns ORV_E_IN_PROGRESS when the outcome will come through done,
// otherwise the final code. With a null done the completion stays zeroed. args and res must stay
// valid until the call has ended.
template <typename A>
orv_status_t call(orv_gen_cli_call_profile_t *prof, const char *file, int line, call_args<A> *args, void *user_data,
                  void (*done)(call_res *res, void *d1, void *d2), call_res *res)
{
    if (!orv_layer_is_initted(&client_layer))
        return ORV_E_NOT_INITTED;
    if (res == nullptr)
        return MISSING_RES;
    // A recognisable failure until a real status replaces it, so an unfinished result does not
    // read as ORV_OK.
    res->status = ORV_E_RESULT_NOT_SET;
    orv_completion_t c = {};
    if (done != nullptr)
        c = orv_completion_res<call_res>(done, user_data, nullptr);
    orv_status_t rc = orv_gen_cli_call(&orv_kern_log_mockup_gen_cli, prof, prof, file, line, 0, nullptr, client_creds,
                                       0, nullptr, nullptr, args, nullptr, nullptr, c, res, nullptr, nullptr);
    // While the call is in progress res belongs to the completion, which may be writing it or may
    // already have freed its block, so it is touched only when the call has ended here.
    if (rc != ORV_E_IN_PROGRESS)
        res->status = rc;
    return rc;
}

/* ---- the primary's halves ---- */

void open_done(call_res *, void *op_arg, void *)
{
    auto *op = (orv_kern_log_mockup_op_t *)op_arg;
    auto *oc = (open_call *)op->args.open.call;
    // Stored before the step runs, because remote_open_result, called from open_step, reads it and
    // then frees oc.
    oc->call_status = oc->res.status;
    /* The op's step runs again on this dispatch thread. */
    orv_thread_ctxid_t saved;
    orv_thread_ctxid_get(&saved);
    // The step runs under the op's own thread context id. The dispatch thread's id is saved and
    // put back afterwards, since that thread goes on to other work.
    orv_thread_ctxid_set(op->ctxid);
    // ORV_FALSE marks a resumption: open_step is still in state 5 and collects the result instead
    // of sending the call again.
    orv_status_t rc = op->step(op, oc->call_status, ORV_FALSE);
    // A step that waits again will be completed by whatever resumes it. Completing it here as well
    // would finish the op twice.
    if (rc != ORV_E_IN_PROGRESS) {
        op->complete_status = rc;
        orv_kern_log_mockup_op_complete(op);
    }
    orv_thread_ctxid_set(saved);
}

void batch_done(call_res *, void *arg, void *)
{
    auto *bc = (batch_call *)arg;
    bc->final_status = bc->res.status;
    bc->done(bc->group, &bc->final_status);
}

} // namespace

void orv_kern_log_mockup_client_set_rpc_timeout(const orv_timespec_t *timeout)
{
    // Takes effect only on an initialised client, since init_steps clears the structure and sets
    // its own default.
    orv_kern_log_mockup_gen_cli.default_rpc_timeout = *timeout;
}

orv_status_t orv_kern_log_mockup_client_init(void) { return orv_layer_init(&client_layer); }
void orv_kern_log_mockup_client_shutdown(void) { orv_layer_shutdown(&client_layer); }
orv_bool_t orv_kern_log_mockup_client_check_initted(void) { return orv_layer_check_initted(&client_layer); }
orv_status_t orv_kern_log_mockup_client_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&client_layer, sl);
}

// Only the pointer is kept and each call reads it, so the credentials must stay valid while calls
// can be made.
void orv_kern_log_mockup_client_set_creds(orv_sec_creds_t *creds) { client_creds = creds; }

orv_status_t orv_kern_log_mockup_remote_open_start(orv_kern_log_mockup_op_t *op)
{
    // Zeroed, so the target's next pointer is null and the list has exactly one element.
    auto *oc = (open_call *)orv_malloc_zero(sizeof(open_call), CLIENT_POOL);
    if (oc == nullptr)
        return ORV_E_NOMEM;
    op->args.open.call = oc;
    // The lock covers the copying of group and stream fields and is dropped before the call goes
    // out. The file scan must be done by then, since it sets the ms_seqno and the record count
    // sent here.
    orv_mutex_lock(&orv_kern_log_mockup_lock);
    orv_kern_log_mockup_log_group_t *g = op->log_group;
    orv_kern_log_mockup_log_stream_t *s = op->log_stream;
    oc->args.target.addr = g->mg_peer_addr;
    auto &a = oc->args.rpc;
    a.stream_id = {s->ms_stream_id.mgr_id, s->ms_stream_id.log_group, s->ms_stream_id.stream_tag, 0};
    a.record_size = s->ms_record_size;
    a.record_count = orv_aatree_nelem(&s->ms_records);
    a.seqno = s->ms_seqno;
    a.recovery_word = s->ms_stream_header.sh_recovery_word;
    orv_mutex_unlock(&orv_kern_log_mockup_lock);
    orv_status_t rc = call(&profile_open, ORV_FILE_LINE, &oc->args, op, open_done, &oc->res);
    // Once the call is in progress open_done may already have run and freed oc, so the block is
    // written only when the call ended at once.
    if (rc != ORV_E_IN_PROGRESS)
        oc->call_status = rc;
    return rc;
}

orv_status_t orv_kern_log_mockup_remote_open_result(orv_kern_log_mockup_op_t *op, orv_uint64_t *backup_seqno)
{
    auto *oc = (open_call *)op->args.open.call;
    *backup_seqno = 0;
    // No block means that remote_open_start could not allocate one.
    if (oc == nullptr)
        return ORV_E_NOMEM;
    orv_status_t rc = oc->call_status != ORV_OK ? oc->call_status : oc->res.status;
    *backup_seqno = oc->res.mg_seqno;
    // Detached before it is freed, so the op keeps no pointer to a dead block. Each started call
    // needs exactly one pass through here, whether it succeeded or not.
    op->args.open.call = nullptr;
    orv_free(oc, sizeof(*oc), CLIENT_POOL);
    return rc;
}

orv_status_t orv_kern_log_mockup_send_remote_batch(orv_kern_log_mockup_log_group_t *g, orv_kern_log_mockup_batch_t *b,
                                                   const orv_timespec_t *now, orv_kern_log_mockup_batch_done_t done)
{
    // The block is made on the group's first batch and then reused, so a group can have one batch
    // out at a time: a second send would overwrite arguments and result still in use.
    auto *bc = (batch_call *)g->mg_batch_call;
    if (bc == nullptr) {
        if ((bc = (batch_call *)orv_malloc(sizeof(batch_call), CLIENT_POOL)) == nullptr)
            return ORV_E_NOMEM;
        g->mg_batch_call = bc; /* freed with the group */
    }
    memset(&bc->args, 0, sizeof(bc->args));
    memset(&bc->res, 0, sizeof(bc->res));
    bc->args.target.addr = g->mg_peer_addr;
    auto &a = bc->args.rpc;
    a.group_id = g->mg_id;
    a.seqno = b->seqno;
    a.batch_time = *now;
    // b->count must not exceed ORV_KERN_LOG_MOCKUP_BATCH_MAX, the length of ops. Record data is
    // passed by pointer, not copied, so the updates' buffers must also last until the call ends.
    for (orv_uint32_t i = 0; i < b->count; i++) {
        const orv_kern_log_mockup_update_t *u = &b->updates[i];
        bc->ops[i] = {u->op_type,
                      {u->stream_id.mgr_id, u->stream_id.log_group, u->stream_id.stream_tag, 0},
                      u->seqno,
                      u->value,
                      {u->len, u->data}};
    }
    a.updates = {b->count, bc->ops};
    bc->done = done;
    bc->group = g;
    orv_status_t rc = call(&profile_batch, ORV_FILE_LINE, &bc->args, bc, batch_done, &bc->res);
    // batch_done may already have run and handed the block on to another send, so bc is not read
    // after this.
    if (rc == ORV_E_IN_PROGRESS)
        return rc;
    return rc != ORV_OK ? rc : bc->res.status;
}

// Takes an untyped pointer because batch_call is private to this namespace. A null call, from a
// group that never sent a batch, is accepted; a block whose call is still out must not be freed.
void orv_kern_log_mockup_batch_call_free(void *call)
{
    if (call != nullptr)
        orv_free(call, sizeof(batch_call), CLIENT_POOL);
}
