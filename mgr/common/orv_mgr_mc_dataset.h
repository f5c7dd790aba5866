/*
 * The manager controller's dataset operations (served through
 * mgr/common/orv_mgr_mc_svr.h): create and delete through the manager
 * type's own members, enumerate over the fault-tolerance root, and the
 * receiving end of a dataset copy between nodes.
 *
 * Every one of them is kept to a realm-manager requester (8606, 8607);
 * offline receive, which writes files, also to a manager controller, and
 * it writes only plain file names inside the dataset's directory (7
 * otherwise, as for a chunk ending beyond 4 GiB).
 */
#pragma once

#include "mgr/common/orv_mgr_log.h"
#include "mgr/common/orv_mgr_mc_req.h"
#include "common/orv_fileio.h"
#include "mgr/mc/client/orv_mc_client.h"

#define ORV_MGR_MC_DATASET_PATH_MAX 4096u
#define ORV_MGR_MC_DATASET_DELETE_FS_ONLY 0x1u

typedef struct orv_mgr_mc_req_dataset_create_s {
    void *args;
    void *res;
    orv_mgr_id_t mgr_id;
    orv_uint32_t value; /* the creation value, passed through unread */
    void *data;         /* the creation data, into the arguments */
    orv_mgr_unit_t *unit; /* one reference while an existing unit is stopped */
    orv_status_t stop_status;
} orv_mgr_mc_req_dataset_create_t;

typedef struct orv_mgr_mc_req_dataset_delete_s {
    void *args;
    void *res;
    orv_mgr_id_t mgr_id;
    orv_uint32_t flags;
    orv_mgr_unit_t *unit;
    orv_status_t stop_status;
} orv_mgr_mc_req_dataset_delete_t;

typedef struct orv_mgr_mc_req_dataset_enumerate_s {
    void *args;
    void *res;
    char dir_path[ORV_MGR_MC_DATASET_PATH_MAX];
    orv_fileio_handle_t *dir;
    orv_fileio_dirent_t entry;
    orv_mgr_id_t *ids; /* owned: capacity ids */
    orv_uint32_t count;
    orv_uint32_t capacity;
} orv_mgr_mc_req_dataset_enumerate_t;

typedef struct orv_mgr_mc_req_dataset_offline_rcv_s {
    void *args;
    void *res;
    const orv_rm_realm_mem_sizing_info_t *mem_sizing_in; /* into the arguments */
    orv_mem_sizing_effective_t mem_sizing;
    orv_bool_t log_started; /* one use of the manager-log module */
    char dir_path[ORV_MGR_MC_DATASET_PATH_MAX];
    char file_path[ORV_MGR_MC_DATASET_PATH_MAX];
} orv_mgr_mc_req_dataset_offline_rcv_t;

/* One log of a manager type's datasets (the type's dataset_logs table). */
typedef struct orv_mgr_dataset_log_s {
    const char *name;
    orv_uint64_t payload_size;
    orv_uint64_t sizing_offset; /* of its 64-bit maximum record count in the log sizing */
    orv_status_t over_limit;    /* answered for a log holding more; 0 lets it pass */
} orv_mgr_dataset_log_t;

typedef struct orv_mgr_mc_req_dataset_check_resize_s {
    void *args;
    void *res;
    orv_mgr_id_t mgr_id;
    const orv_rm_realm_log_sizing_effective_t *log_sizing; /* into the arguments */
    const orv_rm_realm_mem_sizing_info_t *mem_sizing_in;
    orv_mgr_ops_t *ops; /* one reference while checking */
    orv_uint32_t log_index;
    orv_uint32_t current_max;
    orv_mgr_log_check_size_result_t check;
    orv_mem_sizing_effective_t mem_sizing;
    orv_bool_t log_started;
} orv_mgr_mc_req_dataset_check_resize_t;

#define ORV_MGR_MC_DATASET_CHUNK 1000000u

