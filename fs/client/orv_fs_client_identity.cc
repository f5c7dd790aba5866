/* The identity mapping cache and its translate engine. */
#include "fs/client/orv_fs_client_identity.h"

#include <cstring>

#include "common/orv_identity.h"
#include "common/orv_layer.h"
#include "common/orv_log.h"
#include "common/orv_shutdown.h"
#include "common/orv_time.h"
#include "fs/client/orv_fs_client_exception.h"
#include "fs/client/orv_fs_client_fm.h"
#include "gen_cache/orv_gen_cache_id.h"

orv_uint32_t orv_fs_client_identity_mapping_refresh_time = ORV_FS_CLIENT_IDENTITY_REFRESH_DEFAULT;
static orv_gen_cache_t *orv_fs_client_identity_mapping_cache;
static orv_shutdown_list_t *orv_fs_client_identity_shutdown_list;

enum : orv_uint32_t {
    CACHE_BUCKETS = 512,
    CACHE_FREELIST_INITIAL = 64,
    CACHE_FREELIST_MAX = 1024,
    DIRECTION_TO_WIN = 1,  /* a unix id asks for its Windows identity */
    DIRECTION_TO_UNIX = 2, /* a SID asks for its unix id */
};

static orv_fs_client_identity_mapping_t *mapping_of(orv_gen_cache_ent_t *ent)
{
    return static_cast<orv_fs_client_identity_mapping_t *>(orv_gen_cache_ent_item(ent));
}

static orv_uint32_t now_sec(void)
{
    orv_timespec_t t;
    orv_gettime_no_unique(&t);
    return t.ts_sec;
}

/* ---- the cache's procedures ------------------------------------------------------- */

static orv_status_t mapping_hash(orv_gen_cache_t *, const void *key, orv_uint32_t *hash)
{
    return orv_identity_hash(static_cast<const orv_identity_t *>(key), hash);
}

static orv_status_t mapping_setkey(orv_gen_cache_t *, orv_gen_cache_ent_t *ent, const void *key, void *, void *)
{
    orv_fs_client_identity_mapping_t *m = mapping_of(ent);
    memset(m, 0, sizeof(*m));
    m->identity = *static_cast<const orv_identity_t *>(key);
    ent->key = &m->identity;
    return ORV_OK;
}

static orv_status_t mapping_cmpkey(orv_gen_cache_t *, const void *key, const void *ent_key, int *cmp)
{
    return orv_identity_cmp(static_cast<const orv_identity_t *>(key), static_cast<const orv_identity_t *>(ent_key),
                            cmp);
}

/* The answer is in: no mapping leaves a user SID with nobody and anything
 * else with itself; the entry lives for the refresh time. */
static void mapping_loaded(orv_gen_cache_ent_t *ent)
{
    orv_fs_client_identity_mapping_t *m = mapping_of(ent);
    if (m->mapped_identity.type == ORV_IDENTITY_TYPE_UNKNOWN) {
        if (m->identity.type == ORV_IDENTITY_TYPE_USER_SID)
            orv_fs_client_identity_unix_uid_to_identity(ORV_FS_CLIENT_IDENTITY_NOBODY, &m->mapped_identity);
        else
            m->mapped_identity = m->identity;
    }
    /* Kept to the seconds' end: a wrapped sum would be past already and
     * every use would ask the file manager again. */
    const orv_uint64_t until = (orv_uint64_t)now_sec() + orv_fs_client_identity_mapping_refresh_time;
    m->expiration.ts_sec = until > 0xFFFFFFFFull ? 0xFFFFFFFFu : (orv_uint32_t)until;
    m->expiration.ts_nsec = 0;
}

static void mapping_load_closure(orv_status_t status, void *entry, void *)
{
    auto *ent = static_cast<orv_gen_cache_ent_t *>(entry);
    if (status == ORV_OK)
        mapping_loaded(ent);
    orv_gen_cache_ent_load_complete(ent, status);
}

