/*
 * One task request the transport starts on its own (a query or an abort
 * of a command it lost track of), taken from the task-management freelist
 * that the command layer creates at module start.
 */
#pragma once

#include "common/orv_opstat.h"
#include "common/orv_types.h"
#include "ips/orv_ips_cmd_desc.h"
#include "ips/orv_ips_types.h"
#include "net/orv_sock_types.h"

enum : orv_uint32_t {
    ORV_IPS_CMD_TASK_MGMT_FL_MAX = 1024,
    ORV_IPS_CMD_TASK_MGMT_FL_INITIAL = 128,
};

typedef struct orv_ips_cmd_task_mgmt_op_s {
    orv_ips_session_id_t sid; /* session of the referenced command */
    orv_ips_tag_t cmdid;      /* tag of the referenced command */
    orv_uint32_t bytes_returned;
    orv_ips_tag_t cmd_tag;
    orv_ips_cmd_taskmgmt_response_t task_rsp;
    orv_ips_buffer_t null_buf;
    orv_timer_cc64_t timer; /* the task_query or task_abort statistic */
    orv_sock_alt_dispatch_data_t alt_data;
    orv_status_t status_on_sync_path; /* a request that failed before it was sent */
    orv_uint64_t lun;
    orv_ips_callback_fun_t callback; /* (task descriptor or none, this record, unused) */
    orv_uint32_t function;           /* 8 query, 1 abort */
    struct orv_ips_cmd_task_mgmt_op_s *freelist_next;
} orv_ips_cmd_task_mgmt_op_t;
