/*
 * Storage nodes (bricks), shelves, node sets and zombies: the kinds and
 * their predicates, identifier checks, comparisons, zombie ids as text,
 * the conversions between node serials and manager ids, the names of
 * kinds, states and flag sets, and the log printers of the node-set,
 * shelf and zombie records. The wire types are in common/orv_brick_wire.h.
 *
 * Predicates never fail; text and parse functions fail with 7, 22, 36 or
 * 52. Node kinds and states count only their low byte.
 */
#pragma once

#include "common/orv_brick_wire.h"
#include "common/orv_convert.h"
#include "common/orv_log.h"

typedef orv_uint32_t orv_brick_type_t;
enum : orv_brick_type_t {
    ORV_BRICK_TYPE_NONE = 0,
    ORV_BRICK_TYPE_OSD = 1,
    ORV_BRICK_TYPE_MGR = 2,
    ORV_BRICK_TYPE_SBOX = 3,
    ORV_BRICK_TYPE_ANY = 4,          /* matches every real kind */
    ORV_BRICK_TYPE_VOSD = 5,
    ORV_BRICK_TYPE_DBOX = 6,
    ORV_BRICK_TYPE_ABOX = 7,
    ORV_BRICK_TYPE_ANY_DIRECTOR = 8, /* matches the director kinds */
    ORV_BRICK_TYPE_ANY_STORAGE = 9,  /* matches the storage kinds */
    ORV_BRICK_TYPE_QNODE = 10,
    ORV_BRICK_TYPE_ANY_VOSD_OWNER = 11,
};

typedef orv_uint32_t orv_brick_state_t;
typedef orv_uint32_t orv_brick_flags_t;

enum : orv_shelf_type_t {
    ORV_SHELF_TYPE_INVALID = 1,
    ORV_SHELF_TYPE_CLASSIC = 2,
    ORV_SHELF_TYPE_JBOD = 3,
    ORV_SHELF_TYPE_HWRAID = 4,
    ORV_SHELF_TYPE_BOX_JBOD = 5,
    ORV_SHELF_TYPE_BOX_HWRAID = 6,
    ORV_SHELF_TYPE_QUAD = 7,
    ORV_SHELF_TYPE_UNKNOWN = 8,
};

/* ---- node kinds */

orv_bool_t orv_brick_type_valid(orv_brick_type_t type);           /* 1, 2, 3, 5, 6, 7, 10 */
orv_bool_t orv_brick_type_valid_or_any(orv_brick_type_t type);    /* 1 to 11 */
orv_bool_t orv_brick_type_osd_storage(orv_brick_type_t type);     /* 1, 5, 9 */
orv_bool_t orv_brick_type_vosd_owner(orv_brick_type_t type);      /* 3, 7 */
orv_bool_t orv_brick_type_director(orv_brick_type_t type);        /* 2, 6, 7, 8, 10 */
orv_bool_t orv_brick_type_has_shelf_slot(orv_brick_type_t type);  /* 1, 2, 5, 10 */
orv_bool_t orv_brick_type_runs_hagent_shelf_master(orv_brick_type_t type); /* 1, 2, 10 */
orv_bool_t orv_brick_type_can_have_aliases(orv_brick_type_t type); /* 2, 6, 7, 8, 10 */
/* Whether a node of kind type matches the wanted kind spec (4: any kind,
 * 8: a director, 9: storage, 11: a vosd owner, 1-10: that kind). */
orv_bool_t orv_brick_type_matches_spec(orv_brick_type_t type, orv_brick_type_t spec);
/* Whether a node of kind type may sit in a shelf of kind shelf_type. */
orv_bool_t orv_brick_type_matches_shelf_type(orv_brick_type_t type, orv_shelf_type_t shelf_type);

/* ---- shelf kinds */

