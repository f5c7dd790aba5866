/* Loopback realm managers and policy manager over the generated server stubs. */
#include "sim/realm/mgr/orv_sim_rm_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <type_traits>
#include <cstring>

#include "common/orv_error.h"
#include "common/orv_time.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_addr_offrev.h"
#include "net/orv_net_mem.h"
#include "pm/client/orv_pm_ops_rpc.h"
#include "ptp/orv_ptp_ops_rpc.h"
#include "rm/client/orv_rm_ops_rpc.h"
#include "rpc/api/orv_rpc_init.h"
#include "rpc/api/orv_rpc_lock.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "sim/realm/orv_sim_realm_sync.h"
#include "sim/realm/orv_sim_reply_cut.h"

namespace {

// Serves loopback realm managers and one policy manager from objects that tests fill in. Each
// versioned server routine forwards to a shared template, which finds the listener through
// server_of, lets admit count the call and choose a status, gathers its data under the realm's
// mutex and replies with answer. Data a reply points at must stay alive until the reply is sent,
// so it is mostly copied into locals first. start makes a server reachable and stop removes it
// before its listener goes. The policy manager has its own gate, pm_admit, and the ptp calls
// choose their refusals themselves.
constexpr orv_status_t ORV_RPC_E_UNKNOWN_FN_SIM = 2036;
/* The running realm managers, by the port each listens on (they share the
 * process's native RPC subsystem, so several realms can be served side by
 * side); a request names its listener. */
orv_sim_realm_mutex servers_m;
// Guarded by servers_m and keyed by port in host byte order. The servers are not owned: start puts
// them in and stop takes them out.
std::map<orv_uint16_t, orv_sim_rm_server *> rm_servers;
// There is one current policy manager at a time, so its requests need no lookup by port. It is
// null before start and after stop.
orv_sim_pm_server *pm_server;

// Finds the realm manager by the local port of the request's binding. It gives null when the
// address cannot be read or no running server has that port, and admit turns null into
// ORV_E_NOT_FOUND.
orv_sim_rm_server *server_of(orv_rpc_request_t *request)
{
    orv_net_addr_t bound{};
    if (orv_rpc_get_bound_addr(request->binding, &bound) != ORV_OK)
        return nullptr;
    // Released on return, before any realm mutex is taken, so the two locks are never nested by
    // the callers.
    std::lock_guard<orv_sim_realm_mutex> g(servers_m);
    auto it = rm_servers.find(orv_net_addr_get_port_host_order(&bound));
    return it != rm_servers.end() ? it->second : nullptr;
}

/* Counts the call and decides whether it is answered with a status. */
orv_status_t admit(orv_sim_rm_server *srv, orv_uint32_t index, orv_uint32_t vers)
{
    if (srv == nullptr)
        return ORV_E_NOT_FOUND;
    orv_sim_rm_realm *r = srv->realm();
    std::lock_guard<orv_sim_realm_mutex> g(r->m);
    // Counted before any decision, so served() includes refused calls too.
    r->calls[{index, vers}]++;
    // Checked ahead of the injected statuses, so a call of too new a version does not use one up.
    // With a maximum of 2, version 3 is refused and version 2 goes on; an index without an entry
    // has no limit.
    auto mv = r->max_version.find(index);
    if (mv != r->max_version.end() && vers > mv->second)
        return ORV_SIM_RM_VERSION_TOO_NEW;
    // Statuses queued for this index are used first, then those under 0, which apply to any call.
    // Each call takes one. An injected ORV_OK also returns here and so skips the president check.
    for (orv_uint32_t key : {index, 0u}) {
        auto q = r->inject.find(key);
        if (q != r->inject.end() && !q->second.empty()) {
            orv_status_t st = q->second.front();
            q->second.pop_front();
            return st;
        }
    }
    // Comes last, so a manager that is not president can still be made to give an injected status.
    if (srv->mgr_id() != r->president)
        return ORV_SIM_RM_NOT_PRESIDENT;
    return ORV_OK;
}

/* One chunk [start, start + count) of an n-element list; 11007 when the
 * request names a database serial that is no longer current. Under r->m. */
orv_status_t chunk_of(orv_sim_rm_realm *r, orv_uint64_t cursor, const orv_rm_db_serial_t &serial, size_t n,
                      size_t *start, size_t *count, orv_uint32_t *end, orv_rm_db_serial_t *serial_out)
{
    // Recorded even when the request is then refused as stale, so a test sees each position asked
    // for. With n = 10 and a chunk of 4, cursor 8 gives start 8, count 2 and the end mark; cursor
    // 20 is held to 10 and gives an empty last chunk.
    r->cursors.push_back(cursor);
    if ((serial.hi != 0 || serial.lo != 0) && serial.lo != r->serial)
        return ORV_RMM_E_CHUNK_RESTART;
    *start = std::min<size_t>(cursor, n);
    *count = std::min<size_t>(r->chunk_size, n - *start);
    *end = *start + *count >= n ? 1 : 0;
    *serial_out = {0, r->serial};
    // Moves the serial after the old one went into this reply, so the client's next request is
    // stale. With bump_after_chunks at 2, the second chunk triggers it; unless bump_every is set,
    // the trigger then switches itself off.
    if (r->bump_after_chunks != 0 && ++r->chunks_since_bump >= r->bump_after_chunks) {
        r->serial++;
        r->chunks_since_bump = 0;
        if (!r->bump_every)
            r->bump_after_chunks = 0;
    }
    // Runs with r->m still held and the reply's serial already written.
    if (r->after_chunk)
        r->after_chunk(*r);
    return ORV_OK;
}

// Puts the outcome into the result record and completes the RPC itself with ORV_OK, so the client
// decodes a record even for a refusal. The reply is encoded during this call, so anything out
// points at must still exist.
template <typename R> void answer(orv_rpc_request_t *request, R *out, orv_status_t st)
{
    out->status = st;
    orv_rpc_send_reply(request, ORV_OK);
}

/* The managers of a kind (realm managers: the members), for chunked lists. */
std::vector<orv_uint64_t> mgr_ids(orv_sim_rm_realm *r, orv_uint16_t type, bool active_only)
{
    // The top 8 bits of an id are the manager's type: 0x0200000000000005 is of type 2. The list is
    // rebuilt for each chunk and the cursor is a position in it.
    std::vector<orv_uint64_t> ids;
    for (auto &[id, m] : r->mgrs)
        if ((id >> 56) == type && (!active_only || m.active))
            ids.push_back(id);
    return ids;
}

// Serves both manager lists; index tells admit which call it is, and active_only selects the
// managers. A test can park the call here before it is admitted.
void serve_mgrs(orv_rpc_request_t *request, orv_uint32_t index, bool active_only,
                orv_rm_get_active_mgrs_per_chunk_fast_rpc_args_v1_t *in, orv_rm_get_active_mgrs_per_chunk_fast_rpc_res_v1_t *out)
{
    orv_sim_rm_server *srv = server_of(request);
    if (srv != nullptr) {
        orv_sim_rm_realm *r = srv->realm();
        std::unique_lock<orv_sim_realm_mutex> g(r->m);
        // Goes up for each call that arrives, whether or not the realm is holding, and is not
        // lowered on release. The notification wakes wait_held, which sleeps on the same condition
        // variable.
        r->held++;
        r->hold_cv.notify_all();
        // Passes at once when hold is off. While it waits the mutex is free, so a test can change
        // the realm and then call release().
        r->hold_cv.wait(g, [&] { return !r->hold; });
    }
    // Called after the block above has let go of r->m, because admit locks it itself. It therefore
    // sees changes made to the realm during the hold.
    orv_status_t st = admit(srv, index, 1);
    if (st != ORV_OK)
        return answer(request, out, st);
    orv_sim_rm_realm *r = srv->realm();
    std::vector<orv_uint64_t> ids;
    {
        std::lock_guard<orv_sim_realm_mutex> g(r->m);
        // A local copy of the matching ids, so the positions that chunk_of computes refer to a
        // list nothing else can change.
        std::vector<orv_uint64_t> all = mgr_ids(r, in->mgr_type, active_only);
        size_t start, count;
        st = chunk_of(r, in->cookie, in->db_serial, all.size(), &start, &count, &out->end_of_list, &out->db_serial);
        if (st == ORV_OK) {
            ids.assign(all.begin() + (long)start, all.begin() + (long)(start + count));
            // The cookie is the position of the next chunk: five ids in chunks of 2 give cookies
            // 2, 4 and 5, the last with the end mark set.
            out->cookie = start + count;
        }
    }
    if (st != ORV_OK)
        return answer(request, out, st);
    // Points into the local ids, which live until answer has sent the reply.
    out->mgr_ids = {(orv_rpc_arrdim_t)ids.size(), ids.data()};
    out->count_returned = (orv_uint32_t)ids.size();
    answer(request, out, ORV_OK);
}

/* Addresses of a manager, old form (the block freed after the reply). */
struct v1_addrs {
    // Owned by this object and freed by its destructor. A memberwise copy would share the same
    // block, so objects of this type must not be copied or moved about by a growing vector.
    orv_net_addr_v1_a a = {};
    explicit v1_addrs(const std::vector<orv_net_addr_t> &addrs)
    {
        // The conversion works from a list, so a temporary one is built and freed once the array
        // form exists.
        orv_net_addr_list_t *list = nullptr;
        for (const auto &x : addrs)
            (void)orv_net_addr_list_append(&list, &x);
        (void)orv_net_addr_list_to_array_v1_noalloc(list, &a);
        orv_net_addr_list_free(list);
    }
    ~v1_addrs() { orv_net_addr_v1_a_free(&a); }
};

// Both versions share the argument type and differ in how addresses are sent, which the result
// type decides at compile time.
template <typename Res> void serve_root(orv_rpc_request_t *request, orv_uint32_t vers, orv_rm_realm_get_root_rpc_args_v1_t *in, Res *out)
{
    orv_sim_rm_server *srv = server_of(request);
    orv_status_t st = admit(srv, ORV_RM_OP_REALM_GET_ROOT, vers);
    // A zero client time means the client sent none, and the check is skipped. Otherwise up to 300
    // seconds of difference either way is accepted: 300 passes, 301 is ORV_SIM_RM_CLOCK_SKEW.
    if (st == ORV_OK && (in->client_current_time.ts_sec != 0 || in->client_current_time.ts_nsec != 0)) {
        orv_timespec_t now;
        orv_gettime_no_unique(&now);
        // Both sides are widened to signed 64 bits, so a client ahead of the server gives a
        // negative difference and not a huge one.
        orv_int64_t d = (orv_int64_t)now.ts_sec - (orv_int64_t)in->client_current_time.ts_sec;
        if (d > 300 || d < -300)
            st = ORV_SIM_RM_CLOCK_SKEW;
    }
    if (st != ORV_OK)
        return answer(request, out, st);
    orv_sim_rm_realm *r = srv->realm();
    std::vector<orv_rm_bindcache_member_t> members;
    {
        std::lock_guard<orv_sim_realm_mutex> g(r->m);
        // The length is bounded by the field, since a name that fills it has no terminating zero.
        const std::string asked(reinterpret_cast<const char *>(in->remote_realm),
                                strnlen(reinterpret_cast<const char *>(in->remote_realm), sizeof(in->remote_realm)));
        // Only the status is set here; the record is still filled in below and goes out with the
        // refusal.
        auto refused = r->refused_names.find(asked);
        if (refused != r->refused_names.end())
            st = refused->second;
        memcpy(out->realm_name, r->name, sizeof(out->realm_name));
        // A realm asked for by one of its other names answers with that name. The field is cleared
        // first so that no tail of the main name remains, and n fits because it equals a name read
        // from a field of the request.
        for (const std::string &n : r->also_named)
            if (n == asked) {
                memset(out->realm_name, 0, sizeof(out->realm_name));
                memcpy(out->realm_name, n.data(), n.size());
            }
        out->root_obj_id = r->root;
        out->root_mgr_id = r->root_mgr;
        // Copied so that the reply can be encoded from it without holding the realm's mutex.
        members = r->members;
    }
    if (st != ORV_OK)
        return answer(request, out, st);
    if constexpr (std::is_same_v<Res, orv_rm_realm_get_root_rpc_res_v1_t>) {
        std::vector<v1_addrs> addrs;
        // Needed for correctness and not just speed: if the vector grew, it would copy the
        // v1_addrs objects and destroy the old ones, freeing address blocks that elems already
        // points at.
        addrs.reserve(members.size());
        std::vector<orv_mgr_id_and_addr_v1_t> elems(members.size());
        for (size_t i = 0; i < members.size(); i++) {
            addrs.emplace_back(std::vector<orv_net_addr_t>(members[i].addrs, members[i].addrs + members[i].naddrs));
            elems[i].mgr_id = members[i].mgr_id;
            elems[i].addrs = addrs.back().a;
        }
        out->mgrs = {(orv_rpc_arrdim_t)elems.size(), elems.data()};
        // Sent inside the branch because elems and addrs end with it.
        answer(request, out, ORV_OK);
    } else {
        std::vector<orv_mgr_id_and_addr_v2_t> elems(members.size());
        for (size_t i = 0; i < members.size(); i++) {
            elems[i].mgr_id = members[i].mgr_id;
            // The newer form needs no conversion and points straight into the local members copy.
            elems[i].addrs = {(orv_rpc_arrdim_t)members[i].naddrs, members[i].addrs};
        }
        out->mgrs = {(orv_rpc_arrdim_t)elems.size(), elems.data()};
        answer(request, out, ORV_OK);
    }
}

// Serves three versions: the third sends addresses in the newer form, the earlier ones go through
// v1_addrs.
template <typename Res> void serve_addrs(orv_rpc_request_t *request, orv_uint32_t vers, orv_rm_vsmdb_get_mgr_addrs_rpc_args_v1_t *in, Res *out)
{
    orv_sim_rm_server *srv = server_of(request);
    orv_status_t st = admit(srv, ORV_RM_OP_VSMDB_GET_MGR_ADDRS, vers);
    if (st != ORV_OK)
        return answer(request, out, st);
    orv_sim_rm_realm *r = srv->realm();
    orv_sim_rm_mgr m;
    {
        std::lock_guard<orv_sim_realm_mutex> g(r->m);
        // Only admitted requests are recorded; refused ones show up in the call counts alone.
        r->addr_asks.push_back({in->mgr_id, in->flags});
        auto it = r->mgrs.find(in->mgr_id);
        if (it == r->mgrs.end())
            st = 11005;
        else
            m = it->second;
    }
    if (st != ORV_OK)
        return answer(request, out, st);
    out->state = 1;
    // The flags field does not exist in each version's result, so the assignment is compiled only
    // where it does.
    if constexpr (requires { out->mgr_flags; })
        out->mgr_flags = m.restricted ? 1 : 0;
    if constexpr (std::is_same_v<Res, orv_rm_vsmdb_get_mgr_addrs_rpc_res_v3_t>) {
        out->addrs = {(orv_rpc_arrdim_t)m.addrs.size(), m.addrs.data()};
        answer(request, out, ORV_OK);
    } else {
        // Must stay alive until the reply is sent, as out->addrs shares its block; the destructor
        // frees it when the branch ends.
        v1_addrs a(m.addrs);
        out->addrs = a.a;
        answer(request, out, ORV_OK);
    }
}

template <typename Res> void serve_snapshot_get(orv_rpc_request_t *request, orv_uint32_t vers, orv_rm_snapshot_get_rpc_args_v1_t *in, Res *out)
{
    orv_sim_rm_server *srv = server_of(request);
    orv_status_t st = admit(srv, ORV_RM_OP_SNAPSHOT_GET, vers);
    if (st != ORV_OK)
        return answer(request, out, st);
    orv_sim_rm_realm *r = srv->realm();
    // Held until the reply has been sent, unlike in the other snapshot call, because out->maps
    // points straight at the realm's own vector.
    std::lock_guard<orv_sim_realm_mutex> g(r->m);
    // Only the seconds of the id are compared, so the nanoseconds play no part and the first match
    // wins.
    for (const auto &s : r->snapshots)
        if (s.snapshot_id.ts_sec == in->snapshot_id.ts_sec) {
            out->snapshot_info = s;
            // A snapshot without stored maps gets an empty entry here and is answered with an
            // array of size 0.
            std::vector<orv_snapshot_map_t> &maps = r->snapshot_maps[s.snapshot_id.ts_sec];
            out->maps = {(orv_rpc_arrdim_t)maps.size(), maps.data()};
            return answer(request, out, ORV_OK);
        }
    answer(request, out, (orv_status_t)11005);
}

/* The whole list (versions 1 and 2) or one chunk of it (version 3). */
template <typename Res> void serve_snapshots(orv_rpc_request_t *request, orv_uint32_t vers, const orv_snapshot_id_t *cookie,
                                             const orv_rm_db_serial_t *serial, Res *out)
{
    orv_sim_rm_server *srv = server_of(request);
    orv_status_t st = admit(srv, ORV_RM_OP_SNAPSHOT_LIST, vers);
    if (st != ORV_OK)
        return answer(request, out, st);
    orv_sim_rm_realm *r = srv->realm();
    std::vector<orv_snapshot_info_t> list;
    {
        std::lock_guard<orv_sim_realm_mutex> g(r->m);
        // Only this version reads cookie and serial; the callers for the other two pass null for
        // both.
        if constexpr (std::is_same_v<Res, orv_rm_snapshot_list_per_chunk_fast_rpc_res_v3_t>) {
            size_t start, count;
            st = chunk_of(r, cookie->ts_sec, *serial, r->snapshots.size(), &start, &count, &out->end_of_list,
                          &out->db_serial);
            if (st == ORV_OK) {
                list.assign(r->snapshots.begin() + (long)start, r->snapshots.begin() + (long)(start + count));
                out->count_returned = (orv_uint32_t)count;
                // The seconds of the cookie carry a list position, not a time. After a chunk of 3
                // from position 3 it is 6, and chunk_of gets that value back as its cursor.
                out->cookie = {(orv_uint32_t)(start + count), 0};
            }
        } else {
            (void)cookie;
            (void)serial;
            // The older versions have no cursor, so they copy the full list and never restart.
            list = r->snapshots;
        }
    }
    if (st != ORV_OK)
        return answer(request, out, st);
    out->snapshots = {(orv_rpc_arrdim_t)list.size(), list.data()};
    answer(request, out, ORV_OK);
}

} // namespace

