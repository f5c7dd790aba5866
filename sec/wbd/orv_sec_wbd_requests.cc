/*
 * The winbind client's requests (see orv_sec_wbd_api.h): each fills a
 * request record, sends it synchronously or with the caller's callback,
 * and decodes the answer into the caller's result record. An element goes
 * back to the freelist with its extra data, freed by the size allocated,
 * before the callback runs.
 */
#include <string.h>

#include "common/orv_assert.h"
#include "common/orv_error.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_string.h"
#include "sec/wbd/orv_sec_wbd_api.h"

namespace {

constexpr orv_mem_pool_id_t REQUESTS_POOL = ORV_MEM_POOL_ID__ORV_MAIN;

/* Counts the request and takes its element: 2 before start (unless the
 * caller is the configuration load), 5 without an element. */
orv_status_t begin(orv_uint32_t flags, orv_sec_wbd_cmd_t cmd, bool check_init, orv_sec_wbd_elt_t **e)
{
    orv_sec_wbd_in_flight.fetch_add(1);
    orv_status_t rc = check_init && !orv_sec_wbd_is_initted() ? (orv_status_t)ORV_E_NOT_INITTED : ORV_OK;
    orv_uint8_t *req, *ans;
    if (rc == ORV_OK)
        rc = orv_sec_wbd_get_req_queue_elt(flags, cmd, e, &req, &ans);
    if (rc != ORV_OK)
        orv_sec_wbd_in_flight.fetch_sub(1);
    return rc;
}

/* Gives the element back and uncounts the request. */
void finish(orv_sec_wbd_elt_t *e)
{
    orv_sec_wbd_put_req_queue_elt(e);
    orv_sec_wbd_in_flight.fetch_sub(1);
}

/* A request that ends before its element is sent. */
orv_status_t abandon(orv_sec_wbd_elt_t *e, orv_status_t rc)
{
    finish(e);
    return rc;
}

template <typename R, orv_status_t (*Decode)(orv_sec_wbd_elt_t *, R *)>
void async_done(orv_sec_wbd_elt_t *e)
{
    R *res = (R *)e->res;
    res->status = e->status == ORV_OK ? Decode(e, res) : e->status;
    orv_completion_t cb = e->cb;
    finish(e);
    orv_completion_fire_once(&cb, res);
}

/* Sends a filled element: with a callback 55 (or the send's failure, with
 * no callback), without one the final status. */
template <typename R, orv_status_t (*Decode)(orv_sec_wbd_elt_t *, R *)>
orv_status_t run(orv_sec_wbd_elt_t *e, R *res, orv_completion_t cb)
{
    e->res = res;
    orv_status_t rc;
    if (orv_completion_is_set(&cb)) {
        e->cb = cb;
        e->complete_fn = async_done<R, Decode>;
        rc = orv_sec_wbd_send_request_async(e);
        if (rc == ORV_E_IN_PROGRESS)
            return rc;
    } else {
        rc = orv_sec_wbd_send_request_sync(e);
        if (rc == ORV_OK)
            rc = Decode(e, res);
    }
    res->status = rc;
    finish(e);
    return rc;
}

orv_status_t put_sid(orv_sec_wbd_elt_t *e, const orv_sid_t *sid)
{
    orv_status_t rc = orv_sec_wbd_copy_sid_orv_to_wbd(sid, e->req + ORV_SEC_WBD_REQ_SID);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_wbd(line %d): invalid SID, error: ~E\n", __LINE__, rc);
    return rc;
}

void get_name(const orv_sec_wbd_elt_t *e, char *name)
{
    orv_sec_wbd_copy_name(e->ans + ORV_SEC_WBD_ANS_NAME, ORV_SEC_WBD_NAME_LEN, name, e->name_size);
}

orv_status_t decode_uid(orv_sec_wbd_elt_t *e, orv_sec_wbd_uid_res_t *res)
{
    orv_status_t rc = orv_sec_wbd_copy_sid_wbd_to_orv(e->ans + ORV_SEC_WBD_ANS_SID, res->sid);
    if (rc != ORV_OK)
        return rc;
    *res->bidir = orv_sec_wbd_get_u32(e->ans, ORV_SEC_WBD_ANS_BIDIR);
    get_name(e, res->name);
    return ORV_OK;
}

orv_status_t decode_sid(orv_sec_wbd_elt_t *e, orv_sec_wbd_sid_res_t *res)
{
    *res->bidir = orv_sec_wbd_get_u32(e->ans, ORV_SEC_WBD_ANS_BIDIR);
    *res->uid = orv_sec_wbd_get_u32(e->ans, ORV_SEC_WBD_ANS_UID);
    get_name(e, res->name);
    return ORV_OK;
}

orv_status_t decode_name(orv_sec_wbd_elt_t *e, orv_sec_wbd_name_res_t *res)
{
    get_name(e, res->name);
    return ORV_OK;
}

template <orv_uint32_t Offset>
orv_status_t decode_member(orv_sec_wbd_elt_t *e, orv_sec_wbd_member_res_t *res)
{
    *res->is_member = orv_sec_wbd_get_u32(e->ans, Offset) != 0 ? 1 : 0;
    return ORV_OK;
}

orv_status_t decode_groups(orv_sec_wbd_elt_t *e, orv_sec_wbd_groups_res_t *res)
{
    res->num_sids = orv_sec_wbd_get_u32(e->ans, ORV_SEC_WBD_ANS_NUM_SIDS);
    return orv_sec_wbd_decode_user_groups(res->num_sids, e->extra, e->extra_len, res->groups, res->flags);
}

/* Synchronous name lookups (commands 17 to 20): the answer stays in e. */
orv_status_t name_lookup(orv_uint32_t flags, orv_sec_wbd_cmd_t cmd, const char *name, orv_sec_wbd_elt_t **e)
{
    orv_status_t rc = begin(flags, cmd, true, e);
    if (rc != ORV_OK)
        return rc;
    orv_sec_wbd_put_name((*e)->req + ORV_SEC_WBD_REQ_NAME, ORV_SEC_WBD_NAME_LEN, name);
    rc = orv_sec_wbd_send_request_sync(*e);
    if (rc != ORV_OK)
        finish(*e);
    return rc;
}

/* A name as a SID (sid_cmd) or, after the platform's own lookup does not
 * know it, as a unix id (id_cmd, answered at id_off). */
orv_status_t name_to_identity(orv_uint32_t flags, orv_identity_type_t type, orv_identity_type_t sid_type,
                              orv_identity_type_t unix_type, orv_sec_wbd_cmd_t sid_cmd, orv_sec_wbd_cmd_t id_cmd,
                              orv_uint32_t id_off, const char *name, orv_identity_t *id)
{
    if (name == nullptr || id == nullptr || (type != sid_type && type != unix_type))
        return ORV_E_INVAL;
    if (!orv_sec_wbd_is_initted())
        return ORV_E_NOT_INITTED;
    memset(id, 0, sizeof(*id));
    id->type = type;
    orv_sec_wbd_elt_t *e = nullptr;
    orv_status_t rc;
    if (type == sid_type) {
        if ((rc = name_lookup(flags, sid_cmd, name, &e)) != ORV_OK)
            return rc;
        rc = orv_sec_wbd_copy_sid_wbd_to_orv(e->ans + ORV_SEC_WBD_ANS_SID, &id->u.user_sid);
        finish(e);
        return rc;
    }
    orv_identity_t native;
    rc = orv_identity_fill_native_id_by_name(name, unix_type, &native);
    if (rc == ORV_OK) {
        *id = native;
        return ORV_OK;
    }
    if (rc != ORV_E_BAD_IDENTITY)
        return rc;
    if ((rc = name_lookup(flags, id_cmd, name, &e)) != ORV_OK)
        return rc;
    id->u.uid = orv_sec_wbd_get_u32(e->ans, id_off);
    finish(e);
    return ORV_OK;
}

/* Commands 1 and 2: the extra data becomes the caller's. */
orv_status_t get_list(orv_uint32_t flags, orv_sec_wbd_cmd_t cmd, orv_uint32_t *size, void **buf)
{
    if (size == nullptr || buf == nullptr)
        return ORV_E_INVAL;
    *size = 0;
    *buf = nullptr;
    orv_sec_wbd_elt_t *e = nullptr;
    orv_status_t rc = begin(flags, cmd, true, &e);
    if (rc != ORV_OK)
        return rc;
    rc = orv_sec_wbd_send_request_sync(e);
    if (rc == ORV_OK) {
        *size = e->extra_len;
        *buf = e->extra;
        e->extra = nullptr;
        e->extra_len = 0;
    }
    finish(e);
    return rc;
}

/* The text of a bounded field up to its first ".", as a length. */
orv_uint32_t domain_part(const char *s, orv_uint32_t max)
{
    orv_uint32_t n = 0;
    while (n < max && s[n] != 0 && s[n] != '.')
        n++;
    return n;
}

} // namespace

