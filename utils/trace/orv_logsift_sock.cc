/*
 * Decoder of the socket layer's event records (type 5, "sock", 48 bytes)
 * and the names of the socket layer's elapsed-time events. A record is
 * valid when a silent pass of the printing accepts it.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift_rpc.h"

namespace {

constexpr orv_uint32_t kSockSize = 48;
constexpr size_t kSockId = 24, kData1 = 32, kData2 = 40;

typedef struct orv_logsift_sock_name_s {
    orv_uint32_t event;
    const char *name;
    const char *summary;
} orv_logsift_sock_name_t;

const orv_logsift_sock_name_t orv_logsift_sock_events[] = {
    {1, "CY_PER_SEC", "sock timer record"},
    {2, "SET_CALLBACK", "sock callback"},
    {3, "RELEASE", "sock release"},
    {4, "LOCK", "sock lock"},
    {5, "DEPRECATE", "sock deprecate"},
    {6, "REGISTER", "sock register"},
    {7, "START_SELECT", "sock start select"},
    {8, "DEREGISTER", "sock deregister"},
    {9, "ENQUEUE_DISP", "sock enqueue dispatch"},
    {11, "HANGUP_DETECT", "sock hangup"},
    {12, "FDSET_INSERT", "sock fdset insert"},
    {13, "FDSET_DROP", "sock fdset drop"},
    {14, "SET_FLAG", "sock set flag"},
    {15, "MARK_CLOSED", "sock mark closed"},
    {16, "ENABLE_SEL", "sock enable select"},
    {17, "DISABLE_SEL", "sock disable select"},
    {18, "RW", "sock rw"},
    {35, "THP_YIELD", "thpool yield"},
    {48, "AIO_READ_BEG", nullptr},
    {49, "AIO_READ_END", nullptr},
    {50, "AIO_WRITE_BEG", nullptr},
    {51, "AIO_WRITE_END", nullptr},
    {52, "AIO_PREAD_BEG", nullptr},
    {53, "AIO_PREAD_END", nullptr},
    {54, "AIO_PWRITE_BEG", nullptr},
    {55, "AIO_PWRITE_END", nullptr},
    {56, "GET_FLAG", "sock get flag"},
};

const orv_logsift_sock_name_t *orv_logsift_sock_find(orv_uint32_t event)
{
    for (const orv_logsift_sock_name_t &e : orv_logsift_sock_events)
        if (e.event == event)
            return &e;
    return nullptr;
}

const char *orv_logsift_sock_sel_type(orv_uint64_t d1)
{
    switch (d1 & 0xF) {
    case 1: return "READ";
    case 2: return "WRITE";
    case 4: return "EXCEPTION";
    case 8: return "CONNECT";
    default: return "OTHER";
    }
}

const char *const orv_logsift_sock_flag_names[] = {
    "NONBLOCK",  "HUP",      "CONNECTING",     "CONNECTED",      "CONN_FAIL",   "ACCEPTING",       "E_CB_DONE",
    "FDS_INS",   "FREE_HTE", "CONNECTIONLESS", "CONN_CB_CALLED", "ERR_PENDING", "RESTRICTED_PORT",
};

/* The names of the set flags run together, at most 255 characters. */
void orv_logsift_sock_flags(orv_uint64_t flags, char *buf, size_t size)
{
    size_t len = 0;
    buf[0] = '\0';
    for (size_t i = 0; i < sizeof(orv_logsift_sock_flag_names) / sizeof(orv_logsift_sock_flag_names[0]); i++) {
        if (!(flags & (1ull << i)))
            continue;
        size_t n = strlen(orv_logsift_sock_flag_names[i]);
        if (len + n >= size) {
            orv_logsift_error("sock: ~F: warning: strncat failure: ~E\n", ORV_E_NOMEM);
            return;
        }
        memcpy(buf + len, orv_logsift_sock_flag_names[i], n + 1);
        len += n;
    }
}

/* Prints the record when print; true when the header is valid and the
 * event is one this decoder prints. */
