/* The verifier's vsm check: managers and their controllers against bricks,
 * shelves, each other and the volumes that run on them. */
#include "common/orv_convert.h"
#include "common/orv_mgr_parse.h"
#include "common/orv_volume.h"
#include "rm/common/orv_rm_common.h"
#include "rm/common/orv_rm_types.h"
#include "rm/util/user/orv_rm_dbraw_verify.h"

namespace {

// This one status stands for each inconsistency found: it is printed in the damage messages and
// stored by found(), so the log and the return value agree.
constexpr orv_status_t vsm_damaged = ORV_E_RM_UTIL_DB_DAMAGED;
constexpr orv_mgr_type_t vsm_kind_sm = 2, vsm_kind_fm = 4, kind_mctrl = 11, vsm_kind_hagent = 13, kind_lm = 25;
// Address lists are compared only when the controller and its unit are both in this state.
constexpr orv_uint32_t vsm_active = 3;
// These two bits exclude each other, so mgr_flags with 0x60 set is reported. Either one alone
// obliges the volumes on that manager to carry a logs-lost flag.
constexpr orv_uint32_t mgr_f_corrupt = 0x20, mgr_f_corrupt_fsonly = 0x40;
// The flag a volume needs when its manager is marked corrupt: the first for managers of kind 4,
// the second for kind 2.
constexpr orv_uint64_t vol_f_fm_logs_lost = 0x40000, vol_f_sm_logs_lost = 0x80000;

typedef orv_rm_dbraw_vsm_entry_t vsm_t;

// The kinds that can share a base id for one volume. Kind 25 counts here, although
// flags_and_volumes walks the volumes only for kinds 2 and 4.
bool runs_on_kind(orv_mgr_type_t k) { return k == vsm_kind_sm || k == vsm_kind_fm || k == kind_lm; }

/* A volume runs on a manager when both ids are of a manager kind that
 * carries volumes and their low 56 bits agree. */
bool runs_on(orv_mgr_id_t fm, orv_mgr_id_t v)
{
    // The kind itself is not compared, so a volume whose fm_mgr_id has kind 4 also matches the
    // kind 2 manager with the same base. That is how a kind 2 manager finds its volumes, since a
    // volume entry is matched through fm_mgr_id alone.
    return runs_on_kind(orv_mgr_id_type(fm)) && runs_on_kind(orv_mgr_id_type(v)) &&
           (fm & ORV_MGR_ID_BASE_MASK) == (v & ORV_MGR_ID_BASE_MASK);
}

// State shared by the checks of one run. Each method takes one vsmdb entry, logs what is wrong
// with it and carries on where it can, so a single run reports many problems. The methods return
// nothing; the outcome gathers in result. dbraw_verify_vsm fills the members by position, so their
// order here must match its initializer.
struct vsm_check {
    const char *progname;
    orv_log_prio_t priority;
    int log_flags;
    const orv_rm_dbraw_set_t *set;
    orv_status_t result;