orv_status_t orv_sec_wbd_real_uid_to_name_rid_and_sid_async(orv_uint32_t flags, orv_uint32_t uid,
                                                            orv_uint32_t name_size, orv_sec_wbd_uid_cb_t cb, void *u1,
                                                            void *u2, orv_sec_wbd_uid_res_t *res)
{
    orv_sec_wbd_elt_t *e = nullptr;
    orv_status_t rc = begin(flags, ORV_SEC_WBD_CMD_UID_TO_SID, true, &e);
    if (rc != ORV_OK)
        return rc;
    if (res == nullptr || res->bidir == nullptr || res->sid == nullptr || res->name == nullptr)
        return abandon(e, ORV_E_INVAL);
    orv_sec_wbd_put_u32(e->req, ORV_SEC_WBD_REQ_UID, uid);
    e->name_size = name_size;
    return run<orv_sec_wbd_uid_res_t, decode_uid>(e, res, orv_completion_words_res(cb, u1, u2));
}

orv_status_t orv_sec_wbd_sid_to_name_and_real_uid_async(orv_uint32_t flags, orv_uint32_t name_size,
                                                        orv_sec_wbd_sid_cb_t cb, void *u1, void *u2,
                                                        orv_sec_wbd_sid_res_t *res, const orv_sid_t *sid)
{
    orv_sec_wbd_elt_t *e = nullptr;
    orv_status_t rc = begin(flags, ORV_SEC_WBD_CMD_SID_TO_UID, true, &e);
    if (rc != ORV_OK)
        return rc;
    if (res == nullptr || res->bidir == nullptr || res->uid == nullptr || res->name == nullptr || sid == nullptr)
        return abandon(e, ORV_E_INVAL);
    if ((rc = put_sid(e, sid)) != ORV_OK)
        return abandon(e, rc);
    e->name_size = name_size;
    return run<orv_sec_wbd_sid_res_t, decode_sid>(e, res, orv_completion_words_res(cb, u1, u2));
}

