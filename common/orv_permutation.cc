/* Factorials and factoradic numbers (see the header). */
#include "common/orv_permutation.h"

#include "common/orv_error.h"

namespace {

constexpr orv_uint32_t ORV_FACTORIAL64_MAX_N = 20;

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
static_assert(orv_factorials.f[20] == 2432902008176640000ull);

} // namespace

orv_status_t orv_factorial64(orv_uint32_t n, orv_uint64_t *result)
{
    if (n > ORV_FACTORIAL64_MAX_N) {
        *result = 1;
        return ORV_E_INVAL;
    }
    *result = orv_factorials.f[n];
    return ORV_OK;
}

orv_status_t orv_factorial32(orv_uint32_t n, orv_uint32_t *result)
{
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
    while (k < ORV_FACTORIAL64_MAX_N && orv_factorials.f[k + 1] <= value)
        k++;
    *digits = k;
    /* 19 digits hold everything below 20!; from 20! on no 64-bit digit
     * string that int_to_factoradic64 writes can hold the value. */
    return k < ORV_FACTORIAL64_MAX_N ? ORV_OK : ORV_E_OVERFLOW;
}

orv_status_t orv_get_min_factoradic_digits32(orv_uint32_t value, orv_uint32_t *digits)
{
    return orv_get_min_factoradic_digits64(value, digits);
}

orv_status_t orv_int_to_factoradic64(orv_uint64_t value, orv_uint32_t length, orv_uint8_t *digits)
{
    if (digits == nullptr || length == 0 || length >= ORV_FACTORIAL64_MAX_N)
        return ORV_E_INVAL;
    if (value > orv_factorials.f[length + 1] - 1)
        return ORV_E_INVAL;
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
        if (k == ORV_FACTORIAL64_MAX_N && d > 7)
            return ORV_E_OVERFLOW;
        orv_uint64_t add = 0;
        if (__builtin_mul_overflow(d, orv_factorials.f[k], &add) || __builtin_add_overflow(sum, add, &sum))
            return ORV_E_OVERFLOW;
        *value = sum;
        if (d > k)
            return ORV_E_INVAL;
    }
    return ORV_OK;
}

orv_status_t orv_factoradic_to_int32(const orv_uint8_t *digits, orv_uint32_t length, orv_uint32_t *value)
{
    if (value == nullptr)
        return ORV_E_INVAL;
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
