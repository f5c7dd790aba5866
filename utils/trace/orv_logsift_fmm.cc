/*
 * Decoder of the file managers' trace records, registered twice: type 3
 * ("fmm") and type 55 ("fmm_aux") share every hook, table and printer and
 * print alike. Every record starts with a 48-byte head; the layout type
 * in its header's event field picks the printer and the record's size
 * (a text record, layout 127, is as long as its head's uniq says).
 */
#include "utils/trace/orv_logsift_fmm.h"

#include "common/orv_error.h"
#include "utils/trace/orv_logsift_fmm_names.h"

namespace {

// Prints file manager records by looking up the layout type in one table, which supplies the
// description, the size and the printer. The size hook frames a record, and the detailed hook
// prints the common head and then calls the layout's printer. The text layout is the exception in
// both: its length comes from the record, and its printer writes the head itself. The small
// functions near the end are shared by the layout printers and turn record fields into the forms
// the print formats take. No state is kept between records.
constexpr size_t kUniq = 32, kStrMgr = 48, kStrText = 56;

#define ORV_LOGSIFT_FMM_ROW(t, n, s, p) {t, "fmm_" #n, s, orv_logsift_lib_fmm_output_##p},
/* Layout types 1 to 139 in order, then the zero row; indexed directly. */
const orv_logsift_lib_fmm_handler_t orv_logsift_lib_fmm_handlers[ORV_LOGSIFT_FMM_LAYOUTS + 1] = {
    ORV_LOGSIFT_FMM_LAYOUT_LIST(ORV_LOGSIFT_FMM_ROW){0, nullptr, 0, nullptr},
};
#undef ORV_LOGSIFT_FMM_ROW

// Reads the first two bytes of the record, so the caller must have made sure that they are there.
orv_uint32_t orv_logsift_fmm_layout(const void *p) { return orv_logsift_get<orv_uint16_t>(p, 0); }

orv_status_t orv_logsift_lib_fmm_start(void) { return ORV_OK; }
orv_status_t orv_logsift_lib_fmm_stop(void) { return ORV_OK; }
const char *orv_logsift_lib_fmm_version(void) { return nullptr; }
// The head alone is enough to find the layout and, for a text record, its length, so the full size
// can be worked out from this many bytes.
orv_uint32_t orv_logsift_lib_fmm_min_size(orv_uint32_t) { return ORV_LOGSIFT_FMM_HDR_SIZE; }

orv_uint32_t orv_logsift_lib_fmm_struct_size(const void *p, orv_uint32_t size)
{
    if (size < ORV_LOGSIFT_FMM_HDR_SIZE) {
        orv_logsift_error("logsift_fmm: bad record size ~u at ~F\n", size);
        // A return of 0 means that no size could be determined. The same value is used for an
        // unknown layout and for an oversized text length.
        return 0;
    }
    orv_uint32_t type = orv_logsift_fmm_layout(p);
    const orv_logsift_lib_fmm_handler_t *h = orv_logsift_lib_fmm_handler_get(type);
    if (h == nullptr) {
        orv_logsift_warn("logsift_fmm: no handler for type ~u, record is invalid at ~F\n", type);
        return 0;
    }
    // For the other layouts the table's size is exact, and orv_logsift_lib_fmm_detailed later
    // insists on it.
    if (type != ORV_LOGSIFT_FMM_STR)
        return h->size;
    /* the text's terminator is the record's last byte: a length past 32
     * bits would put it outside the framed record */
    orv_uint64_t uniq = orv_logsift_get<orv_uint64_t>(p, kUniq);
    if (uniq > 0xFFFFFFFFu) {
        orv_logsift_warn("logsift_fmm: text record length 0x~lx too large at ~F\n", uniq);
        return 0;
    }
    return (orv_uint32_t)uniq;
}

orv_bool_t orv_logsift_lib_fmm_validate(const void *p, orv_uint32_t size)
{
    // Looks at the head size and the layout type only. The event code and the length of a text
    // record are not examined here.
    return size >= ORV_LOGSIFT_FMM_HDR_SIZE && orv_logsift_lib_fmm_handler_get(orv_logsift_fmm_layout(p)) != nullptr
               ? ORV_TRUE
               : ORV_FALSE;
}

orv_status_t orv_logsift_lib_fmm_summary(orv_logsift_summary_t *summary, const void *p, orv_uint32_t size)
{
    if (size < ORV_LOGSIFT_FMM_HDR_SIZE) {
        orv_logsift_error("logsift_fmm: bad record size ~u at ~F\n", size);
        return ORV_E_INVAL;
    }
    orv_uint32_t type = orv_logsift_fmm_layout(p);
    const orv_logsift_lib_fmm_handler_t *h = orv_logsift_lib_fmm_handler_get(type);
    if (h == nullptr) {
        orv_logsift_error("logsift_fmm: no handler for type ~u, record is invalid at ~F\n", type);
        return ORV_E_INVAL;
    }
    // Hands out the table's own string, which is constant and must not be freed.
    summary->description = h->summary_description;
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_detailed(const void *p, orv_uint32_t size)
{
    if (size < ORV_LOGSIFT_FMM_HDR_SIZE) {
        orv_logsift_error("logsift_fmm: bad record size ~u at ~F\n", size);
        return ORV_E_INVAL;
    }
    orv_uint32_t type = orv_logsift_fmm_layout(p);
    const orv_logsift_lib_fmm_handler_t *h = orv_logsift_lib_fmm_handler_get(type);
    if (h == nullptr) {
        orv_logsift_error("logsift_fmm: no handler for type ~u, record is invalid at %s:%d\n", type, ORV_FILE_LINE);
        return ORV_E_INVAL;
    }
    orv_fmm_tracerec_hdr_t hd = orv_logsift_fmm_copy<orv_fmm_tracerec_hdr_t>(p, size);
    orv_bool_t known = ORV_FALSE;
    // Gives a printable name even for an unknown code. The flag, not the name, tells the two cases
    // apart further down.
    const char *name = orv_logsift_lib_fmm_trace_ev_string(hd.event_code, &known);
    /* a text record prints its own head */
    if (type != ORV_LOGSIFT_FMM_STR) {
        orv_logsift_printf_header(p, "FMM", name, ORV_LOGSIFT_CTX_OWN);
        if (!known)
            orv_logsift_printf("(event_code 0x~x) ", hd.event_code);
        const char *sep = "";
        if (hd.line != 0) {
            orv_logsift_printf("(line ~u)", hd.line);
            sep = " ";
        }
        if (hd.uniq != 0)
            orv_logsift_printf("%s(fm_uniq 0x~016lx)", sep, hd.uniq);
        // The layout's printer takes its fields at fixed places, so a record of another size must
        // not reach it. The head has been printed by then, which shows which record was refused.
        // Text records skip this test, as their length varies.
        if (size != h->size) {
            orv_logsift_printf(" size_mismatch size=~u hndlr->size=~u\n", size, h->size);
            return ORV_E_INVAL;
        }
    }
    orv_status_t st = h->output(p, size);
    // An unknown event code does not stop the printing, since the layout type alone selects the
    // printer. The code is reported afterwards and does not alter the returned status.
    if (!known)
        orv_logsift_error("FMM: unknown trace code 0x~x\n", hd.event_code);
    if (st != ORV_OK)
        orv_logsift_error("FMM: trace code 0x~x handler %s rc ~E\n", hd.event_code, h->summary_description, st);
    return st;
}

// Sets what the two registrations have in common. Module name, event type and its text are left to
// the caller, and the accumulate and print_stats fields are not touched.
void orv_logsift_lib_fmm_fill(orv_logsift_event_handler_t *h)
{
    h->module_file_name = "utils/trace/orv_logsift_fmm";
    h->start = orv_logsift_lib_fmm_start;
    h->stop = orv_logsift_lib_fmm_stop;
    h->version = orv_logsift_lib_fmm_version;
    h->min = orv_logsift_lib_fmm_min_size;
    h->size = orv_logsift_lib_fmm_struct_size;
    h->validate = orv_logsift_lib_fmm_validate;
    h->summary = orv_logsift_lib_fmm_summary;
    h->detailed = orv_logsift_lib_fmm_detailed;
}

} // namespace

const orv_logsift_lib_fmm_handler_t *orv_logsift_lib_fmm_handler_get(orv_uint32_t type)
{
    // Types count from 1 and the table from 0, so type 127 is found at index 126. Type 0 and those
    // above the last layout give null, and the closing zero row is never handed out.
    return type >= 1 && type <= ORV_LOGSIFT_FMM_LAYOUTS ? &orv_logsift_lib_fmm_handlers[type - 1] : nullptr;
}

// Never returns null, so the result can go straight into a %s. The flag is written without a test,
// so known_p must point to a variable.
const char *orv_logsift_lib_fmm_trace_ev_string(orv_uint32_t tr_code, orv_bool_t *known_p)
{
    const char *name = orv_logsift_fmm_event_name(tr_code);
    *known_p = name != nullptr ? ORV_TRUE : ORV_FALSE;
    if (name != nullptr)
        return name;
    orv_logsift_error("logsift_fmm: unknown trace code ~u at %s:%d\n", tr_code, ORV_FILE_LINE);
    return "FMM_TRACE_UNKNOWN";
}

/* Layout 127: the head, the manager id and a text up to the record's end,
 * whose last byte stands for the terminator; printed from the framed size
 * alone. */
orv_status_t orv_logsift_lib_fmm_output_str(const void *rec, orv_uint32_t size)
{
    orv_logsift_printf_header(rec, "FMM", "STR", ORV_LOGSIFT_CTX_OWN);
    // The subtraction may wrap, and the cast turns that into a negative length: a size of 50 gives
    // -6 and is refused below, as is a size of exactly 56, which has no room for the terminator.
    orv_int32_t len = (orv_int32_t)(size - (orv_uint32_t)kStrText);
    if (len <= 0) {
        orv_logsift_printf(" bad len %d\n", len);
        return ORV_E_INVAL;
    }
    orv_mgr_id_t mgr = orv_logsift_get<orv_mgr_id_t>(rec, kStrMgr);
    const char *text = static_cast<const char *>(rec) + kStrText;
    // With size 62, len is 6: five characters and the terminator, so the last character is
    // text[4], that is text[len - 2]. A len of 1 is an empty text, and the first test keeps the
    // index from going below 0.
    orv_bool_t ends_line = len > 1 && text[len - 2] == '\n' ? ORV_TRUE : ORV_FALSE;
    // The precision limits the output to len - 1 characters, so printing ends within the record
    // even if its last byte is not zero.
    orv_logsift_printf("~M \"%.*s\"%s", &mgr, (int)(len - 1), text, ends_line ? "" : "\n");
    return ORV_OK;
}

/* ---- helpers of the printers ---- */

orv_stor_obj_id_t orv_logsift_fmm_obj(const orv_fmm_triple_t &t)
{
    orv_stor_obj_id_t id;
    // Clears the whole structure first, so that parts not set below, padding included, hold no
    // leftover stack bytes.
    memset(&id, 0, sizeof(id));
    id.dev_id = t.dev;
    id.obj_id = t.obj;
    id.grp_id = t.grp;
    return id;
}

orv_net_addr_t orv_logsift_fmm_net(const orv_net_addr_ipv4_t &a)
{
    orv_net_addr_t n;
    memset(&n, 0, sizeof(n));
    // The type tag tells the printer which member of the union to read, so it has to match the
    // member filled on the next line. The overload for IPv6 keeps the same pairing.
    n.type = ORV_NET_ADDR_TYPE_IPV4;
    n.u.ipv4 = a;
    return n;
}

orv_net_addr_t orv_logsift_fmm_net(const orv_net_addr_ipv6_t &a)
{
    orv_net_addr_t n;
    memset(&n, 0, sizeof(n));
    n.type = ORV_NET_ADDR_TYPE_IPV6;
    n.u.ipv6 = a;
    return n;
}

orv_bool_t orv_logsift_fmm_obj_set(const orv_stor_obj_id_t &id)
{
    // An id counts as absent only when its three parts are all zero; one non-zero part is enough
    // to have it printed.
    return id.dev_id != 0 || id.grp_id != 0 || id.obj_id != 0 ? ORV_TRUE : ORV_FALSE;
}

// The format must hold one conversion that takes a pointer to an object id. Nothing at all is
// printed for an absent id, so surrounding spaces and labels belong in the format.
void orv_logsift_fmm_opt_obj(const char *format, const orv_stor_obj_id_t &id)
{
    if (orv_logsift_fmm_obj_set(id))
        orv_logsift_printf(format, &id);
}

void orv_logsift_fmm_opt_triple(const char *format, const orv_fmm_triple_t &t)
{
    orv_logsift_fmm_opt_obj(format, orv_logsift_fmm_obj(t));
}

// Ends a record's line and returns ORV_OK even for a bad status. The status is data from the
// trace, not a failure to decode, so a printer can return this result directly.
orv_status_t orv_logsift_fmm_tail(orv_status_t status)
{
    if (status != ORV_OK)
        orv_logsift_printf(" (status ~E)\n", status);
    else
        orv_logsift_printf("\n");
    return ORV_OK;
}

const char *orv_logsift_fmm_cb_type(orv_uint32_t type)
{
    static const char *const texts[] = {"NONE", "EX", "RO", "RW", "CW", "NC"};
    // The table index is the type itself, so 3 gives "RW" and the entries must keep their order.
    // Values from 6 up get the fallback text.
    return type < ORV_ARRAY_COUNT(texts) ? texts[type] : "[unknown]";
}

const char *orv_logsift_fmm_cb_event(orv_uint32_t event)
{
    static const char *const texts[] = {
        "UNKNOWN",        "BREAK_ALL",   "DELETE",         "METADATA",       "DATA",
        "DIR_UPDATE",     "START_WRITE", "REGISTER_CB",    "REGISTER_CB_RW", "REGISTER_CB_CW",
        "OFFLINE_NOFLUSH", "OFFLINE",    "RECONSTRUCTING", "REGISTER_CB_NC", "DIR_TRAFFIC",
        "DIR_QUIET",      "UPGRADE_EX",  "UPGRADE_CW",     "RECALL_CAPS",    "RECALL_CAPS_NOFLUSH",
        "LINK_CHANGED",   "UPGRADE_RW",  "METADATA_NC_OK",
    };
    // Covers events 0 to 22. Event 0 has the entry "UNKNOWN", whereas 23 and above give "[none]",
    // so the two remain distinguishable in the output.
    return event < ORV_ARRAY_COUNT(texts) ? texts[event] : "[none]";
}

// Overwrites the last 8 bytes, so a name that fills its field loses its end but is sure to
// terminate. The size is taken from the type because an array parameter is really a pointer, and
// sizeof(name) would give the pointer's size. The caller must pass a writable copy of the full
// field.
void orv_logsift_fmm_name_end(orv_fmm_name_a name)
{
    /* a whole unit of zeros in one-, two- and four-byte encodings */
    memset(name + sizeof(orv_fmm_name_a) - 8, 0, 8);
}

// Differs from the aux registration only in names and event type, so a change to the shared hooks
// affects both record types.
orv_status_t orv_logsift_lib_fmm_register(orv_logsift_event_handler_t *h)
{
    orv_logsift_lib_fmm_fill(h);
    h->module_name = "fmm";
    h->module_ev_type = "ORV_TRACE_CODE_FMM()";
    h->event_type = ORV_TRACE_CODE_FMM;
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fmm_aux_register(orv_logsift_event_handler_t *h)
{
    orv_logsift_lib_fmm_fill(h);
    h->module_name = "fmm_aux";
    h->module_ev_type = "ORV_TRACE_CODE_FMM_AUX()";
    h->event_type = ORV_TRACE_CODE_FMM_AUX;
    return ORV_OK;
}
