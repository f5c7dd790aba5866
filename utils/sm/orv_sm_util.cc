/*
 * Storage-manager tool utilities: credentials, the readiness wait, the
 * recovering create, capabilities with the stripe-lock retry, and the two
 * calls with a file manager's credentials (orv_sm_util.h).
 */
#include "utils/sm/orv_sm_util.h"

#include <cstring>

#include "common/orv_delay.h"
#include "common/orv_getopt.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_time.h"
#include "debug/client/orv_debug_client.h"
#include "fs/common/orv_fs_mgr_list.h"
#include "net/orv_net_addr.h"
#include "net/orv_net_mem.h"
#include "rm/client/orv_rm_client.h"
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "rm/common/orv_rm_mem_all.h"

orv_sm_util_clock_t orv_sm_util_clock = {orv_gettime_no_unique, orv_gettime_mono, orv_sys_ts_delay};

namespace {

enum : orv_status_t {
    E_NOT_FOUND = 8,
    E_NOT_READY = 24,
    E_NO_MGR_FOR_AUTH = 69,
    SM_E_TRANSIENT = 4204,
    SM_E_OBJ_NOT_FOUND = 4210,
    SM_E_STATUS_UNKNOWN = 4243,
    SM_E_WOULD_BLOCK = 4260,
};
enum : orv_uint8_t { BRICK_ONLINE = 6 };
constexpr orv_uint32_t ADMIN_GET_DEV_TABLE_INFO = 17;
constexpr int MAX_CREATES = 30, MAX_REMOVALS = 30, MAX_SWEEPER_TRIES = 35;
constexpr orv_uint32_t STRIPE_LOCK_LIMIT_SECS = 600, STRIPE_LOCK_MAX_DELAY = 16;

void sleep_secs(orv_uint32_t secs, orv_bool_t interruptible)
{
    orv_timespec_t ts = {(orv_timespec_sec_t)secs, 0};
    orv_sm_util_clock.delay(&ts, interruptible);
}

/* Seconds from start to now on the given clock (0 before start). */
orv_uint64_t secs_since(void (*now)(orv_timespec_t *), const orv_timespec_t &start)
{
    orv_timespec_t t;
    now(&t);
    orv_timespec_sub_nowrap(&t, &start);
    return t.ts_sec > 0 ? (orv_uint64_t)t.ts_sec : 0;
}

/* The call's status, else its result's (read once the call is over). */
orv_status_t outcome(orv_status_t call, const orv_status_t *result) { return call != ORV_OK ? call : *result; }

orv_status_t manager_creds(orv_mgr_id_t mgr_id, orv_sec_package_t *package, orv_identity_t *identity,
                           orv_sec_creds_t **creds_pp)
{
    memset(identity, 0, sizeof(*identity));
    identity->type = ORV_IDENTITY_TYPE_MGR_ID;
    identity->u.mgr_id = mgr_id;
    return orv_sec_get_creds(package, identity, nullptr, creds_pp);
}

/* The whole host's addresses hold one of the manager's (port ignored). */
bool on_this_host(const orv_net_addr_list_t *mine, const orv_net_addr_list_t *theirs)
{
    for (; theirs != nullptr; theirs = theirs->next)
        for (const orv_net_addr_list_t *m = mine; m != nullptr; m = m->next)
            if (orv_net_addr_only_equals(&m->addr, &theirs->addr))
                return true;
    return false;
}

} // namespace

/* ---- credentials ------------------------------------------------------------- */