// The realm owns its management state from construction to destruction, so mgmt is never null
// while requests are served.
orv_sim_rm_realm::orv_sim_rm_realm() : mgmt(new orv_sim_rm_mgmt()) {}
orv_sim_rm_realm::~orv_sim_rm_realm() { delete mgmt; }

// Lets every held request go on, and later ones pass without waiting until hold is set again. The
// count of held calls is kept.
void orv_sim_rm_realm::release()
{
    std::lock_guard<orv_sim_realm_mutex> g(m);
    hold = false;
    hold_cv.notify_all();
}

// Blocks until at least n calls have reached the hold point since the realm was made, so a test
// can be sure they have arrived before it changes anything.
void orv_sim_rm_realm::wait_held(int n)
{
    std::unique_lock<orv_sim_realm_mutex> g(m);
    hold_cv.wait(g, [&] { return held >= n; });
}

// Gives the number of calls seen for one index and version, refusals included. Asking about a pair
// never called adds a zero entry and returns 0.
int orv_sim_rm_realm::served(orv_uint32_t index, orv_uint32_t vers)
{
    std::lock_guard<orv_sim_realm_mutex> g(m);
    return calls[{index, vers}];
}

// Adds the manager with default fields when the id is new; an earlier address list is replaced,
// not extended.
void orv_sim_rm_realm::set_addrs(orv_uint64_t id, std::initializer_list<orv_net_addr_t> addrs)
{
    mgrs[id].addrs = addrs;
}