typedef struct orv_mgr_mc_req_dataset_offline_send_s {
    void *args;
    void *res;
    const orv_rm_realm_mem_sizing_info_t *mem_sizing_in; /* into the arguments */
    orv_mem_sizing_effective_t mem_sizing;
    orv_bool_t log_started;
    orv_uint8_t *chunk; /* owned: ORV_MGR_MC_DATASET_CHUNK bytes */
    orv_uint32_t offset; /* in the current file */
    orv_fileio_handle_t *file; /* owned */
    orv_fileio_handle_t *dir;  /* owned */
    orv_fileio_dirent_t entry;
    orv_mgr_id_t dest_mc_id;
    orv_mgr_id_t mgr_id;
    orv_uint64_t zero;
    char dir_path[ORV_MGR_MC_DATASET_PATH_MAX];
    char file_path[ORV_MGR_MC_DATASET_PATH_MAX];
    orv_mc_dataset_offline_rcv_args_t out; /* built per chunk */
    orv_mc_dataset_offline_rcv_res_t out_res;
    orv_uint32_t state; /* 1 start, 2 next entry, 3 this entry, 4 next chunk */
} orv_mgr_mc_req_dataset_offline_send_t;

/* The request's part of each operation (the union's raw bytes). */
orv_mgr_mc_req_dataset_create_t *orv_mgr_mc_req_dataset_create(orv_mgr_mc_req_t *req);
orv_mgr_mc_req_dataset_delete_t *orv_mgr_mc_req_dataset_delete(orv_mgr_mc_req_t *req);
orv_mgr_mc_req_dataset_enumerate_t *orv_mgr_mc_req_dataset_enumerate(orv_mgr_mc_req_t *req);
orv_mgr_mc_req_dataset_offline_rcv_t *orv_mgr_mc_req_dataset_offline_rcv(orv_mgr_mc_req_t *req);
orv_mgr_mc_req_dataset_check_resize_t *orv_mgr_mc_req_dataset_check_resize(orv_mgr_mc_req_t *req);
orv_mgr_mc_req_dataset_offline_send_t *orv_mgr_mc_req_dataset_offline_send(orv_mgr_mc_req_t *req);

/* The set-ups (a failure is answered before any start). */
orv_status_t orv_mgr_mc_dataset_create_setup(orv_rpc_request_t *rpc_req, void *args, void *res, orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_dataset_delete_setup(orv_rpc_request_t *rpc_req, void *args, void *res, orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_dataset_offline_rcv_setup(orv_rpc_request_t *rpc_req, void *args, void *res,
                                                  orv_mgr_mc_req_t *req);

orv_status_t orv_mgr_mc_dataset_create(orv_mgr_mc_req_t *req);
void orv_mgr_mc_dataset_create_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_dataset_delete(orv_mgr_mc_req_t *req);
void orv_mgr_mc_dataset_delete_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_dataset_enumerate(orv_mgr_mc_req_t *req);
void orv_mgr_mc_dataset_enumerate_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_dataset_check_resize_setup(orv_rpc_request_t *rpc_req, void *args, void *res,
                                                   orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_dataset_check_resize(orv_mgr_mc_req_t *req);
void orv_mgr_mc_dataset_check_resize_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req);
orv_status_t orv_mgr_mc_dataset_offline_send_setup(orv_rpc_request_t *rpc_req, void *args, void *res,
                                                   orv_mgr_mc_req_t *req);
orv_status_t mc_dataset_offline_send(orv_mgr_mc_req_t *req);
void orv_mgr_mc_dataset_offline_send_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req);
orv_status_t mc_dataset_offline_rcv(orv_mgr_mc_req_t *req);
void orv_mgr_mc_dataset_offline_rcv_rpc_v1_svr_done_cleanup(orv_mgr_mc_req_t *req);

/* 0 for a chunk offline receive may write: a plain file name (not empty,
 * ".", ".." nor holding '/') of at most 511 characters, ending within
 * 4 GiB; else 7. */
orv_status_t orv_mgr_mc_dataset_rcv_check(const char *name, size_t name_size, orv_uint64_t offset,
                                          orv_uint64_t count);
