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

typedef struct orv_brickset_info_list_s {
    orv_brickset_info_t info;
    struct orv_brickset_info_list_s *next;
} orv_brickset_info_list_t;
typedef struct orv_rm_addr_alias_range_list_s {
    orv_rm_addr_alias_range_t info;
    struct orv_rm_addr_alias_range_list_s *next;
} orv_rm_addr_alias_range_list_t;
typedef struct orv_rm_brick_info_list_s {
    orv_rm_brick_info_t info;
    struct orv_rm_brick_info_list_s *next;
} orv_rm_brick_info_list_t;
typedef struct orv_rm_configdb_list_s {
    orv_rm_configdb_entry_t entry;
    struct orv_rm_configdb_list_s *next;
} orv_rm_configdb_list_t;
typedef struct orv_rm_mount_info_list_s {
    orv_rm_mount_info_t info;
    struct orv_rm_mount_info_list_s *next;
} orv_rm_mount_info_list_t;
typedef struct orv_rm_ogroup_info_list_s {
    orv_rm_ogroup_info_t info;
    struct orv_rm_ogroup_info_list_s *next;
} orv_rm_ogroup_info_list_t;
typedef struct orv_rm_snapshot_create_volume_res_list_s {
    orv_rm_snapshot_create_volume_res_t res;
    struct orv_rm_snapshot_create_volume_res_list_s *next;
} orv_rm_snapshot_create_volume_res_list_t;
typedef struct orv_rm_statd_mon_list_s {
    orv_rm_cli_status_info_t info;
    struct orv_rm_statd_mon_list_s *next;
} orv_rm_statd_mon_list_t;
typedef struct orv_rm_vsm_info_list_s {
    orv_rm_vsm_info_t info;
    struct orv_rm_vsm_info_list_s *next;
} orv_rm_vsm_info_list_t;
typedef struct orv_shelf_info_list_s {
    orv_shelf_info_t shelf;
    struct orv_shelf_info_list_s *next;
} orv_shelf_info_list_t;
typedef struct orv_snapshot_info_list_s {
    orv_snapshot_info_t info;
    struct orv_snapshot_info_list_s *next;
} orv_snapshot_info_list_t;
typedef struct orv_snapshot_map_list_s {
    orv_snapshot_map_t map;
    struct orv_snapshot_map_list_s *next;
} orv_snapshot_map_list_t;
typedef struct orv_userquota_info_list_s {
    orv_userquota_info_t info;
    struct orv_userquota_info_list_s *next;
} orv_userquota_info_list_t;
typedef struct orv_volume_id_list_s {
    orv_volume_id_t id;
    struct orv_volume_id_list_s *next;
} orv_volume_id_list_t;
typedef struct orv_volume_info_list_s {
    orv_volume_info_t vol;
    struct orv_volume_info_list_s *next;
} orv_volume_info_list_t;
typedef struct orv_zombie_info_list_s {
    orv_zombie_info_t info;
    struct orv_zombie_info_list_s *next;
} orv_zombie_info_list_t;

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
/* orv_brickset_info */
orv_status_t orv_brickset_info_list_elem_get(orv_brickset_info_list_t **cdp);
void orv_brickset_info_list_elem_free(orv_brickset_info_list_t *td);
orv_status_t orv_brickset_info_list_get(orv_uint32_t nelems, orv_brickset_info_list_t **cdp);
void orv_brickset_info_list_free(orv_brickset_info_list_t *td_list);
orv_uint32_t orv_brickset_info_list_count(const orv_brickset_info_list_t *list);
orv_status_t orv_brickset_info_array_to_list(const orv_brickset_info_arr_a *src, orv_brickset_info_list_t **dst);
orv_status_t orv_brickset_info_list_to_array_noalloc(const orv_brickset_info_list_t *src, orv_brickset_info_arr_a *dst);
orv_status_t orv_brickset_info_list_to_array(const orv_brickset_info_list_t *src, orv_brickset_info_arr_a **dst);

