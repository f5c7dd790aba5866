/*
 * Human-readable dumps of object and directory records for diagnosis
 * tools, on the standard output. A record must have passed take_attrs (its
 * common and fs_obj groups exist); a null record prints nothing. List
 * printers indent their item lines by at most 31 blanks.
 */
#pragma once

#include "fs/fm/util/orv_fm_util_dir_util.h"

void orv_fm_util_obj_print(const orv_fm_util_obj_t *obj);
void orv_fm_util_obj_print_parents(const orv_dynamic_array_t *parents, int indent);
void orv_fm_util_obj_print_acl(const orv_dynamic_array_t *acl, int indent);
void orv_fm_util_dir_util_print_dir(const orv_fm_util_dir_t *dir);
void orv_fm_util_dir_util_print_ents(const orv_fm_util_dir_ent_t *first, int indent);
void orv_fm_util_dir_util_print_ent(const orv_fm_util_dir_ent_t *ent, int indent);

/* The names the dumps print. */
const char *orv_fm_util_obj_type_name(orv_uint32_t type);
const char *orv_fm_util_dir_version_name(orv_uint32_t version);
const char *orv_fm_util_dir_ent_type_name(orv_uint32_t type);
