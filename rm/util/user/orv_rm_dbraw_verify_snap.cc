/* The verifier's snapshot check: snapshots, their names and their maps. */
#include "common/orv_convert.h"
#include "rm/common/orv_rm_types.h"
#include "rm/util/user/orv_rm_dbraw_verify.h"

namespace {

constexpr orv_status_t snap_damaged = ORV_E_RM_UTIL_DB_DAMAGED;
// Set while the snapshot's map may still be incomplete; it suspends the count checks at the end of
// the loop.
constexpr orv_uint32_t f_in_progress = 0x2;

} // namespace

// Checks each snapshot on its own, apart from looking up object groups in the set. All findings
// are logged and the walk continues; result only ever moves from ORV_OK to damaged.
orv_status_t dbraw_verify_snap(const char *progname, orv_log_prio_t priority, int log_flags, orv_rm_dbraw_set_t *set)
{
    orv_status_t result = ORV_OK;
    for (auto *e = (const orv_rm_dbraw_snap_entry_t *)set->db[ORV_RM_DB_ID_SNAP].entries; e != nullptr; e = e->next) {
        const orv_snapshot_id_t *key = &e->key;
        const orv_rmm_snap_db_entry_t &d = e->data;
        // The id is stored both as the key and inside the data, and both parts of the timestamp
        // must agree. Equal seconds with nanoseconds 5 and 6 is a mismatch.
        if (d.snapshot_id.ts_sec != key->ts_sec || d.snapshot_id.ts_nsec != key->ts_nsec) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_snap: snapshot ~T has snapshot_id in data ~T (mismatch): ~E\n", progname, key,
                    &d.snapshot_id, snap_damaged);
            result = snap_damaged;
        }
        if (!orv_convert_is_valid_unicode_string(d.name, sizeof(d.name), 64, nullptr, 0)) {
            orv_log(priority, log_flags, "%s: dbraw_verify_snap: snapshot ~T has invalid name: ~E\n", progname, key,
                    snap_damaged);
            result = snap_damaged;
        }
        // Unlike the name, the description may be left unset, hence the variant that also accepts
        // zero.
        if (!orv_convert_is_valid_or_zero_unicode_string(d.description, sizeof(d.description))) {
            orv_log(priority, log_flags, "%s: dbraw_verify_snap: snapshot ~T has invalid description: ~E\n", progname,
                    key, snap_damaged);
            result = snap_damaged;
        }
        if (!orv_convert_is_valid_flagset_32(d.flags, orv_snapshot_flags_conv_table)) {
            orv_log(priority, log_flags, "%s: dbraw_verify_snap: snapshot ~T has bad flags 0x~lx: ~E\n", progname, key,
                    (orv_uint64_t)d.flags, snap_damaged);
            result = snap_damaged;
        }
        // Recounted from the map itself, to be compared with the stored snapshot_map_valid_cnt
        // below.
        orv_uint32_t valid = 0;
        const orv_rpc_arrdim_t size = d.snapshot_map.size;
        for (orv_rpc_arrdim_t i = 0; i < size; i++) {
            const orv_rmm_snap_db_map_entry_t &m = d.snapshot_map.data[i];
            // Only entries with status 0 count as valid and need an existing object group. The
            // entry is counted before the lookup, so a missing group does not also cause a count
            // mismatch.
            if (m.status == 0) {
                valid++;
                if (dbraw_verify_lookup_ogroup(set, m.snapshot_obj_id.grp_id) == nullptr) {
                    orv_log(priority, log_flags,
                            "%s: dbraw_verify_snap: snapshot ~T map[~u] lists ogroup 0x~08x, which is not found: ~E\n",
                            progname, key, (unsigned)i, (unsigned)m.snapshot_obj_id.grp_id, snap_damaged);
                    result = snap_damaged;
                }
            }
            // Starting at i + 1 compares each pair once and never an entry with itself. Entries
            // are compared whatever their status. If map[0], map[1] and map[2] share a volume,
            // three pairs are logged: 0 and 1, 0 and 2, 1 and 2.
            for (orv_rpc_arrdim_t j = i + 1; j < size; j++) {
                if (d.snapshot_map.data[j].vol_id != m.vol_id)
                    continue;
                orv_log(priority, log_flags,
                        "%s: dbraw_verify_snap: snapshot ~T map[~u] and map[~u], both list vol ~u: ~E\n", progname, key,
                        (unsigned)i, (unsigned)j, (unsigned)m.vol_id, snap_damaged);
                result = snap_damaged;
            }
        }
        // Has to stay after the checks above, which also apply to snapshots in progress, and
        // before the count checks, which do not.
        if (d.flags & f_in_progress)
            continue;
        if (d.snapshot_map_valid_cnt != valid) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_snap: snapshot ~T has snapshot_map_valid_cnt ~u, but counted ~u: ~E\n", progname,
                    key, (unsigned)d.snapshot_map_valid_cnt, (unsigned)valid, snap_damaged);
            result = snap_damaged;
        }
        // A stored count of 0 with no valid entries passes the comparison above, yet a finished
        // snapshot must have at least one valid entry, so it is still damaged.
        if (valid == 0) {
            orv_log(priority, log_flags, "%s: dbraw_verify_snap: snapshot ~T has snapshot_map_valid_cnt ~u (no valid entries)\n",
                    progname, key, 0u);
            result = snap_damaged;
        }
    }
    return result;
}