orv_bool_t orv_shelf_type_valid(orv_shelf_type_t shelf_type);               /* 1 to 8 */
orv_bool_t orv_shelf_type_valid_and_known(orv_shelf_type_t shelf_type);     /* 2 to 7 */
orv_bool_t orv_shelf_type_is_hwraid(orv_shelf_type_t shelf_type);           /* 4, 6 */
orv_bool_t orv_shelf_type_could_be_vosd_shelf(orv_shelf_type_t shelf_type); /* 1, 3, 4, 5, 6, 8 */
/* Slots of a shelf: 11 classic, 4 quad, 1 any other. */
orv_brick_shelf_slot_t orv_shelf_type_to_shelf_slot(orv_shelf_type_t shelf_type);
/* Prefix of generated shelf names ("Shelf-", "Controller-", "DA-", ...), or
 * NULL for a kind without one. */
const char *orv_shelf_type_to_prefix(orv_shelf_type_t shelf_type);
/* The model text, or "(none)" for a NULL or empty model. */
const char *orv_shelf_model_str(const orv_brick_shelf_id_t *model);

orv_bool_t orv_brick_hwraid_type_is_hwraid(orv_brick_hwraid_type_t type);           /* 2, 3, 4 */
orv_bool_t orv_brick_hwraid_type_is_valid_for_brickdb(orv_brick_hwraid_type_t type); /* 1 to 3 */

/* ---- identifier checks */

/* A tagged unicode name of at most 30 glyphs without ' or ". */
orv_bool_t orv_hw_name_a_is_valid(const orv_hw_name_a *name);
/* Terminated hexadecimal text of at least one digit, zero-filled after it,
 * neither all "0" nor all lower-case "f". */
orv_bool_t orv_brick_shelf_id_valid(const orv_brick_shelf_id_t *shelf_id);
orv_bool_t orv_brick_serial_is_zero(const orv_brick_serial_t *serial);

/* ---- comparisons: -1, 0 or 1 (the key order of the realm manager's
 * trees), or equality */

int orv_brick_serial_cmp(const orv_brick_serial_t *a, const orv_brick_serial_t *b);
orv_bool_t orv_brick_serial_eq(const orv_brick_serial_t *a, const orv_brick_serial_t *b);
int orv_brick_shelf_id_cmp(const orv_brick_shelf_id_t *a, const orv_brick_shelf_id_t *b);
orv_bool_t orv_brick_shelf_id_eq(const orv_brick_shelf_id_t *a, const orv_brick_shelf_id_t *b);
int orv_zombie_id_cmp(const orv_zombie_id_t *a, const orv_zombie_id_t *b);
orv_bool_t orv_zombie_id_eq(const orv_zombie_id_t *a, const orv_zombie_id_t *b);
/* The two 32-byte tagged names compared as strings (diffbuf emptied); the
 * tagged-string comparison's status. */
orv_status_t orv_hw_name_a_cmp_full(const orv_hw_name_a *item1, const orv_hw_name_a *item2, int *cmp, char *diffbuf,
                                    size_t diffbuf_len);
orv_status_t orv_brickset_name_a_cmp_full(const orv_brickset_name_a *item1, const orv_brickset_name_a *item2,
                                          int *cmp, char *diffbuf, size_t diffbuf_len);

/* ---- zombie ids */

/* The zombie id's text: the serial (up to its first zero byte), ":" and
 * the volume id in decimal. */
inline constexpr size_t ORV_ZOMBIE_ID_STRING_MAX = 32 + 1 + 10 + 1;

/* Cleared, then at most 31 characters of serial_text and the volume. */
void orv_zombie_id_construct(const char *serial_text, orv_volume_id_t volume_id, orv_zombie_id_t *zombie_id);
/* "<serial>:<volume>"; 7 for a NULL buffer or id, 22 for size 0 or less
 * or a cut text (cut and terminated). */
orv_status_t orv_zombie_id_to_string(const orv_zombie_id_t *zombie_id, char *buf, int size);
/* Reads "<serial>:<volume>" from at most max_chars characters of text:
 * up to 32 serial characters, ":", a decimal volume id. *zombie_id is
 * cleared first; *consumed_out (optional) gets the characters used. 36 for
 * a missing ":", a serial of 33 or more characters or max_chars 0 or less;
 * the number parser's status for a bad volume id. */
orv_status_t orv_zombie_id_string_parse(const char *text, int max_chars, orv_zombie_id_t *zombie_id,
                                        orv_uint32_t *consumed_out);

