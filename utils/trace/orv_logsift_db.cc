/*
 * Decoder of the database wrapper's records (type 20, "db"): one line per
 * call with the time since the previous database record and the call's
 * duration from its cycle count.
 */
#include "common/orv_error.h"
#include "common/orv_time.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_small.h"

namespace {

constexpr orv_uint32_t kDbHeader = 40, kPlain = 56, kOpen = 80, kRename = 120;
constexpr orv_uint32_t kOps = 24, kRenameOp = 24;
constexpr size_t kDbTime = 4, kElapsedCycles = 24, kPtr = 32, kDbStatus = 40, kName = 40, kOldName = 40, kNewName = 80;
constexpr size_t kNameSize = 40;

struct orv_logsift_db_op_t {
    const char *name;
    orv_uint32_t size;
};
const orv_logsift_db_op_t orv_logsift_db_ops[kOps + 1] = {
    {nullptr, kPlain},     {"ENVOPEN   ", kOpen},  {"OPEN      ", kOpen},  {"CREATE    ", kOpen},
    {"CURS_NEW  ", kPlain}, {"CURS_DEL  ", kPlain}, {"CURS_GET  ", kPlain}, {"CURS_PUT  ", kPlain},
    {"CURS_JOIN ", kPlain}, {"CHECK_DL  ", kPlain}, {"PUT       ", kPlain}, {"GET       ", kPlain},
    {"DEL       ", kPlain}, {"TXN_BEGIN ", kPlain}, {"TXN_COMMIT", kPlain}, {"TXN_ABORT ", kPlain},
    {"CURS_CLOSE", kPlain}, {"CURS_DUP  ", kPlain}, {"ENVCLOSE  ", kPlain}, {"CLOSE     ", kPlain},
    {"REMOVE    ", kPlain}, {"STAT      ", kPlain}, {"SYNC      ", kPlain}, {"TXN_CKPT  ", kPlain},
    {"ENVRENAME ", kRename},
};

/* The time of the previous database record of the run (zero: none). */
orv_timespec_t orv_logsift_db_prev_time;

/* A 40-byte name field up to its first zero byte, never beyond. */
struct orv_logsift_db_name {
    char text[kNameSize + 1];
    orv_logsift_db_name(const void *rec, size_t at)
    {
        __builtin_memcpy(text, static_cast<const char *>(rec) + at, kNameSize);
        text[kNameSize] = '\0';
    }
};

orv_status_t orv_logsift_lib_db_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_db_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_db_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_db_min_size(orv_uint32_t) { return kDbHeader; }
orv_uint32_t orv_logsift_lib_db_struct_size(const void *p, orv_uint32_t) { return orv_logsift_db_get_size(p); }

orv_bool_t orv_logsift_lib_db_validate(const void *p, orv_uint32_t size)
{
    return size >= kDbHeader && orv_logsift_validate_db_op(p) ? ORV_TRUE : ORV_FALSE;
}

orv_status_t orv_logsift_lib_db_summary(orv_logsift_summary_t *summary, const void *, orv_uint32_t)
{
    summary->description = "db";
    return ORV_OK;
}

orv_status_t orv_logsift_lib_db_detailed(const void *p, orv_uint32_t size)
{
    if (size >= orv_logsift_db_get_size(p))
        orv_logsift_process_db_op(p);
    return ORV_OK;
}

} // namespace

const char *orv_trace_db_evstring(orv_uint32_t ev)
{
    if (ev >= 1 && ev <= kOps)
        return orv_logsift_db_ops[ev].name;
    orv_logsift_error("unknown db trace code 0x~x at ~F\n", ev);
    return "(unknown db trace code)";
}

orv_uint32_t orv_logsift_db_get_size(const void *rec)
{
    orv_uint32_t ev = orv_logsift_rec_event(rec);
    return ev <= kOps ? orv_logsift_db_ops[ev].size : kPlain;
}

orv_bool_t orv_logsift_validate_db_op(const void *rec)
{
    orv_uint32_t code = orv_logsift_get<orv_uint32_t>(rec, 0), ev = code & 0xFFFF;
    orv_trace_rec_header_t hdr;
    __builtin_memcpy(&hdr, rec, sizeof(hdr));
    return orv_logsift_validate_header(&hdr) && orv_trace_event_type(code) == ORV_TRACE_CODE_DB && ev >= 1 &&
                   ev <= kOps
               ? ORV_TRUE
               : ORV_FALSE;
}

void orv_logsift_process_db_op(const void *rec)
{
    orv_timespec_t now = orv_logsift_get<orv_timespec_t>(rec, kDbTime);
    /* 64 bits: an interval of more than 2^32 us (71 minutes) still shows */
    orv_uint64_t interop_us = 0;
    if (now.ts_nsec < 1000000000) {
        if (orv_logsift_db_prev_time.ts_sec != 0 || orv_logsift_db_prev_time.ts_nsec != 0) {
            orv_timespec_t t = now;
            orv_timespec_sub_nowrap(&t, &orv_logsift_db_prev_time);
            interop_us = (orv_uint64_t)t.ts_sec * 1000000u + t.ts_nsec / 1000;
        }
        orv_logsift_db_prev_time = now;
    }
    orv_uint64_t dur_us = 0;
    orv_logsift_cc_to_us(orv_logsift_dump_header, orv_logsift_get<orv_uint32_t>(rec, kElapsedCycles), &dur_us);
    orv_uint32_t ev = orv_logsift_rec_event(rec);
    orv_logsift_printf_header(rec, "DB", orv_trace_db_evstring(ev), ORV_LOGSIFT_CTX_OWN);
    void *ptr = (void *)(uintptr_t)orv_logsift_get<orv_uint64_t>(rec, kPtr);
    if (ev >= 1 && ev <= 3) {
        orv_logsift_db_name name(rec, kName);
        orv_logsift_printf("interop_us ~8lu dur_us ~8lu hndl ~p %s\n", interop_us, dur_us, ptr, name.text);
    } else if (ev == kRenameOp) {
        orv_logsift_db_name from(rec, kOldName), to(rec, kNewName);
        orv_logsift_printf("interop_us ~8lu dur_us ~8lu hndl ~p %s=>%s\n", interop_us, dur_us, ptr, from.text,
                           to.text);
    } else {
        orv_logsift_printf("interop_us ~8lu dur_us ~8lu err ~u\n", interop_us, dur_us,
                           orv_logsift_get<orv_status_t>(rec, kDbStatus));
    }
}

orv_status_t orv_logsift_lib_db_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "db";
    h->module_ev_type = "ORV_TRACE_CODE_DB()";
    h->module_file_name = "utils/trace/orv_logsift_db";
    h->event_type = ORV_TRACE_CODE_DB;
    h->start = orv_logsift_lib_db_start;
    h->stop = orv_logsift_lib_db_stop;
    h->version = orv_logsift_lib_db_version;
    h->min = orv_logsift_lib_db_min_size;
    h->size = orv_logsift_lib_db_struct_size;
    h->validate = orv_logsift_lib_db_validate;
    h->summary = orv_logsift_lib_db_summary;
    h->detailed = orv_logsift_lib_db_detailed;
    return ORV_OK;
}
