/*
 * Unwrapping and verifying received bytes under every cipher suite: the
 * lengths a wrapped or signed buffer claims are checked against the bytes
 * at hand, nothing is written past the caller's buffer, and a length
 * reported as the data's never exceeds what was received or room given.
 *
 * Input: byte 0 picks the suite, byte 1 how much room the caller gives
 * (the length the library asks for, or less), the rest is what arrived.
 */
#include <stdlib.h>
#include <string.h>

#include "fuzz/orv_fuzz_codec.h"
#include "sec/orv_sec_cipher.h"
#include "sec/orv_sec_sign.h"

namespace {

const orv_uint32_t suites[] = {
    ORV_SEC_CIPHER_NONE,         ORV_SEC_CIPHER_NONE_SHA1,    ORV_SEC_CIPHER_NONE_MD5,
    ORV_SEC_CIPHER_DESECB_NONE,  ORV_SEC_CIPHER_DESECB_SHA1,  ORV_SEC_CIPHER_DESECB_MD5,
    ORV_SEC_CIPHER_DESCBC_NONE,  ORV_SEC_CIPHER_DESCBC_SHA1,  ORV_SEC_CIPHER_DESCBC_MD5,
    ORV_SEC_CIPHER_3DESECB_NONE, ORV_SEC_CIPHER_3DESECB_SHA1, ORV_SEC_CIPHER_3DESECB_MD5,
    ORV_SEC_CIPHER_3DESCBC_NONE, ORV_SEC_CIPHER_3DESCBC_SHA1, ORV_SEC_CIPHER_3DESCBC_MD5,
    ORV_SEC_CIPHER_AES_NONE,     ORV_SEC_CIPHER_AES_SHA1,     ORV_SEC_CIPHER_AES_MD5,
};
constexpr size_t NSUITES = sizeof(suites) / sizeof(suites[0]);

/* A suite's sign and wrap keys, derived from a fixed seed so that runs
 * repeat. */
struct keys {
    orv_sec_cipher_key_t sign, wrap;
    orv_sec_key_t raw[3];
} suite_keys[NSUITES];

void make_keys(void)
{
    orv_fuzz_runtime();
    orv_fuzz_check(orv_sec_cipher_suite_table_init() == ORV_OK);
    for (size_t s = 0; s < NSUITES; s++) {
        keys &k = suite_keys[s];
        orv_uint8_t seed_bytes[40];
        for (size_t i = 0; i < sizeof(seed_bytes); i++)
            seed_bytes[i] = (orv_uint8_t)(suites[s] + 7 * i);
        orv_sec_buffer_t seed = {(orv_int32_t)sizeof(seed_bytes), seed_bytes};
        orv_fuzz_check(orv_sec_get_and_setup_new_sign_key(suites[s], ORV_SEC_KEY_CREATE__DERIVE, &k.sign, &seed) ==
                       ORV_OK);
        orv_sec_key_t *in[3];
        for (int i = 0; i < 3; i++) {
            seed_bytes[0] = (orv_uint8_t)i;
            k.raw[i].key = {ORV_SEC_KEY_BUF_SIZE, k.raw[i].key_buf};
            orv_fuzz_check(orv_sec_get_new_key(suites[s], ORV_SEC_KEY_CREATE__DERIVE, &k.raw[i], ORV_FALSE, &seed) ==
                           ORV_OK);
            in[i] = &k.raw[i];
        }
        const orv_uint32_t algo = orv_sec_cipher_wrap_algo(suites[s]);
        const int n = (algo == ORV_SEC_WRAP_ALGO_3DESECB || algo == ORV_SEC_WRAP_ALGO_3DESCBC) ? 3 : 1;
        orv_fuzz_check(orv_sec_setup_wrap_key(in, n, 3, &k.wrap) == ORV_OK);
    }
}

/* An exact-size buffer so that a write past it is caught. */
orv_uint8_t *room(orv_uint32_t n)
{
    return (orv_uint8_t *)malloc(n ? n : 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = (make_keys(), true);
    (void)ready;
    if (size < 2 || size > 65536)
        return 0;
    const keys &k = suite_keys[data[0] % NSUITES];
    const orv_uint32_t short_by = data[1];
    const orv_uint32_t len = (orv_uint32_t)(size - 2);
    orv_uint8_t *in = room(len);
    memcpy(in, data + 2, len);

    /* Unwrap into the room the library asks for, or less. */
    orv_uint32_t buf_len = 0, data_len = 0;
    if (orv_sec_unwrapped_len(&k.wrap, len, in, &buf_len, &data_len) == ORV_OK) {
        orv_fuzz_check(data_len <= buf_len);
        orv_uint32_t give = buf_len > short_by ? buf_len - short_by : 0;
        orv_uint8_t *out = room(give);
        orv_uint32_t got = 0;
        if (orv_sec_unwrap(&k.wrap, len, in, give, out, &got) == ORV_OK)
            orv_fuzz_check(got <= give && got <= len);
        free(out);
    }
    /* A signed buffer: the MAC at its end. */
    orv_uint32_t plain = 0;
    if (orv_sec_verify_signed(&k.sign, len, in, &plain) == ORV_OK)
        orv_fuzz_check(plain <= len);
    /* Both at once. */
    if (orv_sec_unwrapped_and_unsigned_len(&k.sign, &k.wrap, len, in, &buf_len, &data_len) == ORV_OK) {
        orv_uint32_t give = buf_len > short_by ? buf_len - short_by : 0;
        orv_uint8_t *out = room(give);
        orv_uint32_t got = 0;
        if (orv_sec_unwrap_and_verify(&k.sign, &k.wrap, len, in, give, out, &got) == ORV_OK)
            orv_fuzz_check(got <= give);
        free(out);
    }
    free(in);
    return 0;
}
