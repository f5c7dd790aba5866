/* The verifier's ogroup check: every object group by its keep reason and
 * its creation reason, against volumes, vsms, bricksets and snapshots. */
#include "common/orv_mgr_parse.h"
#include "rm/common/orv_rm_types.h"
#include "rm/util/user/orv_rm_dbraw_verify.h"

namespace {

constexpr orv_status_t ogroup_damaged = ORV_E_RM_UTIL_DB_DAMAGED;
constexpr orv_mgr_type_t ogroup_kind_sm = 2;
// Both reason fields use these numbers but accept different ones. The keep reason may be 0, 1, 2
// or 4, the creation reason 1, 2 or 7, and anything else is reported as invalid.
constexpr orv_uint32_t r_donotkeep = 0, r_live = 1, r_snapshot = 2, r_creating = 4, r_orphan = 7;

const char *reason_name(orv_uint32_t r) { return orv_rm_ogroup_reason_to_string(r); }

// Carries the log settings, the set and the running status, so the helper methods need only the
// group id and its record. It lives for one run of dbraw_verify_ogroup.
struct ogroup_check {
    const char *progname;
    orv_log_prio_t priority;
    int log_flags;
    const orv_rm_dbraw_set_t *set;
    orv_status_t result;

    // Replaces whatever status was there, including one left by a failed serial set read, and
    // nothing sets it back to ORV_OK.
    void found() { result = ogroup_damaged; }
    void no_volume(orv_uint32_t g, const orv_rmm_ogroupdb_entry_t &d);
    void kept(orv_uint32_t g, const orv_rmm_ogroupdb_entry_t &d);
    void snapshot(orv_uint32_t g, const orv_rmm_ogroupdb_entry_t &d);
};

// Reports a group that ought to belong to a volume but has vol_id 0. Used for the live, snapshot
// and creating reasons; only this and the common checks apply to a group being created.
void ogroup_check::no_volume(orv_uint32_t g, const orv_rmm_ogroupdb_entry_t &d)
{
    if (d.vol_id != 0)
        return;
    orv_log(priority, log_flags, "%s: dbraw_verify_ogroup: ogroup 0x~08x has reason ~u(%s) but vol_id ~u: ~E\n",
            progname, (unsigned)g, (unsigned)d.reason, reason_name(d.reason), (unsigned)d.vol_id, ogroup_damaged);
    found();
}

// Handles the live and snapshot reasons, which share the manager, volume and brickset rules and
// part ways at the snapshot id. Most findings do not stop it, so one group can be reported several
// times.
void ogroup_check::kept(orv_uint32_t g, const orv_rmm_ogroupdb_entry_t &d)
{
    const char *rn = reason_name(d.reason);
    // Does not end the check when vol_id is 0: the volume lookup below still runs with it and can
    // add a not-found finding.
    no_volume(g, d);
    // The type is tested before the lookup, so an id of another kind is reported as such and not
    // as a missing vsm.
    if (orv_mgr_id_type(d.sm_mgr_id) == ogroup_kind_sm) {
        if (dbraw_verify_lookup_vsm(set, d.sm_mgr_id) == nullptr) {
            orv_log(
                priority, log_flags,
                "%s: dbraw_verify_ogroup: ogroup 0x~08x has reason ~u(%s) but sm_mgr_id ~M which is not found: ~E\n",
                progname, (unsigned)g, (unsigned)d.reason, rn, &d.sm_mgr_id, ogroup_damaged);
            found();
        }
    } else {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_ogroup: ogroup 0x~08x has reason ~u(%s) but non-SM sm_mgr_id ~M: ~E\n", progname,
                (unsigned)g, (unsigned)d.reason, rn, &d.sm_mgr_id, ogroup_damaged);
        found();
    }
    const orv_rm_dbraw_volume_entry_t *v = dbraw_verify_lookup_volume(set, d.vol_id);
    if (v == nullptr) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_ogroup: ogroup 0x~08x has reason ~u(%s) volume ~u which is not found: ~E\n", progname,
                (unsigned)g, (unsigned)d.reason, rn, (unsigned)d.vol_id, ogroup_damaged);
        found();
    } else {
        // Two conditions have to agree: the group is live, and the volume names it as its own
        // group. For a volume whose volume_ogroup_id is 0x10, group 0x10 must be live and group
        // 0x11 must not be. A live 0x11 is a finding, and so is a 0x10 kept for a snapshot.
        if ((d.reason == r_live) != (v->data.volume_ogroup_id == g)) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_ogroup: ogroup 0x~08x has reason ~u(%s) volume ~u, but that volume has "
                    "volume_ogroup_id 0x~08x: ~E\n",
                    progname, (unsigned)g, (unsigned)d.reason, rn, (unsigned)d.vol_id,
                    (unsigned)v->data.volume_ogroup_id, ogroup_damaged);
            found();
        }
        // The brickset is stored in both the group and its volume, and the two copies must match.
        if (v->data.set_id != d.ogroup_brickset_id) {
            orv_log(
                priority, log_flags,
                "%s: dbraw_verify_ogroup: ogroup 0x~08x has reason ~u(%s) brickset_id ~u volume ~u, but that volume "
                "has brickset_id ~u: ~E\n",
                progname, (unsigned)g, (unsigned)d.reason, rn, (unsigned)d.ogroup_brickset_id, (unsigned)d.vol_id,
                (unsigned)v->data.set_id, ogroup_damaged);
            found();
        }
    }
    // Both parts must be zero for the id to mean no snapshot; zero seconds with some nanoseconds
    // is a real id.
    const bool zero_snapshot = d.snapshot_id.ts_sec == 0 && d.snapshot_id.ts_nsec == 0;
    // A live group must not name a snapshot. The return keeps it away from the snapshot lookup,
    // which applies only to groups kept for one.
    if (d.reason == r_live) {
        if (!zero_snapshot) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_ogroup: ogroup 0x~08x has reason ~u(%s) and non-zero snapshot_id ~T: ~E\n",
                    progname, (unsigned)g, (unsigned)d.reason, rn, &d.snapshot_id, ogroup_damaged);
            found();
        }
        return;
    }
    // A zero id is reported, yet the lookup in snapshot() still follows and can report it again as
    // not found.
    if (zero_snapshot) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_ogroup: ogroup 0x~08x has reason ~u(%s) but snapshot_id ~T: ~E\n", progname,
                (unsigned)g, (unsigned)d.reason, rn, &d.snapshot_id, ogroup_damaged);
        found();
    }
    snapshot(g, d);
}

