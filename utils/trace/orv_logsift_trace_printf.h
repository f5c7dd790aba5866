/*
 * The printf-record decoder (type 12, "printf"): the message texts of
 * every module that traces printf-style records, generated from
 * orv_logsift_printf_msgs.txt, and the printer of one record.
 */
#pragma once

#include "common/orv_types.h"

typedef struct orv_logsift_printf_table_s {
    orv_uint32_t module;
    const char *name;
    const char *const *texts; /* indexed by message number */
    orv_uint32_t count;
} orv_logsift_printf_table_t;

/* By module number. */
extern const orv_logsift_printf_table_t orv_logsift_printf_tables[];
extern const orv_uint32_t orv_logsift_printf_table_count;
extern const orv_uint32_t orv_logsift_printf_text_count;

/* The module's table, or none. */
const orv_logsift_printf_table_t *orv_logsift_printf_table(orv_uint32_t module);
/* Prints the record of size bytes (one line); 0, or 49 when a fragment
 * could not be printed (the line still ends with the source location). */
orv_status_t orv_logsift_printf_record(const void *rec, orv_uint32_t size);
/* The same with text as the message (a record of at least 72 bytes). */
orv_status_t orv_logsift_printf_message(const char *text, const void *rec, orv_uint32_t size);
