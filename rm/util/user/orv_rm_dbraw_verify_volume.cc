/* The verifier's volume and volpath checks: every volume's state, flags,
 * managers, object group, layout and path, and every path's volume. */
#include "common/orv_convert.h"
#include "common/orv_mgr_parse.h"
#include "common/orv_volume.h"
#include "rm/common/orv_rm_common.h"
#include "rm/common/orv_rm_types.h"
#include "rm/util/user/orv_rm_dbraw_verify.h"

namespace {

constexpr orv_status_t volume_damaged = ORV_E_RM_UTIL_DB_DAMAGED;
// Manager type required of a volume's fm_mgr_id.
constexpr orv_mgr_type_t kind_fm = 4;
constexpr orv_volume_id_t volume_realm_root = 1;
// State and flags record creation and deletion separately; the checks below use these states
// together with f_creating and f_deleting.
constexpr orv_uint32_t state_creating = 1, state_deleting = 2;
constexpr orv_uint32_t reason_live = 1;
// Bits of the volume's flags that the rules below test one by one; whether a bit is known at all
// is tested against orv_volume_flags_table.
constexpr orv_uint64_t f_fsrc_mandatory = 0x40, f_read_only = 0x800, f_recon_running = 0x4000,
                       f_fsrc_running = 0x10000, f_creating = 0x2000000, f_deleting = 0x4000000;

/* Flags that are legal only with fsrc_mandatory, in the order reported. */
constexpr struct {
    // Each entry holds a single bit, and the name is printed as it stands. A volume that breaks
    // the rule for two entries gets two reports.
    orv_uint64_t flag;
    const char *name;
} needs_mandatory[] = {
    {0x40000, "F_FSRC_FM_LOGS_LOST"}, {0x80000, "F_FSRC_SM_LOGS_LOST"},      {0x100, "F_FSRC_FAILED"},
    {0x400, "F_FSRC_RESCUE"},         {0x40000000, "F_RECOVERY_SAFETY_SCRUB"}, {0x2000, "F_FSRC_VERIFY_PARITY"},
};

// Shared state for the checks of one run over the volumes. It is an aggregate that
// dbraw_verify_volume fills by position, so the order of members matters, and result starts with
// the outcome of reading the serials.
struct volume_check {
    const char *progname;
    orv_log_prio_t priority;
    int log_flags;
    const orv_rm_dbraw_set_t *set;
    orv_status_t result;
    // One buffer, overwritten by each call to flag_names. A log statement may therefore call
    // flag_names only once; two calls would print the same text twice.
    char names[448];