orv_bool_t orv_logsift_process_sock_op(const void *p, orv_bool_t print)
{
    orv_bool_t okay = orv_logsift_validate_header(static_cast<const orv_trace_rec_header_t *>(p));
    orv_uint32_t event = orv_logsift_rec_event(p);
    orv_bool_t known = ORV_FALSE;
    const char *name = orv_sock_trace_ev_string(event, print, &known);
    orv_uint32_t sock = orv_logsift_get<orv_uint32_t>(p, kSockId);
    orv_uint64_t d1 = orv_logsift_get<orv_uint64_t>(p, kData1), d2 = orv_logsift_get<orv_uint64_t>(p, kData2);
    if (print)
        orv_logsift_printf_header(p, "sock", name, ORV_LOGSIFT_CTX_OWN);
    switch (event) {
    case 2 ... 9:
    case 11 ... 13:
    case 15 ... 17:
        if (print)
            orv_logsift_printf(" sock ~d %s\n", (int)sock, orv_logsift_sock_sel_type(d1));
        break;
    case 14:
    case 56:
        if (print) {
            char flags[256];
            orv_logsift_sock_flags(d1, flags, sizeof(flags));
            orv_logsift_printf(" sock ~u %s %s\n", sock, orv_logsift_sock_sel_type(d1), flags);
        }
        break;
    case 18:
        if (print)
            orv_logsift_printf(" sock ~u %s sz ~lu\n", sock, orv_logsift_sock_sel_type(d1), d2);
        break;
    case 35:
        if (print)
            orv_logsift_printf("THPOOL Yielding: th_id=0x~x (num_of_loops=~u)\n", sock, (orv_uint32_t)d1);
        break;
    case 48 ... 55:
        if (print)
            orv_logsift_printf(" fd ~u buf 0x~lx size ~lu\n", sock, d1, d2);
        break;
    default:
        if (print) {
            orv_logsift_printf("\n");
            orv_logsift_error("sock: unknown sock event code 0x~x at %s:%d\n", event, ORV_FILE_LINE);
        }
        return ORV_FALSE;
    }
    return okay && known ? ORV_TRUE : ORV_FALSE;
}

orv_status_t orv_logsift_lib_sock_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_sock_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_sock_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_sock_min_size(orv_uint32_t) { return kSockSize; }
orv_uint32_t orv_logsift_lib_sock_struct_size(const void *, orv_uint32_t) { return kSockSize; }

orv_bool_t orv_logsift_lib_sock_validate(const void *p, orv_uint32_t size)
{
    return size >= kSockSize && orv_logsift_process_sock_op(p, ORV_FALSE) ? ORV_TRUE : ORV_FALSE;
}

orv_status_t orv_logsift_lib_sock_summary(orv_logsift_summary_t *summary, const void *p, orv_uint32_t)
{
    orv_uint32_t event = orv_logsift_rec_event(p);
    const orv_logsift_sock_name_t *e = orv_logsift_sock_find(event);
    if (e == nullptr || e->summary == nullptr) {
        orv_logsift_error("sock: ~F: Unknown sock event code ~d\n", (int)event);
        summary->description = "sock unkown";
        return ORV_OK;
    }
    summary->description = e->summary;
    return ORV_OK;
}

orv_status_t orv_logsift_lib_sock_detailed(const void *p, orv_uint32_t size)
{
    if (size < kSockSize)
        return ORV_E_INVAL;
    return orv_logsift_process_sock_op(p, ORV_TRUE) ? ORV_OK : ORV_E_INVAL;
}

/* Elapsed-time names: the generic layer's operations 0-33, the kernel
 * layer's from 512. */
const char *const orv_logsift_sock_generic_ops[] = {
    "sock_generic_alt_dispatch",
    "sock_generic_cleanfunc",
    "sock_generic_deprecate",
    "sock_generic_dispatch",
    "sock_generic_dispatch_ready",
    "sock_generic_dispq_put",
    "sock_generic_do_dispatch",
    "sock_generic_dqe_initproc",
    "sock_generic_drop_from_fdset",
    nullptr,
    "sock_generic_hashfunc_hte",
    "sock_generic_hte_cleanproc",
    "sock_generic_hte_initproc",
    "sock_generic_hte_install",
    "sock_generic_hte_put",
    "sock_generic_hte_remove",
    "sock_generic_insert_in_fdset",
    "sock_generic_lookup_slot",
    "sock_generic_mark_socket_closed",
    "sock_generic_matchfunc",
    "sock_generic_process_return_queue",
    "sock_generic_release_lock_core",
    "sock_generic_set_callback",
    "sock_generic_set_flag",
    "sock_generic_set_hte",
    "sock_generic_socket_lock",
    "sock_generic_socket_release",
    "sock_generic_start_selecting",
    "sock_generic_take_lock",
    "sock_generic_type_to_condp",
    "sock_generic_hte_cleanup",
    "sock_generic_deprecate_core",
    "sock_generic_start_selecting_core",
    "sock_generic_get_flag",
};
static_assert(sizeof(orv_logsift_sock_generic_ops) / sizeof(orv_logsift_sock_generic_ops[0]) == 34);

