/*
 * Stand-in peers of the generic client layer for tests and benchmarks:
 *
 * - a loopback server of the test operation set (set 42, one operation in
 *   versions 1 to 3, tools/orv_codegen.py server stubs), started and
 *   stopped on a port the system picks, that answers each call from a
 *   script: a status in the reply header (what the stub returns), a
 *   status in the result record (what the server says), or a random fault
 *   from a list; versions above the highest it accepts are answered with
 *   its "version too new" status;
 * - a bind hook set standing in for the bind cache: one shared binding to
 *   the server, handed out with a per-binding data slot, replaced after a
 *   deprecation, with scripted bind failures; an asynchronous get is
 *   served by the binder's thread and completes on the socket pool;
 * - the test service's call profiles with their conversions and stub glue.
 *
 * One server and one hook set per process at a time (the hooks have no
 * argument of their own to find them by).
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "gen_cli/orv_gen_cli.h"
#include "rpc/api/orv_rpc_api.h"

/* In-core records of the test service (what callers of the layer pass):
 * every result begins with its version and status words. */
struct orv_sim_gen_cli_call_args_t {
    orv_uint64_t mgr;
    orv_uint32_t value;
};
struct orv_sim_gen_cli_call_res_t {
    orv_uint32_t vers;
    orv_status_t status;
    orv_uint32_t value;
};
struct orv_sim_gen_cli_pb_args_t {
    orv_uint64_t obj;
    orv_uint32_t word;
};
struct orv_sim_gen_cli_pb_res_t {
    orv_uint32_t vers;
    orv_status_t status;
    orv_uint32_t word;
};

enum : orv_uint32_t {
    ORV_SIM_GEN_CLI_OPSET = 42,
    ORV_SIM_GEN_CLI_CALL_INDEX = 1,
    ORV_SIM_GEN_CLI_RCAP_INDEX = 2,
    ORV_SIM_GEN_CLI_SW_INDEX = 3,
    ORV_SIM_GEN_CLI_VERSIONS = 3,
};

/* One scripted answer: reply_status non-zero fails the RPC itself (the
 * stub returns it); else server_status goes back in the result and
 * piggyback_status in each piggy-backed result. */
struct orv_sim_gen_cli_answer_t {
    orv_status_t reply_status;
    orv_status_t server_status;
    orv_status_t piggyback_status;
};

struct orv_sim_gen_cli_server_t {
    orv_status_t start();
    void stop();
    /* Answers of the next calls, in order; afterwards calls succeed. */
    void script(std::initializer_list<orv_sim_gen_cli_answer_t> answers);
    /* From now on a call fails with probability p (of 1000) with one of
     * faults, drawn from seed. */
    void random_faults(unsigned seed, unsigned per_mille, std::vector<orv_sim_gen_cli_answer_t> faults);
    /* Versions above vers are answered with too_new in the result. */
    void accept_up_to(orv_uint32_t vers, orv_status_t too_new);
    int calls(orv_uint32_t vers) const { return calls_[vers].load(); }
    /* The target manager id of the last request served. */
    orv_uint64_t last_target() const { return last_target_.load(); }
    orv_uint16_t port() const { return port_; }
    orv_rpc_sys_t *sys() const { return sys_; }

    /* What the server routine of version vers answers (its own lock). */
    orv_sim_gen_cli_answer_t next_answer(orv_uint32_t vers);
    /* The answer being served on this thread (the piggyback status). */
    static thread_local orv_sim_gen_cli_answer_t serving;

    std::atomic<int> calls_[ORV_SIM_GEN_CLI_VERSIONS + 1] = {};
    std::atomic<orv_uint64_t> last_target_{0};

  private:
    std::mutex m_;
    std::deque<orv_sim_gen_cli_answer_t> script_;
    std::vector<orv_sim_gen_cli_answer_t> faults_;
    unsigned per_mille_ = 0;
    std::mt19937 rng_;
    orv_uint32_t accept_up_to_ = ORV_SIM_GEN_CLI_VERSIONS;
    orv_status_t too_new_ = 0;
    bool rpc_started_ = false;
    orv_rpc_sys_t *sys_ = nullptr;
    orv_rpc_binding_t *binding_ = nullptr;
    orv_uint16_t port_ = 0;
};

/* The bind hooks' side: the server they bind to, scripted bind statuses
 * and what they counted. */
struct orv_sim_gen_cli_binder_t {
    /* Installs this binder as the one the hooks use. */
    void attach(orv_sim_gen_cli_server_t *server);
    /* Drops the shared binding (no result may still hold it). */
    void detach();
    /* Statuses the next gets fail with, in order. */
    void script(std::initializer_list<orv_status_t> statuses);
    std::atomic<int> gets{0}, bindings_made{0}, releases{0}, deprecations{0};

    /* Asynchronous gets waiting for the binder's thread (the hooks' lock). */
    std::deque<orv_rm_bindcache_res_t *> queue;
    std::condition_variable cv;
    bool stopping = false;
    std::thread thread;
};

/* The manager the get hook chooses when the profile leaves the choice to
 * it (target kind 2: the target it is given reads 0; it writes this id
 * there). */
inline constexpr orv_uint64_t ORV_SIM_GEN_CLI_CHOSEN_MGR = 4ull << 56 | 0x77;

/* Bind hooks for the test service's profiles. */
orv_status_t orv_sim_gen_cli_bind_get(orv_uint32_t flags, const char *realm_name, void *target,
                                      const orv_timespec_t *deadline, orv_completion_t completion,
                                      orv_rm_bindcache_res_t *res);
orv_status_t orv_sim_gen_cli_bind_release(orv_rm_bindcache_res_t *res, const char *realm_name);
orv_status_t orv_sim_gen_cli_bind_deprecate_release(orv_rm_bindcache_res_t *res, const char *realm_name);

/* The test service's profiles: versions 1 to 3 of the operation (index
 * 1), and the read-capability (index 2) and start-write (index 3)
 * piggyback profiles that versions 2 and 3 carry. */
struct orv_sim_gen_cli_profiles_t {
    orv_gen_cli_call_profile_t call[ORV_SIM_GEN_CLI_VERSIONS + 1]; /* [1..3] */
    orv_gen_cli_call_profile_t rcap, sw;
};
void orv_sim_gen_cli_profiles_init(orv_sim_gen_cli_profiles_t *p);

/* The stub glue of version vers (what a profile's stub_core calls). */
orv_status_t orv_sim_gen_cli_stub_core(orv_uint32_t vers, orv_rpc_binding_t *binding, const orv_timespec_t *deadline,
                                       orv_uint32_t rpc_flags, orv_gen_cli_rpc_done_t done, orv_gen_cli_op_t *op,
                                       void *const *bufs);
