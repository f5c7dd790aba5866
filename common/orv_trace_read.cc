/*
 * Reading the binary trace format (see the header). Sizes are computed in
 * 64 bits from the fields read, so a length near 4 GiB cannot wrap into a
 * small record.
 */
#include "common/orv_trace_read.h"

#include <string.h>

#include "common/orv_codec.h"
#include "common/orv_error.h"

namespace {

// Copies the bytes because a record may start at an unaligned address. The caller must already
// know that off + 4 bytes are present.
orv_uint32_t u32_at(const orv_uint8_t *p, size_t off)
{
    orv_uint32_t v;
    memcpy(&v, p + off, 4);
    return v;
}

/* Sizes of the common-runtime (46) and scheduler (48) record kinds. */
constexpr size_t comint_sizes[] = {0, 56, 104, 96, 72, 72, 64, 48};
// Both tables are indexed by the low 16 bits of the event code. The 0 for kind 0 means unknown:
// scheduler kind 2 gives 88 bytes, while kinds 0 and 4 are refused.
constexpr size_t sched_sizes[] = {0, 72, 88, 80};

}  // namespace

// Success does not mean the whole record is present; callers must compare *size with n before
// reading past the fields checked here.
orv_status_t orv_trace_record_size(const void *data, size_t n, size_t *size)
{
    const auto *p = (const orv_uint8_t *)data;
    *size = 0;
    if (n < 4)
        return ORV_E_PARSE;
    orv_uint32_t code = u32_at(p, 0);
    // Tested before the common record header, because a dump header has its own layout and the
    // time check below does not apply to it.
    if (code == ORV_TRACE_DUMP_HEADER_EVENT_CODE) {
        if (n < sizeof(orv_trace_dump_header_t))
            return ORV_E_PARSE;
        // In 32 bits a version size of 0xFFFFFFF0 plus 48 would wrap to 32; here it stays
        // 4294967328 for the limit check.
        orv_uint64_t total = (orv_uint64_t)sizeof(orv_trace_dump_header_t) + u32_at(p, 44);
        if (total > ORV_TRACE_MAX_REC_SIZE)
            return ORV_E_PARSE;
        *size = (size_t)total;
        return ORV_OK;
    }
    if (n < sizeof(orv_trace_rec_header_t) || u32_at(p, 8) >= 1000000000u)
        return ORV_E_PARSE;
    orv_uint32_t kind = code & 0xFFFF;
    size_t s = 0;
    switch (orv_trace_event_type(code)) {
    case ORV_TRACE_CODE_ETIME: s = sizeof(orv_trace_etime_tracerec_t); break;
    case ORV_TRACE_CODE_CTIME: s = sizeof(orv_trace_ctime_t); break;
    case ORV_TRACE_CODE_SYNC_CALL: s = sizeof(orv_trace_sync_call_tracerec_t); break;
    case ORV_TRACE_CODE_THREADS: s = sizeof(orv_thread_trace_stack_backtrace_rec_t); break;
    case ORV_TRACE_CODE_PRINTF: {
        if (n < 28)
            return ORV_E_PARSE;
        orv_uint64_t count = u32_at(p, 24);
        // The limit works out to (1000000 - 68) / 4 = 249983 arguments. Checking it first keeps
        // the size calculation below within range.
        if (count > (ORV_TRACE_MAX_PRINTF_SIZE - 68) / 4)
            return ORV_E_PARSE;
        s = orv_trace_printf_t_get_size((orv_uint32_t)count);
        break;
    }
    case ORV_TRACE_CODE_COMINT: s = kind < sizeof(comint_sizes) / sizeof(comint_sizes[0]) ? comint_sizes[kind] : 0; break;
    case ORV_TRACE_CODE_SCHED: s = kind < sizeof(sched_sizes) / sizeof(sched_sizes[0]) ? sched_sizes[kind] : 0; break;
    default: break;
    }
    // Catches unknown types and kinds alike. It also guarantees a non-zero size, which the walk
    // relies on to advance.
    if (s == 0)
        return ORV_E_PARSE;
    *size = s;
    return ORV_OK;
}

