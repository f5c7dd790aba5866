/*
 * A device's answer on arbitrary bytes: the first byte picks the command
 * and the object kind, the rest is the response. Its parameters are read,
 * then the returned attributes after them into a set that is freed again
 * (nothing may stay taken from the group freelists), then a data-type map.
 * Every reader is given the exact end of the bytes, so ASan sees any read
 * past it.
 */
#include <stdlib.h>
#include <string.h>

#include "common/orv_freelist.h"
#include "fuzz/orv_fuzz_codec.h"
#include "fuzz/orv_fuzz_sm_attr.h"
#include "obsd/common/orv_obsd_attr.h"
#include "obsd/common/orv_obsd_attr_list.h"
#include "obsd/common/orv_obsd_res.h"
#include "storage/sm/common/orv_sm_attr_mem.h"
#include "storage/sm/common/orv_sm_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = (orv_fuzz_runtime(), orv_sys_log_set_capture(orv_fuzz_log_sink, nullptr),
                           orv_fuzz_check(orv_sm_common_init() == ORV_OK), orv_fuzz_check(orv_obsd_attr_init() == ORV_OK),
                           true);
    (void)started;
    if (size < 1)
        return 0;
    orv_uint32_t action = data[0] % ORV_OBSD_ACTION_MAX;
    orv_stor_obj_type_t kind = (orv_stor_obj_type_t)((data[0] >> 6) & 3);
    uint8_t *in = (uint8_t *)malloc(size - 1 ? size - 1 : 1);
    memcpy(in, data + 1, size - 1);
    const uint8_t *end = in + size - 1, *next = in;
    orv_obsd_cmd_res_t res;
    memset(&res, 0, sizeof res);
    orv_obsd_res_unmarshall_fn reader = orv_obsd_res_reader(action);
    if (reader != nullptr && reader(in, end, &res, &next) == ORV_OK) {
        const orv_uint64_t before = orv_fuzz_sm_attr_taken();
        orv_sm_attr_set_t set;
        orv_sm_attr_set_init(&set);
        orv_stor_obj_id_t obj = {1, 2, 3};
        const uint8_t *after = nullptr;
        if (orv_sm_attr_set_ips_t_unmarshall(next, end, &obj, kind, nullptr, &set, &after) == ORV_OK)
            orv_fuzz_check(after >= next && after <= end);
        orv_sm_attr_set_free(&set);
        orv_fuzz_check(orv_fuzz_sm_attr_taken() == before);
        orv_obsd_data_type_map_t maps[8];
        orv_obsd_data_type_map_a map = {8, maps};
        orv_obsd_data_type_map_ips_a_unmarshall(next, end, res.read_map.count % 9, &map, nullptr);
    }
    free(in);
    return 0;
}
