/*
 * Decoders of records with a 32-byte head (record header, the writer's
 * event code at 24, its source line at 28) and a payload of exact size
 * that the header's event field selects from a table of rows (the
 * manager runtime's and the kernel-log mock-up's). A row has a type,
 * a description, a size and a printer; the printers read an aligned
 * copy of the record.
 */
#pragma once

#include <string.h>

#include "common/orv_error.h"
#include "utils/trace/orv_logsift.h"

#define ORV_LOGSIFT_ROWS_HEAD 32u
/* The largest row a decoder of this kind may have. */
#define ORV_LOGSIFT_ROWS_MAX 256u

template <typename Row> struct orv_logsift_rows_decoder_t {
    const char *prefix;        /* "logsift_mgr": its messages */
    const char *label;         /* "MGR": the line head's module */
    const char *unknown_label; /* "MGR_TRACE_UNKNOWN" */
    const Row *(*find)(orv_uint32_t layout);
    const char *(*name)(orv_uint32_t code); /* none for an unknown code */
    void (*line)(orv_uint32_t line);        /* the writer's line after the head */
};

template <typename Row>
const Row *orv_logsift_rows_row(const orv_logsift_rows_decoder_t<Row> &d, const void *p, orv_uint32_t size,
                                orv_bool_t count_no_row)
{
    if (size < ORV_LOGSIFT_ROWS_HEAD) {
        orv_logsift_error("%s: bad record size ~u at ~F\n", d.prefix, size);
        return nullptr;
    }
    const Row *row = d.find(orv_logsift_rec_event(p));
    if (row == nullptr && count_no_row)
        orv_logsift_error("%s: no handler for type ~u, record is invalid at ~F\n", d.prefix, orv_logsift_rec_event(p));
    else if (row == nullptr)
        orv_logsift_warn("%s: no handler for type ~u, record is invalid at ~F\n", d.prefix, orv_logsift_rec_event(p));
    return row;
}

/* The row's size; 0 (reported) below the head or without a row. */
template <typename Row>
orv_uint32_t orv_logsift_rows_size(const orv_logsift_rows_decoder_t<Row> &d, const void *p, orv_uint32_t size)
{
    const Row *row = orv_logsift_rows_row(d, p, size, ORV_FALSE);
    return row == nullptr ? 0 : row->size;
}

template <typename Row>
orv_bool_t orv_logsift_rows_validate(const orv_logsift_rows_decoder_t<Row> &d, const void *p, orv_uint32_t size)
{
    return size >= ORV_LOGSIFT_ROWS_HEAD && d.find(orv_logsift_rec_event(p)) != nullptr ? ORV_TRUE : ORV_FALSE;
}

template <typename Row>
orv_status_t orv_logsift_rows_summary(const orv_logsift_rows_decoder_t<Row> &d, orv_logsift_summary_t *summary,
                                      const void *p, orv_uint32_t size)
{
    const Row *row = orv_logsift_rows_row(d, p, size, ORV_TRUE);
    if (row == nullptr)
        return ORV_E_INVAL;
    summary->description = row->summary_description;
    return ORV_OK;
}

/* The head, the writer's line and the row's printer; an unknown code is
 * reported before the line and after it. */
template <typename Row>
orv_status_t orv_logsift_rows_detailed(const orv_logsift_rows_decoder_t<Row> &d, const void *p, orv_uint32_t size)
{
    if (size < ORV_LOGSIFT_ROWS_HEAD) {
        orv_logsift_error("%s: bad record size ~u at ~F\n", d.prefix, size);
        return ORV_E_INVAL;
    }
    const Row *row = d.find(orv_logsift_rec_event(p));
    if (row == nullptr) {
        orv_logsift_error("%s: no handler for type ~u, record is invalid at %s:%d\n", d.prefix,
                          orv_logsift_rec_event(p), ORV_FILE_LINE);
        return ORV_E_INVAL;
    }
    orv_uint32_t code = orv_logsift_get<orv_uint32_t>(p, 24);
    const char *name = d.name(code);
    if (name != nullptr) {
        orv_logsift_printf_header(p, d.label, name, ORV_LOGSIFT_CTX_OWN);
    } else {
        orv_logsift_error("%s: unknown trace code ~u at ~F\n", d.prefix, code);
        orv_logsift_printf_header(p, d.label, d.unknown_label, ORV_LOGSIFT_CTX_OWN);
        orv_logsift_printf("(event_code 0x~x) ", code);
    }
    d.line(orv_logsift_get<orv_uint32_t>(p, 28));
    if (size != row->size) {
        orv_logsift_printf(" size_mismatch size=~u hndlr->size=~u\n", size, row->size);
        return ORV_E_INVAL;
    }
    alignas(8) orv_uint8_t rec[ORV_LOGSIFT_ROWS_MAX];
    memcpy(rec, p, row->size);
    orv_status_t st = row->output(rec);
    if (name == nullptr)
        orv_logsift_error("%s: unknown trace code 0x~x\n", d.label, code);
    if (st != ORV_OK)
        orv_logsift_error("%s: trace code 0x~x handler %s rc ~E\n", d.label, code, row->summary_description, st);
    return st;
}