orv_status_t sm_util_get_mgr_id(orv_mgr_type_t mgr_type, orv_mgr_id_t *mgr_id_p)
{
    orv_rm_mgrs_per_chunk_fast_args_t a;
    memset(&a, 0, sizeof(a));
    a.mgr_type = mgr_type;
    orv_rm_mgrs_per_chunk_fast_res_t r;
    memset(&r, 0, sizeof(r));
    orv_status_t st = _orv_rm_get_mgrs(ORV_FILE_LINE, 0, 0, 0, nullptr, nullptr, 0, nullptr, &a, nullptr, nullptr,
                                       nullptr, &r);
    if (st == ORV_OK && r.status != ORV_OK)
        st = r.status;
    else if (st == ORV_OK && r.mgr_ids == nullptr)
        st = E_NOT_FOUND;
    else if (st == ORV_OK)
        *mgr_id_p = r.mgr_ids->id;
    orv_rm_get_mgrs_per_chunk_fast_res_free(&r);
    return st;
}

orv_status_t sm_client_test_gen_sec_creds_and_flags(orv_mgr_type_t mgr_type, orv_sec_creds_t **creds_pp,
                                                    orv_uint32_t *sec_flags_p, const char *file, int line)
{
    (void)file;
    (void)line;
    if (creds_pp == nullptr) {
        orv_printf("sm_client_test_gen_sec_creds_and_flags: unexpected NULL pointers\n");
        return ORV_E_INVAL;
    }
    if (sec_flags_p != nullptr)
        *sec_flags_p = 0;
    *creds_pp = nullptr;
    orv_mgr_id_t id = 0;
    orv_status_t st = sm_util_get_mgr_id(mgr_type, &id);
    if (st != ORV_OK)
        return st;
    orv_sec_package_t *package = nullptr;
    if ((st = orv_sec_cl_get_package(&package)) != ORV_OK)
        return st;
    orv_identity_t identity;
    return manager_creds(id, package, &identity, creds_pp);
}

void sm_util_release_creds(orv_sec_creds_t *creds)
{
    if (creds != nullptr)
        orv_sec_release_creds(creds);
}

void sm_client_test_release_sec_creds(orv_sec_creds_t *creds) { sm_util_release_creds(creds); }

orv_status_t sm_util_get_mgr_creds(orv_identity_t *identity, orv_sec_creds_t **creds_pp, orv_sec_package_t *package)
{
    orv_net_addr_list_t *mine = nullptr;
    orv_status_t st = orv_net_get_local_host_addrs(ORV_FALSE, &mine);
    if (st != ORV_OK) {
        orv_printf("sm_util_get_mgr_creds: can't get local host addrs: ~E at ~F\n", st);
        return st;
    }
    orv_rm_mgrs_per_chunk_fast_args_t a;
    memset(&a, 0, sizeof(a));
    a.mgr_type = ORV_MGR_TYPE_FM;
    orv_rm_mgrs_per_chunk_fast_res_t mgrs;
    memset(&mgrs, 0, sizeof(mgrs));
    st = outcome(_orv_rm_get_active_mgrs(ORV_FILE_LINE, 0, 0, 0, nullptr, nullptr, 0, nullptr, &a, nullptr, nullptr,
                                         nullptr, &mgrs),
                 &mgrs.status);
    bool found = false;
    orv_mgr_id_t chosen = 0;
    /* The walk goes to the end: the last manager on this host is used. */
    for (const orv_mgr_id_list_t *m = st == ORV_OK ? mgrs.mgr_ids : nullptr; m != nullptr; m = m->next) {
        orv_rm_vsmdb_get_mgr_addrs_args_t aa = {m->id, 1};
        orv_rm_vsmdb_get_mgr_addrs_res_t ar;
        memset(&ar, 0, sizeof(ar));
        st = outcome(_orv_rm_vsmdb_get_mgr_addrs(ORV_FILE_LINE, 0, 0, 0, nullptr, nullptr, 0, nullptr, &aa, nullptr,
                                                 nullptr, nullptr, &ar),
                     &ar.status);
        if (st == ORV_OK && on_this_host(mine, ar.addrs)) {
            found = true;
            chosen = m->id;
        }
        orv_rm_vsmdb_get_mgr_addrs_res_free(&ar);
        if (st != ORV_OK)
            break;
    }
    orv_rm_get_active_mgrs_per_chunk_fast_res_free(&mgrs);
    if (st == ORV_OK && !found) {
        orv_printf("sm_util_get_mgr_creds: could not find a mgr_id to use for auth at ~F\n");
        st = E_NO_MGR_FOR_AUTH;
    } else if (st == ORV_OK && (st = manager_creds(chosen, package, identity, creds_pp)) != ORV_OK) {
        orv_printf("sm_util_get_mgr_creds: could not get creds for ~M: ~E at ~F\n", &chosen, st);
    }
    orv_net_addr_list_free(mine);
    return st;
}

