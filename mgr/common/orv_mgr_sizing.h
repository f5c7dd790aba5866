/*
 * Realm sizing presets ("4G", "12G" and "DA1" log sizings, the "standard"
 * memory sizing) and the reduction of a realm's log sizing to the one
 * variant a unit uses.
 */
#pragma once

#include "rm/common/orv_rm_types_wire.h"

void orv_rm_realm_log_sizing_info_set_4g(orv_rm_realm_log_sizing_info_t *r);
void orv_rm_realm_log_sizing_info_set_12g(orv_rm_realm_log_sizing_info_t *r);
void orv_rm_realm_log_sizing_info_set_da1(orv_rm_realm_log_sizing_info_t *r);
void orv_rm_realm_mem_sizing_info_set_standard(orv_rm_realm_mem_sizing_info_t *r);

/* The column of every maximum: small or not, client mode 1 (balanced) or
 * any other; the repair-log reserve is the fraction of the chosen maximum
 * (a denominator of 0 counts as 1) kept within its minimum and, when not
 * 0, its maximum; the fraction's product is not cut to 64 bits. The
 * effective denominator stays 0. Cannot fail. */
void orv_log_sizing_compute(const orv_rm_realm_log_sizing_info_t *info, orv_bool_t small,
                            orv_rm_clientmode_t clientmode, orv_rm_realm_log_sizing_effective_t *out);