// Appends to what is already queued, so statuses come out in the order given, one for each call.
// Index 0 queues them for whichever call comes next without a status of its own.
void orv_sim_rm_realm::inject_status(orv_uint32_t index, std::initializer_list<orv_status_t> sts)
{
    std::lock_guard<orv_sim_realm_mutex> g(m);
    auto &q = inject[index];
    q.insert(q.end(), sts.begin(), sts.end());
}

/* ---- server routines of operation set 0 -------------------------------------- */

void orv_rm_realm_get_root_rpc_v1_svr(orv_rpc_request_t *request, orv_rm_realm_get_root_rpc_args_v1_t *in,
                                      orv_rm_realm_get_root_rpc_res_v1_t *out)
{
    serve_root(request, 1, in, out);
}
// Compiles only while the version 2 arguments are the same type as version 1's, which serve_root
// names.
void orv_rm_realm_get_root_rpc_v2_svr(orv_rpc_request_t *request, orv_rm_realm_get_root_rpc_args_v2_t *in,
                                      orv_rm_realm_get_root_rpc_res_v2_t *out)
{
    serve_root(request, 2, in, out);
}
void orv_rm_snapshot_get_rpc_v1_svr(orv_rpc_request_t *request, orv_rm_snapshot_get_rpc_args_v1_t *in,
                                    orv_rm_snapshot_get_rpc_res_v1_t *out)
{
    serve_snapshot_get(request, 1, in, out);
}
void orv_rm_snapshot_get_rpc_v2_svr(orv_rpc_request_t *request, orv_rm_snapshot_get_rpc_args_v2_t *in,
                                    orv_rm_snapshot_get_rpc_res_v2_t *out)
{
    serve_snapshot_get(request, 2, in, out);
}
// Versions 1 and 2 of the list ignore their arguments and pass null, which is fine because only
// version 3 looks at cursor and serial.
void orv_rm_snapshot_list_per_chunk_fast_rpc_v1_svr(orv_rpc_request_t *request,
                                                    orv_rm_snapshot_list_per_chunk_fast_rpc_args_v1_t *,
                                                    orv_rm_snapshot_list_per_chunk_fast_rpc_res_v1_t *out)
{
    serve_snapshots(request, 1, nullptr, nullptr, out);
}
void orv_rm_snapshot_list_per_chunk_fast_rpc_v2_svr(orv_rpc_request_t *request,
                                                    orv_rm_snapshot_list_per_chunk_fast_rpc_args_v2_t *,
                                                    orv_rm_snapshot_list_per_chunk_fast_rpc_res_v2_t *out)
{
    serve_snapshots(request, 2, nullptr, nullptr, out);
}
void orv_rm_snapshot_list_per_chunk_fast_rpc_v3_svr(orv_rpc_request_t *request,
                                                    orv_rm_snapshot_list_per_chunk_fast_rpc_args_v3_t *in,
                                                    orv_rm_snapshot_list_per_chunk_fast_rpc_res_v3_t *out)
{
    serve_snapshots(request, 3, &in->cookie, &in->db_serial, out);
}
void orv_rm_vsmdb_get_mgr_addrs_rpc_v1_svr(orv_rpc_request_t *request, orv_rm_vsmdb_get_mgr_addrs_rpc_args_v1_t *in,
                                           orv_rm_vsmdb_get_mgr_addrs_rpc_res_v1_t *out)
{
    serve_addrs(request, 1, in, out);
}
void orv_rm_vsmdb_get_mgr_addrs_rpc_v2_svr(orv_rpc_request_t *request, orv_rm_vsmdb_get_mgr_addrs_rpc_args_v2_t *in,
                                           orv_rm_vsmdb_get_mgr_addrs_rpc_res_v2_t *out)
{
    serve_addrs(request, 2, in, out);
}
void orv_rm_vsmdb_get_mgr_addrs_rpc_v3_svr(orv_rpc_request_t *request, orv_rm_vsmdb_get_mgr_addrs_rpc_args_v3_t *in,
                                           orv_rm_vsmdb_get_mgr_addrs_rpc_res_v3_t *out)
{
    serve_addrs(request, 3, in, out);
}
// This call and the next differ only in whether inactive managers are left out, and each is
// counted under its own index.
void orv_rm_get_active_mgrs_per_chunk_fast_rpc_v1_svr(orv_rpc_request_t *request,
                                                      orv_rm_get_active_mgrs_per_chunk_fast_rpc_args_v1_t *in,
                                                      orv_rm_get_active_mgrs_per_chunk_fast_rpc_res_v1_t *out)
{
    serve_mgrs(request, ORV_RM_OP_GET_ACTIVE_MGRS, true, in, out);
}
void orv_rm_get_mgrs_per_chunk_fast_rpc_v1_svr(orv_rpc_request_t *request,
                                               orv_rm_get_mgrs_per_chunk_fast_rpc_args_v1_t *in,
                                               orv_rm_get_mgrs_per_chunk_fast_rpc_res_v1_t *out)
{
    serve_mgrs(request, ORV_RM_OP_GET_MGRS, false, in, out);
}
void orv_rm_brick_get_desired_ure_mode_rpc_v1_svr(orv_rpc_request_t *request,
                                                  orv_rm_brick_get_desired_ure_mode_rpc_args_v1_t *in,
                                                  orv_rm_brick_get_desired_ure_mode_rpc_res_v1_t *out)
{
    orv_status_t st = admit(server_of(request), 200, 1);
    // Echoes the first byte of the serial, so a test can tell that its argument came through. It
    // is set even when the call is refused.
    out->ure_mode = in->brick_serial[0];
    answer(request, out, st);
}
void orv_rm_realm_clientmode_get_rpc_v1_svr(orv_rpc_request_t *request, orv_rm_realm_clientmode_get_rpc_args_v1_t *,
                                            orv_rm_realm_clientmode_get_rpc_res_v1_t *out)
{
    orv_status_t st = admit(server_of(request), 201, 1);
    // A fixed answer; the realm has no setting for it.
    out->clientmode = 2;
    answer(request, out, st);
}

