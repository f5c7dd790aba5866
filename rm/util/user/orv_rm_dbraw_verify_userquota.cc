/* The verifier's userquota check: user-quota records, the realm and volume
 * defaults, and their agreement with their object group and volume. */
#include "common/orv_userquota.h"
#include "rm/common/orv_rm_types.h"
#include "rm/util/user/orv_rm_dbraw_verify.h"

namespace {

constexpr orv_status_t userquota_damaged = ORV_E_RM_UTIL_DB_DAMAGED;
// The largest value a signed 64-bit integer can hold; a limit equal to it is still accepted.
constexpr orv_uint64_t limit_max = 0x7fffffffffffffffull;
// Only the states that the rules below name; whether other states suit a key is decided by
// orv_userquota_state_assignment_valid.
constexpr orv_uint32_t state_disable = 1, state_inherit = 4;
constexpr orv_uint32_t userquota_r_snapshot = 2;
constexpr orv_volume_id_t realm_root = 1;

// The kind decides how far check goes: bad_key stops at once, realm_default stops before the
// object group lookup, and volume_default gets the extra comparison in defaults. other_key covers
// concrete ids and the user and group defaults inside an object group.
enum key_kind { bad_key, realm_default, volume_default, other_key };

// Sorts a key by its group id and identity without looking at the data. A zero grp_id is legal
// only for the realm defaults, so group 0 with a UID identity is bad_key, while group 0 with the
// unknown-volume identity is realm_default.
key_kind classify(const orv_userquota_key_t &k)
{
    const orv_identity_t &id = k.ident;
    // An unknown identity type marks a default record, and u.unknown then says what it is the
    // default for. That union member is meaningful only under this type.
    if (id.type == ORV_IDENTITY_TYPE_UNKNOWN) {
        const orv_uint32_t kind = id.u.unknown;
        // The range test relies on the numeric order of the ORV_IDENTITY_UNKNOWN constants, with
        // USER lowest and VOLUME highest.
        if (k.grp_id == 0)
            return kind >= ORV_IDENTITY_UNKNOWN_USER && kind <= ORV_IDENTITY_UNKNOWN_VOLUME ? realm_default : bad_key;
        if (kind == ORV_IDENTITY_UNKNOWN_VOLUME)
            return volume_default;
        return kind == ORV_IDENTITY_UNKNOWN_USER || kind == ORV_IDENTITY_UNKNOWN_GROUP ? other_key : bad_key;
    }
    // A concrete identity needs an object group, and its type must lie in the inclusive range from
    // UID to ORV_GID, so this too depends on the order of the enum.
    return k.grp_id != 0 && id.type >= ORV_IDENTITY_TYPE_UID && id.type <= ORV_IDENTITY_TYPE_ORV_GID ? other_key
                                                                                                    : bad_key;
}

// Carries the logging arguments and the running result across the entries. It is an aggregate
// filled by position, so the first four members must keep their order.
struct quota_check {
    const char *progname;
    orv_log_prio_t priority;
    int log_flags;
    const orv_rm_dbraw_set_t *set;
    orv_status_t result = ORV_OK;
    // Three buffers, because one message in defaults prints three flag sets and each needs its own
    // storage until orv_log has run.
    char b1[128] = {}, b2[128] = {}, b3[128] = {};