    // Overwrites whatever status was there, including an earlier failure to read the serials.
    void found() { result = volume_damaged; }
    const char *flag_names(orv_uint64_t f) { return orv_volume_flags_set_to_string(f, names, sizeof(names)); }
    void fields(orv_volume_id_t n, const orv_rmm_volume_db_entry_t &d);
    void root_object(orv_volume_id_t n, const orv_rmm_volume_db_entry_t &d);
    void live(orv_volume_id_t n, const orv_rmm_volume_db_entry_t &d, const orv_rm_db_serial_set_t *serials);
};

// Checks that apply to a volume in every state, including deletion. None of them returns early, so
// a single bad record can produce several log lines.
void volume_check::fields(orv_volume_id_t n, const orv_rmm_volume_db_entry_t &d)
{
    if (n == 0) {
        orv_log(priority, log_flags, "%s: dbraw_verify_volume: volume ~u has illegal vol_id: ~E\n", progname,
                (unsigned)n, volume_damaged);
        found();
    }
    // State 0 is refused explicitly here, whereas for fm_state_prev below the table alone decides.
    if (d.state == 0 || !orv_convert_is_valid_32(d.state, orv_volume_state_table)) {
        orv_log(priority, log_flags, "%s: dbraw_verify_volume: volume ~u has illegal state ~u: ~E\n", progname,
                (unsigned)n, (unsigned)d.state, volume_damaged);
        found();
    }
    if (!orv_convert_is_valid_flagset_64(d.flags, orv_volume_flags_table)) {
        orv_log(priority, log_flags, "%s: dbraw_verify_volume: volume ~u has illegal flags 0x~lx: ~E\n", progname,
                (unsigned)n, (orv_uint64_t)d.flags, volume_damaged);
        found();
    }
    if (!orv_rm_volume_name_a_is_valid(&d.pathname)) {
        orv_log(priority, log_flags, "%s: dbraw_verify_volume: volume ~u has illegal pathname: ~E\n", progname,
                (unsigned)n, volume_damaged);
        found();
    }
    // A volume being deleted may outlive its brickset, so the lookup is required only while
    // f_deleting is clear.
    if (!(d.flags & f_deleting) && dbraw_verify_lookup_brickset(set, d.set_id) == nullptr) {
        orv_log(priority, log_flags, "%s: dbraw_verify_volume: volume ~u has brickset ~u, which is not found: ~E\n",
                progname, (unsigned)n, (unsigned)d.set_id, volume_damaged);
        found();
    }
    if (!orv_convert_is_valid_flagset_64(d.volume_actions, orv_volume_actions_table)) {
        orv_log(priority, log_flags, "%s: dbraw_verify_volume: volume ~u has illegal volume_actions 0x~lx: ~E\n",
                progname, (unsigned)n, (orv_uint64_t)d.volume_actions, volume_damaged);
        found();
    }
    if (!orv_convert_is_valid_32(d.fm_state_prev, orv_volume_state_table)) {
        orv_log(priority, log_flags, "%s: dbraw_verify_volume: volume ~u has illegal fm_state_prev ~u: ~E\n", progname,
                (unsigned)n, (unsigned)d.fm_state_prev, volume_damaged);
        found();
    }
    if (!orv_convert_is_valid_flagset_64(d.fm_flags_prev, orv_volume_flags_table)) {
        orv_log(priority, log_flags, "%s: dbraw_verify_volume: volume ~u has illegal fm_flags_prev 0x~lx: ~E\n",
                progname, (unsigned)n, (orv_uint64_t)d.fm_flags_prev, volume_damaged);
        found();
    }
    // The type test and the lookup after it are independent: an id of the wrong type that is also
    // unknown is reported twice. Unlike a shelf's agent, the manager is mandatory, so an id of 0
    // is not exempted.
    if (orv_mgr_id_type(d.fm_mgr_id) != kind_fm) {
        orv_log(priority, log_flags, "%s: dbraw_verify_volume: volume ~u has illegal fm_mgr_id ~M: ~E\n", progname,
                (unsigned)n, &d.fm_mgr_id, volume_damaged);
        found();
    }
    if (dbraw_verify_lookup_vsm(set, d.fm_mgr_id) == nullptr) {
        orv_log(priority, log_flags, "%s: dbraw_verify_volume: volume ~u has FM ~M, which is not found: ~E\n", progname,
                (unsigned)n, &d.fm_mgr_id, volume_damaged);
        found();
    }
    // A running recon must record the generation of the manager that runs it; 0 means none. The
    // next test asks the same of fsrc.
    if ((d.flags & f_recon_running) && d.recon_sm_mgr_generation == 0) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_volume: volume ~u has flags 0x~lx(%s) which includes RECON_RUNNING, but "
                "recon_sm_mgr_generation is ~lu: ~E\n",
                progname, (unsigned)n, (orv_uint64_t)d.flags, flag_names(d.flags),
                (orv_uint64_t)d.recon_sm_mgr_generation, volume_damaged);
        found();
    }
    if ((d.flags & f_fsrc_running) && d.fsrc_fm_mgr_generation == 0) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_volume: volume ~u has flags 0x~lx(%s) which includes FSRC_RUNNING, but "
                "fsrc_fm_mgr_generation is ~lu: ~E\n",
                progname, (unsigned)n, (orv_uint64_t)d.flags, flag_names(d.flags),
                (orv_uint64_t)d.fsrc_fm_mgr_generation, volume_damaged);
        found();
    }
    // The two generations exclude each other, whatever the flags say. Together with the two tests
    // above, this means that a volume with both running flags always fails: either a generation is
    // 0 and its own test reports it, or both are set and this one does.
    if (d.fsrc_fm_mgr_generation != 0 && d.recon_sm_mgr_generation != 0) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_volume: volume ~u has fsrc_fm_mgr_generation ~lu and recon_sm_mgr_generation ~lu "
                "(both non-NULL): ~E\n",
                progname, (unsigned)n, (orv_uint64_t)d.fsrc_fm_mgr_generation, (orv_uint64_t)d.recon_sm_mgr_generation,
                volume_damaged);
        found();
    }
}

