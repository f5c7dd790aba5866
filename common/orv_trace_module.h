/*
 * Trace module records, the wishlist, trace sets and filters. A layer that
 * writes trace records owns a module record: its name, the trace id its
 * records go to, an enabled flag and a 640-bit set of event groups. A
 * filter attaches modules to a trace id; a module named before it has
 * registered waits on the wishlist and is attached when it registers.
 *
 * Invariants: the registry, the wishlist and orv_trace_enabled change only
 * under the trace mutex, and orv_trace_enabled counts the enabled records.
 * Writers test a record without any lock (relaxed loads), so a change is
 * seen at their next test.
 */
#pragma once

#include "common/orv_types.h"
#include "common/orv_types_wire.h" /* orv_trace_set_t */

#define ORV_TRACE_SET_WORDS 10
#define ORV_TRACE_MODULE_NAME_SIZE 32

/* orv_trace_set_t is the wire record of the same name: ORV_TRACE_SET_WORDS
 * 64-bit words. */
static_assert(sizeof(orv_trace_set_t) == 80);

typedef struct orv_trace_module_control_s {
    char *tmc_name;
    orv_uint32_t tmc_id;
    orv_trace_set_t tmc_sets;
    orv_bool_t tmc_enabled;
    struct orv_trace_module_control_s *tmc_next;
} orv_trace_module_control_t;

typedef struct orv_trace_wishlist_s {
    char *tw_name;
    orv_uint32_t tw_id;
    orv_trace_set_t tw_sets;
    struct orv_trace_wishlist_s *tw_next;
} orv_trace_wishlist_t;

typedef struct orv_trace_module_sets_s {
    char ptms_name[ORV_TRACE_MODULE_NAME_SIZE];
    orv_trace_set_t ptms_sets;
} orv_trace_module_sets_t;

typedef struct orv_trace_module_filter_s {
    orv_uint32_t ptmf_n_available;
    orv_uint32_t ptmf_n_used;
    orv_trace_module_sets_t *ptmf_modules;
} orv_trace_module_filter_t;
static_assert(sizeof(orv_trace_module_filter_t) == 16);

/* Number of enabled module records; writers look at it first. */
extern orv_int32_t orv_trace_enabled;

/* The writers' test: tracing is on anywhere, the record is enabled and
 * mask meets word 0 of its sets. Lock-free; when nothing is enabled it is
 * one load and one branch. */
static inline bool orv_trace_module_is_on(const orv_trace_module_control_t *m, orv_uint64_t mask)
{
    if (__builtin_expect(__atomic_load_n(&orv_trace_enabled, __ATOMIC_RELAXED) == 0, 1))
        return false;
    return __atomic_load_n(&m->tmc_enabled, __ATOMIC_RELAXED) &&
           (__atomic_load_n(&m->tmc_sets.words[0], __ATOMIC_RELAXED) & mask) != 0;
}
/* The trace id a record's writes go to (lock-free). */
static inline orv_uint32_t orv_trace_module_id(const orv_trace_module_control_t *m)
{
    return __atomic_load_n(&m->tmc_id, __ATOMIC_RELAXED);
}

/* ---- module records (each takes the trace mutex) ---- */

/* 7 for a null or empty name or null record; zeroes the record, copies the
 * name (5) and registers it. */
orv_status_t _orv_trace_module_control_create(const char *name, orv_trace_module_control_t *tmc);
void _orv_trace_module_control_destroy(orv_trace_module_control_t *tmc);
/* Shutdown-list form: calls the callbacks with ORV_TRACE_SHUTDOWN, destroys. */
void orv_trace_module_control_destroy_auto(void *tmc);
/* 9307 when a record of that name is registered; else links it and
 * applies its wish, or attaches it (disabled) to trace 1. */
