/*
 * Operations over whole attribute sets and attribute requests: tests,
 * counts, clearing and conflating the valid and modified marks, copying,
 * appending with the per-group merges, trimming to a request, deriving
 * and combining requests, and the memory a set holds.
 *
 * Tests answer through out-parameters, which are set to their "nothing"
 * value (1 for is_empty, 0 otherwise) first; a non-zero status means no
 * answer was given. Subset tests take check flags ORV_SM_ATTR_CHECK_VALID
 * and _MOD (any other bit: 7). Nothing here locks: the caller owns the
 * sets and requests it passes.
 */
#pragma once

#include "common/orv_log.h"
#include "storage/sm/common/orv_sm_attr.h"

/* Empty: null, type 0, or no group with a non-zero version byte; 4001
 * for an unknown type. has_attrs is the negation, written on success. */
orv_status_t orv_sm_attr_set_is_empty(const orv_sm_attr_set_t *set, orv_bool_t *is_empty);
orv_status_t orv_sm_attr_set_has_attrs(const orv_sm_attr_set_t *set, orv_bool_t *has_attrs);
/* A storage group counts when its version and its value count are both
 * non-zero. */
orv_status_t orv_stor_attr_set_is_empty(const orv_stor_attr_set_v1_t *set, orv_bool_t *is_empty);
orv_status_t orv_stor_attr_set_has_attrs(const orv_stor_attr_set_v1_t *set, orv_bool_t *has_attrs);
/* Empty when every group mask is 0 (maximum versions not looked at). */
orv_status_t orv_sm_attr_spec_is_empty(const orv_sm_attr_spec_t *spec, orv_bool_t *is_empty);
orv_status_t orv_sm_attr_spec_has_attrs(const orv_sm_attr_spec_t *spec, orv_bool_t *has_attrs);
/* A group present by its slot with mod_attrs, or a list with its
 * modified bit; parts_are_modified reports the ACL list alone. */
orv_status_t orv_sm_attr_set_is_modified(const orv_sm_attr_set_t *set, orv_bool_t *is_modified);
orv_status_t orv_sm_attr_set_parts_are_modified(const orv_sm_attr_set_t *set, orv_bool_t *other_modified,
                                                orv_bool_t *acl_modified);

/* 0 when every mask of a lies within b's (flags must be 0); 4015 when
 * not, 4017 for different types. */
orv_status_t orv_sm_attr_spec_is_subset_of_attr_spec(unsigned flags, const orv_sm_attr_spec_t *a,
                                                     const orv_sm_attr_spec_t *b);
/* 0 when the set's checked bits lie within the request; 4015, 4013. */
orv_status_t orv_sm_attr_set_is_subset_of_attr_spec(unsigned check_flags, const orv_sm_attr_set_t *set,
                                                    const orv_sm_attr_spec_t *spec);
/* 0 when a's checked bits lie within b's; a list group with entries in a
 * gives 4023 whatever the flags. */
orv_status_t orv_sm_attr_set_is_subset_of_attr_set(unsigned check_flags, const orv_sm_attr_set_t *a,
                                                   const orv_sm_attr_set_t *b);

/* Clearing stops at the first list group of another version than 1
 * (4010, logged); an unknown type is logged and gives 4001. */
orv_status_t _orv_sm_attr_set_clear_mod_bits(orv_sm_attr_set_t *set, const char *file, int line);
orv_status_t _orv_sm_attr_set_clear_valid_bits(orv_sm_attr_set_t *set, const char *file, int line);
/* Also empties the list groups. */
orv_status_t _orv_sm_attr_set_clear_mod_and_valid_bits(orv_sm_attr_set_t *set, const char *file, int line);
/* Marks every valid attribute modified (for delete: and none valid), and
 * every list entry set (for delete: to be deleted); the obj common
 * attributes that storage maintains itself (0x13d7) stay unmarked. */
orv_status_t _orv_sm_attr_set_conflate_mod_bits_internal(orv_sm_attr_set_t *set, orv_bool_t for_delete,
                                                         const char *file, int line);
orv_status_t _orv_sm_attr_set_conflate_mod_bits(orv_sm_attr_set_t *set, const char *file, int line);
orv_status_t _orv_sm_attr_set_conflate_mod_bits_for_delete(orv_sm_attr_set_t *set, const char *file, int line);
#define orv_sm_attr_set_clear_mod_bits(s) _orv_sm_attr_set_clear_mod_bits((s), ORV_FILE_LINE)
#define orv_sm_attr_set_clear_valid_bits(s) _orv_sm_attr_set_clear_valid_bits((s), ORV_FILE_LINE)
#define orv_sm_attr_set_clear_mod_and_valid_bits(s) _orv_sm_attr_set_clear_mod_and_valid_bits((s), ORV_FILE_LINE)
#define orv_sm_attr_set_conflate_mod_bits(s) _orv_sm_attr_set_conflate_mod_bits((s), ORV_FILE_LINE)
#define orv_sm_attr_set_conflate_mod_bits_for_delete(s) \
    _orv_sm_attr_set_conflate_mod_bits_for_delete((s), ORV_FILE_LINE)

