/*
 * logsift, the trace post-processor: what its driver, reader, output
 * streams, dump-header and time helpers, decoder registry, definitions
 * table and decoders share. logsift runs on one thread; nothing here takes
 * a lock.
 *
 * A decoder is one source file, orv_logsift_<module>.cc, with a register
 * function orv_logsift_lib_<module>_register that fills the decoder record
 * below, and one row in the registration table (orv_logsift_libs.cc).
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "common/orv_getopt.h"
#include "common/orv_trace_format.h"
#include "common/orv_types.h"

/* ---- settings (written once by the option parser) ---- */

extern orv_optset_t orv_logsift_program_args;
extern orv_getopt_strlist_t *orv_logsift_files;
extern char *orv_logsift_defns_file;
extern orv_uint64_t orv_logsift_max_recs;
extern orv_uint64_t orv_logsift_skip_bytes;
extern orv_uint32_t orv_logsift_num_verify;
extern int orv_logsift_time_abs;
extern int trace_error_count_announce;
extern char *trace_output_filename;
extern char *error_output_filename;
extern int orv_logsift_ctime_timestamps;
extern int orv_logsift_timestamp_deltas;
extern int orv_logsift_suppress_contexts;
extern int orv_logsift_etime_detailed;
extern int orv_logsift_verbose_mode;
extern int orv_logsift_reacquire_mode;
extern int orv_logsift_count;
extern int do_print_dump_header;
extern orv_uint32_t cycles_per_second_arg;
extern int do_size_histo_print;
extern orv_uint32_t orv_logsift_size_histo_max;
extern orv_uint32_t orv_logsift_size_histo_buckets;
extern orv_uint64_t orv_logsift_tot_recs;

/* The whole program: options, start, run, closing; the exit status. */
int orv_logsift_main(int argc, char **argv);

/* ---- output streams ---- */

/* Whether b (may be null) names the file a names: the same name, or an
 * existing regular file that is a under another name (a path, a link),
 * which opening b for output would empty or write over. */
bool orv_logsift_same_file(const char *a, const char *b);

/* Opens the normal and error streams (none: standard output; an error
 * file that is the output file, by its name or another, shares its
 * stream); 7 when a file cannot be opened (the system's message on
 * standard error). */
orv_status_t orv_logsift_printf_init(const char *out_file_name, const char *err_file_name,
                                     orv_bool_t error_count_announce);
/* Closes the files (a run's error count first, when asked); 3 when an
 * output or error file did not take all its text ("logsift: write error
 * on <name>: <reason>" on standard error). Standard output is the exit
 * check's (orv_sys_stdout_check_at_exit). */
orv_status_t orv_logsift_printf_shutdown(void);
void _orv_logsift_printf(const char *file, int line, const char *format, ...);
void _orv_logsift_warn(const char *file, int line, const char *format, ...);
void _orv_logsift_error(const char *file, int line, const char *format, ...);
void orv_logsift_vwarn(const char *file, int line, const char *format, va_list ap);
void orv_logsift_verror(const char *file, int line, const char *format, va_list ap);
void orv_logsift_write_string(const char *str);
/* While acquiring, warnings and errors are neither printed nor counted. */
void orv_logsift_printf_stream_acquiring(void);
void orv_logsift_printf_stream_normalized(void);
/* Errors counted since the streams were opened. */
orv_uint32_t orv_logsift_error_count(void);

#define orv_logsift_printf(...) _orv_logsift_printf(ORV_FILE_LINE, __VA_ARGS__)
#define orv_logsift_warn(...) _orv_logsift_warn(ORV_FILE_LINE, __VA_ARGS__)
#define orv_logsift_error(...) _orv_logsift_error(ORV_FILE_LINE, __VA_ARGS__)

/* ---- dump header, time conversions, the record line head ---- */

extern orv_trace_dump_header_t *orv_logsift_dump_header;
extern orv_uint32_t orv_logsift_dump_header_size;
#define orv_logsift_default_cycles_per_sec 850000000u
/* Version fields larger than this are refused (a record's largest size). */
#define ORV_LOGSIFT_MAX_DUMP_HEADER_SIZE 1048576u

/* 22 too few bytes, 8 not a dump header (current one dropped), 5, 0 with
 * the copy current and *used its size. A rate of 0 is no header (22). */
orv_status_t orv_logsift_process_dump_header(const void *bytes, orv_uint64_t count, orv_uint32_t *used);
/* A 61-byte dummy header with the given rate; 5. */
orv_status_t orv_logsift_create_dump_header(orv_uint32_t cycles_per_sec);
void orv_logsift_print_dump_header(const orv_trace_dump_header_t *hdr);
void orv_logsift_free_dump_header(void);
/* The step run on the first bytes of each file: checks and takes a dump
 * header, warns about versions, makes a dummy when the run has none; *used
 * bytes of data were the header. */
void orv_logsift_file_dump_header(const void *data, orv_uint64_t count, orv_uint32_t *used);

orv_bool_t orv_logsift_validate_header(const orv_trace_rec_header_t *hdr);
void orv_logsift_cc_to_us(const orv_trace_dump_header_t *hdr, orv_uint64_t cycles, orv_uint64_t *us);
void orv_logsift_cc_diff_to_us(const orv_trace_dump_header_t *hdr, orv_uint64_t first, orv_uint64_t second,
                               orv_uint64_t *us);