orv_status_t orv_sec_wbd_orv_id_to_name_async(orv_uint32_t flags, const orv_identity_t *id, orv_uint32_t name_size,
                                              orv_sec_wbd_name_cb_t cb, void *u1, void *u2,
                                              orv_sec_wbd_name_res_t *res)
{
    orv_sec_wbd_elt_t *e = nullptr;
    orv_status_t rc = begin(flags, ORV_SEC_WBD_CMD_ID_TO_NAME, true, &e);
    if (rc != ORV_OK)
        return rc;
    if (res == nullptr || res->name == nullptr || id == nullptr)
        return abandon(e, ORV_E_INVAL);
    switch (id->type) {
    case ORV_IDENTITY_TYPE_UID:
        orv_sec_wbd_put_u32(e->req, ORV_SEC_WBD_REQ_ID_KIND, ORV_SEC_WBD_KIND_UID);
        orv_sec_wbd_put_u32(e->req, ORV_SEC_WBD_REQ_UID, id->u.uid);
        break;
    case ORV_IDENTITY_TYPE_GID:
        orv_sec_wbd_put_u32(e->req, ORV_SEC_WBD_REQ_ID_KIND, ORV_SEC_WBD_KIND_GID);
        orv_sec_wbd_put_u32(e->req, ORV_SEC_WBD_REQ_GID, id->u.gid);
        break;
    case ORV_IDENTITY_TYPE_USER_SID:
    case ORV_IDENTITY_TYPE_GROUP_SID:
        orv_sec_wbd_put_u32(e->req, ORV_SEC_WBD_REQ_ID_KIND,
                            id->type == ORV_IDENTITY_TYPE_USER_SID ? ORV_SEC_WBD_KIND_USER_SID
                                                                   : ORV_SEC_WBD_KIND_GROUP_SID);
        if ((rc = put_sid(e, &id->u.user_sid)) != ORV_OK)
            return abandon(e, rc);
        break;
    default:
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_wbd(line %d): invalid SID, error: ~E\n", __LINE__, ORV_E_INVAL);
        return abandon(e, ORV_E_INVAL);
    }
    e->name_size = name_size;
    return run<orv_sec_wbd_name_res_t, decode_name>(e, res, orv_completion_words_res(cb, u1, u2));
}

