/* Client-call trace records: filling, the per-kind and per-operation
 * switches, and insertion with its failure count. */
#include "gen_cli/orv_gen_cli_trace.h"

#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "common/orv_trace.h"
#include "common/orv_trace_module.h"

// Decides from the cheapest test to the most specific: no control or a global or module switch off
// means no, then the bits for the record kind, then the operation's own bit. The loads are relaxed
// because the switches only gate tracing and order no other data. A true result also guarantees
// that trace_ctrl_p is not null, which the insertions rely on.
orv_bool_t orv_gen_cli_trace_wanted(const orv_gen_cli_t *gc, orv_uint32_t code, orv_uint32_t event)
{
    const orv_trace_module_control_t *m = gc->trace_ctrl_p;
    if (m == nullptr || __atomic_load_n(&orv_trace_enabled, __ATOMIC_RELAXED) == 0 ||
        !__atomic_load_n(&m->tmc_enabled, __ATOMIC_RELAXED))
        return ORV_FALSE;
    /* Start records answer to bit 0x02, end and translation records to 0x13. */
    orv_uint64_t kind = (code & 0x00ff0000u) == 0x00020000u ? 0x02 : 0x13;
    // One common bit is enough. 0x13 includes 0x02, so setting 0x02 turns on start, end and
    // translation records alike, while 0x01 or 0x10 leaves start records off.
    if ((__atomic_load_n(&m->tmc_sets.words[0], __ATOMIC_RELAXED) & kind) != 0)
        return ORV_TRUE;
    // Bounds the index below: 0x23fffff >> 16 is 575, giving bit 639, the last one of word 9. The
    // next event would reach into word 10.
    if (event >= 0x2400000u)
        return ORV_FALSE;
    // The upper half of the event is the call index; the lower half plays no part. Event
    // 0x00050003 gives bit 69, which is bit 5 of word 1.
    orv_uint32_t bit = 64 + (event >> 16);
    return (__atomic_load_n(&m->tmc_sets.words[bit / 64], __ATOMIC_RELAXED) >> (bit % 64)) & 1;
}

// Clearing first leaves no stack bytes in the fields not set here, such as uniq2 and unused. The
// op's address serves only as an identifier that ties a call's records together; it is not
// dereferenced, so null is fine.
void orv_gen_cli_trace_fill_simple(orv_trace_clicall_tracerec_simple_t *r, orv_uint32_t code, orv_uint32_t event,
                                   const void *op, orv_status_t status, int line)
{
    memset(r, 0, sizeof(*r));
    r->hdr.event_code = code;
    r->event = event;
    r->uniq1 = (orv_uint64_t)(uintptr_t)op;
    r->status = status;
    r->line = (orv_uint32_t)line;
}

void orv_gen_cli_trace_fill_vers(orv_trace_clicall_tracerec_vers_t *r, orv_uint32_t code, orv_uint32_t event,
                                 orv_uint32_t vers, const void *op, orv_uint64_t binding, orv_status_t status,
                                 int line)
{
    memset(r, 0, sizeof(*r));
    r->hdr.event_code = code;
    r->event = event;
    r->vers = vers;
    r->uniq1 = (orv_uint64_t)(uintptr_t)op;
    r->uniq2 = binding;
    r->status = status;
    r->line = (orv_uint32_t)line;
}

// Takes no header code, since translation records have just one. The line sits at offset 48 here,
// where the other two layouts keep the status, so a reader must pick the layout by header code.
void orv_gen_cli_trace_fill_errtrans(orv_trace_clicall_tracerec_errtrans_t *r, orv_uint32_t event, const void *op,
                                     orv_status_t old_status, orv_status_t new_status, int line)
{
    memset(r, 0, sizeof(*r));
    r->hdr.event_code = ORV_TRACE_CLICALL_ERRTRANS;
    r->event = event;
    r->uniq = (orv_uint64_t)(uintptr_t)op;
    r->old_status = old_status;
    r->new_status = new_status;
    r->line = (orv_uint32_t)line;
}

