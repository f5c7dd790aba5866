/*
 * orv_sm_cli: administrative and debugging requests to one storage manager
 * or reconstruction worker, one admin request per step in a fixed order,
 * each answer printed as the manager wrote it.
 */
#pragma once

#include "common/orv_types_wire.h"
#include "rpc/sec/orv_sec_rpc.h"

/* Admin request kinds the tool sends. */
enum : orv_uint32_t {
    ORV_SM_CLI_RECON_WORKER_DUMP = 1,
    ORV_SM_CLI_SET_DEBUG_FLAGS = 2,
    ORV_SM_CLI_BG_SCRUBBER_CONTROL = 6,
    ORV_SM_CLI_RECON_SCHEDULER_DUMP = 8,
    ORV_SM_CLI_REPAIR_SWEEPER_CONTROL = 9,
    ORV_SM_CLI_LIST_REPAIR_TYPES = 10,
    ORV_SM_CLI_LIST_REPAIR_FLAGS = 11,
    ORV_SM_CLI_LIST_REPAIRS = 12,
    ORV_SM_CLI_DELETE_REPAIRS = 13,
    ORV_SM_CLI_CREATE_REPAIRS = 14,
    ORV_SM_CLI_SET_DEV_AVAIL = 15,
    ORV_SM_CLI_KICK_USERQUOTA_CLEANUP = 21,
    ORV_SM_CLI_COUNT_REPAIR = 22,
    ORV_SM_CLI_LIST_ATTEMPTS = 23,
    ORV_SM_CLI_LIST_ALL = 24,
    ORV_SM_CLI_COUNT_CAP = 29,
    ORV_SM_CLI_SCRUB_CAP = 30,
    ORV_SM_CLI_DUMP_ZOMBIE_TABLE = 35,
    ORV_SM_CLI_KICK_BACKGROUND_CLEANUP = 36,
    ORV_SM_CLI_FORCE_ZOMBIE_UPDATE = 37,
};

/* Builds and sends the create-repair request of an ORL repair from
 * "obj_id:type:flags:offset:length:dev_id" (flags in hexadecimal) and
 * prints the manager's text: 7 for a text that does not parse or an object
 * id whose device or group id is 0 (nothing sent), else the request's
 * status. A device id that is not a storage device's is warned about and
 * sent all the same. */
orv_status_t orv_sm_cli_create_orl_repair(orv_mgr_id_t sm_id, orv_uint32_t sec_flags, orv_sec_creds_t *creds,
                                          const char *arg);