orv_status_t orv_sec_wbd_name_is_member_of_gid_async(orv_uint32_t flags, const char *name, orv_uint32_t gid,
                                                     orv_sec_wbd_member_cb_t cb, void *u1, void *u2,
                                                     orv_sec_wbd_member_res_t *res)
{
    orv_sec_wbd_elt_t *e = nullptr;
    orv_status_t rc = begin(flags, ORV_SEC_WBD_CMD_NAME_IN_GID, true, &e);
    if (rc != ORV_OK)
        return rc;
    if (res == nullptr || res->is_member == nullptr || name == nullptr)
        return abandon(e, ORV_E_INVAL);
    orv_sec_wbd_put_name(e->req + ORV_SEC_WBD_REQ_MEMBER_NAME, ORV_SEC_WBD_NAME_LEN, name);
    if ((rc = orv_sprintf((char *)e->req + ORV_SEC_WBD_REQ_GID_TEXT, ORV_SEC_WBD_NAME_LEN, "%d", (int)gid)) != ORV_OK)
        return abandon(e, rc);
    return run<orv_sec_wbd_member_res_t, decode_member<ORV_SEC_WBD_ANS_IS_MEMBER>>(
        e, res, orv_completion_words_res(cb, u1, u2));
}

orv_status_t orv_sec_wbd_rid_is_member_of_group_sid_async(orv_uint32_t flags, orv_uint32_t, orv_uint32_t rid,
                                                          const orv_sid_t *group_sid, orv_sec_wbd_member_cb_t cb,
                                                          void *u1, void *u2, orv_sec_wbd_member_res_t *res)
{
    orv_sec_wbd_elt_t *e = nullptr;
    orv_status_t rc = begin(flags, ORV_SEC_WBD_CMD_RID_IN_GROUP, true, &e);
    if (rc != ORV_OK)
        return rc;
    if (res == nullptr || res->is_member == nullptr || group_sid == nullptr)
        return abandon(e, ORV_E_INVAL);
    orv_sec_wbd_put_u32(e->req, ORV_SEC_WBD_REQ_RID, rid);
    if ((rc = put_sid(e, group_sid)) != ORV_OK)
        return abandon(e, rc);
    return run<orv_sec_wbd_member_res_t, decode_member<ORV_SEC_WBD_ANS_RID_IS_MEMBER>>(
        e, res, orv_completion_words_res(cb, u1, u2));
}