    // Result is never set back to ORV_OK, so one finding anywhere decides the return value.
    void found() { result = userquota_damaged; }
    void check(const orv_rm_dbraw_userquota_entry_t *e, orv_uint32_t n);
    void defaults(const orv_rm_dbraw_userquota_entry_t *e, const orv_rmm_ogroupdb_entry_t &g,
                  const orv_rmm_volume_db_entry_t &v);
};

// Compares a volume default with the copies of its flags and state kept in the object group and
// the volume. The caller must have resolved both records first, as they are taken by reference.
void quota_check::defaults(const orv_rm_dbraw_userquota_entry_t *e, const orv_rmm_ogroupdb_entry_t &g,
                           const orv_rmm_volume_db_entry_t &v)
{
    const orv_userquota_key_t &k = e->key;
    const orv_rmm_userquota_db_entry_t &d = e->data;
    // The realm root volume may not have any flags in its default record. This is separate from
    // the agreement test below: matching non-zero flags in all three places still fail here.
    if (g.vol_id == realm_root && d.userquota_flags != 0) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_userquota: userquotadb entry 0x~08x:~i (volume default) has an ogroupdb entry that "
                "references volume ~u (first) with unexpected userquota_flags 0x~lx(%s): ~E\n",
                progname, (unsigned)k.grp_id, &k.ident, (unsigned)g.vol_id, (orv_uint64_t)d.userquota_flags,
                orv_userquota_flags_set_to_string(d.userquota_flags, b1, sizeof(b1)), userquota_damaged);
        found();
    }
    // Comparing the quota record with both others is enough, since two values equal to a third are
    // equal to each other. Flags 0, 0 and 1 give one report that shows all three.
    if (d.userquota_flags != g.userquota_flags || d.userquota_flags != v.userquota_flags) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_userquota: userquotadb entry 0x~08x:~i volume ~u flags mismatch; "
                "userquota=0x~lx(%s) ogroup=0x~lx(%s) volume=0x~lx(%s): ~E\n",
                progname, (unsigned)k.grp_id, &k.ident, (unsigned)g.vol_id, (orv_uint64_t)d.userquota_flags,
                orv_userquota_flags_set_to_string(d.userquota_flags, b1, sizeof(b1)), (orv_uint64_t)g.userquota_flags,
                orv_userquota_flags_set_to_string(g.userquota_flags, b2, sizeof(b2)), (orv_uint64_t)v.userquota_flags,
                orv_userquota_flags_set_to_string(v.userquota_flags, b3, sizeof(b3)), userquota_damaged);
        found();
    }
    if (d.userquota_state != g.userquota_state || d.userquota_state != v.userquota_state) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_userquota: userquotadb entry 0x~08x:~i volume ~u state mismatch; userquota=~u(%s) "
                "ogroup=~u(%s) volume=~u(%s): ~E\n",
                progname, (unsigned)k.grp_id, &k.ident, (unsigned)g.vol_id, (unsigned)d.userquota_state,
                orv_userquota_state_to_string(d.userquota_state), (unsigned)g.userquota_state,
                orv_userquota_state_to_string(g.userquota_state), (unsigned)v.userquota_state,
                orv_userquota_state_to_string(v.userquota_state), userquota_damaged);
        found();
    }
}

