/*
 * Layout records made from arbitrary bytes, converted for a file and for a
 * directory (the first byte picks which). A conversion either succeeds and
 * writes only its target page, with the written bits in both masks, or
 * refuses with 7 and leaves both pages as they were.
 */
#include <stdint.h>
#include <string.h>

#include "common/orv_error.h"
#include "fs/client/orv_fs_client_layout.h"
#include "fuzz/orv_fuzz_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    if (size < 1 + sizeof(orv_fs_client_sdk_layout_t))
        return 0;
    const bool for_dir = (data[0] & 1) != 0;
    orv_fs_client_sdk_layout_t layout;
    memcpy(&layout, data + 1, sizeof(layout));
    /* Small kinds are the interesting ones. */
    layout.kind %= 8;

    orv_sm_attr_obj_agg_v1_t agg, agg0;
    orv_sm_attr_obj_fs_dir_v1_t dir, dir0;
    memset(&agg, 0xA5, sizeof(agg));
    memset(&dir, 0x5A, sizeof(dir));
    agg.valid_attrs = agg.mod_attrs = dir.valid_attrs = dir.mod_attrs = 0;
    agg0 = agg;
    dir0 = dir;
    orv_sm_attr_set_t set{};
    set.u.obj.agg.v1 = &agg;
    set.u.obj.fs_dir.v1 = &dir;

    const orv_status_t rc = orv_fs_client_internal_layout_to_attrset(&layout, &set, for_dir ? 1 : 0);
    orv_fuzz_check(rc == ORV_OK || rc == ORV_E_INVAL);
    if (rc != ORV_OK || layout.kind == ORV_FS_CLIENT_SDK_LAYOUT_DEFAULT) {
        orv_fuzz_check(memcmp(&agg, &agg0, sizeof(agg)) == 0 && memcmp(&dir, &dir0, sizeof(dir)) == 0);
        return 0;
    }
    if (for_dir) {
        orv_fuzz_check(memcmp(&agg, &agg0, sizeof(agg)) == 0);
        orv_fuzz_check(dir.valid_attrs == dir.mod_attrs && (dir.valid_attrs == 0x8 || dir.valid_attrs == 0x10));
    } else {
        orv_fuzz_check(memcmp(&dir, &dir0, sizeof(dir)) == 0);
        orv_fuzz_check(agg.valid_attrs == agg.mod_attrs && (agg.valid_attrs == 0x1 || agg.valid_attrs == 0x4));
        if (agg.valid_attrs == 0x4) {
            const orv_uint8_t t = agg.layout_info.type;
            orv_fuzz_check(t == 3 || t == 6 || t == 7);
        }
    }
    return 0;
}