void orv_logsift_cc_to_abs_ts(const orv_trace_dump_header_t *hdr, orv_uint64_t cycles, orv_timespec_t *ts);
void orv_logsift_cycles_to_time(orv_uint64_t start, orv_uint64_t end, orv_uint64_t *whole, orv_uint64_t *fraction,
                                const char **unit);
/* context all ones: the record's own context id. */
#define ORV_LOGSIFT_CTX_OWN (~(orv_uint64_t)0)
orv_status_t orv_logsift_format_header(const orv_trace_rec_header_t *hdr, const char *module, const char *label,
                                       orv_uint64_t context, char *buf, size_t size);
void orv_logsift_printf_header(const void *rec, const char *module, const char *label, orv_uint64_t context);
/* Back to the first record's state (last time and delta base zero). */
void orv_logsift_header_reset(void);

/* ---- decoders and their registry ---- */

typedef struct orv_logsift_summary_s {
    const char *description;
    orv_uint64_t ctxid;
    orv_uint64_t parent_ctxid;
    struct {
        const char *client_ip_addr;
        const char *server_ip_addr;
        const char *server_port;
        orv_uint32_t seq;
        orv_uint32_t type;
    } rpc;
    struct {
        orv_timespec_t ts;
        orv_uint64_t cycle;
    } time;
} orv_logsift_summary_t;

typedef orv_status_t (*orv_logsift_lib_start_t)(void);
typedef orv_status_t (*orv_logsift_lib_stop_t)(void);
typedef const char *(*orv_logsift_lib_version_t)(void);
typedef orv_uint32_t (*orv_logsift_lib_min_size_t)(orv_uint32_t event_id);
typedef orv_uint32_t (*orv_logsift_lib_struct_size_t)(const void *ptr, orv_uint32_t size);
typedef orv_bool_t (*orv_logsift_lib_validate_t)(const void *ptr, orv_uint32_t size);
typedef orv_status_t (*orv_logsift_lib_summary_t)(orv_logsift_summary_t *summary, const void *ptr, orv_uint32_t size);
typedef orv_status_t (*orv_logsift_lib_detailed_t)(const void *ptr, orv_uint32_t size);
typedef orv_status_t (*orv_logsift_lib_accumulate_t)(const void *ptr, orv_uint32_t size);
typedef orv_status_t (*orv_logsift_lib_print_stats_t)(void);

/* The decoder record: `size`, `validate` and `min` must be safe on any
 * bytes (they run on candidate records while framing is searched). */
typedef struct orv_logsift_event_handler_s {
    const char *module_name;
    const char *module_file_name;
    const char *module_ev_type;
    orv_uint32_t event_type;
    orv_logsift_lib_start_t start;
    orv_logsift_lib_stop_t stop;
    orv_logsift_lib_version_t version;
    orv_logsift_lib_min_size_t min;
    orv_logsift_lib_struct_size_t size;
    orv_logsift_lib_validate_t validate;
    orv_logsift_lib_summary_t summary;
    orv_logsift_lib_detailed_t detailed;
    orv_logsift_lib_accumulate_t accumulate;
    orv_logsift_lib_print_stats_t print_stats;
} orv_logsift_event_handler_t;

typedef orv_status_t (*orv_logsift_lib_register_t)(orv_logsift_event_handler_t *handler);

/* The registration table (orv_logsift_libs.cc): one row per decoder. */
extern const orv_logsift_lib_register_t orv_logsift_lib_table[];
extern const size_t orv_logsift_lib_table_count;

orv_status_t orv_logsift_load_libs(const char *directory);
const orv_logsift_event_handler_t *orv_logsift_lib_get_handler(orv_uint32_t type_code);
void orv_logsift_print_stats(void);
void orv_logsift_unload_libs(void);

/* ---- reading ---- */

#define ORV_LOGSIFT_BUF_SIZE 5242880u
/* Reads every trace file as one stream, from orv_logsift_skip_bytes of the
 * first; 0, or the status of an open, seek or read failure. */
orv_status_t orv_logsift_process_files(void);

/* ---- definitions file and size histograms ---- */

#define ORV_LOGSIFT_DEFN_NAME_MAX 49
orv_status_t orv_logsift_ecode_to_string_init(void);
orv_status_t orv_logsift_ecode_to_string_defns(const char *file_name);
const char *orv_logsift_ecode_to_string_lookup(orv_uint32_t event_code);
void orv_logsift_ecode_to_string_destroy(void);
orv_status_t orv_logsift_str_to_num(const char *text, orv_uint32_t *value);
void orv_logsift_num_to_str(orv_uint32_t value, orv_uint32_t buf_len, char *buf);

extern const char *const orv_logsift_size_histo_names[];
orv_status_t orv_logsift_size_histo_init(void);
void orv_logsift_size_histo_accumulate(const void *rec, orv_uint32_t size);
void orv_logsift_size_histo_print(void);
void orv_logsift_size_histo_shutdown(void);

/* ---- helpers of the decoders ---- */

/* Reads a little-endian field of an unaligned record. */
template <typename T> static inline T orv_logsift_get(const void *rec, size_t offset)
{
    T v;
    __builtin_memcpy(&v, static_cast<const char *>(rec) + offset, sizeof(v));
    return v;
}
/* The event field (bits 0-15) of a record's event code. */
static inline orv_uint32_t orv_logsift_rec_event(const void *rec)
{
    return orv_logsift_get<orv_uint32_t>(rec, 0) & 0xFFFF;
}
