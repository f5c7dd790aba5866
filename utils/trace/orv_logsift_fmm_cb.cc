/*
 * File-manager callback records: the callback, its breaks, the client and
 * manager callback state, pool reclaim, quiesce items and the callback
 * requests. The compact forms (an IPv4 or IPv6 address in place of a
 * whole one, or none) print through their full layout.
 */
#include "utils/trace/orv_logsift_fmm.h"

namespace {

using hdr_t = orv_fmm_tracerec_hdr_t;
using triple_t = orv_fmm_triple_t;
using obj_t = orv_stor_obj_id_t;

// The 32-bit state is followed by four bytes of padding, so cb_id starts at byte 64. Both callback
// types are stored even when they are equal; the printer decides whether to show the second.
struct orv_fmm_tracerec_cb_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint32_t state;
    orv_uint64_t cb_id;
    triple_t obj;
    orv_timespec_t expiration_time;
    orv_uint32_t current_cb_type, desired_cb_type;
    orv_status_t status;
};
/* The break fields after the address, common to the four break layouts. */
struct orv_fmm_cb_break_tail_s {
    // This part is 48 bytes in each break layout and needs 8-byte alignment because of the 64-bit
    // ids in obj. Keeping it as one struct lets a compact record hand it over in a single
    // assignment.
    triple_t obj;
    orv_mgr_id_t mgr_id;
    orv_uint32_t old_type, new_type, cb_event;
    orv_status_t status;
};
// The full break layout, into which the other three are expanded. The whole address takes 32
// bytes, from 56 to 88, the two versions follow, and the tail starts at 96.
struct orv_fmm_tracerec_cb_break_s {
    hdr_t hdr;
    orv_uint64_t id;
    orv_net_addr_t cli_addr;
    orv_uint32_t max_break_version, break_version;
    orv_fmm_cb_break_tail_s t;
};
struct orv_fmm_tracerec_cb_break_ipv4_s {
    hdr_t hdr;
    orv_uint64_t id;
    orv_net_addr_ipv4_t cli_addr_ipv4;
    orv_uint32_t max_break_version, break_version;
    orv_fmm_cb_break_tail_s t;
};
struct orv_fmm_tracerec_cb_break_ipv6_s {
    hdr_t hdr;
    orv_uint64_t id;
    orv_net_addr_ipv6_t cli_addr_ipv6;
    orv_uint32_t max_break_version, break_version;
    orv_fmm_cb_break_tail_s t;
};
// Has neither an address nor max_break_version. The lone version is padded to eight bytes, so the
// tail starts at byte 64.
struct orv_fmm_tracerec_cb_break_nocb_s {
    hdr_t hdr;
    orv_uint64_t id;
    orv_uint32_t break_version;
    orv_fmm_cb_break_tail_s t;
};
// cli_state takes two bytes, but the whole address needs 8-byte alignment, so six bytes of padding
// follow and the address starts at 64. The short address forms need less padding, which is why the
// compact records cannot be read through this struct.
struct orv_fmm_tracerec_cb_cli_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint16_t cli_state;
    orv_net_addr_t cli_addr;
    orv_status_t status;
};
struct orv_fmm_tracerec_cb_cli_ipv4_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint16_t cli_state;
    orv_net_addr_ipv4_t cli_addr_ipv4;
    orv_status_t status;
};
struct orv_fmm_tracerec_cb_cli_ipv6_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint16_t cli_state;
    orv_net_addr_ipv6_t cli_addr_ipv6;
    orv_status_t status;
};
// Without an address the status follows the state after two bytes of padding, at byte 60, and the
// record ends at 64.
struct orv_fmm_tracerec_cb_cli_noaddr_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint16_t cli_state;
    orv_status_t status;
};
// The three flags are 32-bit values: they fill bytes 60 to 72 and the status follows. With
// one-byte flags the struct would be 72 bytes instead of 80.
struct orv_fmm_tracerec_cb_mgr_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint32_t state;
    orv_bool_t awol_alt_dispatch_enqueued, recovery_active, recovery_queued;
    orv_status_t status;
};
struct orv_fmm_tracerec_cb_obj_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj;
    orv_uint32_t old_cb_type, new_cb_type;
    orv_status_t status;
};
// Stores the device and the group on their own rather than as a triple, with no object number; the
// printer builds a triple from them.
struct orv_fmm_tracerec_cb_quiesce_rock_info_s {
    hdr_t hdr;
    orv_uint32_t cb_event;
    orv_uint64_t dev;
    orv_uint32_t grp;
    orv_mgr_id_t mgr_id;
    orv_uint32_t item_count;
    orv_timespec_t break_time;
    orv_status_t status;
};
struct orv_fmm_tracerec_cb_reclaim_s {
    hdr_t hdr;
    orv_uint64_t pool_bytes_max, pool_bytes_used;
    orv_uint32_t pool_softmax_percent, pool_threshold_percent;
    orv_status_t status;
};
// Begins like the reclaim record, but byte 72 holds goal where the other keeps its status. Reading
// one through the other's struct would show a goal as a status.
struct orv_fmm_tracerec_cb_reclaim_goal_s {
    hdr_t hdr;
    orv_uint64_t pool_bytes_max, pool_bytes_used;
    orv_uint32_t pool_softmax_percent, pool_threshold_percent;
    orv_int32_t goal, found;
};
/* The client fields before the address, common to the reclaim layouts. */
#define ORV_LOGSIFT_FMM_RECLAIM_CLI_HEAD                                                                            \
    orv_mgr_id_t mgr_id;                                                                                            \
    orv_uint16_t cli_state;                                                                                         \
    orv_timespec_t last_reclaim_request_time;                                                                       \
    orv_uint32_t num_callbacks, reclaims_requested;
