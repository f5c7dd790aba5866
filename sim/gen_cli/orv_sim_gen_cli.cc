/* The generic client layer's stand-in server, bind hooks and profiles. */
#include "sim/gen_cli/orv_sim_gen_cli.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "common/orv_error.h"
#include "net/orv_net_addr.h"
#include "net/orv_sock.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "sim/realm/orv_sim_rpc_listener.h"
#include "sim/gen_cli/orv_sim_gen_cli_rpc.h"

namespace {

// The running server, set by a successful start and cleared by stop. The server routines are plain
// functions with no object to go through, so they reach the script through this pointer, and
// make_binding takes the port and system from it; both need a started server.
orv_sim_gen_cli_server_t *the_server;
// The attached binder, guarded by bind_m. The get and release hooks dereference it without a null
// check, so they may run only between attach and detach.
orv_sim_gen_cli_binder_t *the_binder;

/* What every version's server routine does with the main record. */
bool serve(orv_rpc_request_t *request, orv_uint32_t vers, const orv_sim_gen_cli_args_t *in,
           orv_sim_gen_cli_res_t *out)
{
    orv_sim_gen_cli_answer_t a = the_server->next_answer(vers);
    // Kept per thread so the version 2 and 3 routines, which continue on this same thread once
    // serve returns, can take the piggyback status from the same answer without drawing a second
    // one.
    orv_sim_gen_cli_server_t::serving = a;
    the_server->last_target_ = in->target_mgr;
    // A failing reply_status ends the call here with the reply already sent, so a caller that gets
    // false must not reply again. A failing server_status travels inside an ordinary successful
    // reply instead.
    if (a.reply_status != ORV_OK) {
        orv_rpc_send_reply(request, a.reply_status);
        return false;
    }
    out->status = a.server_status;
    // The result depends on the argument, so a client can tell that its own record made the round
    // trip: value 41 comes back as 42, even when server_status is a failure.
    out->value = in->value + 1;
    return true;
}

} // namespace

/* ---- server routines (the generated stubs call them) ---------------------- */

void sim_gen_cli_call_v1_svr(orv_rpc_request_t *request, orv_sim_gen_cli_args_t *in_args,
                             orv_sim_gen_cli_res_t *out_res)
{
    if (serve(request, 1, in_args, out_res))
        orv_rpc_send_reply(request, ORV_OK);
}

// The second result's last word is computed in 32 bits, the object cut to its low half before the
// flags are added: object 0x100000005 with flags 3 gives 8.
void sim_gen_cli_call_v2_svr(orv_rpc_request_t *request, orv_sim_gen_cli_args_t *in_args,
                             orv_sim_gen_cli_cap_args_t *in_args2, orv_sim_gen_cli_res_t *out_res,
                             orv_sim_gen_cli_cap_res_t *out_res2)
{
    if (!serve(request, 2, in_args, out_res))
        return;
    *out_res2 = {(orv_uint32_t)orv_sim_gen_cli_server_t::serving.piggyback_status,
                 (orv_uint32_t)in_args2->obj + in_args2->flags};
    orv_rpc_send_reply(request, ORV_OK);
}

void sim_gen_cli_call_v3_svr(orv_rpc_request_t *request, orv_sim_gen_cli_args_t *in_args,
                             orv_sim_gen_cli_sw_args_t *in_args2, orv_sim_gen_cli_cap_args_t *in_args3,
                             orv_sim_gen_cli_res_t *out_res, orv_sim_gen_cli_sw_res_t *out_res2,
                             orv_sim_gen_cli_cap_res_t *out_res3)
{
    if (!serve(request, 3, in_args, out_res))
        return;
    // One scripted piggyback status serves both extra records, so a single answer cannot make one
    // piggyback fail and the other succeed.
    orv_uint32_t pb = (orv_uint32_t)orv_sim_gen_cli_server_t::serving.piggyback_status;
    *out_res2 = {pb, in_args2->length};
    *out_res3 = {pb, (orv_uint32_t)in_args3->obj + in_args3->flags};
    orv_rpc_send_reply(request, ORV_OK);
}

/* ---- server --------------------------------------------------------------- */

thread_local orv_sim_gen_cli_answer_t orv_sim_gen_cli_server_t::serving;

