/*
 * The directory parser: walks one page (or the part of a page after an
 * offset) of a directory object and, entry by entry, does the caller's job
 * (mode): find a name, start statahead after it, edit the entry at the
 * buffer's start, or hand named entries to a listing sink. It is
 * resumable: the phase lives in the caller's parse-state word and the
 * parse record, both kept across the pages of one operation; the parser
 * keeps nothing of its own. Services that a found name needs (orvnode
 * lookup, coherent get, statahead, snapshot mapping, the attributes of a
 * listed entry) go through orv_fs_client_llapi_parse_ops.
 */
#pragma once

#include "common/orv_types.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_dir_format.h"
#include "fs/fm/common/orv_fm_types_marshall_wire.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"

typedef struct orv_fs_client_llapi_state_s orv_fs_client_llapi_state_t;
typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;
typedef struct orv_fs_client_snapmap_s orv_fs_client_snapmap_t;

/* Parse-state words: the phase is value & 0xf00; within the entries the
 * whole value is the sub-step. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_PARSE_STATE__START = 0x100,
    ORV_FS_CLIENT_PARSE_STATE__VERSION = 0x200,
    ORV_FS_CLIENT_PARSE_STATE__HEADER = 0x300,
    ORV_FS_CLIENT_PARSE_STATE__HEADER_LEN = 0x500,
    ORV_FS_CLIENT_PARSE_STATE__ENTRIES = 0x600,
    ORV_FS_CLIENT_PARSE_STATE__ENT_FIXED = 0x611,
    ORV_FS_CLIENT_PARSE_STATE__ENT_SKIP = 0x612,
    ORV_FS_CLIENT_PARSE_STATE__ENT_NAME = 0x613,
    ORV_FS_CLIENT_PARSE_STATE__ENT_EDIT = 0x614,
    ORV_FS_CLIENT_PARSE_STATE__HASHED = 0x621,
    ORV_FS_CLIENT_PARSE_STATE__MASTER = 0x631,
    ORV_FS_CLIENT_PARSE_STATE__ACT = 0x800,
    ORV_FS_CLIENT_PARSE_STATE__EMPTY = 0x900,
};

/* Modes. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_PARSE_MODE_SEARCH = 1,
    ORV_FS_CLIENT_PARSE_MODE_STATAHEAD = 2,
    ORV_FS_CLIENT_PARSE_MODE_INSERT = 3,
    ORV_FS_CLIENT_PARSE_MODE_REMOVE = 4,
    ORV_FS_CLIENT_PARSE_MODE_LIST = 5,
};

/* Parse flags. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_PARSE_FLAG_FETCH_ATTRIBS = 0x1, /* readdir-plus: attributes of listed entries */
    ORV_FS_CLIENT_PARSE_FLAG_LOOKUP_HOLD = 0x4,   /* a found name's node is looked up with 0x500 */
};

/* The provisional status of a pending coherent get (6504, "fs client:
 * strange fs client error"). */
enum : orv_status_t { ORV_FS_CLIENT_PARSE_PENDING_STATUS = 6504 };

/* What a listing sink receives of one entry. */
typedef struct orv_fs_client_llapi_dirent_s {
    orv_uint8_t obj_type;        /* client object type */
    const orv_uint8_t *name;     /* tagged string, terminated */
    orv_uint32_t name_len;       /* the name's bytes without the terminator */
    orv_stor_obj_id_t obj_id;    /* mapped into the snapshot when listing one */
    const orv_uint8_t *map_hint; /* 16 bytes */
    orv_uint64_t offset;         /* the entry's own directory offset */
    orv_fs_client_cache_orvnode_t *node; /* with attributes fetched: the entry's node */
    orv_bool_t attribs_valid;
} orv_fs_client_llapi_dirent_t;

/* The VFS glue's listing sink: fill gets each entry with the position after
 * it and the position after the previous delivered one; 22 when full. */
typedef orv_status_t (*orv_fs_client_llapi_dirent_fill_t)(void *user, const orv_fs_client_llapi_dirent_t *ent,
                                                         orv_uint64_t pos_after, orv_uint64_t pos_prev);
typedef struct orv_fs_client_llapi_dirent_sink_s {
    void *user;
    orv_fs_client_llapi_dirent_fill_t fill;
    orv_uint64_t *position; /* the position the sink keeps */
} orv_fs_client_llapi_dirent_sink_t;

