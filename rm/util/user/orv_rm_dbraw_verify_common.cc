/* The verifier's shared readers of hocdb values, the serial-set check and
 * the lookups by key. */
#include "common/orv_error.h"
#include "rm/util/user/orv_rm_dbraw_verify.h"

namespace {

// Sixteen characters long, so name_key turns it into those characters followed by sixteen zero
// bytes.
constexpr const char *serial_set_key = "rm-db-serial-set";
// The stored value must have exactly this length before it is decoded, because
// orv_rm_db_serial_set_t_unmarshall is given no length. A change to the stored layout has to
// change this number too.
constexpr orv_uint64_t serial_set_size = 296;

// Builds the fixed 32-byte key form that the by-name lookups search for. The array bound in the
// parameter is not enforced by the language, so the caller has to supply 32 writable bytes.
void name_key(const char *name, orv_uint8_t key[32])
{
    // Every byte of the key has to be defined, since the key is a fixed-size block and not a C
    // string. The copy below does not touch the last byte, so this line is what makes it zero.
    memset(key, 0, 32);
    // Copies at most 31 characters, which keeps the key terminated. A longer name is cut without
    // notice, so two names that agree in their first 31 characters give the same key.
    strncpy((char *)key, name, 31);
}

// The cast is unchecked: id and E must belong together, and key must point to that database's key
// type. The typed wrappers further down fix these combinations in one place, so callers should use
// them and not this template.
template <typename E> E *lookup(const orv_rm_dbraw_set_t *set, orv_uint32_t id, const void *key)
{
    return (E *)orv_rm_dbraw_lookup(id, set, key);
}

orv_uint32_t le32(const orv_uint8_t *p)
{
    // Assembles the number byte by byte, lowest first, so the result depends on neither the host's
    // byte order nor the alignment of p. Bytes 54 15 00 00 in hex give 0x1554, which is 5460. Each
    // byte is widened to unsigned before its shift, because shifting a promoted int by 24 could
    // reach the sign bit.
    return (orv_uint32_t)p[0] | (orv_uint32_t)p[1] << 8 | (orv_uint32_t)p[2] << 16 | (orv_uint32_t)p[3] << 24;
}

/* A serial and a change time of the set, per database in id order. */
struct serial_field_t {
    // Pointers to members, not values: a row says where in a serial set a database's serial and
    // change time lie, and the loop in dbraw_verify_db_serial_set applies it to the set it was
    // given.
    orv_rm_db_serial_t orv_rm_db_serial_set_t::*serial;
    orv_timespec_t orv_rm_db_serial_set_t::*change_time;
};
// Indexed by database id, so the rows must follow the id order; a swapped row would still compile
// and report one database's numbers under another's name. Surplus rows fail to compile, but a
// missing one would leave null member pointers that the loop then uses.
constexpr serial_field_t serial_fields[ORV_RM_DB_ID_COUNT] = {
    {&orv_rm_db_serial_set_t::hocdb_serial, &orv_rm_db_serial_set_t::hocdb_change_time},
    {&orv_rm_db_serial_set_t::configdb_serial, &orv_rm_db_serial_set_t::configdb_change_time},
    {&orv_rm_db_serial_set_t::brickdb_serial, &orv_rm_db_serial_set_t::brickdb_change_time},
    {&orv_rm_db_serial_set_t::vsmdb_serial, &orv_rm_db_serial_set_t::vsmdb_change_time},
    {&orv_rm_db_serial_set_t::snapdb_serial, &orv_rm_db_serial_set_t::snapdb_change_time},
    {&orv_rm_db_serial_set_t::volumedb_serial, &orv_rm_db_serial_set_t::volumedb_change_time},
    {&orv_rm_db_serial_set_t::bricksetdb_serial, &orv_rm_db_serial_set_t::bricksetdb_change_time},
    {&orv_rm_db_serial_set_t::shelfdb_serial, &orv_rm_db_serial_set_t::shelfdb_change_time},
    {&orv_rm_db_serial_set_t::ogroupdb_serial, &orv_rm_db_serial_set_t::ogroupdb_change_time},
    {&orv_rm_db_serial_set_t::blobdb_serial, &orv_rm_db_serial_set_t::blobdb_change_time},
    {&orv_rm_db_serial_set_t::zombiedb_serial, &orv_rm_db_serial_set_t::zombiedb_change_time},
    {&orv_rm_db_serial_set_t::volpathdb_serial, &orv_rm_db_serial_set_t::volpathdb_change_time},
    {&orv_rm_db_serial_set_t::aliasdb_serial, &orv_rm_db_serial_set_t::aliasdb_change_time},
    {&orv_rm_db_serial_set_t::clientdb_serial, &orv_rm_db_serial_set_t::clientdb_change_time},
    {&orv_rm_db_serial_set_t::clientaddrdb_serial, &orv_rm_db_serial_set_t::clientaddrdb_change_time},
    {&orv_rm_db_serial_set_t::clistatusdb_serial, &orv_rm_db_serial_set_t::clistatusdb_change_time},
    {&orv_rm_db_serial_set_t::userquotadb_serial, &orv_rm_db_serial_set_t::userquotadb_change_time},
    {&orv_rm_db_serial_set_t::dataccdb_serial, &orv_rm_db_serial_set_t::dataccdb_change_time},
};

/* A hocdb value a check needs: false when it is missing (a finding) or
 * cannot be read (its status reported), both logged. */
bool hoc_value_for_check(const char *progname, orv_log_prio_t priority, int log_flags, const orv_rm_dbraw_set_t *set,
                         const char *name, const orv_uint8_t **value, orv_uint64_t *len, orv_status_t *result)
{
    // On true, value and len are set and result is unchanged, so earlier findings survive. On
    // false the caller must stop, because value may be null.
    orv_status_t st = dbraw_verify_hoc_value(set, name, value, len);
    // A missing value counts as damage, so the lookup's not-found status is replaced and does not
    // reach the caller.
    if (st == ORV_E_NOT_FOUND) {
        *result = ORV_E_RM_UTIL_DB_DAMAGED;
        orv_log(priority, log_flags, "%s: \"%s\" not found in hocdb: ~E\n", progname, name, ORV_E_RM_UTIL_DB_DAMAGED);
        return false;
    }
    if (st != ORV_OK) {
        orv_rm_dbraw_verify_report(result, st);
        orv_log(priority, log_flags, "%s: cannot read \"%s\" from hocdb: ~E\n", progname, name, st);
        return false;
    }
    return true;
}

} // namespace