orv_status_t orv_sec_wbd_load_user_groups(orv_uint32_t flags, const orv_identity_t *id, orv_sec_wbd_groups_cb_t cb,
                                          void *op, void *u2, orv_sec_wbd_groups_res_t *res)
{
    orv_sec_wbd_elt_t *e = nullptr;
    orv_status_t rc = begin(flags, ORV_SEC_WBD_CMD_USER_GROUPS, true, &e);
    if (rc != ORV_OK)
        return rc;
    if (res == nullptr || res->groups == nullptr || res->flags == nullptr || id == nullptr)
        return abandon(e, ORV_E_INVAL);
    if (id->type == ORV_IDENTITY_TYPE_UID) {
        orv_sec_wbd_put_u32(e->req, ORV_SEC_WBD_REQ_ID_KIND, ORV_SEC_WBD_KIND_UID);
        orv_sec_wbd_put_u32(e->req, ORV_SEC_WBD_REQ_UID, id->u.uid);
    } else if (id->type == ORV_IDENTITY_TYPE_USER_SID) {
        orv_sec_wbd_put_u32(e->req, ORV_SEC_WBD_REQ_ID_KIND, ORV_SEC_WBD_KIND_USER_SID);
        if ((rc = put_sid(e, &id->u.user_sid)) != ORV_OK)
            return abandon(e, rc);
    } else {
        return abandon(e, ORV_E_INVAL);
    }
    res->groups->unix_count = res->groups->win_count = 0;
    return run<orv_sec_wbd_groups_res_t, decode_groups>(e, res, orv_completion_words_res(cb, op, u2));
}

orv_status_t orv_sec_wbd_decode_user_groups(orv_uint32_t num_sids, const void *extra, orv_uint32_t extra_len,
                                            orv_sec_wbd_user_groups_t *groups, orv_uint32_t *flags)
{
    groups->unix_count = groups->win_count = 0;
    groups->more_gids = nullptr;
    groups->more_sids = nullptr;
    if (num_sids == 0)
        return ORV_OK;
    if (extra == nullptr || num_sids > extra_len / ORV_SEC_WBD_SID_LEN) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_wbd: %u SIDs do not fit %u bytes of extra data\n",
                (unsigned)num_sids, (unsigned)extra_len);
        return ORV_SEC_E_WBD_BAD_RESULT;
    }
    const orv_uint8_t *sids = (const orv_uint8_t *)extra;
    orv_uint32_t n_unix = 0, n_win = 0;
    for (orv_uint32_t i = 0; i < num_sids; i++) {
        orv_sid_t sid;
        orv_uint32_t gid;
        orv_status_t rc = orv_sec_wbd_copy_sid_wbd_to_orv(sids + i * ORV_SEC_WBD_SID_LEN, &sid);
        if (rc != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "ID module: invalid SID, error: ~E\n", rc);
        else if (orv_sec_wbd_sid_is_unix_group(&sid, &gid))
            n_unix++;
        else
            n_win++;
    }
    const orv_uint32_t inl = ORV_SEC_WBD_INLINE_GROUPS;
    if (n_win > inl &&
        (groups->more_sids = (orv_sid_t *)orv_malloc((n_win - inl) * sizeof(orv_sid_t), REQUESTS_POOL)) == nullptr)
        goto nomem;
    if (n_unix > inl && (groups->more_gids = (orv_uint32_t *)orv_malloc((n_unix - inl) * sizeof(orv_uint32_t),
                                                                        REQUESTS_POOL)) == nullptr)
        goto nomem;
    for (orv_uint32_t i = 0; i < num_sids; i++) {
        orv_sid_t sid;
        orv_uint32_t gid;
        if (orv_sec_wbd_copy_sid_wbd_to_orv(sids + i * ORV_SEC_WBD_SID_LEN, &sid) != ORV_OK)
            continue;
        if (orv_sec_wbd_sid_is_unix_group(&sid, &gid)) {
            orv_uint32_t k = groups->unix_count++;
            (k < inl ? groups->gids[k] : groups->more_gids[k - inl]) = gid;
        } else {
            orv_uint32_t k = groups->win_count++;
            (k < inl ? groups->sids[k] : groups->more_sids[k - inl]) = sid;
        }
    }
    if (groups->unix_count != 0 || groups->win_count != 0)
        *flags |= ORV_SEC_WBD_GROUPS_LOADED;
    return ORV_OK;
nomem:
    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "ID module: malloc failed at: %s:%d\n", ORV_FILE_LINE);
    if (groups->more_sids != nullptr)
        orv_free(groups->more_sids, (n_win - inl) * sizeof(orv_sid_t), REQUESTS_POOL);
    groups->more_sids = nullptr;
    return ORV_E_NOMEM;
}

