/*
 * I/O lists: the unit of data I/O of the client. A list is a contiguous
 * byte range of one file with the cache pages that hold its data, one item
 * per cache unit (a 4096-byte page in the module, 128 bytes in the user
 * build). The items' scatter-gather entries are the buffer list handed to
 * the storage access manager. Every live list is on a tracking list, so
 * that the I/O in flight can be printed or copied out as "ioli" records.
 */
#pragma once

#include <cstddef>

#include "common/orv_list_dl.h"
#include "common/orv_sg.h"
#include "common/orv_shutdown.h"
#include "common/orv_types.h"
#include "fs/client/orv_fs_client_sys.h"
#include "sec/ucreds/orv_sec_ucreds.h"
#include "common/orv_types_wire.h" /* orv_stor_obj_id_t */

typedef struct orv_fs_client_cache_orvnode_s orv_fs_client_cache_orvnode_t;
typedef struct orv_fs_client_cap_s orv_fs_client_cap_t;

/* Kinds of list (printed by the dump of I/O in flight). */
enum : orv_uint32_t {
    ORV_FS_CLIENT_IOLIST__NONE = 0,
    ORV_FS_CLIENT_IOLIST__READ = 10,
    ORV_FS_CLIENT_IOLIST__READ_SPLIT = 11,
    ORV_FS_CLIENT_IOLIST__READ_DIRECT_IO = 12,
    ORV_FS_CLIENT_IOLIST__READ_DIR_DIRENTS = 13,
    ORV_FS_CLIENT_IOLIST__READ_DIR_SEARCH = 14,
    ORV_FS_CLIENT_IOLIST__READ_PAGES = 15,
    ORV_FS_CLIENT_IOLIST__READ_READAHEAD = 16,
    ORV_FS_CLIENT_IOLIST__READ_SYMLINK = 17,
    ORV_FS_CLIENT_IOLIST__READ_TILE = 18,
    ORV_FS_CLIENT_IOLIST__WRITE = 20,
    ORV_FS_CLIENT_IOLIST__WRITE_SPLIT = 21,
    ORV_FS_CLIENT_IOLIST__SYNC = 30,
    ORV_FS_CLIENT_IOLIST__SYNC_CW_MODE = 31,
    ORV_FS_CLIENT_IOLIST__SYNC_DIRECT_IO = 32,
};
/* The printable name of a kind ("????" for an unnamed one). */
const char *orv_fs_client_llapi_io_kind_name(orv_uint32_t kind);

/* List flags. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_IOLIST_F_READ_VERIFY_PARITY = 0x1,
    ORV_FS_CLIENT_IOLIST_F_PAGE_IO = 0x2, /* set by the page-I/O path */
    ORV_FS_CLIENT_IOLIST_F_DIRECT_IO = 0x8,
};
/* Capability-range flags. */
enum : orv_uint32_t {
    ORV_FS_CLIENT_IOLIST_CAP_RANGE_SET = 0x20000000,
    ORV_FS_CLIENT_IOLIST_CAP_RANGE_CW_CHAIN = 0x1, /* part of an optimised chain */
};

/* One item per cache unit, in file order. */
typedef struct orv_fs_client_llapi_io_list_item_s {
    orv_list_dl_t link;
    void *cache_data; /* the cache page */
    orv_sg_entry_t sg_entry;
    orv_uint32_t is_loaded;
} orv_fs_client_llapi_io_list_item_t;

/* The delta-capacity record of a list. */
typedef struct orv_fs_client_llapi_io_list_delta_cap_s {
    orv_uint32_t pending;
    orv_uint32_t owner;
    orv_int64_t estimated_change;
    orv_uint64_t new_capacity;
} orv_fs_client_llapi_io_list_delta_cap_t;

/* The capability range of a write list. */
typedef struct orv_fs_client_llapi_io_cap_range_s {
    orv_uint32_t flags;
    orv_uint64_t offset;
    orv_uint64_t length;
    orv_uint64_t words[3];
} orv_fs_client_llapi_io_cap_range_t;

typedef void (*orv_fs_client_llapi_io_closure_proc_t)(orv_status_t status, void *arg1, void *arg2);

/* The storage glue's per-operation area (its read and write parts). */
enum : orv_uint32_t { ORV_FS_CLIENT_IOLIST_GLUE_SIZE = 800 };

