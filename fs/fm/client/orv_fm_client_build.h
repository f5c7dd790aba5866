/*
 * What the file-manager client's start does differently in the two builds.
 * The module carries the file-manager operation set alone; the programs
 * also carry the management set (its registration with the bind cache and
 * its sixteen call profiles) and the per-operation call timing statistics
 * with their lock and dataset. The module's forms do nothing.
 */
#pragma once

#include "common/orv_shutdown.h"
#include "common/orv_types.h"

/* Registers the build's further operation sets for file managers with the
 * bind cache, their deregistration on sl. */
orv_status_t orv_fm_client_register_build_opsets(orv_shutdown_list_t *sl);
/* Completes the profiles after the file-manager set's are added: the
 * timing records of every profile, and the further sets' profiles added. */
orv_status_t orv_fm_client_add_build_profiles(void);
/* Zeroes the call timing statistics, creates their lock on sl (a failure
 * ends the start) and registers their dataset. */
orv_status_t orv_fm_client_build_stats_init(orv_shutdown_list_t *sl);
