/*
 * Lists of the realm-manager records handed out in bulk: sixteen kinds,
 * each a singly linked list of freelist elements {record, next}. For each
 * kind the same eight operations: take one element, take a chain of n,
 * give one back, give a whole list back, count, wire array to list, list
 * to a caller's array, list to a new array.
 *
 * Flat kinds are copied as plain bytes; deep kinds (bricks, mounts,
 * status-monitor clients, volume service managers, user quotas, volumes)
 * with the record type's _dup and released with its _free, so every
 * element owns its out-of-line data in a block of its own. A list belongs
 * to the thread that holds it; the freelists lock themselves. Elements
 * come from the freelists orv_rm_mem_init creates when the realm-manager
 * common module starts; the array conversions answer 2 before that.
 */
#pragma once

#include "common/orv_brick.h"
#include "common/orv_freelist.h"
#include "common/orv_userquota.h"
#include "common/orv_volume.h"
#include "rm/common/orv_rm_types_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;

#define ORV_RM_LIST_ELEM_(kind, member_type, member)   \
    typedef struct kind##_list_s {                      \
        member_type member;                             \
        struct kind##_list_s *next;                     \
    } kind##_list_t

ORV_RM_LIST_ELEM_(orv_brickset_info, orv_brickset_info_t, info);
ORV_RM_LIST_ELEM_(orv_rm_addr_alias_range, orv_rm_addr_alias_range_t, info);
ORV_RM_LIST_ELEM_(orv_rm_brick_info, orv_rm_brick_info_t, info);
ORV_RM_LIST_ELEM_(orv_rm_configdb, orv_rm_configdb_entry_t, entry);
ORV_RM_LIST_ELEM_(orv_rm_mount_info, orv_rm_mount_info_t, info);
ORV_RM_LIST_ELEM_(orv_rm_ogroup_info, orv_rm_ogroup_info_t, info);
ORV_RM_LIST_ELEM_(orv_rm_snapshot_create_volume_res, orv_rm_snapshot_create_volume_res_t, res);
ORV_RM_LIST_ELEM_(orv_rm_statd_mon, orv_rm_cli_status_info_t, info);
ORV_RM_LIST_ELEM_(orv_rm_vsm_info, orv_rm_vsm_info_t, info);
ORV_RM_LIST_ELEM_(orv_shelf_info, orv_shelf_info_t, shelf);
ORV_RM_LIST_ELEM_(orv_snapshot_info, orv_snapshot_info_t, info);
ORV_RM_LIST_ELEM_(orv_snapshot_map, orv_snapshot_map_t, map);
ORV_RM_LIST_ELEM_(orv_userquota_info, orv_userquota_info_t, info);
ORV_RM_LIST_ELEM_(orv_volume_id, orv_volume_id_t, id);
ORV_RM_LIST_ELEM_(orv_volume_info, orv_volume_info_t, vol);
ORV_RM_LIST_ELEM_(orv_zombie_info, orv_zombie_info_t, info);
#undef ORV_RM_LIST_ELEM_

/*
 * The eight operations of a kind (shown for the zombies):
 * - orv_zombie_info_list_elem_get (cdp): one zeroed element; 2 before the
 *   module started, 5 when none can be had (*cdp NULL).
 * - orv_zombie_info_list_elem_free (td): gives the element back; a deep
 *   record's out-of-line data is the caller's to release first.
 * - orv_zombie_info_list_get (nelems, cdp): a chain of nelems zeroed
 *   elements (0: the empty list, also before the start); 2 before the
 *   start, 5 with everything taken given back.
 * - orv_zombie_info_list_free (td_list): the whole list back (NULL allowed),
 *   a deep kind's out-of-line data released too.
 * - orv_zombie_info_list_count (list): the number of elements.
 * - orv_zombie_info_array_to_list (src, dst): copies of src's records in
 *   order; 2 before the start; 5 (everything given back, *dst NULL) on any
 *   failure.
 * - orv_zombie_info_list_to_array_noalloc (src, dst): copies into one new
 *   element block in the caller's record; 5 for a list longer than the
 *   array maximum or no memory (the record untouched); deep kinds log
 *   "rm:tmpl: Cannot implement ..." and answer 5.
 * - orv_zombie_info_list_to_array (src, dst): the same into a new array
 *   record (an empty list gives a record of size 0); *dst NULL on failure.
 * An array filled here owns one block, released with the array type's
 * _free; a record from the allocating form is the caller's to release
 * (sizeof the array type, main pool) after that.
 */
