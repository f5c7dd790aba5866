/* The verifier's checks of hocdb (serial set, data generation, keys,
 * version) and configdb (keys and the values with a known valid range). */
#include "common/orv_convert.h"
#include "rm/common/orv_rm_common.h"
#include "rm/common/orv_rm_type_helpers.h"
#include "rm/util/user/orv_rm_dbraw_verify.h"

namespace {

// The version entry must equal this number exactly, so a lower and a higher stored version are
// both findings.
constexpr orv_uint32_t rm_db_version = 5460;
// Size of the whole stored value, which bounds the scan for nonzero bytes after a 32-bit number.
constexpr orv_uint32_t value_size = sizeof(orv_rm_configdb_value_a);

orv_uint32_t value_u32(const orv_rm_dbraw_config_entry_t *e) { return dbraw_config_value_uint32(e); }

/* A 32-bit number: the value's bytes after the first four are zero. */
orv_bool_t dbraw_validate_configdb_uint32(const char *progname, orv_log_prio_t priority, int log_flags,
                                          const char *key, const orv_rm_dbraw_config_entry_t *e)
{
    // Starts after the four bytes that hold the number and stops at the first nonzero one, whose
    // offset is logged. A value of 50 is thus stored as 32 in hex followed by zeros only.
    for (orv_uint32_t i = 4; i < value_size; i++) {
        if (e->data.value[i] != 0) {
            orv_log(priority, log_flags,
                    "%s: dbraw_validate_configdb_uint32: configdb entry for \"%s\" has an invalid value (nonzero byte "
                    "at offset ~u): ~E\n",
                    progname, key, (unsigned)i, ORV_E_RM_UTIL_DB_DAMAGED);
            return ORV_FALSE;
        }
    }
    return ORV_TRUE;
}

// Prints the value as unsigned, so a negative number shows up large: -1 is logged as 4294967295.
void invalid_value(const char *progname, orv_log_prio_t priority, int log_flags, const char *key, orv_uint32_t v,
                   orv_status_t *result)
{
    orv_log(priority, log_flags, "%s: dbraw_verify_config: configdb entry \"%s\" has invalid value ~u: ~E\n", progname,
            key, (unsigned)v, ORV_E_RM_UTIL_DB_DAMAGED);
    *result = ORV_E_RM_UTIL_DB_DAMAGED;
}

} // namespace

orv_status_t dbraw_verify_hoc(const char *progname, orv_log_prio_t priority, int log_flags, orv_rm_dbraw_set_t *set)
{
    orv_status_t result = ORV_OK;
    orv_rm_db_serial_set_t serials;
    orv_status_t st = dbraw_verify_read_db_serial_set(progname, priority, log_flags, set, &serials);
    // The consistency check runs only on serials that were really read. After a failed read the
    // set is at best zeroed, and every database would then be reported for a zero change time on
    // top of the real problem.
    if (st == ORV_OK)
        st = dbraw_verify_db_serial_set(progname, priority, log_flags, &serials);
    orv_rm_dbraw_verify_report(&result, st);

    // Null for datagen means that only the presence and the 8-byte length of the entry are
    // checked.
    dbraw_verify_read_realm_datagen(progname, priority, log_flags, set, nullptr, &result);

    orv_uint32_t n = 0;
    for (auto *e = (orv_rm_dbraw_hoc_entry_t *)set->db[ORV_RM_DB_ID_HOC].entries; e != nullptr; e = e->next) {
        n++;
        // A key that fails here may not be printable, so the log gives the entry's position,
        // counted from 1, and not the key.
        if (!orv_convert_valid_ascii_string((const char *)e->key, 1, sizeof(e->key))) {
            orv_log(priority, log_flags, "%s: dbraw_verify_hoc: hocdb entry #~u has a bad key: ~E\n", progname,
                    (unsigned)n, ORV_E_RM_UTIL_DB_DAMAGED);
            result = ORV_E_RM_UTIL_DB_DAMAGED;
        }
    }

    // Unlike the configdb settings, this entry is required: its absence is a finding, as is a
    // wrong length or number.
    dbraw_verify_hoc_uint32(progname, priority, log_flags, set, "rm-db-version", rm_db_version, &result);
    return result;
}

// First tests the key of every entry, then looks up a few settings by name. A setting that is
// absent is no finding; only what is stored gets judged.
orv_status_t dbraw_verify_config(const char *progname, orv_log_prio_t priority, int log_flags,
                                 orv_rm_dbraw_set_t *set)
{
    orv_status_t result = ORV_OK;
    orv_uint32_t n = 0;
    for (auto *e = (orv_rm_dbraw_config_entry_t *)set->db[ORV_RM_DB_ID_CONFIG].entries; e != nullptr; e = e->next) {
        n++;
        if (!orv_rm_configdb_key_a_is_valid(&e->key)) {
            orv_log(priority, log_flags, "%s: dbraw_verify_config: configdb entry #~u has a bad key: ~E\n", progname,
                    (unsigned)n, ORV_E_RM_UTIL_DB_DAMAGED);
            result = ORV_E_RM_UTIL_DB_DAMAGED;
        }
    }

    const char *key = "RM-volume-recov-pri-default";
    const orv_rm_dbraw_config_entry_t *e = dbraw_verify_lookup_config_by_name(set, key);
    if (e != nullptr) {
        // A nonzero tail does not end the work on this entry. The number is still tested below, so
        // one entry can be reported for both.
        if (!dbraw_validate_configdb_uint32(progname, priority, log_flags, key, e))
            result = ORV_E_RM_UTIL_DB_DAMAGED;
        // Read as signed so that stored negative numbers fall below the lower bound: FFFFFFFF in
        // hex becomes -1. The range includes both ends, so 1 and 100 pass while 0 and 101 do not.
        orv_int32_t pri = (orv_int32_t)value_u32(e);
        if (pri < 1 || pri > 100)
            invalid_value(progname, priority, log_flags, key, (orv_uint32_t)pri, &result);
    }

    key = "RM-brickset-mia-timer";
    // The entry's existence is the finding here, whatever its value, which is why the value is not
    // read.
    if (dbraw_verify_lookup_config_by_name(set, key) != nullptr) {
        orv_log(priority, log_flags, "%s: dbraw_verify_config: configdb entry \"%s\" should not exist: ~E\n", progname,
                key, ORV_E_RM_UTIL_DB_DAMAGED);
        result = ORV_E_RM_UTIL_DB_DAMAGED;
    }

    key = "RM-realm-volume-layout-type";
    e = dbraw_verify_lookup_config_by_name(set, key);
    if (e != nullptr && !orv_rm_volume_layout_type_valid_for_configdb(value_u32(e)))
        invalid_value(progname, priority, log_flags, key, value_u32(e), &result);

    key = "dhcp.ethernet.bc0.framesize";
    e = dbraw_verify_lookup_config_by_name(set, key);
    // The helper gets the raw value bytes and not a decoded number, so the finding is logged here
    // without one and invalid_value is not used.
    if (e != nullptr && !orv_rm_config_value_is_framesize(e->data.value)) {
        orv_log(priority, log_flags, "%s: dbraw_verify_config: configdb entry \"%s\" has invalid value: ~E\n",
                progname, key, ORV_E_RM_UTIL_DB_DAMAGED);
        result = ORV_E_RM_UTIL_DB_DAMAGED;
    }
    return result;
}
