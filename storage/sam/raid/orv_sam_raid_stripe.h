/*
 * Stripes, stripe units, scatter-gather entries and parity buffers of a
 * RAID pass. A stripe is one layout stripe a segment touches; a unit is
 * its part on one component, with a scatter-gather list that points into
 * the caller's buffer (nothing is copied) or into a work buffer.
 *
 * Ownership: everything taken here is registered on the pass's shutdown
 * list (or the request's) and given back in one sweep when it runs. Every
 * pooled item carries the shutdown entry that returns it, so registering
 * allocates nothing.
 *
 * Parity buffers: 64 KiB blocks made up front, one per resource token; a
 * request consumes one token per work buffer (`num_toks_used`), so an empty
 * parity freelist while a token is held is a broken invariant.
 */
#pragma once

#include "common/orv_freelist.h"
#include "common/orv_sg.h"
#include "common/orv_shutdown.h"
#include "storage/sam/raid/orv_sam_raid_types.h"

/* Unit flags. */
enum : orv_uint8_t {
    ORV_SAM_RAID_UNIT_NOT_IN_RESULT = 0x1, /* the bytes are not part of a read's result */
    ORV_SAM_RAID_UNIT_RVP = 0x2,           /* the list ends in `rvp_length` verification bytes, not the caller's */
    ORV_SAM_RAID_UNIT_REBUILT = 0x4,       /* on a component that is not normal: rebuilt, not read */
    /* A Reed-Solomon degraded read's unit also covers the rebuilt range:
     * `excess` of its bytes are not the caller's (never read-verified). */
    ORV_SAM_RAID_UNIT_EXCESS = 0x2,
};

inline constexpr orv_uint32_t ORV_SAM_RAID_SG_BATCH = 18;

struct orv_sam_raid_stripe_unit_s {
    orv_uint8_t flags;
    orv_uint16_t map_index;
    orv_uint16_t asc_pos; /* position among the attribute-storing components */
    orv_uint64_t comp_offset;
    orv_uint32_t comp_length;
    orv_agg_comp_obj_t *comp_obj;
    orv_sg_entry_t *sg_entry;
    orv_sg_entry_t **place_holder_for_last_entry; /* where the next entry is appended */
    /* A second range and list: old data or parity read back. */
    orv_uint64_t offset_two;
    orv_uint32_t length_two;
    orv_sg_entry_t *sg_entry_two;
    orv_uint64_t result_length;
    orv_uint64_t result_length_two;
    orv_uint64_t rvp_length;
    orv_uint32_t excess; /* bytes of the list that are work buffers, not the caller's */
    orv_uint32_t asc_pos_valid;
    orv_uint64_t prefetch_extra; /* the device may read this much beyond the range */
    orv_uint32_t prefetch;
    orv_sam_raid_stripe_unit_t *next;
};

struct orv_sam_raid_stripe_s {
    orv_uint64_t stripe_index; /* all ones for the full-write stripe */
    orv_uint64_t first_offset; /* first and last (inclusive) object byte of the data */
    orv_uint64_t last_offset;
    orv_uint16_t total_stripe_unit_number; /* parity units included */
    orv_uint16_t num_data_units;
    orv_uint16_t num_not_normal_data_units; /* data positions on components that are not normal */
    orv_sam_raid_stripe_unit_t *stripe_units;
    orv_sam_raid_stripe_unit_t *parity_units;
    orv_sam_raid_stripe_unit_t *correct_unit; /* the unit a RAID 5 verify corrects */
    /* The stripe lock, in the layout's lock units. */
    orv_uint32_t lock_params_valid;
    orv_uint64_t lock_offset;
    orv_uint64_t lock_length;
    orv_uint64_t range_lock_id;
    orv_uint64_t lock_token;
    void *aligned_data; /* the caller's data, to align parity buffers */
    orv_uint32_t has_holes;
    orv_uint16_t cluster_tag;
    orv_uint32_t dag_type;
    orv_uint32_t mirror; /* a two-component group's stripe: the RAID 1 graphs */
    orv_uint16_t first_comp_index;
    orv_uint16_t rotation;
    orv_uint16_t stripe_width;
    orv_uint64_t high_offset; /* component range a degraded read rebuilds */
    orv_uint64_t low_offset;
    orv_sam_raid_stripe_t *next;
};

struct orv_sam_raid_stripe_list_s {
    orv_uint32_t num_stripes;
    orv_uint32_t delayed_full_write;
    orv_sam_raid_stripe_t *head;
    orv_sam_raid_stripe_t *full_write_stripe;
};

/* A work buffer: a parity buffer or an allocated block. */
typedef struct orv_sam_raid_sg_entry_wrap_s {
    orv_sg_entry_t *sg_entry;
    void *buffer;
    orv_uint32_t buffer_size;
    orv_uint32_t requested_length;
    orv_uint32_t from_freelist;
    orv_shutdown_list_ent_t ent; /* returns the wrapper */
} orv_sam_raid_sg_entry_wrap_t;

