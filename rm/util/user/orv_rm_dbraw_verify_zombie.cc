/* The verifier's zombie check: every zombie against its brick, volume,
 * object group and brickset, the realm data generation and the serial set. */
#include "common/orv_brick.h"
#include "common/orv_convert.h"
#include "common/orv_volume.h"
#include "rm/common/orv_rm_types.h"
#include "rm/util/user/orv_rm_dbraw_verify.h"

namespace {

constexpr orv_status_t zombie_damaged = ORV_E_RM_UTIL_DB_DAMAGED;
// Action bits that can be combined, within limits: 0x3 is allowed, while 0x4 has to stand alone.
constexpr orv_uint32_t a_recon = 0x1, a_stale_comp = 0x2, a_stale_ogroups = 0x4;
constexpr orv_uint32_t zf_draining = 0x1;
constexpr orv_uint32_t brick_f_activated = 0x4000;
constexpr orv_uint8_t brick_dead = 9;
constexpr orv_uint64_t vol_f_creating = 0x2000000, vol_f_deleting = 0x4000000;
// The first two are ogroup reasons and the third is a recon failure reason. The value for no
// failure is 1, so a zeroed recon_failure_reason does not count as none.
constexpr orv_uint32_t zombie_r_live = 1, zombie_r_creating = 4, failure_none = 1;

// State for one run over the zombies. check() resolves the brick, volume and ogroup, then hands
// the entry to generations(), action_rules() and, if the brick exists, brick_rules(). Each of them
// logs and goes on, so one bad zombie can produce several messages. The object is initialized by
// position, so the member order must match the initializer in dbraw_verify_zombie.
struct zombie_check {
    const char *progname;
    orv_log_prio_t priority;
    int log_flags;
    const orv_rm_dbraw_set_t *set;
    orv_status_t result;
    // False when the realm data generation could not be read; datagen then has no meaning and the
    // comparisons against it are skipped.
    bool have_datagen;
    orv_uint64_t datagen;
    // Null when the serial set could not be read. Otherwise it points at a local of
    // dbraw_verify_zombie, which has to outlive this object.
    const orv_rm_db_serial_set_t *serials;
    // Scratch space for the messages, reused by each one. Two strings built in the same buffer
    // must not appear in one log call.
    char actions_buf[128], flags_buf[448];

    // Replaces any read error kept in result, so damage is what the caller gets once some has been
    // found.
    void found() { result = zombie_damaged; }
    // The text lives in actions_buf and lasts until the next call, so use it at most once per
    // message.
    const char *actions(orv_uint32_t a) { return orv_zombie_actions_set_to_string(a, actions_buf, sizeof(actions_buf)); }
    void check(const orv_rm_dbraw_zombie_entry_t *z);
    void generations(const orv_zombie_id_t *k, const orv_rmm_zombie_db_entry_t &d);
    void action_rules(const orv_zombie_id_t *k, const orv_rmm_zombie_db_entry_t &d);
    void brick_rules(const orv_zombie_id_t *k, const orv_rmm_zombie_db_entry_t &d, const orv_rm_dbraw_brick_entry_t *b);
};

// Checks that a zombie's generations and serials are in order: joined before died, and neither
// beyond the current value for the realm or the zombiedb.
void zombie_check::generations(const orv_zombie_id_t *k, const orv_rmm_zombie_db_entry_t &d)
{
    const orv_uint32_t a = d.zombie_actions;
    // Zero is not a usable generation for joining. It is tested apart from the upper bound so that
    // it is caught even without a realm generation.
    if (d.data_generation_joined == 0) {
        orv_log(priority, log_flags, "%s: dbraw_verify_zombie: zombie ~z has invalid data_generation_joined ~lu: ~E\n",
                progname, k, (orv_uint64_t)d.data_generation_joined, zombie_damaged);
        found();
    } else if (have_datagen && d.data_generation_joined > datagen) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_zombie: zombie ~z has data_generation_joined ~lu, but found hocdb data_generation "
                "~lu: ~E\n",
                progname, k, (orv_uint64_t)d.data_generation_joined, datagen, zombie_damaged);
        found();
    }
    // RECON requires a died generation, STALE_OGROUPS permits one, and STALE_COMP alone forbids
    // it. With died at 5, actions 0x2 is damage but 0x4 passes; with died at 0, 0x1 is damage
    // while 0x2 and 0x4 pass.
    const bool died_needed = (a & a_recon) != 0, died_allowed = (a & (a_recon | a_stale_ogroups)) != 0;
    if ((died_needed && d.data_generation_died == 0) || (!died_allowed && d.data_generation_died != 0)) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_zombie: zombie ~z with actions 0x~lx(%s) has invalid data_generation_died ~lu: ~E "
                "(line %d)\n",
                progname, k, (orv_uint64_t)a, actions(a), (orv_uint64_t)d.data_generation_died, zombie_damaged,
                __LINE__);
        found();
    }
    // The order is strict, so joined 7 and died 7 is damage. A RECON zombie with died 0 gets this
    // message as well as the one above, because no unsigned value is below 0; the line number
    // tells them apart.
    if ((a & a_recon) && d.data_generation_joined >= d.data_generation_died) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_zombie: zombie ~z with actions 0x~lx(%s) has data_generation_joined ~lu >= "
                "data_generation_died ~lu: ~E (line %d)\n",
                progname, k, (orv_uint64_t)a, actions(a), (orv_uint64_t)d.data_generation_joined,
                (orv_uint64_t)d.data_generation_died, zombie_damaged, __LINE__);
        found();
    }
    // Needs no test for an unset value, since a died generation of 0 can never exceed datagen.
    if (have_datagen && d.data_generation_died > datagen) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_zombie: zombie ~z has data_generation_died ~lu, but found hocdb data_generation ~lu: "
                "~E\n",
                progname, k, (orv_uint64_t)d.data_generation_died, datagen, zombie_damaged);
        found();
    }
    const orv_uint64_t died = dbraw_verify_serial_value(d.db_serial_died), serial = dbraw_verify_serial_value(d.db_serial);
    // Both serials are bounded by the same zombiedb serial; reaching it is fine, passing it is
    // not.
    if (serials != nullptr) {
        const orv_uint64_t cur = dbraw_verify_serial_value(serials->zombiedb_serial);
        if (died > cur) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_zombie: zombie ~z has db_serial_died ~lu, but db_serial_set.zombiedb_serial is "
                    "~lu: ~E\n",
                    progname, k, died, cur, zombie_damaged);
            found();
        }
        if (serial > cur) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_zombie: zombie ~z has db_serial ~lu, but db_serial_set.zombiedb_serial is ~lu: "
                    "~E\n",
                    progname, k, serial, cur, zombie_damaged);
            found();
        }
    }
    // This compares two fields of the same entry, so it runs even without the serial set. Equal
    // values are accepted.
    if (serial < died) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_zombie: zombie ~z has db_serial ~lu, but db_serial_died is ~lu: ~E\n", progname, k,
                serial, died, zombie_damaged);
        found();
    }
}