/* ---- waiting for a storage manager -------------------------------------------- */

orv_status_t sm_util_wait_for_sm_ready(const orv_mgr_id_t *sm_id, orv_sec_creds_t *creds, orv_uint32_t brickset_id,
                                       orv_uint32_t flags, orv_uint32_t timeout_secs, orv_uint32_t *online_p)
{
    const orv_uint32_t known = SM_UTIL_WAIT_DEV_TABLE_READY | SM_UTIL_WAIT_ALL_DEVS_ONLINE | SM_UTIL_WAIT_NO_ERROR_LISTS;
    /* Flags may come from a tool's user: a bad set is refused, not fatal. */
    if (flags == 0 || (flags & ~known) != 0)
        return ORV_E_INVAL;
    orv_uint32_t bricks_online = 0;
    if (flags & SM_UTIL_WAIT_ALL_DEVS_ONLINE) {
        orv_rm_brick_list_per_chunk_fast_args_t ba;
        memset(&ba, 0, sizeof(ba));
        ba.selector = 1;
        orv_rm_brick_list_per_chunk_fast_res_t br;
        memset(&br, 0, sizeof(br));
        orv_status_t st = _orv_rm_brick_list(ORV_FILE_LINE, 0, 0, 0, nullptr, nullptr, 0, nullptr, &ba, nullptr,
                                             nullptr, nullptr, &br);
        if (st != ORV_OK) {
            orv_printf("sm_test_util_wait_for_sm_ready: orv_rm_brick_list failed: ~E\n", st);
            orv_rm_brick_list_per_chunk_fast_res_free(&br);
            return st;
        }
        for (const orv_rm_brick_info_list_t *b = br.bricks; b != nullptr; b = b->next)
            if (b->info.brick_state == BRICK_ONLINE && (brickset_id == 0 || b->info.brickset_id == brickset_id))
                bricks_online++;
        orv_rm_brick_list_per_chunk_fast_res_free(&br);
    }
    orv_timespec_t start;
    orv_sm_util_clock.now(&start);
    orv_sm_admin_args_t a;
    memset(&a, 0, sizeof(a));
    a.target_mgr = *sm_id;
    a.cmd.type = ADMIN_GET_DEV_TABLE_INFO;
    a.cmd.u.value32 = brickset_id;
    for (;;) {
        orv_sm_admin_res_t r;
        memset(&r, 0, sizeof(r));
        orv_status_t st = _orv_sm_admin(ORV_FILE_LINE, 0, 0, 0, nullptr, creds, 0, nullptr, &a, nullptr, nullptr,
                                        nullptr, &r);
        /* A reply came when a version served it: its non-zero status is
         * the storage manager's answer, not the call's failure. */
        const bool answered = r.vers != 0;
        const orv_sm_admin_dev_table_info_t info = r.response.u.dev_table_info;
        const bool is_info = st == ORV_OK && r.response.type == ADMIN_GET_DEV_TABLE_INFO;
        orv_sm_admin_res_free(&r);
        const char *reason = nullptr;
        if (st != ORV_OK || !is_info)
            reason = " (get_dev_table_info failed)";
        else if ((flags & SM_UTIL_WAIT_DEV_TABLE_READY) && info.value8_1 == 0)
            reason = " (dev table not ready)";
        else if ((flags & SM_UTIL_WAIT_ALL_DEVS_ONLINE) && info.value32_2 < bricks_online)
            reason = " (not all devs online)";
        else if (!(flags & SM_UTIL_WAIT_NO_ERROR_LISTS) &&
                 (info.value8_1 == 0 || info.value8_2 != 0 || info.value8_3 != 0))
            reason = " (error lists not processed)";
        if (reason == nullptr) {
            if (online_p != nullptr)
                *online_p = info.value32_2;
            return ORV_OK;
        }
        sleep_secs(1, ORV_TRUE);
        if (secs_since(orv_sm_util_clock.now, start) >= timeout_secs) {
            orv_status_t fail = st != ORV_OK && !answered ? st : E_NOT_READY;
            orv_printf("sm_util_wait_for_sm_ready: SM ~M failed to be ready after ~u seconds%s: ~E\n", sm_id,
                       timeout_secs, reason, fail);
            return fail;
        }
    }
}

