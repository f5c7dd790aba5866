/*
 * Triple-DES block function and wrap algorithms: the initial permutation
 * once, three sets of sixteen rounds, the final permutation once.
 */
#include "sec/crypto/orv_sec_crypto_3des.h"

#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "sec/crypto/orv_sec_crypto_common.h"
#include "sec/crypto/orv_sec_crypto_wrap.h"
#include "sec/orv_sec_error.h"

// Prepares Triple-DES keys and encrypts or decrypts with them, one block at a time or as whole
// wrapped messages. Key setup expands three 8-byte parts into schedules stored in the prepared
// key; each later call unpacks these into round keys in a short-lived cipher object, which the
// shared wrap templates call for every 8-byte block. ECB and CBC take the same path and differ in
// one flag. The only state kept between calls is this start count, changed by init and shutdown.
static orv_sec_crypto_module_count_t orv_sec_crypto_3des_module;

namespace {
// The round keys of all three schedules, unpacked once on construction and then reused for each
// block, so a long message does not pay for the unpacking again.
struct des3_rounds {
    orv_sec_crypto_des_rounds_t k1, k2, k3;

    des3_rounds(const orv_sec_crypto_des_keysched_s *s1, const orv_sec_crypto_des_keysched_s *s2,
                const orv_sec_crypto_des_keysched_s *s3)
    {
        orv_sec_crypto_des_rounds_from_sched(s1, &k1);
        orv_sec_crypto_des_rounds_from_sched(s2, &k2);
        orv_sec_crypto_des_rounds_from_sched(s3, &k3);
    }
    ~des3_rounds() { memset((void *)this, 0, sizeof(*this)); }

    // The block lives in l and r between the two permutations and out is written last, so in and
    // out may be the same buffer. The flag given to each pass is its decrypt direction.
    void run(const orv_uint8_t *in, orv_uint8_t *out, orv_bool_t decrypt) const
    {
        orv_uint32_t l, r;
        orv_sec_crypto_des_initial_perm(in, &l, &r);
        /* Each pass hands back (R16, L16); feeding that pair to the next
         * pass as (L, R) undoes the final swap between passes. */
        if (!decrypt) {
            // The middle pass runs backwards. With three equal keys the first two passes therefore
            // cancel, and the result is that of single DES.
            orv_sec_crypto_des_encrypt_base(&k1, ORV_FALSE, &l, &r);
            orv_sec_crypto_des_encrypt_base(&k2, ORV_TRUE, &l, &r);
            orv_sec_crypto_des_encrypt_base(&k3, ORV_FALSE, &l, &r);
        } else {
            // Undoing the encryption takes the keys in reverse order and each pass in the opposite
            // direction: the last step, k3 forwards, is undone first.
            orv_sec_crypto_des_encrypt_base(&k3, ORV_TRUE, &l, &r);
            orv_sec_crypto_des_encrypt_base(&k2, ORV_FALSE, &l, &r);
            orv_sec_crypto_des_encrypt_base(&k1, ORV_TRUE, &l, &r);
        }
        orv_sec_crypto_des_final_perm(l, r, out);
    }
};

// Gives the wrap templates the two block calls they use. key->buf must hold a schedule laid out by
// orv_sec_crypto_3des_setup_key, because it is read as that structure directly.
struct des3_cipher : des3_rounds {
    explicit des3_cipher(const orv_sec_buffer_t *key)
        : des3_rounds(((const orv_sec_crypto_3des_keysched_t *)key->buf)->ks1,
                      ((const orv_sec_crypto_3des_keysched_t *)key->buf)->ks2,
                      ((const orv_sec_crypto_3des_keysched_t *)key->buf)->ks3)
    {
    }
    void encrypt_block(const orv_uint8_t *in, orv_uint8_t *out) const { run(in, out, ORV_FALSE); }
    void decrypt_block(const orv_uint8_t *in, orv_uint8_t *out) const { run(in, out, ORV_TRUE); }
};
}  // namespace

void orv_sec_crypto_3des_encrypt(const orv_uint8_t *in_block, orv_uint8_t *out_block,
                                 const orv_sec_crypto_des_keysched_a key1, const orv_sec_crypto_des_keysched_a key2,
                                 const orv_sec_crypto_des_keysched_a key3, orv_sec_crypto_des_mode_t mode)
{
    // Any mode other than the decrypt mode encrypts. The temporary object lasts until the end of
    // this statement.
    des3_rounds(key1, key2, key3).run(in_block, out_block, mode == ORV_SEC_CRYPTO_DES_DECRYPT_MODE);
}

orv_status_t orv_sec_crypto_3des_init(void) { return orv_sec_crypto_module_start(&orv_sec_crypto_3des_module); }

orv_status_t orv_sec_crypto_3des_shutdown(void)
{
    // The error handed over is the one for a stop without a matching start; it is shared with
    // single DES.
    return orv_sec_crypto_module_stop(&orv_sec_crypto_3des_module, ORV_SEC_CRYPTO_ERR_DES_SHUTDOWN);
}

