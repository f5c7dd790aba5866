/*
 * The tables of procedures through which a client-core layer calls the
 * layers built after it: installing one replaces each non-null entry and
 * restores the default for each null one (a null table restores all).
 */
#pragma once

#include <cstddef>

template <typename T>
inline void orv_fs_client_ops_install(T *dst, const T *defaults, const T *in)
{
    using proc_t = void (*)();
    static_assert(sizeof(T) % sizeof(proc_t) == 0, "a table holds procedures only");
    auto *d = reinterpret_cast<proc_t *>(dst);
    auto *def = reinterpret_cast<const proc_t *>(defaults);
    auto *src = reinterpret_cast<const proc_t *>(in);
    for (size_t i = 0; i < sizeof(T) / sizeof(proc_t); i++)
        d[i] = (src != nullptr && src[i] != nullptr) ? src[i] : def[i];
}
