/*
 * RPC operation names by operation set and number, from the generated
 * table: one index per lookup, no search.
 */
#include <stdio.h>

#include "common/orv_error.h"
#include "utils/trace/orv_logsift_rpc.h"

namespace {

/* "unknown rpc: opset <set name>", made once per set. */
char orv_logsift_rpc_unknown[ORV_LOGSIFT_RPC_OPSETS][64];

} // namespace

const char *orv_logsift_rpc_name_lookup(orv_uint32_t opset, orv_int32_t rpc_id)
{
    if (opset >= ORV_LOGSIFT_RPC_OPSETS)
        return nullptr;
    const orv_logsift_rpc_opset_names_t *s = &orv_logsift_rpc_opsets[opset];
    orv_uint32_t op = (orv_uint32_t)rpc_id;
    return op < s->limit ? s->ops[op] : nullptr;
}

const char *orv_logsift_translate_rpc_string(orv_uint32_t opset, orv_int32_t rpc_id)
{
    const char *name = orv_logsift_rpc_name_lookup(opset, rpc_id);
    if (name != nullptr)
        return name;
    if (opset >= ORV_LOGSIFT_RPC_OPSETS || orv_logsift_rpc_opsets[opset].name == nullptr) {
        orv_logsift_error("unknown rpc opset ~u, call ~u\n", opset, (orv_uint32_t)rpc_id);
        return "unknown rpc opset!";
    }
    const char *set_name = orv_logsift_rpc_opsets[opset].name;
    orv_logsift_error("unknown rpc: opset %s, call ~u\n", set_name, (orv_uint32_t)rpc_id);
    char *text = orv_logsift_rpc_unknown[opset];
    if (text[0] == '\0')
        snprintf(text, sizeof(orv_logsift_rpc_unknown[opset]), "unknown rpc: opset %s", set_name);
    return text;
}