// Logs nothing and passes no judgement, which leaves each caller to decide what a missing value
// means. The pointer handed out refers to the entry's own data and is not a copy, so it must not
// be freed or used after the entry is gone. When nothing is found, value is null and len is zero.
orv_status_t dbraw_verify_hoc_value(const orv_rm_dbraw_set_t *set, const char *name, const orv_uint8_t **value,
                                    orv_uint64_t *len)
{
    orv_rm_dbraw_key32_t key;
    name_key(name, key);
    const orv_rm_dbraw_hoc_entry_t *e = dbraw_verify_lookup_hoc(set, &key);
    if (e == nullptr) {
        *value = nullptr;
        *len = 0;
        return ORV_E_NOT_FOUND;
    }
    *value = e->data.data;
    *len = e->data.len;
    return ORV_OK;
}

// Returns a status of its own instead of adding to a running result, so callers can tell whether
// the serials are usable. They should compare against out only after ORV_OK.
orv_status_t dbraw_verify_read_db_serial_set(const char *progname, orv_log_prio_t priority, int log_flags,
                                             const orv_rm_dbraw_set_t *set, orv_rm_db_serial_set_t *out)
{
    // Gives out a defined content on every failing path. Those zeros are not real serials:
    // compared with them, any nonzero serial would look too new.
    memset(out, 0, sizeof(*out));
    const orv_uint8_t *value;
    orv_uint64_t len;
    orv_status_t st = dbraw_verify_hoc_value(set, serial_set_key, &value, &len);
    if (st == ORV_E_NOT_FOUND) {
        orv_log(priority, log_flags, "%s: ORV_RM_HOC_KEY_DB_SERIAL_SET (%s) not found in hocdb: ~E\n", progname,
                serial_set_key, ORV_E_RM_UTIL_DB_DAMAGED);
        return ORV_E_RM_UTIL_DB_DAMAGED;
    }
    if (st != ORV_OK) {
        orv_log(priority, log_flags, "%s: cannot read ORV_RM_HOC_KEY_DB_SERIAL_SET (%s) from hocdb: ~E\n", progname,
                serial_set_key, st);
        return st;
    }
    // Must come before the decoding, which would otherwise read past a short value. A longer value
    // is refused as well.
    if (len != serial_set_size) {
        orv_log(priority, log_flags, "%s: read ~u bytes for serial set, expected ~u: ~E\n", progname, (unsigned)len,
                (unsigned)serial_set_size, ORV_E_RM_UTIL_DB_DAMAGED);
        return ORV_E_RM_UTIL_DB_DAMAGED;
    }
    orv_rm_db_serial_set_t_unmarshall(value, out);
    return ORV_OK;
}