orv_status_t orv_sim_gen_cli_server_t::start()
{
    for (auto &c : calls_)
        c = 0;
    // Clients may call only after start has returned, since the_server is set once the listener is
    // up. A failed listen leaves the pointer as it was.
    orv_status_t rc =
        orv_sim_rpc_listen(orv_sim_gen_cli_opset_svr_registration, &rpc_started_, &sys_, &binding_, &port_);
    if (rc == ORV_OK)
        the_server = this;
    return rc;
}

void orv_sim_gen_cli_server_t::stop()
{
    // The listener goes down before the pointer is cleared, because server routines dereference
    // the_server. The comparison keeps a server that is stopped late from unhooking another one
    // started since.
    orv_sim_rpc_unlisten(&rpc_started_, &sys_, &binding_);
    if (the_server == this)
        the_server = nullptr;
}

// Appends to what is still queued, so successive calls build one sequence. Each request that
// passes the version check uses up one answer, whatever its version.
void orv_sim_gen_cli_server_t::script(std::initializer_list<orv_sim_gen_cli_answer_t> answers)
{
    std::lock_guard<std::mutex> g(m_);
    script_.insert(script_.end(), answers.begin(), answers.end());
}

// Replaces the earlier fault set and restarts the generator, so the same seed gives the same draws
// again as long as requests arrive in the same order. A rate of 0 or an empty list turns random
// faults off.
void orv_sim_gen_cli_server_t::random_faults(unsigned seed, unsigned per_mille,
                                             std::vector<orv_sim_gen_cli_answer_t> faults)
{
    std::lock_guard<std::mutex> g(m_);
    rng_.seed(seed);
    per_mille_ = per_mille;
    faults_ = std::move(faults);
}

void orv_sim_gen_cli_server_t::accept_up_to(orv_uint32_t vers, orv_status_t too_new)
{
    std::lock_guard<std::mutex> g(m_);
    accept_up_to_ = vers;
    too_new_ = too_new;
}

// Picks the answer by precedence: version refusal, then script, then random fault, then plain
// success. Each call is counted first, so refused and faulted calls show in the counters too.
orv_sim_gen_cli_answer_t orv_sim_gen_cli_server_t::next_answer(orv_uint32_t vers)
{
    calls_[vers]++;
    std::lock_guard<std::mutex> g(m_);
    // A refused version leaves the script untouched: with a limit of 2, a version 3 call gets
    // too_new_ and the version 2 call after it still finds the first scripted answer.
    if (vers > accept_up_to_)
        return {ORV_OK, too_new_, ORV_OK};
    if (!script_.empty()) {
        orv_sim_gen_cli_answer_t a = script_.front();
        script_.pop_front();
        return a;
    }
    // The generator is drawn from only when faults are enabled, and a second time only on a hit to
    // choose the fault. With per_mille_ at 50, a draw of 12049 leaves 49 and hits, while 12050
    // leaves 50 and does not.
    if (per_mille_ != 0 && !faults_.empty() && rng_() % 1000 < per_mille_)
        return faults_[rng_() % faults_.size()];
    return {ORV_OK, ORV_OK, ORV_OK};
}

/* ---- bind hooks ------------------------------------------------------------ */

