/*
 * The typed record writers. The printf writer shares one record buffer
 * and one failure countdown, both used only under the trace mutex.
 */
#include "common/orv_trace_records.h"

#include <stdarg.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_trace_internal.h"

// Fills trace records from the caller's values and passes them to the trace insert functions,
// keeping any bad status inside this code. Most records are built on the writer's own stack; the
// printf writer instead decodes its variable arguments into a shared buffer, so it holds the trace
// mutex from the first store until the insertion is done. The comint writers work in two steps: a
// begin helper tests the module mask, clears the record and fills its header, then the writer sets
// its own fields and inserts. What follows a failed insertion depends on the writer: a rationed
// log line, a line for each failure, or nothing.
orv_trace_module_control_t orv_trace_mod_comint;
orv_trace_module_control_t orv_trace_sync_call_ctrl;
orv_trace_module_control_t orv_thread_trace_mod;

/* ---- printf records ---- */

static orv_trace_printf_t orv_trace_printf_buf;
#define ORV_TRACE_PRINTF_LOG_EVERY 50
static orv_uint32_t orv_trace_printf_countdown = ORV_TRACE_PRINTF_LOG_EVERY;

/* True when this failure is to be logged: one in 51. Mutex held. */
static bool orv_trace_printf_countdown_fires(void)
{
    // The count starts at 50, so failures 1 to 50 each take one off and stay silent; failure 51
    // finds 0, reloads the count and is logged.
    if (orv_trace_printf_countdown != 0) {
        orv_trace_printf_countdown--;
        return false;
    }
    orv_trace_printf_countdown = ORV_TRACE_PRINTF_LOG_EVERY;
    return true;
}

// Fills exactly size bytes of dst: src cut to size - 1 characters, then zeros, so the text is
// terminated and no old bytes remain behind it. With size 8, "abc" gives three characters and five
// zeros. A null src gives all zeros. size must be at least 1, because size - 1 would wrap at 0.
static void orv_trace_copy_text(char *dst, size_t size, const char *src)
{
    size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
    if (n != 0)
        memcpy(dst, src, n);
    memset(dst + n, 0, size - n);
}

