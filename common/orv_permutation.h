/*
 * Factorials and factoradic numbers. A factoradic number of n digits is n
 * bytes; byte k-1 holds the coefficient d(k) of k! (0 <= d(k) <= k), so n
 * digits hold 0 to (n+1)! - 1. A 64-bit value needs at most 19 digits
 * below 20!; 20 digits read back only with a top digit of at most 7.
 */
#pragma once

#include "common/orv_types.h"

/* n! for n <= 12 (32 bits) or n <= 20 (64 bits); otherwise 7 and 1. */
orv_status_t orv_factorial32(orv_uint32_t n, orv_uint32_t *result);
orv_status_t orv_factorial64(orv_uint32_t n, orv_uint64_t *result);
/* The fewest digits that write value: 1 for 0 and 1, else the largest k
 * with k! <= value. 7 for a null result; 84 (with 20 in the result) from
 * 20! on, which 19 digits cannot hold. */
orv_status_t orv_get_min_factoradic_digits64(orv_uint64_t value, orv_uint32_t *digits);
orv_status_t orv_get_min_factoradic_digits32(orv_uint32_t value, orv_uint32_t *digits);
/* Writes value in length digits (1 to 19); 7 for null digits, a bad
 * length or a value the digits cannot hold. */
orv_status_t orv_int_to_factoradic64(orv_uint64_t value, orv_uint32_t length, orv_uint8_t *digits);
orv_status_t orv_int_to_factoradic32(orv_uint32_t value, orv_uint32_t length, orv_uint8_t *digits);
/* Reads length digits. 7 for null arguments, length 0, or a digit above
 * its position (the result keeps the sum including it); 84 when the sum
 * passes 2^64 - 1, a 20th digit is above 7 or there are more than 20. */
orv_status_t orv_factoradic_to_int64(const orv_uint8_t *digits, orv_uint32_t length, orv_uint64_t *value);
/* As the 64-bit form; a failure leaves its partial sum cut to 32 bits, a
 * sum above 0xFFFFFFFF gives 84 and leaves the result untouched. */
orv_status_t orv_factoradic_to_int32(const orv_uint8_t *digits, orv_uint32_t length, orv_uint32_t *value);

/*
 * Permutations of n items and their numbers 0 .. n! - 1. Digits d (n - 1
 * bytes, as above) map to a permutation by swaps on the identity: for L
 * from n - 1 down to 1 exchange positions d[L-1] and L. All-zero digits give
 * (1, 2, ..., n-1, 0); the identity is number n! - 1. Every form answers 7
 * for a null pointer or n = 0 and 5 when a work array cannot be had; n = 1
 * succeeds at once with (0), number 0 and no digits.
 */
/* 7 when a digit d[L-1] is above L. */
orv_status_t orv_factoradic_to_permutation64(const orv_uint8_t *digits, orv_uint32_t n, orv_uint64_t *perm);
/* Copies the elements out even when the conversion fails. */
orv_status_t orv_factoradic_to_permutation32(const orv_uint8_t *digits, orv_uint32_t n, orv_uint32_t *perm);
/* 7 for an element of n or above, 25 when an element repeats, 84 when a
 * digit passes 255 (possible from 257 items). */
orv_status_t orv_permutation_to_factoradic64(const orv_uint64_t *perm, orv_uint32_t n, orv_uint8_t *digits);
orv_status_t orv_permutation_to_factoradic32(const orv_uint32_t *perm, orv_uint32_t n, orv_uint8_t *digits);
/* 7 when the number is above n! - 1 or n above 20. The 32-bit form copies
 * the elements out on success only. */
orv_status_t orv_int_to_permutation64(orv_uint64_t number, orv_uint32_t n, orv_uint64_t *perm);
orv_status_t orv_int_to_permutation32(orv_uint32_t number, orv_uint32_t n, orv_uint32_t *perm);
/* 84 when the number does not fit (from 21 items in 64 bits, 13 in 32). */
orv_status_t orv_permutation_to_int64(const orv_uint64_t *perm, orv_uint32_t n, orv_uint64_t *number);
orv_status_t orv_permutation_to_int32(const orv_uint32_t *perm, orv_uint32_t n, orv_uint32_t *number);