orv_status_t sm_util_wait_for_sm_ready_all(const orv_mgr_id_t *sm_id, orv_sec_creds_t *creds, orv_uint32_t flags,
                                           orv_uint32_t timeout_secs, orv_uint32_t *online_p)
{
    return sm_util_wait_for_sm_ready(sm_id, creds, 0, flags, timeout_secs, online_p);
}

/* ---- the recovering create ------------------------------------------------------ */

namespace {

/* Asks the storage manager's repair sweeper to run: the debug set's hook
 * call, under the caller's credentials like the calls it repairs for. */
void trigger_sweeper(const char *realm, orv_sec_creds_t *creds, orv_uint32_t sec_flags, orv_mgr_id_t sm)
{
    static const char hook[] = "orv_smm_fault_trigger_obj_repair_sweeper";
    orv_debug_hook_rpc_args_v1_t a;
    memset(&a, 0, sizeof(a));
    a.target_id = sm;
    a.in_buf = {(orv_rpc_arrdim_t)sizeof(sm), reinterpret_cast<orv_uint8_t *>(&sm)};
    a.hook_name = {(orv_rpc_arrdim_t)sizeof(hook), reinterpret_cast<orv_uint8_t *>(const_cast<char *>(hook))};
    orv_status_t st = ORV_OK;
    for (int tries = 1;; tries++) {
        orv_debug_hook_res_t r;
        memset(&r, 0, sizeof(r));
        st = outcome(_orv_debug_hook(ORV_FILE_LINE, 0, 0, 0, realm, creds, sec_flags, nullptr, &a, nullptr, nullptr,
                                     nullptr, &r),
                     &r.status);
        orv_debug_hook_res_free(&r);
        if (st == ORV_OK) {
            sleep_secs(2, ORV_FALSE);
            return;
        }
        if (tries == MAX_SWEEPER_TRIES)
            break;
        sleep_secs(2, ORV_TRUE);
    }
    orv_printf("Failed to trigger SM (~M) obj_repair_sweeper: ~E\n", &sm, st);
}

} // namespace

orv_status_t orv_sm_util_create(orv_uint32_t flags, const char *realm, orv_sec_creds_t *creds, orv_uint32_t sec_flags,
                                orv_sm_create_args_t *args, orv_sm_create_res_t *res)
{
    const orv_stor_obj_id_t oid = {args->target_mgr, args->object, args->group};
    orv_status_t st = ORV_OK;
    for (int creates = 1;; creates++) {
        st = outcome(_orv_sm_create(ORV_FILE_LINE, flags, 0, 0, realm, creds, sec_flags, nullptr, args, nullptr,
                                    nullptr, nullptr, res),
                     &res->status);
        if (st != SM_E_TRANSIENT && st != SM_E_STATUS_UNKNOWN)
            return st;
        orv_printf("orv_sm_util_create: fail to create object ~I, rc ~E. Try to remove the partially create object "
                   "and re-create the object \n",
                   &oid, st);
        orv_printf("orv_sm_util_create: trigger object repair sweeper\n");
        trigger_sweeper(realm, creds, sec_flags, args->target_mgr);
        orv_status_t rm = ORV_OK;
        for (int removals = 1;; removals++) {
            orv_sm_remove_args_t ra;
            memset(&ra, 0, sizeof(ra));
            ra.target_mgr = args->target_mgr;
            ra.obj_id = oid;
            orv_sm_remove_res_t rr;
            memset(&rr, 0, sizeof(rr));
            rm = outcome(_orv_sm_remove(ORV_FILE_LINE, 0, 0, 0, nullptr, creds, sec_flags, nullptr, &ra, nullptr,
                                        nullptr, nullptr, &rr),
                         &rr.status);
            orv_printf("orv_sm_util_create: remove partially created object rc = ~E \n", rm);
            if (rm == ORV_OK || rm == SM_E_OBJ_NOT_FOUND || removals == MAX_REMOVALS)
                break;
        }
        if (rm != ORV_OK && rm != SM_E_OBJ_NOT_FOUND) {
            orv_printf("orv_sm_util_create: failed to remove ~I when attempting a retry after a create failure: ~E\n",
                       &oid, rm);
            return st;
        }
        if (creates == MAX_CREATES)
            return st;
    }
}