// Walks the kinds packed in format and appends each argument to the record as whole 32-bit words.
// The kinds must match the arguments actually passed, since va_arg has no other way to know their
// types. Arguments that don't fit drop the whole record rather than cut it short.
void orv_trace_printf(const char *file, int line, orv_uint32_t id, orv_uint32_t event_code, orv_uint32_t format,
                      ...)
{
    orv_trace_printf_t *rec = &orv_trace_printf_buf;
    va_list ap;
    va_start(ap, format);
    // Taken before the first store into the shared buffer. Each way out below must release it, and
    // each does so before logging, so the log call never runs with this lock held.
    orv_trace_lock();
    // Only the header needs clearing: the other fields are assigned below, and the inserted size
    // is worked out from the words used.
    memset(&rec->hdr, 0, sizeof(rec->hdr));
    // The record type takes the top 8 bits and the caller's code keeps the low 24. Catalogue 5,
    // message 42 arrives as 0x0005002A, and those bits stay in place below the type.
    rec->hdr.event_code = (ORV_TRACE_CODE_PRINTF << 24) | (event_code & 0x00FFFFFF);
    rec->trace_format = format;
    // For a long path the end is kept, since that holds the file name. If the field had 8 bytes,
    // the 11 characters of "common/a.cc" would be stored from offset 11 - 7 = 4, as "on/a.cc".
    size_t flen = file != nullptr ? strlen(file) : 0;
    orv_trace_copy_text(rec->file, sizeof(rec->file),
                        flen >= ORV_TRACE_PRINTF_FILE_SIZE ? file + flen - (ORV_TRACE_PRINTF_FILE_SIZE - 1) : file);
    rec->line = line;

    orv_uint32_t used = 0;
    for (int i = 0; i < ORV_TRACE_PRINTF_MAX_ARGS; i++) {
        // The first argument's kind is in the lowest bits, and each later one is
        // ORV_TRACE_ARG_BITS higher. An end marker stops the walk early.
        orv_uint32_t kind = (format >> (ORV_TRACE_ARG_BITS * i)) & 0x1F;
        if (kind == ORV_TRACE_ARG_END)
            break;
        orv_uint32_t words;
        const void *src = nullptr;
        // Holds any argument but a string. It is sized for the identity kind, and must also keep
        // at least six words for the storage object id below.
        orv_uint32_t tmp[ORV_TRACE_ARG_IDENTITY_BYTES / 4];
        const char *text = nullptr;
        switch (kind) {
        case ORV_TRACE_ARG_INT32:
        case ORV_TRACE_ARG_UINT32:
        case ORV_TRACE_ARG_STATUS:
            tmp[0] = va_arg(ap, unsigned int);
            words = 1;
            src = tmp;
            break;
        case ORV_TRACE_ARG_INT64:
        case ORV_TRACE_ARG_UINT64:
        case ORV_TRACE_ARG_POINTER: {
            // Only the chosen branch of the conditional runs, so exactly one argument is consumed.
            orv_uint64_t v = kind == ORV_TRACE_ARG_POINTER ? (orv_uint64_t)(uintptr_t)va_arg(ap, void *)
                                                           : va_arg(ap, orv_uint64_t);
            // The high word goes first whatever the byte order of the machine: 0x0000000100000002
            // is stored as the words 1, 2.
            tmp[0] = (orv_uint32_t)(v >> 32);
            tmp[1] = (orv_uint32_t)v;
            words = 2;
            src = tmp;
            break;
        }
        case ORV_TRACE_ARG_STRING:
            text = va_arg(ap, const char *);
            if (text == nullptr)
                text = "(null)";
            // Counts the terminator and rounds up to whole words: "abc" needs (3 + 1 + 3) / 4 = 1
            // word, "abcd" needs 8 / 4 = 2.
            words = (orv_uint32_t)((strlen(text) + 1 + 3) / 4);
            break;
        case ORV_TRACE_ARG_MGR_ID:
        case ORV_TRACE_ARG_TIMESPEC:
            // The eight bytes are copied as they lie in memory, without the high-word-first order
            // of the integer kinds. Unlike a string, the pointer is not tested for null.
            memcpy(tmp, va_arg(ap, const void *), 8);
            words = 2;
            src = tmp;
            break;
        case ORV_TRACE_ARG_STOR_OBJ_ID:
            /* device id, object id, group id as the id lies in memory; the
             * padding word is zero. */
            memcpy(tmp, va_arg(ap, const void *), 20);
            tmp[5] = 0;
            words = ORV_TRACE_ARG_STOR_OBJ_ID_WORDS;
            src = tmp;
            break;
        case ORV_TRACE_ARG_STACK_R:
        case ORV_TRACE_ARG_STACK_S:
            (void)va_arg(ap, void *);
            // The argument is still consumed, so that the next va_arg reads the right one, but two
            // zero words are stored in its place.
            tmp[0] = tmp[1] = 0;
            words = 2;
            src = tmp;
            break;
        case ORV_TRACE_ARG_IDENTITY:
            memcpy(tmp, va_arg(ap, const void *), ORV_TRACE_ARG_IDENTITY_BYTES);
            words = ORV_TRACE_ARG_IDENTITY_BYTES / 4;
            src = tmp;
            break;
        default:
            // The size of an unknown kind isn't known, so the arguments after it can't be reached.
            // The mutex is released before the message and the panic.
            orv_trace_unlock();
            va_end(ap);
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_trace (printf): invalid case %u in switch, macro from %s:%d\n",
                    kind, file, line);
            orv_panic("orv_trace (printf): invalid case in switch\n");
        }
        // Can't wrap: used grows only after its words have passed the check against left.
        orv_uint32_t left = ORV_TRACE_PRINTF_MAX_WORDS - used;
        if (words > left) {
            // The countdown belongs to the mutex, so the decision is taken before the unlock and
            // the message is written after it.
            bool log = orv_trace_printf_countdown_fires();
            orv_trace_unlock();
            va_end(ap);
            if (log)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                        "orv_trace (printf): macro args too big for macro at %s:%d, item(%u) size = %u, remaining = %u\n",
                        file, line, (unsigned)i, words, left);
            return;
        }
        if (text != nullptr) {
            size_t n = strlen(text) + 1;
            memcpy(&rec->data[used], text, n);
            // Clears the bytes that rounding up added: "abcd" takes 5 of 8 bytes, leaving 3 to
            // zero. Otherwise they would show text from an earlier record.
            memset((char *)&rec->data[used] + n, 0, words * 4 - n);
        } else {
            memcpy(&rec->data[used], src, words * 4);
        }
        used += words;
    }
    va_end(ap);
    rec->data_count = used;
    orv_uint32_t size = orv_trace_printf_t_get_size(used);
    // Without arguments the first data word would still hold a value from an earlier record.
    if (used == 0)
        rec->data[0] = 0;
    orv_status_t st = orv_trace_insert_with_lock(id, rec, size);
    // The countdown is touched only when the insertion failed, so successes neither lower nor
    // reset it.
    bool log = st != ORV_OK && orv_trace_printf_countdown_fires();
    orv_trace_unlock();
    if (log)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_trace (printf) buffer insertion failed: ~E (macro at %s:%d)\n", st, file,
                line);
}

