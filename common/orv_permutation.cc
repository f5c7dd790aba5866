/* Factorials and factoradic numbers (see the header). */
#include "common/orv_permutation.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_mem.h"

namespace {

// 20! is 2432902008176640000, and 21! would already pass 2^64 - 1, so this is the last index of
// the table and the bound that each lookup must respect.
constexpr orv_uint32_t ORV_FACTORIAL64_MAX_N = 20;

// The recursive call returns 64 bits, which widens n before the multiplication. 0 and 1 both end
// the recursion with 1.
constexpr orv_uint64_t factorial(orv_uint32_t n) { return n <= 1 ? 1 : n * factorial(n - 1); }

struct factorial_table {
    orv_uint64_t f[ORV_FACTORIAL64_MAX_N + 1];
};
constexpr factorial_table make_factorials()
{
    factorial_table t{};
    for (orv_uint32_t i = 0; i <= ORV_FACTORIAL64_MAX_N; i++)
        t.f[i] = factorial(i);
    return t;
}
constexpr factorial_table orv_factorials = make_factorials();
// Unsigned overflow wraps silently even at compile time, so pinning the largest entry makes the
// build fail if the type or the recursion stops holding it.
static_assert(orv_factorials.f[20] == 2432902008176640000ull);

} // namespace

orv_status_t orv_factorial64(orv_uint32_t n, orv_uint64_t *result)
{
    // The result is written on this path too, so it must point to valid storage even for an n that
    // is refused.
    if (n > ORV_FACTORIAL64_MAX_N) {
        *result = 1;
        return ORV_E_INVAL;
    }
    *result = orv_factorials.f[n];
    return ORV_OK;
}

orv_status_t orv_factorial32(orv_uint32_t n, orv_uint32_t *result)
{
    // 12! is 479001600 and fits 32 bits; 13! is 6227020800 and does not.
    if (n > 12) {
        *result = 1;
        return ORV_E_INVAL;
    }
    *result = (orv_uint32_t)orv_factorials.f[n];
    return ORV_OK;
}

orv_status_t orv_get_min_factoradic_digits64(orv_uint64_t value, orv_uint32_t *digits)
{
    if (digits == nullptr)
        return ORV_E_INVAL;
    orv_uint32_t k = 1;
    // The bound on k is tested first, so f[k + 1] never reads past the table. For 23 the loop
    // passes 2! and 3! and stops at 4! = 24, giving 3 digits; 24 itself gives 4.
    while (k < ORV_FACTORIAL64_MAX_N && orv_factorials.f[k + 1] <= value)
        k++;
    *digits = k;
    /* 19 digits hold everything below 20!; from 20! on no 64-bit digit
     * string that int_to_factoradic64 writes can hold the value. */
    return k < ORV_FACTORIAL64_MAX_N ? ORV_OK : ORV_E_OVERFLOW;
}

// The largest 32-bit value lies between 12! and 13!, so at most 12 digits come back and the
// overflow answer cannot occur here.
orv_status_t orv_get_min_factoradic_digits32(orv_uint32_t value, orv_uint32_t *digits)
{
    return orv_get_min_factoradic_digits64(value, digits);
}

orv_status_t orv_int_to_factoradic64(orv_uint64_t value, orv_uint32_t length, orv_uint8_t *digits)
{
    // Refusing 20 and above keeps f[length + 1] inside the table for the range test that follows.
    if (digits == nullptr || length == 0 || length >= ORV_FACTORIAL64_MAX_N)
        return ORV_E_INVAL;
    if (value > orv_factorials.f[length + 1] - 1)
        return ORV_E_INVAL;
    // Works from the largest factorial down. The remainder after k! is at most k! - 1, so the next
    // digit cannot exceed its own position. 17 in 3 digits: 17/6 = 2 rest 5, 5/2 = 2 rest 1, 1/1 =
    // 1, stored lowest first as 1, 2, 2.
    for (orv_uint32_t k = length; k >= 1; k--) {
        digits[k - 1] = (orv_uint8_t)(value / orv_factorials.f[k]);
        value %= orv_factorials.f[k];
    }
    return ORV_OK;
}

orv_status_t orv_int_to_factoradic32(orv_uint32_t value, orv_uint32_t length, orv_uint8_t *digits)
{
    if (digits == nullptr || length == 0)
        return ORV_E_INVAL;
    return orv_int_to_factoradic64(value, length, digits);
}

