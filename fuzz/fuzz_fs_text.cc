/*
 * The access-control entry parser and the object-name check on arbitrary
 * input. An entry that parses prints and parses back to the same entry
 * (when its identity's text holds no ',', which ends an identity); a name
 * check never reads past the bytes it is given and reports no more bytes
 * than it was given.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/orv_identity.h"
#include "fs/common/orv_fs_acl.h"
#include "fs/common/orv_fs_name.h"
#include "fuzz/orv_fuzz_accounts.h"
#include "fuzz/orv_fuzz_codec.h"

static void fuzz_ace_text(const uint8_t *data, size_t size)
{
    char *text = (char *)malloc(size + 1);
    memcpy(text, data, size);
    text[size] = '\0';
    orv_fs_ace_t ace;
    if (orv_fs_string_to_ace(text, &ace) == ORV_OK) {
        char buf[4096];
        orv_fuzz_check(orv_fs_ace_to_string(&ace, buf, sizeof(buf)) == ORV_OK);
        int commas = 0;
        for (const char *p = buf; *p != '\0'; p++)
            commas += *p == ',';
        if (commas == ((ace.info & ORV_FS_ACE_FLAG_MASK) != 0 ? 2 : 1)) {
            orv_fs_ace_t again;
            int cmp = 1;
            orv_fuzz_check(orv_fs_string_to_ace(buf, &again) == ORV_OK);
            orv_fuzz_check(orv_identity_cmp(&ace.identity, &again.identity, &cmp) == ORV_OK && cmp == 0);
            orv_fuzz_check(ace.info == again.info);
            orv_fuzz_check((ace.permissions & ORV_ACL_PERM_ALL) == again.permissions);
        }
    }
    free(text);
}

static void fuzz_name(const uint8_t *data, size_t size)
{
    /* An exact-size copy, so that a read past the end is caught. */
    orv_uint8_t *name = (orv_uint8_t *)malloc(size ? size : 1);
    memcpy(name, data, size);
    orv_uint16_t bytes = 0, glyphs = 0;
    if (orv_fs_obj_name_validate_existing(name, (orv_uint32_t)size, &bytes, &glyphs) == ORV_OK)
        orv_fuzz_check(bytes <= size && glyphs > 0 && glyphs <= ORV_FS_OBJ_NAME_EXISTING_GLYPH_MAX);
    free(name);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    orv_fuzz_no_accounts();
    if (size == 0)
        return 0;
    if (data[0] & 1)
        fuzz_ace_text(data + 1, size - 1);
    else
        fuzz_name(data + 1, size - 1);
    return 0;
}