/* ---- synchronous calls ---- */

static orv_bool_t orv_trace_sync_call_log_toggle = ORV_TRUE;

// Lets the next failed insertion be logged. Relaxed order is enough, as the flag guards no other
// data.
void orv_trace_sync_call_log_toggle_arm(void)
{
    __atomic_store_n(&orv_trace_sync_call_log_toggle, ORV_TRUE, __ATOMIC_RELAXED);
}

// Logs the first failure of a run, then stays silent until an insertion succeeds or the toggle is
// armed from outside. The exchange hands the set flag to a single thread, so failures at the same
// moment give one message.
void _orv_trace_sync_call(orv_uint32_t id, orv_uint32_t module, const char *name, const char *name_1,
                          orv_bool_t start)
{
    orv_trace_sync_call_tracerec_t rec;
    memset(&rec, 0, sizeof(rec));
    rec.hdr.event_code = orv_trace_event_code(ORV_TRACE_CODE_SYNC_CALL, module,
                                              start ? ORV_TRACE_SYNC_CALL_START : ORV_TRACE_SYNC_CALL_END);
    orv_trace_copy_text(rec.name, sizeof(rec.name), name);
    orv_trace_copy_text(rec.name_1, sizeof(rec.name_1), name_1);
    rec.thread_id = orv_sys_thread_self_id();
    orv_status_t st = orv_trace_insert(id, &rec, sizeof(rec));
    if (st == ORV_OK) {
        orv_trace_sync_call_log_toggle_arm();
    } else if (__atomic_exchange_n(&orv_trace_sync_call_log_toggle, ORV_FALSE, __ATOMIC_RELAXED)) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "trace: id ~u: trace insertion failure, data=%p length=~lu, ~E at %s:%d\n",
                id, (void *)&rec, (orv_uint64_t)sizeof(rec), st, ORV_FILE_LINE);
    }
}

/* ---- elapsed and cycle time ---- */

void orv_trace_etime_start(orv_trace_etime_t *et) { orv_trace_gettime_proc(&et->start); }

// Takes the current time, subtracts the stored start and inserts the difference. et is only read,
// so one start can serve several stops.
void _orv_trace_etime_stop(const orv_trace_etime_t *et, orv_uint32_t id, orv_uint32_t module, orv_uint32_t code,
                           const char *file, int line)
{
    orv_trace_etime_tracerec_t rec;
    memset(&rec, 0, sizeof(rec));
    rec.hdr.event_code = orv_trace_event_code(ORV_TRACE_CODE_ETIME, module, code);
    orv_timespec_t now;
    orv_trace_gettime_proc(&now);
    // Both times become nanoseconds, so the subtraction needs no borrow between fields. From 5 s
    // 900000000 ns to 7 s 100000000 ns gives 1200000000, split again below into 1 s and 200000000
    // ns. The cast comes before the multiplication to keep the product in 64 bits.
    orv_uint64_t end = (orv_uint64_t)now.ts_sec * 1000000000u + now.ts_nsec;
    orv_uint64_t begin = (orv_uint64_t)et->start.ts_sec * 1000000000u + et->start.ts_nsec;
    // A clock that stood still or went back gives 0 instead of a huge unsigned value.
    orv_uint64_t d = end > begin ? end - begin : 0;
    rec.elapsed_time.ts_sec = (orv_uint32_t)(d / 1000000000u);
    rec.elapsed_time.ts_nsec = (orv_uint32_t)(d % 1000000000u);
    orv_status_t st = orv_trace_insert(id, &rec, sizeof(rec));
    if (st != ORV_OK)
        orv_printf("trace insert failure @ '%s':%d: ~E\n", file, line, st);
}