// True promises that value points to exactly size bytes, so the caller can read them without a
// further length test. On false the problem is already logged and recorded in result.
bool dbraw_verify_read_hoc_exact(const char *progname, orv_log_prio_t priority, int log_flags,
                                 const orv_rm_dbraw_set_t *set, const char *name, orv_uint64_t size,
                                 const orv_uint8_t **value, orv_status_t *result)
{
    orv_uint64_t len;
    if (!hoc_value_for_check(progname, priority, log_flags, set, name, value, &len, result))
        return false;
    if (len != size) {
        *result = ORV_E_RM_UTIL_DB_DAMAGED;
        orv_log(priority, log_flags, "%s: hocdb entry \"%s\" is ~lu bytes, expected ~lu: ~E\n", progname, name, len,
                size, ORV_E_RM_UTIL_DB_DAMAGED);
        return false;
    }
    return true;
}

void dbraw_verify_read_realm_datagen(const char *progname, orv_log_prio_t priority, int log_flags,
                                     const orv_rm_dbraw_set_t *set, orv_uint64_t *datagen, orv_status_t *result)
{
    const orv_uint8_t *value;
    // The read comes first so that the entry is checked even when datagen is null, as
    // dbraw_verify_hoc calls it. The && then keeps value from being read after a failure, and in
    // that case datagen keeps its old content. The low word is stored first: bytes 01 00 00 00 02
    // 00 00 00 give 0x200000001.
    if (dbraw_verify_read_hoc_exact(progname, priority, log_flags, set, "realm-datagen", 8, &value, result) &&
        datagen != nullptr)
        *datagen = (orv_uint64_t)le32(value) | (orv_uint64_t)le32(value + 4) << 32;
}

// Requires the entry to exist, to be four bytes long and to equal expected. It stops at the first
// of these that fails, so one call logs at most one finding.
void dbraw_verify_hoc_uint32(const char *progname, orv_log_prio_t priority, int log_flags,
                             const orv_rm_dbraw_set_t *set, const char *name, orv_uint32_t expected,
                             orv_status_t *result)
{
    const orv_uint8_t *value;
    orv_uint64_t len;
    if (!hoc_value_for_check(progname, priority, log_flags, set, name, &value, &len, result))
        return;
    // Guards the le32 call below, which reads four bytes without knowing the length.
    if (len != 4) {
        *result = ORV_E_RM_UTIL_DB_DAMAGED;
        orv_log(priority, log_flags, "%s: hocdb entry \"%s\" is ~u bytes, expected ~u: ~E\n", progname, name,
                (unsigned)len, 4u, ORV_E_RM_UTIL_DB_DAMAGED);
        return;
    }
    orv_uint32_t v = le32(value);
    if (v != expected) {
        *result = ORV_E_RM_UTIL_DB_DAMAGED;
        orv_log(priority, log_flags, "%s: hocdb entry \"%s\" has value ~u (0x~x), expected ~u (0x~x): ~E\n",
                progname, name, (unsigned)v, (unsigned)v, (unsigned)expected, (unsigned)expected,
                ORV_E_RM_UTIL_DB_DAMAGED);
    }
}

