/*
 * The map-hint tool's two parsers on arbitrary text: byte 0 picks the
 * device list or the hint, the rest is the text. A device list that
 * parses holds one to six storage-device ids; a hint that parses is
 * valid.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "fuzz/orv_fuzz_codec.h"
#include "storage/sm/common/orv_sm_map_hint.h"
#include "utils/sm/orv_sm_map_hint_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    if (size == 0 || size > 4096)
        return 0;
    char *text = (char *)malloc(size);
    memcpy(text, data + 1, size - 1);
    text[size - 1] = '\0';
    if ((data[0] & 1) == 0) {
        orv_sm_map_hint_decoded_t devs;
        if (orv_sm_map_hint_parse_devs("fuzz", text, &devs) == ORV_OK) {
            orv_fuzz_check(devs.size >= 1 && devs.size <= ORV_SM_MAP_HINT_MAX_COMPS);
            for (orv_uint32_t i = 0; i < devs.size; i++)
                orv_fuzz_check((devs.comp[i] >> 56) == 6);
        }
    } else {
        orv_sm_obj_map_hint_t hint;
        if (orv_sm_map_hint_parse_hint("fuzz", text, &hint) == ORV_OK)
            orv_fuzz_check(orv_sm_map_hint_is_valid(&hint));
    }
    free(text);
    return 0;
}
