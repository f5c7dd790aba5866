/*
 * Storage-manager tool utilities, for administration tools and tests (no
 * other program links them): credentials that name a manager, waiting
 * until a storage manager is ready, a create that recovers from a half-done
 * create, capabilities with the stripe-lock retry, and two calls that bring
 * their own credentials.
 *
 * Credentials built here claim a manager's identity from its id alone:
 * they are worth what the security package proves of them, nothing more.
 * Every function blocks its thread for its calls and sleeps; sleeps and
 * the clock go through orv_sm_util_clock, which tests replace.
 */
#pragma once

#include "common/orv_identity_types.h"
#include "common/orv_mgr_parse.h"
#include "rpc/sec/orv_sec_rpc.h"
#include "storage/sm/client/user/orv_sm_client_calls_user_all.h"

/* The clock and the sleeps (defaults: orv_gettime_no_unique,
 * orv_gettime_mono and orv_sys_ts_delay). */
typedef struct orv_sm_util_clock_s {
    void (*now)(orv_timespec_t *ts);
    void (*now_mono)(orv_timespec_t *ts);
    void (*delay)(const orv_timespec_t *ts, orv_bool_t interruptible);
} orv_sm_util_clock_t;
extern orv_sm_util_clock_t orv_sm_util_clock;

/* A capability with its map, owned by the holder (sm_util_free_caps). */
typedef struct sm_util_caps_holder_s {
    orv_uint16_t flags; /* 0 */
    orv_sm_map_cap_t *map_cap; /* null: none */
} sm_util_caps_holder_t;

/* Flags of the wait: the device table ready, as many devices online as
 * the realm manager lists bricks online, error lists not required. */
enum : orv_uint32_t {
    SM_UTIL_WAIT_DEV_TABLE_READY = 0x1,
    SM_UTIL_WAIT_ALL_DEVS_ONLINE = 0x2,
    SM_UTIL_WAIT_NO_ERROR_LISTS = 0x4,
};
/* Flags of sm_util_get_caps: share mode 1 (else 3), retry on a stripe
 * lock not granted, bounded to 600 s, options 0x1100 (else 0x100). */
enum : orv_uint32_t {
    SM_UTIL_CAPS_SHARE = 0x1,
    SM_UTIL_CAPS_RETRY = 0x2,
    SM_UTIL_CAPS_RETRY_BOUNDED = 0x4,
    SM_UTIL_CAPS_OPTION_0X1000 = 0x8,
};

/* The first manager of a type the realm manager knows: 8 for none, else
 * the call's or the result's failure. */
orv_status_t sm_util_get_mgr_id(orv_mgr_type_t mgr_type, orv_mgr_id_t *mgr_id_p);
/* Credentials of the first manager of mgr_type (security flags 0): 7 when
 * creds_pp is null (with its line); *creds_pp null on failure. */
orv_status_t sm_client_test_gen_sec_creds_and_flags(orv_mgr_type_t mgr_type, orv_sec_creds_t **creds_pp,
                                                    orv_uint32_t *sec_flags_p, const char *file, int line);
void sm_util_release_creds(orv_sec_creds_t *creds);
void sm_client_test_release_sec_creds(orv_sec_creds_t *creds);
/* Credentials of the last active file manager with an address of this
 * host (identity filled): 69 with its line when there is none. */
orv_status_t sm_util_get_mgr_creds(orv_identity_t *identity, orv_sec_creds_t **creds_pp, orv_sec_package_t *package);

/* Polls admin command 17 once a second until the storage manager is ready
 * as flags say (a non-zero combination of the three bits, else 7) or
 * timeout_secs have passed: then the last call's failure, else 24. On
 * success the devices online go to *online_p (when not null). */
orv_status_t sm_util_wait_for_sm_ready(const orv_mgr_id_t *sm_id, orv_sec_creds_t *creds, orv_uint32_t brickset_id,
                                       orv_uint32_t flags, orv_uint32_t timeout_secs, orv_uint32_t *online_p);
orv_status_t sm_util_wait_for_sm_ready_all(const orv_mgr_id_t *sm_id, orv_sec_creds_t *creds, orv_uint32_t flags,
                                           orv_uint32_t timeout_secs, orv_uint32_t *online_p);

/* A create; after 4204 or 4243 the half-created object is removed (the
 * repair sweeper triggered first over the debug set, with the same
 * credentials) and the create made again, at most 30 creates and 30
 * removals a round. The create's status. */
orv_status_t orv_sm_util_create(orv_uint32_t flags, const char *realm, orv_sec_creds_t *creds, orv_uint32_t sec_flags,
                                orv_sm_create_args_t *args, orv_sm_create_res_t *res);

/* A capability of object (sm_id, object_id, group_id) for secs seconds
 * into holder; 4260 (stripe lock) retried per flags; 5 without memory for
 * the holder's record. */
orv_status_t sm_util_get_caps(orv_uint32_t flags, orv_uint32_t action_mask, orv_uint32_t secs, orv_uint64_t offset,
                              orv_uint64_t length, orv_sec_creds_t *creds, orv_mgr_id_t sm_id, orv_uint64_t object_id,
                              orv_uint32_t group_id, sm_util_caps_holder_t *holder);
/* Gives the holder's capability back with a policy manager's credentials
 * (0 for an empty holder); the holder keeps its record. */
orv_status_t sm_util_release_caps(sm_util_caps_holder_t *holder);
void sm_util_free_caps(sm_util_caps_holder_t *holder);

/* remove_group and list with the first file manager's credentials. */
orv_status_t orv_sm_util_remove_group(orv_uint32_t flags, const char *realm, orv_sm_remove_group_args_t *args,
                                      orv_sm_remove_group_res_t *res);
orv_status_t orv_sm_util_list(orv_uint32_t flags, const char *realm, orv_sm_list_args_t *args,
                              orv_sm_list_res_t *res);