static orv_status_t mapping_load(orv_gen_cache_ent_t *ent, void *arg, void *)
{
    auto *st = static_cast<orv_fs_client_identity_translate_state_t *>(arg);
    orv_fs_client_identity_mapping_t *m = mapping_of(ent);
    orv_uint32_t direction;
    switch (m->identity.type) {
    case ORV_IDENTITY_TYPE_UID:
    case ORV_IDENTITY_TYPE_GID:
        direction = DIRECTION_TO_WIN;
        break;
    case ORV_IDENTITY_TYPE_USER_SID:
    case ORV_IDENTITY_TYPE_GROUP_SID:
        direction = DIRECTION_TO_UNIX;
        break;
    default:
        return 7;
    }
    memset(&m->mapped_identity, 0, sizeof(m->mapped_identity));
    orv_status_t rc = orv_fs_client_fm_id_translate(st->mountpoint, st->ucreds, nullptr, &m->identity, direction,
                                                    &m->mapped_identity, mapping_load_closure, ent, nullptr);
    if (rc == 55)
        return ORV_OK;
    if (rc != ORV_OK)
        return rc;
    mapping_loaded(ent);
    orv_gen_cache_ent_load_complete(ent, ORV_OK);
    return ORV_OK;
}

static void mapping_scrub(orv_gen_cache_ent_t *) {}

static void mapping_print(orv_gen_cache_ent_t *ent)
{
    orv_fs_client_identity_mapping_t *m = mapping_of(ent);
    orv_log(ORV_LOG_DEBUG, 2,
            "fs_client:identity_mapping: entry %p refcnt %d mapping %p identity type %u, mapped_identity type %u "
            "expiration %u\n",
            (void *)ent, ent->refcnt, (void *)m, m->identity.type, m->mapped_identity.type,
            (unsigned)m->expiration.ts_sec);
}

static orv_gen_cache_ops_t orv_fs_client_identity_mapping_cache_ops = [] {
    orv_gen_cache_ops_t o{};
    o.hash = mapping_hash;
    o.setkey = mapping_setkey;
    o.load = mapping_load;
    o.reload = mapping_load;
    o.scrub = mapping_scrub;
    o.print_entry = mapping_print;
    o.item_size = sizeof(orv_fs_client_identity_mapping_t);
    o.freelist_initial = CACHE_FREELIST_INITIAL;
    o.freelist_max = CACHE_FREELIST_MAX;
    o.cmpkey = mapping_cmpkey;
    o.key_len = sizeof(orv_identity_t);
    return o;
}();

/* ---- the local translations ---------------------------------------------------------- */

void orv_fs_client_identity_unix_uid_to_identity(orv_uint32_t uid, orv_identity_t *identity)
{
    memset(identity, 0, sizeof(*identity));
    identity->type = ORV_IDENTITY_TYPE_UID;
    identity->u.uid = uid;
}

void orv_fs_client_identity_unix_gid_to_identity(orv_uint32_t gid, orv_identity_t *identity)
{
    memset(identity, 0, sizeof(*identity));
    identity->type = ORV_IDENTITY_TYPE_GID;
    identity->u.gid = gid;
}

orv_uint32_t orv_fs_client_identity_set_refresh_time(orv_uint32_t seconds)
{
    orv_fs_client_identity_mapping_refresh_time = seconds != 0 ? seconds : ORV_FS_CLIENT_IDENTITY_REFRESH_DEFAULT;
    return orv_fs_client_identity_mapping_refresh_time;
}

orv_status_t orv_fs_client_identity_translate_to_unix_id_quick(const orv_identity_t *identity, orv_uint32_t *out_id)
{
    switch (identity->type) {
    case ORV_IDENTITY_TYPE_UID:
        *out_id = identity->u.uid;
        return ORV_OK;
    case ORV_IDENTITY_TYPE_GID:
        *out_id = identity->u.gid;
        return ORV_OK;
    case ORV_IDENTITY_TYPE_GROUP_SID:
        *out_id = ORV_FS_CLIENT_IDENTITY_NOBODY;
        return ORV_OK;
    case ORV_IDENTITY_TYPE_MGR_ID:
        if ((identity->u.mgr_id >> 56) == 1) {
            *out_id = ORV_FS_CLIENT_IDENTITY_NOBODY;
            return ORV_OK;
        }
        return ORV_FS_CLIENT_E_MGR_ID_NOT_TRANSLATED;
    case ORV_IDENTITY_TYPE_USER_SID:
        return ORV_FS_CLIENT_E_ID_NOT_TRANSLATED;
    default:
        orv_log(ORV_LOG_ERR, 2,
                "fs_client:orv_fs_client_identity_translate_to_unix_id_quick: bad identity type %u\n",
                identity->type);
        return 7;
    }
}

