/*
 * The loopback storage device's object-storage commands on arbitrary
 * bytes: the first two bytes give the command block's length, the block
 * follows, the rest is the data-out. Each input runs on the device's
 * store (which keeps what earlier inputs made), with the exact ends given,
 * so ASan sees any read past the block or the data-out.
 */
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "fuzz/orv_fuzz_codec.h"
#include "sim/realm/osd/orv_sim_osd_obj.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = (orv_fuzz_runtime(), orv_sys_log_set_capture(orv_fuzz_log_sink, nullptr), true);
    (void)started;
    if (size < 2)
        return 0;
    size_t cdb_len = std::min<size_t>((size_t)data[0] << 8 | data[1], size - 2);
    uint8_t *cdb = (uint8_t *)malloc(cdb_len ? cdb_len : 1);
    memcpy(cdb, data + 2, cdb_len);
    std::vector<uint8_t> out(data + 2 + cdb_len, data + size), in;
    out.shrink_to_fit();
    (void)orv_sim_osd_obj_answer(cdb, (uint32_t)cdb_len, out, &in);
    free(cdb);
    return 0;
}
