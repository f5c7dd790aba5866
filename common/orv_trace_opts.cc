/*
 * The trace options: their table, defaults and the apply step. The apply
 * step runs after the option parse and before the library starts; it sets
 * the default-trace settings and describes the command-line trace, which
 * the trace start creates.
 */
#include "common/orv_trace_opts.h"

#include <stdlib.h>
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_trace_internal.h"

// Ceiling for the command-line trace's buffer size, applied before the 64-bit option value is
// narrowed to the 32-bit size_in_bytes.
#define ORV_TRACE_CMD_BUF_SIZE_MAX 1073741824u

// Either all zero or, with ptco_used set, a complete description. ptco_filter owns its array,
// while the file names in ptco_params are pointers borrowed from the option block.
orv_trace_cmd_opts_t orv_trace_cmd_opts;

#define ORV_TRACE_OPT(name, env, type, num, str, help, field) \
    {name, env, type, num, str, help, offsetof(orv_trace_auto_opts_t, field)}

// Each row's type must match the width of its field, because the defaults are written through
// offset with the type's size: a BYTE_SIZE row on a 32-bit field would overwrite the neighbouring
// four bytes. A row left out would still compile as a zeroed entry, which reads as a UINT32 option
// at offset 0 and so resets ptao_id.
const orv_trace_opt_desc_t orv_trace_opt_table[ORV_TRACE_OPT_COUNT] = {
    ORV_TRACE_OPT("trace-id", "ORV_TRACE_ID", ORV_TRACE_OPT_UINT32, 0, nullptr, "Trace buffer for events", ptao_id),
    ORV_TRACE_OPT("trace-buf-size", "ORV_TRACE_BUF_SIZE", ORV_TRACE_OPT_BYTE_SIZE, 102400, nullptr,
                  "Trace buffer size", ptao_buf_size),
    ORV_TRACE_OPT("trace-spill-file", "ORV_TRACE_SPILL_FILE", ORV_TRACE_OPT_STRING, 0, nullptr,
                  "Spill file for trace buffer", ptao_spill_file),
    ORV_TRACE_OPT("trace-spill-non-buf", "ORV_TRACE_SPILL_NON_BUF", ORV_TRACE_OPT_UINT32, 0, nullptr,
                  "Trace data goes to the spill file immediately without being buffered", ptao_spill_non_buf),
    ORV_TRACE_OPT("trace-spill-write-sync", "ORV_TRACE_SPILL_WRITE_SYNC", ORV_TRACE_OPT_UINT32, 0, nullptr,
                  "Spill file writes are synchronous", ptao_spill_write_sync),
    ORV_TRACE_OPT("trace-spill-max-size", "ORV_TRACE_SPILL_MAX_SIZE", ORV_TRACE_OPT_BYTE_SIZE, 0, nullptr,
                  "Maximum amount of data to collect (before archiving)", ptao_spill_max_size),
    ORV_TRACE_OPT("trace-spill-archive-file", "ORV_TRACE_SPILL_ARCHIVE_FILE", ORV_TRACE_OPT_STRING, 0, nullptr,
                  "Archive file for trace data (when trace-spill-max-size is reached)", ptao_spill_archive_file),
    ORV_TRACE_OPT("trace-default-buffer-size", "ORV_TRACE_DEFAULT_BUFFER_SIZE", ORV_TRACE_OPT_BYTE_SIZE, 1048576,
                  nullptr, "Size of the default trace buffer", ptao_default_trace_buffer_size),
    ORV_TRACE_OPT("trace-collect-first", "ORV_TRACE_COLLECT_FIRST", ORV_TRACE_OPT_NONE, 0, nullptr,
                  "Collect first events", ptao_first),
    ORV_TRACE_OPT("trace-collect-last", "ORV_TRACE_COLLECT_LAST", ORV_TRACE_OPT_NONE, 0, nullptr,
                  "Collect last events", ptao_last),
    ORV_TRACE_OPT("trace-filter", "ORV_TRACE_FILTER", ORV_TRACE_OPT_ACCUM, 0, nullptr,
                  "Sets to trace (format module_name:sets)", ptao_filter),
    ORV_TRACE_OPT("trace-default-disable", "ORV_TRACE_DEFAULT_DISABLE", ORV_TRACE_OPT_NONE, 0, nullptr,
                  "No default trace will start up", ptao_default_disable),
    ORV_TRACE_OPT("trace-default-sets", "ORV_TRACE_DEFAULT_SETS", ORV_TRACE_OPT_STRING, 0, "def",
                  "use these sets instead of basic set", default_sets_string),
    ORV_TRACE_OPT("trace-spill-on-shutdown", "ORV_TRACE_SPILL_ON_SHUTDOWN", ORV_TRACE_OPT_STRING, 0, nullptr,
                  "spill circular traces on shutdown to this file", spill_on_shutdown),
    ORV_TRACE_OPT("trace-debug-spill-dir", "ORV_TRACE_DEBUG_SPILL_DIR", ORV_TRACE_OPT_STRING, 0, nullptr,
                  "spill debug-hook traces to this directory", debug_spill_dir),
};

