/*
 * Cached directory page edits: after the file manager added or removed an
 * entry, repeat the change in the one cached page that holds it instead of
 * dropping the directory's pages. Only the client's page is touched, never
 * the stored object; when the edit is not possible the status says what the
 * caller must drop (6527 pages and attributes, 6528 pages).
 */
#pragma once

#include "common/orv_types.h"
#include "fs/client/orv_fs_client_llapi_parse.h"

typedef struct orv_fs_client_llapi_state_s orv_fs_client_llapi_state_t;

/* The edit request (the state's part, filled by the caller). */
typedef struct orv_fs_client_llapi_dir_modify_req_s {
    const orv_stor_obj_id_t *new_obj_id;          /* null for a removal */
    const orv_fs_client_llapi_pathname_t *name;   /* tag, text, terminator */
    orv_uint32_t remove;                          /* 0 insert, else remove */
    orv_uint32_t new_ent_type;                    /* NONE for a removal */
    orv_uint32_t ent_len;                         /* as the file manager laid it out */
    orv_uint64_t dir_len;                         /* (orv_uint64_t)-1: not known */
    orv_uint64_t ent_offset;
    orv_fs_client_cache_orvnode_t *dir;
    orv_fs_client_cache_orvnode_t *obj;           /* the created or linked object (its map hint) */
    /* Working data. */
    orv_fs_client_llapi_parse_rec_t parse;
    orv_uint32_t parse_state;
    void *page;
} orv_fs_client_llapi_dir_modify_req_t;

/* 0 (edited, or nothing to edit), 6527, 6528, or another status. */
orv_status_t orv_fs_client_llapi_dir_modify_dirent(orv_fs_client_llapi_state_t *st);

/* The parser's edit step on the valid entry at ent (avail bytes to the end
 * of the page) in mode 3 or 4 with the request in rec. */
orv_status_t orv_fs_client_llapi_dir_modify_edit(orv_uint8_t *ent, orv_uint32_t avail, orv_uint32_t mode,
                                                 orv_fs_client_llapi_parse_rec_t *rec);
