/*
 * Identity mapping: identities of ACL entries and attributes (uids, gids,
 * user and group SIDs, manager identities) to unix ids and back. Unix ids
 * and group SIDs translate locally; user SIDs (and uids towards Windows
 * identities) ask the file manager, and the answers are kept in the
 * "orv_fs_client_identity_mapping_cache" for the refresh time.
 */
#pragma once

#include "common/orv_identity_types.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "gen_cache/orv_gen_cache.h"

typedef struct orv_sec_ucreds_s orv_sec_ucreds_t;

enum : orv_status_t {
    ORV_FS_CLIENT_E_ID_NOT_TRANSLATED = 6640,
    ORV_FS_CLIENT_E_MGR_ID_NOT_TRANSLATED = 6641,
};

enum : orv_uint32_t {
    ORV_FS_CLIENT_IDENTITY_NOBODY = 65534,
    ORV_FS_CLIENT_IDENTITY_REFRESH_DEFAULT = 60, /* seconds */
    ID_TRANSLATE_STATE__START = 1600,
    ID_TRANSLATE_STATE__ENT_LOCK = 1601,
    ID_TRANSLATE_STATE__CHECK_ENT_LOCK = 1602,
    ID_TRANSLATE_STATE__ENT_RELOAD = 1603,
    ID_TRANSLATE_STATE__CHECK_ENT_RELOAD = 1604,
    ID_TRANSLATE_STATE__DONE = 1605,
};

/* One cache entry's data. */
typedef struct orv_fs_client_identity_mapping_s {
    orv_identity_t identity;
    orv_identity_t mapped_identity;
    orv_timespec_t expiration; /* seconds only */
} orv_fs_client_identity_mapping_t;

typedef void (*orv_fs_client_identity_done_proc_t)(orv_status_t status, void *user_data, void *argument);

/* A translation in progress: the caller's record, alive until the
 * completion ran. */
typedef struct orv_fs_client_identity_translate_state_s {
    orv_fs_client_identity_done_proc_t completion; /* null: synchronous */
    void *user_data;
    void *argument;
    orv_uint32_t engine_state;
    orv_uint32_t zero;
    orv_fs_client_llapi_realm_mountpoint_t *mountpoint;
    orv_sec_ucreds_t *ucreds;
    orv_stor_obj_id_t obj_id;
    const orv_identity_t *identity;
    void *result;         /* a 32-bit unix id (to unix), or an orv_identity_t */
    orv_uint32_t to_unix; /* which of the two the result is */
    orv_gen_cache_ent_t *ent;
    orv_uint8_t lockstate;
    orv_fs_client_identity_mapping_t *mapping;
    orv_gen_cache_res_t get_res;
    orv_gen_cache_op_res_t lock_res;
    orv_gen_cache_op_res_t reload_res;
} orv_fs_client_identity_translate_state_t;

extern orv_uint32_t orv_fs_client_identity_mapping_refresh_time;

orv_status_t orv_fs_client_identity_translate_to_unix_id_quick(const orv_identity_t *identity, orv_uint32_t *out_id);
orv_status_t orv_fs_client_identity_translate_to_unix_id(orv_fs_client_llapi_realm_mountpoint_t *mp,
                                                         orv_sec_ucreds_t *ucreds, const orv_stor_obj_id_t *obj_id,
                                                         const orv_identity_t *identity, orv_uint32_t *out_id,
                                                         orv_fs_client_identity_translate_state_t *state,
                                                         orv_fs_client_identity_done_proc_t completion,
                                                         void *user_data, void *argument);
orv_status_t orv_fs_client_identity_translate_to_win_id(orv_fs_client_llapi_realm_mountpoint_t *mp,
                                                        orv_sec_ucreds_t *ucreds, const orv_stor_obj_id_t *obj_id,
                                                        const orv_identity_t *identity, orv_identity_t *out_identity,
                                                        orv_fs_client_identity_translate_state_t *state,
                                                        orv_fs_client_identity_done_proc_t completion,
                                                        void *user_data, void *argument);
void orv_fs_client_identity_unix_uid_to_identity(orv_uint32_t uid, orv_identity_t *identity);
void orv_fs_client_identity_unix_gid_to_identity(orv_uint32_t gid, orv_identity_t *identity);
/* 0 sets the default; the value set. */
orv_uint32_t orv_fs_client_identity_set_refresh_time(orv_uint32_t seconds);

orv_status_t orv_fs_client_identity_translate_engine(orv_status_t status, orv_fs_client_identity_translate_state_t *st);
void orv_fs_client_identity_translate_engine__reenter_engine(orv_status_t status,
                                                             orv_fs_client_identity_translate_state_t *st);

orv_status_t orv_fs_client_identity_init(void);
void orv_fs_client_identity_shutdown(void);
void orv_fs_client_identity_shutdown_auto(void *ignored);
orv_bool_t orv_fs_client_identity_check_initted(void);
orv_status_t orv_fs_client_identity_init_on_shutdown_list(orv_shutdown_list_t *sl);
void orv_fs_client_identity_module_lock__init_once_proc(void);
orv_status_t orv_fs_client_identity_real_init(void);
void orv_fs_client_identity_real_shutdown(void);
