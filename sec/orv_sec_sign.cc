/*
 * Sign, verify, wrap and unwrap through the cipher-suite tables. These add
 * only length rules, buffer checks and comparisons to the algorithms; MACs
 * are compared in constant time, and every decryption is bounded by the
 * caller's output size.
 */
#include "sec/orv_sec_sign.h"

#include <string.h>

#include "common/orv_log.h"
#include "sec/crypto/orv_sec_crypto_common.h"
#include "sec/orv_sec_cipher.h"
#include "sec/orv_sec_error.h"

namespace {

// Picks the signing algorithm from the key's cipher suite, as wrap_algo below does for encryption.
// Keyed operations start with one or both, take lengths from the table entry, check the buffers
// against them and only then run the algorithm. A null key ends here with
// ORV_SEC_ERR_INVALID_ARGS, so after success the callers use key->key without a test of their own.
orv_status_t sign_algo(const orv_sec_cipher_key_t *key, const orv_sec_sign_algorithm_table_entry_t **entry)
{
    if (key == nullptr)
        return ORV_SEC_ERR_INVALID_ARGS;
    return orv_sec_cipher_sign_entry(key->cipher_suite, entry);
}

orv_status_t wrap_algo(const orv_sec_cipher_key_t *key, const orv_sec_wrap_algorithm_table_entry_t **entry)
{
    if (key == nullptr)
        return ORV_SEC_ERR_INVALID_ARGS;
    return orv_sec_cipher_wrap_entry(key->cipher_suite, entry);
}

/* The MAC of data into a scratch buffer of the largest MAC size; its length in *mac_len. */
orv_status_t compute_mac(const orv_sec_cipher_key_t *key, const orv_sec_sign_algorithm_table_entry_t *entry,
                         orv_uint32_t data_len, const orv_uint8_t *data_buf, orv_uint8_t *mac,
                         orv_uint32_t *mac_len)
{
    orv_status_t status = entry->len_fn(data_len, mac_len);
    if (status != ORV_OK)
        return status;
    // get_hash_fn is not told how large mac is, so this test is what keeps it inside the callers'
    // ORV_SEC_MAX_MAC_LEN arrays. It must stay ahead of the hash call.
    if (*mac_len > ORV_SEC_MAX_MAC_LEN)
        return ORV_SEC_ERR_BUF_SIZE;
    return entry->get_hash_fn(&key->key, data_buf, data_len, mac);
}

/* The wrapped length of n bytes under the suite's wrap algorithm; 0 when
 * there is none (unknown suite, module stopped, or too long). */
orv_uint32_t wrapped_len_of(orv_uint32_t cipher_suite, orv_uint64_t n)
{
    const orv_sec_wrap_algorithm_table_entry_t *entry;
    orv_uint32_t wrapped = 0;
    // n is 64 bits wide so that a sum of data and MAC arrives unwrapped. With data_len 0xFFFFFFF0
    // and a 20-byte MAC, n is 0x100000004 and the answer is 0; in 32 bits it would have looked
    // like a length of 4.
    if (n > 0xFFFFFFFFull || orv_sec_cipher_wrap_entry(cipher_suite, &entry) != ORV_OK ||
        entry->len_fn((orv_uint32_t)n, &wrapped) != ORV_OK)
        return 0;
    return wrapped;
}

}  // namespace

// A result of 0 means that no length could be worked out, so a caller has to test for it before
// sizing a buffer.
orv_uint32_t orv_sec_encrypted_len(orv_uint32_t cipher_suite, orv_uint32_t data_len)
{
    return wrapped_len_of(cipher_suite, data_len);
}

// Adds the MAC length first and wraps the sum, the same order as orv_sec_sign_and_wrap. A suite
// without a usable sign entry gives 0, just as a failing wrap length does.
orv_uint32_t orv_sec_signed_and_wrapped_len(orv_uint32_t cipher_suite, orv_uint32_t data_len)
{
    const orv_sec_sign_algorithm_table_entry_t *entry;
    orv_uint32_t mac_len = 0;
    if (orv_sec_cipher_sign_entry(cipher_suite, &entry) != ORV_OK || entry->len_fn(data_len, &mac_len) != ORV_OK)
        return 0;
    return wrapped_len_of(cipher_suite, (orv_uint64_t)data_len + mac_len);
}

