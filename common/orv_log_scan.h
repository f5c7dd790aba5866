/*
 * The scanner: the reading counterpart of the formatter. It parses a
 * bounded text (not necessarily NUL-terminated) against a format and stores
 * what it finds through pointer arguments, in order. The '%' family knows
 * c, s and %; every numeric and typed conversion is in the '~' family
 * (~d ~u ~o ~x with an optional b/h/l width, ~E ~T ~I ~G ~M ~U ~z ~i ~s ~~).
 *
 * Every word conversion (%s, ~s) takes two arguments: the destination and
 * its size in bytes (size_t); a word that does not fit is cut, terminated
 * and reported as 22. Values stored before a failure stay stored.
 *
 * The text forms of types owned by higher layers (~I ~G ~M ~z ~i) are read
 * through parsers those layers register here, as they register their
 * printers with the formatter; an unregistered form gives 49.
 */
#pragma once

#include <stdarg.h>

#include "common/orv_types.h"

/* 0, or 7 (NULL destination), 35 (bad format), 36 (no match, or the buffer
 * ended before the format), 48 (a field parser stopped outside the buffer),
 * 22 (a word too long for its destination), or a field parser's status. */
orv_status_t orv_vsscanf(const char *buffer, orv_uint32_t buffer_length, const char *format, va_list arg_list);
orv_status_t orv_sscanf(const char *buffer, orv_uint32_t buffer_length, const char *format, ...);

typedef enum orv_log_scanner_e {
    ORV_LOG_SCANNER_STOR_OBJ_ID = 0,  /* ~I, orv_stor_obj_id_t */
    ORV_LOG_SCANNER_STOR_OBJ_ID_GRP,  /* ~G, orv_stor_obj_id_grp_only_t */
    ORV_LOG_SCANNER_MGR_ID,           /* ~M, orv_mgr_id_t */
    ORV_LOG_SCANNER_ZOMBIE_ID,        /* ~z, orv_zombie_id_t */
    ORV_LOG_SCANNER_IDENTITY,         /* ~i, orv_identity_t: str is the ASCII-tagged word */
    ORV_LOG_SCANNER_COUNT
} orv_log_scanner_t;

/* Parses at most str_bytes characters of str into *value and reports how
 * many it consumed. */
typedef orv_status_t (*orv_log_scan_proc_t)(const char *str, int str_bytes, void *value,
                                            orv_uint32_t *chars_consumed);

/* Register (or with NULL withdraw) the parser of one form; returns the
 * parser it replaces. */
orv_log_scan_proc_t orv_log_scanner_register(orv_log_scanner_t which, orv_log_scan_proc_t proc);

/* The object-id text "I-xD<dev>-xG<grp>-xU<obj>" (hexadecimal, no "0x"),
 * or without the "-xU" part when obj is NULL (the group form): 0 and the
 * characters consumed, else 36. For the registered ~I and ~G parsers. */
orv_status_t orv_log_scan_stor_obj_id_text(const char *str, int str_bytes, orv_uint64_t *dev_id,
                                           orv_uint32_t *grp_id, orv_uint64_t *obj_id,
                                           orv_uint32_t *chars_consumed);