namespace {

/* One binding to the server, shared by the results that hold it. */
struct sim_binding {
    orv_rpc_binding_t *binding = nullptr;
    orv_rm_bindcache_data_slot_t data; /* its record from the main pool */
    // Counts one reference for the hook set while this is the current binding, plus one for each
    // result holding it. With two holders it is 3; deprecating through one of them takes it to 1,
    // and the other's release then frees it.
    int refs = 0;
    bool deprecated = false;
};

// Guards current, the script, the_binder and its queue, stop flag and counters, and the reference
// counts. It is not recursive, so do_get and free_binding must be entered without it.
std::mutex bind_m;
// The binding that new gets share, or null until the next get makes one. Deprecating it clears
// this pointer, while older holders keep using the old binding.
sim_binding *current;
std::deque<orv_status_t> bind_script;

/* Under bind_m: drops a reference; the last one to a deprecated binding
 * hands it back for the caller to free once it let go of bind_m (an
 * unbind can wait for the socket pool, whose threads release bindings). */
sim_binding *drop(sim_binding *sb)
{
    if (--sb->refs > 0 || !sb->deprecated)
        return nullptr;
    return sb;
}

// Accepts null, so the result of drop can be passed on directly. Call it with bind_m released.
void free_binding(sim_binding *sb)
{
    if (sb == nullptr)
        return;
    orv_sim_rpc_unbind(sb->binding);
    orv_rm_bindcache_binding_data_free(&sb->data);
    delete sb;
}

/* A new binding to the server, made with no lock held. */
orv_status_t make_binding(sim_binding **out)
{
    orv_net_addr_t a = orv_sim_loopback(the_server->port());
    orv_rpc_address_t addr = {0, nullptr};
    orv_status_t rc = orv_net_addr_list_append(&addr.data, &a);
    if (rc != ORV_OK)
        return rc;
    auto *sb = new sim_binding;
    rc = orv_rpc_cl_bind(the_server->sys(), &addr, 0, nullptr, nullptr, nullptr, &sb->binding);
    // The list served only the bind and is freed whether or not that succeeded.
    orv_net_addr_list_free(addr.data);
    // Unbinding happens here and not in the shared error path below, because only this failure
    // leaves a bound handle; after a failed bind there is just the record to delete.
    if (rc == ORV_OK && (rc = orv_sim_gen_cli_opset_registration(the_server->sys(), sb->binding)) != ORV_OK)
        orv_sim_rpc_unbind(sb->binding);
    if (rc != ORV_OK) {
        delete sb;
        return rc;
    }
    sb->refs = 1; /* the hook set's own */
    *out = sb;
    return ORV_OK;
}

// Runs from the dispatch, not on the binder's thread, so a completion that takes its time or
// issues another get does not hold up the queue.
void bind_done_dispatch(void *arg, void *)
{
    auto *res = static_cast<orv_rm_bindcache_res_t *>(arg);
    orv_completion_fire_once(&res->completion, res);
}

} // namespace

static void do_get(orv_rm_bindcache_res_t *res);

// Makes this binder the one the hooks use and starts the thread that serves asynchronous gets. The
// script is cleared so that statuses left from an earlier binder do not leak into this one. The
// server argument is ignored: bindings are made to the_server.
void orv_sim_gen_cli_binder_t::attach(orv_sim_gen_cli_server_t *)
{
    {
        std::lock_guard<std::mutex> g(bind_m);
        the_binder = this;
        bind_script.clear();
        stopping = false;
    }
    thread = std::thread([this] {
        std::unique_lock<std::mutex> g(bind_m);
        for (;;) {
            cv.wait(g, [this] { return stopping || !queue.empty(); });
            // The queue is tested rather than the stop flag, so gets queued before detach are
            // still served and their completions dispatched before the thread ends.
            if (queue.empty())
                return;
            orv_rm_bindcache_res_t *res = queue.front();
            queue.pop_front();
            // do_get takes bind_m itself and may have to bind, so the lock must be dropped around
            // it.
            g.unlock();
            do_get(res);
            // The dispatch record lives inside the result, so the caller must keep the result
            // alive until its completion fires. From this line on the result belongs to the
            // completion and this thread must not touch it.
            orv_sock_alt_dispatch_noalloc(&res->dispatch, bind_done_dispatch, res, nullptr);
            g.lock();
        }
    });
}

// Stops the thread first, then gives up the hook set's reference to the current binding. The join
// happens without bind_m, because the thread needs that lock to drain its queue and leave.
void orv_sim_gen_cli_binder_t::detach()
{
    {
        std::lock_guard<std::mutex> g(bind_m);
        stopping = true;
    }
    cv.notify_one();
    if (thread.joinable())
        thread.join();
    sim_binding *gone = nullptr;
    {
        std::lock_guard<std::mutex> g(bind_m);
        if (current != nullptr) {
            current->deprecated = true;
            // Marked deprecated just before, as drop hands a binding back only when it is both
            // deprecated and unreferenced.
            gone = drop(current);
            current = nullptr;
        }
        if (the_binder == this)
            the_binder = nullptr;
    }
    free_binding(gone);
}

// Each get takes one status when it is served, not when it is queued. An ORV_OK entry lets that
// get through, so a failure can be placed on, say, the third get.
void orv_sim_gen_cli_binder_t::script(std::initializer_list<orv_status_t> statuses)
{
    std::lock_guard<std::mutex> g(bind_m);
    bind_script.insert(bind_script.end(), statuses.begin(), statuses.end());
}

