/*
 * Readable text of one entry of any of the 18 realm-manager databases, in
 * a caller's buffer, and two value helpers of the tools that show or edit
 * records: the hardware-serial check and the text form of a configuration
 * value.
 *
 * Every printer returns 0, 22 when the text does not fit (the buffer then
 * holds what fitted, terminated), 5 when a work buffer cannot be had, or
 * the failure of a conversion it calls. The value limit (bytes dumped in
 * hexadecimal) is read by the hoc, config and blob printers only. No state;
 * any thread.
 */
#pragma once

#include "rm/util/user/orv_rm_dbraw.h"

enum : orv_status_t {
    ORV_E_RMM_BAD_HWSERIAL = 11036, /* "rmm: Invalid serial number specified to blade database op" */
};

/* Empties buf (when it has room), then prints the entry of database id;
 * 9421 for an id above 17. */
orv_status_t orv_rm_dbfuncs_print_entry(orv_uint32_t id, const void *entry, char *buf, size_t buf_len,
                                        size_t value_limit);

/* Each database's printers: the entry form, and the form over a key and a
 * record held apart; both give the same text. */
orv_status_t orv_rm_dbfuncs_print_hoc_entry(const orv_rm_dbraw_hoc_entry_t *entry, char *buf, size_t buf_len,
                                            size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_hoc(const orv_rm_dbraw_key32_t *key, const orv_rm_dbraw_raw_value_t *data, char *buf,
                                      size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_config_entry(const orv_rm_dbraw_config_entry_t *entry, char *buf, size_t buf_len,
                                               size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_config(const orv_rm_configdb_key_a *key, const orv_rm_configdb_entry_data_t *data,
                                         char *buf, size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_brick_entry(const orv_rm_dbraw_brick_entry_t *entry, char *buf, size_t buf_len,
                                              size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_brick(const orv_brick_serial_t *key, const orv_rmm_brick_db_entry_t *data, char *buf,
                                        size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_vsm_entry(const orv_rm_dbraw_vsm_entry_t *entry, char *buf, size_t buf_len,
                                            size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_vsm(const orv_mgr_id_t *key, const orv_rmm_vsm_db_entry_t *data, char *buf,
                                      size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_snap_entry(const orv_rm_dbraw_snap_entry_t *entry, char *buf, size_t buf_len,
                                             size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_snap(const orv_snapshot_id_t *key, const orv_rmm_snap_db_entry_t *data, char *buf,
                                       size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_volume_entry(const orv_rm_dbraw_volume_entry_t *entry, char *buf, size_t buf_len,
                                               size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_volume(const orv_volume_id_t *key, const orv_rmm_volume_db_entry_t *data, char *buf,
                                         size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_brickset_entry(const orv_rm_dbraw_brickset_entry_t *entry, char *buf, size_t buf_len,
                                                 size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_brickset(const orv_brickset_id_t *key, const orv_rmm_brickset_db_entry_t *data,
                                           char *buf, size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_shelf_entry(const orv_rm_dbraw_shelf_entry_t *entry, char *buf, size_t buf_len,
                                              size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_shelf(const orv_brick_shelf_id_t *key, const orv_rmm_shelf_db_entry_t *data,
                                        char *buf, size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_ogroup_entry(const orv_rm_dbraw_ogroup_entry_t *entry, char *buf, size_t buf_len,
                                               size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_ogroup(const orv_stor_obj_grp_id_t *key, const orv_rmm_ogroupdb_entry_t *data,
                                         char *buf, size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_blob_entry(const orv_rm_dbraw_blob_entry_t *entry, char *buf, size_t buf_len,
                                             size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_blob(const orv_rm_blobdb_key_a *key, const orv_rm_dbraw_raw_value_t *data, char *buf,
                                       size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_zombie_entry(const orv_rm_dbraw_zombie_entry_t *entry, char *buf, size_t buf_len,
                                               size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_zombie(const orv_zombie_id_t *key, const orv_rmm_zombie_db_entry_t *data, char *buf,
                                         size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_volpath_entry(const orv_rm_dbraw_volpath_entry_t *entry, char *buf, size_t buf_len,
                                                size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_volpath(const orv_volume_id_t *key, const orv_rmm_volpath_db_entry_t *data, char *buf,
                                          size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_alias_entry(const orv_rm_dbraw_alias_entry_t *entry, char *buf, size_t buf_len,
                                              size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_alias(const orv_mgr_id_t *key, const orv_rmm_alias_db_entry_t *data, char *buf,
                                        size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_client_entry(const orv_rm_dbraw_client_entry_t *entry, char *buf, size_t buf_len,
                                               size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_client(const orv_mgr_id_t *key, const orv_rmm_client_db_entry_t *data, char *buf,
                                         size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_clientaddr_entry(const orv_rm_dbraw_clientaddr_entry_t *entry, char *buf,
                                                   size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_clientaddr(const orv_net_addr_t *key, const orv_rmm_clientaddr_db_entry_t *data,
                                             char *buf, size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_clistatus_entry(const orv_rm_dbraw_clistatus_entry_t *entry, char *buf,
                                                  size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_clistatus(const orv_rm_dbraw_clistatus_key_t *key,
                                            const orv_rmm_clistatus_db_entry_t *data, char *buf, size_t buf_len,
                                            size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_userquota_entry(const orv_rm_dbraw_userquota_entry_t *entry, char *buf,
                                                  size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_userquota(const orv_userquota_key_t *key, const orv_rmm_userquota_db_entry_t *data,
                                            char *buf, size_t buf_len, size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_datacc_entry(const orv_rm_dbraw_datacc_entry_t *entry, char *buf, size_t buf_len,
                                               size_t value_limit);
orv_status_t orv_rm_dbfuncs_print_datacc(const orv_rm_datacc_key_t *key, const orv_rmm_datacc_db_entry_t *data,
                                         char *buf, size_t buf_len, size_t value_limit);

/* A value prints as quoted text when a zero byte at index 5 or later ends
 * printable bytes without '"' or newline, and only zero bytes follow. */
orv_bool_t orv_rm_dbfuncs_value_is_printable(const orv_uint8_t *data, size_t len);

/* 0 for a terminated text of 1 to 31 bytes followed by zeros that is not
 * one repeated '0', '1' or byte 255; else 11036. */
orv_status_t orv_rm_hwserial_is_valid(const orv_uint8_t field[32]);

/* "0x" and lower-case hexadecimal digit pairs: the bytes from the start
 * of out; any other non-empty text copied and terminated. 36 for a bad or
 * odd digit, an empty text, or more bytes than out_len. out_len 0: nothing. */
orv_status_t parse_config_data(const char *text, size_t out_len, orv_uint8_t *out);
