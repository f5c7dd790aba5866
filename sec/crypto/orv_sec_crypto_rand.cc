/*
 * The DES-fed feedback-register random generator (see the header). The
 * step, the key placement and the reseed are kept bit for bit as specified
 * for the system; only the seed's source is the operating system's
 * entropy source.
 */
#include "sec/crypto/orv_sec_crypto_rand.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_mem.h"
#include "common/orv_sys_entropy.h"
#include "sec/crypto/orv_sec_crypto_common.h"
#include "sec/orv_sec_error.h"
#include "common/orv_layer.h"
#include "common/orv_shutdown.h"

namespace {
// Produces random integers and byte strings from a register of seven words that is stirred by DES.
// Each step encrypts the low halves of two register words, returns one half of the result and
// feeds the other back into the register. Register, indices, key and flags are globals guarded by
// one mutex: the plain functions take it, the lock_held ones expect it to be held already. The
// layer's init seeds from system entropy, a getter that finds no seed does so itself, and shutdown
// clears the flags so that the next use seeds again.
constexpr orv_uint32_t RAND_START_SEED_LEN = 128;
// The upper index moves one word per step, so 21 steps take it three times round the seven words:
// each word is updated three times before any output is handed out, and both indices end where
// they began.
constexpr int RAND_DISCARD_STEPS = 21;
}  // namespace

/* Fixed, program-wide starting values (a SplitMix64 sequence). */
const orv_uint64_t orv_sec_crypto_rand_init_data[55] = {
    0x52d4fbe233ae7d5dull, 0x130c7888baae2270ull, 0xcbd8c8ebf787cb49ull,
    0x1f5f63f1c5925281ull, 0x5528e93dc3704eb7ull, 0x4eacee7a9bd9aa01ull,
    0x7d229757c541070aull, 0xd9c93a7a2e60a46full, 0x98fdfda78ac986deull,
    0xac45a3377d36c926ull, 0x60b47c03c3acfa65ull, 0xa8971219c9ca2bfdull,
    0xc718a71e79f7ca71ull, 0xb31ddb8503c5f6a5ull, 0x236d4815f0980890ull,
    0x0c8a7524abf8e7bfull, 0x4b071f7b1e0f8381ull, 0x7c60a150ebb1d2ffull,
    0x674ea634e8d93b45ull, 0x8f4b962921f0d38bull, 0x7cdd89747d6d174cull,
    0xe95328e89e8b6519ull, 0xa153eafbc4e6ba01ull, 0x4eaedde25ac9c39eull,
    0x07226d916c73306cull, 0xd040fbe188fa0475ull, 0x3f3dd876c1920dceull,
    0x7d3fd1d220c63760ull, 0x44fe6d27af25e0acull, 0x15b531dd3f46deb1ull,
    0x34a549d8a52bd3deull, 0x64a8aa6489fe8aa1ull, 0x516ec9341653322aull,
    0x84e4e48457c749ccull, 0xfaa17d0b30aabe7bull, 0xc3462447365bcbb7ull,
    0x8dc7ef65cb13e7c8ull, 0x623d0437c37701cdull, 0x4a31f24757d1c50dull,
    0x327fee5d0a029674ull, 0xf2c38780378d41cbull, 0xcb6112f35e1cc8c5ull,
    0x4ae42e52816f1f23ull, 0x864be121c267c741ull, 0x4559742ce0bfc6dcull,
    0x8bd87cf142761f84ull, 0x07e91d0d1780166eull, 0x3d3fc4ee3d4c7604ull,
    0x6e9876fb42c1304bull, 0x95343c8041eb256eull, 0x72366f609126102bull,
    0x04e709c2941ddaaaull, 0x7cfa9926025fdcb7ull, 0x24bcba752a10615dull,
    0x3d24ca70bb1834fdull,
};