/* ---- the engine --------------------------------------------------------------------------- */

static void lock_closure(orv_gen_cache_op_res_t *res, void *state, void *)
{
    auto *st = static_cast<orv_fs_client_identity_translate_state_t *>(state);
    st->lock_res.status = res->status;
    orv_fs_client_identity_translate_engine__reenter_engine(ORV_OK, st);
}

static void reload_closure(orv_gen_cache_op_res_t *res, void *state, void *)
{
    auto *st = static_cast<orv_fs_client_identity_translate_state_t *>(state);
    st->reload_res.status = res->status;
    orv_fs_client_identity_translate_engine__reenter_engine(ORV_OK, st);
}

void orv_fs_client_identity_translate_engine__reenter_engine(orv_status_t status,
                                                             orv_fs_client_identity_translate_state_t *st)
{
    orv_fs_client_identity_done_proc_t done = st->completion;
    void *ud = st->user_data, *arg = st->argument;
    orv_status_t rc = orv_fs_client_identity_translate_engine(status, st);
    if (rc != 55 && done != nullptr)
        done(rc, ud, arg);
}

/* Copies the mapping out by the caller's direction: a mapping of the other
 * kind is no answer. */
static orv_status_t copy_out(orv_fs_client_identity_translate_state_t *st)
{
    const orv_identity_t &m = st->mapping->mapped_identity;
    if (st->to_unix) {
        if (m.type != ORV_IDENTITY_TYPE_UID)
            return ORV_FS_CLIENT_E_ID_NOT_TRANSLATED;
        *static_cast<orv_uint32_t *>(st->result) = m.u.uid;
        return ORV_OK;
    }
    if (m.type != ORV_IDENTITY_TYPE_USER_SID)
        return ORV_FS_CLIENT_E_ID_NOT_TRANSLATED;
    *static_cast<orv_identity_t *>(st->result) = m;
    return ORV_OK;
}

