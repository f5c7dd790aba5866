/*
 * Fault elements built from arbitrary callout arguments, in the module
 * build. Input: the request's operation set and call number (two 16-bit
 * words), then arguments, each a size byte and that many bytes (fewer at
 * the end of the input).
 *
 * Checks: an argument is either refused with 7 or converts to an element
 * that is added, converts back to the same 64 bytes and fires with 0,
 * 2308, 2309 or 2310 at its point; nothing is ever fired from a refused
 * argument, and deleting every element empties the table; nothing leaks
 * (ASan).
 */
#include <stdlib.h>
#include <string.h>

#include "common/orv_error.h"
#include "fuzz/orv_fuzz_codec.h"
#include "rpc/debug_api/orv_rpc_debug_api.h"
#include "rpc/rts/orv_rpc_rts_request_mgmt.h"

namespace {

bool fired_status(orv_status_t rc)
{
    return rc == ORV_OK || rc == ORV_E_RPC_FAULT_DROP || rc == ORV_E_RPC_FAULT_DELAY || rc == ORV_E_RPC_FAULT_ERROR;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t len)
{
    static bool quiet = (orv_sys_log_set_capture(orv_fuzz_log_sink, nullptr), true);
    (void)quiet;
    orv_fuzz_runtime();
    if (len < 4)
        return 0;
    static orv_rpc_request_t request;
    memset(&request, 0, sizeof(request));
    request.opset_code = (orv_uint16_t)(data[0] | data[1] << 8);
    request.fn_code = (orv_uint16_t)(data[2] | data[3] << 8);
    size_t pos = 4;

    orv_rpc_fault_inject_arg_t *table = nullptr;
    while (pos < len) {
        size_t size = data[pos++];
        if (size > len - pos)
            size = len - pos;
        /* An exact-size copy so that any read past the end is caught. */
        orv_uint8_t *bytes = (orv_uint8_t *)malloc(size ? size : 1);
        memcpy(bytes, data + pos, size);
        pos += size;
        orv_fault_callout_vla_arg_a arg{(orv_rpc_arrdim_t)size, size ? bytes : nullptr};

        orv_rpc_debug_event_t event{};
        event.request = &request;
        orv_rpc_fault_inject_elt_t elt;
        orv_status_t rc = orv_rpc_fi_callout_vla_to_elt_arg(&arg, &elt);
        orv_status_t fired = orv_rpc_fault_callout_vla(nullptr, &event, &arg);
        if (rc != ORV_OK) {
            orv_fuzz_check(rc == ORV_E_INVAL && fired == ORV_E_INVAL);
            orv_fuzz_check(size != 64 || data[pos - size] > ORV_RPC_FAULT_POINT_MAX || data[pos - size + 1] != 0 ||
                           data[pos - size + 2] != 0 || data[pos - size + 3] != 0);
        } else {
            orv_fuzz_check(size == 64 && memcmp(&elt, bytes, 64) == 0);
            orv_fuzz_check(fired_status(fired));
            orv_fuzz_check(orv_rpc_fault_inject_elt_add(&elt, &table) == ORV_OK);
            orv_fault_callout_vla_arg_a back{};
            orv_fuzz_check(orv_rpc_fi_elt_arg_to_callout_vla(&elt, &back) == ORV_OK);
            orv_fuzz_check(back.size == 64 && memcmp(back.data, bytes, 64) == 0);
            orv_rpc_fi_callout_vla_arg_a_free(&back);
        }
        free(bytes);
    }
    for (orv_uint32_t point = 0; point <= ORV_RPC_FAULT_POINT_MAX + 1; point++) {
        orv_rpc_debug_event_t event{};
        event.request = &request;
        orv_fuzz_check(fired_status(orv_rpc_fault_callout(table, &event, &point)));
    }
    while (table != nullptr && table->count > 0) {
        orv_rpc_fault_inject_elt_t first = orv_rpc_fault_inject_arg_elts(table)[0];
        orv_fuzz_check(orv_rpc_fault_inject_elt_delete(&first, &table) == ORV_OK);
    }
    orv_rpc_fault_inject_arg_put(&table);
    return 0;
}