// Guards all the generator state below. Code that already holds it must call the lock_held
// variants, since the plain ones lock it again.
orv_sys_mutex_t orv_sec_crypto_rand_global_protector = ORV_SYS_MUTEX_INITIALIZER;
orv_uint64_t orv_sec_crypto_rand_fsr[7];
// Both indices step down together and wrap from 0 to 6, so they stay four apart modulo 7 and never
// meet: (6,2), (5,1), (4,0), (3,6) and so on.
orv_int32_t orv_sec_crypto_rand_upper_idx = 6;
orv_int32_t orv_sec_crypto_rand_lower_idx = 2;
// Used directly as a round-key schedule, without the usual DES key setup.
orv_sec_crypto_des_keysched_a orv_sec_crypto_rand_key;
// Kept apart from the register's flag so that a later reseed refills the register but keeps the
// key.
orv_bool_t orv_sec_crypto_rand_key_set = ORV_FALSE;
orv_bool_t orv_sec_crypto_rand_fsr_loaded = ORV_FALSE;

/* Seeds a generator that has not been seeded yet (a getter used before
 * the module started, or after it stopped), with the protector held. */
static orv_status_t orv_sec_crypto_rand_seed_from_entropy_lock_held(void)
{
    orv_uint8_t seed[RAND_START_SEED_LEN];
    // If this fails, no flag has changed and the next getter tries again.
    orv_status_t status = orv_sys_entropy_get(seed, sizeof(seed));
    if (status == ORV_OK)
        status = orv_sec_crypto_rand_set_seed_lock_held(seed, sizeof(seed));
    memset(seed, 0, sizeof(seed));
    return status;
}

// Needs a loaded register and the protector held; it checks neither. Each call changes one
// register word and moves both indices.
static orv_uint64_t orv_sec_crypto_rand_step_lock_held(void)
{
    orv_int32_t upper = orv_sec_crypto_rand_upper_idx, lower = orv_sec_crypto_rand_lower_idx;
    ORV_ASSERT(upper >= 0 && upper <= 6 && lower >= 0 && lower <= 6);
    orv_uint8_t block[8];
    // Only the low 32 bits of each word enter the block: the upper word in bytes 0 to 3, the lower
    // word in bytes 4 to 7.
    orv_sec_crypto_store_le32(block, (orv_uint32_t)orv_sec_crypto_rand_fsr[upper]);
    orv_sec_crypto_store_le32(block + 4, (orv_uint32_t)orv_sec_crypto_rand_fsr[lower]);
    orv_sec_crypto_des_encrypt(block, block, orv_sec_crypto_rand_key, ORV_SEC_CRYPTO_DES_ENCRYPT_MODE);
    // The first half of the ciphertext is the result. The second half is XORed into the upper word
    // and is not returned, so callers do not receive the feedback value itself.
    orv_uint64_t v = orv_sec_crypto_load_le32(block);
    orv_sec_crypto_rand_fsr[upper] ^= orv_sec_crypto_load_le32(block + 4);
    orv_sec_crypto_rand_upper_idx = upper == 0 ? 6 : upper - 1;
    orv_sec_crypto_rand_lower_idx = lower == 0 ? 6 : lower - 1;
    return v;
}

// The first call after a start or stop also derives the DES key, which takes a seed of at least 9
// bytes; once the key is set, a reseed may be as short as one byte. The caller must hold the
// protector.
orv_status_t orv_sec_crypto_rand_set_seed_lock_held(const orv_uint8_t *seed, orv_uint32_t seed_len)
{
    if (seed == nullptr || seed_len == 0)
        return ORV_SEC_CRYPTO_ERR_RAND_SEED;
    if (!orv_sec_crypto_rand_key_set) {
        /* The derived bytes are the schedule's first round key as they are;
         * the other fifteen round keys stay as they were (zero). */
        orv_sec_buffer_t key = {8, orv_sec_crypto_rand_key[0].key};
        orv_sec_buffer_t seed_buf = {(orv_int32_t)seed_len, (orv_uint8_t *)seed};
        // The buffer length is a signed 32-bit field, so a seed of 0x80000000 bytes would come out
        // negative. Key derivation then sees the first 0x7FFFFFFF bytes, while the loop below
        // still folds in the whole seed.
        if (seed_len > 0x7FFFFFFF)
            seed_buf.len = 0x7FFFFFFF;
        // On failure the key flag stays clear and the register is untouched, so a later call
        // derives the key afresh.
        orv_status_t status = orv_sec_crypto_des_derivate_key(&key, ORV_SEC_KEY_CREATE__DERIVE, &seed_buf);
        if (status != ORV_OK)
            return status;
        orv_sec_crypto_rand_key_set = ORV_TRUE;
    }
    // Starting from constants drops the old register contents, so a reseed replaces them and does
    // not mix with them. The two indices keep their current positions.
    for (int i = 0; i < 7; i++)
        orv_sec_crypto_rand_fsr[i] = orv_sec_crypto_rand_init_data[i];
    // Byte i goes to word i % 7 at byte position i % 4, so byte 9 lands in word 2, shifted by 8.
    // As 7 and 4 share no factor, 28 bytes reach all 28 positions before byte 28 returns to the
    // place of byte 0. These are the low halves, the part the step encrypts.
    for (orv_uint32_t i = 0; i < seed_len; i++)
        orv_sec_crypto_rand_fsr[i % 7] ^= (orv_uint64_t)seed[i] << (8 * (i % 4));
    orv_sec_crypto_rand_fsr_loaded = ORV_TRUE;
    // Results are thrown away; the steps run only to spread the seed through the register.
    for (int i = 0; i < RAND_DISCARD_STEPS; i++)
        orv_sec_crypto_rand_step_lock_held();
    return ORV_OK;
}

