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
