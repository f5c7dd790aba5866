/*
 * A fast non-cryptographic 32-bit generator: a linear congruential step
 * behind a 32-entry shuffle table. Caller-owned states take no lock; the
 * global state is drawn from under its spinlock once the module has
 * started, and drawing before that is a panic.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_random_state_s {
    orv_uint32_t idum;
    orv_uint32_t bays_durham_shuffle_table[32];
} orv_random_state_t;

orv_uint32_t orv_random_r(orv_random_state_t *state);
/* Two steps: the first in the upper 32 bits. */
orv_uint64_t orv_random64_r(orv_random_state_t *state);
/* A value below bound (0 for a bound of 0). */
orv_uint32_t orv_random_val_r(orv_random_state_t *state, orv_uint32_t bound);
void orv_random_seed_state(orv_random_state_t *state, orv_uint32_t seed);
/* Seed from the clock and the cycle counter. */
void orv_random_seed_state_clock(orv_random_state_t *state);

/* The seed last given to the global state. */
extern orv_uint32_t orv_random_current_seedval;

/* The global state: each ends the program when the module is not started. */
orv_uint32_t orv_random(void);
orv_uint64_t orv_random64(void);
orv_uint32_t orv_random_val(orv_uint32_t bound);
/* bound must not be 0. */
orv_uint64_t orv_random_val64(orv_uint64_t bound);
/* Reseeds the global state (without its lock: seed before others draw). */
void orv_random_seed(orv_uint32_t seed);
/* A seed for the module's first start (the "random-seed" option). */
void orv_random_getopt_set_first_seed(orv_uint32_t seed);

/* The layer pattern (common/orv_layer.h). */
orv_status_t orv_random_init(void);
void orv_random_shutdown(void);
orv_bool_t orv_random_check_initted(void);
orv_status_t orv_random_init_on_shutdown_list(struct orv_shutdown_list_s *sl);
void orv_random_shutdown_auto(void *ignored);