orv_status_t orv_sec_crypto_rand_set_seed(const orv_uint8_t *seed, orv_uint32_t seed_len)
{
    orv_sys_mutex_lock(&orv_sec_crypto_rand_global_protector);
    orv_status_t status = orv_sec_crypto_rand_set_seed_lock_held(seed, seed_len);
    orv_sys_mutex_unlock(&orv_sec_crypto_rand_global_protector);
    return status;
}

// Seeds on first use. If that fails the result is 0, whereas the byte getter panics.
orv_uint64_t orv_sec_crypto_rand_get_uint64_lock_held(void)
{
    if (!orv_sec_crypto_rand_fsr_loaded && orv_sec_crypto_rand_seed_from_entropy_lock_held() != ORV_OK)
        return 0;
    return orv_sec_crypto_rand_step_lock_held();
}

// The remainder keeps results between 0 and 0xFFFFFFFE; a drawn 0xFFFFFFFF becomes 0.
orv_uint32_t orv_sec_crypto_rand_get_uint32_lock_held(void)
{
    return (orv_uint32_t)(orv_sec_crypto_rand_get_uint64_lock_held() % 0xFFFFFFFFull);
}

// Fills the odd bytes first and then whole words. Seeding is settled up front, so the word getter
// finds the register loaded and does not take its return-0 path.
void orv_sec_crypto_rand_get_bytes_lock_held(void *buf, orv_uint32_t buf_len)
{
    ORV_ASSERT(buf != nullptr && buf_len > 0);
    orv_uint8_t *p = (orv_uint8_t *)buf;
    /* Never hand out predictable bytes: without a seed there is no output. */
    if ((!orv_sec_crypto_rand_key_set || !orv_sec_crypto_rand_fsr_loaded) &&
        orv_sec_crypto_rand_seed_from_entropy_lock_held() != ORV_OK)
        orv_panic("orv_sec_crypto_rand: cannot seed from the entropy source");
    // The r leading bytes come from the top of one word. For a length of 6, r is 2 and the shifts
    // are 16 and 24; one full word then fills the other four bytes.
    orv_uint32_t r = buf_len % 4;
    if (r != 0) {
        orv_uint32_t w = orv_sec_crypto_rand_get_uint32_lock_held();
        for (orv_uint32_t i = 0; i < r; i++)
            p[i] = (orv_uint8_t)(w >> (8 * (4 - r + i)));
        p += r;
    }
    // buf_len - r is a multiple of 4, so i lands exactly on buf_len and no word is written past
    // the end.
    for (orv_uint32_t i = r; i < buf_len; i += 4, p += 4)
        orv_sec_crypto_store_le32(p, orv_sec_crypto_rand_get_uint32_lock_held());
}

orv_uint64_t orv_sec_crypto_rand_get_uint64(void)
{
    orv_sys_mutex_lock(&orv_sec_crypto_rand_global_protector);
    orv_uint64_t v = orv_sec_crypto_rand_get_uint64_lock_held();
    orv_sys_mutex_unlock(&orv_sec_crypto_rand_global_protector);
    return v;
}

