/* Shared helpers of the algorithm modules (see the header). */
#include "sec/crypto/orv_sec_crypto_common.h"

#include "common/orv_assert.h"
#include "sec/orv_sec_error.h"

orv_status_t orv_sec_crypto_module_start(orv_sec_crypto_module_count_t *mod)
{
    // From -2 the count goes to 0 and then to 1, so one start after surplus stops is enough, and
    // its matching stop succeeds.
    if (mod->refcount < 0)
        mod->refcount = 0;
    mod->refcount++;
    return ORV_OK;
}

orv_status_t orv_sec_crypto_module_stop(orv_sec_crypto_module_count_t *mod, orv_status_t underflow_status)
{
    mod->refcount--;
    return mod->refcount < 0 ? underflow_status : ORV_OK;
}

// XORs into what key already holds, so the caller sets the base first: zeros or random bytes. With
// key_len 8 and 12 seed bytes, seed bytes 0 and 8 both reach key[0] and byte 4 reaches key[4].
// key_len is a divisor and must not be zero.
void orv_sec_crypto_seed_fold(orv_uint8_t *key, orv_uint32_t key_len, const orv_sec_buffer_t *seed)
{
    for (orv_int32_t i = 0; i < seed->len; i++)
        key[(orv_uint32_t)i % key_len] ^= (orv_uint8_t)((orv_uint32_t)seed->buf[i] << (8 * (i % 4)));
}

orv_bool_t orv_sec_crypto_seed_usable(const orv_sec_buffer_t *seed, orv_int32_t min_len)
{
    // The separate len > 0 test turns an empty seed away even when min_len is zero or negative.
    return seed != nullptr && seed->buf != nullptr && seed->len >= min_len && seed->len > 0;
}

orv_bool_t orv_sec_crypto_mem_equal(const void *a, const void *b, size_t len)
{
    // The volatile reads keep the compiler from ending the loop at the first difference.
    const volatile orv_uint8_t *pa = (const volatile orv_uint8_t *)a;
    const volatile orv_uint8_t *pb = (const volatile orv_uint8_t *)b;
    orv_uint8_t diff = 0;
    for (size_t i = 0; i < len; i++)
        diff |= (orv_uint8_t)(pa[i] ^ pb[i]);
    return diff == 0;
}

orv_status_t orv_sec_crypto_sign_derivate_key(orv_sec_buffer_t *key_out, orv_sec_key_creation_mode_t mode,
                                              const orv_sec_buffer_t *seed, orv_uint32_t mac_len)
{
    ORV_ASSERT(key_out != nullptr);
    if (mode != ORV_SEC_KEY_CREATE__DERIVE)
        return ORV_SEC_ERR_KEY_CREATION_MODE;
    // This check also keeps the length of the zeroed tail below from going negative.
    if (key_out->len < (orv_int32_t)mac_len || key_out->buf == nullptr)
        return ORV_SEC_ERR_BUF_SIZE;
    if (!orv_sec_crypto_seed_usable(seed, (orv_int32_t)mac_len))
        return ORV_SEC_ERR_KEY_SEED;
    orv_uint8_t *key = key_out->buf;
    memcpy(key, seed->buf, mac_len);
    memset(key + mac_len, 0, (size_t)key_out->len - mac_len);
    // The order matters, since each step mixes in the next key byte as it stands. With mac_len 16,
    // key[0] becomes seed[1], and step 15 wraps round to that new key[0].
    for (orv_int32_t i = 0; i < seed->len; i++) {
        orv_uint32_t k = (orv_uint32_t)i % mac_len;
        key[k] ^= (orv_uint8_t)((orv_uint32_t)seed->buf[i] << (8 * (i % 4)));
        key[k] ^= key[(k + 1) % mac_len];
    }
    return ORV_OK;
}

orv_status_t orv_sec_crypto_sign_setup_key(const orv_sec_buffer_t *in_key, orv_sec_buffer_t *out_key,
                                           orv_uint8_t *key_buf, orv_uint32_t mac_len, orv_status_t key_len_status)
{
    ORV_ASSERT(in_key != nullptr && out_key != nullptr && key_buf != nullptr);
    /* A key longer than the prepared key's storage would overrun it. */
    if (in_key->len < (orv_int32_t)mac_len || in_key->len > ORV_SEC_KEY_BUF_SIZE || in_key->buf == nullptr)
        return key_len_status;
    // memmove allows the input key to lie in key_buf already.
    memmove(key_buf, in_key->buf, (size_t)in_key->len);
    out_key->buf = key_buf;
    out_key->len = in_key->len;
    return ORV_OK;
}

orv_status_t orv_sec_crypto_sign_reverse_len(orv_uint32_t signed_len, orv_uint32_t *data_len, orv_uint32_t mac_len)
{
    ORV_ASSERT(data_len != nullptr);
    // Without this test the unsigned subtraction would wrap; equal lengths give 0 data bytes.
    if (signed_len < mac_len)
        return ORV_SEC_ERR_BAD_SIGNATURE;
    *data_len = signed_len - mac_len;
    return ORV_OK;
}
