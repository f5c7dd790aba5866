/*
 * The capability basis key of an object: the key of the object's device,
 * fetched from the realm manager (get_dev_keys for that one device), with
 * the key type that capabilities for the object carry.
 */
#pragma once

#include "common/orv_types.h"
#include "common/orv_types_wire.h"

/* The key type asked of the realm manager: the device's working key. */
inline constexpr orv_uint8_t ORV_RM_KEY_TYPE_DEV_WORKING = 0x20;
/* Key types of a capability: a group's objects, or a whole device. */
inline constexpr orv_uint8_t ORV_RM_OBJ_KEY_TYPE_GROUP = 4, ORV_RM_OBJ_KEY_TYPE_DEVICE = 2;

/* *key_type: 4 when the object's group id is neither 0 nor 0xFFFFFFFF,
 * else 2. *basis_key: the device's key; on failure it is cleared and the
 * status is the call's, the reply's or the device's key entry's (8 when
 * the reply holds no key for the device). */
orv_status_t orv_rm_client_get_obj_key(const orv_stor_obj_id_t *obj_id, orv_stor_key_t *basis_key,
                                       orv_uint8_t *key_type);
