/*
 * Object-cache entries decoded from arbitrary bytes (as the storage
 * manager's debug reply carries them), turned into the debug form, logged,
 * turned back into the admin form, which must encode, and freed: nothing
 * may stay taken from the group freelists.
 */
#include "common/orv_codec.h"
#include "fuzz/orv_fuzz_codec.h"
#include "fuzz/orv_fuzz_sm_attr.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"
#include "storage/sm/common/user/orv_sm_debug_obj_cache.h"

// Takes one cache entry through decode, admin to debug, logging, debug to admin and encode within
// a single call. A refusal by the decoder or by a conversion just skips the later stages, but once
// the entry has converted back, a refused encode aborts. What each stage took is freed in nested
// order, and the freelist count from before the first conversion must be met again at the end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Runs once per process, left to right: memory first, then the log sink, then the
    // storage-manager init.
    static bool started = (orv_fuzz_runtime(), orv_sys_log_set_capture(orv_fuzz_log_sink, nullptr),
                           orv_fuzz_check(orv_sm_common_init() == ORV_OK), true);
    (void)started;
    const orv_codec_desc_t *desc = &orv_sm_admin_obj_cache_ent_t_codec_desc;
    orv_otw_t *in = (orv_otw_t *)malloc(size ? size : 1);
    memcpy(in, data, size);
    orv_sm_admin_obj_cache_ent_t ent;
    void *block = nullptr;
    size_t block_size = 0;
    if (orv_codec_decode(desc, in, in + size, &ent, &block, &block_size, nullptr) == ORV_OK) {
        // Taken after the decode, so only the conversions and the log call are measured.
        const orv_uint64_t before = orv_fuzz_sm_attr_taken();
        orv_sm_debug_obj_cache_ent_t dbg;
        if (orv_sm_debug_obj_cache_ent_from_admin(&ent, &dbg) == ORV_OK) {
            orv_sm_debug_obj_cache_ent_t_log(ORV_LOG_INFO, 0, "", &dbg);
            orv_sm_admin_obj_cache_ent_t back;
            orv_sm_attr_set_t *sets = nullptr;
            orv_sm_attr_stor_lists_t *lists = nullptr;
            size_t lists_bytes = 0;
            if (orv_sm_debug_obj_cache_ent_to_admin(&dbg, &back, &sets, &lists, &lists_bytes) == ORV_OK) {
                orv_otw_t *out = nullptr;
                size_t out_size = 0;
                orv_fuzz_check(orv_codec_encode(desc, &back, &out, &out_size) == ORV_OK);
                orv_free(out, out_size, ORV_MEM_POOL_ID__ORV_MAIN);
                // dbg.comps_alloc gives the length of sets here and in the free below, so dbg must
                // be freed after them.
                for (orv_uint32_t i = 0; i < dbg.comps_alloc; i++)
                    orv_sm_attr_set_free(&sets[i]);
                if (sets != nullptr)
                    orv_free(sets, (size_t)dbg.comps_alloc * sizeof(*sets), ORV_MEM_POOL_ID__ORV_MAIN);
                if (lists != nullptr)
                    orv_free(lists, lists_bytes, ORV_MEM_POOL_ID__ORV_MAIN);
                orv_sm_debug_obj_cache_admin_comps_free(&back);
            }
            orv_sm_debug_obj_cache_ent_t_free(&dbg);
        }
        // Also reached when a conversion refused, so a failed one must have given back what it
        // took.
        orv_fuzz_check(orv_fuzz_sm_attr_taken() == before);
        if (block != nullptr)
            orv_free(block, block_size, orv_codec_pool(desc));
    }
    free(in);
    return 0;
}
