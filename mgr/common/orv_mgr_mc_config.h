/*
 * The manager controller's configuration: the entries of the realm's
 * configuration database that the controller and the permissions read,
 * parsed once per serial, fetched at boot (retried while the front end
 * runs), and reloaded across every running unit when a newer serial is
 * announced (by a heartbeat reply or the config_reload operation).
 *
 * Serials are two u32 words, high first, compared as one 64-bit number.
 * Locks: the load lock (requested and parsed serials, the CIFS values),
 * the value lock (the applied values) and the update lock (the reload's
 * progress); only the load lock is ever taken inside the value lock.
 */
#pragma once

#include "common/orv_types.h"
#include "mgr/common/orv_mgr_mc_req.h"
#include "mgr/common/orv_mgr_ops.h"
#include "mgr/common/orv_mgr_stats_wire.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_mgr_unit_s orv_mgr_unit_t;
typedef struct orv_rm_configdb_get_res_s orv_rm_configdb_get_res_t;
typedef struct orv_rm_configdb_list_s orv_rm_configdb_list_t;

/* The number of keys asked for: the two permission keys first. */
#define ORV_MGR_MC_CONFIG_KEY_COUNT 13u
#define ORV_MGR_MC_CIFS_DOMAIN_SIZE 128u
#define ORV_MGR_MC_PREGO_DIR_SIZE 4096u

static inline orv_uint64_t orv_mgr_mc_serial(orv_uint32_t high, orv_uint32_t low)
{
    return ((orv_uint64_t)high << 32) | low;
}

/* The heartbeat's panic switches, set by every parse. */
extern orv_bool_t orv_mgr_mc_panic_on_hb_fail;
extern orv_bool_t orv_mgr_mc_panic_on_hb_grace_fail;
extern orv_bool_t orv_mgr_mc_panic_on_hb_denied;

/* The controller's read-only statistics ("mgr_mc_ro_stats") and their lock. */
extern orv_mgr_mc_ro_stats_t orv_mgr_mc_ro_stats;

/* The manager-unit module's part: the two load locks, the serials
 * cleared, and the read-only statistics exported. */
orv_status_t orv_mgr_mc_config_state_init(orv_shutdown_list_t *sl);

/* The module: a use count, its own list (the manager-unit module, the
 * update lock, the key list). */
orv_status_t orv_mgr_mc_config_init(void);
orv_status_t orv_mgr_mc_config_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_mgr_mc_config_shutdown(void);
orv_bool_t orv_mgr_mc_config_is_initted(void);
/* The list of the 13 keys asked of the database (null while stopped). */
const orv_rm_configdb_list_t *orv_mgr_mc_config_keys(void);

/* The seen-manager freelist of the reload, on sl (5 when it cannot be
 * made). */
orv_status_t orv_mgr_mc_seen_init(orv_shutdown_list_t *sl);

/* The call that reads the keys from the realm manager (deadline now +
 * 30 s); with done the call goes on (55) and done(res, d1, d2) ends it.
 * Tests replace it. */
typedef void (*orv_mgr_mc_configdb_done_t)(void *res, void *d1, void *d2);
extern orv_status_t (*orv_mgr_mc_configdb_get_proc)(orv_mgr_unit_t *unit, const orv_rm_configdb_list_t *keys,
                                                    void *d1, void *d2, orv_mgr_mc_configdb_done_t done,
                                                    orv_rm_configdb_get_res_t *res);

/* Applies a reply (nothing for a serial not above the last parsed). The
 * first conversion failure, or the ID module's status, is the result. */
orv_status_t orv_mgr_mc_config_parse(orv_mgr_unit_t *mc, const orv_rm_configdb_get_res_t *res);
/* The blocking first load at boot: retried every 10 s while the front end
 * runs (else 6015); a parse failure only warns. */
orv_status_t orv_mgr_mc_config_preload(orv_mgr_unit_t *mc);
/* The controller unit's own reload for serial (0 when the serial is not
 * above the last requested); 55 with done later. */
orv_status_t orv_mgr_mc_config_reload_unit(orv_mgr_unit_t *unit, const void *serial, void *arg1, void *arg2,
                                           orv_mgr_configdb_reload_done_t done);
/* The reload of every running unit and then the controller's for serial;
 * 0 when one runs or the serial is done, 55 with done(status, a1, a2)
 * later. */
orv_status_t orv_mgr_mc_config_reload_all(orv_mgr_unit_t *mc, orv_uint32_t serial_high, orv_uint32_t serial_low,
                                          void *arg1, void *arg2, orv_mgr_mc_reload_done_t done);
/* The reload after a permission check of the request (8600 when denied). */
void orv_mgr_mc_config_reload_permitted(orv_status_t check_status, orv_bool_t allowed, orv_mgr_mc_req_t *req,
                                        void (*complete)(orv_mgr_mc_req_t *req, orv_status_t status));

/* The newest serial announced (boot, heartbeat, reload start). */
void orv_mgr_mc_last_update_serial_set(orv_uint32_t high, orv_uint32_t low);
void orv_mgr_mc_last_update_serial_get(orv_uint32_t *high, orv_uint32_t *low);
/* The last serial applied. */
orv_status_t orv_mgr_mc_last_configdb_serial_get(orv_uint64_t *serial_out);
orv_status_t orv_mgr_mc_recovery_rec_stale_time_get(orv_timespec_t *time_out);
orv_status_t orv_mgr_mc_prego_set_get(orv_uint32_t *set_out);