void orv_sec_wbd_user_groups_free(orv_sec_wbd_user_groups_t *g)
{
    const orv_uint32_t inl = ORV_SEC_WBD_INLINE_GROUPS;
    if (g->more_gids != nullptr)
        orv_free(g->more_gids, (g->unix_count - inl) * sizeof(orv_uint32_t), REQUESTS_POOL);
    if (g->more_sids != nullptr)
        orv_free(g->more_sids, (g->win_count - inl) * sizeof(orv_sid_t), REQUESTS_POOL);
    g->more_gids = nullptr;
    g->more_sids = nullptr;
}

orv_status_t orv_sec_wbd_load_config_info(void)
{
    orv_sec_wbd_elt_t *e = nullptr;
    orv_status_t rc = begin(0, ORV_SEC_WBD_CMD_CONFIG, false, &e);
    if (rc != ORV_OK)
        return rc;
    if ((rc = orv_sec_wbd_send_request_sync(e)) != ORV_OK)
        return abandon(e, rc);
    char got[ORV_SEC_WBD_NAME_LEN + 1];
    orv_sec_wbd_copy_name(e->ans + ORV_SEC_WBD_ANS_VERSION, ORV_SEC_WBD_NAME_LEN, got, sizeof(got));
    if (strcmp(got, ORV_SEC_WBD_INTERFACE_VERSION) != 0) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "sec_wbd(line %d): winbindd client/server mismatch. Wanted: %s, got %s\n",
                __LINE__, ORV_SEC_WBD_INTERFACE_VERSION, got);
        return abandon(e, ORV_SEC_E_WBD_MISMATCH);
    }
    orv_sec_wbd_config_info_t config;
    memcpy(&config, e->ans + ORV_SEC_WBD_ANS_CONFIG, sizeof(config));
    orv_sid_t home;
    if (config.unix_only == 0 && (rc = orv_sec_wbd_copy_sid_wbd_to_orv(config.home_domain_sid, &home)) != ORV_OK)
        return abandon(e, rc);
    orv_sec_wbd_config_store(&config, config.unix_only == 0 ? &home : nullptr);
    return abandon(e, ORV_OK);
}

orv_status_t orv_sec_wbd_is_cifs_configured(orv_bool_t *configured)
{
    orv_status_t rc = orv_sec_wbd_connect();
    if (rc != ORV_OK)
        return rc;
    orv_sec_wbd_config_info_t config;
    orv_sec_wbd_config_read(&config, nullptr);
    *configured = config.unix_only == 0;
    return ORV_OK;
}

orv_status_t orv_sec_wbd_sid_is_in_home_domain(const orv_sid_t *sid, orv_bool_t *in_domain)
{
    *in_domain = ORV_FALSE;
    if (!orv_sec_wbd_is_initted())
        return ORV_OK;
    orv_status_t rc = orv_sec_wbd_connect();
    if (rc != ORV_OK)
        return rc;
    orv_sec_wbd_config_info_t config;
    orv_sid_t home;
    orv_sec_wbd_config_read(&config, &home);
    if (config.unix_only != 0 || sid->num_auths == 0 || sid->num_auths > ORV_SID_MAX_SUB_AUTHS)
        return ORV_OK;
    *in_domain = sid->sid_rev_num == home.sid_rev_num && sid->num_auths - 1 == home.num_auths &&
                 memcmp(sid->id_auth, home.id_auth, sizeof(home.id_auth)) == 0 &&
                 memcmp(sid->sub_auths, home.sub_auths, home.num_auths * sizeof(orv_uint32_t)) == 0;
    return ORV_OK;
}

