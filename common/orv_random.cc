/*
 * The random generator. Each step picks a table slot from the previous
 * result, returns that slot, and refills it with the congruential step of
 * the previous result.
 */
#include "common/orv_random.h"

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_thread.h"
#include "common/orv_time.h"
#include "common/orv_layer.h"
#include "common/orv_shutdown.h"

orv_uint32_t orv_random_r(orv_random_state_t *state)
{
    orv_uint32_t x = state->idum;
    orv_uint32_t a = (x & 0xffff) ^ (x >> 16);
    // Folds all four bytes of the previous result into a slot number from 0 to 31. For 0x12345678,
    // a is 0x5678 ^ 0x1234 = 0x444c, then 0x44 ^ 0x444c = 0x4408, whose low five bits give slot 8.
    orv_uint32_t j = ((a >> 8) ^ a) & 31;
    orv_uint32_t r = state->bays_durham_shuffle_table[j];
    // The slot must be read before this refill, which overwrites it. The arithmetic wraps modulo
    // 2^32.
    state->bays_durham_shuffle_table[j] = x * 1664525u + 1013904223u;
    state->idum = r;
    return r;
}

orv_uint64_t orv_random64_r(orv_random_state_t *state)
{
    // A separate statement fixes the order of the two steps; within one expression the compiler
    // could run them either way and the same seed could give different values.
    orv_uint64_t hi = orv_random_r(state);
    return (hi << 32) | orv_random_r(state);
}

orv_uint32_t orv_random_val_r(orv_random_state_t *state, orv_uint32_t bound)
{
    // Scales by the upper half of a 64-bit product instead of dividing. With bound 10, a draw of
    // 0x80000000 gives 5 and the largest draw, 0xffffffff, gives 9, so bound itself is not
    // reached.
    return (orv_uint32_t)(((orv_uint64_t)orv_random_r(state) * bound) >> 32);
}

namespace {

orv_spinlock_t orv_random_spinlock;
orv_random_state_t orv_random_state;
// A separate flag, so that a recorded seed of 0 still counts as given.
orv_bool_t orv_random_first_seed_given;
orv_uint32_t orv_random_first_seed;

/* The first start initialises the spinlock and seeds the global state: with
 * the option's seed if one was recorded (once), else from the clock. */
orv_status_t orv_random_real_init(void)
{
    orv_status_t rc = _orv_spinlock_init(&orv_random_spinlock, "&orv_random_spinlock", ORV_FILE_LINE);
    if (rc != ORV_OK)
        return rc;
    if (orv_random_first_seed_given) {
        orv_random_seed_state(&orv_random_state, orv_random_first_seed);
        // Cleared once used, so a stop and a new start seed from the clock unless another seed is
        // recorded.
        orv_random_first_seed_given = ORV_FALSE;
    } else {
        orv_random_seed_state_clock(&orv_random_state);
    }
    return ORV_OK;
}

void orv_random_real_shutdown(void)
{
    _orv_spinlock_destroy(&orv_random_spinlock, "&orv_random_spinlock", ORV_FILE_LINE);
}

orv_layer_t orv_random_layer = ORV_LAYER_INITIALIZER("orv_random_init", "orv_random_shutdown", orv_random_real_init,
                                                     orv_random_real_shutdown, orv_random_shutdown_auto);

void orv_random_check_started()
{
    if (!orv_layer_is_initted(&orv_random_layer))
        orv_panic("random: module not initialized");
}

template <typename F> auto orv_random_global(F f)
{
    // Must come before the lock, since the spinlock is initialised only by the module's start.
    orv_random_check_started();
    orv_spinlock_lock(&orv_random_spinlock);
    auto r = f(&orv_random_state);
    orv_spinlock_unlock(&orv_random_spinlock);
    return r;
}

} // namespace

orv_uint32_t orv_random_current_seedval;

void orv_random_seed_state(orv_random_state_t *state, orv_uint32_t seed)
{
    orv_uint32_t s = seed;
    for (orv_uint32_t &slot : state->bays_durham_shuffle_table) {
        // Each slot is the previous one times 69069 modulo 2^32: seed 1 gives 69069, then
        // 475559465. One further step sets idum, so equal seeds repeat the same sequence.
        s *= 69069u;
        slot = s;
    }
    state->idum = s * 69069u;
    // Only the global state records its seed; seeding a caller's own state leaves the recorded
    // value alone.
    if (state == &orv_random_state)
        orv_random_current_seedval = seed;
}

void orv_random_seed_state_clock(orv_random_state_t *state)
{
    orv_timespec_t now;
    orv_gettime_no_unique(&now);
    orv_random_seed_state(state, now.ts_nsec ^ now.ts_sec ^ orv_sys_read_cycle_counter_32());
}

orv_uint32_t orv_random(void)
{
    return orv_random_global([](orv_random_state_t *s) { return orv_random_r(s); });
}

orv_uint64_t orv_random64(void)
{
    return orv_random_global([](orv_random_state_t *s) { return orv_random64_r(s); });
}

orv_uint32_t orv_random_val(orv_uint32_t bound)
{
    return orv_random_global([bound](orv_random_state_t *s) { return orv_random_val_r(s, bound); });
}

orv_uint64_t orv_random_val64(orv_uint64_t bound)
{
    ORV_ASSERT(bound != 0);
    // The spinlock is held only for the draw. The remainder needs a nonzero divisor, hence the
    // assertion.
    return orv_random64() % bound;
}

void orv_random_seed(orv_uint32_t seed)
{
    orv_random_check_started();
    orv_random_seed_state(&orv_random_state, seed);
}

// Only records the seed and needs no running module. Called after the start, it leaves the current
// sequence alone and waits for the next real start.
void orv_random_getopt_set_first_seed(orv_uint32_t seed)
{
    orv_random_first_seed = seed;
    orv_random_first_seed_given = ORV_TRUE;
}

orv_status_t orv_random_init(void) { return orv_layer_init(&orv_random_layer); }
void orv_random_shutdown(void) { orv_layer_shutdown(&orv_random_layer); }
orv_bool_t orv_random_check_initted(void) { return orv_layer_check_initted(&orv_random_layer); }
orv_status_t orv_random_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_random_layer, sl);
}
void orv_random_shutdown_auto(void *) { orv_random_shutdown(); }
