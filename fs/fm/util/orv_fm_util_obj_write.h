/*
 * The writing side of the object utilities: an object record's attributes
 * written back through the object's storage manager, write capabilities
 * for its data, removal, the file manager's setattr and the storage
 * manager's encoded map hint. Towards a storage manager these use the
 * credentials of a manager identity naming it (the object's device id),
 * never the caller's; only the map hint query carries the caller's.
 */
#pragma once

#include "fs/fm/util/orv_fm_util_obj_util.h"
#include "fs/fm/util/orv_fm_util_obj_write_calls.h"

/* Flags of orv_fm_util_obj_util_obj_write. */
inline constexpr orv_uint32_t ORV_FM_UTIL_WRITE_READ_BACK = 0x1;    /* the resulting attributes into the record */
inline constexpr orv_uint32_t ORV_FM_UTIL_WRITE_NO_READ_BACK = 0x2; /* overrides the first */
/* The storage manager's setattr is tried this often, this far apart,
 * while it answers a retryable status of the 4000 range. */
inline constexpr unsigned ORV_FM_UTIL_SETATTR_TRIES = 10;
inline constexpr unsigned ORV_FM_UTIL_SETATTR_DELAY_SECS = 10;
/* Admin command of the storage manager: encode a map hint. */
inline constexpr orv_uint32_t ORV_FM_UTIL_ADMIN_MAP_HINT_ENCODE = 25;

/* Writes the record's attributes (a copy: an fs_obj group added when
 * missing, the ACL generation raised when the record holds an ACL). The
 * id out (optional) receives the object written; the hint out (optional)
 * is cleared. */
orv_status_t orv_fm_util_obj_util_obj_write(orv_fm_util_obj_t *obj, orv_uint32_t flags, orv_stor_obj_id_t *id_out,
                                            orv_sm_obj_map_hint_t *hint_out);
/* Write capabilities and the map of the object from its storage manager;
 * value_a, value_b and flag go into the request as given (the byte range
 * and the share mode). 2713 when the read capability lacks the object's
 * create time or security version. */
orv_status_t orv_fm_util_obj_get_write_caps(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                            orv_sec_creds_t *creds, orv_uint64_t value_a, orv_uint64_t value_b,
                                            orv_fm_util_map_ccaps_t *map_ccaps, orv_uint8_t flag);
orv_status_t fm_util_obj_util_obj_remove(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint);
/* The file manager's obj_setattr (no redirect followed); the answer's
 * attributes land in set_out. */
orv_status_t orv_fm_util_obj_fm_setattr(orv_mgr_id_t fm_id, orv_sec_creds_t *creds, const orv_stor_obj_id_t *obj_id,
                                        const orv_sm_obj_map_hint_t *hint, orv_uint64_t value,
                                        const orv_sm_attr_set_t *set, const orv_sm_attr_spec_t *request,
                                        orv_sm_attr_set_t *set_out);
/* The same at the record's own manager, the answer into the record. */
orv_status_t orv_fm_util_obj_fm_setattr_obj(orv_fm_util_obj_t *obj, orv_sec_creds_t *creds,
                                            const orv_sm_attr_set_t *set);
/* The object's map hint as its storage manager encodes it (4015 without
 * a map in the record). */
orv_status_t orv_fm_util_obj_get_sm_map_hint(const orv_fm_util_obj_t *obj, orv_sec_creds_t *creds,
                                             orv_sm_obj_map_hint_t *hint_out);
/* *out 1 when the encoded hint names the same components as hint. */
orv_status_t orv_fm_util_obj_sm_map_hint_matches(const orv_fm_util_obj_t *obj, orv_sec_creds_t *creds,
                                                 const orv_sm_obj_map_hint_t *hint, int *out);
orv_status_t orv_fm_util_obj_fetch_sm_map_hint(const orv_stor_obj_id_t *obj_id, const orv_sm_obj_map_hint_t *hint,
                                               orv_sec_creds_t *creds, orv_sm_obj_map_hint_t *hint_out);
