/*
 * The capability dumps of one orvnode for the tracing ioctls, fixed
 * 256-byte little-endian records the tools decode; and the capability
 * statistics' printers, clears and statistics peers.
 */
#pragma once

#include "fs/client/orv_fs_client_cap.h"

enum : orv_uint32_t {
    ORV_FS_CLIENT_CAP_DUMP_RECORD_SIZE = 256,
    ORV_FS_CLIENT_CAP_DUMP_TAG = 0xC3C0,
    ORV_FS_CLIENT_CAP_MAP_DUMP_TAG = 0x13978,
    ORV_FS_CLIENT_CAP_MAP_DUMP_COMPONENTS = 10,
};

typedef struct orv_fs_client_cap_dump_record_s {
    orv_uint32_t tag;
    orv_uint32_t zero0;
    orv_uint64_t cap;
    orv_uint64_t orvnode;
    orv_uint32_t refcnt;
    orv_uint16_t shared_holders;
    orv_uint16_t zero1;
    orv_uint32_t flags;
    orv_uint32_t zero2;
    orv_uint64_t offset;
    orv_uint64_t length;
    orv_uint32_t action_mask;
    orv_uint32_t zero3;
    orv_uint64_t handle;
    orv_uint32_t components;
    orv_uint32_t exp_sec;
    orv_uint32_t exp_nsec;
    orv_uint32_t zero4;
    orv_uint64_t off_plus_len;
    orv_uint64_t bytes_written;
    orv_uint64_t mem_size;
    orv_uint64_t write_id;
    orv_uint8_t zero5[136];
} orv_fs_client_cap_dump_record_t;
static_assert(sizeof(orv_fs_client_cap_dump_record_t) == 256);
static_assert(offsetof(orv_fs_client_cap_dump_record_t, refcnt) == 24);
static_assert(offsetof(orv_fs_client_cap_dump_record_t, flags) == 32);
static_assert(offsetof(orv_fs_client_cap_dump_record_t, action_mask) == 56);
static_assert(offsetof(orv_fs_client_cap_dump_record_t, components) == 72);
static_assert(offsetof(orv_fs_client_cap_dump_record_t, exp_sec) == 76);
static_assert(offsetof(orv_fs_client_cap_dump_record_t, off_plus_len) == 88);
static_assert(offsetof(orv_fs_client_cap_dump_record_t, write_id) == 112);

typedef struct orv_fs_client_cap_map_dump_comp_s {
    orv_uint64_t dev_id;
    orv_uint8_t avail_state;
    orv_uint8_t comp_flags;
    orv_uint8_t sam_ic_flags;
    orv_uint8_t ic_spare;
    orv_uint32_t pad;
} orv_fs_client_cap_map_dump_comp_t;

typedef struct orv_fs_client_cap_map_dump_record_s {
    orv_uint32_t tag;
    orv_uint32_t zero0;
    orv_uint8_t header[64]; /* the map's map_hdr and layout_hdr */
    orv_uint32_t count;
    orv_uint32_t zero1;
    orv_uint64_t zero2;
    orv_fs_client_cap_map_dump_comp_t comps[ORV_FS_CLIENT_CAP_MAP_DUMP_COMPONENTS];
    orv_uint32_t last;
    orv_uint32_t version_changed;
} orv_fs_client_cap_map_dump_record_t;
static_assert(sizeof(orv_fs_client_cap_map_dump_record_t) == 256);
static_assert(offsetof(orv_fs_client_cap_map_dump_record_t, count) == 72);
static_assert(offsetof(orv_fs_client_cap_map_dump_record_t, comps) == 88);
static_assert(offsetof(orv_fs_client_cap_map_dump_record_t, last) == 248);

/* Under the lists lock, the orvnode's cap_list then deprecated_cap_list,
 * one record each at the next 256 bytes of the buffer: 0, 22 when a
 * capability remains and fewer than 256 bytes do, a failed copy's error, 5. */
orv_status_t orv_fs_client_cap_dump_caps(orv_fs_client_cache_orvnode_t *node, orv_uint64_t user, orv_uint32_t size,
                                         orv_uint32_t *copied);
/* The map of the capability with the highest map version (the later on a
 * tie), ten components to a record; 22 for a buffer under 256 bytes or
 * when components remain. */
orv_status_t orv_fs_client_cap_dump_map(orv_fs_client_cache_orvnode_t *node, orv_uint64_t user, orv_uint32_t size,
                                        orv_uint32_t *copied);

void orv_fs_client_cap_memory_t_p_printk(const char *prefix, const orv_fs_client_cap_memory_t *rec);
void orv_fs_client_cap_opstats_t_p_printk(const char *prefix, const orv_fs_client_cap_opstats_t *rec);
/* highwater := used. */
void _orv_fs_client_cap_memory_clear_counters(void);
/* Every counter but the two gauges to 0 (under the lists lock). */
void _orv_fs_client_cap_clear_opstats(void);
/* Installs (or removes) the client statistics' capability peers. */
void orv_fs_client_cap_stats_register_peers(orv_bool_t on);
