/*
 * What a fuzz target does to bound its memory: an allocation cap that
 * stands for a machine with little memory to give, so that a length field
 * asking for gigabytes meets the out-of-memory path instead of the
 * fuzzer's allocation limit, and the trace buffers an input created
 * destroyed after it, so that inputs do not pile them up.
 */
#pragma once

#include <algorithm>
#include <vector>

#include "common/orv_mem.h"
#include "common/orv_trace.h"

inline constexpr size_t ORV_FUZZ_MEM_CAP = 16u << 20;

inline orv_malloc_proc_t orv_fuzz_malloc_next;

inline void *orv_fuzz_capped_malloc(size_t size, orv_bool_t reclaim, orv_mem_pool_id_t pool, const char *file,
                                    int line)
{
    return size > ORV_FUZZ_MEM_CAP ? nullptr : orv_fuzz_malloc_next(size, reclaim, pool, file, line);
}

/* Once the memory layer is started: every allocation above the cap fails. */
inline void orv_fuzz_cap_allocations()
{
    if (_orv_malloc_proc == orv_fuzz_capped_malloc)
        return;
    orv_fuzz_malloc_next = _orv_malloc_proc;
    _orv_malloc_proc = orv_fuzz_capped_malloc;
}

/* The ids of the traces there are (none while tracing is not started). */
inline std::vector<orv_uint32_t> orv_fuzz_trace_ids()
{
    std::vector<orv_uint32_t> v;
    orv_uint32_t n = 0, *ids = nullptr;
    if (orv_trace_list_ids(&n, &ids) != ORV_OK)
        return v;
    v.assign(ids, ids + n);
    if (ids != nullptr)
        orv_free(ids, (size_t)n * sizeof(*ids), ORV_MEM_POOL_ID__ORV_MAIN);
    return v;
}

/* Every trace but the kept ones destroyed. */
inline void orv_fuzz_destroy_traces_but(const std::vector<orv_uint32_t> &kept)
{
    for (const orv_uint32_t id : orv_fuzz_trace_ids())
        if (std::find(kept.begin(), kept.end(), id) == kept.end())
            (void)orv_trace_destroy(id);
}