orv_status_t orv_fs_client_identity_translate_engine(orv_status_t status, orv_fs_client_identity_translate_state_t *st)
{
    const bool async = st->completion != nullptr;
    for (;;) {
        switch (st->engine_state) {
        case ID_TRANSLATE_STATE__START: {
            orv_status_t rc = orv_gen_cache_ent_get(orv_fs_client_identity_mapping_cache, 0,
                                                    st, nullptr, 0, st->identity, &st->get_res);
            if (rc == ORV_OK)
                rc = st->get_res.status;
            if (rc != ORV_OK && rc != ORV_GEN_CACHE_ERR_CREATED) {
                status = rc;
                goto error;
            }
            st->ent = st->get_res.ent;
            st->mapping = mapping_of(st->ent);
            st->lockstate = st->get_res.lockstate != 0 ? 1 : 0;
            st->engine_state = st->lockstate ? ID_TRANSLATE_STATE__ENT_RELOAD : ID_TRANSLATE_STATE__ENT_LOCK;
            continue;
        }
        case ID_TRANSLATE_STATE__ENT_LOCK: {
            st->engine_state = ID_TRANSLATE_STATE__CHECK_ENT_LOCK;
            st->lock_res.status = ORV_OK;
            orv_status_t rc = orv_gen_cache_ent_lock(st->ent, 0, st, nullptr, st, nullptr,
                                                     async ? lock_closure : nullptr, &st->lock_res);
            if (rc == 55)
                return 55;
            if (rc != ORV_OK)
                st->lock_res.status = rc;
            continue;
        }
        case ID_TRANSLATE_STATE__CHECK_ENT_LOCK:
            if (status != ORV_OK || st->lock_res.status != ORV_OK) {
                status = status != ORV_OK ? status : st->lock_res.status;
                goto error;
            }
            st->lockstate = 1;
            st->engine_state = ID_TRANSLATE_STATE__ENT_RELOAD;
            continue;
        case ID_TRANSLATE_STATE__ENT_RELOAD: {
            if (st->mapping->expiration.ts_sec >= now_sec()) {
                status = ORV_OK;
                st->engine_state = ID_TRANSLATE_STATE__DONE;
                continue;
            }
            st->engine_state = ID_TRANSLATE_STATE__CHECK_ENT_RELOAD;
            st->reload_res.status = ORV_OK;
            orv_status_t rc = orv_gen_cache_ent_reload(st->ent, 0, st, nullptr, st, nullptr,
                                                       async ? reload_closure : nullptr, &st->reload_res);
            if (rc == 55)
                return 55;
            if (rc != ORV_OK)
                st->reload_res.status = rc;
            continue;
        }
        case ID_TRANSLATE_STATE__CHECK_ENT_RELOAD:
            if (status != ORV_OK || st->reload_res.status != ORV_OK) {
                status = status != ORV_OK ? status : st->reload_res.status;
                goto error;
            }
            status = ORV_OK;
            st->engine_state = ID_TRANSLATE_STATE__DONE;
            continue;
        case ID_TRANSLATE_STATE__DONE:
            if (status == ORV_OK && st->mapping != nullptr)
                status = copy_out(st);
            if (st->ent != nullptr) {
                if (st->lockstate)
                    orv_gen_cache_ent_unlock(st->ent, ORV_FALSE, ORV_TRUE);
                else
                    orv_gen_cache_ent_release(st->ent);
            }
            st->ent = nullptr;
            st->mapping = nullptr;
            return status;
        default: {
            orv_int32_t rollback = -ORV_FS_CLIENT_EXCEPTION_REPORT;
            orv_fs_client_exception(ORV_FS_CLIENT_E_FM_BAD_STATE, 0, &rollback);
            status = ORV_FS_CLIENT_E_FM_BAD_STATE;
            st->engine_state = ID_TRANSLATE_STATE__DONE;
            continue;
        }
        }
    error: {
        orv_int32_t rollback = 0;
        orv_fs_client_exception(status, 0, &rollback);
        st->mapping = nullptr; /* nothing to copy out */
        st->engine_state = ID_TRANSLATE_STATE__DONE;
    }
    }
}

static orv_status_t start_engine(orv_fs_client_llapi_realm_mountpoint_t *mp, orv_sec_ucreds_t *ucreds,
                                 const orv_stor_obj_id_t *obj_id, const orv_identity_t *identity, void *result,
                                 orv_uint32_t to_unix, orv_fs_client_identity_translate_state_t *st,
                                 orv_fs_client_identity_done_proc_t completion, void *user_data, void *argument)
{
    memset(st, 0, sizeof(*st));
    st->completion = completion;
    st->user_data = user_data;
    st->argument = argument;
    st->engine_state = ID_TRANSLATE_STATE__START;
    st->mountpoint = mp;
    st->ucreds = ucreds;
    if (obj_id != nullptr)
        st->obj_id = *obj_id;
    st->identity = identity;
    st->result = result;
    st->to_unix = to_unix;
    return orv_fs_client_identity_translate_engine(ORV_OK, st);
}

orv_status_t orv_fs_client_identity_translate_to_unix_id(orv_fs_client_llapi_realm_mountpoint_t *mp,
                                                         orv_sec_ucreds_t *ucreds, const orv_stor_obj_id_t *obj_id,
                                                         const orv_identity_t *identity, orv_uint32_t *out_id,
                                                         orv_fs_client_identity_translate_state_t *state,
                                                         orv_fs_client_identity_done_proc_t completion,
                                                         void *user_data, void *argument)
{
    orv_status_t rc = orv_fs_client_identity_translate_to_unix_id_quick(identity, out_id);
    if (rc != ORV_FS_CLIENT_E_ID_NOT_TRANSLATED)
        return rc;
    return start_engine(mp, ucreds, obj_id, identity, out_id, 1, state, completion, user_data, argument);
}

