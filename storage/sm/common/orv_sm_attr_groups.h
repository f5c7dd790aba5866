/*
 * The attribute groups of each object kind as data, for the attribute-set
 * code that walks a set, a request and a storage set group by group in
 * slot order: where each group's version byte, slot, request fields and
 * storage group lie, and its record (freelist and catalogue) or its list
 * (entry size, index range, full status). Internal to storage/sm/common.
 */
#pragma once

#include <string.h>

#include "storage/sm/common/orv_sm_attr.h"

typedef struct orv_freelist_s orv_freelist_t;

typedef struct orv_sm_attr_group_desc_s {
    const char *name;
    size_t vers_off;      /* in orv_sm_attr_set_t */
    size_t slot_off;      /* in orv_sm_attr_set_t */
    size_t spec_vers_off; /* in orv_sm_attr_spec_t */
    size_t spec_mask_off; /* in orv_sm_attr_spec_t */
    size_t stor_off;      /* in orv_stor_attr_set_v1_t */
    orv_bool_t is_list;
    /* fixed groups */
    orv_freelist_t **freelist;
    size_t rec_size;
    const orv_stor_attr_field_info_t *info;
    orv_uint32_t n_attrs;
    /* list groups */
    orv_uint32_t entry_size;
    orv_uint32_t lo, hi;
    orv_status_t full;
} orv_sm_attr_group_desc_t;

typedef struct orv_sm_attr_kind_desc_s {
    const char *name;
    const orv_sm_attr_group_desc_t *groups;
    orv_uint32_t n_groups;
} orv_sm_attr_kind_desc_t;

/* The kind's groups for types 1 to 3, else null. */
const orv_sm_attr_kind_desc_t *orv_sm_attr_kind_desc(orv_stor_obj_type_t type);
/* The list group of a kind by its index in the kind's table. */
extern const orv_sm_attr_group_desc_t *const orv_sm_attr_dco_bucket_desc;
extern const orv_sm_attr_group_desc_t *const orv_sm_attr_obj_sm_map_desc;
extern const orv_sm_attr_group_desc_t *const orv_sm_attr_obj_fs_ace_desc;
extern const orv_sm_attr_group_desc_t *const orv_sm_attr_obj_fs_parent_info_desc;
/* The one catalogue entry of a list group, which describes its values. */
const orv_stor_attr_field_info_t *orv_sm_attr_list_info(const orv_sm_attr_group_desc_t *g);

/* ---- reaching a group (slots are read and written bytewise: one
 * accessor serves the slot unions of every group) ---- */

inline orv_uint8_t orv_sm_attr_grp_vers(const orv_sm_attr_set_t *set, const orv_sm_attr_group_desc_t *g)
{
    return ((const orv_uint8_t *)set)[g->vers_off];
}
inline void orv_sm_attr_grp_set_vers(orv_sm_attr_set_t *set, const orv_sm_attr_group_desc_t *g, orv_uint8_t v)
{
    ((orv_uint8_t *)set)[g->vers_off] = v;
}
inline void *orv_sm_attr_grp_slot(const orv_sm_attr_set_t *set, const orv_sm_attr_group_desc_t *g)
{
    void *p;
    memcpy(&p, (const char *)set + g->slot_off, sizeof(p));
    return p;
}
inline void orv_sm_attr_grp_set_slot(orv_sm_attr_set_t *set, const orv_sm_attr_group_desc_t *g, void *p)
{
    memcpy((char *)set + g->slot_off, &p, sizeof(p));
}
/* Both masks lead every fixed record. */
inline orv_stor_attr_mask_t *orv_sm_attr_rec_valid(void *rec) { return (orv_stor_attr_mask_t *)rec; }
inline orv_stor_attr_mask_t *orv_sm_attr_rec_mod(void *rec) { return (orv_stor_attr_mask_t *)rec + 1; }
inline orv_uint8_t orv_sm_attr_spec_vers(const orv_sm_attr_spec_t *spec, const orv_sm_attr_group_desc_t *g)
{
    return ((const orv_uint8_t *)spec)[g->spec_vers_off];
}
inline orv_stor_attr_mask_t *orv_sm_attr_spec_mask(orv_sm_attr_spec_t *spec, const orv_sm_attr_group_desc_t *g)
{
    return (orv_stor_attr_mask_t *)((char *)spec + g->spec_mask_off);
}
inline orv_stor_attr_mask_t orv_sm_attr_spec_mask(const orv_sm_attr_spec_t *spec, const orv_sm_attr_group_desc_t *g)
{
    return *(const orv_stor_attr_mask_t *)((const char *)spec + g->spec_mask_off);
}
/* A list entry's leading fields. */
inline orv_uint16_t *orv_sm_attr_entry_flags(void *entry) { return (orv_uint16_t *)entry; }
inline orv_uint16_t *orv_sm_attr_entry_index(void *entry) { return (orv_uint16_t *)entry + 1; }
inline void *orv_sm_attr_list_entry(const orv_dynamic_array_t *da, orv_uint32_t i)
{
    return (char *)da->items + (size_t)i * da->item_size;
}

/* ---- release of one group (shared by free, copy and conversion) ---- */

/* Which leak line a group of an unknown version is reported with. */
typedef enum orv_sm_attr_release_why_e {
    ORV_SM_ATTR_RELEASE_FREE,
    ORV_SM_ATTR_RELEASE_COPY,
    ORV_SM_ATTR_RELEASE_CONV,
} orv_sm_attr_release_why_t;

/* Returns a version-1 group's record (freelist or dynamic-array put);
 * logs and leaks one of another version (a panic while the memory layer's
 * abort-on-bad-operation switch is on); then clears version and slot. */
void orv_sm_attr_group_release(orv_sm_attr_set_t *set, const orv_sm_attr_kind_desc_t *k,
                               const orv_sm_attr_group_desc_t *g, orv_sm_attr_release_why_t why, const char *file,
                               int line);
/* A fresh version-1 record of the group (zeroed record, or a set-up empty
 * array), labelled with file and line. */
orv_status_t orv_sm_attr_group_get(const orv_sm_attr_group_desc_t *g, void **recp, const char *file, int line);
