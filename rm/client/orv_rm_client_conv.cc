/*
 * Conversions between the realm-manager calls' version-independent
 * records and the versioned wire records: the call profiles' four hooks
 * per operation version, and the result-free functions. A result
 * conversion clears the version word (the generic client stores the
 * version afterwards), copies the status and the fixed fields and turns
 * arrays into lists; a failure frees what it built and leaves the lists
 * null.
 */
#include <cstring>

#include "common/orv_error.h"
#include "net/orv_net_mem.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/orv_rm_client_conv.h"

namespace {

// Every hook receives untyped pointers, casts them here and either copies fields directly or
// passes typed records to a template shared by the operation's versions. The templates rely on
// equal field names across versions, while overloads on the array type choose the old or current
// list converter. Argument hooks fill a wire record, result hooks read one, and the rpc free hooks
// release what a wire record holds, apart from the converted result, which has its own free
// function. A hook's return value reports the conversion; the realm manager's own status travels
// inside the result.
template <typename R, typename W> R *in(W *p) { return static_cast<R *>(p); }

/* Addresses of a vsmdb_get_mgr_addrs reply, old or current form. */
orv_status_t addrs_to_list(const orv_net_addr_v1_a *a, orv_net_addr_list_t **out)
{
    // An empty array leaves *out unwritten, so the caller must have set it to null beforehand, as
    // vsmdb_to_res does.
    return a->size == 0 ? ORV_OK : orv_net_addr_array_v1_to_list(a, out);
}
orv_status_t addrs_to_list(const orv_net_addr_a *a, orv_net_addr_list_t **out)
{
    return a->size == 0 ? ORV_OK : orv_net_addr_array_to_list(a, out);
}
// Unlike addrs_to_list, this pair has no test for an empty array; realm_get_root_to_res makes that
// test before calling.
orv_status_t mgrs_to_list(const orv_mgr_id_and_addr_arr_v1_a *a, orv_mgr_list_t **out)
{
    return orv_mgr_id_and_addr_array_v1_to_list(a, out);
}
orv_status_t mgrs_to_list(const orv_mgr_id_and_addr_arr_a *a, orv_mgr_list_t **out)
{
    return orv_mgr_id_and_addr_array_to_list(a, out);
}

// Serves both wire versions: the type of r->mgrs picks the mgrs_to_list overload at compile time,
// so the versions may differ in their address form but not in their field names.
template <typename W> orv_status_t realm_get_root_to_res(W *r, orv_rm_realm_get_root_res_t *res)
{
    res->version = 0;
    res->status = r->status;
    // The length comes from the destination, so the wire record's name field must be at least that
    // large.
    memcpy(res->realm_name, r->realm_name, sizeof(res->realm_name));
    res->root_obj_id = r->root_obj_id;
    res->root_mgr_id = r->root_mgr_id;
    res->mgr_list = nullptr;
    // No managers is a success with a null list, whatever r->status says; callers have to look at
    // both the return value and res->status.
    if (r->mgrs.size == 0)
        return ORV_OK;
    orv_status_t rc = mgrs_to_list(&r->mgrs, &res->mgr_list);
    if (rc != ORV_OK) {
        // The pointer is dropped before the free call, so that the free function does not walk a
        // value left behind by the failed converter. It follows that orv_mgr_list_free has to
        // accept null.
        res->mgr_list = nullptr;
        orv_rm_realm_get_root_res_free(res);
    }
    return rc;
}

// Converts the part that both snapshot_get versions share. The extension array is not filled here;
// the version 2 hook adds it after this returns.
template <typename W> orv_status_t snapshot_get_to_res(W *r, orv_rm_snapshot_get_res_t *res)
{
    res->version = 0;
    res->status = r->status;
    res->snapshot_info = r->snapshot_info;
    res->map_list = nullptr;
    if (r->maps.size == 0)
        return ORV_OK;
    orv_status_t rc = orv_snapshot_map_array_to_list(&r->maps, &res->map_list);
    if (rc != ORV_OK) {
        res->map_list = nullptr;
        orv_rm_snapshot_get_res_free(res);
    }
    return rc;
}

// Fills only what all list versions have: status and snapshots. The chunk fields (count, end,
// cookie, serial) are not written, so a caller that needs them must set them itself.
template <typename W> orv_status_t snapshot_list_to_res(W *r, orv_rm_snapshot_list_per_chunk_fast_res_t *res)
{
    res->version = 0;
    res->status = r->status;
    res->snapshot_list = nullptr;
    if (r->snapshots.size == 0)
        return ORV_OK;
    orv_status_t rc = orv_snapshot_info_array_to_list(&r->snapshots, &res->snapshot_list);
    if (rc != ORV_OK) {
        res->snapshot_list = nullptr;
        orv_rm_snapshot_list_per_chunk_fast_res_free(res);
    }
    return rc;
}

template <typename W> orv_status_t vsmdb_to_res(W *r, orv_rm_vsmdb_get_mgr_addrs_res_t *res)
{
    res->version = 0;
    res->status = r->status;
    res->addrs = nullptr;
    // The count is taken from the wire before the list exists, which is why the failure branch has
    // to put it back to zero.
    res->naddrs = r->addrs.size;
    res->state = r->state;
    // Decided at compile time: for a wire record without mgr_flags this line vanishes and
    // res->flags keeps whatever value it had on entry.
    if constexpr (requires { r->mgr_flags; })
        res->flags = r->mgr_flags;
    orv_status_t rc = addrs_to_list(&r->addrs, &res->addrs);
    // The free call releases and nulls the list; clearing naddrs keeps the count in step with it.
    if (rc != ORV_OK) {
        orv_rm_vsmdb_get_mgr_addrs_res_free(res);
        res->naddrs = 0;
    }
    return rc;
}

} // namespace

