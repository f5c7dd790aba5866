/*
 * Decoder of a kernel network stack's TCP records (type 30, "ktcp"): a
 * control block's state, a packet or a code point, each after a 24-byte
 * head with a cycle count instead of the common record header, and with a
 * line head of its own.
 */
#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"

namespace {

constexpr orv_uint32_t kKtcpHead = 24, kKtcpModule = 20;
constexpr size_t kTcpcb = 8, kKtcpCycles = 16;

enum : orv_uint32_t {
    ORV_LOGSIFT_KTCP_STATE = 1,
    ORV_LOGSIFT_KTCP_PKT = 2,
    ORV_LOGSIFT_KTCP_CODEPOINT = 3,
};

const char *const orv_logsift_ktcp_insert_points[] = {
    "tcp_input_start", "tcp_input_end", "tcp_output_start", "tcp_output_end", "tcp_so_rd_wakeup", "tcp_so_wr_wakeup",
};
constexpr orv_uint32_t kInsertPoints = sizeof(orv_logsift_ktcp_insert_points) / sizeof(orv_logsift_ktcp_insert_points[0]);

typedef struct orv_tracerec_codepoint_table_s {
    orv_uint32_t code;
    const char *label;
} orv_tracerec_codepoint_table_t;

const orv_tracerec_codepoint_table_t code_points[] = {
    {0, "ACK_EQ_SND_UNA"},
    {1, "ACK_GT_SND_UNA"},
    {2, "ACK_LT_SND_UNA"},
    {3, "DROPWITHRESET"},
    {4, "DUPACK_DEFLATE"},
    {5, "DUPACK_EQ_THRESH"},
    {6, "DUPACK_GT_THRESH"},
    {7, "DUPACK_LT_THRESH"},
    {8, "DUPACK_NEWRENO"},
    {9, "DUPACK_SLOWSTART"},
    {10, "HEADER_PREDICTION_ACK"},
    {11, "HEADER_PREDICTION_DATA"},
    {12, "SLOW_PATH"},
    {13, "SO_ACCEPTCONN"},
    {14, "TCPS_LISTEN"},
    {15, "EHOSTUNREACH"},
    {16, "EMSGSIZE"},
    {17, "ENOBUFS"},
    {18, "ERROR"},
    {19, "FORCED"},
    {20, "IDLE_SLOW_START"},
    {21, "NO_MBUFS"},
    {22, "NO_SEND"},
    {23, "SENDING"},
    {24, "START_PERSIST"},
    {25, "WINDOW_PROBE"},
    {0, nullptr},
};

/* The last entry with the code wins; none gives the unknown label. */
const char *orv_logsift_ktcp_code_point(orv_uint32_t code)
{
    const char *label = "UNKOWN_CODE_POINT";
    for (const orv_tracerec_codepoint_table_t *e = code_points; e->label != nullptr; e++)
        if (e->code == code)
            label = e->label;
    return label;
}

orv_uint32_t orv_logsift_ktcp_size_of(orv_uint32_t layout)
{
    switch (layout) {
    case ORV_LOGSIFT_KTCP_STATE: return 128;
    case ORV_LOGSIFT_KTCP_PKT: return 56;
    case ORV_LOGSIFT_KTCP_CODEPOINT: return 32;
    default: return 0;
    }
}

template <typename T> orv_uint32_t u32(const void *p, size_t offset) { return (orv_uint32_t)orv_logsift_get<T>(p, offset); }

void orv_logsift_ktcp_state(const void *p)
{
    orv_uint32_t ip = u32<orv_uint32_t>(p, 24);
    if (ip < kInsertPoints) {
        orv_logsift_printf(" @ %s", orv_logsift_ktcp_insert_points[ip]);
    } else {
        orv_logsift_printf(" @ %s", "unknown");
        orv_logsift_error("ktcp: unknown insert_point ~u at %s:%d\n", ip, ORV_FILE_LINE);
    }
    orv_logsift_printf(" flags 0x~08x", u32<orv_uint32_t>(p, 28));
    orv_logsift_printf(" snd_una 0x~08x", u32<orv_uint32_t>(p, 32));
    orv_logsift_printf(" snd_max 0x~08x", u32<orv_uint32_t>(p, 36));
    orv_logsift_printf(" snd_nxt 0x~08x", u32<orv_uint32_t>(p, 40));
    orv_logsift_printf(" rcv_nxt 0x~08x", u32<orv_uint32_t>(p, 52));
    orv_logsift_printf(" rcv_adv 0x~08x", u32<orv_uint32_t>(p, 56));
    orv_logsift_printf(" snd_wl1 0x~08x", u32<orv_uint32_t>(p, 44));
    orv_logsift_printf(" snd_wl2 0x~08x", u32<orv_uint32_t>(p, 48));
    orv_logsift_printf(" snd_recover 0x~08x", u32<orv_uint32_t>(p, 104));
    orv_logsift_printf(" rcv_wnd ~u", u32<orv_uint64_t>(p, 64));
    orv_logsift_printf(" max_sndwnd ~u", u32<orv_uint64_t>(p, 72));
    orv_logsift_printf(" snd_wnd ~u", u32<orv_uint64_t>(p, 80));
    orv_logsift_printf(" snd_cwnd ~u", u32<orv_uint64_t>(p, 88));
    orv_logsift_printf(" snd_ssthresh ~u", u32<orv_uint64_t>(p, 96));
    orv_logsift_printf(" srtt %d rttvar %d curr_retx %d", orv_logsift_get<orv_int32_t>(p, 112),
                       orv_logsift_get<orv_int32_t>(p, 116), orv_logsift_get<orv_int32_t>(p, 108));
    orv_logsift_printf(" snd_scale %u rcv_scale %u\n", (orv_uint32_t)orv_logsift_get<orv_uint8_t>(p, 120),
                       (orv_uint32_t)orv_logsift_get<orv_uint8_t>(p, 121));
}

void orv_logsift_ktcp_pkt(const void *p)
{
    orv_logsift_printf(" Local 0x~08x:0x~04x Remote 0x~08x:0x~04x ::", u32<orv_uint32_t>(p, 24),
                       u32<orv_uint16_t>(p, 40), u32<orv_uint32_t>(p, 28), u32<orv_uint16_t>(p, 42));
    orv_logsift_printf(" seq 0x~08x", u32<orv_uint32_t>(p, 32));
    orv_logsift_printf(" ack 0x~08x", u32<orv_uint32_t>(p, 36));
    orv_logsift_printf(" win 0x~04x", u32<orv_uint16_t>(p, 44));
    orv_logsift_printf(" flags 0x~02x", u32<orv_uint8_t>(p, 48));
    orv_logsift_printf(" ip_len ~u\n", u32<orv_uint16_t>(p, 46));
}

orv_status_t orv_logsift_lib_ktcp_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_ktcp_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_ktcp_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_ktcp_min_size(orv_uint32_t) { return kKtcpHead; }

orv_uint32_t orv_logsift_lib_ktcp_struct_size(const void *p, orv_uint32_t)
{
    orv_uint32_t layout = orv_logsift_rec_event(p), size = orv_logsift_ktcp_size_of(layout);
    if (size == 0)
        orv_logsift_warn("ktcp: unknown event ~u at %s:%d\n", layout, ORV_FILE_LINE);
    return size;
}

orv_bool_t orv_logsift_lib_ktcp_validate(const void *p, orv_uint32_t size)
{
    orv_uint32_t ec = orv_logsift_get<orv_uint32_t>(p, 0), layout = ec & 0xFFFF;
    return size >= kKtcpHead && orv_trace_event_type(ec) == ORV_TRACE_CODE_TCP && ((ec >> 16) & 0xFF) == kKtcpModule &&
           layout >= ORV_LOGSIFT_KTCP_STATE && layout <= ORV_LOGSIFT_KTCP_CODEPOINT;
}

orv_status_t orv_logsift_lib_ktcp_summary(orv_logsift_summary_t *summary, const void *, orv_uint32_t)
{
    summary->description = "kernel tcp";
    return ORV_OK;
}

orv_status_t orv_logsift_lib_ktcp_detailed(const void *p, orv_uint32_t size)
{
    orv_uint32_t layout = orv_logsift_rec_event(p), need = orv_logsift_ktcp_size_of(layout);
    if (need == 0 || size < need)
        return 1;
    const char *kind = layout == ORV_LOGSIFT_KTCP_STATE ? "STATE"
                       : layout == ORV_LOGSIFT_KTCP_CODEPOINT ? "Codepoint"
                       : orv_logsift_get<orv_uint8_t>(p, 49) != 0 ? "PKT-Recv"
                                                                  : "PKT-Send";
    orv_timespec_t ts;
    orv_logsift_cc_to_abs_ts(orv_logsift_dump_header, orv_logsift_get<orv_uint64_t>(p, kKtcpCycles), &ts);
    orv_logsift_printf("[~T] %s: %s 0x~08x malloc=0 freelist=0 ", &ts, "KTCP", kind, u32<orv_uint64_t>(p, kTcpcb));
    switch (layout) {
    case ORV_LOGSIFT_KTCP_STATE: orv_logsift_ktcp_state(p); break;
    case ORV_LOGSIFT_KTCP_PKT: orv_logsift_ktcp_pkt(p); break;
    default: orv_logsift_printf(" %s\n", orv_logsift_ktcp_code_point(u32<orv_uint32_t>(p, 24))); break;
    }
    return ORV_OK;
}

} // namespace

orv_status_t orv_logsift_lib_ktcp_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "ktcp";
    h->module_ev_type = "ORV_TRACE_CODE_TCP()";
    h->module_file_name = "utils/trace/orv_logsift_ktcp";
    h->event_type = ORV_TRACE_CODE_TCP;
    h->start = orv_logsift_lib_ktcp_start;
    h->stop = orv_logsift_lib_ktcp_stop;
    h->version = orv_logsift_lib_ktcp_version;
    h->min = orv_logsift_lib_ktcp_min_size;
    h->size = orv_logsift_lib_ktcp_struct_size;
    h->validate = orv_logsift_lib_ktcp_validate;
    h->summary = orv_logsift_lib_ktcp_summary;
    h->detailed = orv_logsift_lib_ktcp_detailed;
    return ORV_OK;
}
