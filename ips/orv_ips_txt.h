/*
 * Login and text parameters: the "key:value" text of login and text PDUs
 * (items back to back, each NUL-terminated; a value or a parenthesised,
 * comma-separated list), its parser and serialiser, the registry of known
 * keys with a handler per key, and the transport's default handlers.
 *
 * The parser never reads past an item's end (an item the text's length
 * cuts before its NUL is refused) and never truncates a number: a value
 * outside its key's type is 7503. A holder owns its parameters; parse and
 * merge leave the output holder empty on any failure, having freed
 * everything they allocated.
 */
#pragma once

#include <stdarg.h>

#include "common/orv_types.h"
#include "ips/orv_ips_txt_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

enum : orv_status_t {
    ORV_IPS_E_TXT_PARSE = 7503,
    ORV_IPS_E_TXT_BAD_COMMAND = 7504,
    ORV_IPS_E_TXT_MISMATCH = 7539,
    ORV_IPS_E_TXT_BAD_TYPE = 7759,
};

/* The parser's states. */
typedef enum orv_ips_txt_parse_state_e {
    ORV_IPS_TXT_PARSE_BEFORE_PROP_WHITE = 0,
    ORV_IPS_TXT_PARSE_PROPERTY_CHARS = 1,
    ORV_IPS_TXT_PARSE_AFTER_PROP_WHITE = 2,
    ORV_IPS_TXT_PARSE_COLON = 3,
    ORV_IPS_TXT_PARSE_BEFORE_VALUE_WHITE = 4,
    ORV_IPS_TXT_PARSE_STRING_VALUE_CHARS = 5,
    ORV_IPS_TXT_PARSE_NUM_VALUE_CHARS = 6,
    ORV_IPS_TXT_PARSE_AFTER_VALUE_WHITE = 7,
    ORV_IPS_TXT_PARSE_LIST_OPEN_PAREN = 8,
    ORV_IPS_TXT_PARSE_LIST_BEFORE_VALUE_WHITE = 9,
    ORV_IPS_TXT_PARSE_LIST_STRING_VALUE_CHARS = 10,
    ORV_IPS_TXT_PARSE_LIST_NUM_VALUE_CHARS = 11,
    ORV_IPS_TXT_PARSE_LIST_AFTER_VALUE_WHITE = 12,
    ORV_IPS_TXT_PARSE_LIST_COMMA = 13,
    ORV_IPS_TXT_PARSE_LIST_AFTER_COMMA_WHITE = 14,
    ORV_IPS_TXT_PARSE_LIST_CLOSE_PAREN = 15,
    ORV_IPS_TXT_PARSE_TERMINATOR = 16,
} orv_ips_txt_parse_state_t;

/* Caps the immediate-data length handler applies. */
enum : orv_uint32_t {
    ORV_IPS_TXT_IMM_DATA_LARGE_MAX = 532480,
    ORV_IPS_TXT_IMM_DATA_NORMAL_MAX = 81920,
};

/* ---- registry ------------------------------------------------------------------ */

/* Creates the registry, destroyed (with its records) when sl runs; 5. */
orv_status_t orv_ips_txt_init(orv_shutdown_list_t *sl);
/* The 13 default keys, in order; the first failure is printed and returned. */
orv_status_t orv_ips_txt_install_default_handlers(void);
/* Registers key (a newer record shadows an older one of the same key); 5. */
orv_status_t orv_ips_txt_add_handler(const char *key, orv_ips_txt_type_t type, orv_ips_txt_direction_t dir,
                                     orv_ips_txt_handler_t handler);
/* Unlinks key's newest record (not freed until the registry goes); 8. */
orv_status_t orv_ips_txt_rm_handler(const char *key);
orv_uint32_t orv_ips_txt_property_hash(void *record);
orv_status_t orv_ips_txt_property_match(void *key, void *record);
/* Whether key is registered (0 no, 1 yes) or a lookup failure. */
orv_status_t orv_ips_txt_property_is_understood(const char *key, orv_bool_t *understood);

/* ---- parsing and handlers ------------------------------------------------------------ */

/* Parses len bytes of text into *out (emptied first). A list in a
 * response, a malformed item or a value outside its type: 7503; an
 * unregistered key: 8; 5. */
orv_status_t orv_ips_txt_parse(const orv_uint8_t *text, orv_uint32_t len, orv_bool_t is_response,
                               orv_ips_txt_param_holder_t *out);
/* Runs the handler of every parameter whose key is registered for dir (or
 * both); an unregistered key stops it with 7504. */