/* ---- serials and manager ids */

/* The serial of an OBSD, BLADE or MAGENT manager id: its low 56 bits as 14
 * lower-case hexadecimal digits. 52 for another manager kind. */
orv_status_t orv_brick_mgr_id_to_serial(orv_mgr_id_t mgr_id, orv_brick_serial_t *serial_out);
/* The manager-id base of a serial: its last 14 characters read as
 * hexadecimal. The serial must be terminated within its 32 bytes and hold
 * at least 14 characters; the bytes after the text are zeroed in place.
 * 52 for a serial of another form or a base of 0. mgr_id_out may be NULL. */
orv_status_t orv_brick_serial_to_mgr_id_base(orv_brick_serial_t *serial, orv_mgr_id_t *mgr_id_out);
/* The model part of a serial: its base with only bits 0-3 and 12-35 kept
 * (mask 0xFFFFFF00F). On failure the model is 0 and the base's status
 * (52) is returned. */
orv_status_t orv_brick_serial_to_model(orv_brick_serial_t *serial, orv_mgr_id_t *model);

/* ---- names */

const char *orv_brick_type_to_string(orv_brick_type_t type);
const char *orv_brick_state_to_string(orv_brick_state_t state);
const char *orv_shelf_type_to_string(orv_shelf_type_t shelf_type);
const char *orv_brick_hwraid_type_to_string(orv_brick_hwraid_type_t type);
const char *orv_zombie_recon_failure_reason_to_string(orv_zombie_recon_failure_reason_t reason);
/* Reverse lookups ignoring case: 0, or 8 when no name matches; the output
 * (optional) receives the value (0 on failure). */
orv_status_t orv_shelf_type_string_to_type(const char *text, orv_shelf_type_t *shelf_type_out);
orv_status_t orv_brick_brick_type_string_to_type(const char *text, orv_uint8_t *type_out);
orv_status_t orv_brick_hwraid_type_string_to_type(const char *text, orv_brick_hwraid_type_t *type_out);
orv_uint32_t orv_shelf_type_longest_string(void);

/* Flag sets as "name-name-" text in buf (bufsize bytes); return buf. */
const char *orv_zombie_flags_set_to_string(orv_zombie_flags_t flags, char *buf, orv_uint32_t bufsize);
const char *orv_zombie_actions_set_to_string(orv_zombie_actions_t actions, char *buf, orv_uint32_t bufsize);
const char *orv_brickset_flags_set_to_string(orv_brickset_flags_t flags, char *buf, orv_uint32_t bufsize);
const char *orv_brickset_dynamic_flags_set_to_string(orv_brickset_dynamic_flags_t flags, char *buf,
                                                     orv_uint32_t bufsize);
const char *orv_brick_flags_set_to_string(orv_brick_flags_t flags, char *buf, orv_uint32_t bufsize);
const char *orv_shelf_flags_set_to_string(orv_uint64_t flags, char *buf, orv_uint32_t bufsize);
const char *orv_shelf_dynamic_flags_set_to_string(orv_shelf_dynamic_flags_t flags, char *buf, orv_uint32_t bufsize);

/* ---- log printers: one line per field under the caller's prefix */

void orv_zombie_info_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_zombie_info_t *info);
void orv_brickset_info_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                             const orv_brickset_info_t *info);
void orv_shelf_info_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_shelf_info_t *info);

/* Name tables of node states, node, node-set, zombie and shelf flags, for
 * the validity tests of stored values (orv_convert_is_valid_*). */
extern const orv_convert_flags_32_t *const orv_brick_state_conv_table;
extern const orv_convert_flags_32_t *const orv_brick_flags_conv_table;
extern const orv_convert_flags_32_t *const orv_brickset_flags_conv_table;
extern const orv_convert_flags_32_t *const orv_zombie_flags_conv_table;
extern const orv_convert_flags_32_t *const orv_zombie_actions_conv_table;
extern const orv_convert_flags_32_t *const orv_zombie_recon_failure_reason_conv_table;
extern const orv_convert_flags_64_t *const orv_shelf_flags_conv_table;