// The shared head ends at byte 76 and the whole address needs 8-byte alignment, so it starts at 80
// here and the record grows to 120 bytes.
struct orv_fmm_tracerec_cb_reclaim_cli_s {
    hdr_t hdr;
    ORV_LOGSIFT_FMM_RECLAIM_CLI_HEAD
    orv_net_addr_t cli_addr;
    orv_status_t status;
};
struct orv_fmm_tracerec_cb_reclaim_cli_ipv4_s {
    hdr_t hdr;
    ORV_LOGSIFT_FMM_RECLAIM_CLI_HEAD
    orv_net_addr_ipv4_t cli_addr_ipv4;
    orv_status_t status;
};
struct orv_fmm_tracerec_cb_reclaim_cli_ipv6_s {
    hdr_t hdr;
    ORV_LOGSIFT_FMM_RECLAIM_CLI_HEAD
    orv_net_addr_ipv6_t cli_addr_ipv6;
    orv_status_t status;
};
struct orv_fmm_tracerec_obj_cb_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj1;
    orv_uint64_t obj1_cb_id;
    orv_uint32_t obj1_cb_type;
    orv_status_t status;
};
// The name lies between the type and the status, at bytes 92 to 604, so the status is at 604 and
// not at 92 as in the unnamed layout. That is why the unnamed struct is not embedded here, unlike
// in the rename records.
struct orv_fmm_tracerec_obj_cb_name_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj1;
    orv_uint64_t obj1_cb_id;
    orv_uint32_t obj1_cb_type;
    orv_fmm_name_a name;
    orv_status_t status;
};
// obj1_cb_type ends at byte 92 and four bytes of padding bring the second triple to 96.
struct orv_fmm_tracerec_obj_cb_2_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj1;
    orv_uint64_t obj1_cb_id;
    orv_uint32_t obj1_cb_type;
    triple_t obj2;
    orv_uint64_t obj2_cb_id;
    orv_uint32_t obj2_cb_type;
    orv_status_t status;
};
struct orv_fmm_tracerec_obj_cb_2_name_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj1;
    orv_uint64_t obj1_cb_id;
    orv_uint32_t obj1_cb_type;
    triple_t obj2;
    orv_uint64_t obj2_cb_id;
    orv_uint32_t obj2_cb_type;
    orv_fmm_name_a name;
    orv_status_t status;
};
// The 16-bit obj_type is padded to the 32-bit cb_type at byte 84. The three times then run from
// 104 to 128, and the status is followed by four bytes of tail padding.
struct orv_fmm_tracerec_obj_cb_write_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj;
    orv_uint16_t obj_type;
    orv_uint32_t cb_type;
    orv_uint64_t write_id, callback_id;
    orv_timespec_t issue_time, expiration_time, public_expiration_time;
    orv_status_t status;
};
// Also serves the 88-byte cancel layout, which ends right after callback_id. New fields may not go
// before upgrade_callback_type without breaking that second use.
struct orv_fmm_tracerec_renew_callback_args_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    triple_t obj;
    orv_uint64_t callback_id;
    orv_uint32_t upgrade_callback_type; /* not in the cancel layout */
};
struct orv_fmm_tracerec_renew_callback_res_s {
    hdr_t hdr;
    orv_mgr_id_t mgr_id;
    orv_uint32_t callback_type;
    orv_timespec_t cb_exp_time;
    orv_uint32_t flags;
    orv_status_t status;
};