// Since the status is ORV_OK in every case, a 0 in *data_len_p may stand for an unknown suite, a
// refused length or a signed buffer that holds no data.
orv_status_t orv_sec_unsigned_len(orv_uint32_t cipher_suite, orv_uint32_t signed_data_len, orv_uint32_t *data_len_p)
{
    *data_len_p = 0;
    const orv_sec_sign_algorithm_table_entry_t *entry;
    orv_uint32_t data_len;
    if (orv_sec_cipher_sign_entry(cipher_suite, &entry) == ORV_OK &&
        entry->reverse_len_fn(signed_data_len, &data_len) == ORV_OK)
        *data_len_p = data_len;
    return ORV_OK;
}

// Needs the key and the wrapped bytes, not just the suite, because reverse_len_fn works out the
// length from the buffer's content.
orv_status_t orv_sec_decrypted_len(const orv_sec_cipher_key_t *key, orv_uint32_t wrapped_data_len,
                                   const orv_uint8_t *in_buf, orv_uint32_t *data_len_p)
{
    *data_len_p = 0;
    const orv_sec_wrap_algorithm_table_entry_t *entry;
    orv_status_t status = wrap_algo(key, &entry);
    if (status != ORV_OK)
        return status;
    // A null buffer is let through only with length 0; whether an empty input is acceptable is
    // then up to the algorithm.
    if (in_buf == nullptr && wrapped_data_len != 0)
        return ORV_SEC_ERR_INVALID_ARGS;
    orv_uint32_t data_len;
    // The result goes through a local, so *data_len_p keeps its 0 whatever a failing
    // reverse_len_fn left behind.
    if ((status = entry->reverse_len_fn(&key->key, in_buf, wrapped_data_len, &data_len)) == ORV_OK)
        *data_len_p = data_len;
    return status;
}

// Gives two sizes: the plaintext length and the buffer to allocate for it, which is the larger of
// plaintext and input. With 32 wrapped bytes that record 10 of plaintext, the data length is 10
// and the buffer length 32.
orv_status_t orv_sec_unwrapped_len(const orv_sec_cipher_key_t *key, orv_uint32_t wrapped_data_len,
                                   const orv_uint8_t *in_buf, orv_uint32_t *data_buf_len_p, orv_uint32_t *data_len_p)
{
    *data_buf_len_p = 0;
    orv_status_t status = orv_sec_decrypted_len(key, wrapped_data_len, in_buf, data_len_p);
    if (status == ORV_OK)
        *data_buf_len_p = *data_len_p > wrapped_data_len ? *data_len_p : wrapped_data_len;
    return status;
}

// Peels the layers in reverse: the wrap key gives the signed length, then the sign algorithm takes
// its MAC off. With 64 treated bytes that record 50 signed ones and a 20-byte MAC, the data length
// is 30 and the buffer length 64. The buffer is sized from the signed length, since unwrapping
// writes the MAC out too.
orv_status_t orv_sec_unwrapped_and_unsigned_len(const orv_sec_cipher_key_t *sign_key,
                                                const orv_sec_cipher_key_t *wrap_key, orv_uint32_t treated_data_len,
                                                const orv_uint8_t *in_buf, orv_uint32_t *data_buf_len_p,
                                                orv_uint32_t *data_len_p)
{
    *data_buf_len_p = 0;
    *data_len_p = 0;
    const orv_sec_sign_algorithm_table_entry_t *sign;
    orv_status_t status = sign_algo(sign_key, &sign);
    if (status != ORV_OK)
        return status;
    orv_uint32_t signed_len;
    if ((status = orv_sec_decrypted_len(wrap_key, treated_data_len, in_buf, &signed_len)) != ORV_OK)
        return status;
    orv_uint32_t data_len;
    if ((status = sign->reverse_len_fn(signed_len, &data_len)) != ORV_OK)
        return status;
    *data_len_p = data_len;
    *data_buf_len_p = signed_len < treated_data_len ? treated_data_len : signed_len;
    return ORV_OK;
}

// Serves as both length query and signing call. The length is stored before the buffer tests, so a
// caller that gets ORV_SEC_ERR_BUF_SIZE can read the size it needs and call again.
orv_status_t orv_sec_sign(const orv_sec_cipher_key_t *key, orv_uint32_t data_len, const orv_uint8_t *data_buf,
                          orv_uint32_t out_buf_len, orv_uint8_t *out_buf, orv_uint32_t *out_data_len_p)
{
    *out_data_len_p = 0;
    const orv_sec_sign_algorithm_table_entry_t *entry;
    orv_status_t status = sign_algo(key, &entry);
    if (status != ORV_OK)
        return status;
    orv_uint32_t mac_len;
    if ((status = entry->len_fn(data_len, &mac_len)) != ORV_OK)
        return status;
    *out_data_len_p = mac_len;
    // This comes before the size test, so a query succeeds whatever out_buf_len says.
    if (out_buf == nullptr)
        return ORV_OK;
    if (mac_len > out_buf_len)
        return ORV_SEC_ERR_BUF_SIZE;
    return entry->get_hash_fn(&key->key, data_buf, data_len, out_buf);
}