// Checks that the volume's object group and its root object fit together, and when the root object
// may still be absent. Several messages here are alike, so they print __LINE__ to tell which test
// failed.
void volume_check::root_object(orv_volume_id_t n, const orv_rmm_volume_db_entry_t &d)
{
    if (d.volume_ogroup_id == 0) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_volume: volume ~u has volume_ogroup_id 0x~08x root_obj_id ~I: ~E (line %d)\n",
                progname, (unsigned)n, (unsigned)d.volume_ogroup_id, &d.root_obj_id, volume_damaged, __LINE__);
        found();
    }
    // A zero group in root_obj_id means that there is no root object yet. If there is one, it must
    // live in the volume's own object group. If not, the volume needs both a creating or deleting
    // state and at least one of the two flags: state 1 with f_creating passes, state 1 with
    // neither flag is reported.
    if (d.root_obj_id.grp_id != 0) {
        if (d.root_obj_id.grp_id != d.volume_ogroup_id) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_volume: volume ~u has inconsistent volume_ogroup_id 0x~08x root_obj_id ~I: ~E "
                    "(line %d)\n",
                    progname, (unsigned)n, (unsigned)d.volume_ogroup_id, &d.root_obj_id, volume_damaged, __LINE__);
            found();
        }
    } else if (!((d.state == state_creating || d.state == state_deleting) && (d.flags & (f_creating | f_deleting)))) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_volume: volume ~u has state ~u(%s) flags 0x~lx(%s) volume_ogroup_id 0x~08x "
                "root_obj_id ~I: ~E (line %d)\n",
                progname, (unsigned)n, (unsigned)d.state, orv_volume_state_to_string(d.state), (orv_uint64_t)d.flags,
                flag_names(d.flags), (unsigned)d.volume_ogroup_id, &d.root_obj_id, volume_damaged, __LINE__);
        found();
    }
    // Tested apart from the root object, since the branch above is satisfied by either flag and
    // would let both through.
    if ((d.flags & f_creating) && (d.flags & f_deleting)) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_volume: volume ~u has state ~u(%s) flags 0x~lx(%s) which includes both F_CREATING "
                "and F_DELETING: ~E (line %d)\n",
                progname, (unsigned)n, (unsigned)d.state, orv_volume_state_to_string(d.state), (orv_uint64_t)d.flags,
                flag_names(d.flags), volume_damaged, __LINE__);
        found();
    }
}

