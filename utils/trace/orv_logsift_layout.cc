/*
 * The shared part of the fixed-layout decoders: row lookup, sizing,
 * validation and the line (head, writer's line and thread, body).
 */
#include <stddef.h>
#include <string.h>

#include "common/orv_convert.h"
#include "common/orv_error.h"
#include "utils/trace/orv_logsift_layout.h"

orv_logsift_layout_t *orv_logsift_layout_get(orv_logsift_layout_decoder_t *d, orv_uint32_t type)
{
    if (!d->tree_built) {
        orv_aatree_init_real(&d->tree, offsetof(orv_logsift_layout_t, tree_node), offsetof(orv_logsift_layout_t, type),
                             orv_aatree_orv_uint32_t_compare);
        for (orv_uint32_t i = 0; i < d->nrows; i++)
            orv_aatree_ins(&d->tree, &d->rows[i]);
        d->tree_built = ORV_TRUE;
    }
    return static_cast<orv_logsift_layout_t *>(orv_aatree_get(&d->tree, &type));
}

const char *orv_logsift_layout_event_name(const orv_logsift_layout_decoder_t *d, orv_uint32_t code,
                                          orv_bool_t *known)
{
    for (const orv_convert_flags_32_t *e = d->event_names; e->str != nullptr; e++) {
        if (e->flag == code) {
            *known = ORV_TRUE;
            return e->str;
        }
    }
    orv_logsift_error("%s: unknown trace code ~u at %s:%d\n", d->prefix, code, ORV_FILE_LINE);
    *known = ORV_FALSE;
    return d->unknown_label;
}

orv_uint32_t orv_logsift_layout_size(orv_logsift_layout_decoder_t *d, const void *p, orv_uint32_t size)
{
    if (size < ORV_LOGSIFT_LAYOUT_HEAD) {
        orv_logsift_error("%s: bad record size ~u at ~F\n", d->prefix, size);
        return 0;
    }
    orv_uint32_t layout = orv_logsift_rec_event(p);
    const orv_logsift_layout_t *row = orv_logsift_layout_get(d, layout);
    if (row == nullptr) {
        orv_logsift_warn("%s: no handler for type ~u, record is invalid at ~F\n", d->prefix, layout);
        return 0;
    }
    return row->size;
}

orv_bool_t orv_logsift_layout_validate(orv_logsift_layout_decoder_t *d, const void *p, orv_uint32_t size)
{
    return size >= ORV_LOGSIFT_LAYOUT_HEAD && orv_logsift_layout_get(d, orv_logsift_rec_event(p)) != nullptr;
}

orv_status_t orv_logsift_layout_summary(orv_logsift_layout_decoder_t *d, orv_logsift_summary_t *summary,
                                        const void *p, orv_uint32_t size)
{
    if (size < ORV_LOGSIFT_LAYOUT_HEAD) {
        orv_logsift_error("%s: bad record size ~u at ~F\n", d->prefix, size);
        return ORV_E_INVAL;
    }
    orv_uint32_t layout = orv_logsift_rec_event(p);
    const orv_logsift_layout_t *row = orv_logsift_layout_get(d, layout);
    if (row == nullptr) {
        orv_logsift_error("%s: no handler for type ~u, record is invalid at ~F\n", d->prefix, layout);
        return ORV_E_INVAL;
    }
    summary->description = row->summary_description;
    return ORV_OK;
}

orv_status_t orv_logsift_layout_detailed(orv_logsift_layout_decoder_t *d, const void *p, orv_uint32_t size)
{
    if (size < ORV_LOGSIFT_LAYOUT_HEAD) {
        orv_logsift_error("%s: bad record size ~u at ~F\n", d->prefix, size);
        return ORV_E_INVAL;
    }
    orv_uint32_t layout = orv_logsift_rec_event(p);
    const orv_logsift_layout_t *row = orv_logsift_layout_get(d, layout);
    if (row == nullptr) {
        orv_logsift_error("%s: no handler for type ~u, record is invalid at %s:%d\n", d->prefix, layout,
                          ORV_FILE_LINE);
        return ORV_E_INVAL;
    }
    orv_uint32_t code = orv_logsift_get<orv_uint32_t>(p, 24);
    orv_bool_t known = ORV_FALSE;
    const char *name = orv_logsift_layout_event_name(d, code, &known);
    orv_logsift_printf_header(p, d->module_label, name, ORV_LOGSIFT_CTX_OWN);
    if (!known)
        orv_logsift_printf("(event_code 0x~x) ", code);
    /* the thread id in hexadecimal, as its prefix says */
    orv_logsift_printf("line=~u thread_id=0x~lx", orv_logsift_get<orv_uint32_t>(p, 28),
                       orv_logsift_get<orv_uint64_t>(p, 32));
    if (size != row->size) {
        orv_logsift_printf(" size_mismatch size=~u hndlr->size=~u\n", size, row->size);
        return ORV_E_INVAL;
    }
    /* the printers read an aligned copy */
    alignas(8) orv_uint8_t rec[ORV_LOGSIFT_LAYOUT_MAX];
    memcpy(rec, p, row->size);
    orv_status_t st = row->output(rec);
    if (!known)
        orv_logsift_error("%s: unknown trace code 0x~x\n", d->module_label, code);
    if (st != ORV_OK)
        orv_logsift_error("%s: trace code 0x~x handler %s rc ~E\n", d->module_label, code, row->summary_description,
                          st);
    return st;
}

const char *orv_logsift_flag_names(const orv_convert_flags_32_t *table, orv_uint32_t flags, char *buf,
                                   orv_uint32_t size)
{
    return orv_convert_flags_set_to_string_32(table, flags, buf, size,
                                              ORV_CONVERT_FLAGS_CTRL_SET | ORV_CONVERT_FLAGS_CTRL_SHOW_ILLEGAL);
}