// Each size must agree with the header's table. The two offsets pin the short addresses: the break
// tail after an IPv6 address starts at 88, and the IPv4 address in a reclaim record follows its
// head at 76 with no padding.
static_assert(sizeof(orv_fmm_tracerec_cb_s) == 120 && sizeof(orv_fmm_tracerec_cb_break_s) == 144 &&
              sizeof(orv_fmm_tracerec_cb_break_ipv4_s) == 120 && sizeof(orv_fmm_tracerec_cb_break_ipv6_s) == 136 &&
              sizeof(orv_fmm_tracerec_cb_break_nocb_s) == 112 && sizeof(orv_fmm_tracerec_cb_cli_s) == 104 &&
              sizeof(orv_fmm_tracerec_cb_cli_ipv4_s) == 72 && sizeof(orv_fmm_tracerec_cb_cli_ipv6_s) == 88 &&
              sizeof(orv_fmm_tracerec_cb_cli_noaddr_s) == 64 && sizeof(orv_fmm_tracerec_cb_mgr_s) == 80 &&
              sizeof(orv_fmm_tracerec_cb_obj_s) == 96 && sizeof(orv_fmm_tracerec_cb_quiesce_rock_info_s) == 96 &&
              sizeof(orv_fmm_tracerec_cb_reclaim_s) == 80 && sizeof(orv_fmm_tracerec_cb_reclaim_goal_s) == 80 &&
              sizeof(orv_fmm_tracerec_cb_reclaim_cli_s) == 120 &&
              sizeof(orv_fmm_tracerec_cb_reclaim_cli_ipv4_s) == 88 &&
              sizeof(orv_fmm_tracerec_cb_reclaim_cli_ipv6_s) == 104 && sizeof(orv_fmm_tracerec_obj_cb_s) == 96 &&
              sizeof(orv_fmm_tracerec_obj_cb_name_s) == 608 && sizeof(orv_fmm_tracerec_obj_cb_2_s) == 136 &&
              sizeof(orv_fmm_tracerec_obj_cb_2_name_s) == 648 && sizeof(orv_fmm_tracerec_obj_cb_write_s) == 136 &&
              sizeof(orv_fmm_tracerec_renew_callback_args_s) == 96 &&
              sizeof(orv_fmm_tracerec_renew_callback_res_s) == 80 &&
              offsetof(orv_fmm_tracerec_cb_break_ipv6_s, t) == 88 &&
              offsetof(orv_fmm_tracerec_cb_reclaim_cli_ipv4_s, cli_addr_ipv4) == 76,
              "file-manager callback layouts");

// The stored state is the index, so the order of the texts is part of the record format: 2 gives
// HELD, and 6 or more gives the fallback. Callers print the number too, which keeps an unknown
// state identifiable.
const char *orv_logsift_fmm_cb_state(orv_uint32_t state)
{
    static const char *const texts[] = {"UNINITIALIZED", "CREATING", "HELD", "BREAKING", "BROKEN", "ABORTED"};
    return state < ORV_ARRAY_COUNT(texts) ? texts[state] : "[unknown]";
}

// A separate table from the callback states: the same number means something else here, for
// instance 3 is NORMAL and not BREAKING.
const char *orv_logsift_fmm_cb_mgr_state(orv_uint32_t state)
{
    static const char *const texts[] = {"UNINITIALIZED", "INITIALIZING", "RECOVERING",
                                        "NORMAL",        "STOPPING",     "STOPPED"};
    return state < ORV_ARRAY_COUNT(texts) ? texts[state] : "[unknown]";
}

// The record holds 16 bits, widened by the call. The fallback text differs from the one for state
// 0, so a stored 0 prints as UNKNOWN and a value of 7 or more as "[bad state]".
const char *orv_logsift_fmm_cli_state(orv_uint32_t state)
{
    static const char *const texts[] = {"UNKNOWN", "INITIALIZING", "LOGGING",  "LOG_FAILED",
                                        "NORMAL",  "AWOL",         "DESTROYED"};
    return state < ORV_ARRAY_COUNT(texts) ? texts[state] : "[bad state]";
}

