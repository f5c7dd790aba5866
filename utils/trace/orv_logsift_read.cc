/*
 * Reading every trace file as one byte stream through a 5 MiB buffer and
 * framing it: records carry no length, so the decoder chosen by a
 * record's type code sizes and validates it. Where a record cannot be
 * decoded the reader searches for framing again (with -R) by verifying
 * runs of candidate records, with the decoders' reports silenced.
 */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_log.h"
#include "common/orv_assert.h"
#include "utils/trace/orv_logsift.h"

namespace {

constexpr orv_uint32_t kMinRec = sizeof(orv_uint32_t);
constexpr orv_uint64_t kHdr = sizeof(orv_trace_rec_header_t);

/* Where the current filling of the buffer began. */
typedef struct orv_logsift_cursor_s {
    orv_getopt_strlist_t *file;
    orv_uint64_t offset;
} orv_logsift_cursor_t;

enum orv_logsift_decode_e { ORV_LOGSIFT_DECODED, ORV_LOGSIFT_INCOMPLETE, ORV_LOGSIFT_FAILED, ORV_LOGSIFT_STOP };

/* One pass over the buffer. */
typedef struct orv_logsift_pass_s {
    orv_uint8_t *start;
    orv_uint8_t *end;
    orv_uint8_t *p;
    orv_uint32_t step;
    orv_uint32_t base_step;
    orv_uint32_t min_dist;
    bool first;
    bool acquiring;
    const char *fname;
    orv_uint64_t foffset;
} orv_logsift_pass_t;

orv_uint8_t *orv_logsift_buf;
bool orv_logsift_first_pass;
bool orv_logsift_decoded_valid;
char orv_logsift_reason[256];
orv_log_var_buf_t orv_logsift_reason_var_buf;

void orv_logsift_set_reason(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    _orv_vsprintf_unlocked(ORV_FILE_LINE, orv_logsift_reason, sizeof(orv_logsift_reason),
                           &orv_logsift_reason_var_buf, format, ap);
    va_end(ap);
}

/* Reads behind the carried bytes until the buffer is full or the files
 * end; *got is the new bytes. An open, seek or read failure is returned. */
orv_status_t orv_logsift_fill(orv_logsift_cursor_t *cur, orv_uint64_t carried, orv_uint64_t *got)
{
    orv_uint64_t fill = carried;
    *got = 0;
    while (fill < ORV_LOGSIFT_BUF_SIZE && cur->file != nullptr) {
        const char *name = cur->file->str;
        if (orv_logsift_verbose_mode >= 2)
            orv_logsift_printf("logsift: read: fname %s offset ~lu\n", name, cur->offset);
        orv_fileio_handle_t *fh = nullptr;
        orv_status_t st = orv_fileio_open(name, ORV_FILEIO_READ_ONLY, &fh);
        if (st != ORV_OK) {
            orv_logsift_printf("logsift: open error on %s: ~E\n", name, st);
            return st;
        }
        orv_fileio_offset_t pos = 0, n = 0;
        st = orv_fileio_seek(fh, (orv_fileio_offset_t)cur->offset, ORV_FILEIO_SEEK_SET, &pos);
        if (st != ORV_OK) {
            orv_logsift_printf("failed to seek in file %s: ~E\n", name, st);
            orv_fileio_close(&fh);
            return st;
        }
        st = orv_fileio_read(fh, orv_logsift_buf + fill, (orv_fileio_offset_t)(ORV_LOGSIFT_BUF_SIZE - fill), &n);
        orv_fileio_close(&fh);
        if (st != ORV_OK) {
            orv_logsift_printf("failed to read in file %s: ~E\n", name, st);
            return st;
        }
        if (n == 0) {
            cur->file = cur->file->next;
            cur->offset = 0;
            continue;
        }
        orv_uint32_t used = 0;
        if (cur->offset == 0) {
            orv_logsift_file_dump_header(orv_logsift_buf + fill, (orv_uint64_t)n, &used);
            memmove(orv_logsift_buf + fill, orv_logsift_buf + fill + used, (size_t)n - used);
        }
        cur->offset += (orv_uint64_t)n;
        fill += (orv_uint64_t)n - used;
        *got += (orv_uint64_t)n - used;
    }
    return ORV_OK;
}

/* Verifies a run of records from the pass's p (streams gated by the
 * caller): true to accept p as a record boundary. */
bool orv_logsift_verify_run(orv_logsift_pass_t *ps)
{
    orv_uint8_t *q = ps->p, *end = ps->end;
    orv_uint32_t good = 0;
    bool v2 = orv_logsift_verbose_mode >= 2, v3 = orv_logsift_verbose_mode >= 3;
    for (;;) {
        orv_uint32_t ec = orv_logsift_get<orv_uint32_t>(q, 0);
        const orv_logsift_event_handler_t *h = orv_logsift_lib_get_handler(orv_trace_event_type(ec));
        if (h == nullptr) {
            if (v3)
                orv_logsift_printf("no handler found\n");
            return false;
        }
        orv_uint32_t min = h->min(ec);
        if (min < kMinRec) {
            if (v3)
                orv_logsift_printf("logsift: min recsz = ~u < ~u\n", min, kMinRec);
            return false;
        }
        if ((orv_uint64_t)(end - q) < min) {
            if (v3)
                orv_logsift_printf("logsift: p=~p, min recsz=~u, endptr=~p, ((p+recsz) > endptr))\n", q, min, end);
            return false;
        }
        orv_uint32_t size = h->size(q, min);
        if (size < kMinRec || size > ORV_TRACE_MAX_REC_SIZE) {
            if (v3)
                orv_logsift_printf("logsift: size recsz=~u, sizeof(orv_uint32_t)=~u, MAXRECSIZE=~u, p+recsz=~p, "
                                   "in_p=~p\n",
                                   size, kMinRec, ORV_TRACE_MAX_REC_SIZE, q + size, ps->p);
            return false;
        }
        if ((orv_uint64_t)(end - q) < kHdr) {
            if (v3)
                orv_logsift_printf("logsift: p=~p, sizeof(orv_trace_rec_header_t)=~u, endptr=~p, "
                                   "((p+sizeof(orv_trace_rec_header_t)) > endptr)\n",
                                   q, (orv_uint32_t)kHdr, end);
            return false;
        }
        if (!orv_logsift_validate_header(reinterpret_cast<const orv_trace_rec_header_t *>(q))) {
            if (v2)
                orv_logsift_printf("logsift: invalid header\n");
            return false;
        }
        if ((orv_uint64_t)(end - q) < size) {
            if (good > 0)
                return true;
            if (v3)
                orv_logsift_printf("logsift: goodcount = 0\n");
            return false;
        }
        if (!h->validate(q, size)) {
            if (v3)
                orv_logsift_printf("logsift: validate failed = 0\n");
            return false;
        }
        if (++good == orv_logsift_num_verify)
            return true;
        if ((orv_uint64_t)(end - q) <= size)
            return true;
        if ((orv_uint64_t)(end - q) - size < kMinRec) {
            if (v3)
                orv_logsift_printf("logsift: p=~p, sizeof(orv_unint32_t)=~u, endptr=~p, ((p+sizeof(orv_uint32_t)) > "
                                   "endptr)\n",
                                   q + size, kMinRec, end);
            return false;
        }
        q += size;
    }
}

/* One search position: true when framing was found at p; false when p
 * moved on (or reached the end). */
bool orv_logsift_search(orv_logsift_pass_t *ps)
{
    if (ps->first && ps->step < ps->base_step && ps->p - ps->start >= ps->min_dist && orv_logsift_reacquire_mode < 3)
        ps->step = ps->base_step;
    orv_logsift_printf_stream_acquiring();
    bool ok = orv_logsift_verify_run(ps);
    orv_logsift_printf_stream_normalized();
    if (!ok) {
        ps->p = (orv_uint64_t)(ps->end - ps->p) > ps->step ? ps->p + ps->step : ps->end;
        return false;
    }
    orv_uint32_t past = (orv_uint32_t)(ps->p - ps->start);
    if (orv_logsift_decoded_valid)
        orv_logsift_warn("Warning: framing reacquired ~u bytes past %s:~lu\n", past, ps->fname, ps->foffset);
    else if (past != 0 || ps->foffset != 0)
        orv_logsift_warn("Warning: framing initially acquired ~u bytes past %s:~lu\n", past, ps->fname, ps->foffset);
    if (orv_logsift_reacquire_mode < 2)
        ps->step = 4;
    return true;
}

orv_logsift_decode_e orv_logsift_incomplete(const char *what, orv_uint32_t type, const char *module,
                                            const orv_uint8_t *p, orv_uint32_t recsz, const orv_uint8_t *end)
{
    orv_logsift_set_reason("type code ~u implies module '%s' but %s too large, p=~p, recsz=~u, endptr=~p", type,
                           module, what, p, recsz, end);
    if (orv_logsift_verbose_mode >= 2) {
        orv_logsift_printf("%s", orv_logsift_reason);
        orv_logsift_printf("logsift: process_file: buf exhausted\n");
    }
    return ORV_LOGSIFT_INCOMPLETE;
}

orv_logsift_decode_e orv_logsift_decode(orv_logsift_pass_t *ps, orv_uint32_t *type_out)
{
    orv_uint8_t *p = ps->p;
    orv_uint32_t ec = orv_logsift_get<orv_uint32_t>(p, 0);
    orv_uint32_t type = orv_trace_event_type(ec);
    *type_out = type;
    if (orv_logsift_verbose_mode >= 2)
        orv_logsift_printf("logsift: process_file: record ~lu, typecode ~u\n", orv_logsift_tot_recs, type);
    const orv_logsift_event_handler_t *h = orv_logsift_lib_get_handler(type);
    if (h == nullptr) {
        orv_logsift_set_reason("unknown type code ~u in the trace", type);
        return ORV_LOGSIFT_FAILED;
    }
    orv_uint32_t min = h->min(ec);
    if (min < kMinRec) {
        orv_logsift_set_reason("type code ~u implies module '%s' but min-size ~u less than ~u", type, h->module_name,
                               min, kMinRec);
        return ORV_LOGSIFT_FAILED;
    }
    if ((orv_uint64_t)(ps->end - p) < min)
        return orv_logsift_incomplete("min-size", type, h->module_name, p, min, ps->end);
    orv_uint32_t size = h->size(p, min);
    if (size < kMinRec) {
        orv_logsift_set_reason("type code ~u implies module '%s' but size ~u less than ~u", type, h->module_name, size,
                               kMinRec);
        return ORV_LOGSIFT_FAILED;
    }
    if (size > ORV_TRACE_MAX_REC_SIZE) {
        orv_logsift_set_reason("type code ~u implies module '%s' but size ~u than max record size ~u", type,
                               h->module_name, size, ORV_TRACE_MAX_REC_SIZE);
        return ORV_LOGSIFT_FAILED;
    }
    if ((orv_uint64_t)(ps->end - p) < size)
        return orv_logsift_incomplete("size", type, h->module_name, p, size, ps->end);
    if (!h->validate(p, size)) {
        orv_logsift_set_reason("type code ~u implies module '%s' but validation failed", type, h->module_name);
        return ORV_LOGSIFT_FAILED;
    }
    if (!orv_logsift_count) {
        if (h->accumulate != nullptr)
            h->accumulate(p, size);
        h->detailed(p, size);
    }
    if (do_size_histo_print)
        orv_logsift_size_histo_accumulate(p, size);
    orv_logsift_decoded_valid = true;
    orv_logsift_tot_recs++;
    if (orv_logsift_max_recs != 0 && orv_logsift_tot_recs >= orv_logsift_max_recs) {
        if (orv_logsift_verbose_mode >= 2)
            orv_logsift_printf("logsift: process_file: got max records ... skipping to end\n");
        return ORV_LOGSIFT_STOP;
    }
    ps->p = p + size;
    return ORV_LOGSIFT_DECODED;
}

/* Processes one filling of n bytes: the bytes consumed; *stop when the run
 * ends (record limit, framing abandoned). */
orv_uint64_t orv_logsift_process_buffer(orv_uint64_t n, const orv_logsift_cursor_t *cur, bool *stop)
{
    orv_logsift_pass_t ps;
    bool r = orv_logsift_reacquire_mode >= 1;
    ps.start = ps.p = orv_logsift_buf;
    ps.end = orv_logsift_buf + n;
    ps.min_dist = r ? 16 : 64;
    ps.base_step = r ? 1 : 4;
    ps.first = orv_logsift_first_pass;
    ps.step = ps.first ? 1 : ps.base_step;
    ps.acquiring = ps.first && r;
    ps.fname = cur->file != nullptr ? cur->file->str : "";
    ps.foffset = cur->offset;
    orv_logsift_first_pass = false;
    *stop = false;
    while (ps.end - ps.p >= (ptrdiff_t)kMinRec) {
        if (orv_logsift_verbose_mode >= 2)
            orv_logsift_printf("logsift: process: buf (start 0x%x, p 0x%x, end 0x%x), bytes_processed ~u\n",
                               (unsigned)(uintptr_t)ps.start, (unsigned)(uintptr_t)ps.p, (unsigned)(uintptr_t)ps.end,
                               (orv_uint32_t)(ps.p - ps.start));
        if (ps.acquiring && !orv_logsift_search(&ps)) {
            if (ps.p >= ps.end)
                return n;
            continue;
        }
        orv_uint32_t type = 0;
        orv_uint32_t ec = orv_logsift_get<orv_uint32_t>(ps.p, 0);
        switch (orv_logsift_decode(&ps, &type)) {
        case ORV_LOGSIFT_DECODED: ps.acquiring = false; break;
        case ORV_LOGSIFT_INCOMPLETE: return (orv_uint64_t)(ps.p - ps.start);
        case ORV_LOGSIFT_STOP: *stop = true; return (orv_uint64_t)(ps.p - ps.start);
        case ORV_LOGSIFT_FAILED:
            if (orv_logsift_verbose_mode >= 2)
                orv_logsift_printf("logsift: decode error for (typecode ~u, eventcode 0x%x)\n", type, ec);
            if (orv_logsift_verbose_mode >= 3)
                orv_logsift_printf("logsift: decode failure_reason='%s'\n", orv_logsift_reason);
            ps.acquiring = true;
            if (!orv_logsift_decoded_valid)
                break;
            orv_logsift_error("unable to confirm handler ~u: %s\n", type, orv_logsift_reason);
            orv_logsift_warn("Framing lost after ~lu recs total\n", orv_logsift_tot_recs);
            if (orv_logsift_reacquire_mode == 0 || orv_logsift_num_verify == 0) {
                orv_logsift_error("Error: framing lost at ~u bytes from %s:~lu\n       abandoning the rest of the "
                                  "trace\n",
                                  (orv_uint32_t)(ps.p - ps.start), ps.fname, ps.foffset);
                *stop = true;
                return (orv_uint64_t)(ps.p - ps.start);
            }
            orv_logsift_warn("Warning: trying to reacquire framing at ~d bytes from %s:~lu\n",
                             (int)(ps.p - ps.start), ps.fname, ps.foffset);
            break;
        }
    }
    return (orv_uint64_t)(ps.p - ps.start);
}

} // namespace

