/*
 * The file-manager client layer: the generic client instance
 * orv_fm_gen_cli ("fm_client", file managers, 137 call indexes, 10
 * versions) through which every file-manager call runs, its retry
 * tunables, the per-operation call statistics, the RPC bypass entry points
 * and the kernel hooks that hand mount options to the layer.
 *
 * The first orv_fm_client_init starts, on the layer's own shutdown list:
 * the generic client layer, the file-manager common layer, RPC and the
 * debug-data registry; the callback listener; the registration of
 * operation set 1 with the bind cache for file managers; the instance with
 * its status map and call profiles; the statistics dataset; and activates
 * the instance. The last orv_fm_client_shutdown runs that list backwards.
 *
 * Invariants: orv_fm_client_is_initted (in orv_fm_client_cb.h) is 1 exactly
 * while the layer is up. The tunables are relaxed atomics; the statistics
 * are guarded by the instance's statistics spin lock.
 */
#pragma once

#include "common/orv_getopt.h"
#include "common/orv_getopt_auto.h"
#include "common/orv_shutdown.h"
#include "common/orv_types.h"
#include "fs/fm/client/orv_fm_client_cb.h"
#include "fs/fm/common/orv_fm_ops_marshall_wire.h"
#include "gen_cli/orv_gen_cli.h"

/* The file-manager client's statuses (the listener's are in
 * orv_fm_client_cb.h). */
enum : orv_status_t {
    ORV_FM_CLIENT_E_MAX_RETRY = 15000,
    ORV_FM_CLIENT_E_BUSY_RETRY = 15001,
    ORV_FM_CLIENT_E_NOT_EVALUATED = 15003,
    ORV_FM_CLIENT_E_CB_DECLINED = 15007,
    ORV_FM_CLIENT_E_IN_PROGRESS = 15009,
    ORV_FM_CLIENT_E_NO_ARGS = 15010,
    ORV_FM_CLIENT_E_NO_RES = 15011,
    ORV_FM_CLIENT_E_BAD_FLAGS = 15012,
    ORV_FM_CLIENT_E_NO_PIGGYBACK_ARGS = 15013,
    ORV_FM_CLIENT_E_NO_PIGGYBACK_RES = 15014,
    ORV_FM_CLIENT_E_INTERRUPTED = 15016,
    ORV_FM_CLIENT_E_NO_RETRIES = 15017,
    ORV_FM_CLIENT_E_CB_FLUSH = 15020,
    ORV_FM_CLIENT_E_NETWORK = 15021,
    ORV_FM_CLIENT_E_REALM_OFFLINE = 15022,
    ORV_FM_CLIENT_E_NOT_FM = 15023,
    ORV_FM_CLIENT_E_BAD_VERSION = 15025,
    ORV_FM_CLIENT_E_CANNOT_DOWNGRADE = 15026,
    ORV_FM_CLIENT_E_NOTIFY_DECLINED = 15027,
    ORV_FM_CLIENT_E_WOULD_BLOCK = 15028,
    ORV_FM_CLIENT_E_ABORTED = 15029,
    ORV_FM_CLIENT_E_WOULD_BLOCK_NO_ATTRS = 15033,
};
/* The file manager's statuses the client reacts to. */
enum : orv_status_t {
    ORV_FMM_E_WRONG_MGR = 14018,
    ORV_FMM_E_DELAY_RETRY = 14098,
    ORV_FMM_E_RETRY_NEW_BINDING = 14125,
    ORV_FMM_E_VERSION_TOO_NEW = 14135,
};

inline constexpr orv_uint16_t ORV_FM_CLIENT_MGR_TYPE = 4; /* file managers */
inline constexpr orv_uint32_t ORV_FM_CLIENT_CALL_INDEXES = 137;
inline constexpr orv_uint32_t ORV_FM_CLIENT_CALL_VERSIONS = 10;
inline constexpr orv_uint32_t ORV_FM_CLIENT_STATS_SLOTS = 41;
inline constexpr orv_uint32_t ORV_FM_CLIENT_MIN_RPC_TIMEOUT_S = 300;
/* The option slot whose handler receives mount options for this layer. */
inline constexpr orv_uint32_t ORV_FM_CLIENT_OPT_HANDLER_SLOT = 11;

