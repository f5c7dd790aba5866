/*
 * Conversion between attribute sets and the storage attribute sets that
 * file-manager messages carry.
 *
 * Set to storage set: a view, owning nothing. Its fixed groups point at
 * the set's own records and its list groups at list records in the
 * caller's area, which point at the set's entry arrays; set and area must
 * stay alive and unchanged until the view has been encoded. On the way
 * the set's records get kind 0 in the layout and identity unions whose
 * attribute is not valid, so they always encode the same.
 *
 * Storage set to set: every group of the result is a copy the set owns;
 * groups the storage set lacks are released from the set.
 *
 * A request, when given, selects groups (a fixed group by maximum version
 * and mask, a list group by maximum version); masks inside a group are
 * not applied.
 */
#pragma once

#include "storage/sm/common/orv_sm_attr.h"

/* The list records a view of one set needs: the dco bucket or obj sm_map
 * list, the obj fs_ace list and the obj fs_parent_info list. */
typedef struct orv_sm_attr_stor_lists_s {
    union {
        orv_stor_attr_dco_bucket_v1_t bucket;
        orv_stor_attr_obj_sm_map_v1_t sm_map;
    } map;
    orv_stor_attr_obj_fs_ace_v1_t fs_ace;
    orv_stor_attr_obj_fs_parent_info_v1_t fs_parent_info;
} orv_sm_attr_stor_lists_t;

/* Conversion flag: a storage group of a version other than 0 and 1 is
 * taken as version 1. */
enum : orv_uint32_t {
    ORV_SM_ATTR_CONV_ANY_VERSION = 0x1,
};

/* flags 0 or 1 (no effect; else 7). A null set or a type-0 request gives
 * an all-zero out; 4013 request and set of different kinds; 4010 a group
 * version other than 0 and 1 (out half filled); 4014 unknown type (out
 * untouched). */
orv_status_t orv_sm_attr_sm_attr_set_to_stor_attr_set(orv_uint32_t flags, orv_sm_attr_set_t *set,
                                                      const orv_sm_attr_spec_t *spec, orv_stor_attr_set_v1_t *out,
                                                      orv_sm_attr_stor_lists_t *lists);
/* 7 for other flags; 4013; 4010 without ORV_SM_ATTR_CONV_ANY_VERSION
 * (groups converted so far stay); 4014; a failing get or growth frees
 * the whole set and returns its status. A null set returns 0. */
orv_status_t _orv_sm_attr_stor_attr_set_to_sm_attr_set(orv_uint32_t flags, const orv_stor_attr_set_v1_t *in,
                                                       const orv_sm_attr_spec_t *spec, orv_sm_attr_set_t *set,
                                                       const char *file, int line);
#define orv_sm_attr_stor_attr_set_to_sm_attr_set(f, in, spec, set) \
    _orv_sm_attr_stor_attr_set_to_sm_attr_set((f), (in), (spec), (set), ORV_FILE_LINE)

/* The data set with lists[0], then the mask set with lists[1]; a null
 * extended set gives two empty halves. Stops at the first failure. */
orv_status_t orv_sm_attr_sm_ext_attr_set_to_stor_ext_attr_set(orv_uint32_t flags, orv_sm_ext_attr_set_t *ext,
                                                              const orv_sm_attr_spec_t *spec,
                                                              orv_stor_ext_attr_set_t *out,
                                                              orv_sm_attr_stor_lists_t lists[2]);
orv_status_t _orv_sm_attr_stor_ext_attr_set_to_sm_ext_attr_set(orv_uint32_t flags, const orv_stor_ext_attr_set_t *in,
                                                               const orv_sm_attr_spec_t *spec,
                                                               orv_sm_ext_attr_set_t *ext, const char *file, int line);
#define orv_sm_attr_stor_ext_attr_set_to_sm_ext_attr_set(f, in, spec, ext) \
    _orv_sm_attr_stor_ext_attr_set_to_sm_ext_attr_set((f), (in), (spec), (ext), ORV_FILE_LINE)
