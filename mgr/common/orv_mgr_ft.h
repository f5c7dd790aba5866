/*
 * Fault-tolerance directories: every manager hosted here keeps its logs
 * and databases in one directory of its own under a common root (the
 * option "mgr-ft-dir", ORV_MGR_FT_DIR, default "/orvdb/mgr-ft"): the root,
 * '/', then "orvdhcp" for type 14, else "0x" and the id in hexadecimal.
 * The kinds 1 (logs) and 2 (databases) name the same directory; a file is
 * the name with ".log" or ".db". Helpers open the unit's environments
 * lazily and databases in them through the database wrapper.
 *
 * The root is written once, when the options are applied, before any
 * manager starts.
 */
#pragma once

#include "common/orv_mgr_parse.h"
#include "common/orv_types.h"
#include "db/orv_db.h"

typedef struct orv_shutdown_list_s orv_shutdown_list_t;
typedef struct orv_mgr_unit_s orv_mgr_unit_t;

#define ORV_MGR_FT_DIR_DEFAULT "/orvdb/mgr-ft"
#define ORV_MGR_FT_PATH_MAX 4096u

enum : orv_uint32_t {
    ORV_MGR_FT_KIND_LOG = 1,
    ORV_MGR_FT_KIND_DB = 2,
};

/* The root (at most 4095 characters); the option's apply step sets it. */
extern char orv_mgr_ft_root_dir[ORV_MGR_FT_PATH_MAX];
/* Keeps the first 4095 characters of dir as the root and hands it to the
 * database wrapper. */
void orv_mgr_ft_root_dir_set(const char *dir);

/* The buffer cleared; 22 when the root and its NUL do not fit. */
orv_status_t orv_mgr_ft_root_dir_get(char *buf, size_t size);
/* The manager's directory (the same for every kind); the formatter's status. */
orv_status_t orv_mgr_ft_dir_name(orv_uint32_t kind, orv_mgr_id_t mgr_id, char *buf, size_t size);
/* name.log (kind 1) or name.db (kind 2); 7 for another kind. */
orv_status_t orv_mgr_ft_file_name(const char *name, orv_uint32_t kind, char *buf, size_t size);
/* Removes the manager's files and directory; an absent one is 0. */
orv_status_t orv_mgr_ft_clear_dir(orv_mgr_id_t mgr_id);

/* Unit creation: the context's lock (destroyed by the unit's shutdown
 * list) and no environments. */
orv_status_t orv_mgr_ft_context_init(orv_mgr_unit_t *unit);
/* The unit's environment, opened in its directory on first use and closed
 * by its finalize list. An environment whose closing cannot be registered
 * is closed again and not kept. */
orv_status_t orv_mgr_ft_db_env_get(orv_mgr_unit_t *unit, DB_ENV **env_out);
orv_status_t orv_mgr_ft_log_env_get(orv_mgr_unit_t *unit, DB_ENV **env_out);
/* Opens an environment in the manager's directory (made when missing);
 * template: cache size and lock sizing (optional). With path, the
 * directory is copied there (22 when it does not fit). */
orv_status_t orv_mgr_ft_env_open(orv_mgr_id_t mgr_id, const orv_db_env_sizing_t *templ, char *path, size_t size,
                                 DB_ENV **env_out);

/* Creates or opens the database name (with the kind's suffix) in env;
 * with sl its closing is registered there (a failed registration closes
 * it again and is returned). */
orv_status_t orv_mgr_ft_db_open(const char *name, orv_uint32_t kind, DBTYPE type, DB_ENV *env,
                                const orv_db_create_params_t *params, orv_shutdown_list_t *sl, DB **db_out);
orv_status_t orv_mgr_ft_db_open_in_env(const char *name, orv_uint32_t kind, DB_ENV *env,
                                       const orv_db_open_params_t *params, orv_shutdown_list_t *sl, DB **db_out);
/* A missing database counts as removed; flags must be 0 (else 7). */
orv_status_t orv_mgr_ft_db_remove(const char *name, orv_uint32_t kind, DB_ENV *env, orv_uint32_t flags);
/* holder: a DB ** whose handle is taken out and closed. */
void orv_mgr_ft_db_auto_close(void *holder);
orv_status_t orv_mgr_ft_db_close_p(DB **dbp, orv_uint32_t flags);
orv_status_t orv_mgr_ft_env_close_p(DB_ENV **envp);