// Rules that depend on the action bits and the recon failure reason alone, with no other database
// involved.
void zombie_check::action_rules(const orv_zombie_id_t *k, const orv_rmm_zombie_db_entry_t &d)
{
    const orv_uint32_t a = d.zombie_actions;
    // A zombie must have at least one action, so 0 is refused separately from bits the table does
    // not know.
    if (a == 0 || !orv_convert_is_valid_flagset_32(a, orv_zombie_actions_conv_table)) {
        orv_log(priority, log_flags, "%s: dbraw_verify_zombie: found zombie ~z with bad actions 0x~lx: ~E\n", progname,
                k, (orv_uint64_t)a, zombie_damaged);
        found();
    }
    // STALE_OGROUPS excludes the other two actions: 0x5, 0x6 and 0x7 are reported here, while 0x3
    // is not.
    if ((a & a_stale_ogroups) && (a & (a_recon | a_stale_comp))) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_zombie: found zombie ~z with illegal action combination 0x~lx(%s) (STALE_OGROUPS "
                "with RECON|STALE_COMP): ~E\n",
                progname, k, (orv_uint64_t)a, actions(a), zombie_damaged);
        found();
    }
    // A failure reason makes sense only for a zombie that has RECON; without it the field must be
    // exactly 1.
    if (!(a & a_recon) && d.recon_failure_reason != failure_none) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_zombie: found zombie ~z with illegal actions 0x~lx(%s) (no RECON) but "
                "recon_failure_reason ~u(%s): ~E\n",
                progname, k, (orv_uint64_t)a, actions(a), (unsigned)d.recon_failure_reason,
                orv_zombie_recon_failure_reason_to_string(d.recon_failure_reason), zombie_damaged);
        found();
    }
    // Runs whatever the actions are, so a RECON zombie, which may hold a reason other than 1, is
    // still limited to those in the table.
    if (!orv_convert_is_valid_32(d.recon_failure_reason, orv_zombie_recon_failure_reason_conv_table)) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_zombie: found zombie ~z with bad recon_failure_reason 0x~lx: ~E\n", progname, k,
                (orv_uint64_t)d.recon_failure_reason, zombie_damaged);
        found();
    }
}

