/*
 * Fault-tolerance directories and the database helpers over them (see the
 * header). Path buffers are taken per call from the main pool and given
 * back before returning.
 */
#include "mgr/common/orv_mgr_ft.h"

#include <string.h>

#include "common/orv_error.h"
#include "common/orv_fileio.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_shutdown.h"
#include "mgr/common/orv_mgr_unit.h"
#include "net/orv_sock.h"

char orv_mgr_ft_root_dir[ORV_MGR_FT_PATH_MAX] = ORV_MGR_FT_DIR_DEFAULT;

void orv_mgr_ft_root_dir_set(const char *dir)
{
    strncpy(orv_mgr_ft_root_dir, dir, sizeof(orv_mgr_ft_root_dir) - 1);
    orv_mgr_ft_root_dir[sizeof(orv_mgr_ft_root_dir) - 1] = '\0';
    orv_db_set_ft_dir(orv_mgr_ft_root_dir);
}

orv_status_t orv_mgr_ft_root_dir_get(char *buf, size_t size)
{
    memset(buf, 0, size);
    size_t len = strlen(orv_mgr_ft_root_dir);
    if (len + 1 > size)
        return ORV_E_BUF_TOO_SMALL;
    memcpy(buf, orv_mgr_ft_root_dir, len + 1);
    return ORV_OK;
}

orv_status_t orv_mgr_ft_dir_name(orv_uint32_t, orv_mgr_id_t mgr_id, char *buf, size_t size)
{
    if (orv_mgr_id_to_type(mgr_id) == ORV_MGR_TYPE_DHCP)
        return orv_sprintf(buf, size, "%s%c%s", orv_mgr_ft_root_dir, '/', "orvdhcp");
    return orv_sprintf(buf, size, "%s%c0x~lx", orv_mgr_ft_root_dir, '/', mgr_id);
}

orv_status_t orv_mgr_ft_file_name(const char *name, orv_uint32_t kind, char *buf, size_t size)
{
    if (kind != ORV_MGR_FT_KIND_LOG && kind != ORV_MGR_FT_KIND_DB)
        return ORV_E_INVAL;
    return orv_sprintf(buf, size, "%s.%s", name, kind == ORV_MGR_FT_KIND_LOG ? "log" : "db");
}

namespace {
/* A path buffer of the main pool, given back at the end of its scope. */
struct ft_path {
    char *p = static_cast<char *>(orv_malloc(ORV_MGR_FT_PATH_MAX, ORV_MEM_POOL_ID__ORV_MAIN));
    ~ft_path()
    {
        if (p)
            orv_free(p, ORV_MGR_FT_PATH_MAX, ORV_MEM_POOL_ID__ORV_MAIN);
    }
};

/* Empties and removes one directory of the manager; a missing one is fine. */
orv_status_t clear_one(orv_uint32_t kind, const char *what, orv_mgr_id_t mgr_id, char *path, orv_status_t result)
{
    if (orv_mgr_ft_dir_name(kind, mgr_id, path, ORV_MGR_FT_PATH_MAX) != ORV_OK)
        return result;
    orv_status_t st = orv_fileio_delete_all_files(path);
    if (st != ORV_OK && st != ORV_E_FILEIO_NO_FILE) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_mgr_ft_clear_dir: cannot delete all files in %s dir %s for ~M: ~E\n",
                what, path, &mgr_id, st);
        if (result == ORV_OK)
            result = st;
    }
    st = orv_fileio_rmdir(path, 0);
    if (st != ORV_OK && st != ORV_E_FILEIO_NO_FILE) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_mgr_ft_clear_dir: cannot remove %s dir %s for ~M: ~E\n", what, path,
                &mgr_id, st);
        if (result == ORV_OK)
            result = st;
    }
    return result;
}

void fill_sizing(const orv_db_env_sizing_t *templ, orv_db_env_sizing_t *s)
{
    memset(s, 0, sizeof(*s));
    if (templ) {
        s->cache_bytes = templ->cache_bytes;
        s->lock_sizing = templ->lock_sizing;
    }
    orv_uint32_t pool = 0;
    orv_sock_get_thpool_size(&pool);
    s->max_txns = 5 * pool;
}

orv_status_t env_get(orv_mgr_unit_t *unit, DB_ENV **slot, DB_ENV **env_out)
{
    *env_out = nullptr;
    orv_mutex_lock(&unit->ft_context.lock);
    orv_status_t st = ORV_OK;
    if (*slot == nullptr) {
        ft_path path;
        if (path.p == nullptr) {
            orv_mutex_unlock(&unit->ft_context.lock);
            return ORV_E_NOMEM;
        }
        DB_ENV *env = nullptr;
        orv_db_env_sizing_t sizing;
        fill_sizing(nullptr, &sizing);
        if ((st = orv_mgr_ft_dir_name(ORV_MGR_FT_KIND_DB, unit->mgr_id, path.p, ORV_MGR_FT_PATH_MAX)) == ORV_OK &&
            (st = orv_fileio_mkpath(path.p, ORV_FALSE)) == ORV_OK &&
            (st = orv_db_envopen(0, path.p, &sizing, &env)) != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: could not open db env \"%s\": ~E\n", path.p, st);
        /* A registration that fails closes the environment at once: it is
         * then not kept either. */
        if (st == ORV_OK && (st = orv_shutdown_proc(unit->finalize_list, nullptr, db_env_shutdown_auto, env)) != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: could not auto-clean db env \"%s\": ~E\n", path.p, st);
        if (st == ORV_OK)
            *slot = env;
    }
    if (st == ORV_OK)
        *env_out = *slot;
    orv_mutex_unlock(&unit->ft_context.lock);
    return st;
}