orv_status_t orv_factoradic_to_int64(const orv_uint8_t *digits, orv_uint32_t length, orv_uint64_t *value)
{
    if (digits == nullptr || length == 0 || value == nullptr)
        return ORV_E_INVAL;
    *value = 0;
    orv_uint64_t sum = 0;
    for (orv_uint32_t k = 1; k <= length; k++) {
        if (k > ORV_FACTORIAL64_MAX_N)
            return ORV_E_OVERFLOW;
        orv_uint64_t d = digits[k - 1];
        // 7 * 20! still fits 64 bits and 8 * 20! does not. With a 7 the lower digits can still
        // push the sum over, which the checked addition below catches.
        if (k == ORV_FACTORIAL64_MAX_N && d > 7)
            return ORV_E_OVERFLOW;
        orv_uint64_t add = 0;
        if (__builtin_mul_overflow(d, orv_factorials.f[k], &add) || __builtin_add_overflow(sum, add, &sum))
            return ORV_E_OVERFLOW;
        *value = sum;
        // Tested after the sum is stored, so the result includes the offending digit. An overflow
        // returns before the store and leaves the sum of the digits below it.
        if (d > k)
            return ORV_E_INVAL;
    }
    return ORV_OK;
}

orv_status_t orv_factoradic_to_int32(const orv_uint8_t *digits, orv_uint32_t length, orv_uint32_t *value)
{
    if (value == nullptr)
        return ORV_E_INVAL;
    // Stays 0 when the 64-bit form refuses its arguments, so a null digits pointer or a zero
    // length stores 0 in the result.
    orv_uint64_t sum = 0;
    orv_status_t st = orv_factoradic_to_int64(digits, length, &sum);
    if (st != ORV_OK) {
        *value = (orv_uint32_t)sum;
        return st;
    }
    if (sum > 0xFFFFFFFFu)
        return ORV_E_OVERFLOW;
    *value = (orv_uint32_t)sum;
    return ORV_OK;
}

/* ---- permutations ---- */

