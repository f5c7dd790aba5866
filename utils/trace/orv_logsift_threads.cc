/*
 * Decoder of the threads layer's records (type 25, "threads"): context
 * switches (with or without stacks), yields and stack backtraces.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"

namespace {

// Prints thread records, whose layout depends on the event number in the event code. One function
// maps that number to the record's size, with 0 for an unknown number, and both the size callback
// and the detailed one rely on it. Detailed first compares that size with the bytes it was given,
// and only then reads fields at fixed offsets. The stacks go through a shared helper that prints
// up to the first zero entry. No state is kept between records.
constexpr orv_uint32_t kStack = ORV_THREAD_TRACE_STACK_ENTRIES;

enum : orv_uint32_t {
    ORV_LOGSIFT_THREADS_CSWITCH = 1,
    ORV_LOGSIFT_THREADS_YIELD = 2,
    ORV_LOGSIFT_THREADS_CSWITCH_STACK = 3,
    ORV_LOGSIFT_THREADS_STACK = ORV_THREAD_TRACE_STACK_BACKTRACE_EVENT,
};

/* Offsets of the records' fields behind the 24-byte header. */
constexpr size_t kTid1 = 24, kTid2 = 32, kLineno = 24, kStack1 = 40, kStack2 = 88;

// The single place that knows which events exist. It prints nothing itself, so each caller words
// its own message when it gets 0. A new event needs a size here and a case in detailed, or it
// falls into the backtrace branch there.
orv_uint32_t orv_logsift_threads_size_of(orv_uint32_t event)
{
    switch (event) {
    case ORV_LOGSIFT_THREADS_CSWITCH: return 40;
    case ORV_LOGSIFT_THREADS_YIELD: return 32;
    // Each stack takes 48 bytes, twelve 32-bit entries: 40 + 48 is kStack2, and 88 + 48 is the
    // whole record.
    case ORV_LOGSIFT_THREADS_CSWITCH_STACK: return 136;
    case ORV_LOGSIFT_THREADS_STACK: return sizeof(orv_thread_trace_stack_backtrace_rec_t);
    default: return 0;
    }
}

/* Entries up to the first zero: "10|20". */
void orv_logsift_threads_stack(const void *p, size_t offset)
{
    // A full stack has no closing zero, so the entry count is what ends the loop then. When the
    // first entry is zero nothing is printed, and the caller's brackets stay empty: "_{}_".
    for (orv_uint32_t i = 0; i < kStack; i++) {
        orv_uint32_t v = orv_logsift_get<orv_uint32_t>(p, offset + 4 * i);
        if (v == 0)
            break;
        orv_logsift_printf(i == 0 ? "~x" : "|~x", v);
    }
}

orv_status_t orv_logsift_lib_threads_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_threads_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_threads_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_threads_min_size(orv_uint32_t) { return 40; }

orv_uint32_t orv_logsift_lib_threads_struct_size(const void *p, orv_uint32_t)
{
    orv_uint32_t event = orv_logsift_rec_event(p);
    orv_uint32_t size = orv_logsift_threads_size_of(event);
    // An unknown event is only warned about here, and the size 0 tells the caller that the
    // record's length cannot be worked out.
    if (size == 0)
        orv_logsift_warn("threads: (_get_size) unknown event_code: 0x~x\n", event);
    return size;
}

// Accepts every record; an unknown event number shows up as size 0 from the size callback and as
// ORV_E_INVAL from detailed.
orv_bool_t orv_logsift_lib_threads_validate(const void *, orv_uint32_t) { return ORV_TRUE; }

orv_status_t orv_logsift_lib_threads_summary(orv_logsift_summary_t *summary, const void *, orv_uint32_t)
{
    summary->description = "threads cswitch";
    return ORV_OK;
}

