/*
 * The transport's login and text parser on arbitrary bytes, as a request
 * and as a response (first byte's bit 0): it must refuse or accept
 * without reading past the text (an exact-size copy) and leave the holder
 * empty on refusal; whatever it accepts must serialise, and the text it
 * serialises to must parse safely again.
 */
#include <stdlib.h>
#include <string.h>

#include "fuzz/orv_fuzz_codec.h"
#include "ips/orv_ips.h"
#include "ips/orv_ips_txt.h"

static void orv_fuzz_ips_txt_start(void)
{
    static bool started = [] {
        orv_fuzz_runtime();
        orv_fuzz_check(orv_ips_init() == ORV_OK);
        orv_fuzz_check(orv_ips_txt_install_default_handlers() == ORV_OK);
        orv_fuzz_check(orv_ips_txt_add_handler("Signed", ORV_IPS_TXT_TYPE_INT16, ORV_IPS_TXT_DIRECTION_IN,
                                               nullptr) == ORV_OK);
        return true;
    }();
    (void)started;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    orv_fuzz_ips_txt_start();
    bool response = data[0] & 1;
    size_t n = size - 1;
    orv_uint8_t *text = (orv_uint8_t *)malloc(n != 0 ? n : 1);
    memcpy(text, data + 1, n);
    orv_ips_txt_param_holder_t h;
    orv_status_t st = orv_ips_txt_parse(text, (orv_uint32_t)n, response, &h);
    orv_fuzz_check(st == ORV_OK || st == ORV_IPS_E_TXT_PARSE || st == ORV_E_NOT_FOUND);
    if (st != ORV_OK) {
        orv_fuzz_check(h.num_param == 0 && h.params == nullptr);
    } else {
        char *out;
        orv_uint32_t len;
        orv_fuzz_check(orv_ips_txt_param_holder_to_ascii(&h, &out, &len) == ORV_OK);
        orv_ips_txt_param_holder_t again;
        st = orv_ips_txt_parse((const orv_uint8_t *)out, len, ORV_FALSE, &again);
        orv_fuzz_check(st == ORV_OK || st == ORV_IPS_E_TXT_PARSE);
        if (st == ORV_OK)
            orv_ips_txt_param_holder_destroy(&again);
        orv_ips_txt_free(out, len);
        orv_ips_txt_param_holder_destroy(&h);
    }
    free(text);
    return 0;
}
