/*
 * Wire codecs and comparisons of the aggregation layout types: everything
 * is generated from common/orv_aggregation_map_marshall.wire except the
 * layout header's comparison, declared there and written here, which keeps
 * the selected member's prefix ("hdr.raid0.") in the difference path even
 * when the members are equal.
 *
 * Fixed-size types: T_marshall (native, wire) and T_unmarshall (wire,
 * native); the layout header's pair returns 2031 for a kind above 7 (the
 * encoder leaves only the kind written). Variable-size types
 * (orv_agg_comp_obj_a, at most 10000 components, and orv_agg_full_map_t):
 * the six functions of the generated family.
 */
#pragma once

#include "common/orv_aggregation_map_marshall_wire.h"
