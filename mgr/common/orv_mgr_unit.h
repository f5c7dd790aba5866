/*
 * A manager unit: one manager hosted in this process, with its state
 * machine, references, operations in flight and teardown lists. Every
 * field but the id is guarded by the lock of the unit's type (the top
 * byte of its id). The flag values travel as internal_flags in
 * orv_mgr_state_t and are fixed.
 *
 * States (common/orv_mgr_parse.h): a live unit is in CREATE, RUN, STOP,
 * DESTROY or CREATE_FAIL; only a unit in DESTROY or CREATE_FAIL is freed
 * with its last reference, a RUN unit at refcnt 0 stays hashed.
 */
#pragma once

#include "common/orv_identity_types.h"
#include "common/orv_mgr_types.h"
#include "common/orv_opstat.h"
#include "common/orv_thread.h"
#include "common/orv_types.h"
#include "mem_sizing/orv_mem_sizing.h"
#include "net/orv_sock_types.h"
#include "rm/common/orv_rm_types_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_sec_package_s orv_sec_package_t;
typedef struct orv_sec_creds_s orv_sec_creds_t;

/* Types 1 to 31 are valid; 11 is the manager controller. */
#define ORV_MGR_TYPE_MAX ((orv_mgr_type_t)31U)
#define ORV_MGR_TYPE_COUNT 32u

static inline orv_mgr_type_t orv_mgr_id_to_type(orv_mgr_id_t id) { return (orv_mgr_type_t)(id >> 56); }

enum : orv_uint32_t {
    ORV_MGR_UNIT_F_HASHED = 0x0002,
    ORV_MGR_UNIT_F_MC_STOP = 0x0004,
    ORV_MGR_UNIT_F_STOPPING = 0x0008,
    ORV_MGR_UNIT_F_CREATE_FLAG1 = 0x0010,
    ORV_MGR_UNIT_F_BACKUP = 0x0020,
};

enum : orv_status_t {
    ORV_E_MGR_UNIT_ILLEGAL_STATE = 6039,
    ORV_E_MGR_UNIT_NULL = 6065,
    ORV_E_MGR_NO_CONTROLLER = 8603,
    ORV_E_MGR_UNIT_STOPPING = 8609,
    ORV_E_MGR_UNIT_STARTING = 8610,
    ORV_E_MGR_SHUTTING_DOWN = 6007,
};

/* The names of a unit's sizing datasets ("mgr.sizing.log.~M"). */
#define ORV_MGR_UNIT_DATASET_NAME_MAX 64u
/* The copy of the bind cache's default realm (its name). */
#define ORV_MGR_UNIT_REALM_SIZE 64u

typedef struct orv_mgr_unit_s {
    orv_mgr_id_t mgr_id;
    orv_uint8_t realm[ORV_MGR_UNIT_REALM_SIZE];
    orv_mgr_generation_t generation;
    orv_uint64_t creator_value;
    orv_timespec_t start_time;
    orv_mgr_id_t freed_id; /* 0 while the unit lives */
    orv_mgr_generation_t freed_generation;
    void *mgr_specific_data; /* also the freelist's link word */
    orv_shutdown_list_t *shutdown_list;
    orv_shutdown_list_t *pre_stop_list;
    orv_shutdown_list_t *stop_list;
    orv_shutdown_list_t *post_stop_list;
    orv_identity_t identity; /* kind 7, the unit's id */
    orv_sec_package_t *sec_package;
    orv_sec_creds_t *creds;
    orv_net_addr_v2_a net_addrs;
    orv_mgr_id_t backup_mgr_id;
    orv_net_addr_v2_a backup_addrs;
    orv_rm_realm_log_sizing_effective_t log_sizing;
    orv_mem_sizing_effective_t mem_sizing;
    char log_sizing_dataset[ORV_MGR_UNIT_DATASET_NAME_MAX];
    char mem_sizing_dataset[ORV_MGR_UNIT_DATASET_NAME_MAX];
    orv_mgr_log_state_t local_log_state;
    orv_mgr_datastate_t datastate;
    orv_shutdown_list_t *finalize_list;
    struct orv_mgr_unit_op_s *create_op; /* pending creation and stop */
    struct orv_mgr_unit_op_s *stop_op;
    orv_uint32_t flags;
    orv_int32_t refcnt;
    orv_cond_t state_cond;
    orv_mgr_unit_state_t state;
    orv_int32_t ops_in_flight;
    struct orv_mgr_unit_op_s *pend_start; /* starts queued during the creation */
    struct orv_mgr_unit_op_s *pend_start_tail;
    /* The overflow chain of the type's hash bucket. */
    struct orv_mgr_unit_s *hash_prev;
    struct orv_mgr_unit_s *hash_next;
    /* The manager controller owning the unit, and its owned-unit ring. */
    struct orv_mgr_unit_s *mc_unit;
    struct orv_mgr_unit_s *mc_prev;
    struct orv_mgr_unit_s *mc_next;
    /* The type's ring of stopping units. */
    struct orv_mgr_unit_s *stop_prev;
    struct orv_mgr_unit_s *stop_next;
    /* The unit's fault-tolerance context: environments opened on first use. */
    struct {
        orv_mutex_t lock;
        struct __db_env *db_env;
        struct __db_env *log_env;
    } ft_context;
    /* Runs mgr_op_started on the socket dispatch threads. */
    orv_sock_alt_dispatch_data_t dispatch;
} orv_mgr_unit_t;
static_assert(sizeof(orv_mgr_unit_t) == 1528, "one unit is one 1528-byte freelist item");

