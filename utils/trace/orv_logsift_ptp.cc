/*
 * Decoder of the consensus protocol's records (type 6, "ptp"): one
 * 80-byte layout whose event names the protocol step; decree, state and
 * lock steps reuse the generic fields for their own values.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_net_addr_types.h"
#include "common/orv_trace_format.h"
#include "rm/util/orv_rm_util_names.h"
#include "utils/trace/orv_logsift.h"

namespace {

constexpr orv_uint32_t kPtpSize = 80;
constexpr size_t kPtpAddr = 24, kMgr = 56, kPtpLine = 64, kVal = 68, kPtpFlags = 70, kPtpStatus = 72;

/* Event names by group: the group's first event and its names in order. */
struct orv_logsift_ptp_group {
    orv_uint32_t first;
    orv_uint32_t count;
    const char *const *names;
};

const char *const orv_logsift_ptp_names_1[] = {
    "ACCEPT_NEW_PRESIDENT", "HB_LOST", "HB_ROUND", "ELECTION_ROUND", "NEXTBAL_ROUND", "BEGINBAL_ROUND",
    "SUCCESS_ROUND", "FORCE_PRES_ROUND", "RESTART", "START_UPDATE", "START_FULL_STATE_XFER",
    "ABORT_FULL_STATE_XFER", "FENCE_DELAY", "DEF_VOTE", "DEF_SUCCESS", "DEF_GATHER", "DEF_APPLY", "API_RESIGN",
    "BEGIN_TRY_PRES", "BECOME_PROV_PRES", "BECOME_PRESIDENT", "ADD_NODE", "DROP_NODE", "PASS_DECREE",
    "START_VOTE", "SYNC_VOTE", "START_SUCCESS", "SYNC_SUCCESS", "HB_RESCHED", "INT_STATE_CHANGE", "ERROR",
};
const char *const orv_logsift_ptp_names_256[] = {
    "REBIND", "REBIND_COMPLETE", "BATCH_BIND", "BATCH_BIND_COMPLETE", "RESTART_LOCK", "REBIND_PRES",
    "REBIND_PRES_COMPLETE",
};
const char *const orv_logsift_ptp_names_512[] = {
    "RPC_FORCE_PRES", "RPC_HEARTBEAT", "RPC_NEXTBALLOT", "RPC_BEGINBALLOT", "RPC_GET_REPSET", "RPC_ELECTION",
    "RPC_INT_UPDATE", "RPC_ADD_NODE", "RPC_DROP_NODE", "RPC_SUCCESS", "RPC_GET_PRESIDENT", "RPC_REMOTE_SHUTDOWN",
    "RPC_PASS_APP_DECREE", "RPC_TRANSFER_BEGIN", "RPC_TRANSFER_NEXT",
};
const char *const orv_logsift_ptp_names_768[] = {"API_LOCK", "API_UNLOCK", "LOCK", "UNLOCK", "LK_DOWNGRADE"};

#define ORV_PTP_GROUP(first, names) {first, sizeof(names) / sizeof(names[0]), names}
const orv_logsift_ptp_group orv_logsift_ptp_groups[] = {
    ORV_PTP_GROUP(1, orv_logsift_ptp_names_1),
    ORV_PTP_GROUP(256, orv_logsift_ptp_names_256),
    ORV_PTP_GROUP(512, orv_logsift_ptp_names_512),
    ORV_PTP_GROUP(768, orv_logsift_ptp_names_768),
};
#undef ORV_PTP_GROUP
static_assert(sizeof(orv_logsift_ptp_names_1) / sizeof(char *) == 31);
static_assert(sizeof(orv_logsift_ptp_names_512) / sizeof(char *) == 15);

enum : orv_uint32_t {
    kPassDecree = 24,
    kStartVote = 25,
    kStartSuccess = 27,
    kHbResched = 29,
    kIntStateChange = 30,
    kError = 31,
    kApiLock = 768,
    kLkDowngrade = 772,
};

const char *orv_logsift_ptp_event_name(orv_uint32_t event)
{
    for (const orv_logsift_ptp_group &g : orv_logsift_ptp_groups)
        if (event >= g.first && event - g.first < g.count)
            return g.names[event - g.first];
    return nullptr;
}

const char *const orv_logsift_ptp_decree_names[] = {"BLANK", "OLIVE_DAY", "ADD_NODE", "DROP_NODE", "DS_UPDATE"};
const char *const orv_logsift_ptp_state_names[] = {"INVALID",   "AWAITING_HB", "ELECTING",     "NONPRES",
                                                   "PROV_PRES", "PRES",        "NOT_IN_REPSET"};

/* Higher decree types are the realm manager's. */
const char *orv_logsift_ptp_decree_name(orv_uint32_t type)
{
    if (type < sizeof(orv_logsift_ptp_decree_names) / sizeof(char *))
        return orv_logsift_ptp_decree_names[type];
    const char *name = orv_rm_decreetype_to_string(type);
    return strcmp(name, "(invalid)") == 0 ? nullptr : name;
}

