/* The parity-log reader (see orv_sm_parity_log_file.h). */
#include "storage/sm/common/orv_sm_parity_log_file.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_log.h"
#include "common/orv_log_scan.h"

// Reads a parity log one byte at a time, gathers lines and feeds them to a small state machine
// that fills an orv_sm_parity_log_t. orv_sm_parity_log_file_parse owns the file handle and the
// line buffer; parse_line moves on from header to layout to component count to body, and a line
// that does not fit its state ends the reading. The forms end in a newline, so they are matched
// against lines that still have theirs. Component entries go into the caller's array, with
// num_comps as the next free slot.
const char *const orv_sm_parity_log_file_header =
    "~I reported by %s has inconsistent parity equation at ~lu:~lu\n";
const char *const orv_sm_parity_log_file_header_transient =
    "~I reported by %s had transient inconsistent parity equation at ~lu:~lu\n";
const char *const orv_sm_parity_log_file_header_attrs = "~I is damaged\n";
const char *const orv_sm_parity_log_file_comps = "total_num_comps=~u\n";
const char *const orv_sm_parity_log_file_data =
    "~03u: ~M: create_time=~T, data_mod_time=~T, attr_mod_time=~T, cksum=~lu\n";
const char *const orv_sm_parity_log_file_data_transient =
    "~03u: ~M: create_time=~T, data_mod_time=~T, attr_mod_time=~T, cksum=~lu (data changed)\n";
const char *const orv_sm_parity_log_file_components = "Component attributes:\n";
const char *const orv_sm_parity_log_file_component_n = "component ~u (~M):\n";

namespace {

// The written forms pad the index to three digits; these take it bare, after parse_body_line has
// skipped the padding.
const char *const data_read = "~u: ~M: create_time=~T, data_mod_time=~T, attr_mod_time=~T, cksum=~lu\n";
const char *const data_transient_read =
    "~u: ~M: create_time=~T, data_mod_time=~T, attr_mod_time=~T, cksum=~lu (data changed)\n";

constexpr size_t MAX_LINE = 255;

// The kind of line expected next. It moves one step forward per accepted line and stays at AT_BODY
// for the rest of the file.
enum where_t { AT_HEADER, AT_LAYOUT, AT_COMPS, AT_BODY };

/* The header line: 0 and the fields, or 36. */
orv_status_t parse_header(const char *line, orv_uint32_t len, orv_sm_parity_log_t *log)
{
    const char *const forms[] = {orv_sm_parity_log_file_header, orv_sm_parity_log_file_header_transient};
    orv_status_t st = ORV_E_PARSE;
    for (int transient = 0; transient < 2; transient++) {
        st = orv_sscanf(line, len, forms[transient], &log->obj_id, log->reporter, sizeof(log->reporter),
                        &log->offset, &log->length);
        if (st == ORV_OK) {
            // Set on a match of these two forms; under the attrs header transient keeps the
            // caller's value.
            log->transient = transient != 0 ? ORV_TRUE : ORV_FALSE;
            return ORV_OK;
        }
        /* A reporter longer than the record holds is refused, not cut. */
        if (st == ORV_E_BUF_TOO_SMALL)
            return ORV_E_PARSE;
    }
    st = orv_sscanf(line, len, orv_sm_parity_log_file_header_attrs, &log->obj_id);
    return st;
}

/* One line after the component count: 0, or 36 after its log line. */
orv_status_t parse_body_line(const char *line, orv_uint32_t len, orv_sm_parity_log_t *log)
{
    // Once the array is full, a further component line is not tried here and ends as a parse error
    // below. The bound is the caller's comps_alloced, not the total the file states.
    if (log->num_comps < log->comps_alloced) {
        /* Zeros before a digit would make the number octal. */
        const char *p = line;
        // The last digit is kept: "000:" becomes "0:" and "012:" becomes "12:", and n shrinks by
        // the zeros skipped.
        while (p[0] == '0' && p[1] >= '0' && p[1] <= '9')
            p++;
        const orv_uint32_t n = len - (orv_uint32_t)(p - line);
        orv_sm_parity_log_comp_t *c = &log->comps[log->num_comps];
        const char *const forms[] = {data_read, data_transient_read};
        for (int changed = 0; changed < 2; changed++) {
            if (orv_sscanf(p, n, forms[changed], &c->index, &c->mgr_id, &c->create_time, &c->data_mod_time,
                           &c->attr_mod_time, &c->cksum) == ORV_OK) {
                c->data_changed = changed != 0 ? ORV_TRUE : ORV_FALSE;
                // The slot counts from here on, so after a failed try the next line uses the same
                // slot again.
                log->num_comps++;
                return ORV_OK;
            }
        }
    }
    // The form ends in a newline, so this needs line with its newline and a terminator after it.
    if (strcmp(line, orv_sm_parity_log_file_components) == 0) {
        log->has_component_attrs = ORV_TRUE;
        return ORV_OK;
    }
    orv_uint32_t comp = 0;
    orv_mgr_id_t mgr = 0;
    orv_status_t st = orv_sscanf(line, len, orv_sm_parity_log_file_component_n, &comp, &mgr);
    // Component headings and lines opening with ( or [ are accepted at any point of the body
    // without storing anything.
    if (st == ORV_OK || line[0] == '(' || line[0] == '[')
        return ORV_OK;
    orv_log(ORV_LOG_ERR, 0, "parity_log_file: cannot parse line: \"%s\", rc ~E, comps seen ~u, comps_alloced ~u\n",
            line, st, log->num_comps, log->comps_alloced);
    return ORV_E_PARSE;
}

/* One complete line (with its newline) at the point the file has reached. */
orv_status_t parse_line(char *line, orv_uint32_t len, where_t *where, orv_sm_parity_log_t *log)
{
    orv_status_t st;
    switch (*where) {
    case AT_HEADER:
        st = parse_header(line, len, log);
        if (st != ORV_OK) {
            line[len - 1] = 0;
            orv_log(ORV_LOG_ERR, 0, "parity_log_file: rc ~E, line is not a header: \"%s\"\n", st, line);
            return ORV_E_PARSE;
        }
        *where = AT_LAYOUT;
        return ORV_OK;
    case AT_LAYOUT:
        // The newline is cut before the parse here, as the layout parser gets the bare text and no
        // length.
        line[len - 1] = 0;
        st = orv_agg_layout_hdr_parse(line, &log->layout);
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, 0, "parity_log_file: line is not a layout: \"%s\", rc ~E\n", line, st);
            return ORV_E_PARSE;
        }
        *where = AT_COMPS;
        return ORV_OK;
    case AT_COMPS:
        st = orv_sscanf(line, len, orv_sm_parity_log_file_comps, &log->total_num_comps);
        if (st != ORV_OK) {
            line[len - 1] = 0;
            orv_log(ORV_LOG_ERR, 0, "parity_log_file: rc ~E, line is not total_num_comps: \"%s\"\n", st, line);
            return ORV_E_PARSE;
        }
        *where = AT_BODY;
        return ORV_OK;
    case AT_BODY:
        break;
    }
    return parse_body_line(line, len, log);
}

} // namespace