// Runs the checks from the record alone to those that need its object group and then its volume.
// It returns early only where the following steps have nothing to work on; other findings let it
// continue. The number n serves only to name an entry whose key is bad.
void quota_check::check(const orv_rm_dbraw_userquota_entry_t *e, orv_uint32_t n)
{
    const orv_userquota_key_t &k = e->key;
    const orv_rmm_userquota_db_entry_t &d = e->data;
    const key_kind kind = classify(k);
    // Later steps print the key and use grp_id for a lookup, neither of which makes sense for a
    // key that could not be classified.
    if (kind == bad_key) {
        orv_log(priority, log_flags, "%s: dbraw_verify_userquota: userquotadb entry #~u has a bad key: ~E\n", progname,
                (unsigned)n, userquota_damaged);
        found();
        return;
    }
    // Pairs each limit with its name so that one loop can test them and say which one is too
    // large. Each limit is judged alone; soft and hard values are not compared.
    const struct {
        const char *name;
        orv_uint64_t value;
    } limits[] = {
        {"soft_quota_bytes", d.limits.soft_quota_bytes},
        {"hard_quota_bytes", d.limits.hard_quota_bytes},
        {"soft_quota_files", d.limits.soft_quota_files},
        {"hard_quota_files", d.limits.hard_quota_files},
    };
    for (const auto &l : limits) {
        if (l.value <= limit_max)
            continue;
        orv_log(priority, log_flags,
                "%s: dbraw_verify_userquota: userquotadb entry 0x~08x:~i has %s ~lu which exceeds ~lu: ~E\n", progname,
                (unsigned)k.grp_id, &k.ident, l.name, l.value, limit_max, userquota_damaged);
        found();
    }
    // State 0 is rejected here explicitly, so acceptance does not depend on how the helper treats
    // it.
    if (d.userquota_state == 0 || !orv_userquota_state_assignment_valid(&k, d.userquota_state)) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_userquota: userquotadb entry 0x~08x:~i has invalid state ~u(%s): ~E\n", progname,
                (unsigned)k.grp_id, &k.ident, (unsigned)d.userquota_state,
                orv_userquota_state_to_string(d.userquota_state), userquota_damaged);
        found();
    }
    // A realm default belongs to no object group, its grp_id being 0, so it must return before the
    // lookup below. It has nothing above it to inherit from and may not carry flags.
    if (kind == realm_default) {
        if (d.userquota_state == state_inherit) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_userquota: userquotadb entry 0x~08x:~i (realm default) has invalid state ~u(%s): "
                    "~E\n",
                    progname, (unsigned)k.grp_id, &k.ident, (unsigned)d.userquota_state,
                    orv_userquota_state_to_string(d.userquota_state), userquota_damaged);
            found();
        }
        if (d.userquota_flags != 0) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_userquota: userquotadb entry 0x~08x:~i (realm default) has invalid flags "
                    "0x~lx(%s): ~E\n",
                    progname, (unsigned)k.grp_id, &k.ident, (orv_uint64_t)d.userquota_flags,
                    orv_userquota_flags_set_to_string(d.userquota_flags, b1, sizeof(b1)), userquota_damaged);
            found();
        }
        return;
    }
    // From here grp_id is non-zero, because classify accepts 0 only for realm defaults.
    const orv_rm_dbraw_ogroup_entry_t *ge = dbraw_verify_lookup_ogroup(set, k.grp_id);
    // Without the object group there is no vol_id, so neither the volume nor the serials can be
    // checked.
    if (ge == nullptr) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_userquota: userquotadb entry 0x~08x:~i does not have a corresponding ogroupdb entry: "
                "~E\n",
                progname, (unsigned)k.grp_id, &k.ident, userquota_damaged);
        found();
        return;
    }
    const orv_rmm_ogroupdb_entry_t &g = ge->data;
    // These two tests look at the object group's own quota fields, not at the record's: a snapshot
    // group must have quotas disabled and no flags. A finding here does not stop the checks that
    // follow.
    if (g.reason == userquota_r_snapshot) {
        const char *rn = orv_rm_ogroup_reason_to_string(g.reason);
        if (g.userquota_state != state_disable) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_ogroup: ogroup 0x~08x has reason ~u(%s) snapshot_id ~T and non-disable "
                    "userquota_state ~u(%s): ~E\n",
                    progname, (unsigned)ge->key, (unsigned)g.reason, rn, &g.snapshot_id, (unsigned)g.userquota_state,
                    orv_userquota_state_to_string(g.userquota_state), userquota_damaged);
            found();
        }
        if (g.userquota_flags != 0) {
            orv_log(priority, log_flags,
                    "%s: dbraw_verify_ogroup: ogroup 0x~08x has reason ~u(%s) snapshot_id ~T and unexpected "
                    "userquota_flags 0x~lx(%s): ~E\n",
                    progname, (unsigned)ge->key, (unsigned)g.reason, rn, &g.snapshot_id,
                    (orv_uint64_t)g.userquota_flags,
                    orv_userquota_flags_set_to_string(g.userquota_flags, b1, sizeof(b1)), userquota_damaged);
            found();
        }
    }
    // The quota record does not name its volume directly; it is reached through the object group's
    // vol_id.
    const orv_rm_dbraw_volume_entry_t *ve = dbraw_verify_lookup_volume(set, g.vol_id);
    if (ve == nullptr) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_userquota: userquotadb entry 0x~08x:~i has an ogroupdb entry that references volume "
                "~u which does not exist: ~E\n",
                progname, (unsigned)k.grp_id, &k.ident, (unsigned)g.vol_id, userquota_damaged);
        found();
        return;
    }
    const orv_rmm_volume_db_entry_t &v = ve->data;
    // Only the volume default has to mirror the settings of group and volume; records for single
    // identities may differ from them.
    if (kind == volume_default)
        defaults(e, g, v);
    // Group and volume must hold the same modification serial, and the quota record may be older
    // but not newer. With group and volume at 9, a record at 7 passes and one at 10 fails; group 8
    // with volume 9 fails whatever the record holds.
    const orv_uint64_t qs = dbraw_verify_serial_value(d.userquota_mod_db_serial),
                       gs = dbraw_verify_serial_value(g.userquota_mod_db_serial),
                       vs = dbraw_verify_serial_value(v.userquota_mod_db_serial);
    if (gs != vs || qs > vs) {
        orv_log(priority, log_flags,
                "%s: dbraw_verify_userquota: userquotadb entry 0x~08x:~i volume ~u db_serial check failed; "
                "userquota=~lu ogroup=~lu volume=~lu: ~E\n",
                progname, (unsigned)k.grp_id, &k.ident, (unsigned)g.vol_id, qs, gs, vs, userquota_damaged);
        found();
    }
}

} // namespace

orv_status_t dbraw_verify_userquota(const char *progname, orv_log_prio_t priority, int log_flags,
                                    orv_rm_dbraw_set_t *set)
{
    quota_check c{progname, priority, log_flags, set};
    // Incremented before each call, so the entry numbers in the log start at 1.
    orv_uint32_t n = 0;
    for (auto *e = (const orv_rm_dbraw_userquota_entry_t *)set->db[ORV_RM_DB_ID_USERQUOTA].entries; e != nullptr;
         e = e->next)
        c.check(e, ++n);
    return c.result;
}
