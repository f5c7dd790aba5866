/*
 * Memory sizing: a realm's sizing parameters and one machine's physical
 * memory give the effective sizes of the manager processes' and the
 * client's caches. All values are byte counts unless a name says
 * otherwise; a fraction is a numerator over the realm's denominator. The
 * routines have no failure paths: every denominator is forced non-zero and
 * differences that would go negative are floored at 0. Products of sizes,
 * counts and fractions are taken whole; a result past 64 bits is the most
 * a value holds.
 */
#pragma once

#include "mem_sizing/orv_mem_sizing_marshall_wire.h"
#include "rm/common/orv_rm_types_wire.h"

/* The client mode that picks the _balanced member of each pair; every
 * other mode picks the _favor_df member. */
#define ORV_MEM_SIZING_CLIENTMODE_BALANCED 1u

/* Fills *out from info for physical memory physmem; sizes are rounded up
 * to multiples of rounding (0 counts as 1); a non-zero footprint_override
 * is the manager process's footprint as is. */
void orv_mem_sizing_compute(const orv_rm_realm_mem_sizing_info_t *info, orv_uint64_t physmem, orv_uint64_t rounding,
                            orv_uint64_t footprint_override, orv_rm_clientmode_t clientmode,
                            orv_mem_sizing_effective_t *out);

/* x * y / denominator (0 counts as 1), and its remainder; the product is
 * taken whole. */
void orv_mem_sizing_compute_fraction(orv_uint64_t denominator, orv_uint64_t x, orv_uint64_t y,
                                     orv_uint64_t *quotient_out, orv_uint64_t *remainder_out);

/* A freelist's initial and maximum item counts for memory mem of items of
 * entry_size: init = mem * init_fraction / d / s, max = init + mem *
 * max_fraction / d / s (d and s of 0 count as 1), each trimmed to size_t. */
void orv_mem_sizing_freelist_sizing_compute_from_mem(orv_uint64_t denominator, orv_uint64_t entry_size,
                                                     orv_uint64_t mem, orv_uint64_t init_fraction,
                                                     orv_uint64_t max_fraction, size_t *init_out, size_t *max_out);

/* The kernel's measured record: zeroed, the build's platform and variant
 * (cut at 31 characters) and the sizes of this build's structures (0 for
 * those it has no counterpart of). Module build only. */
void orv_mem_sizing_measured_get_for_kernel(orv_mem_sizing_measured_kernel_t *out);
