/*
 * Decoder of file-operation records (type 2, "fileio"): counted per
 * event, named from the definitions file, and printed as one table of
 * names and counts at the end of the run.
 */
#include "common/orv_error.h"
#include "common/orv_trace_format.h"
#include "utils/trace/orv_logsift.h"
#include "utils/trace/orv_logsift_stat_table.h"

namespace {

// Counts records per event in a hash table filled by the detailed hook and printed by a walk over
// it at the end. Unlike the etime decoder, it looks for names in the loaded definitions when a row
// is created, and it reports trouble with a record without returning a failure. The start hook
// must have built the table before the first record arrives, and the stop hook takes it down.
constexpr orv_uint32_t kFileioRecord = 32;

orv_logsift_stat_table_t orv_logsift_fileio_ht;
// Counts the calls of the detailed hook, even those that end without a row. It serves only to
// suppress the table when there were none.
int orv_logsift_fileio_count;

orv_status_t orv_logsift_lib_fileio_start(void)
{
    orv_logsift_fileio_count = 0;
    orv_bool_t table_failed;
    if (orv_logsift_stat_table_start(&orv_logsift_fileio_ht, "&orv_logsift_fileio_hte_fl", "&orv_logsift_fileio_ht",
                                     &table_failed) != ORV_OK) {
        // The flag from the table start picks the message; both cases return the same
        // out-of-memory status.
        orv_logsift_error(table_failed ? "fileio: ~F: Can't create hash table\n" : "fileio: ~F: freelist init failure\n");
        return ORV_E_NOMEM;
    }
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fileio_stop(void)
{
    orv_logsift_stat_table_stop(&orv_logsift_fileio_ht);
    return ORV_OK;
}

const char *orv_logsift_lib_fileio_version(void) { return nullptr; }
orv_uint32_t orv_logsift_lib_fileio_min_size(orv_uint32_t) { return kFileioRecord; }
orv_uint32_t orv_logsift_lib_fileio_struct_size(const void *, orv_uint32_t) { return kFileioRecord; }
// Accepts whatever it is given, so this hook gives no help in telling a real record from misplaced
// bytes.
orv_bool_t orv_logsift_lib_fileio_validate(const void *, orv_uint32_t) { return ORV_TRUE; }

orv_status_t orv_logsift_lib_fileio_summary(orv_logsift_summary_t *summary, const void *, orv_uint32_t)
{
    summary->description = "fileio";
    return ORV_OK;
}

// The counting is done in orv_logsift_lib_fileio_detailed, so nothing is left to do here.
orv_status_t orv_logsift_lib_fileio_accumulate(const void *, orv_uint32_t) { return ORV_OK; }

// Each path returns ORV_OK. A record that finds no row is reported and left out of the table, and
// the caller sees no error.
orv_status_t orv_logsift_lib_fileio_detailed(const void *p, orv_uint32_t)
{
    orv_logsift_fileio_count++;
    // The low 16 bits serve as the key for both the table and the definitions. Code 0x02010005,
    // for example, is looked up as event 5.
    orv_uint32_t code = orv_logsift_get<orv_uint32_t>(p, 0), event = code & 0xFFFF;
    orv_int32_t type = (orv_int32_t)orv_trace_event_type(code);
    orv_logsift_fileio_hte_t *e = nullptr;
    orv_status_t st = orv_logsift_stat_table_find(&orv_logsift_fileio_ht, event, &e);
    if (st != ORV_OK && st != ORV_E_NOT_FOUND) {
        orv_logsift_error("fileio: ~F: internal error in lookup: ~E\n", st);
        return ORV_OK;
    }
    if (st == ORV_E_NOT_FOUND) {
        if (orv_logsift_verbose_mode)
            orv_logsift_printf("fileio: Auto-generating record for code 0x%x\n", event);
        const char *defn = orv_logsift_ecode_to_string_lookup(event);
        // The prefix is removed before the row is made, so the printer can use the name as it
        // stands. Null is passed when the definitions have no entry for the event.
        e = orv_logsift_stat_table_add(&orv_logsift_fileio_ht, code,
                                       defn != nullptr ? orv_logsift_stat_strip_prefix(defn) : nullptr);
        if (e == nullptr) {
            orv_logsift_error("fileio: ~F: internal error in lookup: ~E\n", ORV_E_NOMEM);
            return ORV_OK;
        }
    } else if (e->trace_type == -1) {
        // A type of -1 marks a row whose type is not yet known, and it takes the type of the
        // record at hand. Later records are then compared with that.
        e->trace_type = type;
    } else if (e->trace_type != type) {
        // Only a warning: the record is still counted in the row below, and the row keeps its
        // earlier type. The etime decoder refuses such a record instead.
        orv_logsift_printf("fileio: Warning: trace code %s has differing types (~d, ~d)\n", e->name, e->trace_type,
                           type);
    }
    // This decoder takes no duration from the record, so the row's time fields are set to zero on
    // first use and stay so.
    if (e->count == 0)
        e->tot_etime = e->min_etime = e->max_etime = orv_timespec_t{0, 0};
    e->count++;
    return ORV_OK;
}

// Called once per row by the table walk. Returning ORV_OK for an unused row or one of a foreign
// type lets the walk go on to the next.
orv_status_t orv_logsift_fileio_print_stat(void *item, void *)
{
    auto *e = static_cast<orv_logsift_fileio_hte_t *>(item);
    if (e->count == 0)
        return ORV_OK;
    // Such a row gets an error line in place of its count, so its records do not show in the
    // table.
    if (e->trace_type != ORV_TRACE_CODE_FILEIO_OP)
        orv_logsift_error("fileio: ~F: Error: unknown trace code ~d\n", (int)e->trace_code);
    else
        orv_logsift_printf("%20s ~7d\n", e->name, (int)e->count);
    return ORV_OK;
}

orv_status_t orv_logsift_lib_fileio_print_stats(void)
{
    // Leaves the output without a heading when the traces held no records of this kind.
    if (orv_logsift_fileio_count <= 0)
        return ORV_OK;
    orv_logsift_stat_heading();
    orv_status_t st = orv_logsift_stat_table_walk(&orv_logsift_fileio_ht, orv_logsift_fileio_print_stat, nullptr);
    // The walk's failure goes to the error output only; the rows printed until then stand and the
    // hook reports success.
    if (st != ORV_OK)
        orv_logsift_error("fileio: ~F: Stats ht walk returned ~E\n", st);
    return ORV_OK;
}

} // namespace

// Must set each hook that logsift will call for this type. The event type stored here is also the
// one that orv_logsift_fileio_print_stat expects of its rows.
orv_status_t orv_logsift_lib_fileio_register(orv_logsift_event_handler_t *h)
{
    h->module_name = "fileio";
    h->module_ev_type = "ORV_TRACE_CODE_FILEIO_OP()";
    h->module_file_name = "utils/trace/orv_logsift_fileio";
    h->event_type = ORV_TRACE_CODE_FILEIO_OP;
    h->start = orv_logsift_lib_fileio_start;
    h->stop = orv_logsift_lib_fileio_stop;
    h->version = orv_logsift_lib_fileio_version;
    h->min = orv_logsift_lib_fileio_min_size;
    h->size = orv_logsift_lib_fileio_struct_size;
    h->validate = orv_logsift_lib_fileio_validate;
    h->summary = orv_logsift_lib_fileio_summary;
    h->detailed = orv_logsift_lib_fileio_detailed;
    h->accumulate = orv_logsift_lib_fileio_accumulate;
    h->print_stats = orv_logsift_lib_fileio_print_stats;
    return ORV_OK;
}