/* ---- capabilities ----------------------------------------------------------------- */

orv_status_t sm_util_get_caps(orv_uint32_t flags, orv_uint32_t action_mask, orv_uint32_t secs, orv_uint64_t offset,
                              orv_uint64_t length, orv_sec_creds_t *creds, orv_mgr_id_t sm_id, orv_uint64_t object_id,
                              orv_uint32_t group_id, sm_util_caps_holder_t *holder)
{
    orv_timespec_t start;
    orv_sm_util_clock.now_mono(&start);
    orv_sm_get_caps_args_t a;
    memset(&a, 0, sizeof(a));
    a.target_mgr = sm_id;
    a.obj_id = {sm_id, object_id, group_id};
    a.cap_spec.obj_id = a.obj_id;
    a.cap_spec.key_type = 4;
    a.cap_spec.action_mask = action_mask;
    a.cap_spec.expiration_time = {(orv_timespec_sec_t)(start.ts_sec + secs), start.ts_nsec};
    a.cap_spec.offset = offset;
    a.cap_spec.length = length;
    a.share_mode = (flags & SM_UTIL_CAPS_SHARE) ? 1 : 3;
    a.options = (flags & SM_UTIL_CAPS_OPTION_0X1000) ? 0x1100 : 0x100;
    orv_sm_get_caps_res_t r;
    orv_uint32_t delay = 1;
    orv_status_t st;
    for (;;) {
        memset(&r, 0, sizeof(r));
        st = outcome(_orv_sm_get_caps(ORV_FILE_LINE, 0, 0, 0, nullptr, creds, 0, nullptr, &a, nullptr, nullptr, nullptr,
                                      &r),
                     &r.status);
        if (st != SM_E_WOULD_BLOCK || !(flags & SM_UTIL_CAPS_RETRY))
            break;
        if (delay < STRIPE_LOCK_MAX_DELAY)
            delay *= 2;
        if (flags & SM_UTIL_CAPS_RETRY_BOUNDED) {
            orv_uint64_t spent = secs_since(orv_sm_util_clock.now_mono, start);
            if (spent >= STRIPE_LOCK_LIMIT_SECS) {
                orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT, "sm_util_get_caps: Failed to get stripe lock.  Giving up\n");
                break;
            }
            orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT,
                    "sm_util_get_caps: Failed to get stripe lock.  Delaying for ~u secs and retrying for a max of ~u "
                    "secs\n",
                    delay, (orv_uint32_t)(STRIPE_LOCK_LIMIT_SECS - spent));
        } else {
            orv_log(ORV_LOG_WARNING, ORV_LOG_PRINT,
                    "sm_util_get_caps: Failed to get stripe lock.  Delaying for ~u secs and retrying indefinitely\n",
                    delay);
        }
        orv_agg_full_map_t_free(&r.cap.map);
        orv_sm_sec_a_free(&r.cap.secs);
        sleep_secs(delay, ORV_TRUE);
    }
    if (st == ORV_OK) {
        auto *cap = static_cast<orv_sm_map_cap_t *>(orv_malloc(sizeof(orv_sm_map_cap_t), ORV_MEM_POOL_ID__ORV_MAIN));
        holder->map_cap = cap;
        if (cap == nullptr) {
            st = ORV_E_NOMEM;
        } else {
            holder->flags = 0;
            *cap = r.cap;
            memset(&r.cap, 0, sizeof(r.cap));
        }
    }
    orv_sm_sec_a_free(&r.cap.secs);
    orv_agg_full_map_t_free(&r.cap.map);
    return st;
}