// Takes no lock itself, because the 64-bit getter does. It reduces the value in the same way as
// the lock_held variant.
orv_uint32_t orv_sec_crypto_rand_get_uint32(void)
{
    return (orv_uint32_t)(orv_sec_crypto_rand_get_uint64() % 0xFFFFFFFFull);
}

// The remainder gives 0 to 0xFFFE.
orv_uint16_t orv_sec_crypto_rand_get_uint16(void) { return (orv_uint16_t)(orv_sec_crypto_rand_get_uint64() % 0xFFFFull); }

orv_bool_t orv_sec_crypto_rand_get_boolean(void) { return (orv_bool_t)(orv_sec_crypto_rand_get_uint64() & 1); }

void orv_sec_crypto_rand_get_bytes(void *buf, orv_uint32_t buf_len)
{
    orv_sys_mutex_lock(&orv_sec_crypto_rand_global_protector);
    orv_sec_crypto_rand_get_bytes_lock_held(buf, buf_len);
    orv_sys_mutex_unlock(&orv_sec_crypto_rand_global_protector);
}

static orv_status_t orv_sec_crypto_rand_real_init(void)
{
    // Allocated before the lock is taken, so running out of memory leaves the generator's state
    // unchanged.
    orv_uint8_t *seed = (orv_uint8_t *)orv_malloc(RAND_START_SEED_LEN, ORV_MEM_POOL_ID__ORV_MAIN);
    if (seed == nullptr)
        return ORV_E_NOMEM;
    orv_sys_mutex_lock(&orv_sec_crypto_rand_global_protector);
    /* A start after a stop derives a new key. */
    orv_sec_crypto_rand_key_set = ORV_FALSE;
    // The lock is held from clearing the flags until seeding ends, so no other thread can draw
    // from a half-prepared generator or seed it in between.
    orv_sec_crypto_rand_fsr_loaded = ORV_FALSE;
    orv_status_t status = orv_sys_entropy_get(seed, RAND_START_SEED_LEN);
    if (status == ORV_OK)
        status = orv_sec_crypto_rand_set_seed_lock_held(seed, RAND_START_SEED_LEN);
    orv_sys_mutex_unlock(&orv_sec_crypto_rand_global_protector);
    memset(seed, 0, RAND_START_SEED_LEN);
    orv_free(seed, RAND_START_SEED_LEN, ORV_MEM_POOL_ID__ORV_MAIN);
    return status;
}

static void orv_sec_crypto_rand_real_shutdown(void)
{
    orv_sys_mutex_lock(&orv_sec_crypto_rand_global_protector);
    // Later getters still work: with both flags clear, the next one seeds again and derives a new
    // key.
    orv_sec_crypto_rand_fsr_loaded = ORV_FALSE;
    orv_sec_crypto_rand_key_set = ORV_FALSE;
    orv_sys_mutex_unlock(&orv_sec_crypto_rand_global_protector);
}

// Ties the start and stop procedures to the layer functions; the public calls below all go through
// this object.
static orv_layer_t orv_sec_crypto_rand_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_sec_crypto_rand_init", "orv_sec_crypto_rand_shutdown", orv_sec_crypto_rand_real_init,
    orv_sec_crypto_rand_real_shutdown, orv_sec_crypto_rand_shutdown_auto, orv_sec_crypto_rand_module_lock__init_once_proc);

void orv_sec_crypto_rand_module_lock__init_once_proc(void) { orv_layer_module_lock_create(&orv_sec_crypto_rand_layer); }

orv_status_t orv_sec_crypto_rand_init(void) { return orv_layer_init(&orv_sec_crypto_rand_layer); }

void orv_sec_crypto_rand_shutdown(void) { orv_layer_shutdown(&orv_sec_crypto_rand_layer); }

orv_bool_t orv_sec_crypto_rand_check_initted(void) { return orv_layer_check_initted(&orv_sec_crypto_rand_layer); }

orv_status_t orv_sec_crypto_rand_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_sec_crypto_rand_layer, sl);
}

// Ignores its pointer argument, which is there to fit the callback slot in the layer object.
void orv_sec_crypto_rand_shutdown_auto(void *) { orv_sec_crypto_rand_shutdown(); }
