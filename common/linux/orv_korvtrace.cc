/*
 * korvtrace: the module's default trace buffer (id 13 unless the caller
 * names one), a circular buffer with a side buffer for inserts that must
 * not take the trace mutex.
 *
 * Invariant: only a start that created the buffer owns it. A start that
 * finds the id in use (9305) borrows it; the buffer is destroyed by the
 * owner's stop once no borrower is left, so a borrower's stop never takes
 * the buffer from under the owner or another borrower.
 */
#include <string.h>

#include "common/linux/orv_linux_kernel.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_thread.h"
#include "common/orv_time.h"
#include "common/orv_trace.h"

orv_bool_t korvtrace_was_created;
static orv_uint32_t orv_korvtrace_created_id;
static orv_uint32_t orv_korvtrace_borrowers;
static orv_mutex_t orv_korvtrace_lock = ORV_MUTEX_INITIALIZER;

static orv_uint32_t orv_korvtrace_id(orv_uint32_t trace_id)
{
    return trace_id != 0 ? trace_id : ORV_KORVTRACE_ID;
}

orv_status_t orv_korvtrace_init(orv_uint32_t trace_id, orv_uint32_t size_in_bytes, orv_uint32_t side_buf_size)
{
    orv_status_t st = orv_trace_init();
    if (st != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_korvtrace_init: trace_init returned ~E\n", st);
        return st;
    }
    orv_trace_params_t params;
    memset(&params, 0, sizeof(params));
    params.size_in_bytes = size_in_bytes;
    params.wrap_when_full = ORV_TRUE;
    params.trace_id = orv_korvtrace_id(trace_id);
    params.side_buf_size = side_buf_size;
    orv_mutex_lock(&orv_korvtrace_lock);
    st = orv_trace_create(&params, nullptr);
    if (st == ORV_E_TRACE_ID_IN_USE) {
        if (korvtrace_was_created && orv_korvtrace_created_id == params.trace_id)
            orv_korvtrace_borrowers++;
        st = ORV_OK;
    } else if (st != ORV_OK) {
        orv_trace_shutdown();
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_korvtrace_init: id ~u: trace_create returned ~E\n",
                params.trace_id, st);
    } else {
        korvtrace_was_created = ORV_TRUE;
        orv_korvtrace_created_id = params.trace_id;
        orv_korvtrace_borrowers = 0;
    }
    orv_mutex_unlock(&orv_korvtrace_lock);
    return st;
}

void orv_korvtrace_shutdown(orv_uint32_t trace_id)
{
    orv_uint32_t id = orv_korvtrace_id(trace_id);
    orv_mutex_lock(&orv_korvtrace_lock);
    if (korvtrace_was_created && orv_korvtrace_created_id == id) {
        if (orv_korvtrace_borrowers > 0) {
            orv_korvtrace_borrowers--;
        } else {
            orv_status_t st = orv_trace_destroy(id);
            if (st != ORV_OK)
                orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "orv_korvtrace_shutdown: trace_destroy returned ~E\n", st);
            korvtrace_was_created = ORV_FALSE;
        }
    }
    orv_mutex_unlock(&orv_korvtrace_lock);
    orv_trace_shutdown();
}

orv_status_t orv_korvtrace_insert(orv_uint32_t trace_id, int side, int stamp_offset, void *record, orv_uint32_t length)
{
    if (stamp_offset > 0) {
        if ((orv_uint64_t)stamp_offset + sizeof(orv_uint64_t) > length)
            return ORV_E_INVAL;
        orv_uint64_t cycles = orv_sys_read_cycle_counter_64();
        memcpy((char *)record + stamp_offset, &cycles, sizeof(cycles));
    }
    orv_uint32_t id = orv_korvtrace_id(trace_id);
    return side != 0 ? orv_trace_insert_side(id, record, length, 0) : orv_trace_insert(id, record, length);
}