void orv_trace_ctime_insert(orv_uint32_t id, orv_uint32_t module, orv_uint32_t event, orv_uint32_t flags)
{
    orv_trace_ctime_t rec;
    memset(&rec, 0, sizeof(rec));
    rec.hdr.event_code = orv_trace_event_code(ORV_TRACE_CODE_CTIME, module, event);
    rec.thread_id = orv_sys_thread_self_id();
    rec.flags = flags;
    (void)orv_trace_insert(id, &rec, sizeof(rec));
}

// Stores target as given, so a 0 is not replaced by the writer's own id; that id is in tid_dumper.
void _orv_thread_trace_stack_backtrace(orv_uint32_t id, orv_thread_id_t target, const char *desc,
                                       orv_uint32_t module_id)
{
    orv_thread_trace_stack_backtrace_rec_t rec;
    memset(&rec, 0, sizeof(rec));
    rec.hdr.event_code = orv_trace_event_code(ORV_TRACE_CODE_THREADS, module_id, ORV_THREAD_TRACE_STACK_BACKTRACE_EVENT);
    rec.tid_dumper = orv_sys_thread_self_id();
    rec.tid_target = target;
    // With the size passed one lower, desc is cut to ORV_THREAD_TRACE_DESC_SIZE - 2 characters.
    orv_trace_copy_text(rec.desc, ORV_THREAD_TRACE_DESC_SIZE - 1, desc);
    orv_status_t st = orv_trace_insert(id, &rec, sizeof(rec));
    if (st != ORV_OK) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "threads: unable to trace stack backtrace: ~E\n", st);
        // One failed insertion clears the threads module's id, whichever trace id the caller
        // passed. The store is atomic because other threads may be reading the id.
        __atomic_store_n(&orv_thread_trace_mod.tmc_id, 0u, __ATOMIC_RELAXED);
    }
}

/* ---- comint records ---- */

void orv_trace_rt_header(orv_comint_tracerec_hdr_t *h, orv_uint32_t type, orv_uint32_t kind, orv_uint32_t event_code,
                         int line)
{
    // Two codes are kept apart: the common header's combines the record type and kind, with 0 as
    // its module, while the one in h is the caller's own, unchanged.
    h->hdr.event_code = orv_trace_event_code(type, 0, kind);
    h->event_code = event_code;
    h->line = (orv_uint32_t)line;
    h->thread_id = orv_sys_thread_self_id();
}

// R can be any record type with its header in a member h. On false the record is left
// uninitialised, so the caller must return without using it.
template <typename R>
static bool orv_comint_begin(R *rec, orv_uint64_t mask, orv_uint32_t kind, orv_uint32_t event_code, int line)
{
    if (!orv_trace_module_is_on(&orv_trace_mod_comint, mask))
        return false;
    // Has to come before the header is filled. It also zeroes fields a writer leaves unset, and
    // padding that would otherwise carry stack bytes into the trace.
    memset(rec, 0, sizeof(*rec));
    orv_trace_rt_header(&rec->h, ORV_TRACE_CODE_COMINT, kind, event_code, line);
    return true;
}

// Takes the length from R, so it must be called with the full record type and not with a pointer
// to its header.
template <typename R>
static void orv_comint_insert(R *rec)
{
    (void)orv_trace_insert(orv_trace_module_id(&orv_trace_mod_comint), rec, sizeof(*rec));
}

void orv_comint_trace_mem_reclaim_call(int line, orv_uint64_t mask, orv_uint32_t event_code, orv_int64_t target,
                                       int ntry)
{
    orv_comint_trace_mem_reclaim_call_t rec;
    if (!orv_comint_begin(&rec, mask, ORV_COMINT_TRACE_MEM_RECLAIM_CALL, event_code, line))
        return;
    rec.reclaim_target = target;
    rec.ntry = ntry;
    orv_comint_insert(&rec);
}