// Checks the serial set against itself only; no database entries are visited. The caller must pass
// a set that was read successfully, because the change times of a zeroed one would all be
// reported.
orv_status_t dbraw_verify_db_serial_set(const char *progname, orv_log_prio_t priority, int log_flags,
                                        const orv_rm_db_serial_set_t *serials)
{
    orv_status_t result = ORV_OK;
    const orv_uint64_t cur = dbraw_verify_serial_value(serials->cur_serial);
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++) {
        const char *name = orv_rm_db_id_to_name(id);
        const orv_uint64_t serial = dbraw_verify_serial_value(serials->*serial_fields[id].serial);
        // A database may be at the current serial but not past it: with cur 40, a serial of 40
        // passes and 41 is a finding.
        if (serial > cur) {
            orv_log(priority, log_flags, "%s: db_serial_set has cur serial ~lu, but db %s has serial ~lu: ~E\n",
                    progname, cur, name, serial, ORV_E_RM_UTIL_DB_DAMAGED);
            result = ORV_E_RM_UTIL_DB_DAMAGED;
        }
        const orv_timespec_t &t = serials->*serial_fields[id].change_time;
        // Two ways to be invalid: a nanosecond part of a full second or more, or a time that is
        // entirely zero. Zero seconds with 5 nanoseconds passes.
        if (t.ts_nsec >= 1000000000u || (t.ts_sec == 0 && t.ts_nsec == 0)) {
            orv_log(priority, log_flags, "%s: db %s invalid change time sec=~lu nsec=~lu: ~E\n", progname, name,
                    (orv_uint64_t)t.ts_sec, (orv_uint64_t)t.ts_nsec, ORV_E_RM_UTIL_DB_DAMAGED);
            result = ORV_E_RM_UTIL_DB_DAMAGED;
        }
    }
    return result;
}

