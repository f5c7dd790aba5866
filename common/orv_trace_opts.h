/*
 * The trace options ("--trace-*" and their ORV_TRACE_* environment
 * variables): the trace part of the automatic option block, the table the
 * option machinery registers, and the apply step that turns a parse into
 * the default-trace settings and the command-line trace.
 *
 * Invariant: orv_trace_auto_opts_t is laid out exactly as its slot in the
 * automatic option block (112 bytes at offset 20808), which travels whole
 * inside the mount record.
 */
#pragma once

#include <stddef.h>

#include "common/orv_trace.h"
#include "common/orv_trace_module.h"

typedef struct orv_trace_auto_opts_s {
    orv_uint32_t ptao_id;
    orv_uint64_t ptao_buf_size;
    char *ptao_spill_file;
    orv_bool_t ptao_first;
    orv_bool_t ptao_last;
    orv_trace_module_filter_t ptao_filter;
    orv_bool_t ptao_default_disable;
    orv_uint32_t ptao_spill_non_buf;
    orv_uint32_t ptao_spill_write_sync;
    orv_uint64_t ptao_spill_max_size;
    char *ptao_spill_archive_file;
    orv_uint64_t ptao_default_trace_buffer_size;
    char *default_sets_string;
    char *spill_on_shutdown;
    char *debug_spill_dir;
} orv_trace_auto_opts_t;

static_assert(sizeof(orv_trace_auto_opts_t) == 112);
static_assert(offsetof(orv_trace_auto_opts_t, ptao_buf_size) == 20816 - 20808);
static_assert(offsetof(orv_trace_auto_opts_t, ptao_spill_file) == 20824 - 20808);
static_assert(offsetof(orv_trace_auto_opts_t, ptao_first) == 20832 - 20808);
static_assert(offsetof(orv_trace_auto_opts_t, ptao_filter) == 20840 - 20808);
static_assert(offsetof(orv_trace_auto_opts_t, ptao_default_disable) == 20856 - 20808);
static_assert(offsetof(orv_trace_auto_opts_t, ptao_spill_write_sync) == 20864 - 20808);
static_assert(offsetof(orv_trace_auto_opts_t, ptao_spill_max_size) == 20872 - 20808);
static_assert(offsetof(orv_trace_auto_opts_t, ptao_spill_archive_file) == 20880 - 20808);
static_assert(offsetof(orv_trace_auto_opts_t, ptao_default_trace_buffer_size) == 20888 - 20808);
static_assert(offsetof(orv_trace_auto_opts_t, default_sets_string) == 20896 - 20808);
static_assert(offsetof(orv_trace_auto_opts_t, spill_on_shutdown) == 20904 - 20808);
static_assert(offsetof(orv_trace_auto_opts_t, debug_spill_dir) == 20912 - 20808);

/* The trace the command line asked for. */
typedef struct orv_trace_cmd_opts_s {
    orv_uint32_t ptco_used;
    orv_trace_params_t ptco_params;
    orv_trace_module_filter_t ptco_filter;
    orv_trace_set_t default_sets;
} orv_trace_cmd_opts_t;

/* ---- the option table ---- */

typedef enum orv_trace_opt_type_e {
    ORV_TRACE_OPT_UINT32,    /* ORV_ARG_UINT32 */
    ORV_TRACE_OPT_BYTE_SIZE, /* ORV_ARG_BYTE_SIZE (64-bit) */
    ORV_TRACE_OPT_STRING,    /* ORV_ARG_STRING */
    ORV_TRACE_OPT_NONE,      /* ORV_ARG_NONE: 1 when given */
    ORV_TRACE_OPT_ACCUM,     /* ORV_ARG_ACCUM with orv_trace_parse_module_opts */
} orv_trace_opt_type_t;

/* One trace option: every one is advanced and has no shortcut letter. */
typedef struct orv_trace_opt_desc_s {
    const char *name;
    const char *env;
    orv_trace_opt_type_t type;
    orv_uint64_t default_num;   /* numeric default */
    const char *default_str;    /* string default (null: none) */
    const char *help;
    size_t offset;              /* the value's place in orv_trace_auto_opts_t */
} orv_trace_opt_desc_t;

#define ORV_TRACE_OPT_COUNT 15
extern const orv_trace_opt_desc_t orv_trace_opt_table[ORV_TRACE_OPT_COUNT];

/* Fills opts with every option's default, as a parse without trace
 * options leaves the block. */
void orv_trace_auto_opts_defaults(orv_trace_auto_opts_t *opts);

/* Accumulator of "trace-filter": adds text's entries to the block's filter. */
orv_status_t orv_trace_opts_accumulate_filter(orv_trace_auto_opts_t *opts, const char *text);

/* Turns the parsed options into the default-trace settings and the
 * command-line trace. The filter array moves from the block into the
 * command-line trace. 0, or the failure after its messages. */
orv_status_t orv_trace_apply_auto_opts(orv_trace_auto_opts_t *opts);
/* The option machinery's apply step: as above, and a failure logs
 * "trace: Unable to turn on tracing from command line arguments." and
 * ends the program with exit status 1. */
void orv_getopt_trace_apply_auto(orv_trace_auto_opts_t *opts);
/* Frees the filter arrays of the block and of the command-line trace and
 * zeroes orv_trace_cmd_opts. */
void orv_getopt_destroy_trace_default_opts(orv_trace_auto_opts_t *opts);