// The kind tells this record from the noremain one, which has no remaining field.
void orv_comint_trace_mem_reclaim_proc_remain(int line, orv_uint64_t mask, orv_uint32_t event_code, int ntry,
                                              const void *proc, const char *name, orv_int64_t remaining)
{
    orv_comint_trace_mem_reclaim_proc_remain_t rec;
    if (!orv_comint_begin(&rec, mask, ORV_COMINT_TRACE_MEM_RECLAIM_PROC_REMAIN, event_code, line))
        return;
    rec.ntry = ntry;
    // The address is stored as a number and never followed.
    rec.proc = (orv_uint64_t)(uintptr_t)proc;
    orv_trace_copy_text(rec.name, sizeof(rec.name), name);
    rec.remaining = remaining;
    orv_comint_insert(&rec);
}

void orv_comint_trace_mem_reclaim_proc_noremain(int line, orv_uint64_t mask, orv_uint32_t event_code, int ntry,
                                                const void *proc, const char *name)
{
    orv_comint_trace_mem_reclaim_proc_noremain_t rec;
    if (!orv_comint_begin(&rec, mask, ORV_COMINT_TRACE_MEM_RECLAIM_PROC_NOREMAIN, event_code, line))
        return;
    rec.ntry = ntry;
    orv_trace_copy_text(rec.name, sizeof(rec.name), name);
    rec.proc = (orv_uint64_t)(uintptr_t)proc;
    orv_comint_insert(&rec);
}

// Shares its record type with the dispatch writer. Only priority is set here, so thread_idx stays
// 0 from the clearing; dispatch does the reverse.
void orv_comint_trace_heartbeat_schedule(int line, orv_uint64_t mask, orv_uint32_t event_code, const void *proc,
                                         orv_uint64_t arg1, orv_uint64_t arg2, orv_uint32_t flags,
                                         orv_uint32_t priority)
{
    orv_comint_trace_heartbeat_t rec;
    if (!orv_comint_begin(&rec, mask, ORV_COMINT_TRACE_HEARTBEAT_SCHEDULE, event_code, line))
        return;
    rec.proc = (orv_uint64_t)(uintptr_t)proc;
    rec.arg1 = arg1;
    rec.arg2 = arg2;
    rec.flags = flags;
    rec.priority = priority;
    orv_comint_insert(&rec);
}

void orv_comint_trace_heartbeat_dispatch(int line, orv_uint64_t mask, orv_uint32_t event_code,
                                         orv_thread_ctxid_t ctxid, const void *proc, orv_uint64_t arg1,
                                         orv_uint64_t arg2, orv_uint32_t flags, orv_uint32_t thread_idx)
{
    orv_comint_trace_heartbeat_t rec;
    if (!orv_comint_begin(&rec, mask, ORV_COMINT_TRACE_HEARTBEAT_DISPATCH, event_code, line))
        return;
    rec.proc = (orv_uint64_t)(uintptr_t)proc;
    rec.arg1 = arg1;
    rec.arg2 = arg2;
    rec.flags = flags;
    rec.thread_idx = thread_idx;
    // Puts ctxid into the header ahead of the insertion, which is why this writer bypasses the
    // shared insert helper. It must follow the begin step, whose clearing would wipe it.
    orv_trace_header_prefill(&rec.h.hdr, sizeof(rec), ctxid);
    orv_trace_insert_header_prefilled(orv_trace_module_id(&orv_trace_mod_comint), &rec, sizeof(rec));
}

void orv_comint_trace_time3(int line, orv_uint64_t mask, orv_uint32_t event_code, const orv_timespec_t *t1,
                            const orv_timespec_t *t2, const orv_timespec_t *t3)
{
    orv_comint_trace_time3_t rec;
    if (!orv_comint_begin(&rec, mask, ORV_COMINT_TRACE_TIME3, event_code, line))
        return;
    // The three times are copied through their pointers only when the module is on; none may be
    // null then.
    rec.time1 = *t1;
    rec.time2 = *t2;
    rec.time3 = *t3;
    orv_comint_insert(&rec);
}

void orv_comint_trace_status(int line, orv_uint64_t mask, orv_uint32_t event_code, orv_status_t status)
{
    orv_comint_trace_status_t rec;
    if (!orv_comint_begin(&rec, mask, ORV_COMINT_TRACE_STATUS, event_code, line))
        return;
    rec.status = status;
    orv_comint_insert(&rec);
}
