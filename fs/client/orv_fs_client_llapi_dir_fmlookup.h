/*
 * Name lookup through the file manager: one lookup request that carries a
 * get-read-capability request for the child, so that the child's orvnode
 * comes back with a callback, a read capability and its attributes. The
 * directory is the frame's orvnode 1; the child is left referenced in
 * orvnode 0. For a large directory (lookup flag 0x100) the lookup also
 * stataheads over the cached directory pages after the found entry.
 *
 * The lookup reply's words: val1 the entry's offset in the directory, val3
 * its entry type, val4 bit 0 the offset is valid (the loopback file
 * manager writes the same).
 */
#pragma once

#include "common/orv_completion.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_llapi_fm_ns.h"
#include "fs/client/orv_fs_client_llapi_parse.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/orv_fs_client_waitq.h"

enum : orv_uint32_t {
    LLAPI_DIR_FMLOOKUP_STATE__START = 660,
    LLAPI_DIR_FMLOOKUP_STATE__DO_LOOKUP = 661,
    LLAPI_DIR_FMLOOKUP_STATE__WAIT_FOR_LOOKUP = 662,
    LLAPI_DIR_FMLOOKUP_STATE__CHECK_LOOKUP = 663,
    LLAPI_DIR_FMLOOKUP_STATE__CHECK_GET_R_CAP = 664,
    LLAPI_DIR_FMLOOKUP_STATE__WORK = 665,
    LLAPI_DIR_FMLOOKUP_STATE__WAITQ_START = 666,
    LLAPI_DIR_FMLOOKUP_STATE__CHECK_WAITQ_START = 667,
    LLAPI_DIR_FMLOOKUP_STATE__RESTART_LOOKUP = 668,
    LLAPI_DIR_FMLOOKUP_STATE__DO_GET_R_CAP = 669,
    LLAPI_DIR_FMLOOKUP_STATE__WAIT_FOR_GET_R_CAP = 670,
    LLAPI_DIR_FMLOOKUP_STATE__STATAHEAD_PAGE = 671,
    LLAPI_DIR_FMLOOKUP_STATE__DONE = 672,

    /* Lookup flags. */
    ORV_FS_CLIENT_FMLOOKUP_FLAG_LOOKUP_NODE = 0x4, /* the child is looked up with orvnode flag 0x400 */
    ORV_FS_CLIENT_FMLOOKUP_FLAG_LARGE_DIR = 0x100, /* at least the mount's caching size: statahead */

    /* The reply's val4 bit: val1 holds the entry's offset. */
    ORV_FS_CLIENT_FMLOOKUP_OFFSET_VALID = 0x1,

    /* Answers that cannot be installed (the child's parent list does not
     * name the directory, or its callback broke under the insert) start
     * the lookup again this many times; the next ends it with 6901. */
    ORV_FS_CLIENT_FMLOOKUP_MAX_RESTARTS = 10,
};

typedef struct orv_fs_client_llapi_dir_fmlookup_s {
    /* Inputs. */
    const orv_fs_client_llapi_pathname_t *name; /* tagged */
    orv_fs_client_snapmap_t *snapmap;
    orv_uint64_t dir_size; /* as the caller saw it */
    orv_uint32_t flags;
    /* Working data. */
    orv_fs_client_llapi_fm_ns_call_t call;
    orv_fm_lookup_args_t args;
    orv_fm_obj_get_r_capability_args_t get_r_args;
    orv_fm_lookup_res_t res;
    orv_fm_obj_get_r_capability_res_t rcap_res;
    orv_sm_attr_set_t attr_set;
    orv_fs_client_callback_handle_bucket_t bucket;
    orv_fs_client_waitq_struct_t waitq;
    orv_uint8_t attr_set_live, handle_held, waitq_held, install, rcap_alone;
    orv_uint32_t restarts; /* answers not installed so far */
    /* Statahead. */
    orv_uint8_t sa_pending;
    orv_uint64_t sa_pos, sa_first, dir_len;
    orv_fs_client_llapi_parse_rec_t parse;
    orv_uint32_t parse_state;
} orv_fs_client_llapi_dir_fmlookup_t;

inline orv_fs_client_llapi_dir_fmlookup_t *orv_fs_client_llapi_dir_fmlookup_of(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_llapi_dir_fmlookup_t>(pa->state);
}

/* 0 with the child in orvnode 0, 55 when asynchronous, or a converted
 * status (6702: no such name; 6901: no answer could be installed). */
orv_status_t orv_fs_client_llapi_dir_fmlookup(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback);
void orv_fs_client_llapi_dir_fmlookup_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_llapi_dir_fmlookup__lookup_closure(orv_fm_lookup_res_t *res,
                                                      orv_fm_obj_get_r_capability_res_t *rcap_res, void *pa,
                                                      void *unused);
void orv_fs_client_llapi_dir_fmlookup__get_r_cap_closure(orv_fm_obj_get_r_capability_res_t *res, void *pa,
                                                         void *unused);