// Checks for volumes whose state is not state_deleting; the caller filters out the others. A null
// serials pointer means that the current serials could not be read, and only the serial comparison
// is then left out.
void volume_check::live(orv_volume_id_t n, const orv_rmm_volume_db_entry_t &d, const orv_rm_db_serial_set_t *serials)
{
    // This is the flag, not the state: a volume can already be marked for deletion while its state
    // still says something else, and such volumes do reach this method.
    const bool deleting = (d.flags & f_deleting) != 0;
    // While either flag is set the object group may not exist yet or may already be gone, so it is
    // looked up only for settled volumes.
    if (!(d.flags & (f_creating | f_deleting))) {
        const orv_rm_dbraw_ogroup_entry_t *g = dbraw_verify_lookup_ogroup(set, d.volume_ogroup_id);
        if (g == nullptr) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_volume: volume ~u has volume_ogroup_id 0x~08x which does not exist: ~E (line "
                    "%d)\n",
                    progname, (unsigned)n, (unsigned)d.volume_ogroup_id, volume_damaged, __LINE__);
            found();
        } else {
            // Both the reason the group was created for and its present reason must be the live
            // one. They are tested separately, so a group created live but now used for something
            // else fails only the second test.
            if (g->data.creation_reason != reason_live) {
                orv_log(priority, log_flags,
                        "%s: dbraw_verify_volume: volume ~u has volume_ogroup_id 0x~08x which has creation_reason "
                        "~u(%s): ~E (line %d)\n",
                        progname, (unsigned)n, (unsigned)d.volume_ogroup_id, (unsigned)g->data.creation_reason,
                        orv_rm_ogroup_reason_to_string(g->data.creation_reason), volume_damaged, __LINE__);
                found();
            }
            if (g->data.reason != reason_live) {
                orv_log(priority, log_flags,
                        "%s: dbraw_verify_volume: volume ~u has volume_ogroup_id 0x~08x which has creation_reason "
                        "~u(%s): ~E (line %d)\n",
                        progname, (unsigned)n, (unsigned)d.volume_ogroup_id, (unsigned)g->data.reason,
                        orv_rm_ogroup_reason_to_string(g->data.reason), volume_damaged, __LINE__);
                found();
            }
        }
    }
    if (!orv_rm_volume_layout_type_valid_for_configdb(d.volume_layout_type)) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_volume: volume ~u has illegal volume_layout_type ~u(%s): ~E (line %d)\n", progname,
                (unsigned)n, (unsigned)d.volume_layout_type, orv_volume_layout_type_to_string(d.volume_layout_type),
                volume_damaged, __LINE__);
        found();
    }
    // A zero header type means that no default layout is stored, so there is nothing to validate.
    // Otherwise the header has to be valid in itself and suit volume_layout_type.
    if ((orv_uint8_t)d.volume_default_layout.type != 0) {
        orv_status_t st = orv_rm_volume_validate_agg_layout_hdr_and_type(&d.volume_default_layout,
                                                                          d.volume_layout_type);
        if (st != ORV_OK) {
            // The layout is turned into text only after a failure, as nothing but the message uses
            // it.
            char layout[1024];
            orv_volume_layout_hdr_to_string(&d.volume_default_layout, layout, sizeof(layout));
            // Passes on the validator's own status instead of volume_damaged, which is why this
            // branch does not call found. A later finding can still replace it.
            orv_rm_dbraw_verify_report(&result, st);
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_volume: volume ~u has volume_layout_type ~u(%s) default_layout %s which failed "
                    "validation: ~E (line %d)\n",
                    progname, (unsigned)n, (unsigned)d.volume_layout_type,
                    orv_volume_layout_type_to_string(d.volume_layout_type), layout, st, __LINE__);
        }
    }
    // One half of the link between volumes and paths; dbraw_verify_volpath checks the other
    // direction.
    if (dbraw_verify_lookup_volpath(set, n) == nullptr) {
        orv_log(priority, log_flags, "%s: dbraw_verify_volume: volume ~u has no corresponding volpathdb entry: ~E\n",
                progname, (unsigned)n, volume_damaged);
        found();
    }
    // With f_fsrc_mandatory set, every flag in the table is allowed and the loop is skipped.
    // Without it, flags 0x500 give two reports, one for 0x400 and one for 0x100, in table order.
    if (!(d.flags & f_fsrc_mandatory)) {
        for (const auto &m : needs_mandatory) {
            if (!(d.flags & m.flag))
                continue;
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_volume: volume ~u has flags 0x~lx(%s), which includes %s but not "
                    "F_FSRC_MANDATORY: ~E\n",
                    progname, (unsigned)n, (orv_uint64_t)d.flags, flag_names(d.flags), m.name, volume_damaged);
            found();
        }
    }
    // Other volumes may be read-only; only the realm root may not.
    if (n == volume_realm_root && (d.flags & f_read_only)) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_volume: realm root volume ~u has flags 0x~lx(%s), which is not legal for the realm "
                "root: ~E\n",
                progname, (unsigned)n, (orv_uint64_t)d.flags, flag_names(d.flags), volume_damaged);
        found();
    }
    // A volume cannot have been changed later than its database: with volumedb_serial at 12, a
    // volume at 12 passes and one at 13 is reported.
    const orv_uint64_t serial = dbraw_verify_serial_value(d.db_serial);
    if (serials != nullptr && serial > dbraw_verify_serial_value(serials->volumedb_serial)) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_volume: volume ~u has db_serial ~lu, but the cur volumedb_serial is ~lu: ~E\n",
                progname, (unsigned)n, serial, dbraw_verify_serial_value(serials->volumedb_serial), volume_damaged);
        found();
    }
    // Both ends are allowed, so 1 and 100 pass while 0 and 101 are reported.
    if (d.volume_recovery_priority < 1 || d.volume_recovery_priority > 100) {
        orv_log(priority, log_flags, "%s: dbraw_verify_volume: volume ~u has out-of-bounds recovery priority ~u: ~E\n",
                progname, (unsigned)n, (unsigned)d.volume_recovery_priority, volume_damaged);
        found();
    }
    // Zombies are allowed for a volume that is not being deleted, so the walk below is limited to
    // those with f_deleting.
    if (!deleting)
        return;
    // Zombies are searched linearly for this volume id, and each match is logged, so a deleting
    // volume with three zombies yields three lines.
    for (auto *z = (const orv_rm_dbraw_zombie_entry_t *)set->db[ORV_RM_DB_ID_ZOMBIE].entries; z != nullptr;
         z = z->next) {
        if (z->key.vol_id != n)
            continue;
        orv_log(priority, log_flags,
                "%s: dbraw_verify_volume: volume ~u has flags 0x~lx(%s) (which indicates deleting), but found zombie "
                "~z: ~E\n",
                progname, (unsigned)n, (orv_uint64_t)d.flags, flag_names(d.flags), &z->key, volume_damaged);
        found();
    }
}

} // namespace