// Compares the actions with the state of the zombie's brick. The caller must have found the brick,
// as b is dereferenced at once.
void zombie_check::brick_rules(const orv_zombie_id_t *k, const orv_rmm_zombie_db_entry_t &d,
                               const orv_rm_dbraw_brick_entry_t *b)
{
    const orv_uint32_t a = d.zombie_actions;
    const bool activated = (b->data.brick_flags & brick_f_activated) != 0;
    const bool dead = b->data.brick_state == brick_dead;
    const char *state_name = orv_brick_state_to_string(b->data.brick_state);
    if (!activated) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_zombie: found zombie ~z with actions 0x~lx(%s) whose brick is not activated: ~E\n",
                progname, k, (orv_uint64_t)a, actions(a), zombie_damaged);
        found();
    }
    // RECON is allowed only on a dead brick. The reverse does not hold: a dead brick may have a
    // zombie with one of the other actions instead.
    if ((a & a_recon) && !dead) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_zombie: found zombie ~z with actions 0x~lx(%s) whose brick is in non-dead state "
                "~u(%s): ~E\n",
                progname, k, (orv_uint64_t)a, actions(a), (unsigned)b->data.brick_state, state_name, zombie_damaged);
        found();
    }
    // RECON justifies a zombie only on a dead brick; on any other it takes STALE_COMP or
    // STALE_OGROUPS. For a live activated brick, actions 0x1 fails both this test and the one
    // above, while 0x3 fails only the one above.
    const orv_uint32_t needed = dead ? a_recon | a_stale_comp | a_stale_ogroups : a_stale_comp | a_stale_ogroups;
    // Limited to activated bricks, since one that is not has already been reported.
    if (activated && !(a & needed)) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_zombie: found zombie ~z with actions 0x~lx(%s) whose brick is activated in state "
                "~u(%s): ~E\n",
                progname, k, (orv_uint64_t)a, actions(a), (unsigned)b->data.brick_state, state_name, zombie_damaged);
        found();
    }
    // The brick and the volume must both be in the brickset the zombie names; check() makes the
    // matching comparison for the volume.
    if (d.zombie_brickset_id != b->data.set_id) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_zombie: found zombie ~z with brickset_id ~u but brick %s has brickset_id ~u: ~E\n",
                progname, k, (unsigned)d.zombie_brickset_id, (const char *)b->key, (unsigned)b->data.set_id,
                zombie_damaged);
        found();
    }
}