// Set to null at constant initialization, which comes before any dynamic initializer runs, so the
// value that another source's static initializer stores here is not overwritten at start-up.
orv_status_t (*orv_sim_rm_more_registration)(orv_rpc_sys_t *, orv_rpc_binding_t *) = nullptr;

// Opens admit to the management set. The realm is handed out even when the status is a refusal,
// and it is null only when no server listens on the request's port, so callers have to check both.
orv_status_t orv_sim_rm_admit(orv_rpc_request_t *request, orv_uint32_t index, orv_uint32_t vers,
                              orv_sim_rm_realm **realm)
{
    orv_sim_rm_server *srv = server_of(request);
    *realm = srv != nullptr ? srv->realm() : nullptr;
    return admit(srv, index, vers);
}

/* ---- the realm manager --------------------------------------------------------- */

namespace {

orv_status_t rm_and_ptp_registration(orv_rpc_sys_t *sys, orv_rpc_binding_t *binding)
{
    // The sets are registered in turn and the first failure ends it, so a listener is not started
    // with only some of them reported as good.
    orv_status_t rc = orv_rpc_opset_rm_svr_registration(sys, binding);
    if (rc == ORV_OK && orv_sim_rm_more_registration != nullptr)
        rc = orv_sim_rm_more_registration(sys, binding);
    return rc != ORV_OK ? rc : orv_rpc_opset_ptp_svr_registration(sys, binding);
}

// Builds the member list in either address form; Id and Addr have to be of the same form. Call it
// with r->m held, and keep both vectors until the reply is sent, because each id points into
// addrs.
template <typename Id, typename Addr>
void fill_repset(orv_sim_rm_realm *r, std::vector<Id> *ids, std::vector<std::vector<Addr>> *addrs)
{
    // Both are sized up front, so neither outer vector moves while entries are being filled in.
    ids->assign(r->members.size(), Id{});
    addrs->assign(r->members.size(), {});
    for (size_t i = 0; i < r->members.size(); i++) {
        const auto &m = r->members[i];
        Id &id = (*ids)[i];
        // The name is made from the id in hexadecimal, so 0x1f becomes "rm-1f", cut to the field
        // if it is longer.
        snprintf((char *)id.name, sizeof(id.name), "rm-%llx", (unsigned long long)m.mgr_id);
        id.mgr_id = m.mgr_id;
        id.extra = (orv_uint32_t)i;
        for (orv_uint32_t a = 0; a < m.naddrs; a++) {
            Addr out{};
            if constexpr (std::is_same_v<Addr, orv_net_addr_v1_t>)
                (void)orv_net_addr_t_to_v1_t(&m.addrs[a], &out);
            else
                out = m.addrs[a];
            (*addrs)[i].push_back(out);
        }
        // Size and pointer are read only after the last push_back, since adding an address can
        // move the inner vector's storage.
        id.addrs.size = (orv_rpc_arrdim_t)(*addrs)[i].size();
        id.addrs.data = (*addrs)[i].data();
    }
}

} // namespace

