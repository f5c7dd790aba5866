/*
 * A loopback storage manager: an RPC server on 127.0.0.1, on a port the
 * system picks, serving all 37 operation versions of the storage-manager
 * set from the server side generated from the client's own protocol table
 * (storage/sm/client/orv_sm_ops.rpc). Every call is answered from a
 * script (then the default answer):
 * - a status in the reply header (the client's remote_rc; also one no
 *   server may send), or a status in the result record (the storage
 *   manager's own answer);
 * - a function that fills the result records;
 * - a reply cut after N bytes of its results, or patched on its way out;
 * - a delay before the answer, the connection dropped, or no answer;
 * - version 2 (of the reports and get_caps) refused with 4116, so a caller
 *   falls back.
 * Scripted objects answer list (the objects of a group from the start id,
 * at most max_entries, the more flag when others follow), get_caps (the
 * object's map, and with a capability template one capability per
 * component minted with its device's basis key, and the object's handle),
 * release_caps (the object's release status) and debug_get_details (the
 * object-cache entry, and with flag 0x200 the components' capabilities);
 * without any scripted object these are answered as any other call, else
 * an object not scripted gets 4210. A call's answer uses them when its
 * answer has no fill of its own (a fill may call answer_object).
 * Admin command 25 (map-hint encode) is answered, when switched on, with
 * the decoded hint of the request packed into a map hint.
 * It records each request's procedure, header version, sequence number and
 * argument bytes. One server per process at a time. Compiled into the
 * suite that uses it, with the generated server side (tests/CMakeLists.txt).
 */
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <vector>

#include "rpc/api/orv_rpc_api.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "sim/realm/orv_sim_rpc_listener.h"
#include "storage/sm/client/orv_sm_client.h"
#include "storage/sm/client/orv_sm_ops_rpc.h"

/* How one call is answered. */
struct orv_sim_sm_answer_t {
    enum how_t { REPLY, DROP_CONNECTION, NO_ANSWER };
    how_t how = REPLY;
    orv_status_t reply_status = 0; /* non-zero: an error reply without results */
    bool raw = false;              /* reply_status sent past the send-reply check (2305, say) */
    orv_status_t res_status = 0;   /* the result record's status word */
    std::int64_t cut = -1;         /* >= 0: send only that many bytes of the results */
    unsigned delay_ms = 0;         /* wait before answering (on the server's thread) */
    /* Changes the encoded results before they are sent. */
    std::function<void(orv_otw_t *results, size_t len)> patch;
    /* Fills the result records (they arrive zeroed); the storage their
     * pointers name must outlive the reply. */
    std::function<void(const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs)> fill;
};

/* One component of a scripted object. */
struct orv_sim_sm_comp_t {
    orv_uint64_t dev = 0;
    orv_uint8_t avail = 1; /* 1 normal */
    orv_uint8_t flags = 0; /* bit 0: stores the object's attributes */
    bool cap = true;       /* a capability is handed out for it */
    orv_uint32_t ic_flags = 0;
};

/* A scripted object (id.dev_id is ignored: objects are found by group and
 * object). */
struct orv_sim_sm_object_t {
    orv_stor_obj_id_t id = {};
    orv_agg_layout_hdr_t layout = {};
    std::vector<orv_sim_sm_comp_t> comps;
    orv_uint64_t cap_handle = 0;   /* 0: get_caps hands out none */
    orv_status_t caps_status = 0;  /* get_caps's and debug_get_details's result status */
    orv_status_t release_status = 0;
    /* The object-cache entry's own fields. */
    orv_uint8_t obj_avail_state = 1;
    orv_uint64_t attr_storing = 0;
    orv_uint64_t fsrc_generation = 0, mgr_generation = 0;
    /* Runs on the server's thread before get_caps is answered. */
    std::function<void()> on_get_caps;
};