/* ---- result-free functions --------------------------------------------------- */

void orv_rm_realm_get_root_res_free(orv_rm_realm_get_root_res_t *res)
{
    // Only the list is released; the result record itself stays the caller's. Nulling the pointer
    // afterwards means a second call finds an empty list instead of freed memory.
    orv_mgr_list_free(res->mgr_list);
    res->mgr_list = nullptr;
}

// Releases both things a snapshot_get result can own, the map list and the extension array, and
// empties both so that the call can be repeated.
void orv_rm_snapshot_get_res_free(orv_rm_snapshot_get_res_t *res)
{
    orv_snapshot_map_list_free(res->map_list);
    res->map_list = nullptr;
    orv_snapshot_map_ext_v1_arr_a_free(&res->map_exts);
    res->map_exts = {};
}

void orv_rm_snapshot_list_per_chunk_fast_res_free(orv_rm_snapshot_list_per_chunk_fast_res_t *res)
{
    orv_snapshot_info_list_free(res->snapshot_list);
    res->snapshot_list = nullptr;
}

// Leaves naddrs as it was; vsmdb_to_res resets it separately on failure.
void orv_rm_vsmdb_get_mgr_addrs_res_free(orv_rm_vsmdb_get_mgr_addrs_res_t *res)
{
    orv_net_addr_list_free(res->addrs);
    res->addrs = nullptr;
}

void orv_rm_get_active_mgrs_per_chunk_fast_res_free(orv_rm_mgrs_per_chunk_fast_res_t *res)
{
    orv_mgr_id_list_free(res->mgr_ids);
    res->mgr_ids = nullptr;
}

// Both manager-list calls share one result type, so this forwards. The separate name gives each
// chunk profile its own free function.
void orv_rm_get_mgrs_per_chunk_fast_res_free(orv_rm_mgrs_per_chunk_fast_res_t *res)
{
    orv_rm_get_active_mgrs_per_chunk_fast_res_free(res);
}

/* ---- realm_get_root ------------------------------------------------------------ */

