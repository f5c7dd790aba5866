/*
 * The capability in its big-endian form, as it rides in a command block
 * after the per-command block: the fixed fields packed without gaps, the
 * selector_kind byte, then only the half of the object spec it selects
 * (kind 1: object id, create time, tag and a zero word, 28 bytes; kind 2:
 * the attribute selector as an extended set with its length word), then
 * the data range and the attribute range, whose attribute spec goes as a
 * get-attribute list. Issuers write it; clients copy it as received.
 */
#pragma once

#include "obsd/common/orv_obsd_rpc_types_wire.h"

enum : orv_uint32_t {
    ORV_OBSD_CAP_SELECT_OBJECT = 1,
    ORV_OBSD_CAP_SELECT_ATTRS = 2,
};

/* 94 + get-list for kind 1; 70 + n + get-list for kind 2 (n: the set with
 * its count word). 1506 for a version other than 1, 1606 for another
 * selector kind. */
orv_status_t orv_obsd_capability_t_get_size_to_ips(const orv_obsd_capability_t *cap, orv_uint32_t *size);
/* Writes the form at dst (sized by the function above); the same refusals. */
orv_status_t orv_obsd_capability_ips_t_marshall(const orv_obsd_capability_t *cap, orv_uint8_t *dst);
