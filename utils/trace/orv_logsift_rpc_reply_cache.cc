/*
 * Decoder of the RPC reply cache's records (type 51, "rpc_reply_cache"): a
 * 32-byte head naming the kind of data that follows (an entry, one or two
 * values with a status, a status mapping) and the source line.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_net_addr_types.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"

namespace {

constexpr orv_uint32_t kReplyCacheHead = 32;
constexpr size_t kType = 24, kReplyCacheLine = 28;

enum : orv_uint16_t {
    ORV_LOGSIFT_RC_HTE = 1,
    ORV_LOGSIFT_RC_VAL = 2,
    ORV_LOGSIFT_RC_VAL2 = 3,
    ORV_LOGSIFT_RC_ERRMAP = 4,
};

const char *const orv_logsift_rc_event_names[] = {
    nullptr,          "MISS",           "HIT",
    "DNR",            "INSERT",         "QUERY",
    "CLEAN",          "NOCLEAN",        "REMOVE",
    "REMOVE_PARTIAL", "INSERT_SEGMENT", "ERR",
    "REMOVE_LR_DEFERRED", "LAST_HTE_REF", "FAILED_INSERT_SEGMENT",
    "SEGMENT_INSERTED", "FAILED_REPLACE", "INSERT_FAIL",
    "FAIL_LH_ALLOC",  "CLEAN_UNUSED",   "ERRMAP",
};
constexpr orv_uint32_t kReplyCacheEvents = sizeof(orv_logsift_rc_event_names) / sizeof(orv_logsift_rc_event_names[0]);
static_assert(kReplyCacheEvents == 21);

orv_uint32_t orv_logsift_rc_size_of(orv_uint16_t type)
{
    switch (type) {
    case ORV_LOGSIFT_RC_HTE: return 88;
    case ORV_LOGSIFT_RC_VAL: return 48;
    case ORV_LOGSIFT_RC_VAL2: return 56;
    case ORV_LOGSIFT_RC_ERRMAP: return 40;
    default:
        return kReplyCacheHead;
    }
}

void orv_logsift_rc_status(orv_status_t rc)
{
    if (rc != ORV_OK)
        orv_logsift_printf(" (~E) ", rc);
}

orv_status_t orv_logsift_lib_rpc_reply_cache_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_rpc_reply_cache_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_rpc_reply_cache_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_rpc_reply_cache_min_size(orv_uint32_t) { return kReplyCacheHead; }

orv_uint32_t orv_logsift_lib_rpc_reply_cache_struct_size(const void *p, orv_uint32_t)
{
    return orv_logsift_rc_size_of(orv_logsift_get<orv_uint16_t>(p, kType));
}

orv_bool_t orv_logsift_lib_rpc_reply_cache_validate(const void *p, orv_uint32_t size)
{
    orv_uint32_t ec = orv_logsift_get<orv_uint32_t>(p, 0), event = ec & 0xFFFF;
    return size >= kReplyCacheHead && orv_trace_event_type(ec) == ORV_TRACE_CODE_RPC_REPLY_CACHE && event >= 1 &&
           event < kReplyCacheEvents;
}

orv_status_t orv_logsift_lib_rpc_reply_cache_summary(orv_logsift_summary_t *summary, const void *, orv_uint32_t)
{
    summary->description = "rpc_reply_cache";
    return ORV_OK;
}

orv_status_t orv_logsift_lib_rpc_reply_cache_detailed(const void *p, orv_uint32_t size)
{
    orv_uint16_t type = orv_logsift_get<orv_uint16_t>(p, kType);
    if (size < orv_logsift_rc_size_of(type))
        return ORV_E_INVAL;
    orv_uint32_t event = orv_logsift_rec_event(p);
    char label[80];
    if (event < kReplyCacheEvents && orv_logsift_rc_event_names[event] != nullptr) {
        strncpy(label, orv_logsift_rc_event_names[event], sizeof(label) - 1);
        label[sizeof(label) - 1] = '\0';
    } else {
        orv_logsift_error("unknown rpc_reply_cache trace code 0x~x at %s:%d\n", event, ORV_FILE_LINE);
        strcpy(label, "unknown");
    }
    orv_logsift_printf_header(p, "RPC_REPLY_CACHE", label, ORV_LOGSIFT_CTX_OWN);
    switch (type) {
    case ORV_LOGSIFT_RC_HTE: {
        orv_net_addr_t addr;
        memcpy(&addr, static_cast<const char *>(p) + 48, sizeof(addr));
        orv_logsift_printf("opset ~u opcode ~u seq 0x~lx addr ~A uniq 0x~x ~u bytes",
                           (orv_uint32_t)orv_logsift_get<orv_uint16_t>(p, 32),
                           (orv_uint32_t)orv_logsift_get<orv_uint16_t>(p, 34), orv_logsift_get<orv_uint64_t>(p, 40),
                           &addr, (orv_uint32_t)orv_logsift_get<orv_uint16_t>(p, 80),
                           (orv_uint32_t)orv_logsift_get<orv_uint16_t>(p, 82));
        break;
    }
    case ORV_LOGSIFT_RC_VAL: {
        orv_uint64_t val = orv_logsift_get<orv_uint64_t>(p, 32);
        orv_logsift_printf("val ~lu (0x~016lx) %s ", val, val, "");
        orv_logsift_rc_status(orv_logsift_get<orv_status_t>(p, 40));
        break;
    }
    case ORV_LOGSIFT_RC_VAL2: {
        orv_uint64_t v1 = orv_logsift_get<orv_uint64_t>(p, 32), v2 = orv_logsift_get<orv_uint64_t>(p, 40);
        orv_logsift_printf("val1 ~lu (0x~016lx) val2 ~lu (0x~016lx) ", v1, v1, v2, v2);
        orv_logsift_rc_status(orv_logsift_get<orv_status_t>(p, 48));
        break;
    }
    case ORV_LOGSIFT_RC_ERRMAP:
        orv_logsift_printf("(~E) -> ", orv_logsift_get<orv_status_t>(p, 32));
        orv_logsift_rc_status(orv_logsift_get<orv_status_t>(p, 36));
        break;
    default: orv_logsift_printf("Unknown Trace type ~u", (orv_uint32_t)type); break;
    }
    orv_logsift_printf(" (line ~u)\n", orv_logsift_get<orv_uint32_t>(p, kReplyCacheLine));
    return ORV_OK;
}

} // namespace

orv_status_t orv_logsift_lib_rpc_reply_cache_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "rpc_reply_cache";
    h->module_ev_type = "ORV_TRACE_CODE_RPC_REPLY_CACHE()";
    h->module_file_name = "utils/trace/orv_logsift_rpc_reply_cache";
    h->event_type = ORV_TRACE_CODE_RPC_REPLY_CACHE;
    h->start = orv_logsift_lib_rpc_reply_cache_start;
    h->stop = orv_logsift_lib_rpc_reply_cache_stop;
    h->version = orv_logsift_lib_rpc_reply_cache_version;
    h->min = orv_logsift_lib_rpc_reply_cache_min_size;
    h->size = orv_logsift_lib_rpc_reply_cache_struct_size;
    h->validate = orv_logsift_lib_rpc_reply_cache_validate;
    h->summary = orv_logsift_lib_rpc_reply_cache_summary;
    h->detailed = orv_logsift_lib_rpc_reply_cache_detailed;
    return ORV_OK;
}