orv_status_t orv_ips_txt_invoke(orv_ips_txt_param_holder_t *holder, orv_ips_txt_direction_t dir,
                                orv_ips_session_id_t sid);
void orv_ips_txt_handler_null(orv_ips_session_id_t sid, orv_ips_txt_param_t *param, orv_ips_txt_direction_t dir);
void orv_ips_txt_handler_ImmediateDataLength(orv_ips_session_id_t sid, orv_ips_txt_param_t *param,
                                             orv_ips_txt_direction_t dir);
void orv_ips_txt_handler_task_abort(orv_ips_session_id_t sid, orv_ips_txt_param_t *param,
                                    orv_ips_txt_direction_t dir);

/* ---- serialising ------------------------------------------------------------------------ */

/* "key:value", "key:(v1,v2)" or "key:" in a new main-pool text of exactly
 * *len bytes (NUL included), freed with orv_ips_txt_free. */
orv_status_t orv_ips_txt_param_to_ascii(const orv_ips_txt_param_t *param, char **text, orv_uint32_t *len);
/* Every item with its NUL, back to back; no parameters: null and 0. */
orv_status_t orv_ips_txt_param_holder_to_ascii(const orv_ips_txt_param_holder_t *holder, char **text,
                                               orv_uint32_t *len);
/* The same in UTF-8: the transport's texts are ASCII, which is its own
 * UTF-8 form, so the bytes are the same. */
orv_status_t orv_ips_txt_param_to_utf8(const orv_ips_txt_param_t *param, char **text, orv_uint32_t *len);
orv_status_t orv_ips_txt_param_holder_to_utf8(const orv_ips_txt_param_holder_t *holder, char **text,
                                              orv_uint32_t *len);
/* n strings (null ones skipped), each followed by a NUL, in one text of
 * exactly *len bytes; utf8 asks for UTF-8 (ASCII strings stay as they are). */
orv_status_t orv_ips_txt_strcat(orv_bool_t utf8, orv_uint32_t n, char **text, orv_uint32_t *len, ...);
orv_status_t orv_ips_txt_vstrcat(orv_bool_t utf8, orv_uint32_t n, char **text, orv_uint32_t *len, va_list ap);
void orv_ips_txt_free(char *text, orv_uint32_t len);

/* ---- holders ------------------------------------------------------------------------------ */

/* A deep copy of the caller's parameters (none: empty). */
orv_status_t orv_ips_txt_login_default(const orv_ips_txt_param_holder_t *caller, orv_ips_txt_param_holder_t *out);
/* One parameter per distinct key of t0 and then of t1, in first-seen
 * order, each a copy of the first with that key in t0, else in t1. */
orv_status_t orv_ips_txt_merge(const orv_ips_txt_param_holder_t *t0, const orv_ips_txt_param_holder_t *t1,
                               orv_ips_txt_param_holder_t *out);
orv_status_t orv_ips_txt_param_copy(const orv_ips_txt_param_t *src, orv_ips_txt_param_t *dst);
/* 0 when a parameter with key carries value (read in type's width), 7539
 * otherwise, 7 with neither holder nor parameter. */
orv_status_t orv_ips_txt_test_key(const orv_ips_txt_param_holder_t *holder, const orv_ips_txt_param_t *param,
                                  const char *key, orv_ips_txt_type_t type, const void *value);
orv_status_t orv_ips_txt_test_string_key(const orv_ips_txt_param_holder_t *holder, const orv_ips_txt_param_t *param,
                                         const char *key, const char *value);
/* Frees the parameter's string values, key and value array. */
void orv_ips_txt_param_destroy(orv_ips_txt_param_t *param);
/* Destroys every parameter and leaves the holder empty. */
void orv_ips_txt_param_holder_destroy(orv_ips_txt_param_holder_t *holder);

/* "none" .. "uint"; null above 11. */
const char *orv_ips_txt_cmd_type_to_string(orv_ips_txt_type_t type);
const char *orv_ips_txt_direction_to_string(orv_ips_txt_direction_t dir);
void orv_ips_txt_param_holder_print(const orv_ips_txt_param_holder_t *holder);
void orv_ips_txt_param_print(const orv_ips_txt_param_t *param);
void orv_ips_txt_cmd_print(const orv_ips_txt_cmd_t *cmd);
/* Every non-empty item of a text as "index:item". */
void orv_ips_txt_ascii_cmd_print(const char *text, orv_uint32_t len);
