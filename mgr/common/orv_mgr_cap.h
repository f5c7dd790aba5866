/*
 * Capabilities a manager issues itself from a device's basis key: an
 * object-storage capability for a whole partition (objects selected by
 * attribute set) or for one object, signed with HMAC-SHA-1 under the
 * basis key (cipher suite 1025) and handed back as a storage capability
 * record of type 2 ready to travel with commands. The basis key is the
 * caller's and never kept. The object form counts its calls and bytes in
 * the debug dataset "orv_mgr_cap_stats".
 */
#pragma once

#include "common/orv_types.h"
#include "sec/orv_sec_cipher.h"
#include "storage/sm/common/orv_sm_sec_marshall_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

typedef struct orv_mgr_cap_stats_s {
    orv_uint64_t generated; /* object capabilities */
    orv_uint64_t bytes;     /* their marshalled bytes */
} orv_mgr_cap_stats_t;

extern orv_mgr_cap_stats_t orv_mgr_cap_stats;

orv_status_t orv_mgr_cap_init(void);
void orv_mgr_cap_shutdown(void);
orv_status_t orv_mgr_cap_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_mgr_cap_is_initted(void);

/* Device form. 1 for a device id that is not an object-storage device's
 * (out untouched) or an action mask or security level with unknown bits;
 * 5 without memory; else the marshalling or signing status. On success
 * out holds the capability in a heap buffer (allocation mode 2). */
orv_status_t _orv_mgr_cap_generate(orv_uint32_t action_mask, orv_mgr_id_t dev_id, orv_uint32_t partition_id,
                                   orv_uint32_t boot_epoch, orv_uint32_t sec_level,
                                   const orv_timespec_t *expiration, orv_uint64_t cap_version,
                                   orv_bool_t data_range_valid, orv_uint64_t data_range_offset,
                                   orv_uint64_t data_range_length, const orv_stor_attr_spec_t *attr_spec,
                                   const orv_stor_key_t *basis_key, orv_uint16_t key_version, orv_uint8_t cap_flags,
                                   orv_sm_sec_t *out, const char *file, int line);
#define orv_mgr_cap_generate(...) _orv_mgr_cap_generate(__VA_ARGS__, ORV_FILE_LINE)

/* Object form: as the device form for the object's device and group; a
 * capability of at most 360 marshalled bytes lies in an item of the
 * single-range capability freelist (mode 3), a longer one on the heap
 * (mode 2). On failure after the buffer was taken, out is freed. */
orv_status_t _orv_mgr_cap_generate_obj(orv_uint32_t action_mask, const orv_stor_obj_id_t *obj_id,
                                       const orv_timespec_t *created, orv_uint64_t object_tag,
                                       orv_uint32_t boot_epoch, orv_uint32_t sec_level,
                                       const orv_timespec_t *expiration, orv_uint64_t cap_version,
                                       orv_bool_t data_range_valid, orv_uint64_t data_range_offset,
                                       orv_uint64_t data_range_length, const orv_stor_attr_spec_t *attr_spec,
                                       const orv_stor_key_t *basis_key, orv_uint16_t key_version,
                                       orv_uint8_t cap_flags, orv_sm_sec_t *out, const char *file, int line);
#define orv_mgr_cap_generate_obj(...) _orv_mgr_cap_generate_obj(__VA_ARGS__, ORV_FILE_LINE)

/* The 20-byte signature of a capability's bytes under key: 7 when an
 * argument is missing, else the cryptography layer's status (10016 when
 * the signature would not fit). */
orv_status_t orv_mgr_cap_sign(orv_uint32_t cap_len, const orv_uint8_t *cap, const orv_sec_key_t *key,
                              orv_uint8_t signature[20]);