/* A zeroed full record with the compact one's header. */
template <typename Full> Full orv_logsift_fmm_full(const hdr_t &hdr)
{
    Full f;
    // Clearing first matters because the compact layouts lack some fields: what the caller does
    // not fill is then printed as zero or skipped, not taken from stale stack bytes.
    memset(&f, 0, sizeof(f));
    f.hdr = hdr;
    return f;
}

// Copies what the IPv4 and IPv6 breaks share with the full layout and leaves cli_addr for the
// caller. It reads max_break_version, so it cannot be instantiated for the form without an
// address, which lacks that field.
template <typename Compact> orv_fmm_tracerec_cb_break_s orv_logsift_fmm_break_of(const Compact &c)
{
    auto f = orv_logsift_fmm_full<orv_fmm_tracerec_cb_break_s>(c.hdr);
    f.id = c.id;
    f.max_break_version = c.max_break_version;
    f.break_version = c.break_version;
    f.t = c.t;
    return f;
}

// Assigns field by field because the head is a macro and not a struct of its own. A field added to
// that macro must be added here as well, or the compact forms would print it as zero. The address
// is left to the caller.
template <typename Compact> orv_fmm_tracerec_cb_reclaim_cli_s orv_logsift_fmm_reclaim_cli_of(const Compact &c)
{
    auto f = orv_logsift_fmm_full<orv_fmm_tracerec_cb_reclaim_cli_s>(c.hdr);
    f.mgr_id = c.mgr_id;
    f.cli_state = c.cli_state;
    f.last_reclaim_request_time = c.last_reclaim_request_time;
    f.num_callbacks = c.num_callbacks;
    f.reclaims_requested = c.reclaims_requested;
    f.status = c.status;
    return f;
}

// Never touches an address, so it also accepts the layout that has none; in that case cli_addr
// stays zeroed.
template <typename Compact> orv_fmm_tracerec_cb_cli_s orv_logsift_fmm_cli_of(const Compact &c)
{
    auto f = orv_logsift_fmm_full<orv_fmm_tracerec_cb_cli_s>(c.hdr);
    f.mgr_id = c.mgr_id;
    f.cli_state = c.cli_state;
    f.status = c.status;
    return f;
}

/* A compact record with a short address printed through its full layout:
 * Of copies the fields the two share, the address is widened. */
template <typename Compact, auto Addr, auto Of, orv_logsift_lib_fmm_output_t Full>
orv_status_t orv_logsift_fmm_compact(const void *rec, orv_uint32_t size)
{
    // The size of the trace record applies to this copy alone; the copy is cut at the record's
    // end.
    auto c = orv_logsift_fmm_copy<Compact>(rec, size);
    auto f = Of(c);
    // The overload for the short address type builds a whole address. This must follow Of, which
    // returns a new record whose address is still zero.
    f.cli_addr = orv_logsift_fmm_net(c.*Addr);
    // The size of the full record is passed, not the caller's. With the 120 bytes of an IPv4
    // break, the full printer would copy 120 of 144 bytes and show the manager, both types, the
    // event and the status as zero. The record is a local, valid until the printer returns.
    return Full(&f, sizeof(f));
}

} // namespace

orv_status_t orv_logsift_lib_fmm_output_cb(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_cb_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    orv_logsift_printf(" ~M cb ~lu state %s/~u obj ~I exp ~T type %s/~u", &r.mgr_id, r.cb_id,
                       orv_logsift_fmm_cb_state(r.state), r.state, &obj, &r.expiration_time,
                       orv_logsift_fmm_cb_type(r.current_cb_type), r.current_cb_type);
    // The desired type is shown only when it differs from the current one, so a line without this
    // part means that the two are equal.
    if (r.desired_cb_type != r.current_cb_type)
        orv_logsift_printf(" (desired type %s/~u)", orv_logsift_fmm_cb_type(r.desired_cb_type), r.desired_cb_type);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_cb_break(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_cb_break_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.t.obj);
    // The two types and the event are printed as text without their numbers. The manager, object
    // and status come from the shared tail, so this reads the same for an expanded compact record.
    orv_logsift_printf(" ~M obj ~I break %s->%s/%s", &r.t.mgr_id, &obj, orv_logsift_fmm_cb_type(r.t.old_type),
                       orv_logsift_fmm_cb_type(r.t.new_type), orv_logsift_fmm_cb_event(r.t.cb_event));
    // With id 0 the version, the id and the address are left out together, even if break_version
    // is set.
    if (r.id != 0)
        orv_logsift_printf(" v~u cb ~lu cli ~N", r.break_version, r.id, &r.cli_addr);
    if (r.max_break_version != 0)
        orv_logsift_printf(" (max_break_version ~u)", r.max_break_version);
    return orv_logsift_fmm_tail(r.t.status);
}

