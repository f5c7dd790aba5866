/*
 * Single records of the three text-keyed databases (hoc, configuration,
 * blob), read, stored and deleted in place under the caller's
 * transaction, and the DHCP lease records of the blob database. Nothing
 * here touches a loaded set.
 *
 * A name becomes its 32-byte key by its first 31 characters, zero-filled:
 * two names equal in those address one record. Absent is 2859 from the
 * wrapper unless a function says otherwise. Reentrant; no lock.
 */
#pragma once

#include "rm/util/user/orv_rm_dbraw.h"

enum : orv_status_t {
    ORV_E_RM_UTIL_BLOB_ABSENT = 9429,   /* "rm_util: Requested blobdb record does not exist" */
    ORV_E_RM_UTIL_BLOB_BAD_KEY = 9430,  /* "rm_util: invalid blobdb key" */
    ORV_E_RMM_BLOB_BAD_KEY = 11246,     /* "rmm: invalid blobdb key" */
};

#define ORV_RM_HOC_KEY_DB_VERSION "rm-db-version"
#define ORV_RM_HOC_KEY_DATAGEN "realm-datagen"
#define ORV_RM_HOC_KEY_REALM_ID "realm-id"
#define ORV_RM_DHCP_MAXKEY "ORVDHCPmaxkey"
#define ORV_RM_DHCP_LEASE_SIZE 40u

/* The 32-byte key of a name (first 31 characters, zero-filled). */
void orv_rm_dbraw_name_key(const char *name, orv_uint8_t key[32]);

/* ---- hoc ---------------------------------------------------------------------------------------- */

/* buf written only when the record is exactly len bytes; another length
 * logs and gives 9400; other failures unlogged. */
orv_status_t orv_rm_dbraw_hocdb_get_fixed(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                          const char *name, void *buf, size_t len);
/* result may be null. */
orv_status_t orv_rm_dbraw_hocdb_get_uint32(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                           orv_uint32_t *result);
/* Absent: success, false. */
orv_status_t orv_rm_dbraw_hocdb_get_bool(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                         orv_bool_t *result);
orv_status_t orv_rm_dbraw_hocdb_get_serial_set(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                               orv_rm_db_serial_set_t *result);
orv_status_t orv_rm_dbraw_hocdb_put_buf(DB *db, DB_TXN *txn, orv_uint32_t flags, const char *name, const void *buf,
                                        size_t len);
orv_status_t orv_rm_dbraw_hocdb_put_uint32(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                           orv_uint32_t value);
orv_status_t orv_rm_dbraw_hocdb_put_uint32_pair(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                                const orv_uint32_t pair[2]);
orv_status_t orv_rm_dbraw_hocdb_put_serial_set(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                               const orv_rm_db_serial_set_t *set);
/* Absent is success. */
orv_status_t orv_rm_dbraw_hocdb_del(const char *caller, DB *db, DB_TXN *txn, const char *name);
/* Names up to a null; every one tried and logged; the first failure. */
orv_status_t orv_rm_dbraw_hocdb_del_list(const char *caller, DB *db, DB_TXN *txn, ...);

/* 0 and 1 are no versions: 9400 without a message. */
orv_status_t orv_rm_dbraw_db_version_get(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t *result);
orv_status_t orv_rm_dbraw_db_version_put(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t version);
orv_status_t orv_rm_dbraw_datagen_get(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                      orv_uint64_t *result);
orv_status_t orv_rm_dbraw_datagen_put(DB *db, DB_TXN *txn, orv_uint64_t value);
/* "realm-id", read with its write lock taken, handed to the device
 * information library. */
orv_status_t orv_rm_dbraw_realm_id_to_devinfo(const char *caller, DB *db, DB_TXN *txn);

/* ---- configuration (every record 128 bytes) -------------------------------------------------- */

orv_status_t orv_rm_dbraw_configdb_get(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                       orv_uint8_t value[128]);
/* result may be null: the record is still read and its length tested. */
orv_status_t orv_rm_dbraw_configdb_get_uint16(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                              orv_uint16_t *result);
orv_status_t orv_rm_dbraw_configdb_get_uint32(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                              orv_uint32_t *result);
orv_status_t orv_rm_dbraw_configdb_get_uint64(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                              orv_uint64_t *result);
orv_status_t orv_rm_dbraw_configdb_get_uint32_pair(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                                   orv_uint32_t result[2]);
orv_status_t orv_rm_dbraw_configdb_put(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                       const orv_uint8_t value[128]);
orv_status_t orv_rm_dbraw_configdb_put_uint16(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                              orv_uint16_t value);
orv_status_t orv_rm_dbraw_configdb_put_uint32(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                              orv_uint32_t value);
orv_status_t orv_rm_dbraw_configdb_put_uint64(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                              orv_uint64_t value);
orv_status_t orv_rm_dbraw_configdb_put_uint32_pair(const char *caller, DB *db, DB_TXN *txn, const char *name,
                                                   const orv_uint32_t pair[2]);