/* The parse record (568 bytes), zeroed before a directory's first page. */
typedef struct orv_fs_client_llapi_parse_rec_s {
    orv_uint64_t dir_len;
    orv_uint32_t new_ent_len;  /* edits */
    orv_uint32_t new_ent_type; /* edits */
    const orv_stor_obj_id_t *new_obj_id;
    const orv_uint8_t *new_map_hint;
    orv_fs_client_llapi_dirent_sink_t *sink;
    orv_fs_client_llapi_pathname_t *name; /* the current entry's name: normally &embedded_name */
    orv_fs_client_llapi_pathname_t embedded_name; /* points into the page */
    orv_uint8_t obj_type;
    orv_uint32_t flags;
    orv_uint32_t no_compare;
    orv_uint32_t attribs_valid;
    orv_uint32_t node_locked;
    orv_fs_dir_ent_v1_t ent; /* the current entry's fixed part */
    const orv_fs_client_llapi_pathname_t *new_name; /* edits: the tagged name to write */
    /* A search: the buffer offset after the found entry (the walk's
     * statahead goes on past it). */
    orv_uint32_t found_end;
    orv_uint8_t reserved[568 - 8 - 8 - 5 * sizeof(void *) - sizeof(orv_fs_client_llapi_pathname_t) - 4 * 5 -
                         sizeof(orv_fs_dir_ent_v1_t) - sizeof(void *) - 4];
} orv_fs_client_llapi_parse_rec_t;
static_assert(sizeof(orv_fs_client_llapi_parse_rec_t) == 568);

/* One encoding of the searched name: a tagged string, terminated. */
typedef struct orv_fs_client_llapi_parse_name_slot_s {
    orv_uint8_t *text;       /* null: not converted yet */
    orv_uint32_t bytes;      /* with tag and terminator */
    orv_uint32_t allocated;  /* size of a separate buffer (0: inline or the caller's) */
    orv_uint8_t ascii_text;  /* the caller's ASCII name sits in the UTF-8 slot */
    orv_uint8_t inline_room[64];
} orv_fs_client_llapi_parse_name_slot_t;

/* A found name's coherent get, joined with the search (under the frame's
 * mutex). status is preset 6504. */
typedef struct orv_fs_client_llapi_parse_pending_s {
    orv_uint32_t pending, done, parked;
    orv_status_t status;
    orv_fs_client_cache_orvnode_t *dir;
    orv_fs_client_cache_orvnode_t **found; /* released and cleared on a failure */
    orv_timespec_t ent_time;
    orv_uint32_t *seen_enoent; /* the lookup's flag, or null */
    orv_uint32_t recheck_reported;
    /* The engine re-entered for a parked asynchronous search. */
    void (*reenter)(orv_fs_client_llapi_state_t *st, orv_status_t status);
} orv_fs_client_llapi_parse_pending_t;

/* The pathname block of a search: the name in up to five encodings (slot
 * i holds tag i + 1) and the index of the caller's own. */
typedef struct orv_fs_client_llapi_pathname_block_s {
    orv_fs_client_llapi_parse_name_slot_t encoding[5];
    orv_uint32_t own;
    orv_fs_client_llapi_parse_pending_t wait;
} orv_fs_client_llapi_pathname_block_t;

/* Fills the block from a tagged name (the caller keeps it; the block points
 * at it): the name in its own slot and, for an ASCII name of 7-bit bytes,
 * in the UTF-8 slot too. 36 for a tag outside 1 to 5. */
orv_status_t orv_fs_client_llapi_pathname_block_init(orv_fs_client_llapi_pathname_block_t *block,
                                                     const orv_fs_client_llapi_pathname_t *name);
/* Frees the converted encodings (never the caller's name). */
void orv_fs_client_llapi_pathname_block_destroy(orv_fs_client_llapi_pathname_block_t *block);

/* The services the parser calls; defaults stand in where a layer is
 * missing. Tests install doubles. */
