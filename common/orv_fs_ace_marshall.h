/*
 * The access-control entry (orv_fs_ace_t) and its 48-byte wire form are
 * generated from common/orv_fs_types_marshall.wire; this header stays for
 * the sources that name the entry, and declares the vector walks of an
 * ACL's runs of entries that the generated list codecs take first.
 */
#pragma once

#include <atomic>

#include "common/orv_fs_types_marshall_wire.h"
#include "common/orv_sys_simd.h"

struct orv_fs_ace_attr_s;

/* One processor level's kernels (common/orv_fs_ace_runs.cc), each coding
 * from element i on as the walks below say. */
struct orv_fs_ace_runs_kernels {
    orv_rpc_arrdim_t (*put)(orv_otw_t *out, const orv_uint8_t *rec, orv_rpc_arrdim_t i, orv_rpc_arrdim_t count);
    orv_rpc_arrdim_t (*get)(const orv_otw_t *in, orv_uint8_t *rec, orv_rpc_arrdim_t i, orv_rpc_arrdim_t count);
};
/* The chosen level's kernels (until the first call, ones that choose). */
extern std::atomic<const orv_fs_ace_runs_kernels *> orv_fs_ace_runs_chosen;

/* Fewer elements than this take the element codec: the bracket of the
 * vector registers costs more than it saves. The test, the bracket and the
 * kernel's call are inline in the list's codec, so that a list makes one
 * call (and a short or empty one none). */
constexpr orv_rpc_arrdim_t ORV_FS_ACE_RUN_MIN = 4;

/* An ACL list element (orv_fs_ace_attr_t: flags, index, entry; 56 wire
 * bytes, a 64-byte record) is mostly moves and byte swaps in fixed places,
 * which a byte shuffle does per element in one, two or four stores. From
 * element i on, these code the elements whose identity is of a 32-bit kind
 * (orv_identity_value32_kind) with the kernels of the processor's level,
 * and return the index of the first element they did not take (count when
 * they took all); the generated loop codes that one and calls again
 * (`runs=` in docs/CODEC.md). The bytes and records are those of the
 * element codec; a decoded record's padding (bytes 4-7) is zero. */
inline orv_rpc_arrdim_t orv_fs_ace_attr_runs_marshall(orv_otw_t *out, const struct orv_fs_ace_attr_s *data,
                                                      orv_rpc_arrdim_t i, orv_rpc_arrdim_t count)
{
    if (count - i < ORV_FS_ACE_RUN_MIN)
        return i;
    orv_sys_simd_enter();
    i = orv_fs_ace_runs_chosen.load(std::memory_order_acquire)->put(out, (const orv_uint8_t *)data, i, count);
    orv_sys_simd_leave();
    return i;
}

inline orv_rpc_arrdim_t orv_fs_ace_attr_runs_unmarshall(const orv_otw_t *in, struct orv_fs_ace_attr_s *data,
                                                        orv_rpc_arrdim_t i, orv_rpc_arrdim_t count)
{
    if (count - i < ORV_FS_ACE_RUN_MIN)
        return i;
    orv_sys_simd_enter();
    i = orv_fs_ace_runs_chosen.load(std::memory_order_acquire)->get(in, (orv_uint8_t *)data, i, count);
    orv_sys_simd_leave();
    return i;
}

/* The kernel levels, and the widest the processor has up to limit (every
 * level's kernels are the same bytes: tests walk each). */
enum : int {
    ORV_FS_ACE_RUNS_PORTABLE = 0,
    ORV_FS_ACE_RUNS_SSSE3 = 1,
    ORV_FS_ACE_RUNS_AVX2 = 2,
    ORV_FS_ACE_RUNS_AVX512 = 3,
};
int orv_fs_ace_runs_select(int limit);