constexpr orv_uint32_t kKernelBase = 512;
const char *const orv_logsift_sock_kernel_ops[] = {
    "sock_fbsd_kernel_err_to_orv",
    "sock_fbsd_kernel_deregister",
    "sock_fbsd_kernel_drop_lock",
    "sock_fbsd_kernel_hashfunc_sock",
    "sock_fbsd_kernel_queue_error",
    "sock_fbsd_kernel_queue_read",
    "sock_fbsd_kernel_queue_write",
    "sock_fbsd_kernel_register",
    "sock_fbsd_kernel_restore_sock",
    "sock_fbsd_kernel_take_lock",
    "sock_fbsd_kernel_thpool_func",
    "sock_fbsd_kernel_cleanfunc",
    "sock_fbsd_kernel_hashfunc",
    "sock_fbsd_kernel_hashfunc_raw",
    "sock_fbsd_kernel_matchfunc",
    "sock_fbsd_kernel_accept",
    "sock_fbsd_kernel_alt_dispatch",
    "sock_fbsd_kernel_bind",
    "sock_fbsd_kernel_connect",
    "sock_fbsd_kernel_deprecate",
    "sock_fbsd_kernel_getname",
    "sock_fbsd_kernel_getsockopt",
    "sock_fbsd_kernel_listen",
    "sock_fbsd_kernel_q_remove",
    "sock_fbsd_kernel_read",
    "sock_fbsd_kernel_readv",
    "sock_fbsd_kernel_set_callback",
    "sock_fbsd_kernel_setsockopt",
    "sock_fbsd_kernel_socket_create",
    "sock_fbsd_kernel_socket_destroy",
    "sock_fbsd_kernel_socket_lock",
    "sock_fbsd_kernel_socket_release",
    "sock_fbsd_kernel_thpool_signal",
    "sock_fbsd_kernel_write",
    "sock_fbsd_kernel_writev",
};
static_assert(sizeof(orv_logsift_sock_kernel_ops) / sizeof(orv_logsift_sock_kernel_ops[0]) == 35);

} // namespace

const char *orv_sock_trace_ev_string(orv_uint32_t event_code, orv_bool_t print, orv_bool_t *known)
{
    const orv_logsift_sock_name_t *e = orv_logsift_sock_find(event_code & 0xFFFF);
    *known = e != nullptr ? ORV_TRUE : ORV_FALSE;
    if (e != nullptr)
        return e->name;
    if (print)
        orv_logsift_error("sock: ~F: unknown trace code 0x~x\n", event_code & 0xFFFF);
    return "(unknown trace code)";
}

const char *orv_logsift_etime_sock_ecode_to_name(orv_uint32_t event_code, orv_bool_t *known)
{
    orv_uint32_t event = event_code & 0xFFFF;
    const char *name = nullptr;
    /* the caller passes socket elapsed-time codes only; any other is
     * reported as unnamed rather than trusted */
    if (orv_trace_event_type(event_code) == ORV_TRACE_CODE_ETIME && ((event_code >> 16) & 0xFF) == 1) {
        constexpr orv_uint32_t generic = sizeof(orv_logsift_sock_generic_ops) / sizeof(orv_logsift_sock_generic_ops[0]);
        constexpr orv_uint32_t kernel = sizeof(orv_logsift_sock_kernel_ops) / sizeof(orv_logsift_sock_kernel_ops[0]);
        if (event < generic)
            name = orv_logsift_sock_generic_ops[event];
        else if (event >= kKernelBase && event - kKernelBase < kernel)
            name = orv_logsift_sock_kernel_ops[event - kKernelBase];
    }
    *known = name != nullptr ? ORV_TRUE : ORV_FALSE;
    if (name == nullptr)
        orv_logsift_error("sock: unknown event ~u at %s:%d\n", event, ORV_FILE_LINE);
    return name;
}

orv_status_t orv_logsift_lib_sock_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "sock";
    h->module_ev_type = "ORV_TRACE_CODE_SOCK()";
    h->module_file_name = "utils/trace/orv_logsift_sock";
    h->event_type = ORV_TRACE_CODE_SOCK;
    h->start = orv_logsift_lib_sock_start;
    h->stop = orv_logsift_lib_sock_stop;
    h->version = orv_logsift_lib_sock_version;
    h->min = orv_logsift_lib_sock_min_size;
    h->size = orv_logsift_lib_sock_struct_size;
    h->validate = orv_logsift_lib_sock_validate;
    h->summary = orv_logsift_lib_sock_summary;
    h->detailed = orv_logsift_lib_sock_detailed;
    return ORV_OK;
}
