/*
 * The callback layer's break, break-all and reclaim handlers on requests
 * of any content, entered as the listener enters them (request, version,
 * the in-memory request record, a reply record), with the layer's threads
 * running over a small cache: four orvnodes of one mount holding
 * callbacks, which the records' fields name whenever the input's bytes
 * say so. Byte 0 picks the handler and the version (0 to 7 of each), byte
 * 1 whether the sender counts as verified; the rest fills the record. The
 * reply goes to a double that records it.
 *
 * Checked after each input: every request is answered exactly once (by
 * the handler's status, or later by a reply), a version outside the
 * handler's range is refused as too new, an unverified sender is refused
 * and changes nothing, and every frame is given back.
 */
#include <string.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/orv_time.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_callback_break.h"
#include "fs/client/orv_fs_client_cap_deprecate.h"
#include "fs/client/orv_fs_client_fm.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "fuzz/orv_fuzz_rpc.h"

namespace {

constexpr orv_uint64_t kMgr = 0x0400000000000009ull;
constexpr orv_uint32_t kMount = 3;

struct Req {
    union {
        orv_fm_cb_break_rpc_args_v3_t brk;
        orv_fm_cb_break_all_rpc_args_v2_t all;
        orv_fm_cb_reclaim_request_rpc_args_v1_t reclaim;
        orv_uint8_t raw[256];
    } args;
    orv_fm_cb_break_rpc_res_v5_t res;
    int replies;
};

std::mutex m;
std::condition_variable cv;
bool verified;

orv_status_t reply_double(orv_rpc_request_t *request)
{
    std::lock_guard<std::mutex> g(m);
    reinterpret_cast<Req *>(request)->replies++;
    cv.notify_all();
    return ORV_OK;
}
orv_status_t verified_double(orv_rpc_request_t *) { return verified ? ORV_OK : 6701; }
orv_status_t no_peer(orv_rpc_request_t *, orv_net_addr_t *) { return ORV_E_NOT_FOUND; }
orv_status_t quiet_start(orv_shutdown_list_t *) { return ORV_OK; }
orv_status_t quiet_register(orv_fm_client_cb_handler_t, orv_fm_client_cb_handler_t, orv_fm_client_cb_handler_t,
                            orv_fm_client_cb_handler_t, orv_uint64_t *handle)
{
    *handle = 1;
    return ORV_OK;
}

orv_fs_client_llapi_realm_t realm;
orv_fs_client_llapi_realm_mountpoint_t mp;
orv_fs_client_cache_orvnode_t *nodes[4];

orv_status_t realm_double(const orv_uint8_t *name, orv_fs_client_llapi_realm_t **out)
{
    *out = memcmp(name, realm.name, 8) == 0 ? &realm : nullptr;
    return *out != nullptr ? ORV_OK : ORV_E_NOT_FOUND;
}

orv_stor_obj_id_t obj(orv_uint64_t o)
{
    orv_stor_obj_id_t id;
    memset(&id, 0, sizeof(id));
    id.dev_id = 0x0100000000000009ull;
    id.obj_id = o;
    id.grp_id = 1;
    return id;
}

void regrant(orv_fs_client_cache_orvnode_t *n, orv_uint64_t id)
{
    orv_fm_reply_serial_t rs;
    memset(&rs, 0, sizeof(rs));
    rs.fm_generation = 5;
    orv_timespec_t exp;
    orv_gettime_no_unique(&exp);
    exp.ts_sec += 600;
    orv_spinlock_lock(&n->spinlock);
    n->callback.cb_id = 0;
    n->callback.cb_reply_seq = 0;
    orv_spinlock_unlock(&n->spinlock);
    orv_int32_t out = 0;
    (void)orv_fs_client_callback_register(n, &rs, id, (id % 5) + 1, ((orv_uint64_t)kMount << 32) | id, &exp, nullptr,
                                          &out);
}

void start_once(void)
{
    static bool started = [] {
        orv_fuzz_rpc_runtime();
        orv_fuzz_check(orv_fs_client_trace_init() == ORV_OK);
        orv_fuzz_check(orv_fs_client_stats_init() == ORV_OK);
        orv_fuzz_check(orv_fs_client_packed_arg_init() == ORV_OK);
        orv_fs_client_callback_ops_t c;
        memset(&c, 0, sizeof(c));
        c.start_fm_client = quiet_start;
        c.listener_register = quiet_register;
        c.request_verified = verified_double;
        c.request_peer = no_peer;
        orv_fs_client_callback_set_ops(&c);
        orv_fs_client_callback_break_ops_t b;
        memset(&b, 0, sizeof(b));
        b.send_reply = reply_double;
        b.realm_lookup = realm_double;
        orv_fs_client_callback_break_set_ops(&b);
        orv_fuzz_check(orv_fs_client_callback_handler_init() == ORV_OK);
        orv_fuzz_check(orv_fs_client_cache_orvnode_init() == ORV_OK);
        orv_fuzz_check(orv_fs_client_fm_init() == ORV_OK);
        orv_fuzz_check(orv_fs_client_cap_init() == ORV_OK);
        memcpy(realm.name, "\x01realm-a", 8);
        realm.use_count = 1;
        mp.realm = &realm;
        orv_fuzz_check(orv_fs_client_cache_orvnode_mountpoint_init(&mp) == ORV_OK);
        orv_fs_client_llapi_realm_mountpoints[kMount] = &mp;
        for (int i = 0; i < 4; i++) {
            orv_uint64_t mgr = kMgr;
            orv_stor_obj_id_t id = obj((orv_uint64_t)i + 1);
            (void)orv_fs_client_cache_orvnode_lookup(&mgr, &id, nullptr, 0, nullptr, &mp, &realm,
                                                     i < 2 ? ORV_FS_CLIENT_ORVNODE_TYPE_FILE
                                                           : ORV_FS_CLIENT_ORVNODE_TYPE_DIR,
                                                     &nodes[i]);
            orv_fuzz_check(nodes[i] != nullptr);
        }
        return true;
    }();
    (void)started;
}

/* Until no break runs on the cache (the threads are done with the input). */
void wait_breaks_done(void)
{
    for (int i = 0; i < 100000; i++) {
        bool busy = false;
        for (auto *n : nodes) {
            orv_spinlock_lock(&n->spinlock);
            busy = busy || (n->fs_flags & (ORV_FS_CLIENT_ORVNODE_F_BREAK_IN_PROGRESS |
                                           ORV_FS_CLIENT_ORVNODE_F_BREAK_DEFERRED)) != 0;
            orv_spinlock_unlock(&n->spinlock);
        }
        if (!busy)
            return;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    orv_fuzz_check(false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    start_once();
    if (size < 2)
        return 0;
    const orv_uint32_t which = data[0] >> 3, version = data[0] & 7;
    verified = (data[1] & 1) != 0;
    static Req req;
    memset(&req, 0, sizeof(req));
    memcpy(req.args.raw, data + 2, size - 2 < sizeof(req.args.raw) ? size - 2 : sizeof(req.args.raw));
    /* Byte 1's upper bits aim the record at the cache. */
    if (data[1] & 2) {
        const orv_uint64_t o = 1 + ((data[1] >> 4) & 3);
        req.args.brk.obj_id = obj(o);
        req.args.brk.cb_id = o;
        req.args.brk.cb_client_handle = ((orv_uint64_t)kMount << 32) | o;
        req.args.brk.break_class = o <= 2 ? ORV_FS_CLIENT_ORVNODE_TYPE_FILE : ORV_FS_CLIENT_ORVNODE_TYPE_DIR;
        req.args.brk.mgr_id = kMgr;
        memcpy(req.args.brk.realm_name, realm.name, 8);
    }
    if (data[1] & 4) {
        req.args.all.mgr_id = kMgr;
        memcpy(req.args.all.realm_name, realm.name, 8);
    }
    orv_uint16_t counts_before = nodes[0]->fm->break_all_count;
    orv_fm_client_cb_handler_t h;
    orv_uint32_t highest;
    switch (which % 3) {
    case 0: h = orv_fs_client_cb_break_handler, highest = 5; break;
    case 1: h = orv_fs_client_cb_break_all_handler, highest = 3; break;
    default: h = orv_fs_client_cb_reclaim_request_handler, highest = 1; break;
    }
    orv_status_t rc = h(reinterpret_cast<orv_rpc_request_t *>(&req), version, &req.args, &req.res);
    if (version == 0 || version > highest)
        orv_fuzz_check(rc == ORV_FM_CLIENT_E_CB_VERSION_TOO_NEW);
    else if (!verified)
        orv_fuzz_check(rc == ORV_FS_CLIENT_E_BAD_CB_ID && nodes[0]->fm->break_all_count == counts_before);
    {
        std::unique_lock<std::mutex> g(m);
        if (rc == ORV_OK)
            orv_fuzz_check(cv.wait_for(g, std::chrono::seconds(10), [] { return req.replies > 0; }));
        orv_fuzz_check(req.replies == (rc == ORV_OK ? 1 : 0));
    }
    wait_breaks_done();
    orv_fuzz_check(req.replies == (rc == ORV_OK ? 1 : 0));
    /* The next input finds callbacks to break again. */
    for (int i = 0; i < 4; i++)
        if (nodes[i]->callback.cb_id == 0)
            regrant(nodes[i], (orv_uint64_t)i + 1);
    return 0;
}