// Overwrites the block without freeing anything, so a filter array still held in ptao_filter must
// be released first or its pointer is lost.
void orv_trace_auto_opts_defaults(orv_trace_auto_opts_t *opts)
{
    memset(opts, 0, sizeof(*opts));
    for (const orv_trace_opt_desc_t &d : orv_trace_opt_table) {
        char *field = (char *)opts + d.offset;
        switch (d.type) {
        case ORV_TRACE_OPT_UINT32:
        case ORV_TRACE_OPT_NONE:
            *(orv_uint32_t *)field = (orv_uint32_t)d.default_num;
            break;
        case ORV_TRACE_OPT_BYTE_SIZE:
            *(orv_uint64_t *)field = d.default_num;
            break;
        // The field gets the table's own pointer, for example the literal "def", so block strings
        // must be neither modified nor freed on the assumption that they are private copies.
        case ORV_TRACE_OPT_STRING:
            *(const char **)field = d.default_str;
            break;
        // The filter has no default row value; the memset above already left it empty, with
        // ptmf_n_used 0.
        case ORV_TRACE_OPT_ACCUM:
            break;
        }
    }
}

orv_status_t orv_trace_opts_accumulate_filter(orv_trace_auto_opts_t *opts, const char *text)
{
    return orv_trace_parse_module_opts(&opts->ptao_filter, text);
}

/* Copies text into a fixed setting of ORV_TRACE_NAME_MAX bytes; a null
 * or empty text gives fallback. */
static void orv_trace_apply_name(char *dst, const char *text, const char *fallback, const char *too_long)
{
    // fallback is copied without a length check, so callers must pass one that fits; the two used
    // here are "" and "/var/log".
    if (text == nullptr || text[0] == '\0') {
        strcpy(dst, fallback);
        return;
    }
    // Text that is too long is dropped rather than truncated, and dst keeps what it held before.
    // The limit leaves one byte for the terminator.
    if (strlen(text) > ORV_TRACE_NAME_MAX - 1) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, too_long, (orv_uint32_t)(ORV_TRACE_NAME_MAX - 1));
        return;
    }
    strcpy(dst, text);
}

// Checks the options and fills orv_trace_cmd_opts as it goes, so a failure can leave it half
// written; the caller zeroes it then. ptco_used and the filter are set only once every check has
// passed.
static orv_status_t orv_trace_apply_cmd_trace(orv_trace_auto_opts_t *opts)
{
    orv_trace_cmd_opts_t *cmd = &orv_trace_cmd_opts;
    bool has_filter = opts->ptao_filter.ptmf_n_used != 0;
    // Id 0 means that no command-line trace was requested. That is fine unless an option that only
    // makes sense with one was given; the others, such as the buffer size or default sets, are
    // then ignored without a message.
    if (opts->ptao_id == 0) {
        if (opts->ptao_spill_file != nullptr || opts->ptao_first || opts->ptao_last || has_filter) {
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "trace: Must specify a trace id when tracing\n");
            return ORV_E_BAD_COMMAND_LINE;
        }
        return ORV_OK;
    }
    if (opts->ptao_id == ORV_TRACE_ID_HEARTBEAT) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "trace: May not specify trace ID ~u on the command-line\n",
                ORV_TRACE_ID_HEARTBEAT);
        return ORV_E_BAD_COMMAND_LINE;
    }
    if (!has_filter) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "trace: Must specify what modules and sets to trace\n");
        return ORV_E_BAD_COMMAND_LINE;
    }
    // Holds the empty-file-name error back so that the mode and default-sets checks can still log
    // their own messages. If one of those fails too, its status is the one returned.
    orv_status_t st = ORV_OK;
    orv_trace_params_t *p = &cmd->ptco_params;
    // Counts the collection modes chosen. The flags are compared with 0 first so that each adds
    // exactly 1; a spill file together with collect-last gives 2 and is refused below, as is 0
    // when none is given.
    int modes = (opts->ptao_spill_file != nullptr) + (opts->ptao_first != 0) + (opts->ptao_last != 0);
    if (opts->ptao_spill_file != nullptr) {
        if (opts->ptao_spill_file[0] == '\0') {
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "trace: Cannot use a NULL file name for the spill file\n");
            st = ORV_E_BAD_COMMAND_LINE;
        }
        // Only the pointer is stored, here and for the archive name, so the option strings must
        // outlive the command-line trace.
        p->filename = opts->ptao_spill_file;
        p->spill_when_full = ORV_TRUE;
        p->wrap_when_full = ORV_FALSE;
        p->append_to_file = ORV_TRUE;
        p->spill_non_buf = opts->ptao_spill_non_buf != 0;
        p->spill_write_sync = opts->ptao_spill_write_sync != 0;
        p->spill_max_size = opts->ptao_spill_max_size;
        p->filename_archive = opts->ptao_spill_archive_file;
    } else if (opts->ptao_first || opts->ptao_last) {
        // Collect-last wraps over old events and collect-first does not. If both are set this
        // picks wrapping, but the count of 2 then rejects the command line anyway.
        p->wrap_when_full = opts->ptao_last ? ORV_TRUE : ORV_FALSE;
    }
    if (modes != 1) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                "trace: Must specify exactly one of \"--trace-spill-file\", \"--trace-collect-first\", or "
                "\"--trace-collect-last\"\n");
        return ORV_E_BAD_COMMAND_LINE;
    }
    // The set parser cuts its text at the commas while working, so it is given a writable copy
    // instead of the option string, which may be the table's literal.
    char sets_text[ORV_TRACE_NAME_MAX];
    const char *def = opts->default_sets_string != nullptr ? opts->default_sets_string : "";
    // Equality is refused as well, since the terminator needs the last byte of sets_text.
    if (strlen(def) >= sizeof(sets_text)) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "trace: unable to parse default sets: ~E\n", ORV_E_PARSE);
        return ORV_E_PARSE;
    }
    strcpy(sets_text, def);
    orv_status_t pst = orv_trace_string_to_sets(nullptr, sets_text, &cmd->default_sets);
    if (pst != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "trace: unable to parse default sets: ~E\n", pst);
        return pst;
    }
    if (st != ORV_OK)
        return st;
    p->trace_id = opts->ptao_id;
    // Clamping comes before the cast: 4294967296 would otherwise narrow to 0, but becomes
    // 1073741824. The default of 102400 passes unchanged.
    p->size_in_bytes = opts->ptao_buf_size > ORV_TRACE_CMD_BUF_SIZE_MAX ? ORV_TRACE_CMD_BUF_SIZE_MAX
                                                                         : (orv_uint32_t)opts->ptao_buf_size;
    // Ownership of the array moves here. Clearing the block's copy keeps the two filters from both
    // freeing the same array later.
    cmd->ptco_filter = opts->ptao_filter;
    memset(&opts->ptao_filter, 0, sizeof(opts->ptao_filter));
    cmd->ptco_used = 1;
    return ORV_OK;
}

