/*
 * Decoder of synchronous-call records (type 23, "sync_call"): the begin and
 * end of a call with its two names and the calling module.
 */
#include <string.h>

#include "common/orv_convert_flags_32.h"
#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"

namespace {

// Turns a fixed-size synchronous-call record into one line of text, such as "a b
// module=trace(0x11) thread_id=5" behind the common header. The callbacks are reached through the
// handler that the register method fills in. They share no mutable state, and start and stop do
// nothing, so the record alone decides what is printed. Validate screens a record by size, thread
// id and first name; detailed repeats only the size check before it copies the record, looks the
// module up and prints.
constexpr orv_uint32_t kSyncCallSize = sizeof(orv_trace_sync_call_tracerec_t);

// The scan stops at the null string and not at the flag, so module id 0 does not match the closing
// entry and is reported as unknown.
const orv_convert_flags_32_t orv_logsift_sync_call_modules[] = {
    {1, "sock"},   {2, "rpcgen"},      {4, "smm"},     {5, "pmm"},       {7, "sec"},       {9, "ips"},
    {10, "ips_debug"}, {11, "mgr_db"}, {12, "obsd_client"}, {13, "db_pr"}, {14, "com_pr"}, {16, "net_pr"},
    {17, "trace"}, {18, "rpc_rw"},     {21, "rm"},     {22, "sm"},       {23, "fm"},       {26, "gen_cache"},
    {28, "mgr_log"}, {40, "sam"},      {49, "fsrc"},   {51, "lmm"},      {52, "lm_client"}, {53, "id_module"},
    {54, "ktxn_log"}, {55, "pm"},      {56, "mc"},     {57, "orvdhcp"},  {0, nullptr},
};

orv_status_t orv_logsift_lib_sync_call_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_sync_call_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_sync_call_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_sync_call_min_size(orv_uint32_t) { return kSyncCallSize; }
orv_uint32_t orv_logsift_lib_sync_call_struct_size(const void *, orv_uint32_t) { return kSyncCallSize; }

orv_bool_t orv_logsift_lib_sync_call_validate(const void *p, orv_uint32_t size)
{
    // The size test comes first because the two reads after it lie inside the full structure; a
    // shorter record stops here.
    return size >= kSyncCallSize &&
           orv_logsift_get<orv_uint64_t>(p, offsetof(orv_trace_sync_call_tracerec_t, thread_id)) != 0 &&
           static_cast<const char *>(p)[offsetof(orv_trace_sync_call_tracerec_t, name)] != '\0';
}

orv_status_t orv_logsift_lib_sync_call_summary(orv_logsift_summary_t *summary, const void *, orv_uint32_t)
{
    summary->description = "call sync";
    return ORV_OK;
}

orv_status_t orv_logsift_lib_sync_call_detailed(const void *p, orv_uint32_t size)
{
    if (size < kSyncCallSize)
        return ORV_E_INVAL;
    orv_trace_sync_call_tracerec_t r;
    memcpy(&r, p, kSyncCallSize);
    // One byte longer than the record's fields, since a name that fills its field has no
    // terminator and "%s" would read on past it.
    char name[ORV_TRACE_SYNC_CALL_NAME_SIZE + 1], name_1[ORV_TRACE_SYNC_CALL_NAME_SIZE + 1];
    memcpy(name, r.name, ORV_TRACE_SYNC_CALL_NAME_SIZE);
    memcpy(name_1, r.name_1, ORV_TRACE_SYNC_CALL_NAME_SIZE);
    name[ORV_TRACE_SYNC_CALL_NAME_SIZE] = name_1[ORV_TRACE_SYNC_CALL_NAME_SIZE] = '\0';
    // The module id is bits 16-23 of the event code: 0x00110001 gives 0x11, which is 17 and so
    // "trace".
    orv_uint32_t module = (r.hdr.event_code >> 16) & 0xFF;
    const char *mname = "<unknown>";
    for (const orv_convert_flags_32_t *e = orv_logsift_sync_call_modules; e->str != nullptr; e++)
        if (e->flag == module)
            mname = e->str;
    /* reported before the line, which it would otherwise split */
    if (strcmp(mname, "<unknown>") == 0)
        orv_logsift_error("Unknown module id ~d at ~F\n", (int)module);
    // Every event number other than the start one is printed as "end".
    orv_logsift_printf_header(p, "SYNC_CALL", (r.hdr.event_code & 0xFFFF) == ORV_TRACE_SYNC_CALL_START ? "begin" : "end",
                              ORV_LOGSIFT_CTX_OWN);
    /* the whole 64-bit thread id */
    orv_logsift_printf("%s %s module=%s(0x~x) thread_id=~lu\n", name, name_1, mname, module, r.thread_id);
    return ORV_OK;
}

} // namespace

// Only stores pointers and constants in h, so it cannot fail; the strings are literals and need no
// freeing.
orv_status_t orv_logsift_lib_sync_call_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "sync_call";
    h->module_ev_type = "ORV_TRACE_CODE_SYNC_CALL()";
    h->module_file_name = "utils/trace/orv_logsift_sync_call";
    h->event_type = ORV_TRACE_CODE_SYNC_CALL;
    h->start = orv_logsift_lib_sync_call_start;
    h->stop = orv_logsift_lib_sync_call_stop;
    h->version = orv_logsift_lib_sync_call_version;
    h->min = orv_logsift_lib_sync_call_min_size;
    h->size = orv_logsift_lib_sync_call_struct_size;
    h->validate = orv_logsift_lib_sync_call_validate;
    h->summary = orv_logsift_lib_sync_call_summary;
    h->detailed = orv_logsift_lib_sync_call_detailed;
    return ORV_OK;
}
