/*
 * A loopback lock manager: an RPC server on 127.0.0.1, on a port the system
 * picks, serving all thirteen operations of the lock-manager operation set
 * (both versions of byte_lock and byte_lock_query) from the server side
 * generated from the client's own protocol table (fs/lm/client/orv_lm_ops.rpc).
 *
 * - request_client_id hands out client ids of its generation with a
 *   30-second lease; byte_lock keeps a per-file lock table: a lock that
 *   conflicts with another client's or owner's (an exclusive one, or any
 *   against an exclusive one) is denied (15513) or, when it may wait
 *   (flag 0x20), queued (15516); an unlock releases the owner's range
 *   (unlock_all the owner's locks of every file) and grants the queued
 *   requests it leaves unconflicted, oldest first: each is taken for its
 *   owner and notified to its callback addresses after the reply, and
 *   a request its client declines (its caller gave up) or cannot be
 *   told of leaves the owner's locks as they were. notify() grants one
 *   by hand. An owner's touching locks of one mode merge. byte_lock_query answers the first lock of another owner the
 *   asked one conflicts with (its range, mode and, in version 2, its
 *   owner's process), or 15514 when none does. share_lock grants a new lock handle that unlock releases.
 *   byte_batch_trylock takes the batch's locks under the client id given
 *   (reclaims after a restart). The other operations succeed.
 * - restart(): a new generation; every call naming a client id of an
 *   older one answers 15506 ("Wrong generation"), and the tables are
 *   empty. expire(): every client id of now answers 15512 (lease
 *   expired) until it is replaced.
 * - script(): the next calls answer these statuses in their results
 *   instead (0: as above), e.g. 15513 a denial, 15506, 15512, 15514, 15515;
 *   a byte_lock answered 15516 becomes a pending request that keeps its
 *   client lock handle and callback addresses.
 * - refuse_v2(): versions 2 are answered with 15519.
 * - notify(): sends the file-manager callback protocol's lock notification
 *   of a pending request to its callback addresses (version 1) and returns
 *   the client's answer (0 granted, 15027 declined).
 * - bind hooks standing in for the bind cache: one shared binding to the
 *   server with the operation set registered through the client's own
 *   registration procedure, and its per-binding data slot.
 *
 * One server per process at a time. Compiled into the suite that uses it,
 * with the generated server side (tests/CMakeLists.txt).
 */
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "fs/lm/client/orv_lm_client.h"
#include "rpc/api/orv_rpc_api.h"
#include "sim/realm/orv_sim_realm_sync.h"

/* One received request. */
struct orv_sim_lm_request_t {
    orv_uint16_t fn = 0;
    orv_uint64_t target_mgr = 0;
    orv_uint64_t client_lock_handle = 0;        /* byte_lock */
    std::vector<orv_net_addr_t> cb_addrs;       /* byte_lock, in the current form */
    orv_uint32_t max_cb_lock_notify_version = 0; /* byte_lock */
    orv_lm_client_id_t cli_id = {};              /* the calls that name one */
    orv_lm_lock_owner_t owner = {};
    orv_uint32_t flag = 0;
    orv_lm_byte_lock_t lock = {};                /* byte_lock */
    orv_uint64_t handle = 0;                     /* unlock */
    orv_uint32_t batch_entries = 0;              /* byte_batch_trylock */
    orv_status_t answered = 0;
};

/* One lock in the table. */
struct orv_sim_lm_lock_t {
    orv_stor_obj_id_t fobj_id;
    orv_lm_client_id_t cli_id;
    orv_lm_lock_owner_t owner;
    orv_uint64_t start, end; /* inclusive */
    orv_uint32_t mode;
};

class orv_sim_lm_t {
public:
    /* Out of line: its members' construction and destruction compile once,
     * not in every test source that holds one. */
    orv_sim_lm_t();
    ~orv_sim_lm_t();
    orv_status_t start();
    void stop();
    orv_uint16_t port() const { return port_; }
    orv_rpc_sys_t *sys() const { return sys_; }

    void script(std::vector<orv_status_t> statuses);
    /* The next scripted 0 to a query reports [start, start + length - 1]
     * (length as the wire carries it) instead of the asked range. */
    void script_query_range(orv_uint64_t start, orv_uint64_t length);
    void refuse_v2(bool refuse);
    /* The pending byte_lock requests' client lock handles, oldest first. */
    std::vector<orv_uint64_t> pending();
    /* Sends the lock notification of a pending request; the client's
     * answer in *answer, the call's status returned (8 when no such
     * request). The request stops pending either way. */
    orv_status_t notify(orv_uint64_t client_lock_handle, orv_status_t *answer);
    /* The same for any handle, pending or not, to the callback addresses
     * of the newest byte_lock request. */
    orv_status_t notify_any(orv_uint64_t client_lock_handle, orv_status_t *answer);

