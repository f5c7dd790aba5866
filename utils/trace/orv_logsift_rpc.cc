/*
 * Decoder of the RPC runtime's call records (type 7, "rpc"): generated
 * calls (module 2, and 27 with the peer and own addresses), shared-memory
 * transport events (47) and marshalling times (34), which are not printed
 * but gathered per operation set, operation and direction and printed
 * with the statistics at the end.
 */
#include <stdlib.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_net_addr_types.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift_rpc.h"

namespace {

// The module number sits in bits 16 to 23 of the record's first word and decides how the rest is
// read: the same event number means different things in modules 2, 34 and 47.
enum : orv_uint32_t {
    ORV_LOGSIFT_RPC_MOD_CALL = 2,
    ORV_LOGSIFT_RPC_MOD_CALL_ADDRS = 27,
    ORV_LOGSIFT_RPC_MOD_MARSH = 34,
    ORV_LOGSIFT_RPC_MOD_SHM = 47,
};

/* Field offsets; module 27 adds the two 32-byte addresses. */
constexpr size_t kOpset = 24, kRpcId = 28, kSeqno = 32, kPeer = 40, kSelf = 72;
// The sizes follow from the offsets. The 8-byte field at 32 ends at 40, where a plain record
// stops, and two 32-byte addresses from there give 40 + 64 = 104. Adding or moving a field means
// changing both sets of constants together.
constexpr orv_uint32_t kRpcSize = 40, kSizeAddrs = 104, kLastEvent = 66;

/* Event texts by event number (none: not one of the runtime's). */
const char *const orv_logsift_trace_msgs[] = {
    nullptr,
    "sent",
    "sync call returned",
    "async callback called",
    "calls the _svr function",
    "calls send_reply",
    "rpc native req_send",
    "rpc native req_recv",
    "rpc native resp_send",
    "rpc native resp_recv",
    "RPC IOV: %s%ssock %d iov ",
    "svr handoff dispatch",
    "cl handoff dispatch",
    "bypass function called",
    "bypass callback",
    "bypass sync return",
    "native request hit socket",
    "native reply hit socket",
    "calling native svr_dispatch",
    "calling native sched function",
    "calling native svr_stub",
    "scheduling rpc",
    "svr_read_callback: checking rpc svr existence",
    "svr_read_callback: reading chunk",
    "svr_dispatch: stub setup",
    "svr_dispatch: verifying auth",
    "svr_dispatch: unpacking payload",
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    "fm_CORE_rpc_v1_svr",
    "fm_CORE_rpc_v1_svr: request_get",
    "fm_CORE_rpc_v1_svr: v1_svr_setup",
    "fm_CORE_rpc_v1_svr: request_check_and_launch",
    "fm_CORE_rpc_v1_svr: orv_fmm_CORE",
    "fm_CORE_rpc_v1_svr: mgr_rpc_start",
    "fm_CORE_rpc_v1_svr_complete",
    "fm_CORE_rpc_v1_svr__start_complete",
    "fm_CORE_rpc_v1_svr__start_complete: request_check_and_launch",
    "fm_CORE_rpc_v1_svr_complete: eval_next_request",
    "entering template",
    "leaving template",
    "shm sent",
    "shm sync back",
    "shm async callback",
    "shm hits orv_mgr",
    "shm call server",
    "shm send reply start",
    "shm send reply done",
    "rpc fault: outgoing delay",
    "rpc fault: outgoing continue",
    "rpc fault: outgoing drop",
    "rpc fault: reply delay",
    "rpc fault: reply continue",
    "rpc fault: reply drop",
    "rpc fault: incoming delay",
    "rpc fault: incoming continue",
    "rpc fault: incoming drop",
    "rpc fault: svr reply delay",
    "rpc fault: svr reply continue",
    "rpc fault: svr reply drop",
    "rpc fault: incoming error",
    "rpc fault: add fault elt",
    "rpc fault: delete fault elt",
};
// The position in the table is the event number, so an entry put in the middle would shift the
// later texts away from the number ranges tested below. The count covers events 0 to 65.
constexpr orv_uint32_t kMsgs = sizeof(orv_logsift_trace_msgs) / sizeof(orv_logsift_trace_msgs[0]);
static_assert(kMsgs == 66);

// Gives nullptr for event 0, for the gap at 27 to 31 and for numbers past the table, so a caller
// has to test the result or know that its event has a text.
const char *orv_logsift_rpc_msg(orv_uint32_t event) { return event < kMsgs ? orv_logsift_trace_msgs[event] : nullptr; }

/* Events the call line prints with their text. */
bool orv_logsift_rpc_printed_event(orv_uint32_t e)
{
    // Each number in these ranges has a text, so the caller can print it without a null test.
    // Events 12, 42 and 43 are missing because the detailed printer handles them earlier. Event 10
    // is also outside: its text holds conversions for which this decoder has no arguments.
    return (e >= 1 && e <= 5) || e == 11 || (e >= 13 && e <= 21) || (e >= 44 && e <= 65);
}

// Takes bits 16 to 23 of the first word; the event number is in the low 16 bits. A word ending in
// 0x1B0004 gives module 0x1B = 27 and event 4.
orv_uint32_t orv_logsift_rpc_module(const void *p) { return (orv_logsift_get<orv_uint32_t>(p, 0) >> 16) & 0xFF; }

/* ---- marshalling statistics ---- */

typedef struct orv_logsift_rpc_hte_s {
    // The operation set, the operation and the direction together form the key. Marshalling and
    // unmarshalling of one operation are therefore two entries with separate times.
    orv_uint32_t opset;
    orv_int32_t rpc_id;
    orv_bool_t is_marsh;
    // Zero marks a fresh entry whose three times are not yet valid; the first sample sets them
    // all, so the minimum needs no special start value.
    orv_uint32_t count;
    orv_timespec_t tot_time, min_time, max_time;
    struct orv_logsift_rpc_hte_s *next;
} orv_logsift_rpc_hte_t;

// The number of chains is fixed and the table is never rehashed, so more distinct operations only
// make the chains longer.
constexpr orv_uint32_t kRpcChains = 50, kFreeFirst = 20, kFreeGrow = 10;

/* Entries come from blocks of 20, then 10, items, freed at stop. */
typedef struct orv_logsift_rpc_block_s {
    // Links the blocks, newest first, so that stop can free them. Hash chains point straight into
    // the items, which works because a block is never moved or resized; growth adds another block
    // instead.
    struct orv_logsift_rpc_block_s *next;
    orv_uint32_t used, count;
    orv_logsift_rpc_hte_t items[];
} orv_logsift_rpc_block_t;

orv_logsift_rpc_block_t *orv_logsift_rpc_blocks;
orv_logsift_rpc_hte_t **orv_logsift_rpc_ht;
orv_bool_t orv_logsift_rpc_marsh_seen;

// Puts a zeroed block at the front of the list. The zeroing matters: it gives the block a used
// count of 0 and each entry a sample count of 0. On failure the list is left as it was.
orv_status_t orv_logsift_rpc_block_add(orv_uint32_t count)
{
    auto *b = static_cast<orv_logsift_rpc_block_t *>(
        calloc(1, sizeof(orv_logsift_rpc_block_t) + count * sizeof(orv_logsift_rpc_hte_t)));
    if (b == nullptr)
        return ORV_E_NOMEM;
    b->count = count;
    b->next = orv_logsift_rpc_blocks;
    orv_logsift_rpc_blocks = b;
    return ORV_OK;
}

orv_logsift_rpc_hte_t *orv_logsift_rpc_alloc(void)
{
    orv_logsift_rpc_block_t *b = orv_logsift_rpc_blocks;
    // Only the newest block is looked at, as a new one is added just when the one in front is
    // full. With 20 items in the first block, the 21st request adds a block of 10 and takes its
    // item 0.
    if (b == nullptr || b->used == b->count) {
        if (orv_logsift_rpc_block_add(kFreeGrow) != ORV_OK)
            return nullptr;
        b = orv_logsift_rpc_blocks;
    }
    return &b->items[b->used++];
}

// Operation set 1 with operation 3 gives 65536 + 3 = 65539, and 65539 % 50 puts it in chain 39.
// The direction is not hashed, so both directions of an operation share a chain.
orv_uint32_t orv_logsift_rpc_chain(orv_uint32_t opset, orv_int32_t rpc_id)
{
    return ((opset << 16) | ((orv_uint32_t)rpc_id & 0xFFFF)) % kRpcChains;
}

/* Finds or makes the entry; 5 when none can be made. */
orv_status_t orv_logsift_rpc_lookup(orv_uint32_t opset, orv_int32_t rpc_id, orv_bool_t is_marsh,
                                    orv_logsift_rpc_hte_t **out)
{
    // The table exists only between a successful start and the next stop; outside that span the
    // lookup fails instead of following a null pointer.
    if (orv_logsift_rpc_ht == nullptr)
        return ORV_E_NOMEM;
    orv_logsift_rpc_hte_t **chain = &orv_logsift_rpc_ht[orv_logsift_rpc_chain(opset, rpc_id)];
    for (orv_logsift_rpc_hte_t *e = *chain; e != nullptr; e = e->next) {
        // The full key is compared because the hash drops the upper 16 bits of both numbers and
        // different keys can share a chain.
        if (e->opset == opset && e->rpc_id == rpc_id && e->is_marsh == is_marsh) {
            *out = e;
            return ORV_OK;
        }
    }
    if (orv_logsift_verbose_mode >= 1)
        orv_logsift_printf("rpc: Auto-generating rpc record\n");
    orv_logsift_rpc_hte_t *e = orv_logsift_rpc_alloc();
    if (e == nullptr)
        return ORV_E_NOMEM;
    // Only the key and the link are set here. The sample count stays 0 from the zeroed block,
    // which tells the caller that this is the first sample.
    e->opset = opset;
    e->rpc_id = rpc_id;
    e->is_marsh = is_marsh;
    e->next = *chain;
    *chain = e;
    *out = e;
    return ORV_OK;
}

bool orv_logsift_rpc_time_less(const orv_timespec_t &a, const orv_timespec_t &b)
{
    // Nanoseconds decide only when the seconds are equal, so 1 s 900000000 ns is less than 2 s 0
    // ns. Both values need nanoseconds below 1000000000 for this to hold.
    return a.ts_sec != b.ts_sec ? a.ts_sec < b.ts_sec : a.ts_nsec < b.ts_nsec;
}

/* Elapsed cycles to time by the current dump header, kept in 64 bits of
 * nanoseconds (a 32-bit count would wrap above 2.1 s). */
orv_timespec_t orv_logsift_rpc_marsh_time(const orv_trace_dump_header_t *h, orv_uint64_t cycles)
{
    // With a scaler of 1 and 2000000000 cycles per second, 5000000000 cycles give 2500000000 ns,
    // split below into 2 s and 500000000 ns. The caller must have ruled out a rate of 0.
    double ns = (double)h->cycle_scaler * 1000000000.0 / (double)h->cycles_per_sec * (double)cycles;
    // Converting a double that does not fit the integer type is undefined in C++, so values from
    // the largest double below 2^64 upwards are set to the maximum first. The seconds are then
    // capped separately, as 2^64 ns is more seconds than 32 bits hold.
    orv_uint64_t whole = ns >= 18446744073709549568.0 ? ~(orv_uint64_t)0 : (orv_uint64_t)ns;
    orv_timespec_t t;
    orv_uint64_t secs = whole / 1000000000u;
    t.ts_sec = secs > 0xFFFFFFFFu ? 0xFFFFFFFFu : (orv_uint32_t)secs;
    t.ts_nsec = (orv_uint32_t)(whole % 1000000000u);
    return t;
}

// Adds one record's time to its entry. The caller must have checked that the record has at least
// 40 bytes, since the fields up to offset 40 are read without a size test.
void orv_logsift_rpc_marsh(const void *p)
{
    const orv_trace_dump_header_t *h = orv_logsift_dump_header;
    // The conversion divides by the rate, so a record that comes without a dump header or with a
    // rate of 0 is reported and left out of the statistics.
    if (h == nullptr || h->cycles_per_sec == 0) {
        orv_logsift_error("rpc: no dump header for marshalling time\n");
        return;
    }
    orv_logsift_rpc_hte_t *e = nullptr;
    // Event 1 counts as marshalling and any other as unmarshalling; validation lets only 1 and 2
    // through for this module.
    orv_status_t st = orv_logsift_rpc_lookup(orv_logsift_get<orv_uint32_t>(p, kOpset),
                                             orv_logsift_get<orv_int32_t>(p, kRpcId),
                                             orv_logsift_rec_event(p) == 1 ? ORV_TRUE : ORV_FALSE, &e);
    if (st != ORV_OK) {
        orv_logsift_error("rpc: ~F: internal error in lookup: ~E\n", st);
        return;
    }
    orv_logsift_rpc_marsh_seen = ORV_TRUE;
    // In this module the 8 bytes at the sequence number's offset hold the elapsed cycles.
    orv_timespec_t t = orv_logsift_rpc_marsh_time(h, orv_logsift_get<orv_uint64_t>(p, kSeqno));
    if (e->count == 0) {
        e->tot_time = e->min_time = e->max_time = t;
    } else {
        // The nanoseconds are added in 64 bits and the carry goes to the seconds, which keeps the
        // total normalised: 900000000 + 300000000 becomes 1 s more and 200000000 ns.
        orv_uint64_t nsec = (orv_uint64_t)e->tot_time.ts_nsec + t.ts_nsec;
        e->tot_time.ts_sec += t.ts_sec + (orv_uint32_t)(nsec / 1000000000u);
        e->tot_time.ts_nsec = (orv_uint32_t)(nsec % 1000000000u);
        if (orv_logsift_rpc_time_less(t, e->min_time))
            e->min_time = t;
        if (orv_logsift_rpc_time_less(e->max_time, t))
            e->max_time = t;
    }
    e->count++;
}

/* ---- decoder operations ---- */

orv_status_t orv_logsift_lib_rpc_stop(void);

// Must succeed before marshalling records are decoded, as it makes both the first block and the
// hash table. It overwrites the table pointer, so stop has to run between two starts.
orv_status_t orv_logsift_lib_rpc_start(void)
{
    orv_logsift_rpc_marsh_seen = ORV_FALSE;
    if (orv_logsift_rpc_block_add(kFreeFirst) != ORV_OK) {
        orv_logsift_printf("rpc: freelist init failure\n");
        return ORV_E_NOMEM;
    }
    orv_logsift_rpc_ht = static_cast<orv_logsift_rpc_hte_t **>(calloc(kRpcChains, sizeof(*orv_logsift_rpc_ht)));
    if (orv_logsift_rpc_ht == nullptr) {
        orv_logsift_printf("rpc: Can't create hash table\n");
        // The first block already exists at this point, so stop is called to release it; stop
        // accepts the null table.
        orv_logsift_lib_rpc_stop();
        return ORV_E_NOMEM;
    }
    return ORV_OK;
}

// The entries live inside the blocks and need no freeing of their own. Both pointers end up null,
// so a second call does nothing. The statistics must be printed before this, because the entries
// go with the blocks.
orv_status_t orv_logsift_lib_rpc_stop(void)
{
    free(orv_logsift_rpc_ht);
    orv_logsift_rpc_ht = nullptr;
    while (orv_logsift_rpc_block_t *b = orv_logsift_rpc_blocks) {
        orv_logsift_rpc_blocks = b->next;
        free(b);
    }
    return ORV_OK;
}

const char *orv_logsift_lib_rpc_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_rpc_min_size(orv_uint32_t) { return kRpcSize; }

// Goes by the module alone and ignores the size argument, so the record's first word must be
// readable. Module 27 gives 104 and any other module 40.
orv_uint32_t orv_logsift_lib_rpc_struct_size(const void *p, orv_uint32_t)
{
    return orv_logsift_rpc_module(p) == ORV_LOGSIFT_RPC_MOD_CALL_ADDRS ? kSizeAddrs : kRpcSize;
}

orv_bool_t orv_logsift_lib_rpc_validate(const void *p, orv_uint32_t size)
{
    orv_uint32_t ec = orv_logsift_get<orv_uint32_t>(p, 0);
    if (size < kRpcSize || orv_trace_event_type(ec) != ORV_TRACE_CODE_RPC ||
        !orv_logsift_validate_header(static_cast<const orv_trace_rec_header_t *>(p)))
        return ORV_FALSE;
    orv_uint32_t module = orv_logsift_rpc_module(p), event = ec & 0xFFFF;
    // Marshalling records use just two event numbers, one per direction, so they are tested apart
    // from the range shared by the other modules.
    if (module == ORV_LOGSIFT_RPC_MOD_MARSH)
        return event == 1 || event == 2;
    bool known = module == ORV_LOGSIFT_RPC_MOD_CALL || module == ORV_LOGSIFT_RPC_MOD_CALL_ADDRS ||
                 module == ORV_LOGSIFT_RPC_MOD_SHM;
    return known && event >= 1 && event <= kLastEvent;
}

orv_status_t orv_logsift_lib_rpc_summary(orv_logsift_summary_t *summary, const void *p, orv_uint32_t size)
{
    if (size < kRpcSize)
        return ORV_E_INVAL;
    orv_uint32_t event = orv_logsift_rec_event(p);
    const char *text = orv_logsift_rpc_msg(event);
    // Events without a text get a general word, so the description is never null.
    summary->description = text != nullptr ? text : "rpc";
    summary->rpc.type = event;
    // The summary's number is cut to the low 32 bits: 0x100000005 is stored as 5. The detailed
    // line prints all 64 bits.
    summary->rpc.seq = (orv_uint32_t)orv_logsift_get<orv_uint64_t>(p, kSeqno);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_rpc_detailed(const void *p, orv_uint32_t size)
{
    orv_uint32_t module = orv_logsift_rpc_module(p), event = orv_logsift_rec_event(p);
    // The size needed depends on the module, so a module 27 record of 40 bytes is refused here.
    // The address prints further down rely on this check, as the second address ends exactly at
    // byte 104.
    if (size < orv_logsift_lib_rpc_struct_size(p, size))
        return ORV_E_INVAL;
    // The sample is gathered here and not in the accumulate operation, so the statistics cover
    // just the records that are passed to this function. Passing a record twice counts it twice. A
    // sample that cannot be stored is reported but still returns ORV_OK.
    if (module == ORV_LOGSIFT_RPC_MOD_MARSH) {
        orv_logsift_rpc_marsh(p);
        return ORV_OK;
    }
    if (module == ORV_LOGSIFT_RPC_MOD_SHM) {
        orv_logsift_printf_header(p, "RPC SHM", "", ORV_LOGSIFT_CTX_OWN);
        orv_logsift_printf(" ");
        if (event == 1)
            orv_logsift_printf("kernel buffer is full\n");
        else if (event == 2)
            orv_logsift_printf("userlevel buffer is full\n");
        else
            orv_logsift_error("unknown trace point ~u at ~F\n", event);
        return ORV_OK;
    }
    // Template events end here with only their text: neither the sequence number nor the addresses
    // of a module 27 record are printed.
    if (event == 42 || event == 43) {
        orv_logsift_printf_header(p, "TMPL", orv_logsift_rpc_msg(event), ORV_LOGSIFT_CTX_OWN);
        orv_logsift_printf("\n");
        return ORV_OK;
    }
    // The internal handoff event has no operation name and no sequence number on its line, but it
    // still gets the addresses when the module carries them.
    if (event == 12) {
        orv_logsift_printf_header(p, "RPC_INT", "internal", ORV_LOGSIFT_CTX_OWN);
        orv_logsift_printf("%s", orv_logsift_rpc_msg(event));
    } else {
        const char *name =
            orv_logsift_translate_rpc_string(orv_logsift_get<orv_uint32_t>(p, kOpset), orv_logsift_get<orv_int32_t>(p, kRpcId));
        orv_logsift_printf_header(p, "RPC", name, ORV_LOGSIFT_CTX_OWN);
        orv_logsift_printf(" ");
        if (orv_logsift_rpc_printed_event(event))
            orv_logsift_printf("%s", orv_logsift_rpc_msg(event));
        else
            orv_logsift_error("unknown type ~u at ~F\n", event);
        orv_logsift_printf(" 0x~lx", orv_logsift_get<orv_uint64_t>(p, kSeqno));
    }
    if (module == ORV_LOGSIFT_RPC_MOD_CALL_ADDRS) {
        orv_logsift_print_net_addr("peer", static_cast<const char *>(p) + kPeer);
        orv_logsift_print_net_addr("self", static_cast<const char *>(p) + kSelf);
    }
    orv_logsift_printf("\n");
    return ORV_OK;
}

// Does nothing, because the detailed printer has already gathered the times.
orv_status_t orv_logsift_lib_rpc_accumulate(const void *, orv_uint32_t) { return ORV_OK; }

orv_status_t orv_logsift_lib_rpc_print_stats(void)
{
    // Without a stored sample not even the heading is printed. The table test also covers a call
    // after stop, which clears the table but leaves the flag set.
    if (!orv_logsift_rpc_marsh_seen || orv_logsift_rpc_ht == nullptr)
        return ORV_OK;
    orv_logsift_printf("RPC Marshalling time statistics: ----------\n");
    for (orv_uint32_t c = 0; c < kRpcChains; c++) {
        // Lines come out in chain order, and within a chain the entry made last comes first, so
        // the output is sorted neither by operation nor by time.
        for (const orv_logsift_rpc_hte_t *e = orv_logsift_rpc_ht[c]; e != nullptr; e = e->next) {
            const char *name = orv_logsift_translate_rpc_string(e->opset, e->rpc_id);
            orv_logsift_printf("CALL: %s(%s)      count: %d    min_time: ~T     max_time: ~T     tot_time: ~T\n",
                               name, e->is_marsh ? "marsh" : "unmarsh", (int)e->count, &e->min_time, &e->max_time,
                               &e->tot_time);
        }
    }
    return ORV_OK;
}

} // namespace

const char *orv_logsift_etime_rpc_ecode_to_name(orv_uint32_t event_code)
{
    orv_uint32_t event = event_code & 0xFFFF;
    // Accepts a full event code and uses its low 16 bits. Both ranges avoid the gap at 27 to 31,
    // so a null result always means a reported unknown event.
    if ((event >= 22 && event <= 26) || (event >= 32 && event <= 41))
        return orv_logsift_trace_msgs[event];
    orv_logsift_error("unknown event ~u at ~F\n", event);
    return nullptr;
}

void orv_logsift_print_net_addr(const char *word, const void *addr)
{
    orv_net_addr_t a;
    // The address is copied out because it points into a record at a byte offset, and the copy can
    // be changed without touching the record. The caller must provide as many bytes as the address
    // type has.
    memcpy(&a, addr, sizeof(a));
    if (a.type == ORV_NET_ADDR_TYPE_NONE) {
        // An address of type none is shown as an all-zero IPv4 address. The type has to be set
        // after the clearing, which would otherwise wipe it.
        memset(&a, 0, sizeof(a));
        a.type = ORV_NET_ADDR_TYPE_IPV4;
    }
    orv_logsift_printf(" %s ~N", word, &a);
}

// Fills the handler table through which the decoder operations are reached, as they have no
// linkage outside this file. The caller owns the table.
orv_status_t orv_logsift_lib_rpc_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "rpc";
    h->module_ev_type = "ORV_TRACE_CODE_RPC()";
    h->module_file_name = "utils/trace/orv_logsift_rpc";
    h->event_type = ORV_TRACE_CODE_RPC;
    h->start = orv_logsift_lib_rpc_start;
    h->stop = orv_logsift_lib_rpc_stop;
    h->version = orv_logsift_lib_rpc_version;
    h->min = orv_logsift_lib_rpc_min_size;
    h->size = orv_logsift_lib_rpc_struct_size;
    h->validate = orv_logsift_lib_rpc_validate;
    h->summary = orv_logsift_lib_rpc_summary;
    h->detailed = orv_logsift_lib_rpc_detailed;
    h->accumulate = orv_logsift_lib_rpc_accumulate;
    h->print_stats = orv_logsift_lib_rpc_print_stats;
    return ORV_OK;
}