// Runs fields and root_object on every volume, and live on those not yet in state_deleting. All
// findings gather in one volume_check, whose result is returned after the whole list has been
// walked.
orv_status_t dbraw_verify_volume(const char *progname, orv_log_prio_t priority, int log_flags,
                                 orv_rm_dbraw_set_t *set)
{
    // Must be declared before c, because it is filled in by the call inside c's initializer.
    orv_rm_db_serial_set_t serials;
    volume_check c{progname, priority, log_flags, set,
                   dbraw_verify_read_db_serial_set(progname, priority, log_flags, set, &serials), {}};
    // Read before the loop, since found replaces result. Taken later, a damaged first volume would
    // look like missing serials and switch off the serial check for the rest.
    const bool have_serials = c.result == ORV_OK;
    for (auto *e = (const orv_rm_dbraw_volume_entry_t *)set->db[ORV_RM_DB_ID_VOLUME].entries; e != nullptr;
         e = e->next) {
        c.fields(e->key, e->data);
        c.root_object(e->key, e->data);
        // A volume in state_deleting may already have lost its path or other records, so the rules
        // that need them are not applied.
        if (e->data.state != state_deleting)
            c.live(e->key, e->data, have_serials ? &serials : nullptr);
    }
    return c.result;
}

// Checks the paths against the volumes, the reverse of the lookup in live. No state is exempt
// here: a path left behind without a volume record is damaged even if the volume was deleted on
// purpose.
orv_status_t dbraw_verify_volpath(const char *progname, orv_log_prio_t priority, int log_flags,
                                  orv_rm_dbraw_set_t *set)
{
    orv_status_t result = ORV_OK;
    for (auto *e = (const orv_rm_dbraw_volpath_entry_t *)set->db[ORV_RM_DB_ID_VOLPATH].entries; e != nullptr;
         e = e->next) {
        const orv_volume_id_t n = e->key;
        if (dbraw_verify_lookup_volume(set, n) == nullptr) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_volpath: volpath for volume ~u has no corresponding volumedb entry: ~E\n",
                    progname, (unsigned)n, volume_damaged);
            result = volume_damaged;
        }
        const orv_uint32_t size = e->data.volume_path.size;
        // The realm root has no path of its own, so its size must be 0, and every other volume
        // needs a non-empty path. Volume 1 with size 0 passes; volume 7 with size 0 is reported,
        // as is volume 1 with size 4.
        if (n == volume_realm_root ? size != 0 : size == 0) {
            orv_log(priority, log_flags, "%s: dbraw_verify_volpath: volpath for volume ~u has unexpected size ~u: ~E\n",
                    progname, (unsigned)n, (unsigned)size, volume_damaged);
            result = volume_damaged;
        }
    }
    return result;
}
