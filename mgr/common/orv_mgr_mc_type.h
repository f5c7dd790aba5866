/*
 * The manager controller as manager type 11: its registration, its type
 * initialisation (the layers the controller needs, its configuration and
 * basic modules, its server binding) and the creation and teardown of the
 * controller unit's record.
 */
#pragma once

#include "common/orv_mgr_parse.h"
#include "common/orv_types.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_mgr_unit_s orv_mgr_unit_t;
typedef struct orv_rm_realm_log_sizing_info_s orv_rm_realm_log_sizing_info_t;
typedef struct orv_rm_realm_mem_sizing_info_s orv_rm_realm_mem_sizing_info_t;

/* The realm-manager client's start in the type's initialisation (tests
 * whose module start set up a bind cache of their own skip it). */
extern orv_status_t (*orv_mgr_mc_rm_client_start)(orv_shutdown_list_t *sl);

/* Registers type 11 (its deregistration on sl) and makes units created
 * under the controller join its ring. */
orv_status_t orv_mgr_mc_register_type(orv_shutdown_list_t *sl);
/* The type's mgr_op_init: 8605 for a type other than 11. */
orv_status_t orv_mgr_mc_type_init(orv_mgr_type_t type, const orv_rm_realm_log_sizing_info_t *log_sizing,
                                  const orv_rm_realm_mem_sizing_info_t *mem_sizing, orv_shutdown_list_t *sl);
/* The type's mgr_op_create: the record, the boot, the unit's addresses
 * and a first configuration reload (whose failure only warns). */
orv_status_t orv_mgr_mc_unit_create(orv_mgr_unit_t *unit);
