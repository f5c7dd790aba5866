/*
 * The loopback file manager's side of the callback protocol: it breaks
 * and recalls callbacks (versions 1 to 5, with events, break flags 0x1 and
 * 0x2 and reply serials), breaks all callbacks (versions 1 to 3) and asks
 * for callbacks back (reclaim, version 1) by calling a client's callback
 * listener through the callback set's generated client side, and records
 * every reply with its would-block words. A test calls it directly, or
 * from a state's conflict breaker (orv_sim_fm_state_t::set_conflict_breaker),
 * which breaks the callbacks other clients hold when a write conflicts.
 * Header-only, as orv_sim_fm_cb_caller.h (the generated client side is
 * compiled into the suite that uses it).
 *
 *   orv_sim_fm_breaker_t b(FM, realm_name);
 *   b.start(listener_port);
 *   orv_sim_fm_break_t k;
 *   k.cb_id = id; k.handle = handle; k.obj_id = obj;
 *   k.event = 3; k.old_type = 1; k.new_type = 2; k.flags = 0x1;
 *   orv_sim_fm_reply_t r = b.brk(5, k);     // r.status, r.cached_length ...
 */
#pragma once

#include <cstring>
#include <vector>

#include "sim/realm/orv_sim_fm_cb_caller.h"
#include "sim/realm/orv_sim_realm_sync.h"

/* One break or recall. */
struct orv_sim_fm_break_t {
    orv_uint64_t cb_id = 0, handle = 0;
    orv_stor_obj_id_t obj_id{};
    orv_uint16_t obj_type = 2; /* a file */
    orv_uint32_t event = 0, old_type = 0, new_type = 0;
    orv_uint32_t flags = 0;                 /* from version 3 */
    orv_fm_reply_serial_t reply_serial{};   /* from version 2 */
};

/* One answer the listener gave, and what it answered it to. */
struct orv_sim_fm_reply_t {
    enum kind_t { BREAK, BREAK_ALL, RECLAIM } kind = BREAK;
    orv_uint32_t version = 0;
    orv_uint64_t cb_id = 0;
    orv_status_t rpc_status = 0; /* the stub's */
    orv_status_t status = 0;     /* the reply's */
    /* The would-block words (versions 4 and 5; zero unless 15028). */
    orv_uint64_t cached_length = 0, capacity = 0;
    orv_timespec_t mtime{}, atime{}, ctime{};
};

class orv_sim_fm_breaker_t {
public:
    orv_sim_fm_breaker_t(orv_uint64_t mgr_id, const orv_uint8_t *realm_name) : mgr_id_(mgr_id)
    {
        memcpy(realm_name_, realm_name, sizeof(realm_name_));
    }
    orv_status_t start(orv_uint16_t listener_port, orv_uint32_t ipv4 = htonl(INADDR_LOOPBACK))
    {
        return caller_.start(listener_port, ipv4);
    }
    void stop() { caller_.stop(); }
    /* Breaks as another manager (the listener must refuse it). */
    void set_mgr_id(orv_uint64_t mgr_id) { mgr_id_ = mgr_id; }

    orv_sim_fm_reply_t brk(orv_uint32_t version, const orv_sim_fm_break_t &b)
    {
        orv_fm_cb_break_rpc_args_v3_t a{};
        a.cb_id = b.cb_id;
        a.cb_client_handle = b.handle;
        a.old_type = b.old_type;
        a.cb_event = b.event;
        a.obj_id = b.obj_id;
        a.break_class = b.obj_type;
        a.new_type = b.new_type;
        a.mgr_id = mgr_id_;
        memcpy(a.realm_name, realm_name_, sizeof(a.realm_name));
        a.reply_serial = b.reply_serial;
        a.break_flags = b.flags;
        orv_sim_fm_reply_t r;
        r.version = version;
        r.cb_id = b.cb_id;
        switch (version) {
        case 1: r.rpc_status = call_short<orv_fm_cb_break_rpc_args_v1_t>(orv_fm_cb_break_rpc_v1_stub_core, a, &r); break;
        case 2: r.rpc_status = call_short<orv_fm_cb_break_rpc_args_v2_t>(orv_fm_cb_break_rpc_v2_stub_core, a, &r); break;
        case 3: r.rpc_status = call_short<orv_fm_cb_break_rpc_args_v3_t>(orv_fm_cb_break_rpc_v3_stub_core, a, &r); break;
        case 4: r.rpc_status = call_long(orv_fm_cb_break_rpc_v4_stub_core, a, &r); break;
        default: r.rpc_status = call_long(orv_fm_cb_break_rpc_v5_stub_core, a, &r); break;
        }
        return record(r);
    }