/* A get: the shared binding, or the next scripted failure. */
static void do_get(orv_rm_bindcache_res_t *res)
{
    // Cleared up front so that a failed get leaves no entry behind; releasing such a result
    // returns an error and changes no count.
    res->binding = nullptr;
    res->data_slot = nullptr;
    res->binding_entry = nullptr;
    orv_status_t st = ORV_OK;
    {
        std::lock_guard<std::mutex> g(bind_m);
        the_binder->gets++;
        if (!bind_script.empty()) {
            st = bind_script.front();
            bind_script.pop_front();
        }
    }
    // Each pass either takes a reference to the current binding and leaves, or makes one with the
    // lock released and tries again. A new binding is not handed out directly: the next pass takes
    // the reference, which also covers its being deprecated in between.
    while (st == ORV_OK) {
        sim_binding *spare = nullptr;
        {
            std::lock_guard<std::mutex> g(bind_m);
            if (current != nullptr) {
                current->refs++;
                res->binding = current->binding;
                res->data_slot = &current->data;
                res->binding_entry = current;
                break;
            }
        }
        if ((st = make_binding(&spare)) != ORV_OK)
            break;
        {
            std::lock_guard<std::mutex> g(bind_m);
            // Another get may have installed a binding while this one was being made. The first to
            // arrive wins; the loser keeps its spare, frees it below and shares the winner's on
            // the next pass.
            if (current == nullptr) {
                current = spare;
                the_binder->bindings_made++;
                spare = nullptr;
            }
        }
        if (spare != nullptr) {
            spare->deprecated = true;
            free_binding(spare);
        }
    }
    res->status = st;
}

// A synchronous get returns ORV_OK even if binding failed, so the outcome must be read from the
// result's status. An asynchronous one returns ORV_E_IN_PROGRESS, and its completion may fire
// before this function has returned.
orv_status_t orv_sim_gen_cli_bind_get(orv_uint32_t, const char *, void *target, const orv_timespec_t *,
                                      orv_completion_t completion, orv_rm_bindcache_res_t *res)
{
    memcpy(&res->mgr_id, target, sizeof(res->mgr_id));
    // A zero manager id asks the hook to choose. The choice is written back into the caller's
    // arguments as well, so the request built from them names the same manager.
    if (res->mgr_id == 0) {
        res->mgr_id = ORV_SIM_GEN_CLI_CHOSEN_MGR;
        memcpy(target, &res->mgr_id, sizeof(res->mgr_id));
    }
    if (!orv_completion_is_set(&completion)) {
        do_get(res);
        return ORV_OK;
    }
    /* A bind can wait for the socket pool: asynchronous gets are served
     * by the binder's own thread, never on a pool thread. */
    res->completion = completion;
    {
        std::lock_guard<std::mutex> g(bind_m);
        the_binder->queue.push_back(res);
    }
    the_binder->cv.notify_one();
    return ORV_E_IN_PROGRESS;
}

// Clearing binding_entry makes a second release of the same result fail instead of dropping
// another holder's reference.
static orv_status_t give_back(orv_rm_bindcache_res_t *res, bool deprecate)
{
    sim_binding *gone = nullptr, *gone2 = nullptr;
    {
        std::lock_guard<std::mutex> g(bind_m);
        auto *sb = static_cast<sim_binding *>(res->binding_entry);
        if (sb == nullptr)
            return 12014;
        res->binding_entry = nullptr;
        if (deprecate) {
            the_binder->deprecations++;
            // Only the first deprecation of a binding drops the hook set's reference. A later one
            // finds that current has moved on and gives up just its own, so the count cannot fall
            // twice for the same owner.
            if (sb == current) {
                current = nullptr;
                sb->deprecated = true;
                gone2 = drop(sb); /* the hook set's own reference */
            }
        } else {
            the_binder->releases++;
        }
        gone = drop(sb);
    }
    // The hook set's drop comes while this result still holds its reference, so the binding is
    // handed back by the result's own drop if at all, and is freed once.
    free_binding(gone != nullptr ? gone : gone2);
    return ORV_OK;
}

orv_status_t orv_sim_gen_cli_bind_release(orv_rm_bindcache_res_t *res, const char *) { return give_back(res, false); }

orv_status_t orv_sim_gen_cli_bind_deprecate_release(orv_rm_bindcache_res_t *res, const char *)
{
    return give_back(res, true);
}

/* ---- stub glue and profiles ------------------------------------------------ */

