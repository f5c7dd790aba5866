/*
 * Taking and returning the group records of attribute sets, the indexed
 * list groups, and initialising and freeing whole sets. Fixed group
 * records come from the eleven attribute freelists of storage-manager
 * common (started first), list arrays from the dynamic-array layer.
 *
 * Each fixed group <g> (dco_common, dco_conf, gco_common, gco_shadow,
 * gco_fs, obj_common, obj_agg, obj_shadow, obj_fs_obj, obj_fs_dev,
 * obj_fs_dir) has orv_sm_attr_<g>_v1_get (a zeroed record; 5 when the
 * freelist has none, the out pointer then unchanged), _put and _put_auto
 * (which nulls the caller's pointer). Each list group <l> (dco_bucket,
 * obj_sm_map, obj_fs_ace, obj_fs_parent_info) has _get (an empty array),
 * _attr_get_by_index, _attr_get_with_index, _attr_delete,
 * _alloc_and_copy, _copy and _merge; its array goes back with
 * orv_dynamic_array_put. Entries keep no order; adding, changing or
 * removing one sets the array's modified bit.
 */
#pragma once

#include "storage/sm/common/orv_sm_attr.h"

orv_status_t orv_sm_attr_set_init(orv_sm_attr_set_t *set);
orv_status_t orv_sm_attr_spec_init(orv_sm_attr_spec_t *spec);
void orv_sm_ext_attr_set_init(orv_sm_ext_attr_set_t *ext);

/* Returns every group and keeps the type; a null set does nothing. An
 * unknown group version is logged and leaked, an unknown type logged and
 * the whole set zeroed (both panic under "mem-abort-bad-op"). */
void _orv_sm_attr_set_free(orv_sm_attr_set_t *set, const char *file, int line);
void orv_sm_attr_set_free_auto(orv_sm_attr_set_t *set);
void _orv_sm_ext_attr_set_free(orv_sm_ext_attr_set_t *ext, const char *file, int line);
void orv_sm_ext_attr_set_free_auto(orv_sm_ext_attr_set_t *ext);
#define orv_sm_attr_set_free(s) _orv_sm_attr_set_free((s), ORV_FILE_LINE)
#define orv_sm_ext_attr_set_free(s) _orv_sm_ext_attr_set_free((s), ORV_FILE_LINE)

#define ORV_SM_ATTR_FIXED_DECL_(k, g)                                                                       \
    orv_status_t _orv_sm_attr_##k##_##g##_v1_get(orv_sm_attr_##k##_##g##_v1_t **recp, const char *file,     \
                                                 int line);                                                 \
    orv_status_t orv_sm_attr_##k##_##g##_v1_put(orv_sm_attr_##k##_##g##_v1_t *rec);                         \
    orv_status_t orv_sm_attr_##k##_##g##_v1_put_auto(orv_sm_attr_##k##_##g##_v1_t **recp);
/*
 * List groups: get_by_index finds the entry with the index or, with
 * ORV_SM_ATTR_GET_CREATE, appends a zeroed one (4026 outside the range,
 * 4029 absent with ORV_SM_ATTR_GET_MUST_EXIST); get_with_index appends an
 * entry with a free index (the lowest on an empty list, then below the
 * smallest or above the largest, a gap only when both ends are taken;
 * the group's full status when none); delete moves the last entry into
 * the hole (8 when absent); merge overwrites or appends every source
 * entry with a non-zero flags word and never removes any.
 */
#define ORV_SM_ATTR_LIST_DECL_(k, g, entry, lo, hi, full)                                                     \
    orv_status_t _orv_sm_attr_##k##_##g##_v1_get(orv_sm_attr_##k##_##g##_v1_t **recp, const char *file,       \
                                                 int line);                                                   \
    orv_status_t orv_sm_attr_##k##_##g##_v1_attr_get_by_index(orv_sm_attr_##k##_##g##_v1_t *da,               \
                                                              orv_uint16_t index, orv_uint16_t flags,         \
                                                              entry **entryp);                                \
    orv_status_t orv_sm_attr_##k##_##g##_v1_attr_get_with_index(orv_sm_attr_##k##_##g##_v1_t *da,             \
                                                                entry **entryp);                              \
    orv_status_t orv_sm_attr_##k##_##g##_v1_attr_delete(orv_sm_attr_##k##_##g##_v1_t *da, orv_uint16_t index); \
    orv_status_t orv_sm_attr_##k##_##g##_v1_alloc_and_copy(orv_sm_attr_##k##_##g##_v1_t *src,                 \
                                                           orv_sm_attr_##k##_##g##_v1_t **dstp);              \
    orv_status_t orv_sm_attr_##k##_##g##_v1_copy(orv_sm_attr_##k##_##g##_v1_t *src,                           \
                                                 orv_sm_attr_##k##_##g##_v1_t *dst);                          \
    orv_status_t orv_sm_attr_##k##_##g##_v1_merge(orv_sm_attr_##k##_##g##_v1_t *src,                          \
                                                  orv_sm_attr_##k##_##g##_v1_t *dst);
ORV_SM_ATTR_ALL_GROUPS(ORV_SM_ATTR_FIXED_DECL_, ORV_SM_ATTR_LIST_DECL_)
#undef ORV_SM_ATTR_FIXED_DECL_
#undef ORV_SM_ATTR_LIST_DECL_

#define orv_sm_attr_dco_common_v1_get(p) _orv_sm_attr_dco_common_v1_get((p), ORV_FILE_LINE)
#define orv_sm_attr_dco_conf_v1_get(p) _orv_sm_attr_dco_conf_v1_get((p), ORV_FILE_LINE)
#define orv_sm_attr_gco_common_v1_get(p) _orv_sm_attr_gco_common_v1_get((p), ORV_FILE_LINE)
#define orv_sm_attr_gco_shadow_v1_get(p) _orv_sm_attr_gco_shadow_v1_get((p), ORV_FILE_LINE)
#define orv_sm_attr_gco_fs_v1_get(p) _orv_sm_attr_gco_fs_v1_get((p), ORV_FILE_LINE)
#define orv_sm_attr_obj_common_v1_get(p) _orv_sm_attr_obj_common_v1_get((p), ORV_FILE_LINE)
#define orv_sm_attr_obj_agg_v1_get(p) _orv_sm_attr_obj_agg_v1_get((p), ORV_FILE_LINE)
#define orv_sm_attr_obj_shadow_v1_get(p) _orv_sm_attr_obj_shadow_v1_get((p), ORV_FILE_LINE)
#define orv_sm_attr_obj_fs_obj_v1_get(p) _orv_sm_attr_obj_fs_obj_v1_get((p), ORV_FILE_LINE)
#define orv_sm_attr_obj_fs_dev_v1_get(p) _orv_sm_attr_obj_fs_dev_v1_get((p), ORV_FILE_LINE)
#define orv_sm_attr_obj_fs_dir_v1_get(p) _orv_sm_attr_obj_fs_dir_v1_get((p), ORV_FILE_LINE)
#define orv_sm_attr_dco_bucket_v1_get(p) _orv_sm_attr_dco_bucket_v1_get((p), ORV_FILE_LINE)
#define orv_sm_attr_obj_sm_map_v1_get(p) _orv_sm_attr_obj_sm_map_v1_get((p), ORV_FILE_LINE)
#define orv_sm_attr_obj_fs_ace_v1_get(p) _orv_sm_attr_obj_fs_ace_v1_get((p), ORV_FILE_LINE)
#define orv_sm_attr_obj_fs_parent_info_v1_get(p) _orv_sm_attr_obj_fs_parent_info_v1_get((p), ORV_FILE_LINE)