orv_status_t orv_logsift_lib_fmm_output_cb_break_ipv4(const void *rec, orv_uint32_t size)
{
    using C = orv_fmm_tracerec_cb_break_ipv4_s;
    // The template arguments name the record, its address field, the function that copies the
    // shared fields, and the printer. A wrong pairing of record and address field fails to
    // compile.
    return orv_logsift_fmm_compact<C, &C::cli_addr_ipv4, orv_logsift_fmm_break_of<C>,
                                   orv_logsift_lib_fmm_output_cb_break>(rec, size);
}

orv_status_t orv_logsift_lib_fmm_output_cb_break_ipv6(const void *rec, orv_uint32_t size)
{
    using C = orv_fmm_tracerec_cb_break_ipv6_s;
    // Takes the same path as the IPv4 form; the type of the address field selects the other
    // widening overload.
    return orv_logsift_fmm_compact<C, &C::cli_addr_ipv6, orv_logsift_fmm_break_of<C>,
                                   orv_logsift_lib_fmm_output_cb_break>(rec, size);
}

orv_status_t orv_logsift_lib_fmm_output_cb_break_nocb(const void *rec, orv_uint32_t size)
{
    auto c = orv_logsift_fmm_copy<orv_fmm_tracerec_cb_break_nocb_s>(rec, size);
    // Expanded by hand, since there is no address to widen. max_break_version stays 0, so the full
    // printer leaves its part out. A nonzero id would still print the client part, with the zeroed
    // address.
    auto f = orv_logsift_fmm_full<orv_fmm_tracerec_cb_break_s>(c.hdr);
    f.id = c.id;
    f.break_version = c.break_version;
    f.t = c.t;
    return orv_logsift_lib_fmm_output_cb_break(&f, sizeof(f));
}

