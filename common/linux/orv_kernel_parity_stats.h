/*
 * Kernel printers of the erasure-code counters: one kernel-log line per
 * counter at priority 4, the caller's prefix, the counter's name padded
 * so that every value of a record starts one column after its longest
 * name and a space.
 */
#pragma once

#include "common/orv_galois.h"
#include "common/orv_reed_sol.h"

void orv_galois_stats_t_p_printk(const char *prefix, const orv_galois_stats_t *data);
void orv_reed_sol_stats_t_p_printk(const char *prefix, const orv_reed_sol_stats_t *data);
