/*
 * The client's extended-attribute text parsers on arbitrary bytes: the
 * ACL text (at most 128 entries, a count that says so, marks copied only
 * from entries that parsed), object flags (the three masks disjoint, only
 * named bits, and a text that parses unsigned prints back to the same
 * set), and layout headers (a header that parses prints).
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/orv_error.h"
#include "fs/client/orv_fs_client_llapi_access.h"
#include "fs/client/orv_fs_client_llapi_attrib_text.h"
#include "fuzz/orv_fuzz_accounts.h"
#include "fuzz/orv_fuzz_codec.h"

static void fuzz_acl(const uint8_t *data, size_t size)
{
    static orv_fs_ace_t aces[ORV_FS_CLIENT_ACCESS_MAX_ACES];
    orv_uint16_t count = 0xffff;
    orv_uint32_t version = 0;
    orv_identity_t owner, group;
    orv_status_t st = orv_fs_client_llapi_access_string_to_orvfs_acl((const char *)data, (orv_uint32_t)size, &count,
                                                                     aces, &version, &owner, &group);
    orv_fuzz_check(count <= ORV_FS_CLIENT_ACCESS_MAX_ACES);
    orv_fuzz_check(st == ORV_OK || st == ORV_E_INVAL || st == ORV_E_NOMEM);
}

static void fuzz_flags(const uint8_t *data, size_t size)
{
    orv_uint64_t set, add, remove;
    orv_status_t st = orv_fs_client_llapi_attrib_apply_string_to_obj_flags((const char *)data, (orv_int32_t)size,
                                                                           &set, &add, &remove);
    if (st != ORV_OK)
        return;
    const orv_uint64_t named = 0x7ffull;
    orv_fuzz_check(((set | add | remove) & ~named) == 0);
    orv_fuzz_check((set & add) == 0 && (set & remove) == 0 && (add & remove) == 0);
    if (set != 0) {
        char buf[256];
        orv_uint32_t len = 0;
        orv_fuzz_check(orv_fs_client_llapi_attrib_obj_flags_to_string(set, buf, sizeof(buf), &len) == ORV_OK);
        orv_uint64_t again, a2, r2;
        orv_fuzz_check(orv_fs_client_llapi_attrib_apply_string_to_obj_flags(buf, (orv_int32_t)len, &again, &a2, &r2) ==
                       ORV_OK);
        orv_fuzz_check(again == set);
    }
}

static void fuzz_layout(const uint8_t *data, size_t size)
{
    orv_agg_layout_hdr_t hdr;
    memset(&hdr, 0, sizeof(hdr));
    if (orv_fs_client_llapi_attrib_string_to_agg_layout_hdr((const char *)data, (orv_uint32_t)size, &hdr) != ORV_OK)
        return;
    char buf[512];
    orv_uint32_t len = 0;
    orv_fuzz_check(orv_fs_client_llapi_attrib_agg_layout_hdr_to_string(&hdr, buf, sizeof(buf), &len) == ORV_OK);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    orv_fuzz_no_accounts();
    if (size == 0)
        return 0;
    /* An exact-size copy, so that a read past the end is caught. */
    uint8_t *text = (uint8_t *)malloc(size - 1 ? size - 1 : 1);
    memcpy(text, data + 1, size - 1);
    switch (data[0] % 3) {
    case 0:
        fuzz_acl(text, size - 1);
        break;
    case 1:
        fuzz_flags(text, size - 1);
        break;
    default:
        fuzz_layout(text, size - 1);
        break;
    }
    free(text);
    return 0;
}
