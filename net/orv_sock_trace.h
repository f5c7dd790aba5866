/*
 * The socket layer's trace: the "sock" module record, the 48-byte socket
 * event record and the call and elapsed-time records of the traced
 * operations. Event records are written at trace point 1, elapsed times at
 * 16 and call/return records at 17 (group n is bit n of the set). With the
 * module off each trace point costs one test.
 */
#pragma once

#include <stddef.h>

#include <atomic>

#include "common/orv_trace_format.h"
#include "common/orv_trace_module.h"
#include "common/orv_trace_records.h"
#include "common/orv_types.h"

extern orv_trace_module_control_t orv_sock_trace_ctrl;
/* Event records the trace writer refused. */
extern std::atomic<orv_uint64_t> orv_sock_trace_insert_failures;

enum : orv_uint64_t {
    ORV_SOCK_TRACE_EVENTS = 1ull << 1,
    ORV_SOCK_TRACE_ETIME = 1ull << 16,
    ORV_SOCK_TRACE_CALLS = 1ull << 17,
};

/* Module number of the call and elapsed-time records. */
#define ORV_SOCK_TRACE_MODULE 1u

typedef struct orv_sock_tracerec_s {
    orv_trace_rec_header_t hdr;
    orv_uint32_t sock_id;
    orv_uint32_t zero;
    orv_uint64_t datavmo_1;
    orv_uint64_t datavmo_2;
} orv_sock_tracerec_t;
static_assert(sizeof(orv_sock_tracerec_t) == 48);
static_assert(offsetof(orv_sock_tracerec_t, sock_id) == 24);
static_assert(offsetof(orv_sock_tracerec_t, datavmo_1) == 32);
static_assert(offsetof(orv_sock_tracerec_t, datavmo_2) == 40);

#define ORV_SOCK_TRACE_EVENT_BASE 0x05000000u

/* Event numbers (low 16 bits of the event code). */
enum : orv_uint32_t {
    ORV_SOCK_EV_SET_CALLBACK = 2,
    ORV_SOCK_EV_RELEASE = 3,
    ORV_SOCK_EV_LOCK = 4,
    ORV_SOCK_EV_DEPRECATE = 5,
    ORV_SOCK_EV_REGISTER = 6,
    ORV_SOCK_EV_START_SELECT = 7,
    ORV_SOCK_EV_DEREGISTER = 8,
    ORV_SOCK_EV_ENQUEUE_DISP = 9,
    ORV_SOCK_EV_HANGUP_DETECT = 11,
    ORV_SOCK_EV_FDSET_INSERT = 12,
    ORV_SOCK_EV_FDSET_DROP = 13,
    ORV_SOCK_EV_SET_FLAG = 14,
    ORV_SOCK_EV_MARK_CLOSED = 15,
    ORV_SOCK_EV_ENABLE_SEL = 16,
    ORV_SOCK_EV_DISABLE_SEL = 17,
    ORV_SOCK_EV_RW = 18,
    ORV_SOCK_EV_GET_FLAG = 56,
};