/* Set 7 as a realm manager serves it: get_repset in both forms. */
void orv_sim_ptp_serve(const orv_rpc_gen_op_t *op, orv_rpc_request_t *request, void *const *, void *const *outs)
{
    orv_sim_rm_server *srv = server_of(request);
    if (srv == nullptr) {
        orv_rpc_send_reply(request, ORV_E_NOT_FOUND);
        return;
    }
    orv_sim_rm_realm *r = srv->realm();
    orv_status_t refuse = 0;
    orv_sim_rm_realm::meet_t meet = orv_sim_rm_realm::ANSWER;
    unsigned delay_ms = 0;
    {
        std::lock_guard<orv_sim_realm_mutex> g(r->m);
        // Each request takes one planned behaviour, whichever function it calls. With none left,
        // requests are answered normally.
        if (!r->ptp.meet.empty()) {
            meet = r->ptp.meet.front();
            r->ptp.meet.pop_front();
        }
        delay_ms = r->ptp.delay_ms;
        // Function 9 is the newer form and 2 the older one. Each has its own counter and refusal,
        // so a test can refuse one and let a client fall back to the other.
        if (op->fn == 9) {
            r->ptp.v2_calls++;
            refuse = r->ptp.v2_answer;
        } else if (op->fn == 2) {
            r->ptp.v1_calls++;
            refuse = r->ptp.v1_answer;
        } else {
            r->ptp.other_calls++;
            refuse = ORV_RPC_E_UNKNOWN_FN_SIM;
        }
    }
    // Done without the lock, so a slow answer does not stop the realm's other requests.
    if (delay_ms != 0)
        orv_sim_realm_sleep_ms(delay_ms);
    // Comes after the count and the delay, so an unanswered request is still counted and still
    // slow.
    if (meet != orv_sim_rm_realm::ANSWER) {
        orv_sim_rpc_end_unanswered(request, meet == orv_sim_rm_realm::DROP);
        return;
    }
    // Sent as the status of the RPC itself, so no result record follows. The status in
    // ptp.in_record is the other kind: it travels inside a complete answer.
    if (refuse != 0) {
        orv_rpc_send_reply(request, refuse);
        return;
    }
    // Declared before the second lock and outside the branches, so they outlive both and are still
    // there when the reply is encoded.
    std::vector<orv_ptp_node_id_wire_t> ids;
    std::vector<std::vector<orv_net_addr_t>> addrs;
    std::vector<orv_ptp_node_id_wire_v1_t> ids1;
    std::vector<std::vector<orv_net_addr_v1_t>> addrs1;
    std::unique_lock<orv_sim_realm_mutex> g(r->m);
    // Gives 0 when no president is to be named, else the override if it is nonzero, else the real
    // one. With president 3 and override 7, the answer names 7. The state is read anew here, so
    // changes made during the delay count.
    orv_uint64_t president = !r->ptp.president_named ? 0
                             : r->ptp.president_override != 0 ? r->ptp.president_override
                                                              : r->president;
    if (op->fn == 9) {
        auto *out = static_cast<orv_ptp_get_repset_outargs_v2_t *>(outs[0]);
        fill_repset(r, &ids, &addrs);
        out->repset.size = (orv_rpc_arrdim_t)ids.size();
        out->repset.data = ids.data();
        out->president = president;
        out->status = r->ptp.in_record;
    } else {
        auto *out = static_cast<orv_ptp_get_repset_outargs_v1_t *>(outs[0]);
        fill_repset(r, &ids1, &addrs1);
        out->repset.size = (orv_rpc_arrdim_t)ids1.size();
        out->repset.data = ids1.data();
        out->president = president;
        out->status = r->ptp.in_record;
        // Asks for the patch alone: an all-ones length is the value that means no cut in the other
        // replies.
        if (r->ptp.v1_patch)
            orv_sim_reply_cut(request, op, ~(orv_uint64_t)0, r->ptp.v1_patch);
    }
    // Nothing in the reply points into the realm any more, so the mutex need not be held while it
    // is sent.
    g.unlock();
    /* Encodes the reply from the vectors above, then lets the request go. */
    orv_rpc_send_reply(request, ORV_OK);
}