// Follows the group's snapshot id to the snapshot record and requires its map to list this group
// under the same volume.
void ogroup_check::snapshot(orv_uint32_t g, const orv_rmm_ogroupdb_entry_t &d)
{
    const char *rn = reason_name(d.reason);
    const orv_rm_dbraw_snap_entry_t *s = dbraw_verify_lookup_snap(set, &d.snapshot_id);
    if (s == nullptr) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_ogroup: ogroup 0x~08x has reason ~u(%s) snapshot_id ~T which is not found: ~E\n",
                progname, (unsigned)g, (unsigned)d.reason, rn, &d.snapshot_id, ogroup_damaged);
        found();
        return;
    }
    // The first map entry with this group id settles the matter, whether or not its volume agrees,
    // and later entries for the same group are not examined.
    for (orv_rpc_arrdim_t i = 0; i < s->data.snapshot_map.size; i++) {
        const orv_rmm_snap_db_map_entry_t &m = s->data.snapshot_map.data[i];
        if (m.snapshot_obj_id.grp_id != g)
            continue;
        if (m.vol_id != d.vol_id) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_ogroup: ogroup 0x~08x has reason ~u(%s) volume ~u snapshot ~T, but the snapshot "
                    "map entry has vol ~u: ~E\n",
                    progname, (unsigned)g, (unsigned)d.reason, rn, (unsigned)d.vol_id, &d.snapshot_id,
                    (unsigned)m.vol_id, ogroup_damaged);
            found();
        }
        return;
    }
    // Reached only when no map entry has this group id, which includes an empty map.
    orv_log(priority, log_flags,
            "%s: dbraw_verify_ogroup: ogroup 0x~08x has reason ~u(%s) volume ~u snapshot ~T but is not found in the "
            "snapshot map: ~E\n",
            progname, (unsigned)g, (unsigned)d.reason, rn, (unsigned)d.vol_id, &d.snapshot_id, ogroup_damaged);
    found();
}

} // namespace

