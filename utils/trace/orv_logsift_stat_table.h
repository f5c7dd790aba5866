/*
 * The per-event statistics table of the elapsed-time and file-I/O
 * decoders: entries keyed by the event number alone (bits 0-15 of the
 * event code, so records of other modules with that number share the
 * first one's entry), from a freelist, in a 50-chain hash table that is
 * walked chain by chain, newest entry first in a chain.
 */
#pragma once

#include "common/orv_freelist.h"
#include "common/orv_hash.h"
#include "common/orv_types.h"

#define ORV_LOGSIFT_HTE_NAME_SIZE 50

typedef struct orv_logsift_hte_s {
    orv_int32_t trace_type;  /* type code of the entry's first record */
    orv_uint32_t trace_code; /* full event code of that record */
    char name[ORV_LOGSIFT_HTE_NAME_SIZE];
    orv_uint32_t count;
    orv_timespec_t tot_etime;
    orv_timespec_t min_etime;
    orv_timespec_t max_etime;
    struct orv_logsift_hte_s *next;
} orv_logsift_hte_t;
static_assert(sizeof(orv_logsift_hte_t) == 96);
static_assert(__builtin_offsetof(orv_logsift_hte_t, next) == 88);
typedef orv_logsift_hte_t orv_logsift_fileio_hte_t;

typedef struct orv_logsift_stat_table_s {
    orv_hash_table_t *ht;
    orv_freelist_t *fl;
} orv_logsift_stat_table_t;

/* The table's procedures: 0 when the entry's event number is *key, else
 * 28; the hash is that number; clean gives the entry back to the freelist
 * of the table passed as its argument. */
orv_status_t orv_logsift_match(void *key, void *entry);
orv_uint32_t orv_logsift_hash(void *entry);
void orv_logsift_clean(void *entry, void *table);

/* Makes the freelist (named fl_name) and the table (ht_name); 5 with
 * *table_failed telling which step failed, nothing kept. */
orv_status_t orv_logsift_stat_table_start(orv_logsift_stat_table_t *t, const char *fl_name, const char *ht_name,
                                          orv_bool_t *table_failed);
void orv_logsift_stat_table_stop(orv_logsift_stat_table_t *t);
/* The entry of the event number: 0, 8 when none, or the table's status. */
orv_status_t orv_logsift_stat_table_find(orv_logsift_stat_table_t *t, orv_uint32_t event, orv_logsift_hte_t **e);
/* A new entry for the record's code, named by name (at most 49
 * characters) or "Code-N", counted from 0 and inserted; none when the
 * freelist has none. */
orv_logsift_hte_t *orv_logsift_stat_table_add(orv_logsift_stat_table_t *t, orv_uint32_t code, const char *name);
orv_status_t orv_logsift_stat_table_walk(orv_logsift_stat_table_t *t, orv_hash_walkfunc_t fn, void *rock);
/* The six-column heading and its dash line of both tables. */
void orv_logsift_stat_heading(void);
/* name without a leading "ORV_TR_", or else "ORV_". */
const char *orv_logsift_stat_strip_prefix(const char *name);