orv_status_t orv_sim_rm_server::start(orv_sim_rm_realm *realm, orv_uint64_t mgr_id)
{
    realm_ = realm;
    // Set before listening begins, because a request may arrive as soon as the listener is up.
    mgr_id_ = mgr_id;
    orv_status_t rc = orv_sim_rpc_listen(rm_and_ptp_registration, &rpc_started_, &sys_, &binding_, &port_);
    if (rc != ORV_OK)
        return rc;
    std::lock_guard<orv_sim_realm_mutex> g(servers_m);
    // The port is known only once the listener exists, so the entry follows it. A failed start
    // returns above and leaves nothing in the map.
    rm_servers[port_] = this;
    return ORV_OK;
}

void orv_sim_rm_server::stop()
{
    {
        std::lock_guard<orv_sim_realm_mutex> g(servers_m);
        // Removed first, so no new request finds this server while its listener is shut down. The
        // lock ends with the block, since requests still running need it in server_of.
        rm_servers.erase(port_);
    }
    orv_sim_rpc_unlisten(&rpc_started_, &sys_, &binding_);
}

/* ---- the policy manager ---------------------------------------------------------- */

namespace {

orv_status_t pm_admit(orv_uint32_t vers, orv_uint64_t target)
{
    orv_sim_pm_server *s = pm_server;
    if (s == nullptr)
        return ORV_E_NOT_FOUND;
    // Slot 0 is shared by the operations that exist in one version, and slots 1 to 4 count the
    // versions of the volume report.
    s->calls_[vers]++;
    s->last_target_ = target;
    std::lock_guard<orv_sim_realm_mutex> g(s->m);
    // Injected statuses come before the check of the target, so an injected ORV_OK also lets
    // through a request for another manager.
    if (!s->inject.empty()) {
        orv_status_t st = s->inject.front();
        s->inject.pop_front();
        return st;
    }
    // A request must name this manager's own id; a mismatch is answered with the status the realm
    // calls use for an unknown manager.
    return target == s->mgr_id ? ORV_OK : (orv_status_t)11005;
}

// One body for four versions whose results differ only by added fields. The values are fixed or
// come from the volume id, so a client test can tell each field apart.
template <typename A, typename R> void serve_volume(orv_rpc_request_t *request, orv_uint32_t vers, A *in, R *out)
{
    orv_status_t st = pm_admit(vers, in->target_mgr);
    pm_server->last_volume_ = in->volume_id;
    if (st == ORV_OK) {
        out->val_a = 0xa;
        out->baygroup = in->volume_id;
        out->val_b = 0xb;
        out->val_c = 0xc;
        out->osd_blade_count = 3;
        // Present only in some versions, so it is filled in where the result type has it.
        if constexpr (requires { out->osd_spare_count; })
            out->osd_spare_count = 2;
        out->val_d = 0xd;
        // Volume 7 gives 7000, 7001, 7002 and so on. The id is widened before it is multiplied, so
        // a large one does not wrap at 32 bits.
        for (orv_uint32_t i = 0; i < ORV_PM_SPACE_COUNTS; i++)
            out->counts[i] = (orv_uint64_t)in->volume_id * 1000 + i;
        out->val_e = 0xe;
        // The two fields are taken to come together: testing for the first decides both.
        if constexpr (requires { out->val_f; }) {
            out->val_f = 0xf;
            out->val_g = 0x9;
        }
    }
    answer(request, out, st);
}

} // namespace