orv_status_t orv_logsift_lib_fmm_output_cb_cli(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_cb_cli_s>(rec, size);
    // The state is printed as text and number; ~hu matches its 16 bits.
    orv_logsift_printf(" ~M client ~N state %s/~hu", &r.mgr_id, &r.cli_addr, orv_logsift_fmm_cli_state(r.cli_state),
                       r.cli_state);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_cb_cli_ipv4(const void *rec, orv_uint32_t size)
{
    using C = orv_fmm_tracerec_cb_cli_ipv4_s;
    return orv_logsift_fmm_compact<C, &C::cli_addr_ipv4, orv_logsift_fmm_cli_of<C>,
                                   orv_logsift_lib_fmm_output_cb_cli>(rec, size);
}

orv_status_t orv_logsift_lib_fmm_output_cb_cli_ipv6(const void *rec, orv_uint32_t size)
{
    using C = orv_fmm_tracerec_cb_cli_ipv6_s;
    return orv_logsift_fmm_compact<C, &C::cli_addr_ipv6, orv_logsift_fmm_cli_of<C>,
                                   orv_logsift_lib_fmm_output_cb_cli>(rec, size);
}

orv_status_t orv_logsift_lib_fmm_output_cb_cli_noaddr(const void *rec, orv_uint32_t size)
{
    // No address needs widening here, so the shared copy step is called directly and the address
    // reaches the full printer as zeroes.
    auto f = orv_logsift_fmm_cli_of(orv_logsift_fmm_copy<orv_fmm_tracerec_cb_cli_noaddr_s>(rec, size));
    return orv_logsift_lib_fmm_output_cb_cli(&f, sizeof(f));
}

orv_status_t orv_logsift_lib_fmm_output_cb_mgr(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_cb_mgr_s>(rec, size);
    orv_logsift_printf(" ~M cb_mgr state %s/~u", &r.mgr_id, orv_logsift_fmm_cb_mgr_state(r.state), r.state);
    // Each flag adds its own marker when nonzero, so none, one or several can appear between the
    // state and the status.
    if (r.awol_alt_dispatch_enqueued)
        orv_logsift_printf(" [awol-dispatched]");
    if (r.recovery_active)
        orv_logsift_printf(" [recovery active]");
    if (r.recovery_queued)
        orv_logsift_printf(" [recovery queued]");
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_cb_obj(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_cb_obj_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    orv_logsift_printf(" ~M (obj ~I)", &r.mgr_id, &obj);
    // The change is printed only when the types differ. Equal types leave just the object, and the
    // type itself is then not visible in the line.
    if (r.old_cb_type != r.new_cb_type)
        orv_logsift_printf(" %s->%s", orv_logsift_fmm_cb_type(r.old_cb_type), orv_logsift_fmm_cb_type(r.new_cb_type));
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_cb_quiesce_rock_info(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_cb_quiesce_rock_info_s>(rec, size);
    orv_logsift_printf(" event %s ", orv_logsift_fmm_cb_event(r.cb_event));
    // The object part appears when either the device or the group is set. Group 0 on a nonzero
    // device is therefore still printed, and an item with both zero shows no object.
    if (r.dev != 0 || r.grp != 0) {
        // The initializer follows the triple's field order: device, group, padding, object. The
        // object number is 0 because the record has none.
        orv_fmm_triple_t t = {r.dev, r.grp, 0, 0};
        obj_t obj = orv_logsift_fmm_obj(t);
        orv_logsift_printf(" (obj ~I)", &obj);
    }
    orv_logsift_printf(" mgr=~M item_count=~u break_time=~T", &r.mgr_id, r.item_count, &r.break_time);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_cb_reclaim(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_cb_reclaim_s>(rec, size);
    // The two percentages are printed as bare numbers, without a percent sign.
    orv_logsift_printf(" bytes_max=~lu bytes_used=~lu softmax=~u threshold=~u", r.pool_bytes_max, r.pool_bytes_used,
                       r.pool_softmax_percent, r.pool_threshold_percent);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_cb_reclaim_goal(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_cb_reclaim_goal_s>(rec, size);
    // goal and found are signed and use ~d. This layout has no status, so the format ends the line
    // itself and the tail helper is not called.
    orv_logsift_printf(" bytes_max=~lu bytes_used=~lu softmax=~u threshold=~u goal=~d found=~d\n", r.pool_bytes_max,
                       r.pool_bytes_used, r.pool_softmax_percent, r.pool_threshold_percent, r.goal, r.found);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_cb_reclaim_cli(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_cb_reclaim_cli_s>(rec, size);
    // Prints the client state like the client record does, then the time of the last request and
    // the two counts. Both short-address layouts end up here after being expanded.
    orv_logsift_printf(" ~M client ~N state %s/~hu last_asked=~T cbs=~u requesting=~u", &r.mgr_id, &r.cli_addr,
                       orv_logsift_fmm_cli_state(r.cli_state), r.cli_state, &r.last_reclaim_request_time,
                       r.num_callbacks, r.reclaims_requested);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_cb_reclaim_cli_ipv4(const void *rec, orv_uint32_t size)
{
    using C = orv_fmm_tracerec_cb_reclaim_cli_ipv4_s;
    // The copy step must be the reclaim one: it carries the time and the counts that the plain
    // client record does not have.
    return orv_logsift_fmm_compact<C, &C::cli_addr_ipv4, orv_logsift_fmm_reclaim_cli_of<C>,
                                   orv_logsift_lib_fmm_output_cb_reclaim_cli>(rec, size);
}

orv_status_t orv_logsift_lib_fmm_output_cb_reclaim_cli_ipv6(const void *rec, orv_uint32_t size)
{
    using C = orv_fmm_tracerec_cb_reclaim_cli_ipv6_s;
    return orv_logsift_fmm_compact<C, &C::cli_addr_ipv6, orv_logsift_fmm_reclaim_cli_of<C>,
                                   orv_logsift_lib_fmm_output_cb_reclaim_cli>(rec, size);
}

orv_status_t orv_logsift_lib_fmm_output_obj_cb(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_cb_s>(rec, size);
    obj_t obj1 = orv_logsift_fmm_obj(r.obj1);
    orv_logsift_printf(" ~M obj1=~I obj1_cb=~lu obj1_cb_type=%s", &r.mgr_id, &obj1, r.obj1_cb_id,
                       orv_logsift_fmm_cb_type(r.obj1_cb_type));
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_obj_cb_name(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_cb_name_s>(rec, size);
    // The name is ended in the local copy before it is printed, because a full 512-byte field has
    // no terminator of its own and ~s would run on into the status.
    orv_logsift_fmm_name_end(r.name);
    obj_t obj1 = orv_logsift_fmm_obj(r.obj1);
    orv_logsift_printf(" ~M obj1=~I obj1_cb=~lu obj1_cb_type=%s name=\"~s\"", &r.mgr_id, &obj1, r.obj1_cb_id,
                       orv_logsift_fmm_cb_type(r.obj1_cb_type), r.name);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_obj_cb_2(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_cb_2_s>(rec, size);
    // The two ids are separate locals because the single call below needs the addresses of both at
    // once.
    obj_t obj1 = orv_logsift_fmm_obj(r.obj1), obj2 = orv_logsift_fmm_obj(r.obj2);
    orv_logsift_printf(" ~M obj1=~I obj1_cb=~lu obj1_cb_type=%s obj2=~I obj2_cb=~lu obj2_cb_type=%s", &r.mgr_id, &obj1,
                       r.obj1_cb_id, orv_logsift_fmm_cb_type(r.obj1_cb_type), &obj2, r.obj2_cb_id,
                       orv_logsift_fmm_cb_type(r.obj2_cb_type));
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_obj_cb_2_name(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_cb_2_name_s>(rec, size);
    // The name is followed directly by the status in this struct too, so it has to be ended before
    // ~s reads it.
    orv_logsift_fmm_name_end(r.name);
    obj_t obj1 = orv_logsift_fmm_obj(r.obj1), obj2 = orv_logsift_fmm_obj(r.obj2);
    orv_logsift_printf(" ~M obj1=~I obj1_cb=~lu obj1_cb_type=%s obj2=~I obj2_cb=~lu obj2_cb_type=%s name=\"~s\"",
                       &r.mgr_id, &obj1, r.obj1_cb_id, orv_logsift_fmm_cb_type(r.obj1_cb_type), &obj2, r.obj2_cb_id,
                       orv_logsift_fmm_cb_type(r.obj2_cb_type), r.name);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_obj_cb_write(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_obj_cb_write_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    orv_logsift_printf(" ~M", &r.mgr_id);
    // The callback type is given as text and number, the object type as a number alone. Writes and
    // callbacks have separate ids, labelled to keep them apart.
    orv_logsift_printf(" ~I (obj_type ~u) (cb_type %s/~u) (write ~lu) (cb ~lu) (issue ~T) (exp ~T) (pub_exp ~T)", &obj,
                       r.obj_type, orv_logsift_fmm_cb_type(r.cb_type), r.cb_type, r.write_id, r.callback_id,
                       &r.issue_time, &r.expiration_time, &r.public_expiration_time);
    return orv_logsift_fmm_tail(r.status);
}

orv_status_t orv_logsift_lib_fmm_output_cancel_callback_args(const void *rec, orv_uint32_t size)
{
    /* the renew layout without its upgrade type */
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_renew_callback_args_s>(rec, size);
    // The 88-byte record fills the struct up to callback_id; the upgrade type stays zero and is
    // not printed, since a cancel has none.
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    orv_logsift_printf(" ~M obj=~I cb=~lu\n", &r.mgr_id, &obj, r.callback_id);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_renew_callback_args(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_renew_callback_args_s>(rec, size);
    obj_t obj = orv_logsift_fmm_obj(r.obj);
    // The same fields as in a cancel, with the requested upgrade type added as text.
    orv_logsift_printf(" ~M obj=~I cb=~lu upgrade_cb_type=%s\n", &r.mgr_id, &obj, r.callback_id,
                       orv_logsift_fmm_cb_type(r.upgrade_callback_type));
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_output_renew_callback_res(const void *rec, orv_uint32_t size)
{
    auto r = orv_logsift_fmm_copy<orv_fmm_tracerec_renew_callback_res_s>(rec, size);
    // The type is printed as number and then text in parentheses, the reverse of the "text/number"
    // form used in the callback record; flags is widened to fit ~lx.
    orv_logsift_printf(" ~M cb_type=~u(%s) cb_exp_time=~T flags=0x~lx", &r.mgr_id, r.callback_type,
                       orv_logsift_fmm_cb_type(r.callback_type), &r.cb_exp_time, (orv_uint64_t)r.flags);
    return orv_logsift_fmm_tail(r.status);
}