/* orv_rm_addr_alias_range */
orv_status_t orv_rm_addr_alias_range_list_elem_get(orv_rm_addr_alias_range_list_t **cdp);
void orv_rm_addr_alias_range_list_elem_free(orv_rm_addr_alias_range_list_t *td);
orv_status_t orv_rm_addr_alias_range_list_get(orv_uint32_t nelems, orv_rm_addr_alias_range_list_t **cdp);
void orv_rm_addr_alias_range_list_free(orv_rm_addr_alias_range_list_t *td_list);
orv_uint32_t orv_rm_addr_alias_range_list_count(const orv_rm_addr_alias_range_list_t *list);
orv_status_t orv_rm_addr_alias_range_array_to_list(const orv_rm_addr_alias_range_arr_a *src, orv_rm_addr_alias_range_list_t **dst);
orv_status_t orv_rm_addr_alias_range_list_to_array_noalloc(const orv_rm_addr_alias_range_list_t *src, orv_rm_addr_alias_range_arr_a *dst);
orv_status_t orv_rm_addr_alias_range_list_to_array(const orv_rm_addr_alias_range_list_t *src, orv_rm_addr_alias_range_arr_a **dst);

/* orv_rm_brick_info */
orv_status_t orv_rm_brick_info_list_elem_get(orv_rm_brick_info_list_t **cdp);
void orv_rm_brick_info_list_elem_free(orv_rm_brick_info_list_t *td);
orv_status_t orv_rm_brick_info_list_get(orv_uint32_t nelems, orv_rm_brick_info_list_t **cdp);
void orv_rm_brick_info_list_free(orv_rm_brick_info_list_t *td_list);
orv_uint32_t orv_rm_brick_info_list_count(const orv_rm_brick_info_list_t *list);
orv_status_t orv_rm_brick_info_array_to_list(const orv_rm_brick_info_arr_a *src, orv_rm_brick_info_list_t **dst);
orv_status_t orv_rm_brick_info_list_to_array_noalloc(const orv_rm_brick_info_list_t *src, orv_rm_brick_info_arr_a *dst);
orv_status_t orv_rm_brick_info_list_to_array(const orv_rm_brick_info_list_t *src, orv_rm_brick_info_arr_a **dst);

/* orv_rm_configdb */
orv_status_t orv_rm_configdb_list_elem_get(orv_rm_configdb_list_t **cdp);
void orv_rm_configdb_list_elem_free(orv_rm_configdb_list_t *td);
orv_status_t orv_rm_configdb_list_get(orv_uint32_t nelems, orv_rm_configdb_list_t **cdp);
void orv_rm_configdb_list_free(orv_rm_configdb_list_t *td_list);
orv_uint32_t orv_rm_configdb_list_count(const orv_rm_configdb_list_t *list);
orv_status_t orv_rm_configdb_array_to_list(const orv_rm_configdb_arr_a *src, orv_rm_configdb_list_t **dst);
orv_status_t orv_rm_configdb_list_to_array_noalloc(const orv_rm_configdb_list_t *src, orv_rm_configdb_arr_a *dst);
orv_status_t orv_rm_configdb_list_to_array(const orv_rm_configdb_list_t *src, orv_rm_configdb_arr_a **dst);

/* orv_rm_mount_info */
orv_status_t orv_rm_mount_info_list_elem_get(orv_rm_mount_info_list_t **cdp);
void orv_rm_mount_info_list_elem_free(orv_rm_mount_info_list_t *td);
orv_status_t orv_rm_mount_info_list_get(orv_uint32_t nelems, orv_rm_mount_info_list_t **cdp);
void orv_rm_mount_info_list_free(orv_rm_mount_info_list_t *td_list);
orv_uint32_t orv_rm_mount_info_list_count(const orv_rm_mount_info_list_t *list);
orv_status_t orv_rm_mount_info_array_to_list(const orv_rm_mount_info_arr_a *src, orv_rm_mount_info_list_t **dst);
orv_status_t orv_rm_mount_info_list_to_array_noalloc(const orv_rm_mount_info_list_t *src, orv_rm_mount_info_arr_a *dst);
orv_status_t orv_rm_mount_info_list_to_array(const orv_rm_mount_info_list_t *src, orv_rm_mount_info_arr_a **dst);

/* orv_rm_ogroup_info */
orv_status_t orv_rm_ogroup_info_list_elem_get(orv_rm_ogroup_info_list_t **cdp);
void orv_rm_ogroup_info_list_elem_free(orv_rm_ogroup_info_list_t *td);
orv_status_t orv_rm_ogroup_info_list_get(orv_uint32_t nelems, orv_rm_ogroup_info_list_t **cdp);
void orv_rm_ogroup_info_list_free(orv_rm_ogroup_info_list_t *td_list);
orv_uint32_t orv_rm_ogroup_info_list_count(const orv_rm_ogroup_info_list_t *list);
orv_status_t orv_rm_ogroup_info_array_to_list(const orv_rm_ogroup_info_arr_a *src, orv_rm_ogroup_info_list_t **dst);
orv_status_t orv_rm_ogroup_info_list_to_array_noalloc(const orv_rm_ogroup_info_list_t *src, orv_rm_ogroup_info_arr_a *dst);
orv_status_t orv_rm_ogroup_info_list_to_array(const orv_rm_ogroup_info_list_t *src, orv_rm_ogroup_info_arr_a **dst);