orv_status_t orv_sec_wbd_is_home_domain_name(const char *name, orv_bool_t *is_home)
{
    *is_home = ORV_FALSE;
    orv_status_t rc = orv_sec_wbd_connect();
    if (rc != ORV_OK)
        return rc;
    orv_sec_wbd_config_info_t config;
    orv_sec_wbd_config_read(&config, nullptr);
    if (config.unix_only != 0)
        return ORV_OK;
    const orv_uint32_t n = domain_part(name, ORV_SEC_WBD_NAME_LEN);
    const orv_uint32_t h = domain_part(config.home_domain_name, ORV_SEC_WBD_NAME_LEN);
    *is_home = n == h && orv_generic_strncasecmp(name, config.home_domain_name, (int)n) == 0;
    return ORV_OK;
}

orv_status_t orv_sec_wbd_user_name_to_orv_identity(orv_uint32_t flags, orv_identity_type_t type, orv_uint32_t,
                                                   const char *name, orv_identity_t *id)
{
    return name_to_identity(flags, type, ORV_IDENTITY_TYPE_USER_SID, ORV_IDENTITY_TYPE_UID,
                            ORV_SEC_WBD_CMD_USER_TO_SID, ORV_SEC_WBD_CMD_USER_TO_UID, ORV_SEC_WBD_ANS_UID, name, id);
}

orv_status_t orv_sec_wbd_group_name_to_orv_identity(orv_uint32_t flags, orv_identity_type_t type, orv_uint32_t,
                                                    const char *name, orv_identity_t *id)
{
    return name_to_identity(flags, type, ORV_IDENTITY_TYPE_GROUP_SID, ORV_IDENTITY_TYPE_GID,
                            ORV_SEC_WBD_CMD_GROUP_TO_SID, ORV_SEC_WBD_CMD_GROUP_TO_GID, ORV_SEC_WBD_ANS_GID, name, id);
}

orv_status_t orv_sec_wbd_get_domain_users(orv_uint32_t flags, orv_uint32_t *size, void **buf)
{
    return get_list(flags, ORV_SEC_WBD_CMD_LIST_USERS, size, buf);
}

orv_status_t orv_sec_wbd_get_domain_groups(orv_uint32_t flags, orv_uint32_t *size, void **buf)
{
    return get_list(flags, ORV_SEC_WBD_CMD_LIST_GROUPS, size, buf);
}

void orv_sec_wbd_get_home_domain_sid(orv_sid_t *sid)
{
    orv_sec_wbd_config_info_t config;
    ORV_ASSERT(orv_sec_wbd_is_initted());
    orv_sec_wbd_config_read(&config, sid);
    ORV_ASSERT(!(config.unix_only));
}

void orv_sec_wbd_get_home_domain_name(char *buf, orv_uint32_t size)
{
    orv_sec_wbd_config_info_t config;
    ORV_ASSERT(orv_sec_wbd_is_initted());
    orv_sec_wbd_config_read(&config, nullptr);
    ORV_ASSERT(!(config.unix_only));
    orv_sec_wbd_copy_name((const orv_uint8_t *)config.home_domain_name, ORV_SEC_WBD_NAME_LEN, buf, size);
}

void orv_getopt_setup_sec_wbd_opts(orv_optset_t *optset)
{
    orv_add_optional_arg(optset, "id-winbindd-port", 0, "TCP port of the local winbind daemon", ORV_ARG_UINT16, 1,
                         nullptr, nullptr, &orv_sec_wbd_port, 8888, 0);
    orv_add_option_env_var(optset, "id-winbindd-port", "ORV_ID_WINBINDD_PORT");
    orv_add_optional_arg(optset, "id-winbindd-max-answer", 0, "largest winbind answer accepted, in bytes",
                         ORV_ARG_UINT32, 1, nullptr, nullptr, &orv_sec_wbd_max_answer_len, 4u << 20, 0);
    orv_add_option_env_var(optset, "id-winbindd-max-answer", "ORV_ID_WINBINDD_MAX_ANSWER");
    orv_add_optional_arg(optset, "id-winbindd-owner-uid", 0, "user that must own the winbind daemon's socket",
                         ORV_ARG_UINT32, 1, nullptr, nullptr, &orv_sec_wbd_daemon_uid, 0, 0);
    orv_add_option_env_var(optset, "id-winbindd-owner-uid", "ORV_ID_WINBINDD_OWNER_UID");
}
