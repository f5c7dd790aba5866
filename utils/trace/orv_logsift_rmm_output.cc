/*
 * The realm manager's record types: one printer per type, which writes the
 * rest of the record's line after its head and source position, the row
 * table that sizes and names the types, and the value printers that are
 * this decoder's alone (management events, failover flag words, VSM flags
 * and phases). logsift runs on one thread: the flag and phase texts live
 * in module buffers until the next call.
 */
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_unicode.h"
#include "common/orv_userquota.h"
#include "common/orv_volume.h"
#include "rm/common/orv_rm_common.h"
#include "rm/util/orv_rm_util_names.h"
#include "utils/trace/orv_logsift_rmm.h"
#include "utils/trace/orv_logsift_rmm_records.h"

// Joins the two halves of a database serial into one 64-bit number, hi in the upper 32 bits and lo
// in the lower. With hi = 2 and lo = 7 the result is 8589934599. The printers of types 54, 96, 98
// and 133 use it, so a serial reads as one decimal value in the output.
orv_uint64_t orv_rm_db_serial_uint64(const orv_rm_db_serial_t *serial)
{
    // The cast binds tighter than the shift, so hi is widened to 64 bits before it moves. A 32-bit
    // value shifted by 32 is undefined in C++, so a cast around the whole shift would come too
    // late.
    return (orv_uint64_t)serial->hi << 32 | serial->lo;
}

namespace {

/* Management events by id from 8450 (the slots between them unnamed). */
enum : orv_uint32_t { ORV_LOGSIFT_RMM_MGMT_FIRST = 8450, ORV_LOGSIFT_RMM_MGMT_SLOTS = 652 };

// Ties a name to its event id explicitly. The list built from these can have gaps, and its order
// has no effect on the table made from it.
struct orv_logsift_rmm_mgmt_event {
    orv_uint32_t id;
    const char *name;
};

// Each id has to lie from 8450 to 9101, the range the 652 slots cover. The slot table is filled at
// compile time, so an id outside that range stops the build; an event past 9101 needs a larger
// ORV_LOGSIFT_RMM_MGMT_SLOTS too. A repeated id is not caught: the later entry would replace the
// earlier name.
constexpr orv_logsift_rmm_mgmt_event orv_logsift_rmm_mgmt_events[] = {
    {8450, "BRICK_MIA_NOTIMER"},
    {8454, "BRICK_DISK_NEAR_FULL"},
    {8455, "BRICK_DISK_FULL"},
    {8458, "BRICK_OFFLINE"},
    {8459, "BRICK_NEEDS_REINIT"},
    {8460, "BRICK_MIA_TIMER"},
    {8461, "BRICK_DEAD"},
    {8465, "BRICK_REMOVED"},
    {8467, "BRICK_REG"},
    {8468, "BRICK_ONLINE"},
    {8469, "BRICK_MOVED"},
    {8470, "BRICK_NEEDS_UPGRADE"},
    {8471, "BRICK_FSCK"},
    {8473, "FILESYSTEM_NEARLY_FULL"},
    {8474, "FILESYSTEM_NO_LONGER_FULL"},
    {8475, "BRICK_DISK_NO_LONGER_FULL"},
    {8479, "BRICK_BAD_SERIAL"},
    {8501, "BRICKSET_ADDED_STORAGE"},
    {8502, "SHELF_BRICKSET_AFFINITY_CHANGED"},
    {8503, "BRICKSET_FULL"},
    {8508, "BRICKSET_NEAR_FULL"},
    {8509, "BRICKSET_SPARE_SPACE_LOW"},
    {8510, "BRICKSET_CREATED"},
    {8511, "BRICKSET_DELETED"},
    {8512, "BRICKSET_NO_LONGER_FULL"},
    {8513, "BRICKSET_IMBALANCE"},
    {8514, "BRICKSET_NOW_BALANCED"},
    {8527, "VOL_CORRUPT_OBJ_FOUND"},
    {8529, "VOL_PARITY_ERROR"},
    {8530, "VOL_STATE_UPDATE"},
    {8535, "FSRC_START"},
    {8537, "FSRC_END"},
    {8540, "FSRC_ERROR"},
    {8550, "RECON_RESERVE_NOT_ENOUGH_OSDS"},
    {8551, "RECON_RESERVE_NOT_ENOUGH_SPACE"},
    {8552, "RECON_START"},
    {8555, "RECON_RESERVE_SUCCESS"},
    {8558, "RECON_RESERVE_ENOUGH_OSDS"},
    {8560, "QUOTA_VIOLATION_HARD"},
    {8561, "QUOTA_VIOLATION_SOFT"},
    {8562, "QUOTA_BELOW_SOFT_LIMIT"},
    {8563, "QUOTA_BELOW_HARD_LIMIT"},
    {8569, "SNAPSHOT_CREATE_FAILED"},
    {8570, "SNAPSHOT_DELETE_FAILED"},
    {8575, "REALM_ONLINE"},
    {8576, "REALM_GOING_OFFLINE"},
    {8577, "REALM_OFFLINE"},
    {8578, "REALM_REBOOTING"},
    {8579, "REALM_POWERING_DOWN"},
    {8580, "REALM_LOCKED"},
    {8581, "REALM_LEASE_STOLEN"},
    {8582, "CLIENT_CLOCK_SKEW"},
    {8583, "REALM_REBOOT_FAILED"},
    {8584, "REALM_POWERDOWN_FAILED"},
    {8587, "BRICK_GENERIC_INFO"},
    {8588, "BRICK_GENERIC_WARN"},
    {8589, "BRICK_GENERIC_ERR"},
    {8611, "PM_EXCEPT_COND_REPORT"},
    {8650, "REALM_POLLING"},
    {8651, "REALM_POLLING_DONE"},
    {8656, "REALM_PAUSING"},
    {8657, "REALM_PAUSED"},
    {8658, "REALM_UPGRADE_QUIESCING"},
    {8659, "REALM_UPGRADE"},
    {8660, "ALIAS_REASSIGNMENT"},
    {8661, "ALIAS_ASSIGNED"},
    {8662, "ALIAS_FAILED"},
    {8663, "SERVICE_DELETED"},
    {8666, "VOLSERVICE_CHANGED"},
    {8667, "REALM_POWERED_DOWN"},
    {9050, "BRICK_LOW_BATTERY"},
    {9053, "BRICK_GOT_ADDRS"},
    {9062, "BRICK_CLOCK_SYNC"},
    {9067, "BRICK_NOT_READY"},
    {9068, "BRICK_ACTIVATED"},
    {9069, "BRICK_SECURE_ERASE"},
    {9070, "BRICK_BOOTING"},
    {9071, "BRICK_SHUTDOWN"},
    {9075, "BRICK_IMPAIRED"},
    {9080, "BRICK_DEACTIVATED"},
    {9100, "PM_DRAIN_BLADE_SUCCESS"},
    {9101, "PM_DRAIN_BLADE_FAILURE"},
};

// Wraps the array in a struct because a function, and so the lambda below, can return a struct by
// value but not a bare array.
struct orv_logsift_rmm_mgmt_slots {
    const char *name[ORV_LOGSIFT_RMM_MGMT_SLOTS];
};

// Spreads the sparse event list over a directly indexed table while compiling, so that a lookup at
// run time is a single index with no search.
constexpr orv_logsift_rmm_mgmt_slots orv_logsift_rmm_mgmt_table = [] {
    // The empty braces set every slot to nullptr, the mark by which the lookup tells an unnamed id
    // from a named one.
    orv_logsift_rmm_mgmt_slots t{};
    // Event 8454 goes to slot 4 and event 9101 to slot 651, which is the last.
    for (const orv_logsift_rmm_mgmt_event &e : orv_logsift_rmm_mgmt_events)
        t.name[e.id - ORV_LOGSIFT_RMM_MGMT_FIRST] = e.name;
    // The result is copied into the constexpr table, so nothing is left to initialise when the
    // program starts.
    return t;
}();

} // namespace

// Gives the name for an event id, or "?" when there is none. The result is never null and points
// to constant text, so it can go straight to %s and stays valid across calls. Types 50 to 55 print
// the number beside it, which keeps an unnamed event identifiable.
const char *orv_logsift_lib_rmm_trace_mgmt_event_id_string(orv_uint32_t event_id)
{
    orv_uint32_t slot = event_id - ORV_LOGSIFT_RMM_MGMT_FIRST; /* below the first wraps past the end */
    // The range test has to come first, since the second test indexes the table with slot. Id 8449
    // becomes slot 4294967295 and fails the first test; id 8451 passes it as slot 1 but finds
    // nullptr there. Both give "?".
    if (slot >= ORV_LOGSIFT_RMM_MGMT_SLOTS || orv_logsift_rmm_mgmt_table.name[slot] == nullptr)
        return "?";
    return orv_logsift_rmm_mgmt_table.name[slot];
}

namespace {

// The position in this list is the bit number: need_to_backup_enable is bit 0 and
// tried_failover_to_backup is bit 12. A name put in the middle would shift the meaning of all
// those after it.
const char *const orv_logsift_rmm_vsm_flag_names[] = {
    "need_to_backup_enable",    "need_to_start",
    "need_db_restart_flag",     "need_to_copy",
    "need_pri_inactive_copy",   "need_bck_inactive_copy",
    "need_to_caller_update",    "need_to_eval_update",
    "started_at_all",           "corrupt",
    "corrupt_fsonly",           "tried_corrupt",
    "tried_failover_to_backup",
};
// Counted from the list, so a name added there is picked up by the loop without another edit. With
// 13 names, bits 0x2000 and above have no name.
constexpr orv_uint32_t ORV_LOGSIFT_RMM_VSM_FLAGS = sizeof(orv_logsift_rmm_vsm_flag_names) / sizeof(const char *);

// Holds the text of the flag printer. With all 13 names, their commas and a leftover hex value the
// text stays under 300 characters, so the size leaves ample room for more names.
char orv_logsift_rmm_vsm_flags_buf[2048];
// Kept apart from the flag buffer because type 130 passes a phase text and a flag text to the same
// print call; with one buffer the two would overwrite each other.
char orv_logsift_rmm_phase_buf[128];

} // namespace

// Writes the value in hex and then, in brackets, the name of each set bit, with any bits that have
// no name gathered into one hex number at the end. For 0x200a the text is
// "0x200a(need_to_start,need_to_copy,0x2000)". A second call with non-zero flags overwrites the
// text the first one returned.
const char *vsmstate_vsm_flags_string(orv_uint32_t flags)
{
    // With no bits set there is nothing to list, so a constant is returned and the module buffer
    // keeps its earlier text.
    if (flags == 0)
        return "0(none)";
    char *buf = orv_logsift_rmm_vsm_flags_buf;
    const size_t size = sizeof(orv_logsift_rmm_vsm_flags_buf);
    // The whole value is written before the loop, because the loop clears bits from flags as it
    // names them.
    orv_sprintf(buf, size, "0x~x(", flags);
    // len marks the end of the text so far. It is measured with strlen after each write, so the
    // code does not rely on what orv_sprintf returns.
    size_t len = strlen(buf);
    // Stays empty until one name has been written, so no comma follows the opening bracket. If
    // only an unnamed bit is set, as in 0x4000, the text is "0x4000(0x4000)".
    const char *sep = "";
    for (orv_uint32_t bit = 0; bit < ORV_LOGSIFT_RMM_VSM_FLAGS; bit++) {
        if ((flags & (1u << bit)) == 0)
            continue;
        orv_sprintf(buf + len, size - len, "%s%s", sep, orv_logsift_rmm_vsm_flag_names[bit]);
        len += strlen(buf + len);
        // Removing each named bit leaves in flags exactly the bits that no name covers, which is
        // what the test after the loop looks at.
        flags &= ~(1u << bit);
        sep = ",";
    }
    // Bits beyond the name list are shown rather than dropped, so a record with flags unknown to
    // this table loses nothing in print.
    if (flags != 0) {
        orv_sprintf(buf + len, size - len, "%s0x~x", sep, flags);
        len += strlen(buf + len);
    }
    orv_sprintf(buf + len, size - len, ")");
    return buf;
}