orv_status_t orv_trace_dump_header_read(const void *data, size_t n, orv_trace_dump_info_t *info)
{
    const auto *p = (const orv_uint8_t *)data;
    memset(info, 0, sizeof(*info));
    if (n < 4 || u32_at(p, 0) != ORV_TRACE_DUMP_HEADER_EVENT_CODE)
        return ORV_E_NOT_FOUND;
    const size_t fixed = sizeof(orv_trace_dump_header_t);
    if (n < fixed)
        return ORV_E_CODEC_SHORT_DATA;
    orv_uint32_t version_size = u32_at(p, offsetof(orv_trace_dump_header_t, version_size));
    orv_uint32_t flags = u32_at(p, offsetof(orv_trace_dump_header_t, flags));
    // Comes before the short-data check, so a malformed size is reported as bad text and not as
    // data that has yet to arrive. A size of 16 passes, 12 does not.
    if (version_size < 8 || version_size % 8 != 0 || version_size > ORV_TRACE_MAX_REC_SIZE - fixed ||
        (flags & ORV_TRACE_DUMP_FLAG_VALID) == 0)
        return ORV_E_PARSE;
    if (n - fixed < version_size)
        return ORV_E_CODEC_SHORT_DATA;
    const char *version = (const char *)p + fixed;
    // The search is bounded by version_size, so an unterminated version cannot lead it past the
    // field.
    if (memchr(version, '\0', version_size) == nullptr)
        return ORV_E_PARSE;
    info->flags = flags;
    info->dump_time.ts_sec = u32_at(p, offsetof(orv_trace_dump_header_t, dump_secs));
    info->dump_time.ts_nsec = u32_at(p, offsetof(orv_trace_dump_header_t, dump_secs) + 4);
    memcpy(&info->dump_cycles, p + offsetof(orv_trace_dump_header_t, dump_cycles), 8);
    memcpy(&info->cycles_per_sec, p + offsetof(orv_trace_dump_header_t, cycles_per_sec), 8);
    info->size = (orv_uint32_t)(fixed + version_size);
    // Points into the caller's data, so info->version is valid only as long as that buffer is.
    info->version = version;
    return ORV_OK;
}

orv_status_t orv_trace_walk(const void *data, size_t n, orv_trace_walk_proc_t proc, void *arg)
{
    const auto *p = (const orv_uint8_t *)data;
    size_t off = 0, lost_at = 0;
    bool lost = false;
    while (off < n) {
        size_t size = 0;
        bool framed = orv_trace_record_size(p + off, n - off, &size) == ORV_OK && size <= n - off;
        orv_trace_dump_info_t info;
        // The size check alone accepts a dump header with a bad version field or no valid flag;
        // the full read rejects it. info is not used further.
        if (framed && u32_at(p + off, 0) == ORV_TRACE_DUMP_HEADER_EVENT_CODE)
            framed = orv_trace_dump_header_read(p + off, n - off, &info) == ORV_OK;
        if (!framed) {
            if (!lost) {
                lost = true;
                lost_at = off;
            }
            // Fewer than 4 bytes cannot hold an event code, so the rest joins the stretch. Ten
            // unreadable bytes are tried at 0, 4 and 8, then reported once as offset 0, length 10.
            off = n - off < 4 ? n : off + 4;
            continue;
        }
        orv_status_t rc;
        // The gap is reported before the record that ends it, so offsets reach the callback in
        // ascending order. Eight stray bytes before a 72-byte record give (0, 0, 8), then (type,
        // 8, 72).
        if (lost) {
            lost = false;
            if ((rc = proc(arg, 0, lost_at, off - lost_at)) != ORV_OK)
                return rc;
        }
        if ((rc = proc(arg, orv_trace_event_type(u32_at(p + off, 0)), off, size)) != ORV_OK)
            return rc;
        off += size;
    }
    // A stretch that runs to the end has no following record to trigger its report, so it is
    // delivered here.
    if (lost)
        return proc(arg, 0, lost_at, n - lost_at);
    return ORV_OK;
}
