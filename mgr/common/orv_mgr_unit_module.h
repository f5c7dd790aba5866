/*
 * The manager-unit module: the layer that carries the whole manager
 * runtime of a process. Its first use starts the library layers below it,
 * the unit tables and locks, the type registry, the unit and operation
 * freelists and the manager RPC layer, and reads the brick's identity;
 * its last use runs the module's shutdown list, which tears it all down in
 * reverse (and panics when a type is still active or a unit still lives).
 */
#pragma once

#include "common/orv_freelist.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "debug/orv_debug_data.h"
#include "mgr/common/orv_mgr_unit.h"
#include "mgr/common/orv_mgr_unit_op.h"
#include "rm/common/orv_rm_types_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_optset_s orv_optset_t;
typedef struct orv_rm_configdb_list_s orv_rm_configdb_list_t;

#define ORV_MGR_UNIT_ITEM_SIZE 1528u
#define ORV_MGR_UNIT_OP_ITEM_SIZE 168u
#define ORV_MGR_BRICK_TEXT_MAX 31u

/* The first use starts the runtime; a start's failure is returned (the
 * use not taken). status_p, when not null and still 0, later gets the
 * status of the common library's wait at the module's end. */
orv_status_t orv_mgr_unit_init(orv_status_t *status_p);
orv_status_t orv_mgr_unit_init_on_shutdown_list(orv_status_t *status_p, orv_shutdown_list_t *sl);
void orv_mgr_unit_shutdown(void);
void orv_mgr_unit_shutdown_auto(void *ignored);
orv_status_t orv_mgr_unit_get_refcnt(orv_uint32_t *refcnt_out);
orv_bool_t orv_mgr_unit_module_in_use(void);
/* Sleeps 1 ms steps (at most 2000) until the use count is at most min:
 * 0, or 92. */
orv_status_t orv_mgr_unit_wait_refcnt_min(orv_uint32_t min);
/* The layer's flag: 1 from a successful first start to the last stop. */
extern orv_bool_t orv_mgr_unit_is_initted;

/* The four options ("mgr-type-shutdown-verbose", "mgr-unit-stop-verbose",
 * "mgr-unit-shutdown-verbose", "mgr-unit-finalize-verbose"): cleared and
 * added to the set. */
void orv_mgr_unit_add_options(orv_optset_t *optset);
/* Sets the four flags from an applied option block. */
void orv_mgr_unit_apply_options(const struct orv_getopt_auto_s *auto_opts);
extern orv_bool_t orv_mgr_unit_stop_verbose;
extern orv_bool_t orv_mgr_unit_shutdown_verbose;
extern orv_bool_t orv_mgr_unit_finalize_verbose;
/* The run flag of a list for a verbose option. */
static inline int orv_mgr_unit_list_verbose(orv_bool_t on) { return on ? 0x7fff : 0; }

/* Records: units (4 of 1528 bytes at most) and operations (20 of 168). */
extern orv_freelist_t *orv_mgr_unit_freelist;
extern orv_freelist_t *orv_mgr_unit_op_freelist;
/* A cleared operation record (its cond kept), or null. */
orv_mgr_unit_op_t *orv_mgr_unit_op_get(void);
void orv_mgr_unit_op_put(orv_mgr_unit_op_t *op);

/* The brick's identity read at the start. */
extern char orv_mgr_unit_hwserial[ORV_MGR_BRICK_TEXT_MAX + 1];
extern char orv_mgr_unit_sw_version[ORV_MGR_BRICK_TEXT_MAX + 1];
extern orv_uint8_t orv_mgr_unit_brick_type;
extern size_t orv_mgr_unit_page_size;

/* The process's manager controller type (0 until the controller sets it;
 * 1 for the realm manager's own process). */
extern orv_uint32_t orv_mgr_controller_type;

/* Exports data as a fixed debug dataset read and written under
 * orv_mgr_unit_dataset_lock (a failure only warns); removed by sl. */
void orv_mgr_unit_debug_data_register(const char *module, const char *name, void *data, orv_rpc_arrdim_t size,
                                      orv_rpc_arrdim_t wire_size,
                                      orv_debug_data_fixed_marshalling_proc_void_t marshall,
                                      orv_debug_data_fixed_marshalling_proc_void_t unmarshall,
                                      orv_shutdown_list_t *sl);

/* The process's current configuration-database value, set by the
 * controller's configuration loading and handed to every unit's reload. */
typedef struct orv_mgr_unit_configdb_s {
    orv_uint32_t serial_high;
    orv_uint32_t serial_low;
    orv_rm_configdb_list_t *entries;
} orv_mgr_unit_configdb_t;
orv_status_t orv_mgr_unit_get_configdb(orv_mgr_unit_configdb_t *value_out);
void orv_mgr_unit_set_configdb(const orv_mgr_unit_configdb_t *value);

/* The start of the realm-manager client among the module's layers (tests
 * replace it by a bind cache of their own). */
extern orv_status_t (*orv_mgr_unit_rm_client_start)(orv_shutdown_list_t *sl);
/* The registration of the manager controller's type among the module's
 * steps (tests of other types set it to null). */
extern orv_status_t (*orv_mgr_unit_mc_type_register)(orv_shutdown_list_t *sl);

/* The process's realm client mode (the front end's "realm-clientmode";
 * 0, invalid, until it is set). */
extern orv_rm_clientmode_t orv_mgr_realm_clientmode;

/* Caller holds the locks of type 11 and of the unit's type: the unit is
 * owned by mc (a reference on mc unless it is mc), and joins mc's ring
 * through orv_mgr_mc_unit_ring_proc when the controller has set one. */
void orv_mgr_mc_unit_attach(orv_mgr_unit_t *mc, orv_mgr_unit_t *unit);
extern void (*orv_mgr_mc_unit_ring_proc)(orv_mgr_unit_t *mc, orv_mgr_unit_t *unit);
/* Takes all type locks, makes mc own every hashed unit and releases them
 * (the controller must not be set yet). */
void orv_mgr_unit_attach_all_to_controller(orv_mgr_unit_t *mc);
