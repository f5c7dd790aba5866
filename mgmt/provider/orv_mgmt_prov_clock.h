/*
 * The provider's clock: its wall and monotonic readings and its sleeps go
 * through one seam, the platform's unless a test installs its own, so that
 * one-second pauses and event intervals run on a test clock. Install
 * before the library starts; read without a lock.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_mgmt_prov_clock_s {
    void (*wall)(orv_timespec_t *now);
    void (*mono)(orv_timespec_t *now);
    void (*delay)(const orv_timespec_t *ts, orv_bool_t interruptible);
} orv_mgmt_prov_clock_t;

/* Installs clock (null: the platform's again). */
void orv_mgmt_prov_clock_set(const orv_mgmt_prov_clock_t *clock);
void orv_mgmt_prov_gettime_wall(orv_timespec_t *now);
void orv_mgmt_prov_gettime_mono(orv_timespec_t *now);
void orv_mgmt_prov_delay(const orv_timespec_t *ts, orv_bool_t interruptible);