// There is no length argument for mac_buf: it must hold as many bytes as the suite's MAC has for
// this data length. On success *data_len_p is simply treated_data_len, as the MAC is not part of
// the data here.
orv_status_t orv_sec_verify(const orv_sec_cipher_key_t *key, orv_uint32_t treated_data_len,
                            const orv_uint8_t *data_buf, const orv_uint8_t *mac_buf, orv_uint32_t *data_len_p)
{
    *data_len_p = 0;
    const orv_sec_sign_algorithm_table_entry_t *entry;
    orv_status_t status = sign_algo(key, &entry);
    if (status != ORV_OK)
        return status;
    orv_uint8_t mac[ORV_SEC_MAX_MAC_LEN];
    orv_uint32_t mac_len;
    if ((status = compute_mac(key, entry, treated_data_len, data_buf, mac, &mac_len)) != ORV_OK)
        return status;
    // An algorithm whose MAC length is 0 passes without mac_buf being looked at. Otherwise a null
    // mac_buf counts as a mismatch, not as a bad argument.
    if (mac_len != 0 && (mac_buf == nullptr || !orv_sec_crypto_mem_equal(mac, mac_buf, mac_len)))
        return ORV_SEC_ERR_BAD_SIGNATURE;
    *data_len_p = treated_data_len;
    return ORV_OK;
}

// Wraps orv_sec_sign for callers that want a MAC and not a query, and reports the length only on
// success.
orv_status_t orv_sec_generate_mac(const orv_sec_cipher_key_t *key, orv_uint32_t data_len, const orv_uint8_t *data_buf,
                                  orv_uint32_t mac_buf_len, orv_uint8_t *mac_buf, orv_uint32_t *mac_len_p)
{
    orv_uint32_t mac_len = 0;
    orv_status_t status = orv_sec_sign(key, data_len, data_buf, mac_buf_len, mac_buf, &mac_len);
    // orv_sec_sign takes a null buffer as a length query and returns ORV_OK with nothing written.
    // Here that becomes an error, unless the MAC is empty and there was nothing to write.
    if (status == ORV_OK && mac_buf == nullptr && mac_len != 0)
        status = ORV_SEC_ERR_BUF_SIZE;
    *mac_len_p = status == ORV_OK ? mac_len : 0;
    return status;
}

orv_status_t orv_sec_append_mac(const orv_sec_cipher_key_t *key, orv_uint32_t data_len, orv_uint8_t *data_buf,
                                orv_uint32_t buf_len, orv_uint32_t *signed_data_len_p)
{
    *signed_data_len_p = 0;
    // Must come before buf_len - data_len below, which is unsigned and would wrap to a huge size
    // if the data were longer than the buffer.
    if (data_len > buf_len)
        return ORV_SEC_ERR_BUF_SIZE;
    orv_uint32_t mac_len = 0;
    // The MAC may use only the space left after the data. With data_len 100, buf_len 110 and a
    // 20-byte MAC, 10 bytes remain, so the call fails and *signed_data_len_p stays 0 although
    // mac_len was set to 20.
    orv_status_t status = orv_sec_sign(key, data_len, data_buf, buf_len - data_len, data_buf + data_len, &mac_len);
    if (status == ORV_OK)
        *signed_data_len_p = data_len + mac_len;
    return status;
}