// Checks one zombie against the other databases. A failed lookup is reported and skips only the
// tests that need that record, so the rest of the entry is still examined.
void zombie_check::check(const orv_rm_dbraw_zombie_entry_t *z)
{
    const orv_zombie_id_t *k = &z->key;
    const orv_rmm_zombie_db_entry_t &d = z->data;
    const char *serial = (const char *)k->dataserial; /* terminated: checked by the caller */
    const orv_rm_dbraw_brick_entry_t *b = dbraw_verify_lookup_brick(set, &k->dataserial);
    if (b == nullptr) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_zombie: found zombie ~z with dataserial %s, which does not exist in brickdb: ~E\n",
                progname, k, serial, zombie_damaged);
        found();
    }
    const orv_rm_dbraw_volume_entry_t *v = dbraw_verify_lookup_volume(set, k->vol_id);
    if (v == nullptr) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_zombie: found zombie ~z with volume ~u, which does not exist in volumedb: ~E\n",
                progname, k, (unsigned)k->vol_id, zombie_damaged);
        found();
    }
    const orv_rm_dbraw_ogroup_entry_t *g = dbraw_verify_lookup_ogroup(set, d.live_ogroup_id);
    if (g == nullptr) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_zombie: found zombie ~z with ogroup 0x~08x, which does not exist in ogroupdb: ~E\n",
                progname, k, (unsigned)d.live_ogroup_id, zombie_damaged);
        found();
    } else {
        // While the volume is being created its zombies must point at an ogroup with reason 4,
        // otherwise reason 1. A missing volume is treated like a finished one, so reason 1 is
        // expected then too.
        const orv_uint32_t want = v != nullptr && (v->data.flags & vol_f_creating) ? zombie_r_creating : zombie_r_live;
        if (g->data.reason != want) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_zombie: found zombie ~z with ogroup 0x~08x, but that ogroup has reason ~u(%s): "
                    "~E\n",
                    progname, k, (unsigned)d.live_ogroup_id, (unsigned)g->data.reason,
                    orv_rm_ogroup_reason_to_string(g->data.reason), zombie_damaged);
            found();
        }
    }
    if (!orv_convert_is_valid_flagset_32(d.zombie_flags, orv_zombie_flags_conv_table)) {
        orv_log(priority, log_flags, "%s: dbraw_verify_zombie: found zombie ~z with bad flags 0x~lx: ~E\n", progname, k,
                (orv_uint64_t)d.zombie_flags, zombie_damaged);
        found();
    }
    if (dbraw_verify_lookup_brickset(set, d.zombie_brickset_id) == nullptr) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_zombie: found zombie ~z with brickset ~u, which does not exist in bricksetdb: ~E\n",
                progname, k, (unsigned)d.zombie_brickset_id, zombie_damaged);
        found();
    }
    // These two read only the zombie's own entry and the values held in this object, so they run
    // even if each lookup above failed.
    generations(k, d);
    action_rules(k, d);
    if (b != nullptr)
        brick_rules(k, d, b);
    const orv_uint32_t a = d.zombie_actions;
    if (v != nullptr) {
        // A volume marked for deletion must have no zombies left.
        if (v->data.flags & vol_f_deleting) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_zombie: found zombie ~z whose volume contains unexpected flags 0x~lx(%s): ~E\n",
                    progname, k, (orv_uint64_t)v->data.flags,
                    orv_volume_flags_set_to_string(v->data.flags, flags_buf, sizeof(flags_buf)), zombie_damaged);
            found();
        }
        // Together with the same test in brick_rules, this puts zombie, brick and volume in a
        // single brickset.
        if (d.zombie_brickset_id != v->data.set_id) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_zombie: found zombie ~z with brickset_id ~u but volume ~u has brickset_id ~u: "
                    "~E\n",
                    progname, k, (unsigned)d.zombie_brickset_id, (unsigned)k->vol_id, (unsigned)v->data.set_id,
                    zombie_damaged);
            found();
        }
    }
    // Draining is meaningful only alongside RECON. The message needs two flag strings at once,
    // which works because they are built in separate buffers.
    if ((d.zombie_flags & zf_draining) && !(a & a_recon)) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_zombie: found zombie ~z with flags 0x~lx(%s) actions 0x~lx(%s); the draining flag is "
                "present but the recon action is not: ~E\n",
                progname, k, (orv_uint64_t)d.zombie_flags,
                orv_zombie_flags_set_to_string(d.zombie_flags, flags_buf, sizeof(flags_buf)), (orv_uint64_t)a,
                actions(a), zombie_damaged);
        found();
    }
    // Broader than the similar test in action_rules: it trips on any other bit, not just the two
    // named ones. 0x5 is reported by both, 0xc only by this one.
    if ((a & a_stale_ogroups) && (a & ~a_stale_ogroups)) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_zombie: found zombie ~z with illegal actions combination 0x~lx(%s): ~E\n", progname,
                k, (orv_uint64_t)a, actions(a), zombie_damaged);
        found();
    }
}

} // namespace

// Reads the realm data generation and the serial set once, then walks the zombie list. If either
// read fails, the tests that depend on it are left out and the others still run.
orv_status_t dbraw_verify_zombie(const char *progname, orv_log_prio_t priority, int log_flags,
                                 orv_rm_dbraw_set_t *set)
{
    orv_status_t datagen_st = ORV_OK;
    orv_uint64_t datagen = 0;
    dbraw_verify_read_realm_datagen(progname, priority, log_flags, set, &datagen, &datagen_st);
    // Declared before the checker, which keeps a pointer to it for the whole loop.
    orv_rm_db_serial_set_t serials;
    const orv_status_t serial_st = dbraw_verify_read_db_serial_set(progname, priority, log_flags, set, &serials);
    // The status of the generation read is the starting result, so that failure is returned if
    // nothing else is recorded.
    zombie_check c{progname, priority, log_flags, set, datagen_st, datagen_st == ORV_OK, datagen,
                   serial_st == ORV_OK ? &serials : nullptr, {}, {}};
    // The serial read's status has to be added separately, because the starting result is already
    // taken by the generation read.
    orv_rm_dbraw_verify_report(&c.result, serial_st);
    orv_uint32_t n = 0;
    for (auto *z = (const orv_rm_dbraw_zombie_entry_t *)set->db[ORV_RM_DB_ID_ZOMBIE].entries; z != nullptr;
         z = z->next) {
        // Counted before the serial test, so the number in the message is the entry's position in
        // the list, starting at 1 and including skipped entries.
        n++;
        // check() prints the serial with %s and looks bricks up by it, so an entry without a
        // terminated, non-empty one must not get that far. The message gives the position instead
        // of the key.
        if (!orv_convert_valid_ascii_string((const char *)z->key.dataserial, 1, sizeof(z->key.dataserial))) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_zombie: found zombie #~u with bad dataserial (non-string): ~E\n", progname,
                    (unsigned)n, zombie_damaged);
            c.found();
            // Skips this zombie altogether, including tests that do not involve the serial; the
            // walk goes on with the next one.
            continue;
        }
        c.check(z);
    }
    return c.result;
}