orv_status_t _orv_trace_register_module(orv_trace_module_control_t *tmc);
/* Leaves a wish behind, disables and unlinks; 9306 when not linked. */
orv_status_t _orv_trace_unregister_module(orv_trace_module_control_t *tmc);
/* 9306 when no record of that name is registered; 2 before the start. */
orv_status_t _orv_trace_lookup_module(const char *name, orv_trace_module_control_t **tmc);
void orv_trace_module_enable_external(orv_trace_module_control_t *tmc);
void orv_trace_module_disable_external(orv_trace_module_control_t *tmc);
/* When tmc is disabled: takes id and sets and enables it. */
void orv_trace_module_maybe_activate(orv_trace_module_control_t *tmc, orv_uint32_t id, const orv_trace_set_t *sets);
/* Every record and every wish gets id and sets; every record is enabled. */
void orv_trace_set_all_filters(orv_uint32_t id, const orv_trace_set_t *sets);

#define orv_trace_module_control_create(name, tmc) _orv_trace_module_control_create((name), (tmc))
#define orv_trace_module_control_destroy(tmc) _orv_trace_module_control_destroy((tmc))
#define orv_trace_register_module(tmc) _orv_trace_register_module((tmc))
#define orv_trace_unregister_module(tmc) _orv_trace_unregister_module((tmc))
#define orv_trace_lookup_module(name, tmc) _orv_trace_lookup_module((name), (tmc))

/* ---- filters ---- */

/* Attaches every entry to id (a wish for modules not registered). */
orv_status_t _orv_trace_set_filter(orv_uint32_t id, const orv_trace_module_filter_t *filter);
/* Fills filter (its old array freed) with every record and wish on id. */
orv_status_t _orv_trace_get_filter(orv_uint32_t id, orv_trace_module_filter_t *filter);
/* Detaches everything from id: its records go back, disabled, to trace 1
 * with the command-line default sets; its wishes are deleted. */
orv_status_t _orv_trace_disable(orv_uint32_t id);
/* True when every entry names a module of the default-sets table. */
orv_bool_t _orv_trace_is_filter_in_defaults(const orv_trace_module_filter_t *filter);
/* Prints the wished-for modules; 8 when there is any. */
orv_status_t _orv_trace_list_untraced_modules(void);
/* Frees a filter's array (main pool) and clears it. */
void orv_trace_filter_free(orv_trace_module_filter_t *filter);

#define orv_trace_set_filter(id, filter) _orv_trace_set_filter((id), (filter))
#define orv_trace_get_filter(id, filter) _orv_trace_get_filter((id), (filter))
#define orv_trace_disable(id) _orv_trace_disable((id))

/* ---- text forms ---- */

/* Parses "module:sets;module:sets..." and adds the entries to filter
 * (array from the main pool); 36 for bad text, 7 for null arguments. */
orv_status_t orv_trace_string_to_filter(orv_trace_module_filter_t *filter, const char *text);
/* The same for the option parser (array in plain process memory). */
orv_status_t orv_trace_parse_module_opts(orv_trace_module_filter_t *filter, const char *text);
/* Frees an option parser's filter array and clears the filter. */
void orv_trace_parse_module_opts_free(orv_trace_module_filter_t *filter);
/* Parses comma-separated set text for module (may be null) into *sets:
 * keywords, numbers in base 10, 0x or 0b, or the module's group names.
 * text is cut at its commas while parsed and restored before returning. */
orv_status_t orv_trace_string_to_sets(const char *module, char *text, orv_trace_set_t *sets);
/* Module group-name parsers: add the named group; 7 for null, 36 unknown. */
orv_status_t orv_trace_string_to_set_fmm(const char *name, orv_trace_set_t *sets);
orv_status_t orv_trace_string_to_set_mgr(const char *name, orv_trace_set_t *sets);
orv_status_t orv_trace_string_to_set_rmm(const char *name, orv_trace_set_t *sets);
orv_status_t orv_trace_string_to_set_smm(const char *name, orv_trace_set_t *sets);

/* The default-sets table: entries up to the first empty name. */
extern const orv_trace_module_sets_t orv_trace_default_trace_sets[];