    orv_sim_fm_reply_t break_all(orv_uint32_t version, const orv_fm_reply_serial_t &serial = {})
    {
        orv_fm_cb_break_all_rpc_args_v2_t a{};
        a.mgr_id = mgr_id_;
        memcpy(a.realm_name, realm_name_, sizeof(a.realm_name));
        a.reply_serial = serial;
        orv_fm_cb_break_all_rpc_res_v1_t res{};
        res.status = 7;
        orv_sim_fm_reply_t r;
        r.kind = orv_sim_fm_reply_t::BREAK_ALL;
        r.version = version;
        if (version == 1) {
            orv_fm_cb_break_all_rpc_args_v1_t a1{};
            memcpy(&a1, &a, offsetof(orv_fm_cb_break_all_rpc_args_v1_t, break_time));
            r.rpc_status = stub(orv_fm_cb_break_all_rpc_v1_stub_core, &a1, &res);
        } else if (version == 2) {
            r.rpc_status = stub(orv_fm_cb_break_all_rpc_v2_stub_core, &a, &res);
        } else if (version == 3) {
            r.rpc_status = stub(orv_fm_cb_break_all_rpc_v3_stub_core, &a, &res);
        } else if (version == 4) {
            r.rpc_status = stub(orv_fm_cb_break_all_rpc_v4_stub_core, &a, &res);
        } else {
            r.rpc_status = stub(orv_fm_cb_break_all_rpc_v5_stub_core, &a, &res);
        }
        r.status = res.status;
        return record(r);
    }

    orv_sim_fm_reply_t reclaim(orv_uint32_t count, const orv_fm_reply_serial_t &serial = {})
    {
        orv_fm_cb_reclaim_request_rpc_args_v1_t a{};
        a.reclaims_requested = count;
        a.mgr_id = mgr_id_;
        memcpy(a.realm_name, realm_name_, sizeof(a.realm_name));
        a.reply_serial = serial;
        orv_fm_cb_reclaim_request_rpc_res_v1_t res{};
        res.status = 7;
        orv_sim_fm_reply_t r;
        r.kind = orv_sim_fm_reply_t::RECLAIM;
        r.version = 1;
        r.rpc_status = stub(orv_fm_cb_reclaim_request_rpc_v1_stub_core, &a, &res);
        r.status = res.status;
        return record(r);
    }

    std::vector<orv_sim_fm_reply_t> replies()
    {
        std::lock_guard<orv_sim_realm_mutex> g(m_);
        return replies_;
    }

private:
    template <typename Stub, typename A, typename R> orv_status_t stub(Stub s, A *args, R *res)
    {
        return s(caller_.binding(), nullptr, 0, 0, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, args,
                 res, nullptr);
    }
    /* Versions 1 to 3: a status alone (v1 and v2 requests are prefixes). */
    template <typename A, typename Stub>
    orv_status_t call_short(Stub s, const orv_fm_cb_break_rpc_args_v3_t &a, orv_sim_fm_reply_t *r)
    {
        A args{};
        memcpy(&args, &a, sizeof(A) < sizeof(a) ? sizeof(A) : sizeof(a));
        orv_fm_cb_break_rpc_res_v1_t res{};
        res.status = 7;
        orv_status_t rc = stub(s, &args, &res);
        r->status = res.status;
        return rc;
    }
    template <typename Stub> orv_status_t call_long(Stub s, orv_fm_cb_break_rpc_args_v3_t a, orv_sim_fm_reply_t *r)
    {
        orv_fm_cb_break_rpc_res_v5_t res{};
        res.status = 7;
        orv_status_t rc = stub(s, &a, &res);
        r->status = res.status;
        r->cached_length = res.cached_length;
        r->capacity = res.capacity;
        r->mtime = res.mtime;
        r->atime = res.atime;
        r->ctime = res.ctime;
        return rc;
    }
    orv_sim_fm_reply_t record(const orv_sim_fm_reply_t &r)
    {
        std::lock_guard<orv_sim_realm_mutex> g(m_);
        replies_.push_back(r);
        return r;
    }

    orv_uint64_t mgr_id_;
    orv_realm_name_a realm_name_{};
    orv_sim_fm_cb_caller caller_;
    orv_sim_realm_mutex m_;
    std::vector<orv_sim_fm_reply_t> replies_;
};
