/*
 * Decoders of the common wire types on arbitrary bytes: the first byte
 * picks a type, the rest is the received data. A decode either refuses or
 * yields a value that re-encodes to bytes that decode to the same value.
 */
#include <stdlib.h>
#include <string.h>

#include "common/orv_types_wire.h"

static const orv_codec_desc_t *const types[] = {
    &orv_string_t_codec_desc,
    &orv_string_array_t_codec_desc,
    &orv_stor_obj_id_a_codec_desc,
    &orv_stor_obj_id_grp_only_a_codec_desc,
    &orv_stor_obj_uniq_a_codec_desc,
    &orv_stor_obj_grp_id_a_codec_desc,
    &orv_stor_dev_id_a_codec_desc,
    &orv_stor_obj_id_t_codec_desc,
    &orv_stor_attr_uint16_128a_with_length_t_codec_desc,
    &orv_freelist_perf_global_mem_stats_t_codec_desc,
    &orv_histo_t_codec_desc,
    &orv_opstat_t_codec_desc,
};

static void check(bool ok)
{
    if (!ok)
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const orv_codec_desc_t *desc = types[data[0] % ORV_ARRAY_COUNT(types)];
    /* An exact-size copy so that any read past the end is caught. */
    size_t len = size - 1;
    orv_otw_t *in = (orv_otw_t *)malloc(len ? len : 1);
    memcpy(in, data + 1, len);

    alignas(8) static orv_uint8_t value[8192], again[8192];
    void *block = nullptr, *block2 = nullptr;
    size_t block_size = 0, block2_size = 0, read = 0;
    if (orv_codec_decode(desc, in, in + len, value, &block, &block_size, &read) == ORV_OK) {
        check(read <= len);
        orv_otw_t *out = nullptr;
        size_t out_size = 0;
        check(orv_codec_encode(desc, value, &out, &out_size) == ORV_OK);
        check(out_size == read);
        check(orv_codec_decode(desc, out, out + out_size, again, &block2, &block2_size, nullptr) == ORV_OK);
        check(block2_size == block_size);
        if (desc->cmp_full != nullptr) {
            int cmp = 1;
            check(desc->cmp_full(value, again, &cmp, nullptr, 0) == ORV_OK && cmp == 0);
        }
        orv_otw_t *out2 = nullptr;
        size_t out2_size = 0;
        check(orv_codec_encode(desc, again, &out2, &out2_size) == ORV_OK);
        check(out2_size == out_size && (out_size == 0 || memcmp(out, out2, out_size) == 0));
        orv_free(out, out_size, ORV_MEM_POOL_ID__ORV_MAIN);
        orv_free(out2, out2_size, ORV_MEM_POOL_ID__ORV_MAIN);
        if (block2 != nullptr)
            orv_free(block2, block2_size, ORV_MEM_POOL_ID__ORV_MAIN);
        if (block != nullptr)
            orv_free(block, block_size, ORV_MEM_POOL_ID__ORV_MAIN);
    } else {
        check(block == nullptr && block_size == 0);
    }
    free(in);
    return 0;
}