orv_status_t orv_rm_realm_get_root_args_to_rpc_v1(void *a, void *r)
{
    auto *args = in<orv_rm_realm_get_root_args_t>(a);
    auto *rpc = in<orv_rm_realm_get_root_rpc_args_v1_t>(r);
    memcpy(rpc->remote_realm, args->remote_realm, sizeof(rpc->remote_realm));
    // The realm_get_root profiles register the offset of this same wire field for clock-skew
    // stamping, so moving the field affects them too.
    rpc->client_current_time = args->client_current_time;
    return ORV_OK;
}
// Casts the version 2 record to the version 1 type, which holds only while the two argument
// records have the same layout. The other forwarding argument hooks here depend on the same rule.
orv_status_t orv_rm_realm_get_root_args_to_rpc_v2(void *a, void *r) { return orv_rm_realm_get_root_args_to_rpc_v1(a, r); }
orv_status_t orv_rm_realm_get_root_rpc_v1_to_res(void *r, void *res)
{
    return realm_get_root_to_res(in<orv_rm_realm_get_root_rpc_res_v1_t>(r), in<orv_rm_realm_get_root_res_t>(res));
}
// Cannot forward to version 1 as the argument hook does: the result records are distinct types,
// and the type selects the right array converter.
orv_status_t orv_rm_realm_get_root_rpc_v2_to_res(void *r, void *res)
{
    return realm_get_root_to_res(in<orv_rm_realm_get_root_rpc_res_v2_t>(r), in<orv_rm_realm_get_root_res_t>(res));
}
// Releases the contents of the wire reply, not the converted result; that is the job of
// orv_rm_realm_get_root_res_free.
void orv_rm_realm_get_root_res_rpc_v1_free(void *r) { orv_rm_realm_get_root_rpc_res_v1_t_free(in<orv_rm_realm_get_root_rpc_res_v1_t>(r)); }
void orv_rm_realm_get_root_res_rpc_v2_free(void *r) { orv_rm_realm_get_root_rpc_res_v2_t_free(in<orv_rm_realm_get_root_rpc_res_v2_t>(r)); }

/* ---- snapshot_get ----------------------------------------------------------------- */

orv_status_t orv_rm_snapshot_get_args_to_rpc_v1(void *a, void *r)
{
    // A plain value copy with nothing to release, so the profiles give snapshot_get no argument
    // free hook.
    in<orv_rm_snapshot_get_rpc_args_v1_t>(r)->snapshot_id = in<orv_rm_snapshot_get_args_t>(a)->snapshot_id;
    return ORV_OK;
}
orv_status_t orv_rm_snapshot_get_args_to_rpc_v2(void *a, void *r) { return orv_rm_snapshot_get_args_to_rpc_v1(a, r); }
orv_status_t orv_rm_snapshot_get_rpc_v1_to_res(void *r, void *res)
{
    return snapshot_get_to_res(in<orv_rm_snapshot_get_rpc_res_v1_t>(r), in<orv_rm_snapshot_get_res_t>(res));
}
orv_status_t orv_rm_snapshot_get_rpc_v2_to_res(void *r, void *res)
{
    auto *w = in<orv_rm_snapshot_get_rpc_res_v2_t>(r);
    auto *out = in<orv_rm_snapshot_get_res_t>(res);
    // The maps are converted first. If that fails, the shared template has already cleaned up and
    // the extensions are not looked at.
    orv_status_t rc = snapshot_get_to_res(w, out);
    if (rc != ORV_OK)
        return rc;
    // Cleared before the size test so that a reply without extensions yields an empty array rather
    // than the record's earlier contents.
    out->map_exts = {};
    if (w->map_exts.size == 0)
        return ORV_OK;
    rc = orv_snapshot_map_ext_v1_arr_a_dup_simple(&w->map_exts, &out->map_exts);
    // By now the map list may already be built. Freeing the whole result drops it as well, so a
    // failure never hands back maps without their extensions.
    if (rc != ORV_OK)
        orv_rm_snapshot_get_res_free(out);
    return rc;
}
void orv_rm_snapshot_get_res_rpc_v1_free(void *r) { orv_rm_snapshot_get_rpc_res_v1_t_free(in<orv_rm_snapshot_get_rpc_res_v1_t>(r)); }
void orv_rm_snapshot_get_res_rpc_v2_free(void *r) { orv_rm_snapshot_get_rpc_res_v2_t_free(in<orv_rm_snapshot_get_rpc_res_v2_t>(r)); }

/* ---- snapshot_list_per_chunk_fast ----------------------------------------------- */