namespace {

using rpc_args = orv_sim_gen_cli_args_t;
using rpc_res = orv_sim_gen_cli_res_t;

/* The generated completions hand the records back with the op and the
 * worker's completion as their two arguments. */
void v1_cb(orv_rpc_binding_t *, orv_status_t st, void *op, void *done, rpc_res *r)
{
    reinterpret_cast<orv_gen_cli_rpc_done_t>(done)(static_cast<orv_gen_cli_op_t *>(op), st, r, nullptr, nullptr);
}
void v2_cb(orv_rpc_binding_t *, orv_status_t st, void *op, void *done, rpc_res *r, orv_sim_gen_cli_cap_res_t *c)
{
    reinterpret_cast<orv_gen_cli_rpc_done_t>(done)(static_cast<orv_gen_cli_op_t *>(op), st, r, nullptr, c);
}
void v3_cb(orv_rpc_binding_t *, orv_status_t st, void *op, void *done, rpc_res *r, orv_sim_gen_cli_sw_res_t *w,
           orv_sim_gen_cli_cap_res_t *c)
{
    reinterpret_cast<orv_gen_cli_rpc_done_t>(done)(static_cast<orv_gen_cli_op_t *>(op), st, r, w, c);
}

// One instance per version, so that each profile can hold a plain function pointer with its
// version built in. The unnamed parameters are part of the worker's signature and are not used.
template <orv_uint32_t V>
orv_status_t stub(orv_rpc_binding_t *binding, const orv_timespec_t *deadline, orv_uint32_t rpc_flags,
                  const orv_uint64_t *, void *, orv_uint32_t, orv_rm_bindcache_res_t *, orv_uint64_t *,
                  orv_gen_cli_rpc_done_t done, orv_gen_cli_op_t *op, void *const *bufs)
{
    return orv_sim_gen_cli_stub_core(V, binding, deadline, rpc_flags, done, op, bufs);
}

orv_status_t args_to_rpc(void *a, void *r)
{
    auto *in = static_cast<orv_sim_gen_cli_call_args_t *>(a);
    *static_cast<rpc_args *>(r) = {in->mgr, in->value};
    return ORV_OK;
}
// Copies only the value; the profile describes where status and version live by offset.
orv_status_t rpc_to_res(void *r, void *res)
{
    static_cast<orv_sim_gen_cli_call_res_t *>(res)->value = static_cast<rpc_res *>(r)->value;
    return ORV_OK;
}
/* Both piggyback records are (u64, u32) out and (status, u32) back. */
orv_status_t pb_args_to_rpc(void *a, void *r)
{
    auto *in = static_cast<orv_sim_gen_cli_pb_args_t *>(a);
    *static_cast<orv_sim_gen_cli_cap_args_t *>(r) = {in->obj, in->word};
    return ORV_OK;
}
orv_status_t pb_rpc_to_res(void *r, void *res)
{
    auto *out = static_cast<orv_sim_gen_cli_pb_res_t *>(res);
    out->status = static_cast<orv_sim_gen_cli_cap_res_t *>(r)->status;
    out->word = static_cast<orv_sim_gen_cli_cap_res_t *>(r)->cap;
    return ORV_OK;
}

void common_profile(orv_gen_cli_call_profile_t *p, const char *name, orv_uint32_t index, orv_uint32_t vers)
{
    /* The test set's trace base is 0x900. */
    orv_gen_cli_call_profile_start(p, name, {ORV_SIM_GEN_CLI_OPSET, index, vers}, orv_sim_gen_cli_bind_get,
                                   orv_sim_gen_cli_bind_release, orv_sim_gen_cli_bind_deprecate_release, 0x900);
    p->target_kind = ORV_GEN_CLI_TARGET_MGR_ID;
    p->target_offset = offsetof(orv_sim_gen_cli_call_args_t, mgr);
    p->res_version_offset = offsetof(orv_sim_gen_cli_call_res_t, vers);
    p->res_status_offset = offsetof(orv_sim_gen_cli_call_res_t, status);
    // The status is looked for at the start of the wire result, so it has to stay the first member
    // of those records.
    p->rpc_res_status_offset = 0;
    p->res_carries_binding_data = 1;
    // Slots are four apart per call index, so index 2 gets slot 8, and all versions of one call
    // share a slot.
    p->version_table_slot = 4 * index;
}

} // namespace