extern orv_freelist_params_t orv_sam_raid__parity_buffer__fl_param;
extern orv_freelist_params_t orv_sam_raid__sg_entry__fl_param;
extern orv_freelist_params_t orv_sam_raid__sg_entry_batch__fl_param;
extern orv_freelist_t *orv_sam_raid_parity_buffer_freelist;
extern orv_freelist_t *orv_sam_raid_stripe_list_freelist;
extern orv_freelist_t *orv_sam_raid_stripe_freelist;
extern orv_freelist_t *orv_sam_raid_stripe_unit_freelist;
extern orv_freelist_t *orv_sam_raid_sg_entry_freelist;
extern orv_freelist_t *orv_sam_raid_sg_entry_batch_freelist;
extern orv_freelist_t *orv_sam_raid_sg_entry_wrap_freelist;

/* The freelists (all registered on sl); 5 when one cannot be had. */
orv_status_t orv_sam_raid_stripe_init(orv_shutdown_list_t *sl);
/* Parity buffers that exist (the first slab and any added since). */
orv_uint32_t orv_sam_raid_parity_buffers(void);
/* Makes parity buffers until `count` exist; 5 when they cannot be had
 * (those made stay). Serialised by the caller (the resource control). */
orv_status_t orv_sam_raid_parity_buffers_grow(orv_uint32_t count);

/* Each clears its record and registers its return on sl; 0 or 5. */
orv_status_t orv_sam_raid_get_stripe_list(orv_sam_raid_stripe_list_t **out, orv_shutdown_list_t *sl);
orv_status_t orv_sam_raid_get_stripe(orv_sam_raid_stripe_t **out, orv_shutdown_list_t *sl);
orv_status_t orv_sam_raid_get_stripe_unit(orv_sam_raid_stripe_unit_t **out, orv_shutdown_list_t *sl);
orv_status_t orv_sam_raid_get_sg_entry(orv_sg_entry_t **out, orv_shutdown_list_t *sl);
/* ORV_SAM_RAID_SG_BATCH consecutive entries. */
orv_status_t orv_sam_raid_get_sg_entry_batch(orv_sg_entry_t **out, orv_shutdown_list_t *sl);
void orv_sam_raid_return_stripe_list(void *item);
void orv_sam_raid_return_stripe(void *item);
void orv_sam_raid_return_unit(void *item);
void orv_sam_raid_return_sg_entry(void *item);
void orv_sam_raid_return_sg_entry_batch(void *item);

void orv_sam_raid_populate_entry(orv_sg_entry_t *entry, void *buffer, size_t length, orv_sg_entry_t *next);
/* An entry without buffer, of the given length. */
orv_status_t orv_sam_raid_get_null_parity_sg_entry(size_t length, orv_shutdown_list_t *sl, orv_sg_entry_t **out);
/* A copy of entry's buffer and length, without next. */
orv_status_t orv_sam_raid_clone_sg_entry(const orv_sg_entry_t *entry, orv_shutdown_list_t *sl,
                                         orv_sg_entry_t **out);

/* Describes the first `length` bytes of list in a new list and what follows
 * in *rest, without touching the data. *taken is the bytes the new list
 * holds (the list's total when it is shorter); *last the new list's last
 * entry (null when empty). */
orv_status_t orv_sam_raid_get_next_sg_entry(orv_sg_entry_t *list, orv_uint64_t length, orv_shutdown_list_t *sl,
                                            orv_uint64_t *taken, orv_sg_entry_t **new_list,
                                            orv_sg_entry_t **last, orv_sg_entry_t **rest);

/* A zeroed work buffer of `length` bytes for the request of raid_op, one
 * token of its packet; placed at align_to's remainder modulo alignment
 * when the block has room. */
orv_status_t orv_sam_raid_get_sg_with_aligned_buffer(orv_sam_raid_op_t *raid_op, orv_shutdown_list_t *sl,
                                                     orv_uint32_t length, orv_uint32_t alignment,
                                                     const void *align_to, orv_sg_entry_t **out);
void orv_sam_raid_return_buffer(void *wrap);

/* A unit of component comp_index with `length` bytes cut from data (none:
 * a unit without data); *rest is what follows. */
orv_status_t orv_sam_raid_stripe_unit_create(orv_sam_raid_op_t *raid_op, orv_uint64_t stripe_index,
                                             orv_uint16_t comp_index, orv_uint32_t length, orv_sg_entry_t *data,
                                             orv_sg_entry_t **rest, orv_sam_raid_stripe_unit_t **out);
/* Appends `length` more bytes of data to the unit; 7 without data. */
orv_status_t orv_sam_raid_stripe_get_sg_entry_for_stripe_unit(orv_sam_raid_stripe_unit_t *unit, orv_uint32_t length,
                                                              orv_shutdown_list_t *sl, orv_sg_entry_t *data,
                                                              orv_sg_entry_t **rest);

/* The pass's stripes, through its layout's stripe builder. */
orv_status_t orv_sam_raid_stripe_list_create(orv_sam_raid_op_t *raid_op, orv_sam_packed_args_t *packed,
                                             orv_sam_raid_stripe_list_t **out);
/* The full-write stripe from the gathered per-component lists. */
orv_status_t orv_sam_raid_full_write_stripe_list_create(orv_sam_raid_op_t *raid_op, orv_sam_packed_args_t *packed,
                                                        orv_uint16_t num_comps, const orv_uint64_t *first_offsets,
                                                        orv_uint64_t start_offset, orv_sg_entry_t **lists,
                                                        orv_sam_raid_stripe_list_t *stripe_list);
