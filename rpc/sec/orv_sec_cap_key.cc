/*
 * Translates a capability key type by a switch whose default panics, so no unmapped value returns.
 */
#include "rpc/sec/orv_sec_cap_key.h"

#include "common/orv_assert.h"

orv_uint16_t orv_sec_cap_key_type(orv_uint32_t cap_key_type)
{
    switch (cap_key_type) {
    case 0:
        return 32;
    case 1:
        return 2;
    default:
        orv_panic("orv_sec_cap_key_type: invalid key type");
    }
}