// The buffers come in args and result pairs: main, capability, start-write. All six entries are
// read whatever the version, so the array must have that many. With a callback the stub gets null
// result pointers and the records arrive through the callback; without one the results are written
// into the buffers.
orv_status_t orv_sim_gen_cli_stub_core(orv_uint32_t vers, orv_rpc_binding_t *binding, const orv_timespec_t *deadline,
                                       orv_uint32_t rpc_flags, orv_gen_cli_rpc_done_t done, orv_gen_cli_op_t *op,
                                       void *const *bufs)
{
    void *d = reinterpret_cast<void *>(done);
    auto *a = static_cast<const rpc_args *>(bufs[0]);
    auto *r = static_cast<rpc_res *>(bufs[1]);
    auto *rcap_a = static_cast<const orv_sim_gen_cli_cap_args_t *>(bufs[2]);
    auto *rcap_r = static_cast<orv_sim_gen_cli_cap_res_t *>(bufs[3]);
    auto *sw_a = static_cast<const orv_sim_gen_cli_sw_args_t *>(bufs[4]);
    auto *sw_r = static_cast<orv_sim_gen_cli_sw_res_t *>(bufs[5]);
    switch (vers) {
    case 1:
        return sim_gen_cli_call_v1_stub_core(binding, deadline, 0, 0, rpc_flags, nullptr, nullptr, 0, nullptr,
                                             done ? v1_cb : nullptr, op, d, a, done ? nullptr : r, nullptr);
    case 2:
        return sim_gen_cli_call_v2_stub_core(binding, deadline, 0, 0, rpc_flags, nullptr, nullptr, 0, nullptr,
                                             done ? v2_cb : nullptr, op, d, a, rcap_a, done ? nullptr : r,
                                             done ? nullptr : rcap_r, nullptr);
    default:
        // The wire order puts start-write before capability, the reverse of the buffer order, and
        // must match the version 3 server routine.
        return sim_gen_cli_call_v3_stub_core(binding, deadline, 0, 0, rpc_flags, nullptr, nullptr, 0, nullptr,
                                             done ? v3_cb : nullptr, op, d, a, sw_a, rcap_a, done ? nullptr : r,
                                             done ? nullptr : sw_r, done ? nullptr : rcap_r, nullptr);
    }
}

void orv_sim_gen_cli_profiles_init(orv_sim_gen_cli_profiles_t *p)
{
    // Indexed by version, with an unused entry for 0. ORV_SIM_GEN_CLI_VERSIONS must not exceed 3
    // unless a stub is added here.
    static const orv_gen_cli_stub_core_proc_t stubs[] = {nullptr, stub<1>, stub<2>, stub<3>};
    for (orv_uint32_t v = 1; v <= ORV_SIM_GEN_CLI_VERSIONS; v++) {
        orv_gen_cli_call_profile_t *c = &p->call[v];
        common_profile(c, "sim_gen_cli_call", ORV_SIM_GEN_CLI_CALL_INDEX, v);
        c->args_to_rpc = args_to_rpc;
        c->rpc_to_res = rpc_to_res;
        c->stub_core = stubs[v];
        c->rpc_args_size = sizeof(rpc_args);
        c->rpc_res_size = sizeof(rpc_res);
        c->res_size = sizeof(orv_sim_gen_cli_call_res_t);
    }
    common_profile(&p->rcap, "obj_get_r_capability", ORV_SIM_GEN_CLI_RCAP_INDEX, 1);
    common_profile(&p->sw, "obj_start_write", ORV_SIM_GEN_CLI_SW_INDEX, 1);
    // One set of converters and sizes, written in terms of the capability records, serves both
    // piggybacks. It holds only while the start-write records keep the same layout.
    for (auto *pb : {&p->rcap, &p->sw}) {
        pb->args_to_rpc = pb_args_to_rpc;
        pb->rpc_to_res = pb_rpc_to_res;
        pb->rpc_args_size = sizeof(orv_sim_gen_cli_cap_args_t);
        pb->rpc_res_size = sizeof(orv_sim_gen_cli_cap_res_t);
        pb->res_size = sizeof(orv_sim_gen_cli_pb_res_t);
    }
    // Version 1 carries no piggyback, version 2 the capability, version 3 both. These pointers
    // lead into the same structure, so it must not be copied or moved after this and must outlive
    // the calls that use it.
    p->call[2].piggyback_get_r_cap = &p->rcap;
    p->call[3].piggyback_get_r_cap = &p->rcap;
    p->call[3].piggyback_start_write = &p->sw;
}