// Unlike orv_sec_verify, this takes the length of the received MAC and requires it to equal the
// suite's own before any bytes are compared.
orv_status_t orv_sec_verify_mac(const orv_sec_cipher_key_t *key, orv_uint32_t data_len, const orv_uint8_t *data_buf,
                                orv_uint32_t mac_len, const orv_uint8_t *mac_buf)
{
    const orv_sec_sign_algorithm_table_entry_t *entry;
    orv_status_t status = sign_algo(key, &entry);
    if (status != ORV_OK)
        return status;
    orv_uint32_t my_mac_len;
    if ((status = entry->len_fn(data_len, &my_mac_len)) != ORV_OK)
        return status;
    if (mac_len != my_mac_len) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sec_verify_mac: invalid signature: my_mac_len(%d) != mac_len(%d)\n",
                (int)my_mac_len, (int)mac_len);
        return ORV_SEC_ERR_BAD_SIGNATURE;
    }
    // The lengths already agree, so 0 means that this algorithm has no MAC for the data; the hash
    // is not run.
    if (mac_len == 0)
        return ORV_OK;
    orv_uint8_t mac[ORV_SEC_MAX_MAC_LEN];
    if ((status = compute_mac(key, entry, data_len, data_buf, mac, &my_mac_len)) != ORV_OK)
        return status;
    if (mac_buf == nullptr || !orv_sec_crypto_mem_equal(mac, mac_buf, mac_len)) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sec_verify_mac: invalid signature: mem_cmp failed\n");
        return ORV_SEC_ERR_BAD_SIGNATURE;
    }
    return ORV_OK;
}

// Splits one buffer into data and trailing MAC, using only the total length and the sign
// algorithm. With 100 signed bytes and a 20-byte MAC, the data is the first 80 bytes and the MAC
// starts at offset 80.
orv_status_t orv_sec_verify_signed(const orv_sec_cipher_key_t *key, orv_uint32_t signed_data_len,
                                   const orv_uint8_t *data_buf, orv_uint32_t *data_len_p)
{
    *data_len_p = 0;
    const orv_sec_sign_algorithm_table_entry_t *entry;
    orv_status_t status = sign_algo(key, &entry);
    if (status != ORV_OK)
        return status;
    orv_uint32_t data_len, mac_len;
    if ((status = entry->reverse_len_fn(signed_data_len, &data_len)) != ORV_OK)
        return status;
    if ((status = entry->len_fn(data_len, &mac_len)) != ORV_OK)
        return status;
    // Checks the split by going forward again: the MAC length for data_len must fill the rest
    // exactly. The sum is taken in 64 bits so that it cannot wrap round to a matching value.
    if ((orv_uint64_t)mac_len + data_len != signed_data_len) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                "orv_sec_verify_signed: invalid signature, mac_len(%d)+data_len(%d) != signed_data_len(%d)\n",
                (int)mac_len, (int)data_len, (int)signed_data_len);
        return ORV_SEC_ERR_BAD_SIGNATURE;
    }
    // With an empty MAC the whole buffer is data and is accepted without a comparison.
    if (mac_len != 0) {
        orv_uint8_t mac[ORV_SEC_MAX_MAC_LEN];
        if ((status = compute_mac(key, entry, data_len, data_buf, mac, &mac_len)) != ORV_OK)
            return status;
        if (!orv_sec_crypto_mem_equal(mac, data_buf + data_len, mac_len)) {
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_sec_verify_signed: invalid signature, mem_cmp failed\n");
            return ORV_SEC_ERR_BAD_SIGNATURE;
        }
    }
    *data_len_p = data_len;
    return ORV_OK;
}

orv_status_t orv_sec_wrap(const orv_sec_cipher_key_t *key, orv_uint32_t data_len, const orv_uint8_t *data_buf,
                          orv_uint32_t out_buf_len, orv_uint8_t *out_buf, orv_uint32_t *wrapped_data_len_p)
{
    *wrapped_data_len_p = 0;
    const orv_sec_wrap_algorithm_table_entry_t *entry;
    orv_status_t status = wrap_algo(key, &entry);
    if (status != ORV_OK)
        return status;
    orv_uint32_t wrapped;
    if ((status = entry->len_fn(data_len, &wrapped)) != ORV_OK)
        return status;
    // encrypt_fn gets no output size, so the room for the whole wrapped form has to be proved
    // here, before it writes.
    if (wrapped > out_buf_len || (out_buf == nullptr && wrapped != 0))
        return ORV_SEC_ERR_BUF_SIZE;
    if ((status = entry->encrypt_fn(&key->key, data_buf, data_len, out_buf)) == ORV_OK)
        *wrapped_data_len_p = wrapped;
    return status;
}

