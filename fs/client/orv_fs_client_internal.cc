/* Retry, backoff and status conversion of the client core's engines, and
 * the delayed re-entry after a backoff. */
#include "fs/client/orv_fs_client_internal.h"

#include "common/orv_delay.h"
#include "common/orv_log.h"
#include "common/orv_random.h"
#include "common/orv_timeout_clock.h"
#include "fs/client/orv_fs_client_stats.h"
#include "fs/client/orv_fs_client_trace.h"
#include "net/orv_sock.h"

namespace {
constexpr orv_uint32_t ms = 1000000;
} // namespace

/* Up to count 18 a power of two and one and a half times it (ms); then
 * 512 ms more per count. */
const orv_timespec_t orv_fs_client_internal_calc_backoff_curve[ORV_FS_CLIENT_BACKOFF_CURVE_LEN] = {
    {0, 1 * ms},   {0, 2 * ms},   {0, 4 * ms},   {0, 6 * ms},   {0, 8 * ms},   {0, 12 * ms},
    {0, 16 * ms},  {0, 24 * ms},  {0, 32 * ms},  {0, 48 * ms},  {0, 64 * ms},  {0, 96 * ms},
    {0, 128 * ms}, {0, 192 * ms}, {0, 256 * ms}, {0, 384 * ms}, {0, 512 * ms}, {0, 768 * ms},
    {1, 24 * ms},  {1, 536 * ms}, {2, 48 * ms},  {2, 560 * ms}, {3, 72 * ms},  {3, 584 * ms},
    {4, 96 * ms},  {4, 608 * ms}, {5, 120 * ms}, {5, 632 * ms}, {6, 144 * ms}, {6, 656 * ms},
    {7, 168 * ms}, {7, 680 * ms}, {8, 192 * ms}, {8, 704 * ms}, {9, 216 * ms}, {9, 728 * ms},
};

void orv_fs_client_internal_calc_backoff_time(orv_int32_t count, orv_int32_t, orv_timespec_t *out)
{
    const orv_uint64_t two_s = 2000000000ull;
    orv_timespec_t base;
    orv_uint64_t jitter;
    if (count <= 0 || count > (orv_int32_t)ORV_FS_CLIENT_BACKOFF_CURVE_LEN) {
        base = {10, 0};
        jitter = orv_random64() % two_s;
    } else {
        base = orv_fs_client_internal_calc_backoff_curve[count - 1];
        orv_uint64_t base_ns = (orv_uint64_t)base.ts_sec * 1000000000ull + base.ts_nsec;
        jitter = orv_random64() % (base.ts_sec > 2 ? two_s : base_ns);
    }
    orv_timespec_t j = {(orv_uint32_t)(jitter / 1000000000ull), (orv_uint32_t)(jitter % 1000000000ull)};
    /* base - jitter with a borrow; the jitter is below the base, so the
     * result is above 0. */
    if (j.ts_nsec > base.ts_nsec) {
        base.ts_sec -= 1;
        base.ts_nsec += 1000000000u;
    }
    out->ts_sec = base.ts_sec - j.ts_sec;
    out->ts_nsec = base.ts_nsec - j.ts_nsec;
}

/* ---- the retry decision ------------------------------------------------------ */

static orv_uint32_t default_sigtimeout(orv_fs_client_cache_orvnode_t *) { return ORV_FS_CLIENT_SIGTIMEOUT_DEFAULT; }
static orv_fs_client_sigtimeout_proc_t sigtimeout_proc = default_sigtimeout;

orv_fs_client_sigtimeout_proc_t orv_fs_client_internal_set_sigtimeout_proc(orv_fs_client_sigtimeout_proc_t proc)
{
    orv_fs_client_sigtimeout_proc_t old = sigtimeout_proc;
    sigtimeout_proc = proc != nullptr ? proc : default_sigtimeout;
    return old;
}

orv_uint32_t orv_fs_client_internal_sigtimeout(orv_fs_client_cache_orvnode_t *node) { return sigtimeout_proc(node); }