    // Overwrites whatever was there, so damage takes precedence over an earlier failure to read
    // the serial set.
    void found() { result = vsm_damaged; }
    void controller(const vsm_t *e);
    void shelf(const vsm_t *e);
    void log_locations(const vsm_t *e);
    void flags_and_volumes(const vsm_t *e, const orv_rm_db_serial_set_t *serials);
};

// Runs for entries of kind 11 only. It checks both directions of two links: the brick named by
// dataserial must list this controller, and each manager in mgr_units must name it as
// parent_active.
void vsm_check::controller(const vsm_t *e)
{
    const orv_mgr_id_t v = e->key;
    const orv_rmm_vsm_db_entry_t &d = e->data;
    // This test comes first because the serial is later printed with %s and used as a lookup key;
    // it must be a terminated string of at least one character within the field.
    if (!orv_convert_valid_ascii_string((const char *)d.dataserial, 1, sizeof(d.dataserial))) {
        orv_log(priority, log_flags, "%s: dbraw_verify_vsm: vsm ~M has invalid dataserial (non-string): ~E\n", progname,
                &v, vsm_damaged);
        // A bad serial rules out only the brick lookup; the mgr_units below are still checked.
        found();
    } else if (const orv_rm_dbraw_brick_entry_t *b = dbraw_verify_lookup_brick(set, &d.dataserial)) {
        // The search stops at the first match. A brick with an empty mgr_ids list leaves this
        // false and is reported with a count of 0. A serial that matches no brick gets no message
        // here.
        bool listed = false;
        for (orv_rpc_arrdim_t i = 0; i < b->data.mgr_ids.size && !listed; i++)
            listed = b->data.mgr_ids.data[i].mgr_id == v;
        if (!listed) {
            orv_log(
                priority, log_flags,
                "%s: dbraw_verify_vsm: vsm ~M has dataserial %s which does not list this MC among its ~u VSMs: ~E\n",
                progname, &v, (const char *)d.dataserial, (unsigned)b->data.mgr_ids.size, vsm_damaged);
            found();
        }
    }
    for (orv_rpc_arrdim_t i = 0; i < d.mgr_units.size; i++) {
        const orv_rm_vsm_unit_t &u = d.mgr_units.data[i];
        // The unit is looked up in the same vsmdb, so the copy of its state held by the controller
        // can be compared with the unit's own entry.
        const vsm_t *unit = dbraw_verify_lookup_vsm(set, u.mgr_id);
        if (unit == nullptr) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_vsm: vsm ~M has mgr_units[~u].mgr_id ~M which is not found: ~E\n", progname, &v,
                    (unsigned)i, &u.mgr_id, vsm_damaged);
            found();
            // Everything below reads through unit, so a missing one ends this round, while later
            // units still get their turn.
            continue;
        }
        // The back link must be the full id, kind included; equal base bits are not enough here.
        if (unit->data.parent_active != v) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_vsm: vsm ~M has mgr_units[~u].mgr_id ~M which lists parent_active ~M: ~E\n",
                    progname, &v, (unsigned)i, &u.mgr_id, &unit->data.parent_active, vsm_damaged);
            found();
        }
        // The state is stored twice, in the controller's unit list and in the unit's own entry,
        // and both copies must be equal. Whether the value itself is legal is tested per entry in
        // dbraw_verify_vsm.
        if (u.state != unit->data.state) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_vsm: vsm ~M has mgr_units[~u].mgr_id ~M with state ~u(%s), but that vsmdb entry "
                    "has state ~u(%s) (mismatch): ~E\n",
                    progname, &v, (unsigned)i, &u.mgr_id, (unsigned)u.state,
                    orv_rm_common_orv_rm_vsm_state_to_string(u.state), (unsigned)unit->data.state,
                    orv_rm_common_orv_rm_vsm_state_to_string(unit->data.state), vsm_damaged);
            found();
        }
        // Addresses have to agree only while both sides are in state 3. If either is in another
        // state, differing lists are accepted.
        if (d.state != vsm_active || unit->data.state != vsm_active)
            continue;
        char diff[1024] = "";
        int cmp = 0;
        // The return status tells whether the comparison could be made, and cmp tells its outcome,
        // so cmp counts only when st is ORV_OK. The text in diff is used just for the message.
        orv_status_t st = orv_net_addr_a_cmp_full(&d.addrs, &unit->data.addrs, &cmp, diff, sizeof(diff));
        if (st != ORV_OK) {
            // A comparison that fails is not proof of damage, so its own status goes to the report
            // helper instead of found().
            orv_rm_dbraw_verify_report(&result, st);
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_vsm: vsm ~M has mgr_units[~u].mgr_id ~M, cannot compare addr lists: ~E\n",
                    progname, &v, (unsigned)i, &u.mgr_id, st);
        } else if (cmp != 0) {
            // Guarantees a terminator before diff is printed with %s, whatever the comparison
            // wrote up to the end of the buffer.
            diff[sizeof(diff) - 1] = '\0';
            orv_log(
                priority, log_flags,
                "%s: dbraw_verify_vsm: vsm ~M has mgr_units[~u].mgr_id ~M that has a mismatched addr list (%s): ~E\n",
                progname, &v, (unsigned)i, &u.mgr_id, diff, vsm_damaged);
            found();
        }
    }
}

// Only managers of kind 13 belong to a real shelf; all others must hold the string "0". For kind
// 13 the link is checked both ways, from the manager to the shelf and back through hagent_mgr_id.
void vsm_check::shelf(const vsm_t *e)
{
    const orv_mgr_id_t v = e->key;
    const orv_rmm_vsm_db_entry_t &d = e->data;
    if (!orv_convert_valid_ascii_string((const char *)d.shelf_id, 1, sizeof(d.shelf_id))) {
        orv_log(priority, log_flags, "%s: dbraw_verify_vsm: vsm ~M has invalid shelf_id (non-string): ~E\n", progname,
                &v, vsm_damaged);
        found();
        // strcmp and %s below need a terminated string, so nothing more can be checked on this
        // entry's shelf.
        return;
    }
    const char *shelf_id = (const char *)d.shelf_id;
    if (orv_mgr_id_type(v) != vsm_kind_hagent) {
        // The placeholder is the one-character text "0", not an empty field; an empty string has
        // already failed the length minimum of 1 above.
        if (strcmp(shelf_id, "0") != 0) {
            orv_log(priority, log_flags, "%s: dbraw_verify_vsm: vsm ~M has shelf_id \"%s\": ~E\n", progname, &v,
                    shelf_id, vsm_damaged);
            found();
        }
        return;
    }
    const orv_rm_dbraw_shelf_entry_t *s = dbraw_verify_lookup_shelf(set, &d.shelf_id);
    if (s == nullptr) {
        orv_log(priority, log_flags, "%s: dbraw_verify_vsm: vsm ~M has shelf_id \"%s\" which is not found: ~E\n",
                progname, &v, shelf_id, vsm_damaged);
        found();
    } else if (s->data.hagent_mgr_id != v) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_vsm: vsm ~M has shelf_id \"%s\", but that shelf has hagent ~M: ~E\n", progname, &v,
                shelf_id, &s->data.hagent_mgr_id, vsm_damaged);
        found();
    }
}