orv_status_t orv_logsift_lib_threads_detailed(const void *p, orv_uint32_t size)
{
    orv_uint32_t event = orv_logsift_rec_event(p);
    orv_uint32_t need = orv_logsift_threads_size_of(event);
    if (need == 0) {
        orv_logsift_error("threads: (_op) unknown event_code: 0x~x\n", event);
        return ORV_E_INVAL;
    }
    // This check covers all the reads below, as each case stays within the size listed for its
    // event. A longer record is accepted and its extra bytes are ignored.
    if (size < need)
        return ORV_E_INVAL;
    switch (event) {
    case ORV_LOGSIFT_THREADS_CSWITCH:
        orv_logsift_printf_header(p, "thread", "cswitch", ORV_LOGSIFT_CTX_OWN);
        orv_logsift_printf("from thread 0x~lx to 0x~lx\n", orv_logsift_get<orv_uint64_t>(p, kTid1),
                           orv_logsift_get<orv_uint64_t>(p, kTid2));
        break;
    case ORV_LOGSIFT_THREADS_YIELD:
        orv_logsift_printf_header(p, "thread", "yield", ORV_LOGSIFT_CTX_OWN);
        orv_logsift_printf("source line ~d\n", orv_logsift_get<orv_int32_t>(p, kLineno));
        break;
    case ORV_LOGSIFT_THREADS_CSWITCH_STACK:
        orv_logsift_printf_header(p, "thread", "cswitch", ORV_LOGSIFT_CTX_OWN);
        orv_logsift_printf(" from thread 0x~lx _{", orv_logsift_get<orv_uint64_t>(p, kTid1));
        orv_logsift_threads_stack(p, kStack1);
        orv_logsift_printf("}_ to 0x~lx _{", orv_logsift_get<orv_uint64_t>(p, kTid2));
        orv_logsift_threads_stack(p, kStack2);
        orv_logsift_printf("}_\n");
        break;
    // Only the stack backtrace gets here, because unknown events had size 0 and returned above.
    // The record is copied into a local structure, so p need not be aligned for it.
    default: {
        orv_thread_trace_stack_backtrace_rec_t r;
        memcpy(&r, p, sizeof(r));
        // The extra byte holds a terminator for a description that fills its whole field.
        char desc[ORV_THREAD_TRACE_DESC_SIZE + 1];
        memcpy(desc, r.desc, ORV_THREAD_TRACE_DESC_SIZE);
        desc[ORV_THREAD_TRACE_DESC_SIZE] = '\0';
        orv_logsift_printf_header(p, "thread", "stack", ORV_LOGSIFT_CTX_OWN);
        // A zero target id means that no other thread is named, so just the dumping thread is
        // printed.
        if (r.tid_target != 0)
            orv_logsift_printf(" from thread 0x~lx; of thread 0x~lx [%s] _{", r.tid_dumper, r.tid_target, desc);
        else
            orv_logsift_printf(" from thread 0x~lx [%s] _{", r.tid_dumper, desc);
        orv_logsift_threads_stack(p, offsetof(orv_thread_trace_stack_backtrace_rec_t, stack));
        orv_logsift_printf("}_\n");
        break;
    }
    }
    return ORV_OK;
}

} // namespace

orv_status_t orv_logsift_lib_threads_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "threads";
    h->module_ev_type = "ORV_TRACE_CODE_THREADS()";
    h->module_file_name = "utils/trace/orv_logsift_threads";
    h->event_type = ORV_TRACE_CODE_THREADS;
    h->start = orv_logsift_lib_threads_start;
    h->stop = orv_logsift_lib_threads_stop;
    h->version = orv_logsift_lib_threads_version;
    h->min = orv_logsift_lib_threads_min_size;
    h->size = orv_logsift_lib_threads_struct_size;
    h->validate = orv_logsift_lib_threads_validate;
    h->summary = orv_logsift_lib_threads_summary;
    h->detailed = orv_logsift_lib_threads_detailed;
    return ORV_OK;
}