// Reads the recorded length first and refuses a small buffer before decrypting. That length only
// serves the check; the one returned comes from decrypt_fn.
orv_status_t orv_sec_unwrap(const orv_sec_cipher_key_t *key, orv_uint32_t wrapped_data_len, const orv_uint8_t *in_buf,
                            orv_uint32_t out_buf_len, orv_uint8_t *out_buf, orv_uint32_t *data_len_p)
{
    *data_len_p = 0;
    orv_uint32_t data_len;
    orv_status_t status = orv_sec_decrypted_len(key, wrapped_data_len, in_buf, &data_len);
    if (status != ORV_OK)
        return status;
    // A null out_buf is accepted only together with out_buf_len 0, and then only a wrapped buffer
    // that records no data gets past the first test.
    if (data_len > out_buf_len || (out_buf == nullptr && out_buf_len != 0))
        return ORV_SEC_ERR_BUF_SIZE;
    const orv_sec_wrap_algorithm_table_entry_t *entry;
    if ((status = wrap_algo(key, &entry)) != ORV_OK)
        return status;
    // len goes in as the wrapped size and comes back as the plaintext length, so it needs its own
    // variable.
    orv_uint32_t len = wrapped_data_len;
    if ((status = entry->decrypt_fn(&key->key, in_buf, &len, out_buf, out_buf_len)) == ORV_OK)
        *data_len_p = len;
    return status;
}

// Works out all lengths before it computes the MAC or writes output, so a wrong key or a small
// buffer fails with out_buf untouched.
orv_status_t orv_sec_sign_and_wrap(const orv_sec_cipher_key_t *sign_key, const orv_sec_cipher_key_t *wrap_key,
                                   orv_uint32_t data_len, const orv_uint8_t *data_buf, orv_uint32_t out_buf_len,
                                   orv_uint8_t *out_buf, orv_uint32_t *wrapped_data_len_p)
{
    *wrapped_data_len_p = 0;
    const orv_sec_sign_algorithm_table_entry_t *sign;
    const orv_sec_wrap_algorithm_table_entry_t *wrap;
    orv_status_t status;
    if ((status = sign_algo(sign_key, &sign)) != ORV_OK || (status = wrap_algo(wrap_key, &wrap)) != ORV_OK)
        return status;
    orv_uint32_t mac_len, wrapped;
    if ((status = sign->len_fn(data_len, &mac_len)) != ORV_OK)
        return status;
    // data_len + mac_len is passed on below as a 32-bit value. Without this test a sum past
    // 0xFFFFFFFF would wrap, and out_buf would be checked against far too small a size.
    if ((orv_uint64_t)data_len + mac_len > 0xFFFFFFFFull)
        return ORV_SEC_ERR_BUF_SIZE;
    if ((status = wrap->len_fn(data_len + mac_len, &wrapped)) != ORV_OK)
        return status;
    if (wrapped > out_buf_len || (out_buf == nullptr && wrapped != 0))
        return ORV_SEC_ERR_BUF_SIZE;
    /* The MAC lives on the stack: it is at most 20 bytes. */
    orv_uint8_t mac[ORV_SEC_MAX_MAC_LEN];
    if ((status = compute_mac(sign_key, sign, data_len, data_buf, mac, &mac_len)) != ORV_OK)
        return status;
    // Data and MAC are passed separately and encrypted as one signed buffer, which spares the
    // caller a joined copy. An algorithm without a MAC passes null and length 0.
    status = wrap->encrypt_with_mac_fn(&wrap_key->key, data_buf, data_len, mac_len != 0 ? mac : nullptr, mac_len,
                                       out_buf);
    if (status == ORV_OK)
        *wrapped_data_len_p = wrapped;
    memset(mac, 0, sizeof(mac));
    return status;
}

// out_buf receives the data and its MAC, so it needs room for both: 80 bytes of data with a
// 20-byte MAC take 100. The check runs on the decrypted bytes in place, so after a bad signature
// out_buf has been written although *data_len_p is 0; callers must go by the status.
orv_status_t orv_sec_unwrap_and_verify(const orv_sec_cipher_key_t *sign_key, const orv_sec_cipher_key_t *wrap_key,
                                       orv_uint32_t wrapped_data_len, const orv_uint8_t *in_buf,
                                       orv_uint32_t out_buf_len, orv_uint8_t *out_buf, orv_uint32_t *data_len_p)
{
    *data_len_p = 0;
    const orv_sec_sign_algorithm_table_entry_t *sign;
    // Looked up early so that an unusable sign key fails before anything is decrypted. The entry
    // itself is not used here, as orv_sec_verify_signed finds it again.
    orv_status_t status = sign_algo(sign_key, &sign);
    if (status != ORV_OK)
        return status;
    orv_uint32_t signed_len;
    if ((status = orv_sec_unwrap(wrap_key, wrapped_data_len, in_buf, out_buf_len, out_buf, &signed_len)) != ORV_OK)
        return status;
    return orv_sec_verify_signed(sign_key, signed_len, out_buf, data_len_p);
}