orv_status_t sm_util_release_caps(sm_util_caps_holder_t *holder)
{
    if (holder == nullptr || holder->map_cap == nullptr)
        return ORV_OK;
    orv_sec_creds_t *creds = nullptr;
    orv_uint32_t sec_flags = 0;
    orv_status_t st = sm_client_test_gen_sec_creds_and_flags(ORV_MGR_TYPE_PM, &creds, &sec_flags, ORV_FILE_LINE);
    if (st != ORV_OK) {
        orv_printf("%s: get_mgr_creds failed: ~E at ~F\n", orv_progname != nullptr ? orv_progname : "", st);
        return st;
    }
    const orv_stor_obj_id_t oid = holder->map_cap->map.map_hdr.obj_id;
    orv_sm_release_caps_args_t a;
    memset(&a, 0, sizeof(a));
    a.target_mgr = oid.dev_id;
    a.obj_id = oid;
    a.cap_id.type = 1;
    a.cap_id.u.handle = holder->map_cap->handle;
    a.options = 0x200;
    orv_sm_release_caps_res_t r;
    memset(&r, 0, sizeof(r));
    st = outcome(_orv_sm_release_caps(ORV_FILE_LINE, 0, 0, 0, nullptr, creds, sec_flags, nullptr, &a, nullptr, nullptr,
                                      nullptr, &r),
                 &r.status);
    sm_util_release_creds(creds);
    return st;
}

void sm_util_free_caps(sm_util_caps_holder_t *holder)
{
    if (holder == nullptr || holder->map_cap == nullptr)
        return;
    orv_agg_full_map_t_free(&holder->map_cap->map);
    orv_sm_sec_a_free(&holder->map_cap->secs);
    orv_free(holder->map_cap, sizeof(orv_sm_map_cap_t), ORV_MEM_POOL_ID__ORV_MAIN);
    holder->map_cap = nullptr;
}

/* ---- calls with a file manager's credentials ----------------------------------------- */

namespace {

template <auto Call, typename A, typename R>
orv_status_t with_fm_creds(orv_uint32_t flags, const char *realm, A *args, R *res)
{
    orv_sec_creds_t *creds = nullptr;
    orv_uint32_t sec_flags = 0;
    orv_status_t st = sm_client_test_gen_sec_creds_and_flags(ORV_MGR_TYPE_FM, &creds, &sec_flags, ORV_FILE_LINE);
    if (st != ORV_OK) {
        orv_printf("Failed to generated sec creds: ~E\n", st);
        return st;
    }
    st = Call(ORV_FILE_LINE, flags, 0, 0, realm, creds, sec_flags, nullptr, args, nullptr, nullptr, nullptr, res);
    sm_util_release_creds(creds);
    return st;
}

} // namespace

orv_status_t orv_sm_util_remove_group(orv_uint32_t flags, const char *realm, orv_sm_remove_group_args_t *args,
                                      orv_sm_remove_group_res_t *res)
{
    return with_fm_creds<_orv_sm_remove_group>(flags, realm, args, res);
}

orv_status_t orv_sm_util_list(orv_uint32_t flags, const char *realm, orv_sm_list_args_t *args,
                              orv_sm_list_res_t *res)
{
    return with_fm_creds<_orv_sm_list>(flags, realm, args, res);
}