/* With sl, registers the closing of *db_out (the caller's holder, which
 * must outlive the list); a failed registration closes and clears it. */
orv_status_t register_close(orv_shutdown_list_t *sl, DB **db_out)
{
    return sl ? orv_shutdown_proc(sl, nullptr, orv_mgr_ft_db_auto_close, db_out) : ORV_OK;
}
} // namespace

orv_status_t orv_mgr_ft_clear_dir(orv_mgr_id_t mgr_id)
{
    ft_path path;
    if (path.p == nullptr)
        return ORV_E_NOMEM;
    orv_status_t result = clear_one(ORV_MGR_FT_KIND_LOG, "log", mgr_id, path.p, ORV_OK);
    return clear_one(ORV_MGR_FT_KIND_DB, "db", mgr_id, path.p, result);
}

orv_status_t orv_mgr_ft_context_init(orv_mgr_unit_t *mgr_unit)
{
    mgr_unit->ft_context.db_env = nullptr;
    mgr_unit->ft_context.log_env = nullptr;
    orv_status_t st = orv_mutex_init(&mgr_unit->ft_context.lock);
    if (st != ORV_OK)
        return st;
    return orv_shutdown_mutex(mgr_unit->shutdown_list, nullptr, &mgr_unit->ft_context.lock);
}

orv_status_t orv_mgr_ft_db_env_get(orv_mgr_unit_t *unit, DB_ENV **env_out)
{
    return env_get(unit, &unit->ft_context.db_env, env_out);
}

orv_status_t orv_mgr_ft_log_env_get(orv_mgr_unit_t *unit, DB_ENV **env_out)
{
    return env_get(unit, &unit->ft_context.log_env, env_out);
}

orv_status_t orv_mgr_ft_env_open(orv_mgr_id_t mgr_id, const orv_db_env_sizing_t *templ, char *path_out, size_t size,
                                 DB_ENV **env_out)
{
    if (path_out)
        memset(path_out, 0, size);
    *env_out = nullptr;
    ft_path path;
    if (path.p == nullptr)
        return ORV_E_NOMEM;
    orv_status_t st = orv_mgr_ft_dir_name(ORV_MGR_FT_KIND_DB, mgr_id, path.p, ORV_MGR_FT_PATH_MAX);
    if (st != ORV_OK)
        return st;
    if (path_out) {
        if (strlen(path.p) >= size)
            return ORV_E_BUF_TOO_SMALL;
        memcpy(path_out, path.p, strlen(path.p) + 1);
    }
    if ((st = orv_fileio_mkpath(path.p, ORV_FALSE)) != ORV_OK)
        return st;
    orv_db_env_sizing_t sizing;
    fill_sizing(templ, &sizing);
    if ((st = orv_db_envopen(0, path.p, &sizing, env_out)) != ORV_OK) {
        *env_out = nullptr;
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: could not open db env \"%s\": ~E\n", path.p, st);
    }
    return st;
}

orv_status_t orv_mgr_ft_db_open(const char *name, orv_uint32_t kind, DBTYPE type, DB_ENV *env,
                                const orv_db_create_params_t *params, orv_shutdown_list_t *sl, DB **db_out)
{
    *db_out = nullptr;
    ft_path path;
    if (path.p == nullptr)
        return ORV_E_NOMEM;
    orv_status_t st = orv_mgr_ft_file_name(name, kind, path.p, ORV_MGR_FT_PATH_MAX);
    if (st == ORV_OK && (st = orv_db_create(path.p, type, nullptr, env, params, db_out)) == ORV_OK &&
        (st = register_close(sl, db_out)) != ORV_OK)
        *db_out = nullptr;
    return st;
}

orv_status_t orv_mgr_ft_db_open_in_env(const char *name, orv_uint32_t kind, DB_ENV *env,
                                       const orv_db_open_params_t *params, orv_shutdown_list_t *sl, DB **db_out)
{
    *db_out = nullptr;
    ft_path path;
    if (path.p == nullptr)
        return ORV_E_NOMEM;
    orv_status_t st = orv_mgr_ft_file_name(name, kind, path.p, ORV_MGR_FT_PATH_MAX);
    if (st == ORV_OK && (st = orv_db_open(path.p, env, params, db_out)) == ORV_OK &&
        (st = register_close(sl, db_out)) != ORV_OK)
        *db_out = nullptr;
    return st;
}

orv_status_t orv_mgr_ft_db_remove(const char *name, orv_uint32_t kind, DB_ENV *env, orv_uint32_t flags)
{
    ft_path path;
    if (path.p == nullptr)
        return ORV_E_NOMEM;
    orv_status_t st = orv_mgr_ft_file_name(name, kind, path.p, ORV_MGR_FT_PATH_MAX);
    return st == ORV_OK ? orv_db_remove(env, path.p, flags) : st;
}

void orv_mgr_ft_db_auto_close(void *holder)
{
    DB **dbp = static_cast<DB **>(holder);
    DB *db = *dbp;
    *dbp = nullptr;
    if (db == nullptr) /* its owner closed it already */
        return;
    orv_status_t st = orv_db_close(db, 0);
    if (st != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "mgr: failed auto-close on db ~p: ~E\n", db, st);
}

orv_status_t orv_mgr_ft_db_close_p(DB **dbp, orv_uint32_t flags)
{
    DB *db = *dbp;
    *dbp = nullptr;
    return orv_db_close(db, flags);
}

orv_status_t orv_mgr_ft_env_close_p(DB_ENV **envp)
{
    DB_ENV *env = *envp;
    *envp = nullptr;
    return orv_db_envclose(env);
}
