/*
 * The loopback storage device's object-storage commands on arbitrary
 * bytes: a sequence of commands, each a big-endian u16 block length, the
 * block, a u32 data-out length and the data-out (cut to the bytes left).
 * Each input starts from an empty store, so one input can create, write
 * and read; the exact ends are given, so ASan sees any read past a block
 * or a data-out.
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
    orv_sim_osd_obj_reset();
    size_t at = 0;
    for (int n = 0; n < 16 && size - at >= 2; n++) {
        size_t cdb_len = std::min<size_t>((size_t)data[at] << 8 | data[at + 1], size - at - 2);
        at += 2;
        std::vector<uint8_t> cdb(data + at, data + at + cdb_len);
        cdb.shrink_to_fit();
        at += cdb_len;
        size_t out_len = 0;
        if (size - at >= 4) {
            out_len = (size_t)data[at] << 24 | (size_t)data[at + 1] << 16 | (size_t)data[at + 2] << 8 | data[at + 3];
            at += 4;
        }
        out_len = std::min(out_len, size - at);
        std::vector<uint8_t> out(data + at, data + at + out_len), in;
        out.shrink_to_fit();
        at += out_len;
        (void)orv_sim_osd_obj_answer(cdb.data(), (uint32_t)cdb.size(), out, &in);
    }
    return 0;
}