/* Valid attributes plus list entries; requested attributes of the groups
 * whose maximum version is non-zero. */
orv_status_t orv_sm_attr_set_count_attrs(const orv_sm_attr_set_t *set, orv_uint32_t *count);
orv_status_t orv_sm_attr_spec_count_attrs(const orv_sm_attr_spec_t *spec, orv_uint32_t *count);

/* 0 when every requested attribute is valid in the set; 4015 missing,
 * 4025 a requested list group, 4017 a device or directory request without
 * an fs_obj group, 4016 an fs_dev or fs_dir group the object type cannot
 * have. The _log forms log what is missing (prefix, manager id when
 * non-zero, object id when given, suffix). */
orv_status_t _orv_sm_attr_set_check_attrs_are_set_log(orv_bool_t print, orv_log_prio_t prio, int log_flags,
                                                      const char *prefix, const orv_mgr_id_t *mgr_id,
                                                      const orv_stor_obj_id_t *obj_id, const char *suffix,
                                                      const orv_sm_attr_set_t *set, const orv_sm_attr_spec_t *spec,
                                                      const char *file, int line);
orv_status_t orv_sm_attr_set_check_attrs_are_set(const orv_sm_attr_set_t *set, const orv_sm_attr_spec_t *spec);
orv_status_t orv_sm_attr_set_check_attrs_are_set_log(orv_log_prio_t prio, int log_flags, const char *prefix,
                                                     const orv_mgr_id_t *mgr_id, const orv_stor_obj_id_t *obj_id,
                                                     const char *suffix, const orv_sm_attr_set_t *set,
                                                     const orv_sm_attr_spec_t *spec);

/* Adds the bytes the set's groups hold to the two totals (zeroed first);
 * 4010 at a group of another version than 1. */
orv_status_t orv_sm_attr_set_calc_dyn_size(const orv_sm_attr_set_t *set, size_t *alloc_bytes, size_t *slab_bytes);

/* dst becomes an exact copy of src; any failure leaves dst freed. */
orv_status_t _orv_sm_attr_set_copy(const orv_sm_attr_set_t *src, orv_sm_attr_set_t *dst, const char *file, int line);
/* Adds src's groups to dst: a group dst lacks is copied whole, one it has
 * gains src's valid values (not its modified marks); 4002 for sets of
 * different kinds. */
orv_status_t _orv_sm_attr_set_append(orv_sm_attr_set_t *dst, const orv_sm_attr_set_t *src, const char *file,
                                     int line);
#define orv_sm_attr_set_copy(s, d) _orv_sm_attr_set_copy((s), (d), ORV_FILE_LINE)
#define orv_sm_attr_set_append(d, s) _orv_sm_attr_set_append((d), (s), ORV_FILE_LINE)

/* Copies src's valid attributes into dst and sets their valid bits;
 * neither record's mod_attrs changes. Always 0. */
#define ORV_SM_ATTR_MERGE_DECL_(k, g) \
    orv_status_t orv_sm_attr_##k##_##g##_v1_merge(const orv_sm_attr_##k##_##g##_v1_t *src, orv_sm_attr_##k##_##g##_v1_t *dst);
#define ORV_SM_ATTR_NO_DECL_(k, g, entry, lo, hi, full)
ORV_SM_ATTR_ALL_GROUPS(ORV_SM_ATTR_MERGE_DECL_, ORV_SM_ATTR_NO_DECL_)
#undef ORV_SM_ATTR_MERGE_DECL_
#undef ORV_SM_ATTR_NO_DECL_

/* Keeps of a device or group set only what the request selects (a null
 * or empty request empties the set to type 0); 4015 when a selected group
 * is missing or holds nothing; 7 for an object set or a type-0 set with a
 * non-empty request. */
orv_status_t orv_sm_attr_trim_attrset(orv_sm_attr_set_t *set, const orv_sm_attr_spec_t *spec);

/* a |= b: larger maximum versions, united masks; 4002 different types. */
orv_status_t orv_sm_attr_spec_orequals(orv_sm_attr_spec_t *a, const orv_sm_attr_spec_t *b);
/* The request that selects exactly the set's valid fixed attributes. */
orv_status_t orv_sm_attr_sm_attr_set_to_attr_spec(const orv_sm_attr_set_t *set, orv_sm_attr_spec_t *spec);
orv_status_t orv_sm_attr_sm_ext_attr_set_to_attr_spec(const orv_sm_ext_attr_set_t *ext, orv_sm_attr_spec_t *spec);
/* Moves the obj common request bits an object keeps in its shadow group
 * (lengths and times) to the shadow request; 7 for a null pointer. */
orv_status_t orv_sm_attr_spec_common_to_shadow(orv_uint8_t common_max_vers, orv_stor_attr_mask_t *common,
                                               orv_uint8_t *shadow_max_vers, orv_stor_attr_mask_t *shadow);