namespace {

/* A work array from the main pool, freed with its scope. */
template <typename T> struct work_array {
    T *p = nullptr;
    size_t bytes = 0;
    // A count of 0 still asks for one byte, and the destructor passes the same adjusted size back.
    // Allocation failure shows only as a null p, which the user must test before indexing.
    explicit work_array(size_t count) : bytes(count * sizeof(T))
    {
        p = (T *)orv_malloc(bytes ? bytes : 1, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    ~work_array()
    {
        if (p != nullptr)
            orv_free(p, bytes ? bytes : 1, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    // A copy would share p, and both destructors would free it.
    work_array(const work_array &) = delete;
    work_array &operator=(const work_array &) = delete;
};

} // namespace

orv_status_t orv_factoradic_to_permutation64(const orv_uint8_t *digits, orv_uint32_t n, orv_uint64_t *perm)
{
    if (perm == nullptr || n == 0 || (digits == nullptr && n > 1))
        return ORV_E_INVAL;
    for (orv_uint32_t i = 0; i < n; i++)
        perm[i] = i;
    // After step L position L is final, since later swaps touch only lower positions. With n = 3
    // and digits 1, 0 the identity becomes (2, 1, 0) at L = 2, and L = 1 swaps position 1 with
    // itself. For n = 1 the loop does not run and digits is not read.
    for (orv_uint32_t L = n - 1; L >= 1; L--) {
        orv_uint32_t s = digits[L - 1];
        if (s > L)
            return ORV_E_INVAL;
        orv_uint64_t t = perm[s];
        perm[s] = perm[L];
        perm[L] = t;
    }
    return ORV_OK;
}

orv_status_t orv_factoradic_to_permutation32(const orv_uint8_t *digits, orv_uint32_t n, orv_uint32_t *perm)
{
    if (perm == nullptr || n == 0 || (digits == nullptr && n > 1))
        return ORV_E_INVAL;
    work_array<orv_uint64_t> w(n);
    if (w.p == nullptr)
        return ORV_E_NOMEM;
    // The arguments are already checked, so this can fail only at a bad digit, after the identity
    // has been filled in. The elements copied below are therefore defined even then.
    orv_status_t st = orv_factoradic_to_permutation64(digits, n, w.p);
    for (orv_uint32_t i = 0; i < n; i++)
        perm[i] = (orv_uint32_t)w.p[i];
    return st;
}

orv_status_t orv_permutation_to_factoradic64(const orv_uint64_t *perm, orv_uint32_t n, orv_uint8_t *digits)
{
    if (perm == nullptr || n == 0 || (digits == nullptr && n > 1))
        return ORV_E_INVAL;
    if (n == 1)
        return ORV_OK;
    memset(digits, 0, n - 1);
    // w starts as the identity and is swapped step by step into perm. r is its inverse, r[w[i]] =
    // i, so an element's position is found without a search.
    work_array<orv_uint64_t> w(n), r(n);
    if (w.p == nullptr || r.p == nullptr)
        return ORV_E_NOMEM;
    for (orv_uint32_t i = 0; i < n; i++) {
        // Each element is later used as an index into r, so the range must be proved for the whole
        // array first.
        if (perm[i] >= n)
            return ORV_E_INVAL;
        w.p[i] = r.p[i] = i;
    }
    /* Undo the swaps from the top: the element that belongs at L came
     * from wherever the value now sits. */
    for (orv_uint32_t L = n - 1; L >= 1; L--) {
        // For (2, 1, 0), element 0 sits at position 0, so the digit for L = 2 is 0 and the swap
        // gives (2, 1, 0). Element 1 then sits at 1, so the digit for L = 1 is 1.
        orv_uint64_t s = r.p[perm[L]];
        if (s > 0xFF)
            return ORV_E_OVERFLOW; /* from 257 items a digit can pass its byte */
        digits[L - 1] = (orv_uint8_t)s;
        orv_uint64_t t = w.p[L];
        w.p[L] = w.p[s];
        w.p[s] = t;
        // Both moved elements need their new positions recorded, or the next lookup in r would
        // give a stale digit. When s equals L the two writes agree.
        r.p[w.p[L]] = L;
        r.p[w.p[s]] = s;
    }
    // w remains a permutation throughout, so it cannot equal a perm with a repeat. (0, 0) leaves w
    // as (1, 0) and fails at index 0, with the digits already written.
    for (orv_uint32_t i = 0; i < n; i++)
        if (w.p[i] != perm[i])
            return ORV_E_LOOKUP_NOTHING; /* an element repeats */
    return ORV_OK;
}

orv_status_t orv_permutation_to_factoradic32(const orv_uint32_t *perm, orv_uint32_t n, orv_uint8_t *digits)
{
    if (perm == nullptr || n == 0 || (digits == nullptr && n > 1))
        return ORV_E_INVAL;
    work_array<orv_uint64_t> w(n);
    if (w.p == nullptr)
        return ORV_E_NOMEM;
    for (orv_uint32_t i = 0; i < n; i++)
        w.p[i] = perm[i];
    return orv_permutation_to_factoradic64(w.p, n, digits);
}

orv_status_t orv_int_to_permutation64(orv_uint64_t number, orv_uint32_t n, orv_uint64_t *perm)
{
    if (perm == nullptr || n == 0 || n > ORV_FACTORIAL64_MAX_N)
        return ORV_E_INVAL;
    // Returns before the range test, so any number is accepted for a single item.
    if (n == 1) {
        perm[0] = 0;
        return ORV_OK;
    }
    if (number > orv_factorials.f[n] - 1)
        return ORV_E_INVAL;
    // With n at most 20 this is at most 19 digits, the longest that orv_int_to_factoradic64
    // writes.
    work_array<orv_uint8_t> d(n - 1);
    if (d.p == nullptr)
        return ORV_E_NOMEM;
    orv_status_t st = orv_int_to_factoradic64(number, n - 1, d.p);
    if (st != ORV_OK)
        return st;
    return orv_factoradic_to_permutation64(d.p, n, perm);
}

orv_status_t orv_int_to_permutation32(orv_uint32_t number, orv_uint32_t n, orv_uint32_t *perm)
{
    if (perm == nullptr || n == 0 || n > ORV_FACTORIAL64_MAX_N)
        return ORV_E_INVAL;
    work_array<orv_uint64_t> w(n);
    if (w.p == nullptr)
        return ORV_E_NOMEM;
    orv_status_t st = orv_int_to_permutation64(number, n, w.p);
    // The 64-bit form can fail before it fills w, so nothing may be copied out on an error.
    if (st != ORV_OK)
        return st;
    for (orv_uint32_t i = 0; i < n; i++)
        perm[i] = (orv_uint32_t)w.p[i];
    return ORV_OK;
}

orv_status_t orv_permutation_to_int64(const orv_uint64_t *perm, orv_uint32_t n, orv_uint64_t *number)
{
    if (perm == nullptr || n == 0 || number == nullptr)
        return ORV_E_INVAL;
    if (n == 1) {
        *number = 0;
        return ORV_OK;
    }
    work_array<orv_uint8_t> d(n - 1);
    if (d.p == nullptr)
        return ORV_E_NOMEM;
    orv_status_t st = orv_permutation_to_factoradic64(perm, n, d.p);
    if (st != ORV_OK)
        return st;
    // 21 items give 20 digits, and the top one equals perm[20], so a number can come back only if
    // that element is at most 7. From 22 items on, the digit count alone overflows.
    return orv_factoradic_to_int64(d.p, n - 1, number);
}

orv_status_t orv_permutation_to_int32(const orv_uint32_t *perm, orv_uint32_t n, orv_uint32_t *number)
{
    if (perm == nullptr || n == 0 || number == nullptr)
        return ORV_E_INVAL;
    work_array<orv_uint64_t> w(n);
    if (w.p == nullptr)
        return ORV_E_NOMEM;
    for (orv_uint32_t i = 0; i < n; i++)
        w.p[i] = perm[i];
    // The local v keeps partial sums away from the caller: unlike the 64-bit form, number changes
    // only on success.
    orv_uint64_t v = 0;
    orv_status_t st = orv_permutation_to_int64(w.p, n, &v);
    if (st != ORV_OK)
        return st;
    if (v > 0xFFFFFFFFu)
        return ORV_E_OVERFLOW;
    *number = (orv_uint32_t)v;
    return ORV_OK;
}
