/*
 * Creating a file, directory, symbolic link, device, FIFO or socket in a
 * directory through one file-manager request that also carries a read
 * capability for the new object (and, for a regular file while the
 * tunable says so, a start write): the new orvnode comes back with its
 * callback and attributes, and the parent's cached page takes the new
 * entry when it can. Short ASCII link targets are stashed in the new
 * orvnode. The parent is the frame's orvnode 1; the new object is left
 * referenced in orvnode 0. Kinds 1 and 2 use the directory- and
 * file-create requests, 3 to 7 the create-special one.
 */
#pragma once

#include "common/orv_completion.h"
#include "fs/client/orv_fs_client_callback.h"
#include "fs/client/orv_fs_client_llapi_fm_ns.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "fs/client/orv_fs_client_packed_args.h"

enum : orv_uint32_t {
    LLAPI_FILE_CREATE_STATE__START = 700,
    LLAPI_FILE_CREATE_STATE__CALL_FM = 701,
    LLAPI_FILE_CREATE_STATE__WAIT_FOR_CREATE = 702,
    LLAPI_FILE_CREATE_STATE__CHECK_CALL = 703,
    LLAPI_FILE_CREATE_STATE__DONE = 704,
    LLAPI_FILE_CREATE_STATE__REDO = 705,

    /* Create kinds (the client object types). */
    ORV_FS_CLIENT_CREATE_DIR = 1,
    ORV_FS_CLIENT_CREATE_FILE = 2,
    ORV_FS_CLIENT_CREATE_SYMLINK = 3,
    ORV_FS_CLIENT_CREATE_BLOCK_DEV = 4,
    ORV_FS_CLIENT_CREATE_CHAR_DEV = 5,
    ORV_FS_CLIENT_CREATE_FIFO = 6,
    ORV_FS_CLIENT_CREATE_SOCKET = 7,

    /* The longest target kept in the orvnode, and the longest at all. */
    ORV_FS_CLIENT_SYMLINK_STASH_MAX = 87,
    ORV_FS_CLIENT_SYMLINK_TARGET_MAX = 4095,
};

/* Whether regular-file creates carry a start write (a file ioctl sets it). */
extern orv_uint32_t orv_fs_client_llapi_file_creates_send_start_write;

typedef struct orv_fs_client_llapi_file_create_s {
    /* Inputs. */
    orv_uint32_t kind;
    const orv_fs_client_llapi_pathname_t *name;   /* tagged */
    const orv_sm_attr_set_t *attr_set;            /* the new object's, or null */
    orv_fs_ace_a aces;                            /* its ACL (the caller's; stripped in place on 14046) */
    orv_uint64_t parent_len;                      /* as the caller saw it; ~0: not fetched */
    const orv_fs_client_llapi_pathname_t *target; /* a link's, tagged */
    orv_uint32_t major, minor;                    /* a device's */
    /* Working data. */
    orv_fs_client_llapi_fm_ns_call_t call;
    orv_fm_file_create_args_t args;               /* kinds 1 and 2 */
    orv_fm_file_create_special_args_t *special;   /* kinds 3 to 7, allocated */
    orv_fm_obj_get_r_capability_args_t get_r_args;
    orv_fm_obj_start_write_args_t sw_args;
    orv_fm_file_create_res_t res;                 /* the common area */
    orv_fm_dir_create_res_t dres;                 /* kinds other than 2 */
    orv_fm_obj_get_r_capability_res_t rcap_res;
    orv_fm_obj_start_write_res_t sw_res;
    orv_sm_attr_set_t new_attrs;
    orv_fs_client_callback_handle_bucket_t bucket;
    orv_uint8_t handle_held, attrs_live, sw_sent, downgraded;
} orv_fs_client_llapi_file_create_t;

inline orv_fs_client_llapi_file_create_t *orv_fs_client_llapi_file_create_of(orv_fs_client_packed_args_t *pa)
{
    return orv_fs_client_llapi_part<orv_fs_client_llapi_file_create_t>(pa->state);
}

/* 0 with the new object in orvnode 0, 55 when the request went
 * asynchronous (the callback then gets the final status), or a converted
 * status (6763 for a link target over 4095 bytes, 6717 when the reply
 * names an object already cached). */
orv_status_t orv_fs_client_llapi_file_create(orv_fs_client_packed_args_t *pa, const orv_completion_t *callback);
void orv_fs_client_llapi_file_create_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_llapi_file_create_engine__reenter_engine(orv_status_t status, orv_fs_client_packed_args_t *pa);
void orv_fs_client_llapi_file_create_engine__file_create_closure(orv_fm_file_create_res_t *res,
                                                                 orv_fm_obj_start_write_res_t *sw_res,
                                                                 orv_fm_obj_get_r_capability_res_t *rcap_res,
                                                                 void *pa, void *unused);
void orv_fs_client_llapi_file_create_engine__dir_create_closure(orv_fm_dir_create_res_t *res,
                                                                orv_fm_obj_get_r_capability_res_t *rcap_res,
                                                                void *pa, void *unused);
void orv_fs_client_llapi_file_create_engine__file_create_special_closure(
    orv_fm_file_create_special_res_t *res, orv_fm_obj_get_r_capability_res_t *rcap_res, void *pa, void *unused);
void orv_fs_client_llapi_file_create_engine__delay_closure(orv_status_t status, void *pa, void *unused);
