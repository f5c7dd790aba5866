/*
 * The cross-database verifier: checks a loaded database set, or an
 * environment directory read only, for records that contradict each other
 * or the valid values of their fields. Every finding is logged with the
 * caller's priority and flags and makes the result 9400; the log holds the
 * details. A set must not be verified by two threads at once (the checks
 * write the scratch areas of some entries).
 */
#pragma once

#include "common/orv_log.h"
#include "rm/util/user/orv_rm_dbraw.h"

/* Indexes the set unless it is indexed, then runs the 18 checks in id
 * order: 9400 when any check found something, else the first other
 * failure, else 0. dir is not used. */
orv_status_t orv_rm_dbraw_verify_all(const char *progname, orv_log_prio_t priority, int flags, const char *dir,
                                     orv_rm_dbraw_set_t *set);
/* Opens the environment in dir, reads, indexes and verifies it, and
 * releases everything again. */
orv_status_t orv_rm_dbraw_verify_dir(const char *progname, orv_log_prio_t priority, int flags, const char *dir);

/* The running result of a verification: a finding (9400) always enters,
 * another status only while the result is still 0. */
static inline void orv_rm_dbraw_verify_report(orv_status_t *result, orv_status_t st)
{
    if (st == ORV_E_RM_UTIL_DB_DAMAGED || *result == ORV_OK)
        *result = st;
}

/* A stored serial as one number. */
static inline orv_uint64_t dbraw_verify_serial_value(const orv_rm_db_serial_t &s)
{
    return (orv_uint64_t)s.hi << 32 | s.lo;
}

/* ---- the checks, one per database, in the order they run ---------------------------------- */

typedef orv_status_t (*orv_rm_dbraw_verify_fn_t)(const char *progname, orv_log_prio_t priority, int log_flags,
                                                 orv_rm_dbraw_set_t *set);

orv_status_t dbraw_verify_hoc(const char *progname, orv_log_prio_t priority, int log_flags, orv_rm_dbraw_set_t *set);
orv_status_t dbraw_verify_config(const char *progname, orv_log_prio_t priority, int log_flags,
                                 orv_rm_dbraw_set_t *set);
orv_status_t dbraw_verify_brick(const char *progname, orv_log_prio_t priority, int log_flags, orv_rm_dbraw_set_t *set);
orv_status_t dbraw_verify_vsm(const char *progname, orv_log_prio_t priority, int log_flags, orv_rm_dbraw_set_t *set);
orv_status_t dbraw_verify_snap(const char *progname, orv_log_prio_t priority, int log_flags, orv_rm_dbraw_set_t *set);
orv_status_t dbraw_verify_volume(const char *progname, orv_log_prio_t priority, int log_flags,
                                 orv_rm_dbraw_set_t *set);
orv_status_t dbraw_verify_brickset(const char *progname, orv_log_prio_t priority, int log_flags,
                                   orv_rm_dbraw_set_t *set);
orv_status_t dbraw_verify_shelf(const char *progname, orv_log_prio_t priority, int log_flags, orv_rm_dbraw_set_t *set);
orv_status_t dbraw_verify_ogroup(const char *progname, orv_log_prio_t priority, int log_flags,
                                 orv_rm_dbraw_set_t *set);
orv_status_t dbraw_verify_blob(const char *progname, orv_log_prio_t priority, int log_flags, orv_rm_dbraw_set_t *set);
orv_status_t dbraw_verify_zombie(const char *progname, orv_log_prio_t priority, int log_flags,
                                 orv_rm_dbraw_set_t *set);
orv_status_t dbraw_verify_volpath(const char *progname, orv_log_prio_t priority, int log_flags,
                                  orv_rm_dbraw_set_t *set);
orv_status_t dbraw_verify_alias(const char *progname, orv_log_prio_t priority, int log_flags, orv_rm_dbraw_set_t *set);
orv_status_t dbraw_verify_client(const char *progname, orv_log_prio_t priority, int log_flags,
                                 orv_rm_dbraw_set_t *set);
orv_status_t dbraw_verify_clientaddr(const char *progname, orv_log_prio_t priority, int log_flags,
                                     orv_rm_dbraw_set_t *set);
orv_status_t dbraw_verify_clistatus(const char *progname, orv_log_prio_t priority, int log_flags,
                                    orv_rm_dbraw_set_t *set);
orv_status_t dbraw_verify_userquota(const char *progname, orv_log_prio_t priority, int log_flags,
                                    orv_rm_dbraw_set_t *set);
orv_status_t dbraw_verify_datacc(const char *progname, orv_log_prio_t priority, int log_flags,
                                 orv_rm_dbraw_set_t *set);

/* The 18 checks in the order the driver runs them (database id order). */
extern const orv_rm_dbraw_verify_fn_t orv_rm_dbraw_verify_checks[ORV_RM_DB_ID_COUNT];

/* ---- shared helpers of the checks ------------------------------------------------------------- */

