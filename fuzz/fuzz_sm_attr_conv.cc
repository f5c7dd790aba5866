/*
 * Storage attribute sets decoded from arbitrary bytes, converted into an
 * attribute set (taking any group version, as the file-manager client
 * does with a reply) and freed: nothing may stay taken from the group
 * freelists or the dynamic-array layer. The set is then converted back to
 * a storage view, which must encode.
 */
#include "common/orv_codec.h"
#include "common/orv_freelist.h"
#include "fuzz/orv_fuzz_codec.h"
#include "fuzz/orv_fuzz_sm_attr.h"
#include "storage/sm/common/orv_sm_attr_conv.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = (orv_fuzz_runtime(), orv_sys_log_set_capture(orv_fuzz_log_sink, nullptr),
                           orv_fuzz_check(orv_sm_common_init() == ORV_OK), true);
    (void)started;
    const orv_codec_desc_t *desc = &orv_stor_attr_set_v1_t_codec_desc;
    orv_otw_t *in = (orv_otw_t *)malloc(size ? size : 1);
    memcpy(in, data, size);
    orv_stor_attr_set_v1_t stor;
    void *block = nullptr;
    size_t block_size = 0;
    if (orv_codec_decode(desc, in, in + size, &stor, &block, &block_size, nullptr) == ORV_OK) {
        const orv_uint64_t before = orv_fuzz_sm_attr_taken();
        orv_sm_attr_set_t set;
        orv_sm_attr_set_init(&set);
        if (orv_sm_attr_stor_attr_set_to_sm_attr_set(ORV_SM_ATTR_CONV_ANY_VERSION, &stor, nullptr, &set) == ORV_OK) {
            orv_stor_attr_set_v1_t view;
            orv_sm_attr_stor_lists_t lists;
            if (orv_sm_attr_sm_attr_set_to_stor_attr_set(0, &set, nullptr, &view, &lists) == ORV_OK) {
                orv_otw_t *out = nullptr;
                size_t out_size = 0;
                orv_fuzz_check(orv_codec_encode(desc, &view, &out, &out_size) == ORV_OK);
                orv_free(out, out_size, ORV_MEM_POOL_ID__ORV_MAIN);
            }
        }
        orv_sm_attr_set_free(&set);
        orv_fuzz_check(orv_fuzz_sm_attr_taken() == before);
        if (block != nullptr)
            orv_free(block, block_size, orv_codec_pool(desc));
    }
    free(in);
    return 0;
}