orv_status_t dbraw_verify_ogroup(const char *progname, orv_log_prio_t priority, int log_flags,
                                 orv_rm_dbraw_set_t *set)
{
    orv_rm_db_serial_set_t serials;
    // Initialised by position, so the values must stay in the order in which the struct declares
    // its members. The last one makes the status of the serial set read the starting result.
    ogroup_check c{progname, priority, log_flags, set,
                   dbraw_verify_read_db_serial_set(progname, priority, log_flags, set, &serials)};
    // Has to be saved before the loop: the first finding changes c.result, and it would then no
    // longer tell whether the serials were read.
    const bool have_serials = c.result == ORV_OK;
    for (auto *e = (const orv_rm_dbraw_ogroup_entry_t *)set->db[ORV_RM_DB_ID_OGROUP].entries; e != nullptr;
         e = e->next) {
        const orv_uint32_t g = e->key;
        const orv_rmm_ogroupdb_entry_t &d = e->data;
        const char *rn = reason_name(d.reason);
        // An orphan belongs to no volume and is not to be kept, so its keep reason must be 0 and
        // its vol_id 0. Each of the two is reported separately.
        if (d.creation_reason == r_orphan) {
            if (d.reason != r_donotkeep) {
                orv_log(priority, log_flags,
                        "%s: dbraw_verify_ogroup: ogroup 0x~08x has creation_reason ~u(%s) but reason ~u(%s): ~E\n",
                        progname, (unsigned)g, (unsigned)d.creation_reason, reason_name(d.creation_reason),
                        (unsigned)d.reason, rn, ogroup_damaged);
                c.found();
            }
            if (d.vol_id != 0) {
                orv_log(priority, log_flags,
                        "%s: dbraw_verify_ogroup: ogroup 0x~08x has creation_reason ~u(%s) but vol_id ~u: ~E\n",
                        progname, (unsigned)g, (unsigned)d.creation_reason, reason_name(d.creation_reason),
                        (unsigned)d.vol_id, ogroup_damaged);
                c.found();
            }
        } else if (d.creation_reason != r_live && d.creation_reason != r_snapshot) {
            orv_log(priority, log_flags, "%s: dbraw_verify_ogroup: ogroup 0x~08x has invalid creation_reason ~u: ~E\n",
                    progname, (unsigned)g, (unsigned)d.creation_reason, ogroup_damaged);
            c.found();
        }
        // The creation reason has been dealt with above, and this chain judges the keep reason
        // independently. A group with both fields wrong is therefore reported for both.
        if (d.reason == r_live || d.reason == r_snapshot) {
            c.kept(g, d);
        } else if (d.reason == r_creating) {
            c.no_volume(g, d);
        } else if (d.reason == r_donotkeep) {
            // A group not to be kept must still name the volume it came from, unless it was
            // created as an orphan. The orphan case is left out because the rule above demands
            // vol_id 0 for it.
            if (d.vol_id == 0 && d.creation_reason != r_orphan) {
                orv_log(priority, log_flags,
                        "%s: dbraw_verify_ogroup: ogroup 0x~08x has reason ~u(%s) creation_reason ~u(%s) but vol_id "
                        "~u: ~E\n",
                        progname, (unsigned)g, (unsigned)d.reason, rn, (unsigned)d.creation_reason,
                        reason_name(d.creation_reason), (unsigned)d.vol_id, ogroup_damaged);
                c.found();
            }
        } else {
            orv_log(priority, log_flags, "%s: dbraw_verify_ogroup: ogroup 0x~08x has invalid reason ~u: ~E\n", progname,
                    (unsigned)g, (unsigned)d.reason, ogroup_damaged);
            c.found();
        }
        // Applies whatever the reasons are. Brickset 0 is still looked up afterwards, so it can
        // also be reported as not found.
        if (d.ogroup_brickset_id == 0) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_ogroup: ogroup 0x~08x has reason ~u(%s) vol_id ~u but brickset_id ~u: ~E\n",
                    progname, (unsigned)g, (unsigned)d.reason, rn, (unsigned)d.vol_id, (unsigned)d.ogroup_brickset_id,
                    ogroup_damaged);
            c.found();
        }
        if (dbraw_verify_lookup_brickset(set, d.ogroup_brickset_id) == nullptr) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_ogroup: ogroup 0x~08x has reason ~u(%s) vol_id ~u but brickset_id ~u, but that "
                    "brickset is not found: ~E\n",
                    progname, (unsigned)g, (unsigned)d.reason, rn, (unsigned)d.vol_id, (unsigned)d.ogroup_brickset_id,
                    ogroup_damaged);
            c.found();
        }
        const orv_uint64_t serial = dbraw_verify_serial_value(d.userquota_mod_db_serial);
        // A group cannot carry a userquotadb serial later than that database's own: with the
        // database at 40, a group at 40 passes and one at 41 is a finding. Without have_serials, a
        // failed read would leave zeros to compare with, and every group with a nonzero serial
        // would be reported.
        if (have_serials && serial > dbraw_verify_serial_value(serials.userquotadb_serial)) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_ogroup: ogroup 0x~08x has reason ~u(%s) userquotadb_serial ~lu, but userquotadb "
                    "has serial ~lu\n",
                    progname, (unsigned)g, (unsigned)d.reason, rn, serial,
                    dbraw_verify_serial_value(serials.userquotadb_serial));
            c.found();
        }
    }
    // ORV_OK only if the serial set was read and no group gave a finding. If the read failed and
    // nothing else was found, the status of that read is returned.
    return c.result;
}