/* orv_rm_snapshot_create_volume_res */
orv_status_t orv_rm_snapshot_create_volume_res_list_elem_get(orv_rm_snapshot_create_volume_res_list_t **cdp);
void orv_rm_snapshot_create_volume_res_list_elem_free(orv_rm_snapshot_create_volume_res_list_t *td);
orv_status_t orv_rm_snapshot_create_volume_res_list_get(orv_uint32_t nelems, orv_rm_snapshot_create_volume_res_list_t **cdp);
void orv_rm_snapshot_create_volume_res_list_free(orv_rm_snapshot_create_volume_res_list_t *td_list);
orv_uint32_t orv_rm_snapshot_create_volume_res_list_count(const orv_rm_snapshot_create_volume_res_list_t *list);
orv_status_t orv_rm_snapshot_create_volume_res_array_to_list(const orv_rm_snapshot_create_volume_res_arr_a *src, orv_rm_snapshot_create_volume_res_list_t **dst);
orv_status_t orv_rm_snapshot_create_volume_res_list_to_array_noalloc(const orv_rm_snapshot_create_volume_res_list_t *src, orv_rm_snapshot_create_volume_res_arr_a *dst);
orv_status_t orv_rm_snapshot_create_volume_res_list_to_array(const orv_rm_snapshot_create_volume_res_list_t *src, orv_rm_snapshot_create_volume_res_arr_a **dst);

/* orv_rm_statd_mon */
orv_status_t orv_rm_statd_mon_list_elem_get(orv_rm_statd_mon_list_t **cdp);
void orv_rm_statd_mon_list_elem_free(orv_rm_statd_mon_list_t *td);
orv_status_t orv_rm_statd_mon_list_get(orv_uint32_t nelems, orv_rm_statd_mon_list_t **cdp);
void orv_rm_statd_mon_list_free(orv_rm_statd_mon_list_t *td_list);
orv_uint32_t orv_rm_statd_mon_list_count(const orv_rm_statd_mon_list_t *list);
orv_status_t orv_rm_statd_mon_array_to_list(const orv_rm_statd_mon_arr_a *src, orv_rm_statd_mon_list_t **dst);
orv_status_t orv_rm_statd_mon_list_to_array_noalloc(const orv_rm_statd_mon_list_t *src, orv_rm_statd_mon_arr_a *dst);
orv_status_t orv_rm_statd_mon_list_to_array(const orv_rm_statd_mon_list_t *src, orv_rm_statd_mon_arr_a **dst);

/* orv_rm_vsm_info */
orv_status_t orv_rm_vsm_info_list_elem_get(orv_rm_vsm_info_list_t **cdp);
void orv_rm_vsm_info_list_elem_free(orv_rm_vsm_info_list_t *td);
orv_status_t orv_rm_vsm_info_list_get(orv_uint32_t nelems, orv_rm_vsm_info_list_t **cdp);
void orv_rm_vsm_info_list_free(orv_rm_vsm_info_list_t *td_list);
orv_uint32_t orv_rm_vsm_info_list_count(const orv_rm_vsm_info_list_t *list);
orv_status_t orv_rm_vsm_info_array_to_list(const orv_rm_vsm_info_arr_a *src, orv_rm_vsm_info_list_t **dst);
orv_status_t orv_rm_vsm_info_list_to_array_noalloc(const orv_rm_vsm_info_list_t *src, orv_rm_vsm_info_arr_a *dst);
orv_status_t orv_rm_vsm_info_list_to_array(const orv_rm_vsm_info_list_t *src, orv_rm_vsm_info_arr_a **dst);