    std::vector<orv_sim_lm_request_t> requests();
    /* The requests of one operation. */
    std::vector<orv_sim_lm_request_t> requests(orv_uint16_t fn);

    void restart();
    void expire();
    /* The byte-range locks held, and the share locks' count. */
    std::vector<orv_sim_lm_lock_t> locks();
    size_t share_locks();
    /* While held, request_client_id waits (its arrivals are counted). */
    void hold_client_ids(bool hold);
    void wait_client_id_arrivals(int n);

    /* The generated server procedures' entry. */
    void serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins, void *const *outs);

    /* When set, called without the server's lock before a byte_lock's
     * answer goes out, with the request and its answer, which it may
     * change: a grant notified before the call's answer reaches its
     * client, say, and the call then failing. */
    std::function<void(const orv_sim_lm_request_t &, orv_status_t *)> before_byte_lock_reply;

    /* The bind hooks' side: gets counted, the binding handed out. */
    int gets = 0, releases = 0, deprecations = 0;

private:
    orv_status_t next_status();
    orv_status_t send_notify(const std::vector<orv_net_addr_t> &addrs, orv_uint64_t handle, orv_status_t *answer);
    orv_status_t model(const orv_rpc_gen_op_t *op, orv_sim_lm_request_t &rec, void *const *ins, void *const *outs);
    /* The first lock of another owner that l conflicts with, or none. */
    const orv_sim_lm_lock_t *conflicts(const orv_sim_lm_lock_t &l) const;
    void take_lock(const orv_sim_lm_lock_t &l);
    /* A queued request a release made grantable. */
    struct grant_t {
        orv_uint64_t client_lock_handle;
        std::vector<orv_net_addr_t> cb_addrs;
        orv_sim_lm_lock_t lock;
        std::vector<orv_sim_lm_lock_t> before; /* its owner's locks of the file before the grant */
    };
    /* Takes the queued requests that no longer conflict (m_ held). */
    std::vector<grant_t> take_grantable();
    /* Notifies the grants (m_ not held); a declined one is undone. */
    void send_grants(std::vector<grant_t> grants);
    void release_range(const orv_stor_obj_id_t &f, const orv_lm_client_id_t &c, const orv_lm_lock_owner_t &o,
                       orv_uint64_t start, orv_uint64_t end);
    struct share_t {
        orv_uint64_t handle;
        orv_lm_client_id_t cli_id;
    };
    std::vector<orv_sim_lm_lock_t> locks_;
    std::vector<share_t> shares_;
    struct queued_t {
        orv_uint64_t client_lock_handle;
        orv_sim_lm_lock_t lock;
    };
    std::vector<queued_t> queued_; /* the model's pending requests, beside pending_ */
    bool expired_ = false;
    bool hold_cid_ = false;
    int cid_arrivals_ = 0;
    orv_sim_realm_cond cv_;

    orv_sim_realm_mutex m_;
    std::deque<orv_status_t> script_;
    bool query_range_set_ = false;
    orv_uint64_t query_start_ = 0, query_length_ = 0;
    bool refuse_v2_ = false;
    orv_uint64_t generation_ = 7, seq_ = 0, next_handle_ = 100;
    std::vector<orv_sim_lm_request_t> requests_;
    std::vector<orv_sim_lm_request_t> pending_;
    bool rpc_started_ = false;
    orv_rpc_sys_t *sys_ = nullptr;
    orv_rpc_binding_t *binding_ = nullptr;
    orv_uint16_t port_ = 0;

public:
    /* The shared client binding of the bind hooks (made at start). */
    orv_rpc_binding_t *client_binding = nullptr;
    orv_rm_bindcache_data_slot_t data_slot; /* its record from the main pool */
};

/* Bind hooks over the running loopback lock manager (synchronous). */
orv_status_t orv_sim_lm_bind_get(orv_uint32_t flags, const char *realm_name, void *target,
                                 const orv_timespec_t *deadline, orv_completion_t completion,
                                 orv_rm_bindcache_res_t *res);
orv_status_t orv_sim_lm_bind_release(orv_rm_bindcache_res_t *res, const char *realm_name);
orv_status_t orv_sim_lm_bind_deprecate_release(orv_rm_bindcache_res_t *res, const char *realm_name);