// Up to three ids are accepted, each of kind 11 and none repeated. An empty list passes.
void vsm_check::log_locations(const vsm_t *e)
{
    /* The list ends at its first 0. */
    const orv_uint64_t *loc = e->data.log_locations.loc;
    // With { A, 0, B } the loop ends at the second slot and B is not looked at.
    for (int i = 0; i < 3 && loc[i] != 0; i++) {
        bool ok = orv_mgr_id_type(loc[i]) == kind_mctrl;
        // Comparing only with later slots covers each pair once. For { A, B, A }, slot 0 differs
        // from slot 1 but equals slot 2, so ok turns false in the first round.
        for (int j = i + 1; j < 3 && loc[j] != 0 && ok; j++)
            ok = loc[j] != loc[i];
        if (!ok) {
            orv_log(priority, log_flags, "%s: dbraw_verify_vsm: vsm ~M has invalid log_locations { ~M ~M ~M }: ~E\n",
                    progname, &e->key, &loc[0], &loc[1], &loc[2], vsm_damaged);
            found();
            // The message prints all three slots, so one report per entry is enough.
            return;
        }
    }
}

// Checks the entry's serial and flags, then its volume_count against the volumes that name it. A
// null serials means the set could not be read, and the serial comparison is skipped.
void vsm_check::flags_and_volumes(const vsm_t *e, const orv_rm_db_serial_set_t *serials)
{
    const orv_mgr_id_t v = e->key;
    const orv_mgr_type_t k = orv_mgr_id_type(v);
    const orv_rmm_vsm_db_entry_t &d = e->data;
    const orv_uint64_t serial = dbraw_verify_serial_value(d.db_serial);
    // An entry may be as new as the database serial but not newer: 12 against 12 passes, 13
    // against 12 is damage.
    if (serials != nullptr && serial > dbraw_verify_serial_value(serials->vsmdb_serial)) {
        orv_log(priority, log_flags, "%s: dbraw_verify_vsm: vsm ~M has db_serial ~lu, but vsmdb_serial is ~lu: ~E\n",
                progname, &v, serial, dbraw_verify_serial_value(serials->vsmdb_serial), vsm_damaged);
        found();
    }
    char mgr_names[160];
    if (!orv_convert_is_valid_flagset_32(d.mgr_flags, orv_rm_mgr_flags_conv_table)) {
        // Several messages about mgr_flags read alike, so the line number tells which test fired.
        orv_log(priority, log_flags, "%s: dbraw_verify_vsm: vsm ~M has illegal mgr_flags 0x~lx: ~E (line %d)\n",
                progname, &v, (orv_uint64_t)d.mgr_flags, vsm_damaged, __LINE__);
        found();
    }
    if ((d.mgr_flags & mgr_f_corrupt) && (d.mgr_flags & mgr_f_corrupt_fsonly)) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_vsm: vsm ~M has illegal mgr_flags combination 0x~lx(%s): ~E (line %d)\n", progname,
                &v, (orv_uint64_t)d.mgr_flags,
                orv_rm_mgr_flags_set_to_string(d.mgr_flags, mgr_names, sizeof(mgr_names)), vsm_damaged, __LINE__);
        found();
    }
    if (k == vsm_kind_sm || k == vsm_kind_fm) {
        // Chosen by the manager's kind, since a kind 2 and a kind 4 manager with the same base can
        // both match one volume, and each loss has its own flag.
        const orv_uint64_t needed = k == vsm_kind_fm ? vol_f_fm_logs_lost : vol_f_sm_logs_lost;
        orv_uint32_t count = 0;
        // The whole volume list is walked again for each manager of kind 2 or 4, so the cost grows
        // with managers times volumes.
        for (auto *vol = (const orv_rm_dbraw_volume_entry_t *)set->db[ORV_RM_DB_ID_VOLUME].entries; vol != nullptr;
             vol = vol->next) {
            if (!runs_on(vol->data.fm_mgr_id, v))
                continue;
            // Counted before the flag test, so a volume with a missing flag still belongs to the
            // total.
            count++;
            if ((d.mgr_flags & (mgr_f_corrupt | mgr_f_corrupt_fsonly)) && !(vol->data.flags & needed)) {
                // Two buffers, because both flag strings are arguments of the same log call and a
                // shared one would be overwritten.
                char vol_names[448], missing_name[448];
                orv_log(priority, log_flags,
                        "%s: dbraw_verify_vsm: vsm ~M has flags 0x~lx(%s), but volume ~u with fm_mgr_id ~M has flags "
                        "0x~lx(%s), which is missing 0x~lx(%s): ~E\n",
                        progname, &v, (orv_uint64_t)d.mgr_flags,
                        orv_rm_mgr_flags_set_to_string(d.mgr_flags, mgr_names, sizeof(mgr_names)), (unsigned)vol->key,
                        &vol->data.fm_mgr_id, (orv_uint64_t)vol->data.flags,
                        orv_volume_flags_set_to_string(vol->data.flags, vol_names, sizeof(vol_names)), needed,
                        orv_volume_flags_set_to_string(needed, missing_name, sizeof(missing_name)), vsm_damaged);
                found();
            }
        }
        if (k == vsm_kind_fm) {
            if (count != d.volume_count) {
                orv_log(priority, log_flags,
                        "%s: dbraw_verify_vsm: vsm ~M has volume_count ~u, but counted ~u volumes with this fm_mgr_id: "
                        "~E\n",
                        progname, &v, (unsigned)d.volume_count, (unsigned)count, vsm_damaged);
                found();
            }
            // Leaves before the final test, which demands a zero volume_count. Kind 2 falls
            // through to it: its volumes are checked for flags, but the count is kept on the kind
            // 4 entry alone.
            return;
        }
    }
    if (d.volume_count != 0) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_vsm: vsm ~M is not a filemanager, but it has volume_count ~u: ~E\n", progname, &v,
                (unsigned)d.volume_count, vsm_damaged);
        found();
    }
}

} // namespace