/* Stores new only when the record exists and holds expected; absent or
 * another value is success with nothing stored. */
orv_status_t orv_rm_dbraw_configdb_update_if_unchanged_uint16(const char *caller, DB *db, DB_TXN *txn,
                                                              const char *name, orv_uint16_t expected,
                                                              orv_uint16_t value);
orv_status_t orv_rm_dbraw_configdb_update_if_unchanged_uint32(const char *caller, DB *db, DB_TXN *txn,
                                                              const char *name, orv_uint32_t expected,
                                                              orv_uint32_t value);
orv_status_t orv_rm_dbraw_configdb_update_if_unchanged_uint64(const char *caller, DB *db, DB_TXN *txn,
                                                              const char *name, orv_uint64_t expected,
                                                              orv_uint64_t value);
orv_status_t orv_rm_dbraw_configdb_del(const char *caller, DB *db, DB_TXN *txn, const char *name);
orv_status_t orv_rm_dbraw_configdb_del_list(const char *caller, DB *db, DB_TXN *txn, ...);
/* Absent old: 2859 with must_exist, else success (no new key). */
orv_status_t orv_rm_dbraw_configdb_rename(const char *caller, DB *db, DB_TXN *txn, orv_bool_t must_exist,
                                          const char *old_name, const char *new_name);
/* In array order, stopping at the first failure. */
orv_status_t orv_rm_dbraw_configdb_put_arr(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_rm_configdb_arr_a *arr);

/* ---- blob ------------------------------------------------------------------------------------------ */

/* Keys given as arrays are validated first (9430; 11246 for put_buf).
 * Absent: 9429. A read value is a main-pool block the caller frees
 * (orv_rm_blobdb_value_a_free). */
orv_status_t orv_rm_dbraw_blobdb_get(DB_TXN *txn, DB *db, orv_uint32_t flags, const orv_rm_blobdb_key_a *key,
                                     orv_rm_blobdb_value_a *result);
orv_status_t orv_rm_dbraw_blobdb_del(DB_TXN *txn, DB *db, orv_uint32_t flags, const orv_rm_blobdb_key_a *key);
orv_status_t orv_rm_dbraw_blobdb_put(DB_TXN *txn, DB *db, orv_uint32_t flags, const orv_rm_blobdb_key_a *key,
                                     const orv_rm_blobdb_value_a *value);
orv_status_t orv_rm_dbraw_blobdb_put_buf(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                         const orv_rm_blobdb_key_a *key, const void *buf, size_t len);
/* *block (main pool, *len bytes; none for 0) belongs to the caller;
 * absent (2859) unlogged. */
orv_status_t orv_rm_dbraw_blob_get_by_name(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                           const char *name, orv_uint8_t **block, size_t *len);
orv_status_t orv_rm_dbraw_blob_get_uint32(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                          const char *name, orv_uint32_t *result);
/* Failures other than absent logged only with a caller. */
orv_status_t orv_rm_dbraw_blob_del_by_name(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                           const char *name);
orv_status_t orv_rm_dbraw_blob_put_uint32(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                          const char *name, orv_uint32_t value);

/* ---- DHCP leases ("ORVDHCP<n>", bounded by "ORVDHCPmaxkey") ----------------------------------- */

/* The leases in lease order; numbers below the bound may be missing. On
 * failure *list stays null. */
orv_status_t orv_rm_dbraw_dhcp_leases_get(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                          orv_rm_dbraw_dhcp_lease_t **list);
/* Deletes from 0 on until twelve numbers above bound in a row are absent,
 * then stores the bound 1. */
orv_status_t orv_rm_dbraw_dhcp_leases_clear(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                            orv_uint32_t bound);
/* Clears up to the largest lease number, stores the list, then the bound
 * largest + 1. */
orv_status_t orv_rm_dbraw_dhcp_leases_put(const char *caller, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                          const orv_rm_dbraw_dhcp_lease_t *list);
