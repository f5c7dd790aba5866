/*
 * Three-way comparison of attribute sets and of single attribute values.
 * Sets are ordered by type, then group by group in a fixed order: each
 * group by its presence, version and valid mask (or entry count), then by
 * the values of a fixed list of its attributes (list entries by
 * position). Modification marks, entry flags and the damage group take no
 * part. Nothing is allocated or changed but the result.
 */
#pragma once

#include "storage/sm/common/orv_sm_attr.h"

enum : orv_status_t {
    ORV_E_SM_ATTR_UNKNOWN_ATTR_TYPE = 4031, /* "sm: unknown attribute type" */
};

/* 0 and *result (<0, 0, >0: set1 first, equal, set2 first) whenever the
 * sets could be compared; otherwise the first failing check's status
 * (4010 a group version above 1, 4014 a type other than 0 to 3, 4031 a
 * value without a comparison, such as a key) and *result not to be used.
 * With a prefix, the first difference or error is logged at priority and
 * flags, each line starting with the prefix and naming file:line. */
orv_status_t _orv_sm_attr_set_cmp(orv_uint32_t priority, int flags, const char *prefix, const char *file, int line,
                                  const orv_sm_attr_set_t *set1, const orv_sm_attr_set_t *set2, int *result);
#define orv_sm_attr_set_cmp(priority, flags, prefix, set1, set2, result) \
    _orv_sm_attr_set_cmp((priority), (flags), (prefix), ORV_FILE_LINE, (set1), (set2), (result))

/* Compares two values of one catalogue value type (list types: whole
 * entries, index first): *result -1, 0 or +1 (an identity's own result);
 * 4031 for NONE, STOR_KEY and numbers above 24, or the status of the
 * identity comparison or layout-header encoding that failed. */
orv_status_t orv_stor_attr_cmp(const void *value1, const void *value2, orv_stor_attr_type_t type, int *result);