// Accepts the key material in two shapes and reduces both to three pointers, which only borrow the
// input. The options argument has no name and no effect. Every error return comes before the first
// write to out_key, so a refused key leaves it as it was.
orv_status_t orv_sec_crypto_3des_setup_key(orv_sec_key_t *const *in_keys, orv_int32_t num_in_keys, orv_int32_t,
                                           orv_sec_cipher_key_t *out_key)
{
    ORV_ASSERT(in_keys != nullptr && out_key != nullptr);
    const orv_uint8_t *parts[3];
    if (num_in_keys == 3) {
        for (int i = 0; i < 3; i++) {
            // Longer keys are accepted, but just the first 8 bytes of each are used. The array
            // entries themselves must not be null, since they are followed before any check.
            if (in_keys[i]->key.len < ORV_SEC_CRYPTO_DES_KEY_LEN || in_keys[i]->key.buf == nullptr)
                return ORV_SEC_CRYPTO_ERR_DES_KEY_LEN;
            parts[i] = in_keys[i]->key.buf;
        }
    } else if (num_in_keys == 1) {
        if (in_keys[0]->key.len < 3 * ORV_SEC_CRYPTO_DES_KEY_LEN || in_keys[0]->key.buf == nullptr)
            return ORV_SEC_CRYPTO_ERR_DES_KEY_LEN;
        // The parts start at bytes 0, 8 and 16 of the single key; anything past byte 24 is
        // ignored.
        for (int i = 0; i < 3; i++)
            parts[i] = in_keys[0]->key.buf + ORV_SEC_CRYPTO_DES_KEY_LEN * i;
    } else {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_cipher: invalid arg (%s:%d)\n", __FILE__, __LINE__);
        return ORV_SEC_ERR_INVALID_ARGS;
    }
    orv_sec_crypto_3des_keysched_t sched;
    // Clears is_three_key too, which no later line sets, so the bytes copied out are all defined.
    memset(&sched, 0, sizeof(sched));
    orv_sec_crypto_des_setup_key_base(parts[0], sched.ks1);
    orv_sec_crypto_des_setup_key_base(parts[1], sched.ks2);
    orv_sec_crypto_des_setup_key_base(parts[2], sched.ks3);
    // key_buf must have room for the full 388 bytes of the schedule structure.
    memcpy(out_key->key_buf, &sched, sizeof(sched));
    memset(&sched, 0, sizeof(sched));
    out_key->key.len = sizeof(orv_sec_crypto_3des_keysched_t);
    // The buffer pointer refers to out_key's own storage, so a plain copy of the structure still
    // points at the original's bytes.
    out_key->key.buf = out_key->key_buf;
    return ORV_OK;
}

orv_status_t orv_sec_crypto_3des_encrypt_with_mac_ecb(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                      orv_uint32_t in_len, const orv_uint8_t *mac_buf,
                                                      orv_uint32_t mac_len, orv_uint8_t *out_buf)
{
    // The template argument is the DES block length in bytes, and the flag after the cipher
    // selects chaining: false here for ECB, true in the CBC version.
    return orv_sec_crypto_wrap_encrypt<8>(des3_cipher(key), ORV_FALSE, in_buf, in_len, mac_buf, mac_len, out_buf);
}

orv_status_t orv_sec_crypto_3des_encrypt_with_mac_cbc(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                      orv_uint32_t in_len, const orv_uint8_t *mac_buf,
                                                      orv_uint32_t mac_len, orv_uint8_t *out_buf)
{
    return orv_sec_crypto_wrap_encrypt<8>(des3_cipher(key), ORV_TRUE, in_buf, in_len, mac_buf, mac_len, out_buf);
}

orv_status_t orv_sec_crypto_3des_encrypt_ecb(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                             orv_uint32_t in_len, orv_uint8_t *out_buf)
{
    // A null MAC of length 0 stands for data without a MAC.
    return orv_sec_crypto_3des_encrypt_with_mac_ecb(key, in_buf, in_len, nullptr, 0, out_buf);
}

orv_status_t orv_sec_crypto_3des_encrypt_cbc(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                             orv_uint32_t in_len, orv_uint8_t *out_buf)
{
    return orv_sec_crypto_3des_encrypt_with_mac_cbc(key, in_buf, in_len, nullptr, 0, out_buf);
}

orv_status_t orv_sec_crypto_3des_decrypt_ecb(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                             orv_uint32_t *len, orv_uint8_t *out_buf, orv_uint32_t out_len)
{
    return orv_sec_crypto_wrap_decrypt<8>(des3_cipher(key), ORV_FALSE, in_buf, len, out_buf, out_len);
}

orv_status_t orv_sec_crypto_3des_decrypt_cbc(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                             orv_uint32_t *len, orv_uint8_t *out_buf, orv_uint32_t out_len)
{
    return orv_sec_crypto_wrap_decrypt<8>(des3_cipher(key), ORV_TRUE, in_buf, len, out_buf, out_len);
}

orv_status_t orv_sec_crypto_3des_calculate_len_ecb(orv_uint32_t data_len, orv_uint32_t *wrapped_len)
{
    return orv_sec_crypto_des_calculate_len_ecb(data_len, wrapped_len);
}

orv_status_t orv_sec_crypto_3des_calculate_len_cbc(orv_uint32_t data_len, orv_uint32_t *wrapped_len)
{
    // Chaining changes the content of the blocks but not their number, so the ECB length holds for
    // CBC as well.
    return orv_sec_crypto_des_calculate_len_ecb(data_len, wrapped_len);
}

orv_status_t orv_sec_crypto_3des_calculate_reverse_len_ecb(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                           orv_uint32_t wrapped_len, orv_uint32_t *data_len)
{
    // The data length does not follow from wrapped_len alone, which is why the key and the wrapped
    // bytes are needed too.
    return orv_sec_crypto_wrap_reverse_len<8>(des3_cipher(key), in_buf, wrapped_len, data_len);
}

orv_status_t orv_sec_crypto_3des_calculate_reverse_len_cbc(const orv_sec_buffer_t *key, const orv_uint8_t *in_buf,
                                                           orv_uint32_t wrapped_len, orv_uint32_t *data_len)
{
    // The reverse-length template takes no chaining flag, so both modes share one routine.
    return orv_sec_crypto_3des_calculate_reverse_len_ecb(key, in_buf, wrapped_len, data_len);
}