orv_status_t orv_rm_snapshot_list_per_chunk_fast_args_to_rpc_v1(void *, void *) { return ORV_OK; }
// Shared by versions 2 and 3, which both carry flags and volume ids. Version 1 does not come
// through here: its hook writes nothing, so the caller's flags and volume ids are not sent in that
// version.
template <typename W> static orv_status_t snapshot_list_args(void *a, void *r)
{
    auto *args = in<orv_rm_snapshot_list_per_chunk_fast_args_t>(a);
    auto *rpc = in<W>(r);
    rpc->flags = args->flags;
    // Only a wire record that has a cookie gets the resume position. Both fields sit under the one
    // test, so a record with a cookie must also have db_serial.
    if constexpr (requires { rpc->cookie; }) {
        rpc->cookie = args->cookie;
        rpc->db_serial = args->db_serial;
    }
    // The array is emptied before anything can return, so the argument free hook finds a valid
    // array even when the caller gave no volume ids.
    rpc->volume_ids = {};
    if (args->volume_ids == nullptr)
        return ORV_OK;
    orv_status_t rc = orv_volume_id_list_to_array_noalloc(args->volume_ids, &rpc->volume_ids);
    if (rc != ORV_OK) {
        // Releases a partly filled array at once and empties it; a later call of the argument free
        // hook then has nothing left to release.
        orv_volume_id_arr_a_free(&rpc->volume_ids);
        rpc->volume_ids = {};
    }
    return rc;
}
orv_status_t orv_rm_snapshot_list_per_chunk_fast_args_to_rpc_v2(void *a, void *r)
{
    return snapshot_list_args<orv_rm_snapshot_list_per_chunk_fast_rpc_args_v2_t>(a, r);
}
orv_status_t orv_rm_snapshot_list_per_chunk_fast_args_to_rpc_v3(void *a, void *r)
{
    return snapshot_list_args<orv_rm_snapshot_list_per_chunk_fast_rpc_args_v3_t>(a, r);
}
// The two argument free hooks have equal bodies but need their own casts, because volume_ids may
// lie at a different offset in each version's record.
void orv_rm_snapshot_list_per_chunk_fast_args_rpc_v2_free(void *r)
{
    auto *rpc = in<orv_rm_snapshot_list_per_chunk_fast_rpc_args_v2_t>(r);
    orv_volume_id_arr_a_free(&rpc->volume_ids);
    rpc->volume_ids = {};
}
void orv_rm_snapshot_list_per_chunk_fast_args_rpc_v3_free(void *r)
{
    auto *rpc = in<orv_rm_snapshot_list_per_chunk_fast_rpc_args_v3_t>(r);
    orv_volume_id_arr_a_free(&rpc->volume_ids);
    rpc->volume_ids = {};
}
// Writes no chunk fields. The profiles therefore use the orv_rm_client_ variant further down for
// versions 1 and 2, which supplies them.
orv_status_t orv_rm_snapshot_list_per_chunk_fast_rpc_v1_to_res(void *r, void *res)
{
    return snapshot_list_to_res(in<orv_rm_snapshot_list_per_chunk_fast_rpc_res_v1_t>(r),
                                in<orv_rm_snapshot_list_per_chunk_fast_res_t>(res));
}
// Reads a version 2 reply through the version 1 type, so both result records must keep one layout.
// The version 2 free hook makes the same assumption.
orv_status_t orv_rm_snapshot_list_per_chunk_fast_rpc_v2_to_res(void *r, void *res)
{
    return orv_rm_snapshot_list_per_chunk_fast_rpc_v1_to_res(r, res);
}
orv_status_t orv_rm_snapshot_list_per_chunk_fast_rpc_v3_to_res(void *r, void *res)
{
    auto *w = in<orv_rm_snapshot_list_per_chunk_fast_rpc_res_v3_t>(r);
    auto *out = in<orv_rm_snapshot_list_per_chunk_fast_res_t>(res);
    orv_status_t rc = snapshot_list_to_res(w, out);
    // On failure the chunk fields stay unwritten, so the caller must not read the count or the
    // cookie.
    if (rc != ORV_OK)
        return rc;
    out->count_returned = w->count_returned;
    out->end_of_list = w->end_of_list;
    out->cookie = w->cookie;
    out->db_serial = w->db_serial;
    return ORV_OK;
}
/* The old versions answer with the whole list: one final chunk. */
orv_status_t orv_rm_client_snapshot_list_per_chunk_fast_rpc_v1_to_res(void *r, void *res)
{
    auto *out = in<orv_rm_snapshot_list_per_chunk_fast_res_t>(res);
    // Must come before the conversion, as it would otherwise wipe the list pointer just stored. It
    // also gives the cookie a defined zero value, since the old reply has none to copy.
    memset(out, 0, sizeof(*out));
    orv_status_t rc = orv_rm_snapshot_list_per_chunk_fast_rpc_v1_to_res(r, res);
    if (rc != ORV_OK)
        return rc;
    // Taken from the wire array's size: a reply with 5 snapshots gives count_returned 5 and
    // end_of_list 1, so a chunk reader can stop after this one call.
    out->count_returned = in<orv_rm_snapshot_list_per_chunk_fast_rpc_res_v1_t>(r)->snapshots.size;
    out->end_of_list = 1;
    out->db_serial = {0, 1};
    return ORV_OK;
}
orv_status_t orv_rm_client_snapshot_list_per_chunk_fast_rpc_v2_to_res(void *r, void *res)
{
    return orv_rm_client_snapshot_list_per_chunk_fast_rpc_v1_to_res(r, res);
}
void orv_rm_snapshot_list_per_chunk_fast_res_rpc_v1_free(void *r)
{
    orv_rm_snapshot_list_per_chunk_fast_rpc_res_v1_t_free(in<orv_rm_snapshot_list_per_chunk_fast_rpc_res_v1_t>(r));
}
void orv_rm_snapshot_list_per_chunk_fast_res_rpc_v2_free(void *r) { orv_rm_snapshot_list_per_chunk_fast_res_rpc_v1_free(r); }
void orv_rm_snapshot_list_per_chunk_fast_res_rpc_v3_free(void *r)
{
    orv_rm_snapshot_list_per_chunk_fast_rpc_res_v3_t_free(in<orv_rm_snapshot_list_per_chunk_fast_rpc_res_v3_t>(r));
}