typedef struct orv_fs_client_llapi_io_list_s orv_fs_client_llapi_io_list_t;
struct orv_fs_client_llapi_io_list_s {
    /* This first part is copied byte for byte into the "ioli" record. */
    orv_uint64_t base_address; /* offset rounded down to the unit */
    orv_uint64_t end_address;  /* the last byte of the last unit */
    orv_uint64_t length;       /* bytes of data */
    orv_uint64_t offset;       /* file offset of the first data byte */
    orv_fs_client_llapi_io_list_t *next;
    orv_fs_client_llapi_io_list_t *prev;
    orv_fs_client_cache_orvnode_t *orvnode;
    orv_sec_ucreds_t *ucreds;
    orv_fs_client_cap_t *cap;
    orv_fs_client_llapi_io_closure_proc_t closure_proc;
    void *closure_arg1;
    void *closure_arg2;
    orv_uint32_t sam_flags;
    orv_int32_t cb_type; /* -1: not known */
    orv_uint32_t machine;
    orv_status_t status;
    orv_int32_t rollback;
    orv_uint32_t flags; /* ORV_FS_CLIENT_IOLIST_F_* */
    orv_uint32_t serial;
    orv_uint32_t pid;
    orv_uint32_t kind;
    orv_timespec_t created;
    orv_eintr_t eintr;
    orv_list_dl_t tracking_link;
    orv_list_dl_holder_t items;
    /* The storage glue's state while the I/O runs. */
    union {
        orv_uint8_t bytes[ORV_FS_CLIENT_IOLIST_GLUE_SIZE];
        orv_uint64_t align;
    } u;
    orv_fs_client_llapi_io_list_delta_cap_t delta_cap;
    orv_fs_client_llapi_io_cap_range_t cap_range;
    orv_uint32_t whole_stripe;
};
static_assert(offsetof(orv_fs_client_llapi_io_list_t, next) == 32);
static_assert(offsetof(orv_fs_client_llapi_io_list_t, closure_proc) == 72);
static_assert(offsetof(orv_fs_client_llapi_io_list_t, sam_flags) == 96);
static_assert(offsetof(orv_fs_client_llapi_io_list_t, kind) == 128);
static_assert(offsetof(orv_fs_client_llapi_io_list_t, created) == 132);
static_assert(offsetof(orv_fs_client_llapi_io_list_t, eintr) == 144);
static_assert(offsetof(orv_fs_client_llapi_io_list_t, tracking_link) == 168);
static_assert(offsetof(orv_fs_client_llapi_io_list_t, items) == 184);
static_assert(sizeof(orv_fs_client_llapi_io_list_t) == 1096, "the \"ioli\" record holds this image");

/* The in-flight record (1136 bytes, little-endian). */
enum : orv_uint32_t {
    ORV_FS_CLIENT_LLAPI_IO_TRACE_MAGIC = 0x696c6f69, /* "ioli" */
    ORV_FS_CLIENT_LLAPI_IO_TRACE_SIZE = 1136,
};
typedef struct orv_fs_client_llapi_io_trace_s {
    orv_uint32_t magic;
    orv_uint32_t size;
    orv_uint64_t address; /* of the list */
    orv_uint8_t list[sizeof(orv_fs_client_llapi_io_list_t)];
    orv_stor_obj_id_t obj_id;
} orv_fs_client_llapi_io_trace_t;
static_assert(sizeof(orv_fs_client_llapi_io_trace_t) == ORV_FS_CLIENT_LLAPI_IO_TRACE_SIZE);

/* Module globals read by the page-I/O path. */
extern orv_uint32_t orv_fs_client_write_use_delayed_syncer;
extern orv_uint32_t orv_fs_client_write_use_zero_copy_writes;
extern orv_uint32_t orv_fs_client_write_fsync_whole_buffer;

/* The cache unit of this build. */
orv_uint64_t orv_fs_client_llapi_io_unit(void);

/* ---- lists ---- */
/* A list of one unit: length 1 to the unit (else 7); 5 when no list or item. */
orv_status_t _orv_fs_client_llapi_io_create_iolist(orv_fs_client_cache_orvnode_t *node, orv_uint64_t offset,
                                                   orv_uint64_t length, void *cache_data, orv_uint32_t loaded,
                                                   orv_uint32_t kind, orv_int32_t cb_type,
                                                   orv_fs_client_llapi_io_list_t **out, const char *file, int line);
