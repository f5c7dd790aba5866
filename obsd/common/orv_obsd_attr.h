/*
 * The attribute index: the storage attribute catalogue by object kind,
 * page slot and attribute number, as the big-endian attribute lists name
 * attributes, and the encoded size of each fixed attribute group (value
 * sizes plus the 6-byte entry header each). Pages 1-21 use their own
 * slot, the shadow pages 257- slots from 7, the file-system pages 513-
 * slots from 15. A list group (dco bucket, obj sm_map, fs_ace,
 * fs_parent_info) is one cell, number 0 of its slot, holding the group's
 * first catalogue entry.
 *
 * Written once by the first start, read-only afterwards (no lock).
 */
#pragma once

#include "storage/common/orv_storage_attr.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

enum : orv_uint32_t {
    ORV_OBSD_ATTR_PAGE_SLOTS = 22,
    ORV_OBSD_ATTR_NUMBERS = 16,
    ORV_OBSD_ATTR_GROUP_SIZES = 14,
    ORV_OBSD_ATTR_DCO_BUCKET_SLOT = 6,
    ORV_OBSD_ATTR_OBJ_SM_MAP_SLOT = 13,
    ORV_OBSD_ATTR_OBJ_FS_ACE_SLOT = 19,
    ORV_OBSD_ATTR_OBJ_FS_PARENT_INFO_SLOT = 20,
};

typedef orv_stor_attr_field_info_t *orv_obsd_attr_index_t[ORV_OBSD_ATTR_PAGE_SLOTS][ORV_OBSD_ATTR_NUMBERS];

extern orv_obsd_attr_index_t orv_obsd_dco_attr_info, orv_obsd_gco_attr_info, orv_obsd_obj_attr_info;
extern orv_uint32_t orv_obsd_attr_dco_group_size[ORV_OBSD_ATTR_GROUP_SIZES];
extern orv_uint32_t orv_obsd_attr_gco_group_size[ORV_OBSD_ATTR_GROUP_SIZES];
extern orv_uint32_t orv_obsd_attr_obj_group_size[ORV_OBSD_ATTR_GROUP_SIZES];

/* The slot of a page (p below 257: p; below 513: p - 250; else p - 498). */
static inline orv_uint32_t orv_obsd_attr_page_slot(orv_uint32_t page)
{
    return page < 257 ? page : page < 513 ? page - 250 : page - 498;
}
/* The index of object kind 1-3, else null. */
orv_obsd_attr_index_t *orv_obsd_attr_index(orv_stor_obj_type_t type);
/* The group sizes of object kind 1-3, else null. */
const orv_uint32_t *orv_obsd_attr_group_sizes(orv_stor_obj_type_t type);

/* The layer pattern; the first start starts storage common. */
orv_status_t orv_obsd_attr_init(void);
void orv_obsd_attr_shutdown(void);
void orv_obsd_attr_shutdown_auto(void *ignored);
orv_status_t orv_obsd_attr_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_obsd_attr_check_initted(void);
orv_status_t orv_obsd_attr_real_init(void);
void orv_obsd_attr_real_shutdown(void);