/* The hocdb value named name (at most 31 characters): 0 with its address
 * and length, or 8 with null and 0. */
orv_status_t dbraw_verify_hoc_value(const orv_rm_dbraw_set_t *set, const char *name, const orv_uint8_t **value,
                                    orv_uint64_t *len);
/* "rm-db-serial-set" decoded into *out (zeroed first); a missing or
 * wrongly sized value is logged and gives 9400. */
orv_status_t dbraw_verify_read_db_serial_set(const char *progname, orv_log_prio_t priority, int log_flags,
                                             const orv_rm_dbraw_set_t *set, orv_rm_db_serial_set_t *out);
/* "realm-datagen" (8 bytes) into *datagen (may be null); findings and
 * failures reported into *result. */
void dbraw_verify_read_realm_datagen(const char *progname, orv_log_prio_t priority, int log_flags,
                                     const orv_rm_dbraw_set_t *set, orv_uint64_t *datagen, orv_status_t *result);
/* The hocdb value name, which must be size bytes long: false (logged,
 * reported into *result) when it is missing, unreadable or of another size. */
bool dbraw_verify_read_hoc_exact(const char *progname, orv_log_prio_t priority, int log_flags,
                                 const orv_rm_dbraw_set_t *set, const char *name, orv_uint64_t size,
                                 const orv_uint8_t **value, orv_status_t *result);
/* The hocdb value name must be a 4-byte number equal to expected. */
void dbraw_verify_hoc_uint32(const char *progname, orv_log_prio_t priority, int log_flags,
                             const orv_rm_dbraw_set_t *set, const char *name, orv_uint32_t expected,
                             orv_status_t *result);
/* No database serial above cur_serial, every change time valid: 0 or 9400. */
orv_status_t dbraw_verify_db_serial_set(const char *progname, orv_log_prio_t priority, int log_flags,
                                        const orv_rm_db_serial_set_t *serials);

/* By key in one database's index; null when absent. */
orv_rm_dbraw_client_entry_t *dbraw_verify_lookup_client(const orv_rm_dbraw_set_t *set, orv_mgr_id_t key);
orv_rm_dbraw_alias_entry_t *dbraw_verify_lookup_alias(const orv_rm_dbraw_set_t *set, orv_mgr_id_t key);
orv_rm_dbraw_volpath_entry_t *dbraw_verify_lookup_volpath(const orv_rm_dbraw_set_t *set, orv_volume_id_t key);
orv_rm_dbraw_zombie_entry_t *dbraw_verify_lookup_zombie(const orv_rm_dbraw_set_t *set, const orv_zombie_id_t *key);
orv_rm_dbraw_blob_entry_t *dbraw_verify_lookup_blob(const orv_rm_dbraw_set_t *set, const orv_rm_blobdb_key_a *key);
orv_rm_dbraw_ogroup_entry_t *dbraw_verify_lookup_ogroup(const orv_rm_dbraw_set_t *set, orv_stor_obj_grp_id_t key);
orv_rm_dbraw_shelf_entry_t *dbraw_verify_lookup_shelf(const orv_rm_dbraw_set_t *set, const orv_brick_shelf_id_t *key);
orv_rm_dbraw_brickset_entry_t *dbraw_verify_lookup_brickset(const orv_rm_dbraw_set_t *set, orv_brickset_id_t key);
orv_rm_dbraw_volume_entry_t *dbraw_verify_lookup_volume(const orv_rm_dbraw_set_t *set, orv_volume_id_t key);
orv_rm_dbraw_snap_entry_t *dbraw_verify_lookup_snap(const orv_rm_dbraw_set_t *set, const orv_snapshot_id_t *key);
orv_rm_dbraw_vsm_entry_t *dbraw_verify_lookup_vsm(const orv_rm_dbraw_set_t *set, orv_mgr_id_t key);
orv_rm_dbraw_brick_entry_t *dbraw_verify_lookup_brick(const orv_rm_dbraw_set_t *set, const orv_brick_serial_t *key);
orv_rm_dbraw_config_entry_t *dbraw_verify_lookup_config(const orv_rm_dbraw_set_t *set,
                                                        const orv_rm_configdb_key_a *key);
orv_rm_dbraw_hoc_entry_t *dbraw_verify_lookup_hoc(const orv_rm_dbraw_set_t *set, const orv_rm_dbraw_key32_t *key);
/* By text name (at most 31 characters). */
orv_rm_dbraw_blob_entry_t *dbraw_verify_lookup_blob_by_name(const orv_rm_dbraw_set_t *set, const char *name);
orv_rm_dbraw_config_entry_t *dbraw_verify_lookup_config_by_name(const orv_rm_dbraw_set_t *set, const char *name);
/* The order of the brick check's shelf-slot tree: slot number, then shelf id. */
int dbraw_verify_brick_slot_cmp(const void *a, const void *b);

/* The first 32-bit word of a configdb entry's value. */
orv_uint32_t dbraw_config_value_uint32(const orv_rm_dbraw_config_entry_t *entry);