#define ORV_RM_LIST_OPS_(kind, arr_t)                                                          \
    orv_status_t kind##_list_elem_get(kind##_list_t **cdp);                                    \
    void kind##_list_elem_free(kind##_list_t *td);                                             \
    orv_status_t kind##_list_get(orv_uint32_t nelems, kind##_list_t **cdp);                    \
    void kind##_list_free(kind##_list_t *td_list);                                             \
    orv_uint32_t kind##_list_count(const kind##_list_t *list);                                 \
    orv_status_t kind##_array_to_list(const arr_t *src, kind##_list_t **dst);                  \
    orv_status_t kind##_list_to_array_noalloc(const kind##_list_t *src, arr_t *dst);           \
    orv_status_t kind##_list_to_array(const kind##_list_t *src, arr_t **dst)

ORV_RM_LIST_OPS_(orv_brickset_info, orv_brickset_info_arr_a);
ORV_RM_LIST_OPS_(orv_rm_addr_alias_range, orv_rm_addr_alias_range_arr_a);
ORV_RM_LIST_OPS_(orv_rm_brick_info, orv_rm_brick_info_arr_a);
ORV_RM_LIST_OPS_(orv_rm_configdb, orv_rm_configdb_arr_a);
ORV_RM_LIST_OPS_(orv_rm_mount_info, orv_rm_mount_info_arr_a);
ORV_RM_LIST_OPS_(orv_rm_ogroup_info, orv_rm_ogroup_info_arr_a);
ORV_RM_LIST_OPS_(orv_rm_snapshot_create_volume_res, orv_rm_snapshot_create_volume_res_arr_a);
ORV_RM_LIST_OPS_(orv_rm_statd_mon, orv_rm_statd_mon_arr_a);
ORV_RM_LIST_OPS_(orv_rm_vsm_info, orv_rm_vsm_info_arr_a);
ORV_RM_LIST_OPS_(orv_shelf_info, orv_shelf_info_arr_a);
ORV_RM_LIST_OPS_(orv_snapshot_info, orv_snapshot_info_arr_a);
ORV_RM_LIST_OPS_(orv_snapshot_map, orv_snapshot_map_arr_a);
ORV_RM_LIST_OPS_(orv_userquota_info, orv_userquota_info_arr_a);
ORV_RM_LIST_OPS_(orv_volume_id, orv_volume_id_arr_a);
ORV_RM_LIST_OPS_(orv_volume_info, orv_volume_info_arr_a);
ORV_RM_LIST_OPS_(orv_zombie_info, orv_zombie_info_a);
#undef ORV_RM_LIST_OPS_

/* The freelists (NULL outside the module's life) and their parameters,
 * read when a freelist is created. */
#define ORV_RM_FREELIST_(kind)                  \
    extern orv_freelist_t *kind##_freelist;      \
    extern orv_freelist_params_t kind##_freelist_params
ORV_RM_FREELIST_(orv_rm_configdb);
ORV_RM_FREELIST_(orv_snapshot_map);
ORV_RM_FREELIST_(orv_snapshot_info);
ORV_RM_FREELIST_(orv_rm_brick_info);
ORV_RM_FREELIST_(orv_brickset_info);
ORV_RM_FREELIST_(orv_volume_info);
ORV_RM_FREELIST_(orv_volume_id);
ORV_RM_FREELIST_(orv_shelf_info);
ORV_RM_FREELIST_(orv_rm_vsm_info);
ORV_RM_FREELIST_(orv_rm_statd_mon);
ORV_RM_FREELIST_(orv_rm_mount_info);
ORV_RM_FREELIST_(orv_rm_snapshot_create_volume_res);
ORV_RM_FREELIST_(orv_rm_ogroup_info);
ORV_RM_FREELIST_(orv_userquota_info);
ORV_RM_FREELIST_(orv_zombie_info);
ORV_RM_FREELIST_(orv_rm_addr_alias_range);
#undef ORV_RM_FREELIST_

/* Creates the sixteen freelists (destroyed by sl, newest first) and
 * exports their statistics under "rm_mem": 0, 5 when one cannot be
 * created, or the debug-data registry's or the shutdown list's failure.
 * Run by the module's first start, under its lock. */
orv_status_t orv_rm_mem_init(orv_shutdown_list_t *sl);
