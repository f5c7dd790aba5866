/* Opening a realm manager's database directory (optionally loading it)
 * and preparing a new one with all databases empty. Everything made is
 * owned by the caller's shutdown list. */
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "rm/util/user/orv_rm_dbraw_int.h"

namespace {

void set_free_proc(void *set) { orv_rm_dbraw_free((orv_rm_dbraw_set_t *)set); }

/* The environment and a zeroed handle table, both on sl. */
orv_status_t env_and_handles(const char *progname, const char *dir, orv_shutdown_list_t *sl, DB_ENV **env,
                             orv_rm_db_handles_t **handles)
{
    orv_status_t st = orv_db_envopen(0, dir, nullptr, env);
    if (st != ORV_OK) {
        *env = nullptr;
        orv_printf("%s: cannot open db_env \"%s\": ~E at %s:%d\n", progname, dir, st, ORV_FILE_LINE);
        return st;
    }
    /* A failed registration has closed the environment already. */
    if ((st = orv_shutdown_proc(sl, nullptr, db_env_shutdown_auto, *env)) != ORV_OK) {
        *env = nullptr;
        return st;
    }
    auto *h = (orv_rm_db_handles_t *)orv_malloc_zero(sizeof(orv_rm_db_handles_t), ORV_MEM_POOL_ID__ORV_MAIN);
    if (h == nullptr)
        return ORV_E_NOMEM;
    if ((st = orv_shutdown_mem(sl, nullptr, h, sizeof(*h))) != ORV_OK)
        return st;
    *handles = h;
    return ORV_OK;
}

} // namespace

orv_status_t orv_rm_dbraw_txn_begin(const char *progname, DB_ENV *env, DB_TXN **txn)
{
    orv_status_t st = orv_db_txn_begin(env, nullptr, DB_TXN_SYNC, txn);
    if (st != ORV_OK) {
        *txn = nullptr;
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot create database txn: ~E at %s:%d\n", progname, st,
                ORV_FILE_LINE);
    }
    return st;
}

orv_status_t orv_rm_dbraw_txn_abort(const char *progname, DB_TXN *txn)
{
    orv_status_t st = orv_db_txn_abort(txn);
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot destroy database txn: ~E at %s:%d\n", progname, st,
                ORV_FILE_LINE);
    return st;
}

orv_status_t orv_rm_dbraw_open_env(const char *progname, const char *env_dir, orv_shutdown_list_t *sl,
                                   DB_ENV **env_out, orv_rm_db_handles_t **handles_out, DB_TXN **txn_out,
                                   orv_rm_dbraw_set_t **set_out)
{
    if (env_out != nullptr)
        *env_out = nullptr;
    if (handles_out != nullptr)
        *handles_out = nullptr;
    if (txn_out != nullptr)
        *txn_out = nullptr;
    if (set_out != nullptr)
        *set_out = nullptr;
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *handles = nullptr;
    DB_TXN *txn = nullptr;
    orv_rm_dbraw_set_t *set = nullptr;
    orv_status_t st = env_and_handles(progname, env_dir, sl, &env, &handles);
    if (st == ORV_OK)
        st = orv_rm_util_db_open_all(progname, env, 0, sl, handles);
    if (st == ORV_OK && (txn_out != nullptr || set_out != nullptr))
        st = orv_rm_dbraw_txn_begin(progname, env, &txn);
    if (st == ORV_OK && set_out != nullptr) {
        set = (orv_rm_dbraw_set_t *)orv_malloc_zero(sizeof(*set), ORV_MEM_POOL_ID__ORV_MAIN);
        if (set == nullptr)
            st = ORV_E_NOMEM;
        else if ((st = orv_shutdown_mem(sl, nullptr, set, sizeof(*set))) != ORV_OK)
            set = nullptr;
        else if ((st = orv_shutdown_proc(sl, nullptr, set_free_proc, set)) == ORV_OK)
            st = orv_rm_dbraw_read_all(progname, env, handles, txn, set);
    }
    if (env_out != nullptr)
        *env_out = env;
    if (handles_out != nullptr)
        *handles_out = handles;
    if (set_out != nullptr)
        *set_out = set;
    if (txn_out != nullptr) {
        *txn_out = txn;
    } else if (txn != nullptr) {
        orv_status_t ast = orv_db_txn_abort(txn);
        if (ast != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot destroy txn: ~E at %s:%d\n", progname, ast,
                    ORV_FILE_LINE);
            if (st == ORV_OK)
                st = ast;
        }
    }
    return st;
}

orv_status_t orv_rm_dbraw_create_env(const char *progname, const char *dir, orv_shutdown_list_t *sl,
                                     DB_ENV **env_out, orv_rm_db_handles_t **handles_out)
{
    if (env_out != nullptr)
        *env_out = nullptr;
    if (handles_out != nullptr)
        *handles_out = nullptr;
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *handles = nullptr;
    orv_status_t st = env_and_handles(progname, dir, sl, &env, &handles);
    if (st == ORV_OK)
        st = orv_rm_util_db_create_all(progname, env, 0, sl, handles);
    if (env_out != nullptr)
        *env_out = env;
    if (handles_out != nullptr)
        *handles_out = handles;
    return st;
}
