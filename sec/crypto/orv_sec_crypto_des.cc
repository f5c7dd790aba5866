/*
 * DES (FIPS 46-3) block function, key schedule and the DES wrap algorithms.
 *
 * Inside the rounds a 32-bit half holds bit k of the standard's numbering
 * (1 = most significant) at integer bit k - 1. In that order the six
 * expansion bits that meet S-box j are consecutive in rotl(R, 1) starting
 * at bit 4j, first bit lowest, which is exactly the order of the fixed
 * schedule layout, so raw schedule bytes XOR straight in. The combined
 * S-box/P tables and the nibble-indexed permutation tables are computed at
 * compile time from the standard's tables.
 */
#include "sec/crypto/orv_sec_crypto_des.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "sec/crypto/orv_sec_crypto_common.h"
#include "sec/crypto/orv_sec_crypto_rand.h"
#include "sec/crypto/orv_sec_crypto_wrap.h"
#include "sec/orv_sec_error.h"

namespace {

// Entry i is the 1-based input bit that becomes output bit i + 1. The first entry, 58, is the
// second highest bit of byte 7. The final permutation has no table of its own: it is computed by
// inverting this one.
constexpr orv_uint8_t des_ip[64] = {
    58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4, 62, 54, 46, 38, 30, 22, 14, 6,
    64, 56, 48, 40, 32, 24, 16, 8, 57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
    61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// Numbered like des_ip: entry i is the 1-based S-box output bit that lands at integer bit i of the
// round function's result.
constexpr orv_uint8_t des_p[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                   2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// The first 28 entries fill the C half of the key register and the last 28 the D half. Bits 8, 16
// and so on up to 64 are absent, so the low bit of a key byte has no effect on the schedule.
constexpr orv_uint8_t des_pc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                     10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                     63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                     14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

// Entries index the 56-bit C and D register from 1. The first 24 stay within C (1 to 28) and the
// last 24 within D, so C feeds S-boxes 0 to 3 and D feeds 4 to 7.
constexpr orv_uint8_t des_pc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                     26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                     51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// Left rotations of C and D before each round. They add up to 28, a full turn, so both halves end
// where they began.
constexpr orv_uint8_t des_shifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Each box is stored as four rows of 16, read as row * 16 + column. The index is not the raw
// six-bit input; des_make_tables does that conversion once.
constexpr orv_uint8_t des_sbox[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0,  5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0,  9,  3,  4,
     6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0,  11, 1,  2,  12,
     5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3,  0,  6,  9,  10, 1,  2,  8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7,  2,  12, 1,  10, 14, 9,  10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4,  3,  15, 0,  6,  10, 1,  13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0,  11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2,  12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
     7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
     15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Each member takes 2048 bytes. Folding S-box and permutation into one lookup leaves a round with
// eight table reads and no bit loops. The entries combined in one lookup set separate bits, so OR
// and XOR give the same result.
struct des_tables {
    orv_uint32_t sp[8][64];        /* S-box j and P, indexed in schedule bit order */
    orv_uint64_t ip[16][16];       /* input nibble -> L | R << 32 */
    orv_uint64_t fp[16][16];       /* nibble of R16 | L16 << 32 -> output, bit 1 = bit 63 */
};

// Runs at compile time, so the slow loops over single bits cost nothing at run time. The tables
// start zeroed because the loops only OR bits in.
constexpr des_tables des_make_tables()
{
    des_tables t{};
    for (int j = 0; j < 8; j++) {
        for (int v = 0; v < 64; v++) {
            // Bit 0 of v is the first expansion bit, so the standard's row (first and last bit)
            // and column (the middle four, first one highest) must be put together in reverse. For
            // v = 2 this gives row 0, column 8.
            int row = ((v & 1) << 1) | ((v >> 5) & 1);
            int col = (((v >> 1) & 1) << 3) | (((v >> 2) & 1) << 2) | (((v >> 3) & 1) << 1) | ((v >> 4) & 1);
            int s = des_sbox[j][row * 16 + col];
            orv_uint32_t w = 0;
            for (int i = 0; i < 32; i++) {
                // A src outside 0 to 3 belongs to another S-box and is skipped. For j = 0 and v =
                // 0 the S-box gives 14, whose upper three bits land at integer bits 8, 16 and 22,
                // so the entry is 0x00410100.
                int src = des_p[i] - 1 - 4 * j;    /* position inside this S-box's output */
                if (src >= 0 && src < 4 && ((s >> (3 - src)) & 1))
                    w |= 1u << i;
            }
            t.sp[j][v] = w;
        }
    }
    for (int n = 0; n < 16; n++) {
        for (int x = 0; x < 16; x++) {
            orv_uint64_t w = 0;
            for (int i = 0; i < 64; i++) {
                // Input nibbles count from the high nibble of byte 0, and the first bit of a
                // nibble is its highest, hence 3 - src % 4. For i = 0, src is 57: nibble 14, value
                // bit 2, which sets bit 0 of L.
                int src = des_ip[i] - 1;
                if (src / 4 == n && ((x >> (3 - src % 4)) & 1))
                    w |= 1ull << i;
            }
            t.ip[n][x] = w;
        }
    }
    int fp_src[64] = {};
    // Inverts the initial permutation. des_ip[39] is 1, so fp_src[0] becomes 39: the first output
    // bit comes from bit 7 of the upper word.
    for (int i = 0; i < 64; i++)
        fp_src[des_ip[i] - 1] = i;     /* output bit k comes from pre-output bit fp_src[k] */
    for (int n = 0; n < 16; n++) {
        for (int x = 0; x < 16; x++) {
            orv_uint64_t w = 0;
            for (int k = 0; k < 64; k++) {
                int src = fp_src[k];    /* pre-output R16 | L16 << 32, standard bit src+1 at bit src */
                // Here the first bit of a nibble is its lowest, unlike in the ip table, because
                // the pre-output halves keep the round order. The output bit is placed from the
                // top so that it can be stored big-endian.
                if (src / 4 == n && ((x >> (src % 4)) & 1))
                    w |= 1ull << (63 - k);
            }
            t.fp[n][x] = w;
        }
    }
    return t;
}

// A compile-time constant needs no setup call, so the block functions work before
// orv_sec_crypto_des_init has run.
constexpr des_tables des_tab = des_make_tables();

// Neighbouring S-box inputs overlap by two bits, so one word cannot hold all eight six-bit groups.
// Even boxes are read from u and odd ones from w, each group at the bottom of a byte; k_even and
// k_odd must be packed the same way.
inline orv_uint32_t des_f(orv_uint32_t r, orv_uint32_t k_even, orv_uint32_t k_odd)
{
    orv_uint32_t t = orv_sec_crypto_rotl32(r, 1);
    orv_uint32_t u = t ^ k_even;
    // Rotating by 4 moves the input of box 1 down to bit 0. It must be a rotation, not a shift,
    // since box 7 starts at bit 28 and takes its last two bits from bits 0 and 1.
    orv_uint32_t w = orv_sec_crypto_rotr32(t, 4) ^ k_odd;
    return des_tab.sp[0][u & 63] ^ des_tab.sp[2][(u >> 8) & 63] ^ des_tab.sp[4][(u >> 16) & 63] ^
           des_tab.sp[6][(u >> 24) & 63] ^ des_tab.sp[1][w & 63] ^ des_tab.sp[3][(w >> 8) & 63] ^
           des_tab.sp[5][(w >> 16) & 63] ^ des_tab.sp[7][(w >> 24) & 63];
}

}  // namespace

// The first four are the weak keys, under which encrypting twice returns the plaintext. The other
// twelve are semi-weak and stand in adjacent pairs, where one key undoes the other. Every byte has
// odd parity.
const orv_uint8_t orv_sec_crypto_des_weak_keys[16][8] = {
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE},
    {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1}, {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E},
    {0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01},
    {0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E},
    {0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01},
    {0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E},
    {0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01},
    {0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1},
};

static orv_sec_crypto_module_count_t orv_sec_crypto_des_module;

// Packs the eight six-bit groups of a round into two words, even S-boxes first and odd ones
// second, the split des_f reads. Group 2 goes to bits 8 to 13, where des_f looks up box 2. Masking
// with 63 keeps the top two bits of a schedule byte out of the words.
void orv_sec_crypto_des_rounds_from_sched(const orv_sec_crypto_des_keysched_a sched,
                                          orv_sec_crypto_des_rounds_t *rounds)
{
    for (int i = 0; i < 16; i++) {
        const orv_uint8_t *k = sched[i].key;
        rounds->k[2 * i] = ((orv_uint32_t)(k[0] & 63)) | ((orv_uint32_t)(k[2] & 63) << 8) |
                           ((orv_uint32_t)(k[4] & 63) << 16) | ((orv_uint32_t)(k[6] & 63) << 24);
        rounds->k[2 * i + 1] = ((orv_uint32_t)(k[1] & 63)) | ((orv_uint32_t)(k[3] & 63) << 8) |
                               ((orv_uint32_t)(k[5] & 63) << 16) | ((orv_uint32_t)(k[7] & 63) << 24);
    }
}

// Works on halves already through the initial permutation. Each pass does two rounds and lets l
// and r trade roles instead of swapping them, so after 16 rounds l holds L16 and r holds R16.
void orv_sec_crypto_des_encrypt_base(const orv_sec_crypto_des_rounds_t *rounds, orv_bool_t decrypt,
                                     orv_uint32_t *left, orv_uint32_t *right)
{
    orv_uint32_t l = *left, r = *right;
    const orv_uint32_t *k = rounds->k;
    if (!decrypt) {
        for (int i = 0; i < 32; i += 4) {
            l ^= des_f(r, k[i], k[i + 1]);
            r ^= des_f(l, k[i + 2], k[i + 3]);
        }
    } else {
        // Same network with the round keys from last to first: the pairs start at 30, 28, 26 and
        // end at 2, 0. The order within a pair stays even then odd, because it selects S-boxes,
        // not rounds.
        for (int i = 30; i >= 0; i -= 4) {
            l ^= des_f(r, k[i], k[i + 1]);
            r ^= des_f(l, k[i - 2], k[i - 1]);
        }
    }
    /* The last round does not swap: hand back R16 as the left half. */
    *left = r;
    *right = l;
}

// Each of the 16 input nibbles adds its bits to one 64-bit word, which then splits into L (low
// half) and R (high half).
void orv_sec_crypto_des_initial_perm(const orv_uint8_t *block, orv_uint32_t *left, orv_uint32_t *right)
{
    orv_uint64_t w = 0;
    for (int i = 0; i < 8; i++) {
        w |= des_tab.ip[2 * i][block[i] >> 4];
        w |= des_tab.ip[2 * i + 1][block[i] & 15];
    }
    *left = (orv_uint32_t)w;
    *right = (orv_uint32_t)(w >> 32);
}

// Expects the halves as orv_sec_crypto_des_encrypt_base returns them, with R16 in left. Passing
// them the other way round gives a wrong block.
void orv_sec_crypto_des_final_perm(orv_uint32_t left, orv_uint32_t right, orv_uint8_t *block)
{
    orv_uint64_t pre = (orv_uint64_t)left | ((orv_uint64_t)right << 32);
    orv_uint64_t w = 0;
    for (int n = 0; n < 16; n++)
        w |= des_tab.fp[n][(pre >> (4 * n)) & 15];
    orv_sec_crypto_store_be32(block, (orv_uint32_t)(w >> 32));
    orv_sec_crypto_store_be32(block + 4, (orv_uint32_t)w);
}

// Expands the round keys on every call; for many blocks under one key, des_cipher below does that
// once. Any mode other than decrypt encrypts. The whole input is read before output is written, so
// both may be the same block.
void orv_sec_crypto_des_encrypt(const orv_uint8_t *in_block, orv_uint8_t *out_block,
                                const orv_sec_crypto_des_keysched_a key, orv_sec_crypto_des_mode_t mode)
{
    orv_sec_crypto_des_rounds_t rounds;
    orv_sec_crypto_des_rounds_from_sched(key, &rounds);
    orv_uint32_t l, r;
    orv_sec_crypto_des_initial_perm(in_block, &l, &r);
    orv_sec_crypto_des_encrypt_base(&rounds, mode == ORV_SEC_CRYPTO_DES_DECRYPT_MODE, &l, &r);
    orv_sec_crypto_des_final_perm(l, r, out_block);
}

// Only ORs bits into key_sched, so the caller must zero it first or old bits stay in the new
// schedule.
void orv_sec_crypto_des_setup_key_base(const orv_uint8_t *key, orv_sec_crypto_des_keysched_a key_sched)
{
    auto key_bit = [key](int n) -> int { return (key[(n - 1) / 8] >> (7 - (n - 1) % 8)) & 1; };
    orv_uint8_t cd[56];
    for (int i = 0; i < 56; i++)
        cd[i] = (orv_uint8_t)key_bit(des_pc1[i]);
    for (int round = 0; round < 16; round++) {
        // The rotations build up from round to round: C and D carry over and are never reloaded
        // from the key. Each half turns on its own, so its first bit is saved and put back at its
        // own end, 27 or 55.
        for (int s = 0; s < des_shifts[round]; s++) {
            orv_uint8_t c0 = cd[0], d0 = cd[28];
            memmove(cd, cd + 1, 27);
            cd[27] = c0;
            memmove(cd + 28, cd + 29, 27);
            cd[55] = d0;
        }
        for (int b = 0; b < 48; b++) {
            // Group b / 6 belongs to that S-box, and its first bit goes lowest to match the order
            // in des_f. For b = 7 this is bit 1 of byte 1.
            if (cd[des_pc2[b] - 1])
                key_sched[round].key[b / 6] |= (orv_uint8_t)(1u << (b % 6));
        }
    }
}

orv_bool_t orv_sec_crypto_des_is_weak_key(const orv_uint8_t *key)
{
    for (const auto &weak : orv_sec_crypto_des_weak_keys) {
        if (memcmp(key, weak, 8) == 0)
            return ORV_TRUE;
    }
    return ORV_FALSE;
}

orv_status_t orv_sec_crypto_des_init(void) { return orv_sec_crypto_module_start(&orv_sec_crypto_des_module); }

orv_status_t orv_sec_crypto_des_shutdown(void)
{
    return orv_sec_crypto_module_stop(&orv_sec_crypto_des_module, ORV_SEC_CRYPTO_ERR_DES_SHUTDOWN);
}

orv_status_t orv_sec_crypto_des_key_len(orv_uint32_t *len)
{
    ORV_ASSERT(len != nullptr);
    *len = ORV_SEC_CRYPTO_DES_KEY_LEN;
    return ORV_OK;
}

// Writes key_len bytes without looking at key_out->len, so the caller must provide that much room.
// The length is set only on success.
orv_status_t orv_sec_crypto_block_derivate_key(orv_sec_buffer_t *key_out, orv_sec_key_creation_mode_t mode,
                                               const orv_sec_buffer_t *seed, orv_uint32_t key_len)
{
    ORV_ASSERT(key_out != nullptr && key_out->buf != nullptr);
    switch (mode) {
    case ORV_SEC_KEY_CREATE__DERIVE:
        // Derivation needs one seed byte more than the key has: 9 for a key_len of 8, 33 for 32.
        if (!orv_sec_crypto_seed_usable(seed, (orv_int32_t)key_len + 1))
            return ORV_SEC_ERR_KEY_SEED;
        // The fold XORs into the buffer, so without zeroing the result would depend on its old
        // contents and peers would not agree.
        memset(key_out->buf, 0, key_len);
        orv_sec_crypto_seed_fold(key_out->buf, key_len, seed);
        break;
    case ORV_SEC_KEY_CREATE__RANDOM:
        /* Every key byte is drawn: a key of single 32-bit draws would hold
         * only 32 random bits whatever its length. */
        orv_sec_crypto_rand_get_bytes(key_out->buf, key_len);
        // In random mode the seed is optional and may be any length above zero; it is mixed over
        // the random bytes rather than replacing them.
        if (seed != nullptr && seed->buf != nullptr && seed->len > 0)
            orv_sec_crypto_seed_fold(key_out->buf, key_len, seed);
        break;
    default:
        return ORV_SEC_ERR_KEY_CREATION_MODE;
    }
    key_out->len = (orv_int32_t)key_len;
    return ORV_OK;
}

orv_status_t orv_sec_crypto_des_derivate_key(orv_sec_buffer_t *key_out, orv_sec_key_creation_mode_t mode,
                                             const orv_sec_buffer_t *seed)
{
    orv_status_t status;
    /* A derived key never is weak (its bytes 1-3 and 5-7 stay zero), so
     * only random creation can repeat. */
    do {
        // A failed creation ends the loop at once, before the key buffer is examined.
        status = orv_sec_crypto_block_derivate_key(key_out, mode, seed, ORV_SEC_CRYPTO_DES_KEY_LEN);
    } while (status == ORV_OK && orv_sec_crypto_des_is_weak_key(key_out->buf));
    return status;
}

// The options argument is unnamed because one schedule serves both directions; decryption just
// walks it backwards. Bytes of the input key past the first eight are ignored.
orv_status_t orv_sec_crypto_des_setup_key(orv_sec_key_t *const *in_keys, orv_int32_t num_in_keys, orv_int32_t,
                                          orv_sec_cipher_key_t *out_key)
{
    ORV_ASSERT(in_keys != nullptr && out_key != nullptr);
    if (num_in_keys != 1) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_cipher: invalid arg (%s:%d)\n", __FILE__, __LINE__);
        return ORV_SEC_ERR_INVALID_ARGS;
    }
    if (in_keys[0]->key.len < ORV_SEC_CRYPTO_DES_KEY_LEN || in_keys[0]->key.buf == nullptr)
        return ORV_SEC_CRYPTO_ERR_DES_KEY_LEN;
    orv_sec_crypto_des_keysched_s *sched = (orv_sec_crypto_des_keysched_s *)out_key->key_buf;
    // Required because orv_sec_crypto_des_setup_key_base only sets bits.
    memset(sched, 0, sizeof(orv_sec_crypto_des_keysched_a));
    orv_sec_crypto_des_setup_key_base(in_keys[0]->key.buf, sched);
    out_key->key.len = sizeof(orv_sec_crypto_des_keysched_a);
    // key.buf points into out_key's own storage, so that storage must stay in place while the key
    // is used.
    out_key->key.buf = out_key->key_buf;
    return ORV_OK;
}

namespace {
/* Single DES over a prepared 128-byte schedule, for the wrap format. */
struct des_cipher {
    orv_sec_crypto_des_rounds_t rounds;
    // Takes the schedule made by orv_sec_crypto_des_setup_key, not a raw DES key; the cast does
    // not check the length. The round words are built once here and serve every block of the wrap
    // call.
    explicit des_cipher(const orv_sec_buffer_t *key)
    {
        ORV_ASSERT(key != nullptr && key->buf != nullptr);
        orv_sec_crypto_des_rounds_from_sched((const orv_sec_crypto_des_keysched_s *)key->buf, &rounds);
    }
    ~des_cipher() { memset(&rounds, 0, sizeof(rounds)); }
    void run(const orv_uint8_t *in, orv_uint8_t *out, orv_bool_t decrypt) const
    {
        // The halves are held in locals, so in and out may be the same block.
        orv_uint32_t l, r;
        orv_sec_crypto_des_initial_perm(in, &l, &r);
        orv_sec_crypto_des_encrypt_base(&rounds, decrypt, &l, &r);
        orv_sec_crypto_des_final_perm(l, r, out);
    }
    void encrypt_block(const orv_uint8_t *in, orv_uint8_t *out) const { run(in, out, ORV_FALSE); }
    void decrypt_block(const orv_uint8_t *in, orv_uint8_t *out) const { run(in, out, ORV_TRUE); }
};
}  // namespace

// The template argument is the 8-byte block size, and ORV_FALSE selects no chaining. The temporary
// cipher lives until the wrap call has returned, so its round keys stay valid throughout.
orv_status_t orv_sec_crypto_des_encrypt_with_mac_ecb(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                     orv_uint32_t in_len, const orv_uint8_t *mac_buf,
                                                     orv_uint32_t mac_len, orv_uint8_t *out_buf)
{
    return orv_sec_crypto_wrap_encrypt<8>(des_cipher(key), ORV_FALSE, in_buf, in_len, mac_buf, mac_len, out_buf);
}

// Differs from the ECB form only in the chaining flag, so a change to one usually belongs in both.
orv_status_t orv_sec_crypto_des_encrypt_with_mac_cbc(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                     orv_uint32_t in_len, const orv_uint8_t *mac_buf,
                                                     orv_uint32_t mac_len, orv_uint8_t *out_buf)
{
    return orv_sec_crypto_wrap_encrypt<8>(des_cipher(key), ORV_TRUE, in_buf, in_len, mac_buf, mac_len, out_buf);
}

// Plain encryption is the MAC form with a null MAC of length 0, so both share one path.
orv_status_t orv_sec_crypto_des_encrypt_ecb(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                            orv_uint32_t in_len, orv_uint8_t *out_buf)
{
    return orv_sec_crypto_des_encrypt_with_mac_ecb(key, in_buf, in_len, nullptr, 0, out_buf);
}

orv_status_t orv_sec_crypto_des_encrypt_cbc(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                            orv_uint32_t in_len, orv_uint8_t *out_buf)
{
    return orv_sec_crypto_des_encrypt_with_mac_cbc(key, in_buf, in_len, nullptr, 0, out_buf);
}

orv_status_t orv_sec_crypto_des_decrypt_ecb(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                            orv_uint32_t *len, orv_uint8_t *out_buf, orv_uint32_t out_len)
{
    return orv_sec_crypto_wrap_decrypt<8>(des_cipher(key), ORV_FALSE, in_buf, len, out_buf, out_len);
}

// The chaining flag must match the one used to encrypt, as nothing in this call detects a
// mismatch.
orv_status_t orv_sec_crypto_des_decrypt_cbc(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                            orv_uint32_t *len, orv_uint8_t *out_buf, orv_uint32_t out_len)
{
    return orv_sec_crypto_wrap_decrypt<8>(des_cipher(key), ORV_TRUE, in_buf, len, out_buf, out_len);
}

// Reports a length the wrap helper refuses as a buffer size error.
orv_status_t orv_sec_crypto_des_calculate_len_ecb(orv_uint32_t data_len, orv_uint32_t *wrapped_len)
{
    ORV_ASSERT(wrapped_len != nullptr);
    return orv_sec_crypto_wrap_len<8>(data_len, wrapped_len) ? ORV_OK : ORV_SEC_ERR_BUF_SIZE;
}

// Chaining changes the contents of blocks, not their number, so the ECB length applies.
orv_status_t orv_sec_crypto_des_calculate_len_cbc(orv_uint32_t data_len, orv_uint32_t *wrapped_len)
{
    return orv_sec_crypto_des_calculate_len_ecb(data_len, wrapped_len);
}

// Unlike the forward calculation, this needs the prepared key and the wrapped bytes, not just a
// length.
orv_status_t orv_sec_crypto_des_calculate_reverse_len_ecb(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                          orv_uint32_t wrapped_len, orv_uint32_t *data_len)
{
    return orv_sec_crypto_wrap_reverse_len<8>(des_cipher(key), in_buf, wrapped_len, data_len);
}

// The reverse length helper takes no chaining flag, so both modes share this path.
orv_status_t orv_sec_crypto_des_calculate_reverse_len_cbc(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                          orv_uint32_t wrapped_len, orv_uint32_t *data_len)
{
    return orv_sec_crypto_des_calculate_reverse_len_ecb(key, in_buf, wrapped_len, data_len);
}