// Takes any of the three record types untyped, so the size is spelled out as 56; the
// static_asserts in the header hold each type to it.
static void insert(const orv_gen_cli_t *gc, void *rec)
{
    orv_status_t rc = _orv_trace_insert(orv_trace_module_id(gc->trace_ctrl_p), rec, 56, ORV_FILE_LINE);
    if (rc == ORV_OK)
        return;
    // fetch_add returns the count before this failure, so the 1st, 101st and 201st failures are
    // logged. The counter is shared with _orv_gen_cli_trace_outcome, so failures on either path
    // advance the same rhythm.
    orv_uint64_t n = orv_clicall_trace_insert_failure_count.fetch_add(1, std::memory_order_relaxed);
    if (n % 100 == 0)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "clicall: trace insertion failure (# %u): ~E at ~F\n", (unsigned)n, rc);
}

void orv_gen_cli_trace_simple(const orv_gen_cli_t *gc, orv_uint32_t code, orv_uint32_t event, const void *op,
                              orv_status_t status, int line)
{
    if (!orv_gen_cli_trace_wanted(gc, code, event))
        return;
    orv_trace_clicall_tracerec_simple_t r;
    orv_gen_cli_trace_fill_simple(&r, code, event, op, status, line);
    insert(gc, &r);
}

void orv_gen_cli_trace_vers(const orv_gen_cli_t *gc, orv_uint32_t code, orv_uint32_t event, orv_uint32_t vers,
                            const void *op, orv_uint64_t binding, orv_status_t status, int line)
{
    if (!orv_gen_cli_trace_wanted(gc, code, event))
        return;
    orv_trace_clicall_tracerec_vers_t r;
    orv_gen_cli_trace_fill_vers(&r, code, event, vers, op, binding, status, line);
    insert(gc, &r);
}

void orv_gen_cli_trace_errtrans(const orv_gen_cli_t *gc, orv_uint32_t event, const void *op, orv_status_t old_status,
                                orv_status_t new_status, int line)
{
    if (!orv_gen_cli_trace_wanted(gc, ORV_TRACE_CLICALL_ERRTRANS, event))
        return;
    orv_trace_clicall_tracerec_errtrans_t r;
    orv_gen_cli_trace_fill_errtrans(&r, event, op, old_status, new_status, line);
    insert(gc, &r);
}

// Offsets 5 and 11 have no entry in the array, so later ones shift down: 4 stays 4, 6 becomes 5,
// 12 becomes 10, 13 becomes 11 and 16 becomes 14. Without the assertion, 5 would silently yield
// the event of 6, and 11 that of 12.
orv_uint32_t orv_gen_cli_trace_event(const orv_gen_cli_call_profile_t *prof, orv_uint32_t n)
{
    ORV_ASSERT(n <= 16 && n != 5 && n != 11);
    return prof->trace_events[n - (n > 5) - (n > 11)];
}

// Repeats the insertion steps instead of calling insert, so that the trace record's insertion and
// any failure message carry the file and line passed in, and the message the given log flags.
void _orv_gen_cli_trace_outcome(const orv_gen_cli_t *gc, const orv_gen_cli_call_profile_t *prof, orv_uint32_t code,
                                orv_uint32_t ev, const void *op, orv_status_t status, const char *file, int line,
                                int log_flags)
{
    // Looked up before the switch test because the operation's own bit is derived from the event.
    orv_uint32_t event = orv_gen_cli_trace_event(prof, ev);
    if (!orv_gen_cli_trace_wanted(gc, code, event))
        return;
    orv_trace_clicall_tracerec_simple_t r;
    orv_gen_cli_trace_fill_simple(&r, code, event, op, status, line);
    orv_status_t rc = _orv_trace_insert(orv_trace_module_id(gc->trace_ctrl_p), &r, sizeof(r), file, line);
    if (rc == ORV_OK)
        return;
    orv_uint64_t n = orv_clicall_trace_insert_failure_count.fetch_add(1, std::memory_order_relaxed);
    if (n % 100 == 0)
        _orv_log(file, line, ORV_LOG_ERR, log_flags, "clicall: trace insertion failure (# %u): ~E at ~F\n",
                 (unsigned)n, rc);
}