/* orv_shelf_info */
orv_status_t orv_shelf_info_list_elem_get(orv_shelf_info_list_t **cdp);
void orv_shelf_info_list_elem_free(orv_shelf_info_list_t *td);
orv_status_t orv_shelf_info_list_get(orv_uint32_t nelems, orv_shelf_info_list_t **cdp);
void orv_shelf_info_list_free(orv_shelf_info_list_t *td_list);
orv_uint32_t orv_shelf_info_list_count(const orv_shelf_info_list_t *list);
orv_status_t orv_shelf_info_array_to_list(const orv_shelf_info_arr_a *src, orv_shelf_info_list_t **dst);
orv_status_t orv_shelf_info_list_to_array_noalloc(const orv_shelf_info_list_t *src, orv_shelf_info_arr_a *dst);
orv_status_t orv_shelf_info_list_to_array(const orv_shelf_info_list_t *src, orv_shelf_info_arr_a **dst);

/* orv_snapshot_info */
orv_status_t orv_snapshot_info_list_elem_get(orv_snapshot_info_list_t **cdp);
void orv_snapshot_info_list_elem_free(orv_snapshot_info_list_t *td);
orv_status_t orv_snapshot_info_list_get(orv_uint32_t nelems, orv_snapshot_info_list_t **cdp);
void orv_snapshot_info_list_free(orv_snapshot_info_list_t *td_list);
orv_uint32_t orv_snapshot_info_list_count(const orv_snapshot_info_list_t *list);
orv_status_t orv_snapshot_info_array_to_list(const orv_snapshot_info_arr_a *src, orv_snapshot_info_list_t **dst);
orv_status_t orv_snapshot_info_list_to_array_noalloc(const orv_snapshot_info_list_t *src, orv_snapshot_info_arr_a *dst);
orv_status_t orv_snapshot_info_list_to_array(const orv_snapshot_info_list_t *src, orv_snapshot_info_arr_a **dst);

/* orv_snapshot_map */
orv_status_t orv_snapshot_map_list_elem_get(orv_snapshot_map_list_t **cdp);
void orv_snapshot_map_list_elem_free(orv_snapshot_map_list_t *td);
orv_status_t orv_snapshot_map_list_get(orv_uint32_t nelems, orv_snapshot_map_list_t **cdp);
void orv_snapshot_map_list_free(orv_snapshot_map_list_t *td_list);
orv_uint32_t orv_snapshot_map_list_count(const orv_snapshot_map_list_t *list);
orv_status_t orv_snapshot_map_array_to_list(const orv_snapshot_map_arr_a *src, orv_snapshot_map_list_t **dst);
orv_status_t orv_snapshot_map_list_to_array_noalloc(const orv_snapshot_map_list_t *src, orv_snapshot_map_arr_a *dst);
orv_status_t orv_snapshot_map_list_to_array(const orv_snapshot_map_list_t *src, orv_snapshot_map_arr_a **dst);

/* orv_userquota_info */
orv_status_t orv_userquota_info_list_elem_get(orv_userquota_info_list_t **cdp);
void orv_userquota_info_list_elem_free(orv_userquota_info_list_t *td);
orv_status_t orv_userquota_info_list_get(orv_uint32_t nelems, orv_userquota_info_list_t **cdp);
void orv_userquota_info_list_free(orv_userquota_info_list_t *td_list);
orv_uint32_t orv_userquota_info_list_count(const orv_userquota_info_list_t *list);
orv_status_t orv_userquota_info_array_to_list(const orv_userquota_info_arr_a *src, orv_userquota_info_list_t **dst);
orv_status_t orv_userquota_info_list_to_array_noalloc(const orv_userquota_info_list_t *src, orv_userquota_info_arr_a *dst);
orv_status_t orv_userquota_info_list_to_array(const orv_userquota_info_list_t *src, orv_userquota_info_arr_a **dst);

/* orv_volume_id */
orv_status_t orv_volume_id_list_elem_get(orv_volume_id_list_t **cdp);
void orv_volume_id_list_elem_free(orv_volume_id_list_t *td);
orv_status_t orv_volume_id_list_get(orv_uint32_t nelems, orv_volume_id_list_t **cdp);
void orv_volume_id_list_free(orv_volume_id_list_t *td_list);
orv_uint32_t orv_volume_id_list_count(const orv_volume_id_list_t *list);
orv_status_t orv_volume_id_array_to_list(const orv_volume_id_arr_a *src, orv_volume_id_list_t **dst);
orv_status_t orv_volume_id_list_to_array_noalloc(const orv_volume_id_list_t *src, orv_volume_id_arr_a *dst);
orv_status_t orv_volume_id_list_to_array(const orv_volume_id_list_t *src, orv_volume_id_arr_a **dst);

