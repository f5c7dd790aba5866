/*
 * Decoder of a kernel network stack's socket-send records (type 29,
 * "ksock"): no common record header, a cycle count instead of a time, and
 * the interval since the previous socket record, which is kept across
 * trace files.
 */
#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"

namespace {

constexpr orv_uint32_t kSize = 32, kKsockModule = 19;
constexpr size_t kSoAddr = 4, kUioAddr = 8, kSresid = 12, kEresid = 16, kVecCnt = 20, kCycles = 24;

/* The cycle count of the last record printed, for the whole run. */
orv_uint64_t orv_logsift_ksock_last_cycles;
orv_bool_t orv_logsift_ksock_seen;

orv_status_t orv_logsift_lib_ksock_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_ksock_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_ksock_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_ksock_min_size(orv_uint32_t) { return kSize; }
orv_uint32_t orv_logsift_lib_ksock_struct_size(const void *, orv_uint32_t) { return kSize; }

orv_bool_t orv_logsift_lib_ksock_validate(const void *p, orv_uint32_t size)
{
    orv_uint32_t ec = orv_logsift_get<orv_uint32_t>(p, 0), event = ec & 0xFFFF;
    return size >= kSize && orv_trace_event_type(ec) == ORV_TRACE_CODE_SOSEND && ((ec >> 16) & 0xFF) == kKsockModule &&
           (event == 1 || event == 2);
}

orv_status_t orv_logsift_lib_ksock_summary(orv_logsift_summary_t *summary, const void *p, orv_uint32_t size)
{
    if (size < kSize)
        return ORV_E_INVAL;
    summary->description = "kernel socket";
    summary->time.cycle = orv_logsift_get<orv_uint64_t>(p, kCycles);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_ksock_detailed(const void *p, orv_uint32_t size)
{
    if (size < kSize)
        return ORV_E_INVAL;
    orv_uint64_t cycles = orv_logsift_get<orv_uint64_t>(p, kCycles), interval = 0;
    if (orv_logsift_ksock_seen)
        orv_logsift_cc_diff_to_us(orv_logsift_dump_header, orv_logsift_ksock_last_cycles, cycles, &interval);
    orv_logsift_ksock_last_cycles = cycles;
    orv_logsift_ksock_seen = ORV_TRUE;
    orv_logsift_printf("KSOCK(SEND) ~8lu ~8lu addr ~x uio ~x sresid ~d eresid ~d vec_cnt ~d\n", cycles, interval,
                       orv_logsift_get<orv_uint32_t>(p, kSoAddr), orv_logsift_get<orv_uint32_t>(p, kUioAddr),
                       orv_logsift_get<orv_int32_t>(p, kSresid), orv_logsift_get<orv_int32_t>(p, kEresid),
                       orv_logsift_get<orv_int32_t>(p, kVecCnt));
    return ORV_OK;
}

} // namespace

orv_status_t orv_logsift_lib_ksock_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "ksock";
    h->module_ev_type = "ORV_TRACE_CODE_SOSEND()";
    h->module_file_name = "utils/trace/orv_logsift_ksock";
    h->event_type = ORV_TRACE_CODE_SOSEND;
    h->start = orv_logsift_lib_ksock_start;
    h->stop = orv_logsift_lib_ksock_stop;
    h->version = orv_logsift_lib_ksock_version;
    h->min = orv_logsift_lib_ksock_min_size;
    h->size = orv_logsift_lib_ksock_struct_size;
    h->validate = orv_logsift_lib_ksock_validate;
    h->summary = orv_logsift_lib_ksock_summary;
    h->detailed = orv_logsift_lib_ksock_detailed;
    return ORV_OK;
}