/* ---- vsmdb_get_mgr_addrs -------------------------------------------------------- */

orv_status_t orv_rm_vsmdb_get_mgr_addrs_args_to_rpc_v1(void *a, void *r)
{
    auto *args = in<orv_rm_vsmdb_get_mgr_addrs_args_t>(a);
    auto *rpc = in<orv_rm_vsmdb_get_mgr_addrs_rpc_args_v1_t>(r);
    rpc->mgr_id = args->mgr_id;
    rpc->flags = args->flags;
    return ORV_OK;
}
// Versions 2 and 3 add nothing to the arguments; what differs between the versions is the reply,
// which is why each has its own result hook below.
orv_status_t orv_rm_vsmdb_get_mgr_addrs_args_to_rpc_v2(void *a, void *r) { return orv_rm_vsmdb_get_mgr_addrs_args_to_rpc_v1(a, r); }
orv_status_t orv_rm_vsmdb_get_mgr_addrs_args_to_rpc_v3(void *a, void *r) { return orv_rm_vsmdb_get_mgr_addrs_args_to_rpc_v1(a, r); }
orv_status_t orv_rm_vsmdb_get_mgr_addrs_rpc_v1_to_res(void *r, void *res)
{
    return vsmdb_to_res(in<orv_rm_vsmdb_get_mgr_addrs_rpc_res_v1_t>(r), in<orv_rm_vsmdb_get_mgr_addrs_res_t>(res));
}
// Same body as version 1 but another wire type, which settles both the address converter used and
// whether mgr_flags is copied.
orv_status_t orv_rm_vsmdb_get_mgr_addrs_rpc_v2_to_res(void *r, void *res)
{
    return vsmdb_to_res(in<orv_rm_vsmdb_get_mgr_addrs_rpc_res_v2_t>(r), in<orv_rm_vsmdb_get_mgr_addrs_res_t>(res));
}
orv_status_t orv_rm_vsmdb_get_mgr_addrs_rpc_v3_to_res(void *r, void *res)
{
    return vsmdb_to_res(in<orv_rm_vsmdb_get_mgr_addrs_rpc_res_v3_t>(r), in<orv_rm_vsmdb_get_mgr_addrs_res_t>(res));
}
void orv_rm_vsmdb_get_mgr_addrs_res_rpc_v1_free(void *r) { orv_rm_vsmdb_get_mgr_addrs_rpc_res_v1_t_free(in<orv_rm_vsmdb_get_mgr_addrs_rpc_res_v1_t>(r)); }
void orv_rm_vsmdb_get_mgr_addrs_res_rpc_v2_free(void *r) { orv_rm_vsmdb_get_mgr_addrs_rpc_res_v2_t_free(in<orv_rm_vsmdb_get_mgr_addrs_rpc_res_v2_t>(r)); }
void orv_rm_vsmdb_get_mgr_addrs_res_rpc_v3_free(void *r) { orv_rm_vsmdb_get_mgr_addrs_rpc_res_v3_t_free(in<orv_rm_vsmdb_get_mgr_addrs_rpc_res_v3_t>(r)); }

