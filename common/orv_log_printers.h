/*
 * The table of printers through which the formatter prints the value types
 * of the layers above it (~I ~G ~M ~N ~A ~n ~U ~i ~z, and ~s for tagged
 * unicode strings that are not ASCII). The layer that owns a type registers
 * its to-string routine here when it starts; the formatter never links
 * against those layers.
 *
 * Invariants: an entry is either NULL (not registered: the conversion
 * prints its failure text, "(<type>_to_string failed)") or a routine that
 * may be called from any thread at any time, also in panic mode, and that
 * writes at most buf_size bytes including the NUL.
 */
#pragma once

#include "common/orv_types.h"

typedef enum orv_log_printer_e {
    ORV_LOG_PRINTER_STOR_OBJ_ID = 0,   /* ~I, orv_stor_obj_id_t */
    ORV_LOG_PRINTER_STOR_OBJ_ID_GRP,   /* ~G, orv_stor_obj_id_grp_only_t */
    ORV_LOG_PRINTER_MGR_ID,            /* ~M, orv_mgr_id_t */
    ORV_LOG_PRINTER_NET_ADDR,          /* ~N (show_port true) and ~A (false), orv_net_addr_t */
    ORV_LOG_PRINTER_NET_SUBNET,        /* ~n, orv_net_subnet_t */
    ORV_LOG_PRINTER_UUID,              /* ~U, orv_uuid_t */
    ORV_LOG_PRINTER_IDENTITY,          /* ~i, orv_identity_t: the text starts with the tag byte 5 */
    ORV_LOG_PRINTER_ZOMBIE_ID,         /* ~z, orv_zombie_id_t */
    ORV_LOG_PRINTER_UNICODE_STRLEN,    /* ~s: characters of a tagged string */
    ORV_LOG_PRINTER_UNICODE_TO_ASCII,  /* ~s: a tagged string as plain bytes */
    ORV_LOG_PRINTER_COUNT
} orv_log_printer_t;

/* Writes the text of *value (never NULL except for ~N, ~A and ~n, whose
 * routines print NULL themselves) into buf; 0, or 22 when the text was cut,
 * count as success. show_port matters to ORV_LOG_PRINTER_NET_ADDR only. */
typedef orv_status_t (*orv_log_to_string_proc_t)(const void *value, char *buf, size_t buf_size,
                                                 orv_bool_t show_port);
/* The number of characters of a tagged unicode string, terminator excluded. */
typedef orv_status_t (*orv_log_unicode_strlen_proc_t)(const orv_uint8_t *src, orv_uint32_t *length);
/* A tagged unicode string into a plain NUL-terminated byte string of at
 * most dst_len bytes; 2801 when some characters became '?'. */
typedef orv_status_t (*orv_log_unicode_to_ascii_proc_t)(const orv_uint8_t *src, char *dst, orv_uint32_t dst_len);

typedef union orv_log_printer_proc_u {
    orv_log_to_string_proc_t to_string;
    orv_log_unicode_strlen_proc_t unicode_strlen;
    orv_log_unicode_to_ascii_proc_t unicode_to_ascii;
} orv_log_printer_proc_t;

/* Register (or with NULL withdraw) the routine of one entry; each returns
 * the routine it replaces. The kind of routine must match the entry. */
orv_log_to_string_proc_t orv_log_printer_register(orv_log_printer_t which, orv_log_to_string_proc_t proc);
orv_log_unicode_strlen_proc_t orv_log_printer_register(orv_log_printer_t which,
                                                       orv_log_unicode_strlen_proc_t proc);
orv_log_unicode_to_ascii_proc_t orv_log_printer_register(orv_log_printer_t which,
                                                         orv_log_unicode_to_ascii_proc_t proc);

/* The registered routine of one entry (NULL when none). */
orv_log_printer_proc_t orv_log_printer_get(orv_log_printer_t which);
