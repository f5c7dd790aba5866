/* The realm module's state, shared by the table, the acquire and the
 * mount points (not for other layers). */
#pragma once

#include "common/orv_hash.h"
#include "fs/client/orv_fs_client_llapi_realm.h"

extern orv_mutex_t llapi_realm_table_mutex;
extern orv_cond_t llapi_realm_load_cond; /* broadcast when a load ends */
extern orv_hash_table_t *llapi_realm_table;
extern orv_list_dl_holder_t llapi_realm_lookup_chain; /* in creation order */
extern orv_uint32_t llapi_realm_unique_id;
extern orv_fs_client_llapi_pathname_t *llapi_realm_default_realm_path;
extern orv_uint32_t llapi_realm_default_realm_path_set;
extern orv_fs_client_llapi_realm_t *llapi_realm_default_realm;
extern orv_stor_obj_id_t orv_fs_client_realm_link_obj_id;

/* A zero-filled entry with its locks (5 or the lock's status). */
orv_status_t orv_fs_client_llapi_realm__new_entry(orv_fs_client_llapi_realm_t **out);
/* Under the table mutex: off the table and the chain. */
void orv_fs_client_llapi_realm__unlink_nolock(orv_fs_client_llapi_realm_t *entry);
/* Under the table mutex: no default realm entry. */
void orv_fs_client_llapi_realm__unset_default_nolock(void);
