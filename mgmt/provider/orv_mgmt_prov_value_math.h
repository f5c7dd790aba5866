/*
 * Arithmetic on management values in the width and signedness of their
 * type (sums wrap at the type's width), and deep copies whose STRING and
 * GENERIC bytes come from the provider's memory.
 */
#pragma once

#include <type_traits>

#include "mgmt/provider/orv_mgmt_prov_object.h"
#include "mgmt/shared/orv_mgmt_types_wire.h"

/* The arm of v for the number type T. */
template <class T> T &orv_mgmt_prov_arm(orv_mgmt_value_t &v);
template <> inline orv_uint64_t &orv_mgmt_prov_arm(orv_mgmt_value_t &v) { return v.value.uint64; }
template <> inline orv_int64_t &orv_mgmt_prov_arm(orv_mgmt_value_t &v) { return v.value.int64; }
template <> inline orv_uint32_t &orv_mgmt_prov_arm(orv_mgmt_value_t &v) { return v.value.uint32; }
template <> inline orv_int32_t &orv_mgmt_prov_arm(orv_mgmt_value_t &v) { return v.value.int32; }
template <> inline orv_uint16_t &orv_mgmt_prov_arm(orv_mgmt_value_t &v) { return v.value.uint16; }
template <> inline orv_int16_t &orv_mgmt_prov_arm(orv_mgmt_value_t &v) { return v.value.int16; }

/* Calls f with a zero of the number type of `type`; false (f not called)
 * for STRING, GENERIC and unknown codes. */
template <class F>
inline bool orv_mgmt_prov_by_number_type(orv_uint32_t type, F &&f)
{
    switch (type) {
    case ORV_MGMT_VALUE_TYPE_UINT64: f(orv_uint64_t{}); return true;
    case ORV_MGMT_VALUE_TYPE_INT64: f(orv_int64_t{}); return true;
    case ORV_MGMT_VALUE_TYPE_UINT32: f(orv_uint32_t{}); return true;
    case ORV_MGMT_VALUE_TYPE_INT32: f(orv_int32_t{}); return true;
    case ORV_MGMT_VALUE_TYPE_UINT16: f(orv_uint16_t{}); return true;
    case ORV_MGMT_VALUE_TYPE_INT16: f(orv_int16_t{}); return true;
    default: return false;
    }
}

/* Wrapping arithmetic in T's width. */
template <class T> inline T orv_mgmt_prov_wadd(T a, T b)
{
    using U = std::make_unsigned_t<T>;
    return (T)(U)((U)a + (U)b);
}
template <class T> inline T orv_mgmt_prov_wsub(T a, T b)
{
    using U = std::make_unsigned_t<T>;
    return (T)(U)((U)a - (U)b);
}
template <class T> inline T orv_mgmt_prov_wmul(T a, T b)
{
    using U = std::make_unsigned_t<T>;
    using W = std::conditional_t<(sizeof(U) < sizeof(unsigned)), unsigned, U>;
    return (T)(U)((W)(U)a * (W)(U)b);
}
/* a / n with T's signedness (n > 0). */
template <class T> inline T orv_mgmt_prov_wdiv(T a, orv_uint64_t n)
{
    if constexpr (std::is_signed_v<T>)
        return (T)((orv_int64_t)a / (orv_int64_t)n);
    else
        return (T)((orv_uint64_t)a / n);
}

static inline bool orv_mgmt_prov_type_is_number(orv_uint32_t type) { return type <= ORV_MGMT_VALUE_TYPE_INT16; }

/* Frees the STRING or GENERIC bytes of v (the record stays). */
void orv_mgmt_prov_value_free_bytes(orv_mgmt_value_t *v);
/* *dst = a deep copy of *src; 5 (dst left empty of bytes) when memory runs
 * out. */
orv_status_t orv_mgmt_prov_value_copy(orv_mgmt_value_t *dst, const orv_mgmt_value_t *src);
/* The same, but a STRING whose bytes lack their closing NUL (as an agent
 * may send one) gets it, its size one more: the copy is always a text. */
orv_status_t orv_mgmt_prov_value_copy_text(orv_mgmt_value_t *dst, const orv_mgmt_value_t *src);
/* A new record holding a deep copy; null when memory runs out. Free with
 * orv_mgmt_prov_value_destroy. */
orv_mgmt_value_t *orv_mgmt_prov_value_dup(const orv_mgmt_value_t *src);
void orv_mgmt_prov_value_destroy(orv_mgmt_value_t *v);