extern orv_gen_cli_t orv_fm_gen_cli;
extern orv_fm_client_simple_call_stats_t orv_fm_client_simple_call_stats;
/* Switches the instance reads through pointers: print failed calls, print
 * status translations (0 by default). */
extern orv_uint32_t orv_fm_client_print_errors;
extern orv_uint32_t orv_fm_client_print_error_translations;
/* The instance's status map, slot N at index N-1. */
extern const orv_status_t orv_fm_client_status_map[ORV_GEN_CLI_SLOT_REQUIRED];

/* ---- layer ---- */

/* Counts one use; the first starts the layer (a failure is returned with
 * everything started so far stopped again and the count back at 0). */
orv_status_t orv_fm_client_init(void);
/* Drops one use; the last stops the layer ("orv_fm_client_module_refcount
 * > 0" asserted). */
void orv_fm_client_shutdown(void);
void orv_fm_client_shutdown_auto(void *ignored);
orv_status_t orv_fm_client_init_on_shutdown_list(orv_shutdown_list_t *sl);
/* Under the module lock: whether the count is above 0. */
orv_bool_t orv_fm_client_check_initted(void);

/* Adds the call profiles of every operation and version to orv_fm_gen_cli
 * (run by the layer's start, before activation). */
orv_status_t orv_fm_client_add_profiles(void);

/* ---- kernel hooks ---- */

/* Installs the option handler of slot 11; cannot fail. */
orv_status_t orv_kernel_fm_client_init(void);
void orv_kernel_fm_client_shutdown(void);

/* ---- options ---- */

/* Clears orv_fm_client_auto_opts and declares the three callback-port
 * options (two also read from the environment). */
void orv_getopt_setup_fm_client_default_opts(orv_optset_t *optset);
/* Copies the parsed callback-port options into orv_fm_client_auto_opts. */
void orv_getopt_fm_client_apply_auto(orv_getopt_auto_t *auto_opts);

/* ---- statistics ---- */

/* Copies the whole statistics record (41 slots) under the statistics lock. */
void orv_fm_client_simple_call_stats_get(orv_fm_client_simple_call_stats_t *out);
/* Counts a call whose caller capped the version below the newest. */
void orv_fm_client_count_downrev_call(orv_uint32_t slot);

/* ---- tunables (relaxed atomics: a call in progress sees old or new) ---- */

orv_uint32_t orv_fm_client_get_max_normal_tries(void);
void orv_fm_client_set_max_normal_tries(orv_uint32_t tries);
orv_uint32_t orv_fm_client_get_max_delay_tries(void);
void orv_fm_client_set_max_delay_tries(orv_uint32_t tries);
/* Nanoseconds of a second or more carry into the seconds (which saturate),
 * so the delay base always has ns below 1e9. */
void orv_fm_client_set_retry_delay_base_s_ns(orv_uint32_t secs, orv_uint32_t nsecs);

/* ---- RPC bypass ---- */

/* Installs bypass on the profile (opset, call index, version) of
 * orv_fm_gen_cli and returns it; null (nothing installed) for an index or
 * version outside the instance or one with no profile. */
orv_gen_cli_call_profile_t *orv_fm_client_install_rpc_bypass(orv_uint32_t opset, orv_uint32_t call_index,
                                                             orv_uint32_t vers, orv_gen_cli_rpc_bypass_proc_t bypass);
/* Marks the profile as losing its bypass, waits until no call is inside
 * it, then clears it; nothing for a profile that does not exist. */
void orv_fm_client_remove_rpc_bypass(orv_uint32_t opset, orv_uint32_t call_index, orv_uint32_t vers);