orv_status_t orv_sm_parity_log_file_parse(const char *path, orv_sm_parity_log_t *log)
{
    orv_fileio_handle_t *f = nullptr;
    orv_status_t st = orv_fileio_open(path, ORV_FILEIO_READ_ONLY, &f);
    if (st != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "parity_log_file: error opening %s, ~E\n", path, st);
        return st;
    }
    log->num_comps = 0;
    // Room for 255 characters, the newline and the terminator.
    char line[MAX_LINE + 2];
    orv_uint32_t len = 0;
    where_t where = AT_HEADER;
    for (;;) {
        char c = 0;
        orv_fileio_offset_t got = 0;
        orv_status_t rst = orv_fileio_read(f, &c, 1, &got);
        // Either answer means the end of the file, and st keeps the result of the last line.
        // Characters after the last newline do not reach parse_line.
        if (rst == ORV_E_FILEIO_TOO_LARGE || (rst == ORV_OK && got == 0))
            break;
        if (rst != ORV_OK) {
            orv_log(ORV_LOG_ERR, 0, "parity_log_file: error reading %s, ~E\n", path, rst);
            st = rst;
            break;
        }
        // A newline is still taken at len 255: it goes to index 255 and the terminator to 256.
        if (c != '\n' && len == MAX_LINE) {
            orv_log(ORV_LOG_ERR, 0, "parity_log_file: max line size exceeded\n");
            st = ORV_E_PARSE;
            break;
        }
        line[len++] = c;
        if (c != '\n')
            continue;
        line[len] = 0;
        st = parse_line(line, len, &where, log);
        len = 0;
        if (st != ORV_OK)
            break;
    }
    // Reached on every path once the file is open. An earlier failure takes precedence over a
    // close error.
    orv_status_t cst = orv_fileio_close(&f);
    if (cst != ORV_OK) {
        orv_log(ORV_LOG_ERR, 0, "parity_log_file: error closing file \"%s\", ~E\n", path, cst);
        if (st == ORV_OK)
            st = cst;
    }
    return st;
}
