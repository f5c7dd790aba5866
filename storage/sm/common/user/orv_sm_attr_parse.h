/*
 * Attribute texts of the command line into storage-manager records: names
 * of the storage attribute catalogue (any case) alone, as an attribute
 * request; NAME:VALUE, as an attribute set; NAME:VALUE[:MASK], as a
 * filter (an extended set: values and the masks that say which bits
 * matter); and ACE texts merged into an object's ACE list.
 *
 * Texts are cut in place at their colons. Every call stops at the first
 * failing text and returns its status; what the texts before it added
 * stays in the record, which the caller frees as a whole. Messages name
 * the function and the text. User space: texts come from command lines.
 */
#pragma once

#include "common/orv_getopt.h"
#include "storage/sm/common/orv_sm_attr.h"

enum : orv_status_t {
    ORV_E_SM_ATTR_SYNTAX = 4000,    /* "sm_common: invalid attribute syntax" */
    ORV_E_SM_ATTR_WRONG_SET = 4020, /* "sm: wrong attribute set/spec type for specified object" */
};

/* Each named attribute into the request (its kind taken from the first;
 * another kind later gives 4001). 7 for a null request or text. */
orv_status_t orv_sm_attr_parse_as_spec(orv_getopt_strlist_t *list, orv_sm_attr_spec_t *spec);
/* Each NAME:VALUE[:MASK] into the data set and, with a mask, the mask
 * set. 7 for a null set or text, 36 for a text without a colon. */
orv_status_t orv_sm_attr_parse_as_ext_attr(orv_getopt_strlist_t *list, orv_sm_ext_attr_set_t *ext);
/* One attribute with its value; a list attribute's value is appended. */
orv_status_t orv_sm_attr_parse_as_attr_val(const char *name, const char *value, orv_sm_attr_set_t *set);
/* The same with the list element's index given. */
orv_status_t orv_sm_attr_parse_as_vla_attr_val(orv_uint16_t index, const char *name, const char *value,
                                               orv_sm_attr_set_t *set);
/* NAME:VALUE cut at its first colon (36 without one). */
orv_status_t orv_sm_attr_parse_as_attr(char *text, orv_sm_attr_set_t *set);
/* orv_sm_attr_parse_as_attr for each text in order; 0 for an empty list. */
orv_status_t orv_sm_attr_parse_as_attr_list(orv_getopt_strlist_t *list, orv_sm_attr_set_t *set);
/* The set's group that holds the attribute, a fresh version-1 group when
 * absent (the set's kind must already be the entry's): 4010 for an entry
 * of another version, 4000 for a group the kind does not allow, 4001 for
 * an unknown kind, 5 without memory. */
orv_status_t orv_sm_attr_parse_get_group(orv_sm_attr_set_t *set, const orv_stor_attr_field_info_t *info,
                                         void **groupp);
/* Merges ACE texts into *acesp (a new ACE list when null): an entry of the
 * same identity and type takes the new permission bits, another is added
 * at a free index (5005 when none is left); each marks itself and the list
 * changed. 2 before storage-manager common started. On failure a list this
 * call made is given back and *acesp is null; the caller's list keeps the
 * entries merged before the failing text. */
orv_status_t orv_sm_attr_parse_as_ace_list(orv_getopt_strlist_t *list, orv_sm_attr_obj_fs_ace_v1_t **acesp);
