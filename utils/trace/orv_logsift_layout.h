/*
 * Decoders of the runtime's fixed-layout records (comint, sched): a
 * 40-byte head (record header, the writer's event code, source line,
 * thread id) and a body whose layout the record's event field selects
 * from a table of rows, each with its exact size and printer. The rows
 * are found through a search tree built at the first lookup.
 */
#pragma once

#include "common/orv_aatree.h"
#include "common/orv_convert_flags_32.h"
#include "utils/trace/orv_logsift.h"

/* The head's size: nothing shorter is sized or printed. */
#define ORV_LOGSIFT_LAYOUT_HEAD 40u
/* The largest body a row may have (records are copied before printing). */
#define ORV_LOGSIFT_LAYOUT_MAX 256u

typedef orv_status_t (*orv_logsift_layout_output_t)(const void *rec);

typedef struct orv_logsift_layout_s {
    orv_uint32_t type;
    const char *summary_description;
    orv_uint32_t size;
    orv_logsift_layout_output_t output;
    orv_aatree_node_t tree_node;
} orv_logsift_layout_t;

/* One decoder of this kind. */
typedef struct orv_logsift_layout_decoder_s {
    const char *prefix;        /* "logsift_comint": its messages */
    const char *module_label;  /* "COMINT": the line head's module */
    const char *unknown_label; /* "COMINT_TRACE_UNKNOWN" */
    const orv_convert_flags_32_t *event_names;
    orv_logsift_layout_t *rows;
    orv_uint32_t nrows;
    orv_aatree_t tree;
    orv_bool_t tree_built;
} orv_logsift_layout_decoder_t;

orv_logsift_layout_t *orv_logsift_layout_get(orv_logsift_layout_decoder_t *d, orv_uint32_t type);
/* The writer's event name; an unknown one is reported and gets the
 * decoder's unknown label with *known false. */
const char *orv_logsift_layout_event_name(const orv_logsift_layout_decoder_t *d, orv_uint32_t code,
                                          orv_bool_t *known);
orv_uint32_t orv_logsift_layout_size(orv_logsift_layout_decoder_t *d, const void *p, orv_uint32_t size);
orv_bool_t orv_logsift_layout_validate(orv_logsift_layout_decoder_t *d, const void *p, orv_uint32_t size);
orv_status_t orv_logsift_layout_summary(orv_logsift_layout_decoder_t *d, orv_logsift_summary_t *summary,
                                        const void *p, orv_uint32_t size);
orv_status_t orv_logsift_layout_detailed(orv_logsift_layout_decoder_t *d, const void *p, orv_uint32_t size);

/* Names of the set flags ("noalloc-hi_pri-"), unknown bits marked. */
const char *orv_logsift_flag_names(const orv_convert_flags_32_t *table, orv_uint32_t flags, char *buf,
                                   orv_uint32_t size);

/* Fills h for the layout decoder D: its names, type code and hooks (start,
 * stop and version do nothing; min is the head's size). */
template <orv_logsift_layout_decoder_t *D>
orv_status_t orv_logsift_layout_register(orv_logsift_event_handler_t *h, const char *module_name,
                                         const char *module_ev_type, const char *module_file_name,
                                         orv_uint32_t event_type)
{
    h->module_name = module_name;
    h->module_ev_type = module_ev_type;
    h->module_file_name = module_file_name;
    h->event_type = event_type;
    h->start = []() -> orv_status_t { return 0; };
    h->stop = []() -> orv_status_t { return 0; };
    h->version = []() -> const char * { return nullptr; };
    h->min = [](orv_uint32_t) -> orv_uint32_t { return ORV_LOGSIFT_LAYOUT_HEAD; };
    h->size = [](const void *p, orv_uint32_t size) { return orv_logsift_layout_size(D, p, size); };
    h->validate = [](const void *p, orv_uint32_t size) { return orv_logsift_layout_validate(D, p, size); };
    h->summary = [](orv_logsift_summary_t *summary, const void *p, orv_uint32_t size) {
        return orv_logsift_layout_summary(D, summary, p, size);
    };
    h->detailed = [](const void *p, orv_uint32_t size) { return orv_logsift_layout_detailed(D, p, size); };
    return 0;
}