void orv_pm_report_space_rpc_v1_svr(orv_rpc_request_t *request, orv_pm_report_space_rpc_args_v1_t *in,
                                    orv_pm_report_space_rpc_res_v1_t *out)
{
    orv_status_t st = pm_admit(0, in->target_mgr);
    if (st == ORV_OK) {
        out->val_a = 0xa;
        out->osd_blade_count = 7;
        // The figures are consistent: the two bucket totals, 600000 and 400000, add up to this
        // one.
        out->baygroup_total_bytes = 1000000;
        out->baygroup_free_bytes = 400000;
        out->bucket_0_total_bytes = 600000;
        out->bucket_0_free_bytes = 300000;
        out->bucket_1_total_bytes = 400000;
        out->count_5 = 5;
    }
    answer(request, out, st);
}
// The version number handed on by each of these four routines is also the slot its calls are
// counted in.
void orv_pm_report_space_volume_rpc_v1_svr(orv_rpc_request_t *request, orv_pm_report_space_volume_rpc_args_v1_t *in,
                                           orv_pm_report_space_volume_rpc_res_v1_t *out)
{
    serve_volume(request, 1, in, out);
}
void orv_pm_report_space_volume_rpc_v2_svr(orv_rpc_request_t *request, orv_pm_report_space_volume_rpc_args_v2_t *in,
                                           orv_pm_report_space_volume_rpc_res_v2_t *out)
{
    serve_volume(request, 2, in, out);
}
void orv_pm_report_space_volume_rpc_v3_svr(orv_rpc_request_t *request, orv_pm_report_space_volume_rpc_args_v3_t *in,
                                           orv_pm_report_space_volume_rpc_res_v3_t *out)
{
    serve_volume(request, 3, in, out);
}
void orv_pm_report_space_volume_rpc_v4_svr(orv_rpc_request_t *request, orv_pm_report_space_volume_rpc_args_v4_t *in,
                                           orv_pm_report_space_volume_rpc_res_v4_t *out)
{
    serve_volume(request, 4, in, out);
}
namespace {

/* An answer of a user-space operation, cut as the server was told. */
template <typename R> void answer_user(orv_rpc_request_t *request, const orv_rpc_gen_op_t *op, R *out, orv_status_t st)
{
    // With no policy manager running there is no cut to apply; the all-ones value stands for a
    // whole reply.
    orv_uint64_t cut = pm_server != nullptr ? pm_server->cut_replies_.load() : ~0ull;
    // Only good answers are cut, and the cut is arranged before answer, which sends the reply.
    if (st == ORV_OK && cut != ~0ull)
        orv_sim_reply_cut(request, op, cut);
    answer(request, out, st);
}

} // namespace

/* The user-space tools' operations: every value of an answer derives from
 * the request (orv_sim_pm_server's table), so the conversions are seen
 * end to end. */