// Walks the vsmdb list once and runs the checks on each entry. Returns ORV_OK only if the serial
// set was read and no check recorded a problem.
orv_status_t dbraw_verify_vsm(const char *progname, orv_log_prio_t priority, int log_flags, orv_rm_dbraw_set_t *set)
{
    orv_rm_db_serial_set_t serials;
    // The status of the serial read becomes the starting result, so a failed read is still
    // returned when all entries pass.
    vsm_check c{progname, priority, log_flags, set,
                dbraw_verify_read_db_serial_set(progname, priority, log_flags, set, &serials)};
    // Must be taken before the loop: found() changes c.result, and testing it later would drop the
    // serial check for all entries after the first damaged one.
    const bool have_serials = c.result == ORV_OK;
    for (auto *e = (const vsm_t *)set->db[ORV_RM_DB_ID_VSM].entries; e != nullptr; e = e->next) {
        const orv_mgr_id_t v = e->key;
        const orv_mgr_type_t k = orv_mgr_id_type(v);
        const orv_rmm_vsm_db_entry_t &d = e->data;
        // A kind outside 1 to 31 is reported, yet the entry still goes through the remaining
        // checks.
        if (k < 1 || k > 31) {
            orv_log(priority, log_flags, "%s: dbraw_verify_vsm: vsm ~M has invalid mgr_id for vsmdb: ~E\n", progname,
                    &v, vsm_damaged);
            c.found();
        }
        if (!orv_convert_is_valid_16(d.mc_type, orv_mgr_controller_type_conv_table)) {
            orv_log(priority, log_flags, "%s: dbraw_verify_vsm: vsm ~M has invalid mc_type ~u: ~E\n", progname, &v,
                    (unsigned)d.mc_type, vsm_damaged);
            c.found();
        }
        if (!orv_convert_is_valid_32(d.state, orv_rm_common_rm_vsm_state_conv_table)) {
            orv_log(priority, log_flags, "%s: dbraw_verify_vsm: vsm ~M has invalid state ~u: ~E\n", progname, &v,
                    (unsigned)d.state, vsm_damaged);
            c.found();
        }
        if (k == kind_mctrl) {
            c.controller(e);
        } else if (d.mc_boot_epoch.ts_sec != 0 || d.mc_boot_epoch.ts_nsec != 0) {
            orv_log(priority, log_flags, "%s: dbraw_verify_vsm: vsm ~M has non-zero mc_boot_epoch ~T: ~E\n", progname,
                    &v, &d.mc_boot_epoch, vsm_damaged);
            c.found();
        }
        c.shelf(e);
        c.log_locations(e);
        c.flags_and_volumes(e, have_serials ? &serials : nullptr);
    }
    return c.result;
}