orv_status_t orv_trace_apply_auto_opts(orv_trace_auto_opts_t *opts)
{
    ORV_ASSERT(opts != nullptr);
    // Releases the filter of an earlier apply before the memset drops its pointer, so the step can
    // be repeated.
    orv_trace_parse_module_opts_free(&orv_trace_cmd_opts.ptco_filter);
    memset(&orv_trace_cmd_opts, 0, sizeof(orv_trace_cmd_opts));
    // Without the option the setting keeps its current value; it is not reset to false here.
    if (opts->ptao_default_disable)
        orv_trace_default_disable = ORV_TRUE;
    // Saturates instead of wrapping: a request of 8589934592 bytes gives 4294967295, where a bare
    // cast would give 0.
    orv_trace_default_buffer_size = opts->ptao_default_trace_buffer_size > 0xFFFFFFFFull
                                        ? 0xFFFFFFFFu
                                        : (orv_uint32_t)opts->ptao_default_trace_buffer_size;
    orv_trace_apply_name(orv_trace_spill_on_shutdown, opts->spill_on_shutdown, "",
                         "trace: shutdown time spill filename was too long (max ~u)\n");
    orv_trace_apply_name(orv_trace_debug_spill_dir, opts->debug_spill_dir, "/var/log",
                         "trace: debug spill dir name was too long (max ~u)\n");
    orv_status_t st = orv_trace_apply_cmd_trace(opts);
    // No array is lost by this memset, because the filter moves only on the success path; after a
    // failure it still belongs to opts. The default-trace settings made above stay in force.
    if (st != ORV_OK)
        memset(&orv_trace_cmd_opts, 0, sizeof(orv_trace_cmd_opts));
    return st;
}

// Returns only on success, so callers have no status to check.
void orv_getopt_trace_apply_auto(orv_trace_auto_opts_t *opts)
{
    if (orv_trace_apply_auto_opts(opts) == ORV_OK)
        return;
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "trace: Unable to turn on tracing from command line arguments.\n");
    exit(1);
}

void orv_getopt_destroy_trace_default_opts(orv_trace_auto_opts_t *opts)
{
    // The array sits in the block before a successful apply and in orv_trace_cmd_opts after it, so
    // both places are freed. A null opts still cleans up the command-line trace.
    if (opts != nullptr)
        orv_trace_parse_module_opts_free(&opts->ptao_filter);
    orv_trace_parse_module_opts_free(&orv_trace_cmd_opts.ptco_filter);
    memset(&orv_trace_cmd_opts, 0, sizeof(orv_trace_cmd_opts));
}