void orv_pm_activity_indicator_rpc_v1_svr(orv_rpc_request_t *request, orv_pm_activity_indicator_rpc_args_v1_t *in,
                                          orv_pm_activity_indicator_rpc_res_v1_t *out)
{
    orv_status_t st = pm_admit(0, in->target_mgr);
    if (st == ORV_OK) {
        // Field number k holds b + k, so a swapped or lost field shows up at once. Narrow fields
        // keep the low bits only: with b = 300, out_2 is 302 cut to 8 bits, which is 46.
        orv_uint64_t b = orv_sim_pm_server::base(in->in_1, in->in_2);
        out->out_1 = b + 1;
        out->out_2 = (orv_uint8_t)(b + 2);
        out->out_3 = (orv_uint16_t)(b + 3);
        out->out_4 = (orv_uint16_t)(b + 4);
        out->out_5 = (orv_uint32_t)(b + 5);
        // The 64-bit fields are filled through a table; its first entry is field 6, hence the
        // offset of 6.
        orv_uint64_t *wide[] = {&out->out_6, &out->out_7, &out->out_8, &out->out_9, &out->out_10};
        for (orv_uint32_t k = 0; k < 5; k++)
            *wide[k] = b + 6 + k;
    }
    answer_user(request, &orv_pm_activity_indicator_rpc_v1_op, out, st);
}
void orv_pm_report_space_baygroup_rpc_v1_svr(orv_rpc_request_t *request, orv_pm_report_space_baygroup_rpc_args_v1_t *in,
                                             orv_pm_report_space_baygroup_rpc_res_v1_t *out)
{
    orv_status_t st = pm_admit(0, in->target_mgr);
    if (st == ORV_OK) {
        // The same numbering as in the activity answer: field k is b + k, cut to the field's
        // width.
        orv_uint64_t b = orv_sim_pm_server::base(in->in_1, in->in_2);
        out->out_1 = b + 1;
        out->out_2 = (orv_uint8_t)(b + 2);
        out->out_3 = (orv_uint32_t)(b + 3);
        out->out_4 = (orv_uint32_t)(b + 4);
        out->out_5 = (orv_uint32_t)(b + 5);
        out->out_6 = (orv_uint32_t)(b + 6);
        // Twelve 64-bit fields in a row, from 7 to 18; the last has k = 11 and gets b + 18. Order
        // in the table matters, since position sets the value.
        orv_uint64_t *wide[] = {&out->out_7,  &out->out_8,  &out->out_9,  &out->out_10, &out->out_11, &out->out_12,
                                &out->out_13, &out->out_14, &out->out_15, &out->out_16, &out->out_17, &out->out_18};
        for (orv_uint32_t k = 0; k < 12; k++)
            *wide[k] = b + 7 + k;
        out->out_19 = (orv_uint16_t)(b + 19);
        out->out_20 = b + 20;
        out->out_21 = b + 21;
    }
    answer_user(request, &orv_pm_report_space_baygroup_rpc_v1_op, out, st);
}
void orv_pm_morphology_change_kick_rpc_v1_svr(orv_rpc_request_t *request,
                                              orv_pm_morphology_change_kick_rpc_args_v1_t *in,
                                              orv_pm_morphology_change_kick_rpc_res_v1_t *out)
{
    orv_status_t st = pm_admit(0, in->target_mgr);
    if (st == ORV_OK)
        out->out_1 = in->target_mgr + 1;
    answer_user(request, &orv_pm_morphology_change_kick_rpc_v1_op, out, st);
}
void orv_pm_blade_drain_status_rpc_v1_svr(orv_rpc_request_t *request, orv_pm_blade_drain_status_rpc_args_v1_t *in,
                                          orv_pm_blade_drain_status_rpc_res_v1_t *out)
{
    orv_status_t st = pm_admit(0, in->target_mgr);
    if (st == ORV_OK) {
        orv_uint64_t *wide[] = {&out->out_1, &out->out_2, &out->out_3, &out->out_4,
                                &out->out_5, &out->out_6, &out->out_7, &out->out_8};
        // Each field depends on a different element of in_2, so a shifted array is noticed: field
        // 3 uses in_2[2] and adds 3.
        for (orv_uint32_t k = 0; k < 8; k++)
            *wide[k] = orv_sim_pm_server::base(in->in_1, in->in_2[k]) + 1 + k;
        // Uses the element at index 31, far beyond the eight read above, so an array cut short on
        // the way shows here.
        out->out_9 = in->in_1 + in->in_2[31];
    }
    answer_user(request, &orv_pm_blade_drain_status_rpc_v1_op, out, st);
}
void orv_pm_event_reset_rpc_v1_svr(orv_rpc_request_t *request, orv_pm_event_reset_rpc_args_v1_t *in,
                                   orv_pm_event_reset_rpc_res_v1_t *out)
{
    orv_status_t st = pm_admit(0, in->target_mgr);
    if (st == ORV_OK)
        out->out_1 = orv_sim_pm_server::base(in->in_1, 0) + 1;
    answer_user(request, &orv_pm_event_reset_rpc_v1_op, out, st);
}

orv_sim_pm_server::orv_sim_pm_server() = default;
orv_sim_pm_server::~orv_sim_pm_server() = default;

orv_status_t orv_sim_pm_server::start(orv_uint64_t id)
{
    // Set before listening, because pm_admit compares each request's target with it.
    mgr_id = id;
    // Counts start from zero on each start, while statuses still queued in inject are kept.
    for (auto &c : calls_)
        c = 0;
    orv_status_t rc = orv_sim_rpc_listen(orv_rpc_opset_pm_svr_registration, &rpc_started_, &sys_, &binding_, &port_);
    // Made current only once it listens, so a failed start leaves an earlier server in place.
    if (rc == ORV_OK)
        pm_server = this;
    return rc;
}

void orv_sim_pm_server::stop()
{
    // Clears the pointer only if it is this server's, so stopping an older one does not cut off
    // its successor.
    if (pm_server == this)
        pm_server = nullptr;
    orv_sim_rpc_unlisten(&rpc_started_, &sys_, &binding_);
}

void orv_sim_pm_server::inject_status(std::initializer_list<orv_status_t> sts)
{
    // The same mutex under which pm_admit takes statuses out, one for each request and in the
    // order given.
    std::lock_guard<orv_sim_realm_mutex> g(m);
    inject.insert(inject.end(), sts.begin(), sts.end());
}
