/*
 * The security library's random generator: a feedback register of seven
 * 64-bit words whose outputs pass through the DES block function under a
 * key derived from the seed. It is seeded at start from the operating
 * system's entropy source, and callers may reseed it. The layout (register
 * positions, block assembly, key placement) is kept exactly as peers and
 * stored state expect; see docs/SECURITY.md for its known weaknesses.
 *
 * Every global below is guarded by orv_sec_crypto_rand_global_protector, a
 * statically initialised mutex, so a getter used before the module starts
 * works: it seeds the generator under that mutex without taking it again.
 * Start and stop are serialised by the module lock, taken before the
 * protector and never while holding it.
 */
#pragma once

#include "common/orv_sys_thread.h"
#include "common/orv_types.h"
#include "sec/crypto/orv_sec_crypto_des.h"

extern orv_sys_mutex_t orv_sec_crypto_rand_global_protector;
extern orv_uint64_t orv_sec_crypto_rand_fsr[7];
extern orv_int32_t orv_sec_crypto_rand_upper_idx;
extern orv_int32_t orv_sec_crypto_rand_lower_idx;
extern orv_sec_crypto_des_keysched_a orv_sec_crypto_rand_key;
extern orv_bool_t orv_sec_crypto_rand_key_set;
extern orv_bool_t orv_sec_crypto_rand_fsr_loaded;
/* The registers' starting values at every seeding (first seven used). */
extern const orv_uint64_t orv_sec_crypto_rand_init_data[55];

/* Layer pattern: the first start seeds and keys the generator from the
 * entropy source (5 without memory, 3 when the source fails). */
orv_status_t orv_sec_crypto_rand_init(void);
void orv_sec_crypto_rand_shutdown(void);
orv_bool_t orv_sec_crypto_rand_check_initted(void);
/* Starts the layer and registers orv_sec_crypto_rand_shutdown_auto on sl. */
orv_status_t orv_sec_crypto_rand_init_on_shutdown_list(struct orv_shutdown_list_s *sl);
void orv_sec_crypto_rand_shutdown_auto(void *ignored);
/* Creates the module lock; run once by the layer's first init,
 * check_initted or shutdown. */
void orv_sec_crypto_rand_module_lock__init_once_proc(void);

/* Reseeds (10062 for a null seed or zero length); the key is derived from
 * the first seed only (10023 when that seed is shorter than 9 bytes). */
orv_status_t orv_sec_crypto_rand_set_seed(const orv_uint8_t *seed, orv_uint32_t seed_len);
orv_status_t orv_sec_crypto_rand_set_seed_lock_held(const orv_uint8_t *seed, orv_uint32_t seed_len);

/* One step's output: below 2^32. 0 when the generator cannot be seeded. */
orv_uint64_t orv_sec_crypto_rand_get_uint64(void);
/* v mod 0xFFFFFFFF, v mod 0xFFFF, v & 1 (moduli, not masks). */
orv_uint32_t orv_sec_crypto_rand_get_uint32(void);
orv_uint16_t orv_sec_crypto_rand_get_uint16(void);
orv_bool_t orv_sec_crypto_rand_get_boolean(void);
void orv_sec_crypto_rand_get_bytes(void *buf, orv_uint32_t buf_len);

/* The same for a caller that holds orv_sec_crypto_rand_global_protector. */
orv_uint64_t orv_sec_crypto_rand_get_uint64_lock_held(void);
orv_uint32_t orv_sec_crypto_rand_get_uint32_lock_held(void);
void orv_sec_crypto_rand_get_bytes_lock_held(void *buf, orv_uint32_t buf_len);