/* Whole seconds between two times, either order. */
orv_uint32_t orv_fs_client_internal_elapsed_seconds(const orv_timespec_t *a, const orv_timespec_t *b)
{
    const orv_timespec_t *later = a, *earlier = b;
    if (a->ts_sec < b->ts_sec || (a->ts_sec == b->ts_sec && a->ts_nsec < b->ts_nsec)) {
        later = b;
        earlier = a;
    }
    orv_uint32_t s = later->ts_sec - earlier->ts_sec;
    if (later->ts_nsec < earlier->ts_nsec)
        s -= 1;
    return s;
}

enum class retry_class { none, retry, time_limited, drop_locks };

static retry_class classify(orv_status_t status)
{
    switch (status) {
    case 5: case 2516: case 4204: case 4235: case 4236: case 4267: case 11028: case 12029:
    case 14013: case 14027: case 14034: case 14098: case 14103: case 14127: case 14153: case 14186:
    case 15001: case 15021: case 15520: case 15601: case 15609: case 15701: case 15709:
        return retry_class::retry;
    case 2034: case 9112: case 12010: case 14009: case 14092:
        return retry_class::time_limited;
    case 14146:
        return retry_class::drop_locks;
    default:
        return retry_class::none;
    }
}

/* The signal check of a retryable status: 6509 or 6704. */
static orv_status_t signal_check(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags, orv_uint32_t elapsed,
                                 orv_eintr_t *eintr)
{
    if (eintr == nullptr || eintr->proc == nullptr || (eintr->flags & ORV_EINTR_FLAG_NOINTR))
        return 6509;
    void *pages[4] = {};
    orv_status_t result = 6509;
    if (orv_fs_client_sys_eintr_pin(eintr, pages) && orv_fs_client_sys_eintr_impsig(eintr) &&
        !((flags & 1) && sigtimeout_proc(node) >= elapsed)) {
        ORV_FS_CLIENT_OPSTAT_INC(metadata_op_retry__interrupted);
        if (orv_fs_client_trace_on(ORV_FS_CLIENT_TRACE_SET_GENERAL)) {
            const char *comm = orv_fs_client_sys_eintr_comm(eintr);
            orv_fs_client_trace_insert__type_data_32_impl(
                ORV_FS_CLIENT_TRACE_MSG_INTERNAL_SHOULD_I_RETRY__INTERRUPTED, nullptr, eintr->pid, eintr->flags,
                (orv_uint32_t)orv_fs_client_sys_eintr_pending_signal(eintr), 0);
            orv_fs_client_trace_insert__type_data_string_impl(
                ORV_FS_CLIENT_TRACE_MSG_INTERNAL_SHOULD_I_RETRY__INTERRUPTED_PROCESS, nullptr, comm,
                (orv_uint32_t)__builtin_strlen(comm));
        }
        result = 6704;
    }
    orv_fs_client_sys_eintr_unpin(eintr, pages);
    return result;
}

orv_status_t _orv_fs_client_internal_should_i_retry(orv_fs_client_cache_orvnode_t *node, orv_uint32_t flags,
                                                    orv_status_t status, const orv_timespec_t *op_created,
                                                    orv_int32_t count, orv_timespec_t *out_backoff,
                                                    orv_eintr_t *eintr, orv_uint32_t line)
{
    orv_timespec_t now;
    orv_timeout_gettime(&now);
    orv_uint32_t elapsed = orv_fs_client_internal_elapsed_seconds(&now, op_created);
    orv_fs_client_internal_calc_backoff_time(count, 0, out_backoff);

    orv_status_t result = 0;
    switch (classify(status)) {
    case retry_class::none:
        break;
    case retry_class::drop_locks:
        result = 6734;
        break;
    case retry_class::time_limited:
        if (count > 3 && elapsed >= 360)
            break;
        result = signal_check(node, flags, elapsed, eintr);
        break;
    case retry_class::retry:
        result = signal_check(node, flags, elapsed, eintr);
        break;
    }
    if (orv_fs_client_trace_on(ORV_FS_CLIENT_TRACE_SET_GENERAL))
        orv_fs_client_trace_insert__type_data_32_impl(ORV_FS_CLIENT_TRACE_MSG_INTERNAL_SHOULD_I_RETRY, nullptr,
                                                      (orv_uint32_t)count, status, result, line);
    return result;
}