orv_status_t orv_logsift_process_files(void)
{
    if (orv_logsift_buf == nullptr) {
        orv_logsift_buf = static_cast<orv_uint8_t *>(malloc(ORV_LOGSIFT_BUF_SIZE));
        if (orv_logsift_buf == nullptr)
            orv_panic("malloc failure\n");
    }
    orv_logsift_first_pass = true;
    orv_logsift_decoded_valid = false;
    orv_logsift_cursor_t cur = {orv_logsift_files, orv_logsift_skip_bytes};
    orv_uint64_t carried = 0;
    for (;;) {
        orv_logsift_cursor_t pass_cur = cur;
        orv_uint64_t got = 0;
        orv_status_t st = orv_logsift_fill(&cur, carried, &got);
        if (st != ORV_OK)
            return st;
        if (got == 0)
            return ORV_OK;
        orv_uint64_t n = carried + got;
        bool stop = false;
        orv_uint64_t consumed = orv_logsift_process_buffer(n, &pass_cur, &stop);
        if (stop)
            return ORV_OK;
        if (consumed == 0) {
            orv_logsift_printf("Failed to process any bytes in a 5 MB buffer, giving up\n");
            return ORV_OK;
        }
        if (n < ORV_LOGSIFT_BUF_SIZE)
            return ORV_OK;
        carried = n - consumed;
        memmove(orv_logsift_buf, orv_logsift_buf + consumed, (size_t)carried);
    }
}