/* Whether the runtime runs (units, types and their locks exist). */
orv_bool_t orv_mgr_unit_initted(void);
/* Guards the operation statistics of units (inside a type lock). */
extern orv_mutex_t orv_mgr_unit_dataset_lock;

/* Caller holds the type lock (except while freeing). Traces and logs the
 * change; a unit in DESTROY only goes to FREE. */
void orv_mgr_unit_set_state(orv_mgr_unit_t *unit, orv_mgr_unit_state_t state, int line);
/* Asserts a live state and refcnt > 0; caller holds the type lock. */
void _orv_mgr_unit_reference(orv_mgr_unit_t *unit, const char *file, int line);
#define orv_mgr_unit_reference(u) _orv_mgr_unit_reference((u), ORV_FILE_LINE)

/* Caller holds the type lock: 2, 6003, or the unit (referenced when asked). */
orv_status_t orv_mgr_unit_lookup(orv_mgr_id_t mgr_id, orv_bool_t take_ref, orv_mgr_unit_t **unit_out);
/* Takes the type lock: the referenced unit, 2 or 6003 (no lock for a type above 31). */
orv_status_t orv_mgr_unit_get(orv_mgr_id_t mgr_id, orv_mgr_unit_t **unit_out);
/* As get; a unit on its type's stopping ring answers 8609. */
orv_status_t orv_mgr_unit_get_or_stopping(orv_mgr_id_t mgr_id, orv_mgr_unit_t **unit_out);
/* 1 when a non-backup unit of that id is hashed here. */
orv_bool_t orv_mgr_unit_is_local_active(orv_mgr_id_t mgr_id);

/* 2; 6039 for BOGUS, DESTROY and later; 8609 for STOP or a pending stop;
 * 0 for CREATE or RUN. Takes the type lock. */
orv_status_t orv_mgr_unit_check_live(orv_mgr_unit_t *unit);
/* The same for a caller holding the type lock; 6065 for a null unit. */
orv_status_t orv_mgr_unit_check_live_nolock(orv_mgr_unit_t *unit);
/* check_live, and a reference on 0. */
orv_status_t _orv_mgr_unit_reference_if_live(orv_mgr_unit_t *unit, const char *file, int line);
#define orv_mgr_unit_reference_if_live(u) _orv_mgr_unit_reference_if_live((u), ORV_FILE_LINE)
/* check_live; a non-zero answer is traced (event 210). */
orv_status_t orv_mgr_unit_rpc_bulk_revalidate(orv_mgr_unit_t *unit);

/* An operation begins: CREATE or RUN (begin_op), RUN or STOP with another
 * operation in flight (begin_op_stopping), never a backup; a reference
 * and one more in flight, the statistics begun; else 6039 (6065 null). */
orv_status_t orv_mgr_unit_begin_op(orv_mgr_unit_t *unit, orv_opstat_t *stats, orv_timer_cc64_t *timer);
orv_status_t orv_mgr_unit_begin_op_stopping(orv_mgr_unit_t *unit, orv_opstat_t *stats, orv_timer_cc64_t *timer);

orv_mgr_datastate_t orv_mgr_unit_get_datastate(orv_mgr_unit_t *unit);
void orv_mgr_unit_set_datastate(orv_mgr_unit_t *unit, orv_mgr_datastate_t datastate);
void orv_mgr_unit_get_start_time(orv_mgr_unit_t *unit, orv_timespec_t *time_out);
/* A state other than 1 needs a backup (asserted); logged. */
void orv_mgr_unit_set_local_log_state(orv_mgr_unit_t *unit, orv_mgr_log_state_t state);
/* No lock: the record cleared and filled; the address arrays are the
 * unit's own (not duplicated). */
void orv_mgr_unit_state_fill(const orv_mgr_unit_t *unit, orv_mgr_state_t *state);

/* The controller unit of the process (null until one is created). */
extern orv_mgr_unit_t *orv_mgr_controller;
/* Under the lock of type 11: 8603 with no controller, 2, the referenced
 * controller in CREATE or RUN without a pending stop (one more in flight
 * when asked), 8609 while it stops, else 6039. */
orv_status_t orv_mgr_controller_get(const char *file, int line, orv_bool_t count_in_flight, orv_mgr_unit_t **unit_out);

typedef void (*orv_mgr_heartbeat_failure_proc_t)(void *arg);
/* Stored under the lock of type 11; called on a heartbeat failure. */
orv_status_t orv_mgr_unit_set_heartbeat_failure_handler(orv_mgr_heartbeat_failure_proc_t proc, void *arg);
void orv_mgr_unit_heartbeat_failure_handler_get(orv_mgr_heartbeat_failure_proc_t *proc, void **arg);

/* The process's last command serial (high word compared first): a greater
 * one replaces it and is traced (event 1226). */
void orv_mgr_unit_set_last_cmd_serial(orv_uint32_t high, orv_uint32_t low);
void orv_mgr_unit_get_last_cmd_serial(orv_uint32_t *high, orv_uint32_t *low);

/* Caller holds the type lock: the unit joins its type's stopping ring. */
void orv_mgr_unit_stopping_ring_add(orv_mgr_unit_t *unit);
/* Caller holds the type lock: whether the id is on its type's ring. */
orv_bool_t orv_mgr_unit_stopping_ring_has(orv_mgr_id_t mgr_id);
/* Caller holds the type lock: the unit leaves the ring (when freed). */
void orv_mgr_unit_stopping_ring_remove(orv_mgr_unit_t *unit);