/* Operation numbers of the call records. */
enum : orv_uint32_t {
    ORV_SOCK_OP_ALT_DISPATCH_FULL = 0,
    ORV_SOCK_OP_CLEANFUNC = 1,
    ORV_SOCK_OP_DEPRECATE = 2,
    ORV_SOCK_OP_DISPATCH = 3,
    ORV_SOCK_OP_DISPATCH_READY = 4,
    ORV_SOCK_OP_DISPQ_PUT = 5,
    ORV_SOCK_OP_DO_DISPATCH = 6,
    ORV_SOCK_OP_DQE_INIT = 7,
    ORV_SOCK_OP_DROP_FROM_FDSET = 8,
    ORV_SOCK_OP_HASHFUNC_HTE = 10,
    ORV_SOCK_OP_HTE_CLEANPROC = 11,
    ORV_SOCK_OP_HTE_INITPROC = 12,
    ORV_SOCK_OP_HTE_INSTALL = 13,
    ORV_SOCK_OP_HTE_PUT = 14,
    ORV_SOCK_OP_HTE_REMOVE = 15,
    ORV_SOCK_OP_INSERT_IN_FDSET = 16,
    ORV_SOCK_OP_LOOKUP_SLOT = 17,
    ORV_SOCK_OP_MARK_SOCKET_CLOSED = 18,
    ORV_SOCK_OP_MATCHFUNC = 19,
    ORV_SOCK_OP_PROCESS_RETURN_QUEUE = 20,
    ORV_SOCK_OP_RELEASE_LOCK_CORE = 21,
    ORV_SOCK_OP_SET_CALLBACK = 22,
    ORV_SOCK_OP_SET_FLAG = 23,
    ORV_SOCK_OP_SET_HTE = 24,
    ORV_SOCK_OP_SOCKET_LOCK = 25,
    ORV_SOCK_OP_SOCKET_RELEASE = 26,
    ORV_SOCK_OP_START_SELECTING = 27,
    ORV_SOCK_OP_TAKE_LOCK = 28,
    ORV_SOCK_OP_TYPE_TO_CONDP = 29,
    ORV_SOCK_OP_HTE_CLEANUP = 30,
    ORV_SOCK_OP_DEPRECATE_CORE = 31,
    ORV_SOCK_OP_START_SELECTING_CORE = 32,
    ORV_SOCK_OP_GET_FLAGS = 33,
};

/* Creates and destroys the "sock" module record. */
orv_status_t orv_sock_trace_init(void);
void orv_sock_trace_shutdown(void);

/* Builds and writes one event record (side buffer when use_side_buf). */
void orv_sock_trace_event_helper(orv_uint32_t ev_code, orv_uint32_t sock_id, orv_uint64_t datavmo_1,
                                 orv_uint64_t datavmo_2, orv_bool_t use_side_buf);

static inline void orv_sock_trace_event(orv_uint32_t ev, orv_int32_t sock_id, orv_uint64_t d1, orv_uint64_t d2)
{
    if (orv_trace_module_is_on(&orv_sock_trace_ctrl, ORV_SOCK_TRACE_EVENTS))
        orv_sock_trace_event_helper(ev, (orv_uint32_t)sock_id, d1, d2, ORV_FALSE);
}

/* Call record on entry; elapsed time and return record when the scope
 * ends. The elapsed-time record carries the source line of the return that
 * ended the call: traced operations return through ORV_SOCK_RETURN (or mark
 * the end of a traced block with ORV_SOCK_TRACE_AT). */
class orv_sock_trace_call {
public:
    orv_sock_trace_call(orv_uint32_t op, const char *file, int line)
        : op_(op), on_(orv_trace_module_is_on(&orv_sock_trace_ctrl, ORV_SOCK_TRACE_ETIME | ORV_SOCK_TRACE_CALLS)),
          file_(file), line_(line)
    {
        if (__builtin_expect(on_, 0))
            enter();
    }
    ~orv_sock_trace_call()
    {
        if (__builtin_expect(on_, 0))
            leave();
    }
    orv_sock_trace_call(const orv_sock_trace_call &) = delete;
    orv_sock_trace_call &operator=(const orv_sock_trace_call &) = delete;
    void at(int line) { line_ = line; }
    int line(void) const { return line_; }

private:
    void enter();
    void leave();
    orv_uint32_t op_;
    bool on_;
    const char *file_;
    int line_;
    orv_trace_etime_t et_{};
};

#define ORV_SOCK_TRACE_CALL(tc, op) orv_sock_trace_call tc((op), __FILE__, __LINE__)
#define ORV_SOCK_TRACE_AT(tc) (tc).at(__LINE__)
#define ORV_SOCK_RETURN(tc, ...) \
    do {                         \
        ORV_SOCK_TRACE_AT(tc);   \
        return __VA_ARGS__;      \
    } while (0)
