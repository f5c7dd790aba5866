/*
 * The client tools' printers over arbitrary answers of the module: the
 * trace tool's in-flight list and directory blocks, and the quota tool's
 * table. The first byte picks the printer and its flags, the rest is an
 * exact-size heap copy of what the module returned, so a read past it is
 * a sanitizer fault; the printers must end without one, whatever the
 * lengths and magics say.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/orv_sys_log.h"
#include "fuzz/orv_fuzz_codec.h"
#include "utils/fs/client/orv_quota_tool.h"
#include "utils/fs/client/orv_trace_tool.h"

namespace {

/* The printed text goes nowhere. */
void drop(void *, orv_sys_log_dest_t, int, int, const char *, size_t) {}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    if (size < 1)
        return 0;
    const uint8_t how = data[0];
    const size_t len = size - 1;
    uint8_t *buf = static_cast<uint8_t *>(malloc(len ? len : 1));
    memcpy(buf, data + 1, len);
    orv_sys_log_set_capture(drop, nullptr);
    int errors = 0;
    switch (how % 3) {
    case 0:
        orv_trace_tool_print_inflight(buf, len, (how & 0x80) != 0, &errors);
        break;
    case 1:
        (void)orv_trace_tool_print_dir_block((how & 0x80) ? 4096 : 0, buf, len, (how & 0x40) != 0);
        break;
    default: {
        /* The table goes nowhere too; the count is the bytes' to say. */
        static FILE *devnull = fopen("/dev/null", "w");
        if (devnull != nullptr)
            orv_quota_print_table(devnull, buf, len, UINT32_MAX, "/p", nullptr, nullptr);
        break;
    }
    }
    orv_sys_log_set_capture(nullptr, nullptr);
    free(buf);
    return 0;
}
