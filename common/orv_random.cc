/*
 * The random generator. Each step picks a table slot from the previous
 * result, returns that slot, and refills it with the congruential step of
 * the previous result.
 */
#include "common/orv_random.h"

orv_uint32_t orv_random_r(orv_random_state_t *state)
{
    orv_uint32_t x = state->idum;
    orv_uint32_t a = (x & 0xffff) ^ (x >> 16);
    orv_uint32_t j = ((a >> 8) ^ a) & 31;
    orv_uint32_t r = state->bays_durham_shuffle_table[j];
    state->bays_durham_shuffle_table[j] = x * 1664525u + 1013904223u;
    state->idum = r;
    return r;
}

orv_uint64_t orv_random64_r(orv_random_state_t *state)
{
    orv_uint64_t hi = orv_random_r(state);
    return (hi << 32) | orv_random_r(state);
}

orv_uint32_t orv_random_val_r(orv_random_state_t *state, orv_uint32_t bound)
{
    return (orv_uint32_t)(((orv_uint64_t)orv_random_r(state) * bound) >> 32);
}

void orv_random_seed_state(orv_random_state_t *state, orv_uint32_t seed)
{
    orv_uint32_t s = seed;
    for (orv_uint32_t &slot : state->bays_durham_shuffle_table) {
        s *= 69069u;
        slot = s;
    }
    state->idum = s * 69069u;
}