typedef struct orv_fs_client_llapi_parse_ops_s {
    /* Looks up (creating) the entry's node: 0, 6531 created, else a failure. */
    orv_status_t (*node_lookup)(orv_fs_client_cache_orvnode_t *dir, const orv_stor_obj_id_t *obj_id,
                                const orv_uint8_t *map_hint, orv_uint32_t flags, orv_uint8_t obj_type,
                                orv_fs_client_cache_orvnode_t **out);
    void (*node_release)(orv_fs_client_cache_orvnode_t *node);
    /* Starts the found node's coherent get with done(status, st, arg): 55
     * when done runs later; any other status means it finished at once and
     * done is not called. */
    orv_status_t (*coherent_get)(orv_fs_client_llapi_state_t *st, orv_fs_client_cache_orvnode_t *node,
                                 void (*done)(orv_status_t status, void *st, void *arg), void *arg);
    /* Whether prefetching may follow a found name: position is where the
     * walk's cursor stands past the found entry, mark that entry's length
     * (so only a name found first, as lookups in directory order find
     * them, starts statahead). */
    orv_bool_t (*statahead_allowed)(orv_fs_client_cache_orvnode_t *dir, orv_fs_client_snapmap_t *snapmap,
                                    orv_uint32_t position, orv_uint32_t mark);
    /* Launches the prefetch of one entry; non-zero stops the statahead walk. */
    orv_status_t (*statahead)(orv_fs_client_llapi_state_t *st, orv_fs_client_cache_orvnode_t *dir,
                              orv_fs_client_snapmap_t *snapmap, const orv_fs_dir_ent_v1_t *ent,
                              orv_uint8_t obj_type, const orv_fs_client_llapi_pathname_t *name);
    /* A live object id into the snapshot's: 0, or the mapping's failure. */
    orv_status_t (*apply_mapping)(const orv_stor_obj_id_t *live, orv_fs_client_snapmap_t *snapmap,
                                  orv_stor_obj_id_t *out);
    /* The attributes of a listed entry's node (readdir-plus): sets
     * *attribs_valid and *node_locked. */
    orv_status_t (*fetch_attribs)(orv_fs_client_llapi_state_t *st, orv_fs_client_cache_orvnode_t *node,
                                  orv_uint32_t *attribs_valid, orv_uint32_t *node_locked);
    void (*node_unlock)(orv_fs_client_cache_orvnode_t *node);
} orv_fs_client_llapi_parse_ops_t;
extern orv_fs_client_llapi_parse_ops_t orv_fs_client_llapi_parse_ops;
/* Non-null entries replace; null ones restore the default. */
void orv_fs_client_llapi_parse_set_ops(const orv_fs_client_llapi_parse_ops_t *ops);
/* The snapshot layer installs its mapping while it runs (null: none maps). */
void orv_fs_client_llapi_parse_set_snapshot_mapping(orv_status_t (*map)(const orv_stor_obj_id_t *,
                                                                         orv_fs_client_snapmap_t *,
                                                                         orv_stor_obj_id_t *));

/* Walks buffer[0, buffer_len) in mode; skip bytes from the walk's start are
 * passed over whole; *buffer_offset (0 on entry) returns the bytes
 * consumed; dir_offset is the buffer's directory offset. Results: 0, 6521
 * (the buffer ended at an entry boundary), 6523 (statahead reached the
 * end), 22 (the sink is full), 36, 6522, 6528 (an insert cannot edit), 6705
 * (a found entry of unknown type), or a service's status. */
orv_status_t orv_fs_client_llapi_parse_dir(orv_fs_client_llapi_state_t *st, orv_uint8_t *buffer, orv_uint32_t skip,
                                           orv_uint32_t buffer_len, orv_fs_client_cache_orvnode_t *dir,
                                           orv_uint64_t dir_offset, orv_uint32_t mode,
                                           orv_fs_client_llapi_pathname_block_t *block,
                                           orv_fs_client_snapmap_t *snapmap, orv_fs_client_llapi_parse_rec_t *rec,
                                           orv_uint32_t *parse_state, orv_uint32_t *buffer_offset,
                                           orv_fs_client_cache_orvnode_t **found);

/* The found name's coherent get completed: joins it with the search that
 * owns block (under the frame's mutex). */
void orv_fs_client_llapi_parse_search_closure(orv_status_t status, orv_fs_client_llapi_state_t *st,
                                              orv_fs_client_llapi_pathname_block_t *block);

/* Hands file-manager readdir entries to the sink; *position is the readdir
 * position after the last delivered entry. 0, 22 (full), 36, or the sink's
 * failure. */
orv_status_t orv_fs_client_llapi_parse_fm_readdir(orv_fs_client_llapi_state_t *st,
                                                  const orv_fm_readdir_ent_a *entries,
                                                  orv_fs_client_cache_orvnode_t *dir,
                                                  orv_fs_client_snapmap_t *snapmap,
                                                  orv_fs_client_llapi_parse_rec_t *rec, orv_uint64_t *position);
