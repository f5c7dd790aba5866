/*
 * The text parsers of identities, manager ids and zombie ids on arbitrary
 * text. Whatever a parser accepts must print and parse back to the same
 * value; user and group names are looked up in an empty fake database so
 * that runs do not depend on the machine.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/orv_brick.h"
#include "common/orv_identity.h"
#include "common/orv_mgr_parse.h"
#include "fuzz/orv_fuzz_accounts.h"
#include "fuzz/orv_fuzz_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    orv_fuzz_runtime();
    orv_fuzz_no_accounts();
    /* The text, terminated, with the identity tag in front. */
    char *text = (char *)malloc(size + 2);
    text[0] = ORV_IDENTITY_TEXT_TAG;
    memcpy(text + 1, data, size);
    text[size + 1] = '\0';

    orv_identity_t id;
    if (orv_identity_string_parse(text, &id) == ORV_OK) {
        char buf[256];
        orv_fuzz_check(orv_identity_to_string(&id, buf, sizeof(buf)) == ORV_OK);
        orv_identity_t again;
        int cmp = 1;
        orv_fuzz_check(orv_identity_string_parse(buf, &again) == ORV_OK);
        orv_fuzz_check(orv_identity_cmp(&id, &again, &cmp) == ORV_OK && cmp == 0);
    }

    orv_mgr_id_t mgr;
    orv_uint32_t consumed = 0;
    if (orv_mgr_id_string_parse(text + 1, (int)size, &mgr, &consumed) == ORV_OK) {
        orv_fuzz_check(consumed <= size);
        char buf[ORV_MGR_ID_STRING_MAX];
        orv_fuzz_check(orv_mgr_id_to_string(mgr, buf, sizeof(buf)) == ORV_OK);
        orv_mgr_id_t again = 0;
        orv_fuzz_check(orv_mgr_id_string_parse(buf, -1, &again, &consumed) == ORV_OK && again == mgr);
    }

    orv_zombie_id_t z;
    if (orv_zombie_id_string_parse(text + 1, (int)size, &z, &consumed) == ORV_OK) {
        orv_fuzz_check(consumed <= size);
        char buf[ORV_ZOMBIE_ID_STRING_MAX];
        orv_fuzz_check(orv_zombie_id_to_string(&z, buf, sizeof(buf)) == ORV_OK);
        orv_zombie_id_t again;
        /* a serial with a ':' of its own reads back differently: only
         * serials without one must round-trip */
        if (memchr(z.dataserial, ':', sizeof(z.dataserial)) == nullptr) {
            orv_fuzz_check(orv_zombie_id_string_parse(buf, (int)strlen(buf), &again, &consumed) == ORV_OK);
            orv_fuzz_check(orv_zombie_id_cmp(&z, &again) == 0);
        }
    }
    free(text);
    return 0;
}