#define orv_fs_client_llapi_io_create_iolist(n, o, l, cd, ld, k, cb, out) \
    _orv_fs_client_llapi_io_create_iolist((n), (o), (l), (cd), (ld), (k), (cb), (out), ORV_FILE_LINE)
/* Adds one unit at the head or the tail; 7 when the range does not join
 * the list there, 5 when no item can be had. */
orv_status_t _orv_fs_client_llapi_io_expand_iolist(orv_fs_client_llapi_io_list_t *list, orv_uint64_t offset,
                                                   orv_uint64_t length, void *cache_data, orv_uint32_t loaded,
                                                   const char *file, int line);
#define orv_fs_client_llapi_io_expand_iolist(l, o, n, cd, ld) \
    _orv_fs_client_llapi_io_expand_iolist((l), (o), (n), (cd), (ld), ORV_FILE_LINE)
void orv_fs_client_llapi_io_expand_iolist_to_boundaries(orv_fs_client_llapi_io_list_t *list);
/* Drops units past the new end (proc sees each first). */
typedef void (*orv_fs_client_llapi_io_item_proc_t)(orv_fs_client_llapi_io_list_item_t *item, void *arg);
void orv_fs_client_llapi_io_shrink_iolist(orv_fs_client_llapi_io_list_t *list, orv_fs_client_llapi_io_item_proc_t proc,
                                          void *arg, orv_uint64_t new_length);
/* Splits at split_offset (strictly inside the list, else 7); *tail begins
 * with the unit holding it. */
orv_status_t orv_fs_client_llapi_io_split_iolist(orv_fs_client_llapi_io_list_t *list, orv_uint64_t split_offset,
                                                 orv_fs_client_llapi_io_list_t **tail);
/* Returns the list and every list chained behind it; clears *list. */
void orv_fs_client_llapi_io_putback_iolist(orv_fs_client_llapi_io_list_t **list);
void orv_fs_client_llapi_io_iolist_reinit(orv_fs_client_llapi_io_list_t *list);
orv_bool_t orv_fs_client_llapi_io_iolist_overlaps_range(const orv_fs_client_llapi_io_list_t *list,
                                                        orv_uint64_t offset, orv_uint64_t length);
/* Pads [offset, offset + length) out to the unit; returns the end / unit. */
orv_uint64_t orv_fs_client_llapi_io_pad_offset_length(orv_uint64_t *offset, orv_uint64_t *length, orv_uint64_t unit);
void orv_fs_client_llapi_io_print_iolist(const orv_fs_client_llapi_io_list_t *list);
/* The first item's entry, or null. */
orv_sg_entry_t *orv_fs_client_llapi_io_iolist_get_sglist(orv_fs_client_llapi_io_list_t *list);
orv_fs_client_llapi_io_list_item_t *orv_fs_client_llapi_io_iolist_first_item(orv_fs_client_llapi_io_list_t *list);
orv_fs_client_llapi_io_list_item_t *orv_fs_client_llapi_io_iolist_last_item(orv_fs_client_llapi_io_list_t *list);

/* ---- tracking and the dump ---- */
void orv_fs_client_llapi_iolist_tracking__add_iolist(orv_fs_client_llapi_io_list_t *list, orv_uint32_t kind);
void orv_fs_client_llapi_iolist_tracking__remove_iolist(orv_fs_client_llapi_io_list_t *list);
/* The tracking list (guarded by the packed-argument tracking lock). */
orv_list_dl_holder_t *orv_fs_client_llapi_io_tracking(void);
/* Lists tracked now. */
orv_uint32_t orv_fs_client_llapi_io_tracked_count(void);
/* Builds the record of list (tracking lock held). */
void orv_fs_client_llapi_io_trace_fill(const orv_fs_client_llapi_io_list_t *list, orv_fs_client_llapi_io_trace_t *rec);
/* Dumps the lists in flight (flags ORV_FS_CLIENT_DUMP_*): copies whole
 * records to the user buffer (at most user_size bytes) or prints them;
 * *bytes_out grows by the bytes copied. Copy mode serves the administrator
 * only (6701). */