// Writes the phase number followed by its name in brackets, such as "3(eval_vsmstate)". The number
// is kept even when the name is unknown, so 9 reads "9(?)". The text lives in the phase buffer and
// lasts until the next call.
const char *vsmstate_phase_string(orv_int32_t phase)
{
    // Indexed by phase number. Named phases start at 1, so entry 0 is a filler that keeps the rest
    // in their places.
    static const char *const names[] = {"?",         "stop", "eval_caller", "eval_vsmstate", "copy_inactive",
                                        "ds_create", "start"};
    // The count is cast to a signed type so that the comparison is between signed values, and the
    // sign is tested before phase is used as an index. Phase 6 gives "start", while -1, 0 and 7
    // all give "?".
    const char *name = phase > 0 && phase < (orv_int32_t)(sizeof(names) / sizeof(names[0])) ? names[phase] : "?";
    orv_sprintf(orv_logsift_rmm_phase_buf, sizeof(orv_logsift_rmm_phase_buf), "%d(%s)", phase, name);
    return orv_logsift_rmm_phase_buf;
}

namespace {

/* Type 30's words, one for each set bit of its flags, in bit order. */
const char *const orv_logsift_rmm_failover_words[] = {
    " any_active",
    " any_not_active",
    " logs_reachable",
    " may_run_on_okay_parent_mc",
    " may_run_on_okay_backup_mc",
    " any_active_on_okay_parent_mc",
    " any_not_active_on_okay_parent_mc",
    " any_active_on_okay_backup_mc",
    " any_not_active_on_okay_backup_mc",
    " any_have_backup_assigned",
    " in_failover_new_window",
};
// Comes to 11, so bits 0 to 10 of the type 30 flags have a word. Adding a word to the list extends
// the loop in that printer.
constexpr orv_uint32_t ORV_LOGSIFT_RMM_FAILOVER_WORDS =
    sizeof(orv_logsift_rmm_failover_words) / sizeof(orv_logsift_rmm_failover_words[0]);

/* After a text: the record's status, when it has one. */
orv_status_t orv_logsift_rmm_status_suffix(orv_status_t status)
{
    // A good status is left out to keep the line short, but the newline is written either way, so
    // text printed before this call must not end in one. The result is ORV_OK even for a record
    // that holds an error: its status is data to show, not the outcome of the printing.
    if (status != ORV_OK)
        orv_logsift_printf(" (status ~E)\n", status);
    else
        orv_logsift_printf("\n");
    return ORV_OK;
}

// Anything other than zero counts as yes, negative values included. Type 131 uses it for its three
// force fields.
const char *orv_logsift_rmm_yes_no(orv_int32_t value)
{
    return value != 0 ? "yes" : "no";
}

/* The compact address forms widened to a network address. */
orv_net_addr_t orv_logsift_rmm_addr_ipv4(const orv_net_addr_ipv4_t &a)
{
    orv_net_addr_t net;
    // The IPv4 form fills only part of the address, so the whole is zeroed first and no stray
    // stack bytes are left in the rest of it.
    memset(&net, 0, sizeof(net));
    // The type tag and the union member set on the next step belong together; a tag that named
    // another form would have the bytes read as the wrong kind of address.
    net.type = ORV_NET_ADDR_TYPE_IPV4;
    net.u.ipv4 = a;
    return net;
}

// Follows the same steps as the IPv4 version. Both return by value, so a caller that prints with
// ~N keeps the result in a local whose address it can pass.
orv_net_addr_t orv_logsift_rmm_addr_ipv6(const orv_net_addr_ipv6_t &a)
{
    orv_net_addr_t net;
    memset(&net, 0, sizeof(net));
    net.type = ORV_NET_ADDR_TYPE_IPV6;
    net.u.ipv6 = a;
    return net;
}

/* An identity of a type and a value: a manager identity holds the whole
 * 64-bit value, any other kind its low 32 bits as the 32-bit id. */
orv_identity_t orv_logsift_rmm_identity(orv_uint32_t type, orv_uint64_t value)
{
    orv_identity_t id;
    // Clears the part of the union that a 32-bit id would leave unset.
    memset(&id, 0, sizeof(id));
    id.type = type;
    // The type decides how much of value survives. 0x100000005 is kept whole as a manager
    // identity, but becomes 5 under any other type. Types 41 to 43 come through the second branch
    // with an unknown type and a value of 0.
    if (type == ORV_IDENTITY_TYPE_MGR_ID)
        id.u.mgr_id = value;
    else
        id.u.uid = (orv_uint32_t)value;
    return id;
}

// Declared early because the helper below calls it, while its definition stands further down among
// the printers in type order.
orv_status_t orv_logsift_lib_rmm_output_id_net(const void *rec);

/* The compact identity and address forms print as the full one. */
orv_status_t orv_logsift_rmm_as_id_net(const void *rec, const orv_identity_t &id, const orv_net_addr_t &net)
{
    // Builds a full type 32 record on the stack and gives it to that type's printer. Types 33 to
    // 43 all pass through here, so they share one line layout, and a change to the type 32 text
    // changes theirs as well.
    orv_rmm_trace_id_net_t full;
    memset(&full, 0, sizeof(full));
    // Copies the header from the very start of rec, so each record struct handed to this helper
    // has to begin with that same header.
    memcpy(&full.h, rec, sizeof(full.h));
    full.id = id;
    full.net = net;
    return orv_logsift_lib_rmm_output_id_net(&full);
}

// In these format strings % introduces plain C conversions and ~ the program's own. The arguments
// show which of them need an address: ~N, ~M, ~T, ~U, ~G, ~i and ~z are given a pointer to the
// field, while ~E, ~u, ~lu, ~x and ~lx are given the value. An argument of the wrong kind would be
// misread.
orv_status_t orv_logsift_lib_rmm_output_addr_alias(const void *rec)
{
    // The cast checks neither the type number nor the length. What makes it valid is the row in
    // the table at the end, which has to pair this function with the struct's own type number and
    // size; the same holds for the other printers.
    auto *r = static_cast<const orv_rmm_trace_addr_alias_t *>(rec);
    // The pointer from str() is used only inside the expression that creates the text object. A
    // temporary lasts until the end of its full expression, so it covers the print call; a pointer
    // saved to a local for later use would outlive it.
    orv_logsift_printf(" brick serial=%s addr=~N", orv_unicode_field_text(r->brick_serial).str(), &r->addr);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Labels the address ipv4_ip= where type 1 has addr=, so a text search over alias lines has to
// allow for both labels.
orv_status_t orv_logsift_lib_rmm_output_addr_alias_ipv4(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_addr_alias_ipv4_t *>(rec);
    // The widened address needs a name of its own because ~N takes its address.
    orv_net_addr_t a = orv_logsift_rmm_addr_ipv4(r->addr_ipv4);
    orv_logsift_printf(" brick serial=%s ipv4_ip=~N", orv_unicode_field_text(r->brick_serial).str(), &a);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The IPv6 counterpart of type 2, with the label ipv6_ip=. The row sizes are 104 bytes here and 88
// for IPv4, the 16 bytes between them being the longer address.
orv_status_t orv_logsift_lib_rmm_output_addr_alias_ipv6(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_addr_alias_ipv6_t *>(rec);
    orv_net_addr_t a = orv_logsift_rmm_addr_ipv6(r->addr_ipv6);
    orv_logsift_printf(" brick serial=%s ipv6_ip=~N", orv_unicode_field_text(r->brick_serial).str(), &a);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Each pair of numbers is the pri field followed by the sec field. The alias limits appear for
// both add and del, but num_aliases covers add alone. The cycle number is named through the brick
// type names, as in type 23.
orv_status_t orv_logsift_lib_rmm_output_addr_alias_max(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_addr_alias_max_t *>(rec);
    orv_logsift_printf(" cycle=~u(%s), sn=%s, max_aliases: add=~u,~u del=~u,~u, num_aliases=~u,~u\n", r->cycle,
                       orv_brick_type_to_string(r->cycle), orv_unicode_field_text(r->brick_serial).str(),
                       r->brick_maxaliases_pri_add, r->brick_maxaliases_sec_add, r->brick_maxaliases_pri_del,
                       r->brick_maxaliases_sec_del, r->brick_numaliases_pri_add, r->brick_numaliases_sec_add);
    return ORV_OK;
}

// Carries no brick serial, which makes the record 80 bytes instead of the 112 of type 1.
orv_status_t orv_logsift_lib_rmm_output_addr_alias_short(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_addr_alias_short_t *>(rec);
    orv_logsift_printf(" addr=~N", &r->addr);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Unlike type 2 it uses the plain addr= label, so types 5, 6 and 7 share one text layout whatever
// form the address was stored in.
orv_status_t orv_logsift_lib_rmm_output_addr_alias_ipv4_short(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_addr_alias_ipv4_short_t *>(rec);
    orv_net_addr_t a = orv_logsift_rmm_addr_ipv4(r->addr_ipv4);
    orv_logsift_printf(" addr=~N", &a);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The local copy is again needed only to give ~N a full address to point at.
orv_status_t orv_logsift_lib_rmm_output_addr_alias_ipv6_short(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_addr_alias_ipv6_short_t *>(rec);
    orv_net_addr_t a = orv_logsift_rmm_addr_ipv6(r->addr_ipv6);
    orv_logsift_printf(" addr=~N", &a);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The label is sn1 although there is one serial, which matches the first label of the two-serial
// types 10 and 11.
orv_status_t orv_logsift_lib_rmm_output_brick(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_brick_t *>(rec);
    orv_logsift_printf(" sn1=%s", orv_unicode_field_text(r->brick_serial1).str());
    return orv_logsift_rmm_status_suffix(r->status);
}

// Record types named _nostatus have no status field, so the printer ends the line itself and
// returns ORV_OK directly. This one takes 72 bytes against 80 for type 8.
orv_status_t orv_logsift_lib_rmm_output_brick_nostatus(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_brick_nostatus_t *>(rec);
    orv_logsift_printf(" sn1=%s\n", orv_unicode_field_text(r->brick_serial1).str());
    return ORV_OK;
}

// The format has no newline because the status helper adds it. A newline here would push a failed
// status onto a line of its own.
orv_status_t orv_logsift_lib_rmm_output_brick2(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_brick2_t *>(rec);
    orv_logsift_printf(" sn1=%s sn2=%s", orv_unicode_field_text(r->brick_serial1).str(),
                       orv_unicode_field_text(r->brick_serial2).str());
    return orv_logsift_rmm_status_suffix(r->status);
}

// The number after the two serials has no label. Since ~lu reads 64 bits, val1 has to keep that
// width.
orv_status_t orv_logsift_lib_rmm_output_brick2_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_brick2_val_t *>(rec);
    orv_logsift_printf(" sn1=%s sn2=%s ~lu", orv_unicode_field_text(r->brick_serial1).str(),
                       orv_unicode_field_text(r->brick_serial2).str(), r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// lease_length goes through ~T just like lease_granted_time, so both are passed by address even
// though one is a length and the other a point in time.
orv_status_t orv_logsift_lib_rmm_output_brick_grant_addr_args(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_brick_grant_addr_args_t *>(rec);
    orv_logsift_printf(" datasn=%s hwsn=%s brick_type=~u(%s) shelf_id=%s shelf_slot=~u primary_addr=~N lease_time=~T "
                       "lease_length=~T boot_state=0x~x grant_addr_flags=0x~x\n",
                       orv_unicode_field_text(r->dataserial).str(), orv_unicode_field_text(r->hwserial).str(),
                       r->brick_type, orv_brick_type_to_string(r->brick_type),
                       orv_unicode_field_text(r->shelf_id).str(), r->brick_shelf_slot_no, &r->primary_addr,
                       &r->lease_granted_time, &r->lease_length, r->boot_state, r->grant_addr_flags);
    return ORV_OK;
}

// Prints boot_state with ~lx after a cast, where type 12 prints its own with ~x. The two records
// are the same size, 200 bytes, but their layouts differ, so their printers cannot be swapped.
orv_status_t orv_logsift_lib_rmm_output_brick_lookup_args(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_brick_lookup_args_t *>(rec);
    // The casts on flags and boot_state make the arguments 64 bits wide, as ~lx expects, whatever
    // the width of the fields.
    orv_logsift_printf(" flags=0x~lx datasn=%s hwsn=%s brick_type=~u(%s) shelf_id=%s shelf_slot=~u boot_state=0x~lx "
                       "realm_id=~U dataserial_prev=%s\n",
                       (orv_uint64_t)r->flags, orv_unicode_field_text(r->dataserial).str(),
                       orv_unicode_field_text(r->hwserial).str(), r->brick_type,
                       orv_brick_type_to_string(r->brick_type), orv_unicode_field_text(r->shelf_id).str(),
                       r->shelf_slot, (orv_uint64_t)r->boot_state, &r->realm_id,
                       orv_unicode_field_text(r->dataserial_prev).str());
    return ORV_OK;
}

// The serial comes last and without a label, whereas types 15 to 17 put it first. Anything that
// picks fields by position has to treat this type apart.
orv_status_t orv_logsift_lib_rmm_output_brick_state_change(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_brick_state_change_t *>(rec);
    orv_logsift_printf(" old_state=~u(%s) new_state=~u(%s) %s\n", r->old_state, orv_brick_state_to_string(r->old_state),
                       r->new_state, orv_brick_state_to_string(r->new_state),
                       orv_unicode_field_text(r->dataserial).str());
    return ORV_OK;
}

// Shows the brick state by number and name, then the flags in hex and as names.
orv_status_t orv_logsift_lib_rmm_output_brick_state_flags(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_brick_state_flags_t *>(rec);
    // The flag text is written into a buffer owned by this call, so unlike the module buffers it
    // cannot be overwritten by another printer. It has to live until the print call below has
    // finished.
    char b1[192];
    orv_logsift_printf(" %s ~u(%s) 0x~lx(%s)\n", orv_unicode_field_text(r->dataserial).str(), r->brick_state,
                       orv_brick_state_to_string(r->brick_state), (orv_uint64_t)r->brick_flags,
                       orv_brick_flags_set_to_string(r->brick_flags, b1, sizeof(b1)));
    return ORV_OK;
}

// Here the number carries a val1= label; types 18 to 21 print theirs bare.
orv_status_t orv_logsift_lib_rmm_output_brick_state_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_brick_state_val_t *>(rec);
    orv_logsift_printf(" %s brick_state=~u(%s) val1=~lu\n", orv_unicode_field_text(r->dataserial).str(), r->brick_state,
                       orv_brick_state_to_string(r->brick_state), r->val1);
    return ORV_OK;
}

// Type 16 with a second value, 8 bytes longer at 96.
orv_status_t orv_logsift_lib_rmm_output_brick_state_val2(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_brick_state_val2_t *>(rec);
    orv_logsift_printf(" %s brick_state=~u(%s) val1=~lu val2=~lu\n", orv_unicode_field_text(r->dataserial).str(),
                       r->brick_state, orv_brick_state_to_string(r->brick_state), r->val1, r->val2);
    return ORV_OK;
}

// The value follows the serial with no label, and the status, when it is a failure, follows the
// value.
orv_status_t orv_logsift_lib_rmm_output_brick_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_brick_val_t *>(rec);
    orv_logsift_printf(" sn1=%s ~lu", orv_unicode_field_text(r->brick_serial1).str(), r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The text of type 18 without the status, so a type 18 line whose status is ORV_OK looks the same
// from this point on.
orv_status_t orv_logsift_lib_rmm_output_brick_val_nostatus(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_brick_val_nostatus_t *>(rec);
    orv_logsift_printf(" sn1=%s ~lu\n", orv_unicode_field_text(r->brick_serial1).str(), r->val1);
    return ORV_OK;
}

// The serial has no sn1= label here or in type 21, unlike types 18 and 19.
orv_status_t orv_logsift_lib_rmm_output_brick_val2(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_brick_val2_t *>(rec);
    orv_logsift_printf(" %s ~lu ~lu", orv_unicode_field_text(r->brick_serial).str(), r->val1, r->val2);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The three values are told apart only by position, so their order in the argument list is part of
// the output format.
orv_status_t orv_logsift_lib_rmm_output_brick_val3(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_brick_val3_t *>(rec);
    orv_logsift_printf(" %s ~lu ~lu ~lu", orv_unicode_field_text(r->brick_serial).str(), r->val1, r->val2, r->val3);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The quotes show where the key begins and ends, so an empty key appears as "" rather than as a
// blank line end.
orv_status_t orv_logsift_lib_rmm_output_configdb_key(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_configdb_key_t *>(rec);
    orv_logsift_printf(" \"%s\"\n", orv_unicode_field_text(r->configdb_key).str());
    return ORV_OK;
}

// The counts come in pri and sec pairs, first for add and then for delete, so "add=3,2" means
// add_pri is 3 and add_sec is 2.
orv_status_t orv_logsift_lib_rmm_output_count_valid_bricks(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_count_valid_bricks_t *>(rec);
    orv_logsift_printf(" valid bricks for both NICs: add=~u,~u, delete=~u,~u, cycle ~u(%s)\n", r->add_pri, r->add_sec,
                       r->del_pri, r->del_sec, r->cycle, orv_brick_type_to_string(r->cycle));
    return ORV_OK;
}

// The key's two parts are joined by a colon, the brickset number first and the manager id after
// it. A key in brickset 12 therefore starts with "12:".
orv_status_t orv_logsift_lib_rmm_output_datacc_key(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_datacc_key_t *>(rec);
    orv_logsift_printf(" datacc_key=~u:~M", r->datacc_key.brickset_id, &r->datacc_key.mgr_id);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Both statuses are printed even when one of them is ORV_OK, because the pair is the whole content
// of the record. For the same reason it does not use the status helper, which would hide a good
// status.
orv_status_t orv_logsift_lib_rmm_output_errmap(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_errmap_t *>(rec);
    orv_logsift_printf(" ~E -> ~E\n", r->status1, r->status2);
    return ORV_OK;
}

// The number stands next to the name, so an event type that the name function does not know can
// still be read.
orv_status_t orv_logsift_lib_rmm_output_event(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_event_t *>(rec);
    orv_logsift_printf(" ~u(%s)", r->event_type, orv_rm_common_orv_event_type_to_string(r->event_type));
    return orv_logsift_rmm_status_suffix(r->status);
}

// The context id is padded to 16 hex digits, so 0x2a appears as 0x000000000000002a. The fixed
// width lets the same id be found by a text search in the lines of types 27 and 28.
orv_status_t orv_logsift_lib_rmm_output_event_ctx(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_event_ctx_t *>(rec);
    orv_logsift_printf(" ~u(%s) ctx_id=0x~016lx", r->event_type, orv_rm_common_orv_event_type_to_string(r->event_type),
                       r->ctx_id);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Labels every field, because two events of the same kind stand on the line and would otherwise be
// hard to tell apart.
orv_status_t orv_logsift_lib_rmm_output_event_dup(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_event_dup_t *>(rec);
    orv_logsift_printf(" event1_type=~u(%s) event1_ctx_id=0x~016lx event2_type=~u(%s) event2_ctx_id=0x~016lx",
                       r->event1_type, orv_rm_common_orv_event_type_to_string(r->event1_type), r->event1_ctx_id,
                       r->event2_type, orv_rm_common_orv_event_type_to_string(r->event2_type), r->event2_ctx_id);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Two enumerations are shown, each with its own name function: the event type first, then the
// sweeper type.
orv_status_t orv_logsift_lib_rmm_output_event_sweeper_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_event_sweeper_val_t *>(rec);
    orv_logsift_printf(" ~u(%s) sweeper=~u(%s) val1=~lu", r->event_type,
                       orv_rm_common_orv_event_type_to_string(r->event_type), r->sweeper_type,
                       orv_rm_sweeper_type_to_string(r->sweeper_type), r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Writes the fixed fields, then one word for each flag bit that is set, then the newline. The line
// is built by several print calls, so nothing else may print between them.
orv_status_t orv_logsift_lib_rmm_output_failover_get_action(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_failover_get_action_t *>(rec);
    // The short labels are fed as follows: op from okay_parent_mc, ob from okay_backup_mc, all_pa
    // from all_parent_active and all_ba from all_backup_active.
    orv_logsift_printf(" ~M op=~M ob=~M any_have_backup_active_count=~u all_pa=~M all_ba=~M", &r->mgr_id,
                       &r->okay_parent_mc, &r->okay_backup_mc, r->any_have_backup_active_count, &r->all_parent_active,
                       &r->all_backup_active);
    // Each word begins with its own space, so no separator is needed. A value of 5 has bits 0 and
    // 2 set and prints " any_active logs_reachable". Bits above 10 print nothing, unlike the VSM
    // flags, where leftover bits are shown in hex.
    for (orv_uint32_t bit = 0; bit < ORV_LOGSIFT_RMM_FAILOVER_WORDS; bit++) {
        if (r->b & (1u << bit))
            orv_logsift_printf("%s", orv_logsift_rmm_failover_words[bit]);
    }
    // Ends the line even when no flag bit was set.
    orv_logsift_printf("\n");
    return ORV_OK;
}

// The group id is passed by address for ~G, and the status helper closes the line.
orv_status_t orv_logsift_lib_rmm_output_grp_id(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_grp_id_t *>(rec);
    orv_logsift_printf(" ~G", &r->grp_id);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Also prints the records built for types 33 to 43. In those only the header, the identity and the
// address are filled and the rest is zero, so a further field printed here would show as zero for
// them.
orv_status_t orv_logsift_lib_rmm_output_id_net(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_id_net_t *>(rec);
    orv_logsift_printf(" ~i ~N\n", &r->id, &r->net);
    return ORV_OK;
}

// The identity is stored in full and only the address is compact. The widened address is a
// temporary, which lasts until the helper has returned.
orv_status_t orv_logsift_lib_rmm_output_id_netipv4(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_id_netipv4_t *>(rec);
    return orv_logsift_rmm_as_id_net(r, r->id, orv_logsift_rmm_addr_ipv4(r->netipv4));
}

// Passes r itself as well as the two parts, since the helper takes the header from it.
orv_status_t orv_logsift_lib_rmm_output_id_netipv6(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_id_netipv6_t *>(rec);
    return orv_logsift_rmm_as_id_net(r, r->id, orv_logsift_rmm_addr_ipv6(r->netipv6));
}

// Stores the manager id as a bare 64-bit number instead of a full identity, which brings the
// record down from the 120 bytes of type 32 to 80. The identity is rebuilt here with its type.
orv_status_t orv_logsift_lib_rmm_output_idmgr_net(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_idmgr_net_t *>(rec);
    return orv_logsift_rmm_as_id_net(r, orv_logsift_rmm_identity(ORV_IDENTITY_TYPE_MGR_ID, r->idmgr), r->net);
}

// Both parts are compact here, so both are rebuilt. The row size is 56 bytes against 120 for type
// 32, yet the line has the same layout.
orv_status_t orv_logsift_lib_rmm_output_idmgr_netipv4(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_idmgr_netipv4_t *>(rec);
    return orv_logsift_rmm_as_id_net(r, orv_logsift_rmm_identity(ORV_IDENTITY_TYPE_MGR_ID, r->idmgr),
                                     orv_logsift_rmm_addr_ipv4(r->netipv4));
}

// Differs from type 36 only in the address form, whose 16 extra bytes give a row size of 72.
orv_status_t orv_logsift_lib_rmm_output_idmgr_netipv6(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_idmgr_netipv6_t *>(rec);
    return orv_logsift_rmm_as_id_net(r, orv_logsift_rmm_identity(ORV_IDENTITY_TYPE_MGR_ID, r->idmgr),
                                     orv_logsift_rmm_addr_ipv6(r->netipv6));
}

// The UID type sends the value through the 32-bit branch of the identity helper.
orv_status_t orv_logsift_lib_rmm_output_iduid_net(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_iduid_net_t *>(rec);
    return orv_logsift_rmm_as_id_net(r, orv_logsift_rmm_identity(ORV_IDENTITY_TYPE_UID, r->iduid), r->net);
}

// At 56 bytes this is the same size as type 36, so size alone cannot tell the two apart; the type
// number decides which kind of identity is rebuilt.
orv_status_t orv_logsift_lib_rmm_output_iduid_netipv4(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_iduid_netipv4_t *>(rec);
    return orv_logsift_rmm_as_id_net(r, orv_logsift_rmm_identity(ORV_IDENTITY_TYPE_UID, r->iduid),
                                     orv_logsift_rmm_addr_ipv4(r->netipv4));
}

// Shares its 72 bytes with type 37 in the same way, and again only the type number separates them.
orv_status_t orv_logsift_lib_rmm_output_iduid_netipv6(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_iduid_netipv6_t *>(rec);
    return orv_logsift_rmm_as_id_net(r, orv_logsift_rmm_identity(ORV_IDENTITY_TYPE_UID, r->iduid),
                                     orv_logsift_rmm_addr_ipv6(r->netipv6));
}

// The record holds no identity at all. One of unknown type and value 0 is made up so that the line
// keeps an identity column like the others.
orv_status_t orv_logsift_lib_rmm_output_idunk_net(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_idunk_net_t *>(rec);
    return orv_logsift_rmm_as_id_net(r, orv_logsift_rmm_identity(ORV_IDENTITY_TYPE_UNKNOWN, 0), r->net);
}

// The smallest of the address group at 48 bytes, since just the header and a compact address are
// stored.
orv_status_t orv_logsift_lib_rmm_output_idunk_netipv4(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_idunk_netipv4_t *>(rec);
    return orv_logsift_rmm_as_id_net(r, orv_logsift_rmm_identity(ORV_IDENTITY_TYPE_UNKNOWN, 0),
                                     orv_logsift_rmm_addr_ipv4(r->netipv4));
}

// Neither argument to the helper exists in the record as such: the identity is made up and the
// address is widened.
orv_status_t orv_logsift_lib_rmm_output_idunk_netipv6(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_idunk_netipv6_t *>(rec);
    return orv_logsift_rmm_as_id_net(r, orv_logsift_rmm_identity(ORV_IDENTITY_TYPE_UNKNOWN, 0),
                                     orv_logsift_rmm_addr_ipv6(r->netipv6));
}

// Each value is passed twice because it is printed in decimal and again in hex, so 255 reads
// "255(0xff)". A value added to the format needs two arguments.
orv_status_t orv_logsift_lib_rmm_output_id_mgr_val4(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_id_mgr_val4_t *>(rec);
    orv_logsift_printf(" id=~i mgr=~M val1=~lu(0x~lx) val2=~lu(0x~lx) val3=~lu(0x~lx) val4=~lu(0x~lx)", &r->identity,
                       &r->mgr_id, r->val1, r->val1, r->val2, r->val2, r->val3, r->val3, r->val4, r->val4);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Holds the identity as a type and a 64-bit value, which makes the record 104 bytes instead of
// 136. The text is the same as for type 44.
orv_status_t orv_logsift_lib_rmm_output_id_typeval_mgr_val4(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_id_typeval_mgr_val4_t *>(rec);
    // ~i takes a pointer, so the rebuilt identity is kept in a local until the line is printed.
    orv_identity_t id = orv_logsift_rmm_identity(r->id_type, r->id_typeval);
    orv_logsift_printf(" id=~i mgr=~M val1=~lu(0x~lx) val2=~lu(0x~lx) val3=~lu(0x~lx) val4=~lu(0x~lx)", &id, &r->mgr_id,
                       r->val1, r->val1, r->val2, r->val2, r->val3, r->val3, r->val4, r->val4);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Has no labels, in contrast to types 44 and 45, which mark the identity with id= and each value
// by name.
orv_status_t orv_logsift_lib_rmm_output_id_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_id_val_t *>(rec);
    orv_logsift_printf(" ~i ~lu(0x~lx)", &r->identity, r->val1, r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Prints exactly like type 46 but from a 72-byte record instead of one of 104 bytes, a saving of
// 32 bytes.
orv_status_t orv_logsift_lib_rmm_output_id_typeval_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_id_typeval_val_t *>(rec);
    orv_identity_t id = orv_logsift_rmm_identity(r->id_type, r->id_typeval);
    orv_logsift_printf(" ~i ~lu(0x~lx)", &id, r->val1, r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The two values each appear in decimal and hex, in the order val1, val2.
orv_status_t orv_logsift_lib_rmm_output_id_val2(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_id_val2_t *>(rec);
    orv_logsift_printf(" ~i ~lu(0x~lx) ~lu(0x~lx)", &r->identity, r->val1, r->val1, r->val2, r->val2);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The compact partner of type 48, 80 bytes against 112, with the same 32 bytes saved in the
// identity.
orv_status_t orv_logsift_lib_rmm_output_id_typeval_val2(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_id_typeval_val2_t *>(rec);
    orv_identity_t id = orv_logsift_rmm_identity(r->id_type, r->id_typeval);
    orv_logsift_printf(" ~i ~lu(0x~lx) ~lu(0x~lx)", &id, r->val1, r->val1, r->val2, r->val2);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Prints the event id in decimal, so the event for slot 9 reads "8459(BRICK_NEEDS_REINIT)". It is
// the only one of types 50 to 53 to print the id this way and to carry a status.
orv_status_t orv_logsift_lib_rmm_output_mgmt_event(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgmt_event_t *>(rec);
    orv_logsift_printf(" event_id=~u(%s) event_time=~T", r->event_id,
                       orv_logsift_lib_rmm_trace_mgmt_event_id_string(r->event_id), &r->event_time);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The event id is printed as eight hex digits with no 0x in front, so 8459 reads
// "0000210b(BRICK_NEEDS_REINIT)". A search by decimal id finds type 50 and 55 lines but not these.
orv_status_t orv_logsift_lib_rmm_output_mgmt_event_brick(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgmt_event_brick_t *>(rec);
    orv_logsift_printf(
        " event_id=~08x(%s) event_time=~T datasn=%s brick_type=~u(%s) shelf_serial=%s shelf_slot=~u net_addr=~N\n",
        r->event_id, orv_logsift_lib_rmm_trace_mgmt_event_id_string(r->event_id), &r->event_time,
        orv_unicode_field_text(r->datasn).str(), r->brick_type, orv_brick_type_to_string(r->brick_type),
        orv_unicode_field_text(r->shelf_serial).str(), r->shelf_slot, &r->net_addr);
    return ORV_OK;
}

// Repeats the type 51 text and adds brickset_id at the end, so a change to the shared fields has
// to be made in both printers to keep them alike.
orv_status_t orv_logsift_lib_rmm_output_mgmt_event_brick_brickset(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgmt_event_brick_brickset_t *>(rec);
    orv_logsift_printf(" event_id=~08x(%s) event_time=~T datasn=%s brick_type=~u(%s) shelf_serial=%s shelf_slot=~u "
                       "net_addr=~N brickset_id=~u\n",
                       r->event_id, orv_logsift_lib_rmm_trace_mgmt_event_id_string(r->event_id), &r->event_time,
                       orv_unicode_field_text(r->datasn).str(), r->brick_type, orv_brick_type_to_string(r->brick_type),
                       orv_unicode_field_text(r->shelf_serial).str(), r->shelf_slot, &r->net_addr, r->brickset_id);
    return ORV_OK;
}

// Uses the same hex form of the event id as types 51 and 52, but names only a brickset and a
// shelf.
orv_status_t orv_logsift_lib_rmm_output_mgmt_event_brickset_shelf(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgmt_event_brickset_shelf_t *>(rec);
    orv_logsift_printf(" event_id=~08x(%s) event_time=~T brickset_id=~u shelf_serial=%s\n", r->event_id,
                       orv_logsift_lib_rmm_trace_mgmt_event_id_string(r->event_id), &r->event_time, r->brickset_id,
                       orv_unicode_field_text(r->shelf_serial).str());
    return ORV_OK;
}

// Here the hex id does have a 0x prefix, so event 8666 reads "0x000021da(VOLSERVICE_CHANGED)". The
// serial is stored in two halves and joined before it is printed.
orv_status_t orv_logsift_lib_rmm_output_mgmt_event_volservice_changed(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgmt_event_volservice_changed_t *>(rec);
    orv_logsift_printf(" event_id=0x~08x(%s) event_time=~T service_id=~M new_primary_actual_hw_serial=%s "
                       "new_backup_actual_hw_serial=%s vsm_db_serial=~lu",
                       r->mgmt_event_id, orv_logsift_lib_rmm_trace_mgmt_event_id_string(r->mgmt_event_id),
                       &r->event_time, &r->service_id, orv_unicode_field_text(r->new_primary_actual_hw_serial).str(),
                       orv_unicode_field_text(r->new_backup_actual_hw_serial).str(),
                       orv_rm_db_serial_uint64(&r->vsm_db_serial));
    return orv_logsift_rmm_status_suffix(r->status);
}

// Shows the volume's state, its flags and its dynamic flags, each as a number with the matching
// names.
orv_status_t orv_logsift_lib_rmm_output_mgmt_event_volume(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgmt_event_volume_t *>(rec);
    // Two buffers are needed because both flag texts are made before the line is written. With a
    // single one, both brackets would show whichever text was made last.
    char b1[448];
    char b2[192];
    orv_logsift_printf(" event_id=~u(%s) event_time=~T volume_id=~u state=~u(%s) flags=0x~lx(%s) "
                       "dynamic_flags=0x~x(%s) brickset_id=~u\n",
                       r->event_id, orv_logsift_lib_rmm_trace_mgmt_event_id_string(r->event_id), &r->event_time,
                       r->vol_id, r->state, orv_volume_state_to_string(r->state), r->flags,
                       orv_volume_flags_set_to_string(r->flags, b1, sizeof(b1)), r->volume_dynamic_flags,
                       orv_volume_dynamic_flags_set_to_string(r->volume_dynamic_flags, b2, sizeof(b2)), r->set_id);
    return ORV_OK;
}

// The manager id comes first and has no label; the serial after it is labelled sn1.
orv_status_t orv_logsift_lib_rmm_output_mgr_brick(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_brick_t *>(rec);
    orv_logsift_printf(" ~M sn1=%s", &r->mgr_id, orv_unicode_field_text(r->brick_serial1).str());
    return orv_logsift_rmm_status_suffix(r->status);
}

// The field is called brick_serial here but still prints under the sn1= label, which keeps types
// 56, 57 and 58 alike in the output.
orv_status_t orv_logsift_lib_rmm_output_mgr_brick_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_brick_val_t *>(rec);
    orv_logsift_printf(" ~M sn1=%s val1=~lu", &r->mgr_id, orv_unicode_field_text(r->brick_serial).str(), r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// One more value than type 57, so 8 bytes more at 104.
orv_status_t orv_logsift_lib_rmm_output_mgr_brick_val2(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_brick_val2_t *>(rec);
    orv_logsift_printf(" ~M sn1=%s val1=~lu val2=~lu", &r->mgr_id, orv_unicode_field_text(r->brick_serial).str(),
                       r->val1, r->val2);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Type 25 with a manager id in front. Both statuses are shown, good or bad.
orv_status_t orv_logsift_lib_rmm_output_mgr_errmap(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_errmap_t *>(rec);
    orv_logsift_printf(" ~M ~E -> ~E\n", &r->mgr_id, r->status1, r->status2);
    return ORV_OK;
}

// In the names of types 63 to 72 the digit after mgrid counts the manager ids on the line; this is
// the plain form with one.
orv_status_t orv_logsift_lib_rmm_output_mgrid(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgrid_t *>(rec);
    orv_logsift_printf(" ~M", &r->mgr_id);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Leaves 48 bytes against 56 with a status, and finishes the line itself.
orv_status_t orv_logsift_lib_rmm_output_mgrid_nostatus(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgrid_nostatus_t *>(rec);
    orv_logsift_printf(" ~M\n", &r->mgr_id);
    return ORV_OK;
}

// The digits in the name count the fields: one manager id, two times and one value, the value
// being printed in decimal and hex.
orv_status_t orv_logsift_lib_rmm_output_mgrid1_time2_val1(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgrid1_time2_val1_t *>(rec);
    orv_logsift_printf(" ~M ~T ~T ~lu(0x~lx)", &r->mgr_id1, &r->time1, &r->time2, r->val1, r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The two ids carry no labels, so mgr_id1 and mgr_id2 can be told apart only by their order.
orv_status_t orv_logsift_lib_rmm_output_mgrid2(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgrid2_t *>(rec);
    orv_logsift_printf(" ~M ~M", &r->mgr_id1, &r->mgr_id2);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Matches the type 63 text for a good status, except that there was no status to look at.
orv_status_t orv_logsift_lib_rmm_output_mgrid2_nostatus(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgrid2_nostatus_t *>(rec);
    orv_logsift_printf(" ~M ~M\n", &r->mgr_id1, &r->mgr_id2);
    return ORV_OK;
}

// The time stands between the ids and the status and is passed by address for ~T.
orv_status_t orv_logsift_lib_rmm_output_mgrid2_timespec(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgrid2_timespec_t *>(rec);
    orv_logsift_printf(" ~M ~M ~T", &r->mgr_id1, &r->mgr_id2, &r->timespec1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Type 65 without the status, 64 bytes instead of 72.
orv_status_t orv_logsift_lib_rmm_output_mgrid2_timespec_nostatus(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgrid2_timespec_nostatus_t *>(rec);
    orv_logsift_printf(" ~M ~M ~T\n", &r->mgr_id1, &r->mgr_id2, &r->timespec1);
    return ORV_OK;
}

// Both ids come first and then both UUIDs, so the pairs are grouped by kind and not as id and UUID
// side by side.
orv_status_t orv_logsift_lib_rmm_output_mgrid2_uuid2_nostatus(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgrid2_uuid2_nostatus_t *>(rec);
    orv_logsift_printf(" ~M ~M ~U ~U\n", &r->mgr_id1, &r->mgr_id2, &r->uuid1, &r->uuid2);
    return ORV_OK;
}

// Labels its value val1=, while types 69 and 70 print theirs bare.
orv_status_t orv_logsift_lib_rmm_output_mgrid2_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgrid2_val_t *>(rec);
    orv_logsift_printf(" ~M ~M val1=~lu", &r->mgr_id1, &r->mgr_id2, r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// With no labels the second number on the line is val2, even when val1 is 0, because both are
// printed whatever they hold.
orv_status_t orv_logsift_lib_rmm_output_mgrid2_val2(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgrid2_val2_t *>(rec);
    orv_logsift_printf(" ~M ~M ~lu ~lu", &r->mgr_id1, &r->mgr_id2, r->val1, r->val2);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Has the layout of type 69 but supplies its own newline, as no status follows.
orv_status_t orv_logsift_lib_rmm_output_mgrid2_val2_nostatus(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgrid2_val2_nostatus_t *>(rec);
    orv_logsift_printf(" ~M ~M ~lu ~lu\n", &r->mgr_id1, &r->mgr_id2, r->val1, r->val2);
    return ORV_OK;
}

// The widest of this group with three manager ids, again in field order.
orv_status_t orv_logsift_lib_rmm_output_mgrid3(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgrid3_t *>(rec);
    orv_logsift_printf(" ~M ~M ~M", &r->mgr_id1, &r->mgr_id2, &r->mgr_id3);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Takes 64 bytes, the same as type 63, which has two ids and a status. The sizes agree although
// the contents do not, so the type number has to choose the printer.
orv_status_t orv_logsift_lib_rmm_output_mgrid3_nostatus(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgrid3_nostatus_t *>(rec);
    orv_logsift_printf(" ~M ~M ~M\n", &r->mgr_id1, &r->mgr_id2, &r->mgr_id3);
    return ORV_OK;
}

// The group id is padded to eight hex digits, as in types 74, 99 and 100, so one id can be
// followed across these lines by a text search.
orv_status_t orv_logsift_lib_rmm_output_mgrid_ogroup_reason(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgrid_ogroup_reason_t *>(rec);
    orv_logsift_printf(" ~M ogroup_id=0x~08x reason=~u(%s)", &r->mgr_id, r->ogroup_id, r->reason,
                       orv_rm_ogroup_reason_to_string(r->reason));
    return orv_logsift_rmm_status_suffix(r->status);
}

// Prints the reason by number and name just as type 73 does, without a status.
orv_status_t orv_logsift_lib_rmm_output_mgrid_ogroup_reason_nostatus(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgrid_ogroup_reason_nostatus_t *>(rec);
    orv_logsift_printf(" ~M ogroup_id=0x~08x reason=~u(%s)\n", &r->mgr_id, r->ogroup_id, r->reason,
                       orv_rm_ogroup_reason_to_string(r->reason));
    return ORV_OK;
}

// Has no status field although its name does not say so, so the printer ends the line itself.
orv_status_t orv_logsift_lib_rmm_output_mgrid_shelf_slot(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgrid_shelf_slot_t *>(rec);
    orv_logsift_printf(" ~M shelf=%s slot=~u\n", &r->mgr_id, orv_unicode_field_text(r->shelf_id).str(), r->shelf_slot);
    return ORV_OK;
}

// From here to type 90 the first id is the vsm field and the ones after it are the mc fields, all
// printed with ~M. Only their position tells them apart, so the order of the arguments matters.
orv_status_t orv_logsift_lib_rmm_output_mgr_mc(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_mc_t *>(rec);
    orv_logsift_printf(" ~M ~M", &r->vsm, &r->mc);
    return orv_logsift_rmm_status_suffix(r->status);
}

// One mc field more than type 76, 8 bytes longer at 72.
orv_status_t orv_logsift_lib_rmm_output_mgr_mc2(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_mc2_t *>(rec);
    orv_logsift_printf(" ~M ~M ~M", &r->vsm, &r->mc1, &r->mc2);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The three log locations stand in brackets to set them apart from the mc ids, which print in the
// same form. All three are always printed, used or not.
orv_status_t orv_logsift_lib_rmm_output_mgr_mc2_log_locations_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_mc2_log_locations_val_t *>(rec);
    orv_logsift_printf(" ~M ~M ~M (~M ~M ~M) val1=~lu", &r->vsm, &r->mc1, &r->mc2, &r->log_locations.loc[0],
                       &r->log_locations.loc[1], &r->log_locations.loc[2], r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Type 77 with a labelled value after the ids.
orv_status_t orv_logsift_lib_rmm_output_mgr_mc2_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_mc2_val_t *>(rec);
    orv_logsift_printf(" ~M ~M ~M val1=~lu", &r->vsm, &r->mc1, &r->mc2, r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Adds val2 to the type 79 line, and 8 bytes to its record.
orv_status_t orv_logsift_lib_rmm_output_mgr_mc2_val2(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_mc2_val2_t *>(rec);
    orv_logsift_printf(" ~M ~M ~M val1=~lu val2=~lu", &r->vsm, &r->mc1, &r->mc2, r->val1, r->val2);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Goes from two values to four; there is no type with two mc fields and three values.
orv_status_t orv_logsift_lib_rmm_output_mgr_mc2_val4(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_mc2_val4_t *>(rec);
    orv_logsift_printf(" ~M ~M ~M val1=~lu val2=~lu val3=~lu val4=~lu", &r->vsm, &r->mc1, &r->mc2, r->val1, r->val2,
                       r->val3, r->val4);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Four ids in all: the vsm and then three mc fields.
orv_status_t orv_logsift_lib_rmm_output_mgr_mc3(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_mc3_t *>(rec);
    orv_logsift_printf(" ~M ~M ~M ~M", &r->vsm, &r->mc1, &r->mc2, &r->mc3);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The val1= label also marks the end of the run of ids, which helps when lines with different
// numbers of ids are compared.
orv_status_t orv_logsift_lib_rmm_output_mgr_mc3_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_mc3_val_t *>(rec);
    orv_logsift_printf(" ~M ~M ~M ~M val1=~lu", &r->vsm, &r->mc1, &r->mc2, &r->mc3, r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// At 96 bytes it is the same size as type 85, which has one id more and one value less.
orv_status_t orv_logsift_lib_rmm_output_mgr_mc3_val2(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_mc3_val2_t *>(rec);
    orv_logsift_printf(" ~M ~M ~M ~M val1=~lu val2=~lu", &r->vsm, &r->mc1, &r->mc2, &r->mc3, r->val1, r->val2);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Five ids in a row, the longest run without brackets among these types.
orv_status_t orv_logsift_lib_rmm_output_mgr_mc4_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_mc4_val_t *>(rec);
    orv_logsift_printf(" ~M ~M ~M ~M ~M val1=~lu", &r->vsm, &r->mc1, &r->mc2, &r->mc3, &r->mc4, r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Has one mc field in front of the brackets where type 78 has two, which makes it 8 bytes shorter
// at 96.
orv_status_t orv_logsift_lib_rmm_output_mgr_mc_log_locations_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_mc_log_locations_val_t *>(rec);
    orv_logsift_printf(" ~M ~M (~M ~M ~M) val1=~lu", &r->vsm, &r->mc1, &r->log_locations.loc[0],
                       &r->log_locations.loc[1], &r->log_locations.loc[2], r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Type 86 with a second value. At 104 bytes it is as long as type 78, but the fields lie
// differently.
orv_status_t orv_logsift_lib_rmm_output_mgr_mc_log_locations_val2(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_mc_log_locations_val2_t *>(rec);
    orv_logsift_printf(" ~M ~M (~M ~M ~M) val1=~lu val2=~lu", &r->vsm, &r->mc1, &r->log_locations.loc[0],
                       &r->log_locations.loc[1], &r->log_locations.loc[2], r->val1, r->val2);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The simplest form with a value: one vsm, one mc and val1.
orv_status_t orv_logsift_lib_rmm_output_mgr_mc_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_mc_val_t *>(rec);
    orv_logsift_printf(" ~M ~M val1=~lu", &r->vsm, &r->mc, r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Each added value in types 88, 89 and 90 lengthens the record by 8 bytes: 72, 80, 88.
orv_status_t orv_logsift_lib_rmm_output_mgr_mc_val2(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_mc_val2_t *>(rec);
    orv_logsift_printf(" ~M ~M val1=~lu val2=~lu", &r->vsm, &r->mc, r->val1, r->val2);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The values stay labelled, so a reader can pick out val3 without counting fields.
orv_status_t orv_logsift_lib_rmm_output_mgr_mc_val3(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_mc_val3_t *>(rec);
    orv_logsift_printf(" ~M ~M val1=~lu val2=~lu val3=~lu", &r->vsm, &r->mc, r->val1, r->val2, r->val3);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Types 91 to 95 mark the id with mgr=, unlike the mgrid and mgr_mc types, where it stands bare.
orv_status_t orv_logsift_lib_rmm_output_mgr_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_val_t *>(rec);
    orv_logsift_printf(" mgr=~M val1=~lu", &r->mgr_id, r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Adds val2, in decimal only, as are all values in this group.
orv_status_t orv_logsift_lib_rmm_output_mgr_val2(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_val2_t *>(rec);
    orv_logsift_printf(" mgr=~M val1=~lu val2=~lu", &r->mgr_id, r->val1, r->val2);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Without a status it takes 64 bytes, the same as type 91 with its one value and a status.
orv_status_t orv_logsift_lib_rmm_output_mgr_val2_nostatus(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_val2_nostatus_t *>(rec);
    orv_logsift_printf(" mgr=~M val1=~lu val2=~lu\n", &r->mgr_id, r->val1, r->val2);
    return ORV_OK;
}

// The status helper closes the line, so the format ends right after val3.
orv_status_t orv_logsift_lib_rmm_output_mgr_val3(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_val3_t *>(rec);
    orv_logsift_printf(" mgr=~M val1=~lu val2=~lu val3=~lu", &r->mgr_id, r->val1, r->val2, r->val3);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The longest of the mgr= group at 88 bytes.
orv_status_t orv_logsift_lib_rmm_output_mgr_val4(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_mgr_val4_t *>(rec);
    orv_logsift_printf(" mgr=~M val1=~lu val2=~lu val3=~lu val4=~lu", &r->mgr_id, r->val1, r->val2, r->val3, r->val4);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Prints four database serials, each joined from its two halves and preceded by the database name.
// The row for this type is called "nnbs", without the rmm_ prefix that the other rows have.
orv_status_t orv_logsift_lib_rmm_output_nnbs(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_nnbs_t *>(rec);
    orv_logsift_printf(" ~M brickdb ~lu bricksetdb ~lu userquotadb ~lu zombiedb ~lu", &r->mgr_id,
                       orv_rm_db_serial_uint64(&r->brickdb_serial), orv_rm_db_serial_uint64(&r->bricksetdb_serial),
                       orv_rm_db_serial_uint64(&r->userquotadb_serial), orv_rm_db_serial_uint64(&r->zombiedb_serial));
    return orv_logsift_rmm_status_suffix(r->status);
}

// Holds a group id and nothing else, with no status.
orv_status_t orv_logsift_lib_rmm_output_ogroup(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_ogroup_t *>(rec);
    orv_logsift_printf(" %08x\n", r->ogroup_id);
    return ORV_OK;
}

// Prints one entry of the object group database under its group id. reason and creation_reason
// appear as bare numbers, unlike types 73, 74, 99 and 100, which add the reason's name.
// snapshot_id is printed with ~T and so is passed by address.
orv_status_t orv_logsift_lib_rmm_output_ogroupdb_entry(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_ogroupdb_entry_t *>(rec);
    // Holds the names of the userquota flags for the print call. The state next to them needs no
    // buffer, since its name function takes just the value.
    char b1[100];
    orv_logsift_printf(" Group 0x~08x SM ~M brickset ~u reason ~u creation_reason ~u vol_id ~u snapshot_id ~T "
                       "userquota_flags ~lx(%s), userquota_state ~u(%s) userquota_mod_db_serial ~lu",
                       r->gid, &r->ogroupdb_entry.sm_mgr_id, r->ogroupdb_entry.ogroup_brickset_id,
                       r->ogroupdb_entry.reason, r->ogroupdb_entry.creation_reason, r->ogroupdb_entry.vol_id,
                       &r->ogroupdb_entry.snapshot_id, (orv_uint64_t)r->ogroupdb_entry.userquota_flags,
                       orv_userquota_flags_set_to_string(r->ogroupdb_entry.userquota_flags, b1, sizeof(b1)),
                       r->ogroupdb_entry.userquota_state,
                       orv_userquota_state_to_string(r->ogroupdb_entry.userquota_state),
                       orv_rm_db_serial_uint64(&r->ogroupdb_entry.userquota_mod_db_serial));
    return orv_logsift_rmm_status_suffix(r->status);
}

// Type 73 without the manager id, with the same labels and padding.
orv_status_t orv_logsift_lib_rmm_output_ogroup_reason(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_ogroup_reason_t *>(rec);
    orv_logsift_printf(" ogroup_id=0x~08x reason=~u(%s)", r->ogroup_id, r->reason,
                       orv_rm_ogroup_reason_to_string(r->reason));
    return orv_logsift_rmm_status_suffix(r->status);
}

// Type 99 without the status, 48 bytes instead of 56.
orv_status_t orv_logsift_lib_rmm_output_ogroup_reason_nostatus(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_ogroup_reason_nostatus_t *>(rec);
    orv_logsift_printf(" ogroup_id=0x~08x reason=~u(%s)\n", r->ogroup_id, r->reason,
                       orv_rm_ogroup_reason_to_string(r->reason));
    return ORV_OK;
}

// Carries no status, so the line ends with the client's time, passed by address for ~T.
orv_status_t orv_logsift_lib_rmm_output_realm_get_root_args(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_realm_get_root_args_t *>(rec);
    orv_logsift_printf(" remote_realm=\"~s\" client_current_time=~T\n", orv_unicode_field_text(r->remote_realm).str(),
                       &r->client_current_time);
    return ORV_OK;
}

// The shelf id stands without a label, where type 75 marks it with shelf=.
orv_status_t orv_logsift_lib_rmm_output_shelf(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_shelf_t *>(rec);
    orv_logsift_printf(" %s", orv_unicode_field_text(r->shelf_id).str());
    return orv_logsift_rmm_status_suffix(r->status);
}

// The value is put in brackets with its name, so it cannot be mistaken for part of the unlabelled
// shelf id.
orv_status_t orv_logsift_lib_rmm_output_shelf_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_shelf_val_t *>(rec);
    orv_logsift_printf(" %s (val1 ~lu)", orv_unicode_field_text(r->shelf_id).str(), r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Has nothing to print but the status, so a record with ORV_OK adds only the newline to the head
// of its line.
orv_status_t orv_logsift_lib_rmm_output_simple(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_simple_t *>(rec);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Ends the line without reading the record. The parameter stays because all printers have the same
// signature, which is what lets one table hold them. At 40 bytes this is the smallest row.
orv_status_t orv_logsift_lib_rmm_output_simple_nostatus(const void *rec)
{
    (void)rec;
    orv_logsift_printf("\n");
    return ORV_OK;
}

// Shows the sweeper type in the number and name form that type 29 also uses.
orv_status_t orv_logsift_lib_rmm_output_sweeper_type(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_sweeper_type_t *>(rec);
    orv_logsift_printf(" ~u(%s)", r->sweeper_type, orv_rm_sweeper_type_to_string(r->sweeper_type));
    return orv_logsift_rmm_status_suffix(r->status);
}

// The time has no label and follows the sweeper name directly.
orv_status_t orv_logsift_lib_rmm_output_sweeper_type_time1(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_sweeper_type_time1_t *>(rec);
    orv_logsift_printf(" ~u(%s) ~T", r->sweeper_type, orv_rm_sweeper_type_to_string(r->sweeper_type), &r->time1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Labels the value, so a number after the sweeper name cannot be taken for part of it.
orv_status_t orv_logsift_lib_rmm_output_sweeper_type_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_sweeper_type_val_t *>(rec);
    orv_logsift_printf(" ~u(%s) val1=~lu", r->sweeper_type, orv_rm_sweeper_type_to_string(r->sweeper_type), r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The field is tm1 here and in types 110 to 113, but time1 in types 62, 107 and 125; copying a
// printer between the groups means changing the name.
orv_status_t orv_logsift_lib_rmm_output_time1(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_time1_t *>(rec);
    orv_logsift_printf(" ~T", &r->tm1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// One time and one labelled value, 64 bytes.
orv_status_t orv_logsift_lib_rmm_output_time1_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_time1_val_t *>(rec);
    orv_logsift_printf(" ~T val1=~lu", &r->tm1, r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The second value adds 8 bytes, which gives 72.
orv_status_t orv_logsift_lib_rmm_output_time1_val2(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_time1_val2_t *>(rec);
    orv_logsift_printf(" ~T val1=~lu val2=~lu", &r->tm1, r->val1, r->val2);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Both times print alike and without labels, so their order is the only way to tell tm1 from tm2.
orv_status_t orv_logsift_lib_rmm_output_time2(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_time2_t *>(rec);
    orv_logsift_printf(" ~T ~T", &r->tm1, &r->tm2);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The times come before the values, and only the values are labelled.
orv_status_t orv_logsift_lib_rmm_output_time2_val2(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_time2_val2_t *>(rec);
    orv_logsift_printf(" ~T ~T val1=~lu val2=~lu", &r->tm1, &r->tm2, r->val1, r->val2);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Puts a space before the hex form, as in "val1=255 (0xff)", whereas the identity types 44 to 49
// write "255(0xff)". A pattern that has to match both must allow for the space.
orv_status_t orv_logsift_lib_rmm_output_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_val_t *>(rec);
    orv_logsift_printf(" val1=~lu (0x~lx)", r->val1, r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Each further value adds 8 bytes: types 114 to 117 take 56, 64, 72 and 80.
orv_status_t orv_logsift_lib_rmm_output_val2(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_val2_t *>(rec);
    orv_logsift_printf(" val1=~lu (0x~lx) val2=~lu (0x~lx)", r->val1, r->val1, r->val2, r->val2);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Six arguments serve three values, since each is given once for decimal and once for hex.
orv_status_t orv_logsift_lib_rmm_output_val3(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_val3_t *>(rec);
    orv_logsift_printf(" val1=~lu (0x~lx) val2=~lu (0x~lx) val3=~lu (0x~lx)", r->val1, r->val1, r->val2, r->val2,
                       r->val3, r->val3);
    return orv_logsift_rmm_status_suffix(r->status);
}

// The argument pairs have to stay next to each other, as the format reads each value's decimal and
// hex forms in turn.
orv_status_t orv_logsift_lib_rmm_output_val4(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_val4_t *>(rec);
    orv_logsift_printf(" val1=~lu (0x~lx) val2=~lu (0x~lx) val3=~lu (0x~lx) val4=~lu (0x~lx)", r->val1, r->val1,
                       r->val2, r->val2, r->val3, r->val3, r->val4, r->val4);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Repeats the type 117 format with a newline added, so the two have to be changed together to stay
// alike.
orv_status_t orv_logsift_lib_rmm_output_val4_nostatus(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_val4_nostatus_t *>(rec);
    orv_logsift_printf(" val1=~lu (0x~lx) val2=~lu (0x~lx) val3=~lu (0x~lx) val4=~lu (0x~lx)\n", r->val1, r->val1,
                       r->val2, r->val2, r->val3, r->val3, r->val4, r->val4);
    return ORV_OK;
}

// Prints its values in decimal only, unlike types 114 to 118, so a flag word stored in one of them
// has to be converted by the reader.
orv_status_t orv_logsift_lib_rmm_output_val5(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_val5_t *>(rec);
    orv_logsift_printf(" val1=~lu val2=~lu val3=~lu val4=~lu val5=~lu", r->val1, r->val2, r->val3, r->val4, r->val5);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Gives the volume's state by name and its actions as a hex word with the action names in
// brackets.
orv_status_t orv_logsift_lib_rmm_output_volstate(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_volstate_t *>(rec);
    // Must stay alive until the print call ends, because the name function writes the action names
    // into it and the line then reads them from there.
    char b1[192];
    orv_logsift_printf(" vol_id=~u state=~u(%s) actions=0x~lx(%s)", r->vol_id, r->state,
                       orv_volume_state_to_string(r->state), r->actions,
                       orv_volume_actions_set_to_string(r->actions, b1, sizeof(b1)));
    return orv_logsift_rmm_status_suffix(r->status);
}

// Shows how one status was turned into another for a given volume, with both always printed.
orv_status_t orv_logsift_lib_rmm_output_volstate_one_errmap(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_volstate_one_errmap_t *>(rec);
    orv_logsift_printf(" vol_id=~u ~E -> ~E\n", r->vol_id, r->status1, r->status2);
    return ORV_OK;
}

// The volume number is labelled and the manager id after it is not. The record has no status.
orv_status_t orv_logsift_lib_rmm_output_volstate_one_mgr1(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_volstate_one_mgr1_t *>(rec);
    orv_logsift_printf(" vol_id=~u ~M\n", r->vol_id, &r->mgr_id1);
    return ORV_OK;
}

// Always writes the status, even ORV_OK, in place of the helper that would leave a good one out.
orv_status_t orv_logsift_lib_rmm_output_volstate_one_simple(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_volstate_one_simple_t *>(rec);
    orv_logsift_printf(" vol_id=~u (status ~E)\n", r->vol_id, r->status);
    return ORV_OK;
}

// Has the same 48-byte size as type 123, which does carry a status, so the type number alone tells
// the two records apart.
orv_status_t orv_logsift_lib_rmm_output_volstate_one_simple_nostatus(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_volstate_one_simple_nostatus_t *>(rec);
    orv_logsift_printf(" vol_id=~u\n", r->vol_id);
    return ORV_OK;
}

// The time is passed by address and the newline is part of the format, as no status follows.
orv_status_t orv_logsift_lib_rmm_output_volstate_one_time1(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_volstate_one_time1_t *>(rec);
    orv_logsift_printf(" vol_id=~u ~T\n", r->vol_id, &r->time1);
    return ORV_OK;
}

// The actions are printed with names, but update and update_flags_mask only in hex.
orv_status_t orv_logsift_lib_rmm_output_volstate_one_volume_update(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_volstate_one_volume_update_t *>(rec);
    char b1[192];
    orv_logsift_printf(" vol_id=~u state=~u(%s) actions=0x~lx(%s) update=0x~lx update_flags_mask=0x~lx\n", r->vol_id,
                       r->state, orv_volume_state_to_string(r->state), r->actions,
                       orv_volume_actions_set_to_string(r->actions, b1, sizeof(b1)), r->update, r->update_flags_mask);
    return ORV_OK;
}

// Puts a volume's old state and flags next to the new ones, so a change can be read from one line.
orv_status_t orv_logsift_lib_rmm_output_volume_incore_delta(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_volume_incore_delta_t *>(rec);
    // Old and new flags go through the same name function, and each needs a buffer of its own;
    // sharing one would make the old and new names look the same. The size is the one type 55 uses
    // for volume flags.
    char b1[448];
    char b2[448];
    orv_logsift_printf(" vol_id=~u old_state=~u(%s) old_flags=0x~lx(%s) new_state=~u(%s) new_flags=0x~lx(%s)\n",
                       r->vol_id, r->old_state, orv_volume_state_to_string(r->old_state), r->old_flags,
                       orv_volume_flags_set_to_string(r->old_flags, b1, sizeof(b1)), r->new_state,
                       orv_volume_state_to_string(r->new_state), r->new_flags,
                       orv_volume_flags_set_to_string(r->new_flags, b2, sizeof(b2)));
    return ORV_OK;
}

// Shows the state before and after the evaluation, and the actions that go with the new state.
orv_status_t orv_logsift_lib_rmm_output_volume_state_eval(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_volume_state_eval_t *>(rec);
    char b1[192];
    orv_logsift_printf(" vol_id=~u current_state=~u(%s) new_state=~u(%s) new_actions=0x~lx(%s)\n", r->vol_id,
                       r->current_state, orv_volume_state_to_string(r->current_state), r->new_state,
                       orv_volume_state_to_string(r->new_state), r->new_actions,
                       orv_volume_actions_set_to_string(r->new_actions, b1, sizeof(b1)));
    return ORV_OK;
}

// Prints the status bare and in every case, without the "(status ...)" wording the helper uses.
orv_status_t orv_logsift_lib_rmm_output_vsmdb(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_vsmdb_t *>(rec);
    orv_logsift_printf(" ~M ~E\n", &r->mgr_id, r->status);
    return ORV_OK;
}

// Puts a whole failover decision on one line. It calls both module-buffer functions in a single
// print, which works because each writes to its own buffer; calling either of them twice here
// would show its last text in both places.
orv_status_t orv_logsift_lib_rmm_output_vsmstate_choose_action(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_vsmstate_choose_action_t *>(rec);
    // The text begins with two spaces, as in type 131, where the other types use one. stop and bd
    // come from need_to_stop_mc and need_to_backup_disable_mc; pa, pm, ba and bm come from the
    // parent and backup pairs of the vsmdb fields.
    orv_logsift_printf("  ~M ~u phase=%s flags=%s stop=~M bd=~M state=~u(%s) pa=~M pm=~M ba=~M bm=~M", &r->mgr_id,
                       r->vsm_idx, vsmstate_phase_string(r->phase), vsmstate_vsm_flags_string(r->flags),
                       &r->need_to_stop_mc, &r->need_to_backup_disable_mc, r->vsmdb_state,
                       orv_rm_common_orv_rm_vsm_state_to_string(r->vsmdb_state), &r->vsmdb_parent_active,
                       &r->vsmdb_parent_mc, &r->vsmdb_backup_active, &r->vsmdb_backup_mc);
    // Written out here instead of using the status helper, because the label has to be
    // terminal_status.
    if (r->terminal_status != ORV_OK)
        orv_logsift_printf(" (terminal_status ~E)\n", r->terminal_status);
    else
        orv_logsift_printf("\n");
    return ORV_OK;
}

// Prints a VSM description together with one value and a status that belong to the record, not to
// the description.
orv_status_t orv_logsift_lib_rmm_output_vsmstate_desc_val(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_vsmstate_desc_val_t *>(rec);
    // A short name for the embedded description. It points into the record, so it is valid for as
    // long as rec is.
    const orv_rmm_vsmstate_vsm_desc_t *d = &r->desc;
    orv_logsift_printf(
        "  mgr_id=~M parent_active=~M parent_mc=~M backup_active=~M backup_mc=~M force_restart=%s force_stop=%s "
        "force_dirty_start=%s update=0x~x val1=~lu",
        &d->mgr_id, &d->parent_active, &d->parent_mc, &d->backup_active, &d->backup_mc,
        orv_logsift_rmm_yes_no(d->force_restart), orv_logsift_rmm_yes_no(d->force_stop),
        orv_logsift_rmm_yes_no(d->force_dirty_start), d->update, r->val1);
    return orv_logsift_rmm_status_suffix(r->status);
}

// Gives the number of manager ids that went with the call, but not the ids themselves. The cast on
// zombie_actions fits it to ~lx.
orv_status_t orv_logsift_lib_rmm_output_zombie_action_done_args(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_zombie_action_done_args_t *>(rec);
    char b1[64];
    orv_logsift_printf(" live_ogroup_id=0x~08x zombie_actions=0x~lx(%s) recon_failure_reason=~u(%s) mgr_ids_size=~u\n",
                       r->live_ogroup_id, (orv_uint64_t)r->zombie_actions,
                       orv_zombie_actions_set_to_string(r->zombie_actions, b1, sizeof(b1)), r->recon_failure_reason,
                       orv_zombie_recon_failure_reason_to_string(r->recon_failure_reason), r->mgr_ids_size);
    return ORV_OK;
}

// Prints the flags and the actions of one zombie, then the failure reason and the joined database
// serial.
orv_status_t orv_logsift_lib_rmm_output_zombie_details(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_zombie_details_t *>(rec);
    // One buffer for the flag names and one for the action names, as both are in use during the
    // same print call.
    char b1[64];
    char b2[64];
    orv_logsift_printf(
        " ~z zombie_flags=0x~lx(%s) zombie_actions=0x~lx(%s) recon_failure_reason=~u(%s) db_serial=~lu\n",
        &r->zombie_id, (orv_uint64_t)r->zombie_flags, orv_zombie_flags_set_to_string(r->zombie_flags, b1, sizeof(b1)),
        (orv_uint64_t)r->zombie_actions, orv_zombie_actions_set_to_string(r->zombie_actions, b2, sizeof(b2)),
        r->recon_failure_reason, orv_zombie_recon_failure_reason_to_string(r->recon_failure_reason),
        orv_rm_db_serial_uint64(&r->db_serial));
    return ORV_OK;
}

// Prints only the id, by address for ~z, and ends the line.
orv_status_t orv_logsift_lib_rmm_output_zombieid_nostatus(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_zombieid_nostatus_t *>(rec);
    orv_logsift_printf(" ~z\n", &r->zombie_id);
    return ORV_OK;
}

// The two values have no labels and add 16 bytes to the size of type 134, which gives 96.
orv_status_t orv_logsift_lib_rmm_output_zombieid_val2_nostatus(const void *rec)
{
    auto *r = static_cast<const orv_rmm_trace_zombieid_val2_nostatus_t *>(rec);
    orv_logsift_printf(" ~z ~lu ~lu\n", &r->zombie_id, r->val1, r->val2);
    return ORV_OK;
}
} // namespace

// Each row holds the type number, its name, the record size in bytes, the printer and a last
// member left empty here. Rows run from 1 to 135 without a gap, so type n stands at index n - 1;
// type 50 is at index 49. The final row is all zero and ends the list. A new type needs its
// struct, its printer, a row in number order and room in ORV_LOGSIFT_RMM_TYPES.
orv_logsift_lib_rmm_handler_t orv_logsift_lib_rmm_handlers[ORV_LOGSIFT_RMM_TYPES + 1] = {
    {1, "rmm_addr_alias", 112, orv_logsift_lib_rmm_output_addr_alias, {}},
    {2, "rmm_addr_alias_ipv4", 88, orv_logsift_lib_rmm_output_addr_alias_ipv4, {}},
    {3, "rmm_addr_alias_ipv6", 104, orv_logsift_lib_rmm_output_addr_alias_ipv6, {}},
    {4, "rmm_addr_alias_max", 104, orv_logsift_lib_rmm_output_addr_alias_max, {}},
    {5, "rmm_addr_alias_short", 80, orv_logsift_lib_rmm_output_addr_alias_short, {}},
    {6, "rmm_addr_alias_ipv4_short", 56, orv_logsift_lib_rmm_output_addr_alias_ipv4_short, {}},
    {7, "rmm_addr_alias_ipv6_short", 72, orv_logsift_lib_rmm_output_addr_alias_ipv6_short, {}},
    {8, "rmm_brick", 80, orv_logsift_lib_rmm_output_brick, {}},
    {9, "rmm_brick_nostatus", 72, orv_logsift_lib_rmm_output_brick_nostatus, {}},
    {10, "rmm_brick2", 112, orv_logsift_lib_rmm_output_brick2, {}},
    {11, "rmm_brick2_val", 120, orv_logsift_lib_rmm_output_brick2_val, {}},
    {12, "rmm_brick_grant_addr_args", 200, orv_logsift_lib_rmm_output_brick_grant_addr_args, {}},
    {13, "rmm_brick_lookup_args", 200, orv_logsift_lib_rmm_output_brick_lookup_args, {}},
    {14, "rmm_brick_state_change", 80, orv_logsift_lib_rmm_output_brick_state_change, {}},
    {15, "rmm_brick_state_flags", 80, orv_logsift_lib_rmm_output_brick_state_flags, {}},
    {16, "rmm_brick_state_val", 88, orv_logsift_lib_rmm_output_brick_state_val, {}},
    {17, "rmm_brick_state_val2", 96, orv_logsift_lib_rmm_output_brick_state_val2, {}},
    {18, "rmm_brick_val", 88, orv_logsift_lib_rmm_output_brick_val, {}},
    {19, "rmm_brick_val_nostatus", 80, orv_logsift_lib_rmm_output_brick_val_nostatus, {}},
    {20, "rmm_brick_val2", 96, orv_logsift_lib_rmm_output_brick_val2, {}},
    {21, "rmm_brick_val3", 104, orv_logsift_lib_rmm_output_brick_val3, {}},
    {22, "rmm_configdb_key", 72, orv_logsift_lib_rmm_output_configdb_key, {}},
    {23, "rmm_count_valid_bricks", 64, orv_logsift_lib_rmm_output_count_valid_bricks, {}},
    {24, "rmm_datacc_key", 64, orv_logsift_lib_rmm_output_datacc_key, {}},
    {25, "rmm_errmap", 48, orv_logsift_lib_rmm_output_errmap, {}},
    {26, "rmm_event", 48, orv_logsift_lib_rmm_output_event, {}},
    {27, "rmm_event_ctx", 64, orv_logsift_lib_rmm_output_event_ctx, {}},
    {28, "rmm_event_dup", 80, orv_logsift_lib_rmm_output_event_dup, {}},
    {29, "rmm_event_sweeper_val", 64, orv_logsift_lib_rmm_output_event_sweeper_val, {}},
    {30, "rmm_failover_get_action", 96, orv_logsift_lib_rmm_output_failover_get_action, {}},
    {31, "rmm_grp_id", 64, orv_logsift_lib_rmm_output_grp_id, {}},
    {32, "rmm_id_net", 120, orv_logsift_lib_rmm_output_id_net, {}},
    {33, "rmm_id_netipv4", 96, orv_logsift_lib_rmm_output_id_netipv4, {}},
    {34, "rmm_id_netipv6", 112, orv_logsift_lib_rmm_output_id_netipv6, {}},
    {35, "rmm_idmgr_net", 80, orv_logsift_lib_rmm_output_idmgr_net, {}},
    {36, "rmm_idmgr_netipv4", 56, orv_logsift_lib_rmm_output_idmgr_netipv4, {}},
    {37, "rmm_idmgr_netipv6", 72, orv_logsift_lib_rmm_output_idmgr_netipv6, {}},
    {38, "rmm_iduid_net", 80, orv_logsift_lib_rmm_output_iduid_net, {}},
    {39, "rmm_iduid_netipv4", 56, orv_logsift_lib_rmm_output_iduid_netipv4, {}},
    {40, "rmm_iduid_netipv6", 72, orv_logsift_lib_rmm_output_iduid_netipv6, {}},
    {41, "rmm_idunk_net", 72, orv_logsift_lib_rmm_output_idunk_net, {}},
    {42, "rmm_idunk_netipv4", 48, orv_logsift_lib_rmm_output_idunk_netipv4, {}},
    {43, "rmm_idunk_netipv6", 64, orv_logsift_lib_rmm_output_idunk_netipv6, {}},
    {44, "rmm_id_mgr_val4", 136, orv_logsift_lib_rmm_output_id_mgr_val4, {}},
    {45, "rmm_id_typeval_mgr_val4", 104, orv_logsift_lib_rmm_output_id_typeval_mgr_val4, {}},
    {46, "rmm_id_val", 104, orv_logsift_lib_rmm_output_id_val, {}},
    {47, "rmm_id_typeval_val", 72, orv_logsift_lib_rmm_output_id_typeval_val, {}},
    {48, "rmm_id_val2", 112, orv_logsift_lib_rmm_output_id_val2, {}},
    {49, "rmm_id_typeval_val2", 80, orv_logsift_lib_rmm_output_id_typeval_val2, {}},
    {50, "rmm_mgmt_event", 56, orv_logsift_lib_rmm_output_mgmt_event, {}},
    {51, "rmm_mgmt_event_brick", 160, orv_logsift_lib_rmm_output_mgmt_event_brick, {}},
    {52, "rmm_mgmt_event_brick_brickset", 168, orv_logsift_lib_rmm_output_mgmt_event_brick_brickset, {}},
    {53, "rmm_mgmt_event_brickset_shelf", 88, orv_logsift_lib_rmm_output_mgmt_event_brickset_shelf, {}},
    {54, "rmm_mgmt_event_volservice_changed", 144, orv_logsift_lib_rmm_output_mgmt_event_volservice_changed, {}},
    {55, "rmm_mgmt_event_volume", 80, orv_logsift_lib_rmm_output_mgmt_event_volume, {}},
    {56, "rmm_mgr_brick", 88, orv_logsift_lib_rmm_output_mgr_brick, {}},
    {57, "rmm_mgr_brick_val", 96, orv_logsift_lib_rmm_output_mgr_brick_val, {}},
    {58, "rmm_mgr_brick_val2", 104, orv_logsift_lib_rmm_output_mgr_brick_val2, {}},
    {59, "rmm_mgr_errmap", 56, orv_logsift_lib_rmm_output_mgr_errmap, {}},
    {60, "rmm_mgrid", 56, orv_logsift_lib_rmm_output_mgrid, {}},
    {61, "rmm_mgrid_nostatus", 48, orv_logsift_lib_rmm_output_mgrid_nostatus, {}},
    {62, "rmm_mgrid1_time2_val1", 80, orv_logsift_lib_rmm_output_mgrid1_time2_val1, {}},
    {63, "rmm_mgrid2", 64, orv_logsift_lib_rmm_output_mgrid2, {}},
    {64, "rmm_mgrid2_nostatus", 56, orv_logsift_lib_rmm_output_mgrid2_nostatus, {}},
    {65, "rmm_mgrid2_timespec", 72, orv_logsift_lib_rmm_output_mgrid2_timespec, {}},
    {66, "rmm_mgrid2_timespec_nostatus", 64, orv_logsift_lib_rmm_output_mgrid2_timespec_nostatus, {}},
    {67, "rmm_mgrid2_uuid2_nostatus", 88, orv_logsift_lib_rmm_output_mgrid2_uuid2_nostatus, {}},
    {68, "rmm_mgrid2_val", 72, orv_logsift_lib_rmm_output_mgrid2_val, {}},
    {69, "rmm_mgrid2_val2", 88, orv_logsift_lib_rmm_output_mgrid2_val2, {}},
    {70, "rmm_mgrid2_val2_nostatus", 80, orv_logsift_lib_rmm_output_mgrid2_val2_nostatus, {}},
    {71, "rmm_mgrid3", 72, orv_logsift_lib_rmm_output_mgrid3, {}},
    {72, "rmm_mgrid3_nostatus", 64, orv_logsift_lib_rmm_output_mgrid3_nostatus, {}},
    {73, "rmm_mgrid_ogroup_reason", 64, orv_logsift_lib_rmm_output_mgrid_ogroup_reason, {}},
    {74, "rmm_mgrid_ogroup_reason_nostatus", 56, orv_logsift_lib_rmm_output_mgrid_ogroup_reason_nostatus, {}},
    {75, "rmm_mgrid_shelf_slot", 88, orv_logsift_lib_rmm_output_mgrid_shelf_slot, {}},
    {76, "rmm_mgr_mc", 64, orv_logsift_lib_rmm_output_mgr_mc, {}},
    {77, "rmm_mgr_mc2", 72, orv_logsift_lib_rmm_output_mgr_mc2, {}},
    {78, "rmm_mgr_mc2_log_locations_val", 104, orv_logsift_lib_rmm_output_mgr_mc2_log_locations_val, {}},
    {79, "rmm_mgr_mc2_val", 80, orv_logsift_lib_rmm_output_mgr_mc2_val, {}},
    {80, "rmm_mgr_mc2_val2", 88, orv_logsift_lib_rmm_output_mgr_mc2_val2, {}},
    {81, "rmm_mgr_mc2_val4", 104, orv_logsift_lib_rmm_output_mgr_mc2_val4, {}},
    {82, "rmm_mgr_mc3", 80, orv_logsift_lib_rmm_output_mgr_mc3, {}},
    {83, "rmm_mgr_mc3_val", 88, orv_logsift_lib_rmm_output_mgr_mc3_val, {}},
    {84, "rmm_mgr_mc3_val2", 96, orv_logsift_lib_rmm_output_mgr_mc3_val2, {}},
    {85, "rmm_mgr_mc4_val", 96, orv_logsift_lib_rmm_output_mgr_mc4_val, {}},
    {86, "rmm_mgr_mc_log_locations_val", 96, orv_logsift_lib_rmm_output_mgr_mc_log_locations_val, {}},
    {87, "rmm_mgr_mc_log_locations_val2", 104, orv_logsift_lib_rmm_output_mgr_mc_log_locations_val2, {}},
    {88, "rmm_mgr_mc_val", 72, orv_logsift_lib_rmm_output_mgr_mc_val, {}},
    {89, "rmm_mgr_mc_val2", 80, orv_logsift_lib_rmm_output_mgr_mc_val2, {}},
    {90, "rmm_mgr_mc_val3", 88, orv_logsift_lib_rmm_output_mgr_mc_val3, {}},
    {91, "rmm_mgr_val", 64, orv_logsift_lib_rmm_output_mgr_val, {}},
    {92, "rmm_mgr_val2", 72, orv_logsift_lib_rmm_output_mgr_val2, {}},
    {93, "rmm_mgr_val2_nostatus", 64, orv_logsift_lib_rmm_output_mgr_val2_nostatus, {}},
    {94, "rmm_mgr_val3", 80, orv_logsift_lib_rmm_output_mgr_val3, {}},
    {95, "rmm_mgr_val4", 88, orv_logsift_lib_rmm_output_mgr_val4, {}},
    {96, "nnbs", 88, orv_logsift_lib_rmm_output_nnbs, {}},
    {97, "rmm_ogroup", 48, orv_logsift_lib_rmm_output_ogroup, {}},
    {98, "rmm_ogroupdb_entry", 128, orv_logsift_lib_rmm_output_ogroupdb_entry, {}},
    {99, "rmm_ogroup_reason", 56, orv_logsift_lib_rmm_output_ogroup_reason, {}},
    {100, "rmm_ogroup_reason_nostatus", 48, orv_logsift_lib_rmm_output_ogroup_reason_nostatus, {}},
    {101, "rmm_realm_get_root_args", 104, orv_logsift_lib_rmm_output_realm_get_root_args, {}},
    {102, "rmm_shelf", 80, orv_logsift_lib_rmm_output_shelf, {}},
    {103, "rmm_shelf_val", 88, orv_logsift_lib_rmm_output_shelf_val, {}},
    {104, "rmm_simple", 48, orv_logsift_lib_rmm_output_simple, {}},
    {105, "rmm_simple_nostatus", 40, orv_logsift_lib_rmm_output_simple_nostatus, {}},
    {106, "rmm_sweeper_type", 48, orv_logsift_lib_rmm_output_sweeper_type, {}},
    {107, "rmm_sweeper_type_time1", 56, orv_logsift_lib_rmm_output_sweeper_type_time1, {}},
    {108, "rmm_sweeper_type_val", 64, orv_logsift_lib_rmm_output_sweeper_type_val, {}},
    {109, "rmm_time1", 56, orv_logsift_lib_rmm_output_time1, {}},
    {110, "rmm_time1_val", 64, orv_logsift_lib_rmm_output_time1_val, {}},
    {111, "rmm_time1_val2", 72, orv_logsift_lib_rmm_output_time1_val2, {}},
    {112, "rmm_time2", 64, orv_logsift_lib_rmm_output_time2, {}},
    {113, "rmm_time2_val2", 80, orv_logsift_lib_rmm_output_time2_val2, {}},
    {114, "rmm_val", 56, orv_logsift_lib_rmm_output_val, {}},
    {115, "rmm_val2", 64, orv_logsift_lib_rmm_output_val2, {}},
    {116, "rmm_val3", 72, orv_logsift_lib_rmm_output_val3, {}},
    {117, "rmm_val4", 80, orv_logsift_lib_rmm_output_val4, {}},
    {118, "rmm_val4_nostatus", 72, orv_logsift_lib_rmm_output_val4_nostatus, {}},
    {119, "rmm_val5", 88, orv_logsift_lib_rmm_output_val5, {}},
    {120, "rmm_volstate", 64, orv_logsift_lib_rmm_output_volstate, {}},
    {121, "rmm_volstate_one_errmap", 56, orv_logsift_lib_rmm_output_volstate_one_errmap, {}},
    {122, "rmm_volstate_one_mgr1", 56, orv_logsift_lib_rmm_output_volstate_one_mgr1, {}},
    {123, "rmm_volstate_one_simple", 48, orv_logsift_lib_rmm_output_volstate_one_simple, {}},
    {124, "rmm_volstate_one_simple_nostatus", 48, orv_logsift_lib_rmm_output_volstate_one_simple_nostatus, {}},
    {125, "rmm_volstate_one_time1", 56, orv_logsift_lib_rmm_output_volstate_one_time1, {}},
    {126, "rmm_volstate_one_volume_update", 72, orv_logsift_lib_rmm_output_volstate_one_volume_update, {}},
    {127, "rmm_volume_incore_delta", 72, orv_logsift_lib_rmm_output_volume_incore_delta, {}},
    {128, "rmm_volume_state_eval", 64, orv_logsift_lib_rmm_output_volume_state_eval, {}},
    {129, "rmm_vsmdb", 56, orv_logsift_lib_rmm_output_vsmdb, {}},
    {130, "rmm_vsmstate_choose_action", 128, orv_logsift_lib_rmm_output_vsmstate_choose_action, {}},
    {131, "rmm_vsmstate_desc_val", 120, orv_logsift_lib_rmm_output_vsmstate_desc_val, {}},
    {132, "rmm_zombie_action_done_args", 56, orv_logsift_lib_rmm_output_zombie_action_done_args, {}},
    {133, "rmm_zombie_details", 96, orv_logsift_lib_rmm_output_zombie_details, {}},
    {134, "rmm_zombieid_nostatus", 80, orv_logsift_lib_rmm_output_zombieid_nostatus, {}},
    {135, "rmm_zombieid_val2_nostatus", 96, orv_logsift_lib_rmm_output_zombieid_val2_nostatus, {}},
    {},
};
// Stops the build if the type 12 record no longer fits the layout limit. At 200 bytes it shares
// the largest size in the table with type 13, so it stands in for the smaller ones. The check
// measures this struct alone, so a type that grows past 200 bytes has to be checked here as well.
static_assert(sizeof(orv_rmm_trace_brick_grant_addr_args_t) <= ORV_LOGSIFT_LAYOUT_MAX);
