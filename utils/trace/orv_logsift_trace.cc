/*
 * Decoder of dump headers inside the record stream (type 17, "trace"): the
 * writer puts several in a row where records were lost. They are printed,
 * and never replace the dump header of the file being read.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"

namespace {

// Checks, sizes and prints a dump header that occurs as a record among others. Such a record is a
// fixed structure followed by a version text whose length is a field of the structure, so its size
// has to be computed from the record itself. Validate accepts the two known endianness marks,
// summary takes the time from the header, and detailed prints all of it on one line. Everything is
// read from the record passed in, and nothing is stored for later calls.
constexpr orv_uint32_t kFixed = sizeof(orv_trace_dump_header_t);
constexpr orv_uint32_t kBigEndian = 0x66666666u;

orv_status_t orv_logsift_lib_trace_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_trace_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_trace_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_trace_min_size(orv_uint32_t) { return 56; }

orv_uint32_t orv_logsift_lib_trace_struct_size(const void *p, orv_uint32_t)
{
    /* 64-bit sum: a version size near 4 GiB must not wrap to a small record */
    orv_uint64_t size = kFixed + (orv_uint64_t)orv_logsift_get<orv_uint32_t>(p, 44);
    // With a version size of 0xFFFFFFF0 a 32-bit sum would wrap to kFixed - 16 and look like a
    // small record. The 64-bit sum exceeds the limit instead and gives 0.
    return size > ORV_TRACE_MAX_REC_SIZE ? 0 : (orv_uint32_t)size;
}

orv_bool_t orv_logsift_lib_trace_validate(const void *p, orv_uint32_t size)
{
    orv_uint32_t ec = orv_logsift_get<orv_uint32_t>(p, 0);
    orv_uint32_t endianness = orv_logsift_get<orv_uint32_t>(p, 4);
    return size >= kFixed && orv_trace_event_type(ec) == ORV_TRACE_CODE_TRACE && ((ec >> 16) & 0xFF) == 17 &&
           (ec & 0xFFFF) == 0x1111 && (endianness == ORV_TRACE_DUMP_HEADER_ENDIANNESS || endianness == kBigEndian);
}

orv_status_t orv_logsift_lib_trace_summary(orv_logsift_summary_t *summary, const void *p, orv_uint32_t size)
{
    if (size < kFixed)
        return ORV_E_INVAL;
    summary->description = "trace";
    // A dump header keeps its seconds, nanoseconds and cycle count at offsets of its own, so they
    // are copied into the summary here.
    summary->time.ts.ts_sec = orv_logsift_get<orv_uint32_t>(p, 16);
    summary->time.ts.ts_nsec = orv_logsift_get<orv_uint32_t>(p, 20);
    summary->time.cycle = orv_logsift_get<orv_uint64_t>(p, 24);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_trace_detailed(const void *p, orv_uint32_t size)
{
    if (size < kFixed)
        return ORV_E_INVAL;
    orv_trace_dump_header_t d;
    memcpy(&d, p, kFixed);
    // The version text must end inside the record, because the last print reads version_size bytes
    // behind the fixed part.
    if ((orv_uint64_t)kFixed + d.version_size > size)
        return ORV_E_INVAL;
    // The header printer takes a record header, which is laid out differently from a dump header.
    // One is built from the event code and the dump time, with the rest zeroed so that no unset
    // field is passed on.
    orv_trace_rec_header_t h;
    memset(&h, 0, sizeof(h));
    h.event_code = d.event_code;
    h.time.ts_sec = d.dump_secs;
    h.time.ts_nsec = d.dump_nsecs;
    orv_logsift_printf_header(&h, "TRACE", "HEADER", 0);
    // Detailed does not test the mark itself, so a value that validate would refuse is still
    // printed, as a raw number.
    if (d.endianness == kBigEndian)
        orv_logsift_printf("BIG_ENDIAN");
    else if (d.endianness == ORV_TRACE_DUMP_HEADER_ENDIANNESS)
        orv_logsift_printf("LITTLE_ENDIAN");
    else
        orv_logsift_printf("endianness: 0x~x", d.endianness);
    orv_logsift_printf(", flags: 0x~x ", d.flags);
    // The flag bits are independent: flags 5 prints "64_BIT_PTRS EXPANDED ".
    if (d.flags & 1)
        orv_logsift_printf("64_BIT_PTRS ");
    if (d.flags & 2)
        orv_logsift_printf("WRAPPED ");
    if (d.flags & 4)
        orv_logsift_printf("EXPANDED ");
    orv_logsift_printf(", platform: ~u, cycles: ~lu, cycles/sec: ~lu (scale ~u)", d.platform, d.dump_cycles,
                       d.cycles_per_sec, d.cycle_scaler);
    // The precision bounds the print, so the version text needs no terminator.
    orv_logsift_printf(", version: %.*s\n", (int)d.version_size, static_cast<const char *>(p) + kFixed);
    return ORV_OK;
}

} // namespace

orv_status_t orv_logsift_lib_trace_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "trace";
    h->module_ev_type = "ORV_TRACE_CODE_TRACE()";
    h->module_file_name = "utils/trace/orv_logsift_trace";
    h->event_type = ORV_TRACE_CODE_TRACE;
    h->start = orv_logsift_lib_trace_start;
    h->stop = orv_logsift_lib_trace_stop;
    h->version = orv_logsift_lib_trace_version;
    h->min = orv_logsift_lib_trace_min_size;
    h->size = orv_logsift_lib_trace_struct_size;
    h->validate = orv_logsift_lib_trace_validate;
    h->summary = orv_logsift_lib_trace_summary;
    h->detailed = orv_logsift_lib_trace_detailed;
    return ORV_OK;
}