/* One received request. */
struct orv_sim_sm_request_t {
    orv_uint16_t fn = 0;
    orv_uint8_t rpc_version = 0;       /* of the request header */
    orv_rpc_sequence_number_t seq = 0; /* the client's sequence number */
    std::vector<std::uint8_t> bytes;   /* the argument payload */
    orv_uint64_t target_mgr = 0;
    orv_uint32_t nfailures = 0; /* report_io_error */
    orv_net_addr_t addr = {};   /* report_parity, in the current form */
    orv_uint16_t options = 0;   /* the report requests' */
};

class orv_sim_sm_t {
public:
    /* Out of line: its members' construction and destruction compile once,
     * not in every test source that holds one. */
    orv_sim_sm_t();
    ~orv_sim_sm_t();
    orv_status_t start();
    void stop();
    orv_uint16_t port() const { return port_; }
    orv_net_addr_t addr() const { return orv_sim_loopback(port_); }
    orv_rpc_sys_t *sys() const { return sys_; }
    /* The listening binding (another set may be registered on it). */
    orv_rpc_binding_t *server_binding() const { return binding_; }
    /* A plain client binding to the server (no operation set registered). */
    orv_status_t bind(orv_rpc_binding_t **out) { return orv_sim_rpc_bind_loopback(sys_, port_, out); }

    /* Result-record statuses of the next calls (then 0). */
    void script(std::vector<orv_status_t> statuses);
    /* Answers of the next calls, in order, then the default (all zero). */
    void script_answers(std::vector<orv_sim_sm_answer_t> answers);
    void set_default(orv_sim_sm_answer_t answer);
    void refuse_v2(bool refuse);
    /* Admin command 25 answered with the request's hint encoded (else as
     * any other call). */
    void encode_map_hints(bool on);
    std::vector<orv_sim_sm_request_t> requests();
    /* Waits until n requests have been answered (or dropped). */
    void wait_served(size_t n);
    /* The next requests of procedure fn (0: of any) get no answer until n
     * of them wait; then all of them are answered in the order they came
     * (each with its scripted or default answer) and later requests are
     * answered at once again. The answers are sent from the server thread
     * of the n-th request, so more requests than the server has threads
     * can wait. */
    void hold_until(size_t n, orv_uint16_t fn = 0);

    /* Scripted objects (replacing one of the same group and object), and
     * the basis key their components' capabilities are minted with. */
    void add_object(const orv_sim_sm_object_t &obj);
    void set_device_key(orv_uint64_t dev, const std::vector<std::uint8_t> &basis_key);
    /* Answers list, get_caps, release_caps or debug_get_details from the
     * scripted objects; false for another procedure. */
    bool answer_object(const orv_rpc_gen_op_t *op, void *const *ins, void *const *outs);

    /* The generated server procedures' entry. */
    void serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins, void *const *outs);

private:
    struct held_t {
        const orv_rpc_gen_op_t *op;
        orv_rpc_request_t *request;
        std::vector<void *> ins, outs;
        orv_sim_sm_answer_t answer;
    };
    void answer(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *ins, void *const *outs,
                const orv_sim_sm_answer_t &a);
    orv_sim_realm_mutex m_;
    size_t hold_n_ = 0;
    orv_uint16_t hold_fn_ = 0;
    std::vector<held_t> held_;
    orv_sim_realm_cond cv_;
    std::deque<orv_sim_sm_answer_t> script_;
    orv_sim_sm_answer_t default_;
    bool refuse_v2_ = false;
    bool encode_map_hints_ = false;
    std::vector<orv_sim_sm_request_t> requests_;
    size_t served_ = 0;
    bool rpc_started_ = false;
    orv_rpc_sys_t *sys_ = nullptr;
    orv_rpc_binding_t *binding_ = nullptr;
    orv_uint16_t port_ = 0;
    std::map<std::pair<orv_uint32_t, orv_uint64_t>, orv_sim_sm_object_t> objects_;
    std::map<orv_uint64_t, std::vector<std::uint8_t>> keys_;
    /* What the replies point at, kept until stop: n zeroed records. */
    std::deque<std::vector<std::uint8_t>> keep_;
    template <typename T> T *kept(size_t n)
    {
        return reinterpret_cast<T *>(keep_.emplace_back(n * sizeof(T)).data());
    }
    std::deque<orv_sm_sec_t> minted_;
};
