/*
 * Directory utilities of the file-manager utility library: a directory
 * object read straight from the storage devices and turned into a
 * directory record (its object record, header and one entry record per
 * entry of the object, each with its name). Every entry must lie wholly in
 * the object and take at least its 96-byte fixed part; a named entry's
 * name part is at most 65535 bytes. A violation is 2709.
 */
#pragma once

#include "common/orv_fs_types_marshall.h"
#include "fs/fm/util/orv_fm_util_obj_util.h"

/* One entry of a directory object. */
typedef struct orv_fm_util_dir_ent_s {
    orv_fs_dir_ent_v1_t ent;
    orv_uint64_t real_length; /* bytes it occupies in the object */
    orv_uint8_t *ent_name;    /* the tagged name, owned; null when empty */
    orv_uint16_t ent_name_alloc_len;
    orv_uint64_t ent_offset;
    struct orv_fm_util_dir_ent_s *next;
} orv_fm_util_dir_ent_t;

/* A directory read whole. */
typedef struct orv_fm_util_dir_s {
    orv_fm_util_obj_t *obj; /* owned */
    orv_uint16_t dir_version;
    union {
        orv_fs_dir_header_v1_t v1;
    } header;
    orv_fm_util_dir_ent_t *ents; /* in object order; owned */
    orv_uint32_t link_count_ok;
    orv_uint64_t link_count;
    orv_uint32_t has_adjacent_free;
} orv_fm_util_dir_t;

/* ---- module ---- */
orv_status_t orv_fm_util_dir_util_init(void);
void orv_fm_util_dir_util_shutdown(void);
orv_status_t orv_fm_util_dir_util_init_on_shutdown_list(orv_shutdown_list_t *sl);
orv_bool_t orv_fm_util_dir_util_check_initted(void);
void orv_fm_util_dir_util_shutdown_auto(void *ignored);

/* ---- records ---- */
orv_status_t orv_fm_util_dir_get(orv_fm_util_dir_t **dir_out);
/* Puts the object record, every entry and the record (null allowed). */
void orv_fm_util_dir_put(orv_fm_util_dir_t *dir);
/* The bare record back to its freelist (null allowed). */
void orv_fm_util_dir_free(orv_fm_util_dir_t *dir);
orv_status_t orv_fm_util_dir_dup(const orv_fm_util_dir_t *src, orv_fm_util_dir_t **copy_out);
/* count chained entry records, fixed parts zeroed; 5 (none kept) when one
 * is missing. */
orv_status_t orv_fm_util_dir_ent_get(orv_fm_util_dir_ent_t **list_out, orv_uint32_t count);
void orv_fm_util_dir_ent_put(orv_fm_util_dir_ent_t *ent);
void orv_fm_util_dir_ent_list_put(orv_fm_util_dir_ent_t *first);
orv_status_t orv_fm_util_dir_ent_dup(const orv_fm_util_dir_ent_t *src, orv_fm_util_dir_ent_t **copy_out);
/* A zeroed name buffer of at least the length's low 16 bits (0: nothing). */
orv_status_t orv_fm_util_dir_ent_name_alloc(orv_fm_util_dir_ent_t *ent, orv_uint32_t length);
orv_uint64_t orv_fm_util_dir_mem_size(const orv_fm_util_dir_t *dir);
orv_uint64_t orv_fm_util_dir_ent_mem_size(const orv_fm_util_dir_ent_t *ent);
/* Orders ids by device, group, object (unsigned): -1, 0 or 1; 0. */
orv_status_t orv_fm_util_obj_id_cmp(void *unused, const orv_stor_obj_id_t *a, const orv_stor_obj_id_t *b, int *out);

/* ---- reading and searching ---- */
orv_status_t orv_fm_util_dir_util_dir_read(const orv_stor_obj_id_t *dir_id, const orv_sm_obj_map_hint_t *hint,
                                           orv_sec_creds_t *creds, orv_timespec_t *deadline,
                                           orv_fm_util_dir_t **dir_out);
/* The header and entries of a directory object's bytes (len is the
 * object's length) into dir, whose obj is set; dir_id names it in the
 * messages. 0, 2709, or 5. */
orv_status_t orv_fm_util_dir_util_parse(const orv_stor_obj_id_t *dir_id, const orv_uint8_t *buf, orv_uint64_t len,
                                        orv_fm_util_dir_t *dir);
void orv_fm_util_dir_count_links(orv_fm_util_dir_t *dir);
/* The first named entry called name, or null. */
orv_fm_util_dir_ent_t *orv_fm_util_dir_find_ent(const orv_fm_util_dir_t *dir, const char *name);
