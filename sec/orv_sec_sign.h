/*
 * Signing, verifying, wrapping and unwrapping buffers with prepared keys,
 * and every length a caller needs to size its buffers. Each operation reads
 * its algorithm from the key's cipher suite and dispatches through the
 * cipher-suite tables; no operation takes a lock or keeps state. MACs are
 * compared in constant time. Out-lengths are set to 0 first and receive
 * their value only on success (orv_sec_sign reports its length always).
 *
 * A signed buffer is the data followed by its MAC; a signed-and-wrapped
 * buffer is the wrapped form of the signed buffer (MAC, then encrypt).
 */
#pragma once

#include "common/orv_types.h"
#include "sec/orv_sec_cipher_types.h"

orv_uint32_t orv_sec_encrypted_len(orv_uint32_t cipher_suite, orv_uint32_t data_len);
orv_uint32_t orv_sec_signed_and_wrapped_len(orv_uint32_t cipher_suite, orv_uint32_t data_len);
/* Always 0; *data_len_p stays 0 when the sign algorithm refuses the length. */
orv_status_t orv_sec_unsigned_len(orv_uint32_t cipher_suite, orv_uint32_t signed_data_len, orv_uint32_t *data_len_p);
/* The plaintext length recorded in a wrapped buffer (checked against its size). */
orv_status_t orv_sec_decrypted_len(const orv_sec_cipher_key_t *key, orv_uint32_t wrapped_data_len,
                                   const orv_uint8_t *in_buf, orv_uint32_t *data_len_p);
/* As orv_sec_decrypted_len; *data_buf_len_p = max(that, wrapped_data_len). */
orv_status_t orv_sec_unwrapped_len(const orv_sec_cipher_key_t *key, orv_uint32_t wrapped_data_len,
                                   const orv_uint8_t *in_buf, orv_uint32_t *data_buf_len_p, orv_uint32_t *data_len_p);
orv_status_t orv_sec_unwrapped_and_unsigned_len(const orv_sec_cipher_key_t *sign_key,
                                                const orv_sec_cipher_key_t *wrap_key, orv_uint32_t treated_data_len,
                                                const orv_uint8_t *in_buf, orv_uint32_t *data_buf_len_p,
                                                orv_uint32_t *data_len_p);

/* The MAC into out_buf; a null out_buf only asks the length; 10016 when
 * out_buf_len is too small (the length is still reported). */
orv_status_t orv_sec_sign(const orv_sec_cipher_key_t *key, orv_uint32_t data_len, const orv_uint8_t *data_buf,
                          orv_uint32_t out_buf_len, orv_uint8_t *out_buf, orv_uint32_t *out_data_len_p);
/* Checks a MAC kept apart from the data; 10017 on a mismatch. */
orv_status_t orv_sec_verify(const orv_sec_cipher_key_t *key, orv_uint32_t treated_data_len,
                            const orv_uint8_t *data_buf, const orv_uint8_t *mac_buf, orv_uint32_t *data_len_p);
orv_status_t orv_sec_generate_mac(const orv_sec_cipher_key_t *key, orv_uint32_t data_len, const orv_uint8_t *data_buf,
                                  orv_uint32_t mac_buf_len, orv_uint8_t *mac_buf, orv_uint32_t *mac_len_p);
/* Writes the MAC right after the data (buf_len bounds data + MAC). */
orv_status_t orv_sec_append_mac(const orv_sec_cipher_key_t *key, orv_uint32_t data_len, orv_uint8_t *data_buf,
                                orv_uint32_t buf_len, orv_uint32_t *signed_data_len_p);
orv_status_t orv_sec_verify_mac(const orv_sec_cipher_key_t *key, orv_uint32_t data_len, const orv_uint8_t *data_buf,
                                orv_uint32_t mac_len, const orv_uint8_t *mac_buf);
orv_status_t orv_sec_verify_signed(const orv_sec_cipher_key_t *key, orv_uint32_t signed_data_len,
                                   const orv_uint8_t *data_buf, orv_uint32_t *data_len_p);

/* 10016 when the wrapped length exceeds out_buf_len. */
orv_status_t orv_sec_wrap(const orv_sec_cipher_key_t *key, orv_uint32_t data_len, const orv_uint8_t *data_buf,
                          orv_uint32_t out_buf_len, orv_uint8_t *out_buf, orv_uint32_t *wrapped_data_len_p);
/* 10016 when the recorded length exceeds out_buf_len; writes at most
 * out_buf_len bytes (the plaintext, then zero padding of its last block). */
orv_status_t orv_sec_unwrap(const orv_sec_cipher_key_t *key, orv_uint32_t wrapped_data_len, const orv_uint8_t *in_buf,
                            orv_uint32_t out_buf_len, orv_uint8_t *out_buf, orv_uint32_t *data_len_p);
orv_status_t orv_sec_sign_and_wrap(const orv_sec_cipher_key_t *sign_key, const orv_sec_cipher_key_t *wrap_key,
                                   orv_uint32_t data_len, const orv_uint8_t *data_buf, orv_uint32_t out_buf_len,
                                   orv_uint8_t *out_buf, orv_uint32_t *wrapped_data_len_p);
orv_status_t orv_sec_unwrap_and_verify(const orv_sec_cipher_key_t *sign_key, const orv_sec_cipher_key_t *wrap_key,
                                       orv_uint32_t wrapped_data_len, const orv_uint8_t *in_buf,
                                       orv_uint32_t out_buf_len, orv_uint8_t *out_buf, orv_uint32_t *data_len_p);