/* ---- status conversion ------------------------------------------------------ */

orv_status_t orv_fs_client_internal_convert_status(orv_status_t status)
{
    switch (status) {
    case 1576:
        return 6701;
    case 4210: case 14001: case 14008: case 14033: case 14035: case 14072:
        return 6702;
    case 20: case 15016: case 15607: case 15707:
        return 6704;
    case 4240: case 6563: case 14000: case 14092: case 14102: case 14105: case 14133:
        return 6705;
    case 15522:
        return 6711;
    case 14015: case 14024: case 14046: case 14062: case 14130: case 14177: case 14178:
        return 6713;
    case 14021:
        return 6717;
    case 14087: case 14109:
        return 6718;
    case 14115:
        return 6721;
    case 14002: case 14048: case 14066: case 14089: case 14114: case 14121:
        return 6722;
    case 4304:
        return 6727;
    case 4208: case 4272: case 4283: case 4349: case 14136:
        return 6728;
    case 14079:
        return 6730;
    case 14088: case 14137:
        return 6731;
    case 15512: case 15513: case 15516:
        return 6734;
    case 9113:
        return 6754;
    case 9112:
        return 6761;
    case 2025: case 2028: case 2034: case 4235: case 4236: case 4267: case 7542: case 11028: case 11182:
    case 12004: case 12010: case 12029: case 14009: case 14053: case 14078: case 14098: case 14103:
    case 14127: case 14186: case 15000: case 15001: case 15021: case 15022: case 15700: case 15701:
    case 15709: case 15710:
        return 6764;
    case 14016:
        return 6766;
    case 4207: case 14063:
        return 6769;
    case 2030: case 2035:
        return 6775;
    case 1: case 14176:
        return 6793;
    case 11005: case 14018:
        return 6816;
    case 15520:
        return 6901;
    default:
        return status;
    }
}

/* ---- delayed re-entry -------------------------------------------------------- */

orv_status_t orv_fs_client_internal_delayed_callback(orv_fs_client_timeout_t *elem, const orv_timespec_t *backoff,
                                                     orv_fs_client_delayed_proc_t callback, void *arg)
{
    if (callback == nullptr) {
        orv_sys_ts_delay(backoff, ORV_FALSE);
        return 0;
    }
    elem->callback = callback;
    elem->arg = arg;
    orv_timeout_elem_init(&elem->tm);
    const orv_timespec_t none = {0, 0};
    if (backoff->ts_sec != 0)
        orv_timeout_add(orv_fs_client_internal_delayed_callback__proc, elem, nullptr, *backoff, none, 0, &elem->tm);
    else
        orv_timeout_add_fine_grain(orv_fs_client_internal_delayed_callback__proc, elem, nullptr, *backoff, none, 0,
                                   &elem->tm);
    return 55;
}

void orv_fs_client_internal_delayed_callback__proc(orv_timeout_t *tm, void *arg, void *)
{
    auto *elem = static_cast<orv_fs_client_timeout_t *>(arg);
    orv_timeout_cancel_noblock(tm);
    orv_timeout_elem_uninit(tm);
    /* On the element the call state owns: the hand-over needs no memory,
     * so the engine always resumes. */
    orv_sock_alt_dispatch_noalloc(&elem->disp, orv_fs_client_internal_delayed_callback__stub, elem, nullptr);
}

void orv_fs_client_internal_delayed_callback__stub(void *arg, void *)
{
    auto *elem = static_cast<orv_fs_client_timeout_t *>(arg);
    elem->callback(0, elem->arg, nullptr);
}

/* ---- pre-initialisation ----------------------------------------------------- */

static void no_preinit(void) {}
static orv_fs_client_preinit_proc_t preinit_proc = no_preinit;

orv_fs_client_preinit_proc_t orv_fs_client_internal_set_preinit_proc(orv_fs_client_preinit_proc_t proc)
{
    orv_fs_client_preinit_proc_t old = preinit_proc;
    preinit_proc = proc != nullptr ? proc : no_preinit;
    return old;
}

void orv_fs_client_internal_preinit(void) { preinit_proc(); }