// The set is const but the entry returned is not, and dbraw_verify_clistatus depends on that to
// keep its counter in the entry. Null means that no such client was found. Ids passed by value,
// here and in the wrappers below, are handed on as the address of the parameter, which lives until
// the call returns.
orv_rm_dbraw_client_entry_t *dbraw_verify_lookup_client(const orv_rm_dbraw_set_t *set, orv_mgr_id_t key)
{
    return lookup<orv_rm_dbraw_client_entry_t>(set, ORV_RM_DB_ID_CLIENT, &key);
}
orv_rm_dbraw_alias_entry_t *dbraw_verify_lookup_alias(const orv_rm_dbraw_set_t *set, orv_mgr_id_t key)
{
    return lookup<orv_rm_dbraw_alias_entry_t>(set, ORV_RM_DB_ID_ALIAS, &key);
}
orv_rm_dbraw_volpath_entry_t *dbraw_verify_lookup_volpath(const orv_rm_dbraw_set_t *set, orv_volume_id_t key)
{
    return lookup<orv_rm_dbraw_volpath_entry_t>(set, ORV_RM_DB_ID_VOLPATH, &key);
}
// Keys that the wrappers take by pointer are passed straight through, so the pointer must refer to
// a complete key of the type named in the signature.
orv_rm_dbraw_zombie_entry_t *dbraw_verify_lookup_zombie(const orv_rm_dbraw_set_t *set, const orv_zombie_id_t *key)
{
    return lookup<orv_rm_dbraw_zombie_entry_t>(set, ORV_RM_DB_ID_ZOMBIE, key);
}
orv_rm_dbraw_blob_entry_t *dbraw_verify_lookup_blob(const orv_rm_dbraw_set_t *set, const orv_rm_blobdb_key_a *key)
{
    return lookup<orv_rm_dbraw_blob_entry_t>(set, ORV_RM_DB_ID_BLOB, key);
}
orv_rm_dbraw_ogroup_entry_t *dbraw_verify_lookup_ogroup(const orv_rm_dbraw_set_t *set, orv_stor_obj_grp_id_t key)
{
    return lookup<orv_rm_dbraw_ogroup_entry_t>(set, ORV_RM_DB_ID_OGROUP, &key);
}
orv_rm_dbraw_shelf_entry_t *dbraw_verify_lookup_shelf(const orv_rm_dbraw_set_t *set, const orv_brick_shelf_id_t *key)
{
    return lookup<orv_rm_dbraw_shelf_entry_t>(set, ORV_RM_DB_ID_SHELF, key);
}
orv_rm_dbraw_brickset_entry_t *dbraw_verify_lookup_brickset(const orv_rm_dbraw_set_t *set, orv_brickset_id_t key)
{
    return lookup<orv_rm_dbraw_brickset_entry_t>(set, ORV_RM_DB_ID_BRICKSET, &key);
}
orv_rm_dbraw_volume_entry_t *dbraw_verify_lookup_volume(const orv_rm_dbraw_set_t *set, orv_volume_id_t key)
{
    return lookup<orv_rm_dbraw_volume_entry_t>(set, ORV_RM_DB_ID_VOLUME, &key);
}
orv_rm_dbraw_snap_entry_t *dbraw_verify_lookup_snap(const orv_rm_dbraw_set_t *set, const orv_snapshot_id_t *key)
{
    return lookup<orv_rm_dbraw_snap_entry_t>(set, ORV_RM_DB_ID_SNAP, key);
}
orv_rm_dbraw_vsm_entry_t *dbraw_verify_lookup_vsm(const orv_rm_dbraw_set_t *set, orv_mgr_id_t key)
{
    return lookup<orv_rm_dbraw_vsm_entry_t>(set, ORV_RM_DB_ID_VSM, &key);
}
orv_rm_dbraw_brick_entry_t *dbraw_verify_lookup_brick(const orv_rm_dbraw_set_t *set, const orv_brick_serial_t *key)
{
    return lookup<orv_rm_dbraw_brick_entry_t>(set, ORV_RM_DB_ID_BRICK, key);
}
orv_rm_dbraw_config_entry_t *dbraw_verify_lookup_config(const orv_rm_dbraw_set_t *set,
                                                        const orv_rm_configdb_key_a *key)
{
    return lookup<orv_rm_dbraw_config_entry_t>(set, ORV_RM_DB_ID_CONFIG, key);
}
// The key is the full 32-byte block, zero padding included. A caller with a plain name goes
// through dbraw_verify_hoc_value, which does the padding.
orv_rm_dbraw_hoc_entry_t *dbraw_verify_lookup_hoc(const orv_rm_dbraw_set_t *set, const orv_rm_dbraw_key32_t *key)
{
    return lookup<orv_rm_dbraw_hoc_entry_t>(set, ORV_RM_DB_ID_HOC, key);
}

// Pads the name into a blob key first. The key type must hold at least the 32 bytes that name_key
// writes.
orv_rm_dbraw_blob_entry_t *dbraw_verify_lookup_blob_by_name(const orv_rm_dbraw_set_t *set, const char *name)
{
    orv_rm_blobdb_key_a key;
    name_key(name, key);
    return dbraw_verify_lookup_blob(set, &key);
}

// Same padding for configdb. Null is an ordinary answer here, and dbraw_verify_config treats most
// of its settings as optional on that basis.
orv_rm_dbraw_config_entry_t *dbraw_verify_lookup_config_by_name(const orv_rm_dbraw_set_t *set, const char *name)
{
    orv_rm_configdb_key_a key;
    name_key(name, key);
    return dbraw_verify_lookup_config(set, &key);
}

// Takes the first four bytes of the value and ignores the rest, so a nonzero tail goes unnoticed
// unless the caller checks it separately. The entry must not be null.
orv_uint32_t dbraw_config_value_uint32(const orv_rm_dbraw_config_entry_t *entry)
{
    return le32(entry->data.value);
}