/* "SYNC|LOCK|TRY" for the set flags, "0" for none. */
const char *orv_logsift_ptp_flags(orv_uint32_t flags, char *buf, size_t size)
{
    static const char *const names[] = {"SYNC", "LOCK", "TRY"};
    buf[0] = '\0';
    size_t at = 0;
    for (orv_uint32_t i = 0; i < 3; i++) {
        if ((flags & (1u << i)) == 0)
            continue;
        int n = snprintf(buf + at, size - at, "%s%s", at == 0 ? "" : "|", names[i]);
        at += (size_t)n < size - at ? (size_t)n : size - at - 1;
    }
    if (at == 0)
        snprintf(buf, size, "0");
    return buf;
}

orv_status_t orv_logsift_lib_ptp_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_ptp_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_ptp_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_ptp_min_size(orv_uint32_t) { return kPtpSize; }
orv_uint32_t orv_logsift_lib_ptp_struct_size(const void *, orv_uint32_t) { return kPtpSize; }

orv_bool_t orv_logsift_lib_ptp_validate(const void *p, orv_uint32_t size)
{
    orv_uint32_t code = orv_logsift_get<orv_uint32_t>(p, 0);
    return size >= kPtpSize && ((code >> 24) & 0x7F) == ORV_TRACE_CODE_PTP &&
                   orv_logsift_ptp_event_name(code & 0xFFFF) != nullptr
               ? ORV_TRUE
               : ORV_FALSE;
}

orv_status_t orv_logsift_lib_ptp_summary(orv_logsift_summary_t *summary, const void *, orv_uint32_t)
{
    summary->description = "ptp";
    return ORV_OK;
}

orv_status_t orv_logsift_lib_ptp_detailed(const void *p, orv_uint32_t size)
{
    if (size < kPtpSize)
        return ORV_E_INVAL;
    orv_uint32_t event = orv_logsift_rec_event(p);
    char label[128];
    const char *name = orv_logsift_ptp_event_name(event);
    if (name == nullptr) {
        orv_logsift_error("unknown ptp trace code 0x~x at ~F\n", event);
        name = "(unknown ptp trace code)";
    }
    snprintf(label, sizeof(label), "%-23s", name);
    orv_logsift_printf_header(p, "PTP", label, ORV_LOGSIFT_CTX_OWN);
    orv_uint32_t line = orv_logsift_get<orv_uint32_t>(p, kPtpLine);
    orv_uint32_t val = orv_logsift_get<orv_uint16_t>(p, kVal), flags = orv_logsift_get<orv_uint16_t>(p, kPtpFlags);
    orv_status_t status = orv_logsift_get<orv_uint16_t>(p, kPtpStatus);
    char flag_text[512];
    if (event == kPassDecree || event == kStartVote || event == kStartSuccess) {
        orv_uint32_t type = line & 0xFFFF;
        const char *decree = orv_logsift_ptp_decree_name(type);
        if (decree == nullptr) {
            orv_logsift_error("unknown decree type code 0x~x at ~F\n", type);
            decree = "(unknown dectype code)";
        }
        orv_logsift_printf("type %s\n", decree);
    } else if (event == kHbResched) {
        orv_logsift_printf("time_now ~d hb_period ~d\n", (int)line, (int)val);
    } else if (event == kIntStateChange) {
        const char *state = nullptr;
        if (val < sizeof(orv_logsift_ptp_state_names) / sizeof(char *))
            state = orv_logsift_ptp_state_names[val];
        else {
            orv_logsift_error("unknown ptp int opstate code 0x~x at ~F\n", val);
            state = "(unknown ptp opstate)";
        }
        orv_logsift_printf("new_state %s line ~d\n", state, (int)line);
    } else if (event == kError) {
        orv_logsift_printf("val ~u  rc ~E line ~d\n", val, status, (int)line);
    } else if (event >= kApiLock && event <= kLkDowngrade) {
        orv_logsift_printf("desc ~p type %s flags %s rc ~E\n", (void *)(uintptr_t)line, val != 0 ? "write" : "read",
                           orv_logsift_ptp_flags(flags, flag_text, sizeof(flag_text)), status);
    } else {
        orv_net_addr_t addr;
        memcpy(&addr, static_cast<const char *>(p) + kPtpAddr, sizeof(addr));
        orv_mgr_id_t mgr = orv_logsift_get<orv_mgr_id_t>(p, kMgr);
        orv_logsift_printf("ip ~N mgr ~M flags %s rc ~E\n", &addr, &mgr,
                           orv_logsift_ptp_flags(flags, flag_text, sizeof(flag_text)), status);
    }
    return ORV_OK;
}

} // namespace

orv_status_t orv_logsift_lib_ptp_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "ptp";
    h->module_file_name = "utils/trace/orv_logsift_ptp";
    h->module_ev_type = "ORV_TRACE_CODE_PTP()";
    h->event_type = ORV_TRACE_CODE_PTP;
    h->start = orv_logsift_lib_ptp_start;
    h->stop = orv_logsift_lib_ptp_stop;
    h->version = orv_logsift_lib_ptp_version;
    h->min = orv_logsift_lib_ptp_min_size;
    h->size = orv_logsift_lib_ptp_struct_size;
    h->validate = orv_logsift_lib_ptp_validate;
    h->summary = orv_logsift_lib_ptp_summary;
    h->detailed = orv_logsift_lib_ptp_detailed;
    return ORV_OK;
}
