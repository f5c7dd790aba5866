/*
 * Filtering an object's attribute set through an extended set: a data set
 * of the values looked for and a mask set whose valid bits choose the
 * attributes that take part and whose values choose the bits that must
 * agree. A chosen attribute the data holds must be held by the object
 * and agree under the mask; one the data does not hold must not be held
 * by the object. List groups are not filtered.
 */
#pragma once

#include "storage/sm/common/orv_sm_attr.h"

enum : orv_status_t {
    ORV_E_SM_EXT_SET_SYNTAX = 4021,      /* "sm: invalid ext_attr_set syntax" */
    ORV_E_SM_ATTR_UNKNOWN = 4022,        /* "sm: unknown attribute" */
    ORV_E_SM_ATTR_NO_FILTER = 4024,      /* "sm: attribute not supported for filter operation" */
};

/* 0 and *match (1: the object passes) when the filter could be applied;
 * otherwise 4021 (data and mask differ in type or a group's version),
 * 4022 (a dco common number that is not filtered), 4024 (an identity or
 * layout header both hold), 49 (a list group in the mask) or the
 * emptiness test's status, and *match holds no answer. A null filter
 * passes everything. */
orv_status_t orv_sm_attr_sm_ext_attr_set_filter(const orv_sm_ext_attr_set_t *filter, const orv_sm_attr_set_t *attrset,
                                                orv_bool_t *match);
/* The same with the filter in its wire form (4010 a group version above
 * 1, 4021 a mask group of more than one element); a filter whose data and
 * mask are both of type 0 passes everything. */
orv_status_t orv_sm_attr_stor_ext_attr_set_filter(const orv_stor_ext_attr_set_t *filter,
                                                  const orv_sm_attr_set_t *attrset, orv_bool_t *match);