orv_status_t orv_fs_client_identity_translate_to_win_id(orv_fs_client_llapi_realm_mountpoint_t *mp,
                                                        orv_sec_ucreds_t *ucreds, const orv_stor_obj_id_t *obj_id,
                                                        const orv_identity_t *identity, orv_identity_t *out_identity,
                                                        orv_fs_client_identity_translate_state_t *state,
                                                        orv_fs_client_identity_done_proc_t completion,
                                                        void *user_data, void *argument)
{
    switch (identity->type) {
    case ORV_IDENTITY_TYPE_UID:
        return start_engine(mp, ucreds, obj_id, identity, out_identity, 0, state, completion, user_data, argument);
    case ORV_IDENTITY_TYPE_USER_SID:
    case ORV_IDENTITY_TYPE_GID:
    case ORV_IDENTITY_TYPE_GROUP_SID:
    case ORV_IDENTITY_TYPE_MGR_ID:
        *out_identity = *identity;
        return ORV_OK;
    default:
        orv_log(ORV_LOG_ERR, 2, "fs_client:orv_fs_client_identity_translate_to_win_id_quick: bad identity type %u\n",
                identity->type);
        return 7;
    }
}

/* ---- the layer ------------------------------------------------------------------------------ */

orv_status_t orv_fs_client_identity_real_init(void)
{
    orv_status_t rc = orv_shutdown_list_create(0, &orv_fs_client_identity_shutdown_list);
    if (rc != ORV_OK)
        return rc;
    rc = orv_gen_cache_init_on_shutdown_list(orv_fs_client_identity_shutdown_list);
    if (rc == ORV_OK) {
        rc = orv_gen_cache_create(ORV_GEN_CACHE_CREATE_DEPRECATE, ORV_GEN_CACHE_ID_FS_CLIENT_IDENTITY_MAPPING,
                                  ORV_GEN_CACHE_PARTITION_DEFAULT, CACHE_BUCKETS,
                                  &orv_fs_client_identity_mapping_cache_ops, &orv_fs_client_identity_mapping_cache);
        if (rc == ORV_GEN_CACHE_ERR_EXISTS)
            rc = ORV_OK;
    }
    if (rc == ORV_OK)
        rc = orv_shutdown_proc(orv_fs_client_identity_shutdown_list, nullptr, orv_gen_cache_release_auto,
                               &orv_fs_client_identity_mapping_cache);
    if (rc != ORV_OK) {
        orv_shutdown_list_run(orv_fs_client_identity_shutdown_list, 0);
        orv_fs_client_identity_shutdown_list = nullptr;
        return rc;
    }
    orv_fs_client_identity_mapping_refresh_time = ORV_FS_CLIENT_IDENTITY_REFRESH_DEFAULT;
    return ORV_OK;
}

void orv_fs_client_identity_real_shutdown(void)
{
    orv_shutdown_list_run(orv_fs_client_identity_shutdown_list, 0);
    orv_fs_client_identity_shutdown_list = nullptr;
}

static orv_layer_t orv_fs_client_identity_layer = ORV_LAYER_INITIALIZER_ONCE(
    "orv_fs_client_identity_init", "orv_fs_client_identity_shutdown", orv_fs_client_identity_real_init,
    orv_fs_client_identity_real_shutdown, orv_fs_client_identity_shutdown_auto,
    orv_fs_client_identity_module_lock__init_once_proc);

void orv_fs_client_identity_module_lock__init_once_proc(void)
{
    orv_layer_module_lock_create(&orv_fs_client_identity_layer);
}
orv_status_t orv_fs_client_identity_init(void) { return orv_layer_init(&orv_fs_client_identity_layer); }
void orv_fs_client_identity_shutdown(void) { orv_layer_shutdown(&orv_fs_client_identity_layer); }
void orv_fs_client_identity_shutdown_auto(void *) { orv_fs_client_identity_shutdown(); }
orv_bool_t orv_fs_client_identity_check_initted(void) { return orv_layer_check_initted(&orv_fs_client_identity_layer); }
orv_status_t orv_fs_client_identity_init_on_shutdown_list(orv_shutdown_list_t *sl)
{
    return orv_layer_init_on_shutdown_list(&orv_fs_client_identity_layer, sl);
}
