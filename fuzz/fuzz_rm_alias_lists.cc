/*
 * Address-alias-range lists of the length a peer makes them: bytes 0-2 are
 * the list's length (little-endian, below 2^14), the rest a received range
 * array whose records fill the list in turn. The list converts to an
 * array and back, and every form frees: a list past the array's wire
 * maximum of 91 included.
 */
#include <stdlib.h>
#include <string.h>

#include "common/orv_sys_log.h"
#include "fuzz/orv_fuzz_codec.h"
#include "rm/common/orv_rm_common.h"
#include "rm/common/orv_rm_mem_all.h"

static void orv_fuzz_quiet(void *, orv_sys_log_dest_t, int, int, const char *, size_t) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    static bool started = (orv_sys_log_set_capture(orv_fuzz_quiet, nullptr), orv_rm_common_init() == ORV_OK);
    if (!started || size < 3)
        return 0;
    orv_uint32_t n = (data[0] | (orv_uint32_t)data[1] << 8 | (orv_uint32_t)data[2] << 16) & 0x3FFF;

    /* The records, decoded from an exact-size copy. */
    size_t len = size - 3;
    orv_otw_t *in = (orv_otw_t *)malloc(len ? len : 1);
    memcpy(in, data + 3, len);
    const orv_otw_t *p = in;
    orv_rm_addr_alias_range_arr_a recs = {0, nullptr};
    void *block = nullptr;
    size_t block_size = 0;
    if (orv_rm_addr_alias_range_arr_a_unmarshall_buf(&p, in + len, &recs, &block, &block_size) != ORV_OK)
        recs.size = 0;

    orv_rm_addr_alias_range_list_t *l = nullptr;
    if (orv_rm_addr_alias_range_list_get(n, &l) != ORV_OK)
        abort();
    orv_uint32_t i = 0;
    for (orv_rm_addr_alias_range_list_t *e = l; e != nullptr; e = e->next, i++) {
        if (recs.size != 0)
            e->info = recs.data[i % recs.size];
    }
    if (i != n || orv_rm_addr_alias_range_list_count(l) != n)
        abort();

    orv_rm_addr_alias_range_arr_a arr;
    if (orv_rm_addr_alias_range_list_to_array_noalloc(l, &arr) != ORV_OK || arr.size != n)
        abort();
    orv_rm_addr_alias_range_list_t *back = nullptr;
    if (orv_rm_addr_alias_range_array_to_list(&arr, &back) != ORV_OK || orv_rm_addr_alias_range_list_count(back) != n)
        abort();
    i = 0;
    for (const orv_rm_addr_alias_range_list_t *e = back; e != nullptr; e = e->next, i++) {
        if (memcmp(&e->info, &arr.data[i], sizeof(e->info)) != 0)
            abort();
    }
    orv_rm_addr_alias_range_list_free(back);
    orv_rm_addr_alias_range_arr_a_free(&arr);
    orv_rm_addr_alias_range_list_free(l);
    if (block != nullptr)
        orv_free(block, block_size, ORV_MEM_POOL_ID__ORV_MAIN);
    free(in);
    return 0;
}