/* ---- get_active_mgrs_per_chunk_fast, get_mgrs_per_chunk_fast ------------------- */

orv_status_t orv_rm_mgrs_per_chunk_fast_args_to_rpc_v1(void *a, void *r)
{
    // Serves get_mgrs as well as get_active_mgrs although it casts to the latter's record: the
    // profile table registers it for both, so their wire arguments must stay identical in layout.
    auto *args = in<orv_rm_mgrs_per_chunk_fast_args_t>(a);
    auto *rpc = in<orv_rm_get_active_mgrs_per_chunk_fast_rpc_args_v1_t>(r);
    rpc->mgr_type = args->mgr_type;
    rpc->cookie = args->cookie;
    rpc->db_serial = args->db_serial;
    return ORV_OK;
}
orv_status_t orv_rm_mgrs_per_chunk_fast_rpc_v1_to_res(void *r, void *res)
{
    auto *w = in<orv_rm_get_active_mgrs_per_chunk_fast_rpc_res_v1_t>(r);
    auto *out = in<orv_rm_mgrs_per_chunk_fast_res_t>(res);
    out->version = 0;
    out->status = w->status;
    out->mgr_ids = nullptr;
    // The chunk fields are copied before the empty test below, so a chunk without ids still
    // delivers its cookie and end mark.
    out->count_returned = w->count_returned;
    out->end_of_list = w->end_of_list;
    out->cookie = w->cookie;
    out->db_serial = w->db_serial;
    if (w->mgr_ids.size == 0)
        return ORV_OK;
    orv_status_t rc = orv_mgr_id_array_to_list(&w->mgr_ids, &out->mgr_ids);
    // Nulls the pointer so that a failed conversion never exposes a partial list to the result's
    // free function.
    if (rc != ORV_OK)
        out->mgr_ids = nullptr;
    return rc;
}
// Registered for both manager-list calls, like the two hooks above, and bound to the same layout
// rule.
void orv_rm_mgrs_per_chunk_fast_res_rpc_v1_free(void *r)
{
    orv_rm_get_active_mgrs_per_chunk_fast_rpc_res_v1_t_free(in<orv_rm_get_active_mgrs_per_chunk_fast_rpc_res_v1_t>(r));
}

/* ---- brick_get_desired_ure_mode, realm_clientmode_get ---------------------------- */

orv_status_t orv_rm_brick_get_desired_ure_mode_args_to_rpc_v1(void *a, void *r)
{
    // Always copies the full size of the serial type, with no search for a terminator; both fields
    // must be at least that large.
    memcpy(in<orv_rm_brick_get_desired_ure_mode_rpc_args_v1_t>(r)->brick_serial,
           in<orv_rm_brick_get_desired_ure_mode_args_t>(a)->brick_serial, sizeof(orv_brick_serial_t));
    return ORV_OK;
}
// The reply holds plain values only, so there is no list to build, no way to fail and no free hook
// in the profile.
orv_status_t orv_rm_brick_get_desired_ure_mode_rpc_v1_to_res(void *r, void *res)
{
    auto *w = in<orv_rm_brick_get_desired_ure_mode_rpc_res_v1_t>(r);
    auto *out = in<orv_rm_brick_get_desired_ure_mode_res_t>(res);
    out->version = 0;
    out->status = w->status;
    out->ure_mode = w->ure_mode;
    return ORV_OK;
}
// The operation takes no arguments; the hook exists to fill its place in the profile and leaves
// the wire record untouched.
orv_status_t orv_rm_realm_clientmode_get_args_to_rpc_v1(void *, void *) { return ORV_OK; }
orv_status_t orv_rm_realm_clientmode_get_rpc_v1_to_res(void *r, void *res)
{
    auto *w = in<orv_rm_realm_clientmode_get_rpc_res_v1_t>(r);
    auto *out = in<orv_rm_realm_clientmode_get_res_t>(res);
    out->version = 0;
    out->status = w->status;
    out->clientmode = w->clientmode;
    return ORV_OK;
}