orv_status_t orv_fs_client_llapi_io_dump_inflight_list(orv_uint64_t user_address, orv_uint32_t user_size,
                                                       orv_uint32_t flags, orv_uint32_t *bytes_out);

/* ---- the concurrent-write chain ---- */
void orv_fs_client_llapi_io_optimize_cw_iolist_chain(orv_fs_client_llapi_io_list_t **chain);

/* ---- copies, good offsets, completed lengths ---- */
enum : orv_uint32_t {
    ORV_FS_CLIENT_LLAPI_IO_COPY_TO_CALLER = 1,
    ORV_FS_CLIENT_LLAPI_IO_COPY_FROM_CALLER = 2,
    ORV_FS_CLIENT_LLAPI_IO_KIND_READ = 1,
    ORV_FS_CLIENT_LLAPI_IO_KIND_WRITE = 2,
};
inline constexpr orv_uint64_t ORV_FS_CLIENT_LLAPI_IO_NO_SHORTFALL = 0x7FFFFFFFFFFFFFFFull;
/* Copies the part of [offset, offset + length) that the list holds between
 * its pages and the caller's memio (req_offset 0 is the byte at offset):
 * *target is where the copy meant to end, *actual where it did. 7 for
 * another direction; 6714 when the caller's memory took fewer bytes. */
orv_status_t orv_fs_client_llapi_io_copy(orv_fs_client_llapi_io_list_t *list, orv_uint32_t direction,
                                         orv_uint64_t offset, orv_uint64_t length, void *memio,
                                         orv_uint64_t *target, orv_uint64_t *actual);
/* Folds one chunk's (target, actual) into an operation's pair: the
 * actual stays at the first shortfall in file order. */
void orv_fs_client_llapi_io_update_rw_length_completed(const void *state, orv_uint64_t target,
                                                       orv_uint64_t actual, orv_uint64_t *max_good_offset_target,
                                                       orv_uint64_t *min_good_offset_actual);
/* The bytes from start without a gap (0 for none); a write first raises
 * the cached length to the end reached. */
orv_uint64_t orv_fs_client_llapi_io_calc_length_completed(orv_uint32_t kind, orv_fs_client_cache_orvnode_t *node,
                                                          orv_uint64_t start, orv_uint64_t min_good_offset_actual);

/* ---- delta capacity (writes under an exclusive callback) ---- */
/* An operation's record: it owns the file's capacity computation (the
 * orvnode's pending flag 0x100) until a list takes it over. */
typedef struct orv_fs_client_llapi_io_delta_cap_s {
    orv_uint32_t pending;
    orv_uint32_t owner;
    orv_uint32_t unsent;
    orv_uint64_t start_capacity;
    orv_int64_t change;
} orv_fs_client_llapi_io_delta_cap_t;
void orv_fs_client_llapi_io_calc_delta_cap_init(orv_fs_client_llapi_io_delta_cap_t *rec);
void orv_fs_client_llapi_io_calc_delta_cap_set_cb_type(orv_fs_client_cache_orvnode_t *node, orv_int32_t cb_type,
                                                       orv_fs_client_llapi_io_delta_cap_t *rec);
/* The capacity the list's write will add (0 when it cannot be told). */
orv_int64_t orv_fs_client_llapi_io_calc_delta_cap(orv_fs_client_llapi_io_list_t *list);
/* The first list written takes a pending, unsent computation over. */
void orv_fs_client_llapi_io_calc_delta_cap_start_worker(orv_fs_client_llapi_io_delta_cap_t *rec,
                                                        orv_fs_client_llapi_io_list_delta_cap_t *list_rec);
/* Gives the computation back: whichever record owns it clears 0x100 (and
 * turns a follow-up 0x200 into a pending capacity). */
void orv_fs_client_llapi_io_calc_delta_cap_cleanup(orv_fs_client_cache_orvnode_t *node,
                                                   orv_fs_client_llapi_io_delta_cap_t *rec,
                                                   orv_fs_client_llapi_io_list_delta_cap_t *list_rec,
                                                   orv_bool_t lock_held);

/* ---- module ---- */
orv_status_t orv_fs_client_llapi_io_init(void);
void orv_fs_client_llapi_io_shutdown(void);
void orv_fs_client_llapi_io_shutdown_auto(void *);
orv_status_t orv_fs_client_llapi_io_init_on_shutdown_list(orv_shutdown_list_t *sl);
