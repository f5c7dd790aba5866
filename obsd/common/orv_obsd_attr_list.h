/*
 * The big-endian attribute lists beside a command block: the get-attribute
 * list (a request: count, then {page, id} entries), the set-attribute list
 * (count, then {page, id, length, value} entries) and the returned-attribute
 * list a device sends back (count, then {page, id, length, value}), read
 * into a storage-manager attribute set. Each writer has a size function
 * that the caller calls first; the sizes bound what the writers write.
 *
 * Needs the attribute index started (orv_obsd_attr_init).
 */
#pragma once

#include "obsd/common/orv_obsd_rpc_types_wire.h"
#include "storage/sm/common/orv_sm_attr.h"

/* 4 + 4 per entry; 7 for a kind above 3 or a group version above 1. */
orv_status_t orv_sm_attr_spec_t_get_size_to_ips(const orv_sm_attr_spec_t *spec, orv_uint32_t *size);
/* The receive-buffer size for the attributes spec asks back: 272 per
 * entry, plus 8. */
orv_status_t orv_sm_attr_spec_t_get_size_for_retattr(const orv_sm_attr_spec_t *spec, orv_uint32_t *size);
/* A null spec or kind 0 writes count 0; 1603 for a kind above 3, 1604 for
 * a group version above 1. *end receives the position after the list. */
orv_status_t orv_sm_attr_spec_ips_t_marshall(const orv_sm_attr_spec_t *spec, orv_uint8_t *dst, orv_uint8_t **end);

/* An upper bound of the set-attribute list (its count word included). */
orv_status_t orv_sm_attr_set_t_get_size_to_ips(const orv_sm_attr_set_t *set, orv_uint32_t *size);
/* Modified attributes of the set's groups (a modified attribute that is
 * not valid goes with length 0) and marked list elements; 1511 for a list
 * index out of its range. *written receives the bytes written. */
orv_status_t orv_sm_attr_set_ips_t_marshall(const orv_sm_attr_set_t *set, orv_uint8_t *dst, orv_uint32_t *written);

/*
 * Reads the returned-attribute list at list, which must end by end, into
 * target for an object of the command's kind: target holds afterwards
 * exactly the groups that received an attribute. spec (or null: every
 * group) says which groups may be prepared. Ids, object uniques and group
 * ids are completed with addressed. A count word, entry header or value
 * running past end gives 1530; a read that ends early keeps what it
 * decoded. *end_out (when given) receives the position after the last
 * entry (after the count word for kind 0, whose entries are not read).
 */
orv_status_t _orv_sm_attr_set_ips_t_unmarshall(const orv_uint8_t *list, const orv_uint8_t *end,
                                               const orv_stor_obj_id_t *addressed, orv_stor_obj_type_t kind,
                                               const orv_sm_attr_spec_t *spec, orv_sm_attr_set_t *target,
                                               const orv_uint8_t **end_out, const char *file, int line);
#define orv_sm_attr_set_ips_t_unmarshall(l, e, a, k, s, t, eo) \
    _orv_sm_attr_set_ips_t_unmarshall((l), (e), (a), (k), (s), (t), (eo), ORV_FILE_LINE)

/* count 16-byte entries into target, whose size gives its room and
 * receives count: 22 when they run past end or exceed the room. */
orv_status_t orv_obsd_data_type_map_ips_a_unmarshall(const orv_uint8_t *entries, const orv_uint8_t *end,
                                                     orv_uint32_t count, orv_obsd_data_type_map_a *target,
                                                     const orv_uint8_t **end_out);
/* Prints at most max entries; the number printed. */
orv_uint32_t orv_obsd_data_type_map_a_print(const orv_obsd_data_type_map_a *map, orv_uint32_t max);
