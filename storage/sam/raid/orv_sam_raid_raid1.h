/*
 * The RAID 1 layout (type 2): every component is a full replica of the
 * object at the same offsets. There is no striping: the layout reports a
 * 2 MiB stripe unit and width and every offset is in stripe 0. Reads go
 * to one replica, chosen by the node's read order (drawn at engine start
 * so that nodes spread their reads); writes go to every replica.
 */
#pragma once

#include "storage/sam/raid/orv_sam_raid_config.h"

inline constexpr orv_uint32_t ORV_SAM_RAID_RAID1_STRIPE_UNIT = 0x200000;

/* The read order used when none can be drawn. */
inline constexpr orv_uint8_t ORV_SAM_RAID_RAID1_DEFAULT_ORDER[4] = {0, 1, 2, 3};

orv_status_t orv_sam_raid_raid1_stripe_create(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                              orv_sg_entry_t *data, orv_uint64_t *length, orv_uint64_t *offset,
                                              orv_sg_entry_t **rest, orv_sam_raid_stripe_t **out);
/* The replica a plain read goes to, by order (its first four entries are
 * tried first, then the other replicas in index order): the first normal
 * one, or with get_attrs the first normal attribute-storing one when
 * there is such; 1807 when no replica is normal. */
orv_status_t orv_sam_raid_raid1_choose_read_replica(const orv_uint8_t order[4], const orv_agg_comp_obj_a *comps,
                                                    orv_bool_t get_attrs, orv_uint16_t *chosen);
orv_status_t orv_sam_raid_raid1_calculate_single_component_length(const orv_agg_layout_hdr_t *hdr,
                                                                  orv_uint16_t count, orv_uint16_t index,
                                                                  orv_uint64_t length, orv_uint64_t *out);
/* The read order and the v it was drawn from, as the statistics hold them. */
void orv_sam_raid_raid1_read_comp_a_marshall(const orv_uint64_t *in, orv_uint64_t *out);
void orv_sam_raid_raid1_read_comp_a_unmarshall(const orv_uint64_t *in, orv_uint64_t *out);
void orv_sam_raid1_stats_t_marshall(void *in, void *out);
void orv_sam_raid1_stats_t_unmarshall(void *in, void *out);