/* orv_volume_info */
orv_status_t orv_volume_info_list_elem_get(orv_volume_info_list_t **cdp);
void orv_volume_info_list_elem_free(orv_volume_info_list_t *td);
orv_status_t orv_volume_info_list_get(orv_uint32_t nelems, orv_volume_info_list_t **cdp);
void orv_volume_info_list_free(orv_volume_info_list_t *td_list);
orv_uint32_t orv_volume_info_list_count(const orv_volume_info_list_t *list);
orv_status_t orv_volume_info_array_to_list(const orv_volume_info_arr_a *src, orv_volume_info_list_t **dst);
orv_status_t orv_volume_info_list_to_array_noalloc(const orv_volume_info_list_t *src, orv_volume_info_arr_a *dst);
orv_status_t orv_volume_info_list_to_array(const orv_volume_info_list_t *src, orv_volume_info_arr_a **dst);

/* orv_zombie_info */
orv_status_t orv_zombie_info_list_elem_get(orv_zombie_info_list_t **cdp);
void orv_zombie_info_list_elem_free(orv_zombie_info_list_t *td);
orv_status_t orv_zombie_info_list_get(orv_uint32_t nelems, orv_zombie_info_list_t **cdp);
void orv_zombie_info_list_free(orv_zombie_info_list_t *td_list);
orv_uint32_t orv_zombie_info_list_count(const orv_zombie_info_list_t *list);
orv_status_t orv_zombie_info_array_to_list(const orv_zombie_info_a *src, orv_zombie_info_list_t **dst);
orv_status_t orv_zombie_info_list_to_array_noalloc(const orv_zombie_info_list_t *src, orv_zombie_info_a *dst);
orv_status_t orv_zombie_info_list_to_array(const orv_zombie_info_list_t *src, orv_zombie_info_a **dst);

/* The freelists (NULL outside the module's life) and their parameters,
 * read when a freelist is created. */
extern orv_freelist_t *orv_rm_configdb_freelist;
extern orv_freelist_params_t orv_rm_configdb_freelist_params;
extern orv_freelist_t *orv_snapshot_map_freelist;
extern orv_freelist_params_t orv_snapshot_map_freelist_params;
extern orv_freelist_t *orv_snapshot_info_freelist;
extern orv_freelist_params_t orv_snapshot_info_freelist_params;
extern orv_freelist_t *orv_rm_brick_info_freelist;
extern orv_freelist_params_t orv_rm_brick_info_freelist_params;
extern orv_freelist_t *orv_brickset_info_freelist;
extern orv_freelist_params_t orv_brickset_info_freelist_params;
extern orv_freelist_t *orv_volume_info_freelist;
extern orv_freelist_params_t orv_volume_info_freelist_params;
extern orv_freelist_t *orv_volume_id_freelist;
extern orv_freelist_params_t orv_volume_id_freelist_params;
extern orv_freelist_t *orv_shelf_info_freelist;
extern orv_freelist_params_t orv_shelf_info_freelist_params;
extern orv_freelist_t *orv_rm_vsm_info_freelist;
extern orv_freelist_params_t orv_rm_vsm_info_freelist_params;
extern orv_freelist_t *orv_rm_statd_mon_freelist;
extern orv_freelist_params_t orv_rm_statd_mon_freelist_params;
extern orv_freelist_t *orv_rm_mount_info_freelist;
extern orv_freelist_params_t orv_rm_mount_info_freelist_params;
extern orv_freelist_t *orv_rm_snapshot_create_volume_res_freelist;
extern orv_freelist_params_t orv_rm_snapshot_create_volume_res_freelist_params;
extern orv_freelist_t *orv_rm_ogroup_info_freelist;
extern orv_freelist_params_t orv_rm_ogroup_info_freelist_params;
extern orv_freelist_t *orv_userquota_info_freelist;
extern orv_freelist_params_t orv_userquota_info_freelist_params;
extern orv_freelist_t *orv_zombie_info_freelist;
extern orv_freelist_params_t orv_zombie_info_freelist_params;
extern orv_freelist_t *orv_rm_addr_alias_range_freelist;
extern orv_freelist_params_t orv_rm_addr_alias_range_freelist_params;

/* Creates the sixteen freelists (destroyed by sl, newest first) and
 * exports their statistics under "rm_mem": 0, 5 when one cannot be
 * created, or the debug-data registry's or the shutdown list's failure.
 * Run by the module's first start, under its lock. */
orv_status_t orv_rm_mem_init(orv_shutdown_list_t *sl);
