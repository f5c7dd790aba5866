/*
 * A loopback file manager: an RPC server on 127.0.0.1, on a port the system
 * picks, serving every procedure of the file-manager operation set and of
 * the management set from the server sides generated from the same
 * protocol tables the client uses (fs/fm/client/orv_fm_ops.rpc,
 * fs/fm/client/orv_fm_mgr_ops.rpc). Every call is answered from a
 * per-test script:
 * - a status in the reply header (what the client's stub returns as
 *   remote_rc), or a status and mgr_id in the result record (14018 with the
 *   manager that serves the object, 14135, 14098, ...);
 * - the highest procedure number it knows (an older server answers 2302
 *   above it);
 * - a reply cut after N bytes of its results, a delay before the reply,
 *   a reply lost with its connection (the call served all the same);
 * - a function that fills the result records.
 * With a state (set_state), what the script leaves open is answered from
 * the objects, callbacks and writes the manager holds.
 * Every reply it sends goes into the RPC layer's reply cache, as a
 * manager's does: a request sent again with its first send's sequence
 * number and uniquifier (a client's retry after a lost connection) gets
 * that reply and is not run twice (a second directory create would find
 * its name taken). The newest kReplies replies are kept.
 * It records each request's operation set, fn_code, header version,
 * sequence number and argument bytes. Several servers
 * run side by side: the generated server procedures find each by the
 * port the request came in on. Compiled into the suite that uses it, with
 * the generated server side (tests/CMakeLists.txt).
 */
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "fs/fm/client/orv_fm_mgr_ops_rpc.h"
#include "fs/fm/client/orv_fm_ops_rpc.h"
#include "rpc/api/orv_rpc_api.h"
#include "rpc/rts/orv_rpc_reply_cache.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "sim/realm/orv_sim_rpc_listener.h"

/* How one call is answered. */
struct orv_sim_fm_answer_t {
    orv_status_t reply_status = 0;  /* non-zero: an error reply without results */
    orv_status_t res_status = 0;    /* the first result record's status word */
    orv_uint64_t mgr_id = 0;        /* its mgr_id (at wire offset 24), when res_status is set */
    std::int64_t cut = -1;          /* >= 0: send only that many bytes of the results */
    unsigned delay_ms = 0;          /* wait before replying (on the server's thread) */
    /* Changes the encoded results before they are sent (bytes a
     * well-behaved encoder would never write). */
    std::function<void(orv_otw_t *results, size_t len)> patch;
    /* Fills the result records (they arrive zeroed); the storage their
     * pointers name must outlive the reply. */
    std::function<void(const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs)> fill;
    bool drop_reply = false; /* served, then the connection shut down: the reply is lost */
    /* Served and replied to, the reply kept by the reply cache as every
     * sent one is, but the connection shut down first: it never arrives
     * (a reply lost on the network). */
    bool lose_reply = false;
};

/* One received request. */
struct orv_sim_fm_request_t {
    orv_rpc_opset_t opset = 0;
    orv_uint16_t fn = 0;
    orv_uint8_t rpc_version = 0;        /* of the request header */
    orv_rpc_sequence_number_t seq = 0;  /* the client's sequence number */
    std::vector<std::uint8_t> bytes; /* the request's argument payload */
};

class orv_sim_fm_t {
public:
    /* Out of line: its members' construction and destruction compile once,
     * not in every test source that holds one. */
    orv_sim_fm_t();
    ~orv_sim_fm_t();
    orv_status_t start();
    void stop();
    orv_uint16_t port() const { return port_; }
    orv_rpc_sys_t *sys() const { return sys_; }

    /* Answers for the next calls, in order (then the default). */
    void script(std::vector<orv_sim_fm_answer_t> answers);
    /* The answer once the script is used up (initially all zero). */
    void set_default(orv_sim_fm_answer_t answer);
    /* Calls without a scripted status are answered from st
     * (orv_sim_fm_state.h; null: from the script alone). */
    void set_state(class orv_sim_fm_state_t *st);
    /* Procedure numbers above fn are answered with 2302. */
    void set_highest_fn(orv_uint16_t fn);
    /* Of the calls without a scripted answer, per_mille of 1000 get one of
     * faults, picked at random from seed. */
    void random_faults(unsigned seed, unsigned per_mille, std::vector<orv_sim_fm_answer_t> faults);

    std::vector<orv_sim_fm_request_t> requests();
    /* Waits until n requests have arrived. */
    void wait_requests(size_t n);
    /* Waits until n requests have been answered and their records freed. */
    void wait_served(size_t n);

    /* The generated server procedures' entry. */
    void serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins, void *const *outs);
    /* A reply on its way (RPC lock held): kept for a re-sent request. */
    void keep_reply(orv_rpc_sequence_number_t seq, const orv_net_addr_t *addr, orv_uint16_t uniq,
                    orv_uint16_t opset, orv_uint16_t fn, const orv_sock_iovec_t *iov, orv_uint32_t nelem);
    static constexpr size_t kReplies = 512;
    /* The kept replies a resend of which is still on its way. */
    size_t replies_in_use();

private:
    orv_sim_fm_answer_t next(orv_uint16_t fn);
    void done();

    orv_sim_realm_mutex m_;
    orv_sim_realm_cond cv_;
    std::deque<orv_sim_fm_answer_t> script_;
    orv_sim_fm_answer_t default_;
    orv_uint16_t highest_ = 0xffff;
    /* The fault draw's generator (orv_sim_fm.cc): <random> is a third of a
     * second of every test source's compile. */
    struct rng_t;
    std::unique_ptr<rng_t> rng_;
    unsigned per_mille_ = 0;
    std::vector<orv_sim_fm_answer_t> faults_;
    std::vector<orv_sim_fm_request_t> requests_;
    size_t served_ = 0;
    class orv_sim_fm_state_t *state_ = nullptr;
    bool rpc_started_ = false;
    orv_rpc_sys_t *sys_ = nullptr;
    orv_rpc_binding_t *binding_ = nullptr;
    orv_uint16_t port_ = 0;
    /* Under the RPC lock: the replies kept, oldest first. */
    orv_rpc_reply_cache_t reply_cache_{};
    std::deque<orv_rpc_reply_cache_hte_t *> replies_;
    bool reply_cache_started_ = false;
};

/* A client binding of the native transport to a loopback server, with the
 * file-manager operation set registered (or not). */
orv_status_t orv_sim_fm_client_bind(orv_rpc_sys_t *sys, orv_uint16_t port, bool register_set,
                                    orv_rpc_binding_t **binding_out);
/* Undone by orv_sim_rpc_unbind. */
