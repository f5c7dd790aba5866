/*
 * Object ids and object-group addresses as text: the fixed-width forms
 * "I-xD<16 hex>-xG<8 hex>-xU<16 hex>" (50 characters) and
 * "I-xD<16 hex>-xG<8 hex>" (31 characters), lower-case and zero-filled,
 * behind the formatter's ~I and ~G and their log lines.
 */
#pragma once

#include "common/orv_log.h"
#include "common/orv_types_wire.h"

/* Characters of the two texts, terminator excluded. */
inline constexpr int ORV_STOR_OBJ_ID_STRING_LEN = 50;
inline constexpr int ORV_STOR_OBJ_ID_GRP_ONLY_STRING_LEN = 31;

/* The object id's text, terminated, in buf: str_bytes must be at least 51.
 * A NULL id writes "(null orv_stor_obj_id_t)". 22 when the text was cut
 * (it is still terminated when str_bytes is not 0). */
orv_status_t orv_stor_obj_id_to_string(const orv_stor_obj_id_t *obj_id, char *str, int str_bytes);
/* The same for an object-group address: str_bytes at least 32; a NULL one
 * writes "(null orv_stor_obj_id_grp_only_t)". */
orv_status_t orv_stor_obj_id_grp_only_to_string(const orv_stor_obj_id_grp_only_t *grp_id, char *str, int str_bytes);

/* "%s ~I\n" and "%s I-xD~016lx-xG~08x\n" with the prefix. */
void orv_stor_obj_id_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_stor_obj_id_t *obj_id);
void orv_stor_obj_id_grp_only_t_log(orv_log_prio_t priority, int flags, const char *prefix,
                                    const orv_stor_obj_id_grp_only_t *grp_id);
