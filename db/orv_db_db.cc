/*
 * Databases and their records: create, open, close, remove, sync, type,
 * get, put and delete with or without the caller's transaction, and
 * clearing a database. A database record lives from a successful create
 * or open to the close of its handle; a failed create or open leaves no
 * handle, record or statistics registration behind.
 */
#include <cstring>

#include "common/orv_freelist.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_string.h"
#include "db/orv_db_dbt.h"
#include "db/orv_db_internal.h"
#include "debug/orv_debug_data.h"

// Opens databases in an environment and runs record operations on them, with a private record hung
// on the handle's app_private holding its name, counters and locking mode. Create and open both go
// through one routine, which attaches that record only once the handle is usable; the other calls
// refuse a handle without it. A put or delete without a transaction is, unless locking is off,
// routed through a helper that begins one, calls the same operation again with it, and commits or
// aborts. Clearing a database is built from the cursor and transaction calls. Closing takes the
// record apart before the handle.
#define POOL ORV_MEM_POOL_ID__ORV_MAIN

// Gives null for a null handle and for one whose record has not been attached yet or was detached
// by orv_db_close. The callers use that null as their test for an unusable handle.
orv_db_db_data_t *orv_db_db_data_of(const DB *db)
{
    return db != nullptr ? (orv_db_db_data_t *)db->app_private : nullptr;
}

void *orv_db_dbt_data(const DBT *dbt) { return dbt->data; }
orv_uint32_t orv_db_dbt_size(const DBT *dbt) { return dbt->size; }

// Accepts the range from DB_BTREE to DB_QUEUE, so DB_UNKNOWN is refused. On failure *out is left
// untouched.
orv_status_t orv_db_type_to_bdb(orv_uint32_t type, DBTYPE *out)
{
    if (type < DB_BTREE || type > DB_QUEUE || out == nullptr)
        return ORV_E_INVAL;
    *out = (DBTYPE)type;
    return ORV_OK;
}

// Builds the key under which a database's statistics are registered. Open and close both call
// this, so the two names agree only while the environment's name and the record's name stay
// unchanged. With environment "main" and record "a.db:users" the result is
// "orv_db_bdb_stat.main/a.db:users".
static orv_status_t db_stat_name(const DB *db, const char *record_name, char (&out)[ORV_DEBUG_DATA_NAME_SIZE])
{
    orv_db_env_data_t *e = orv_db_env_data_of(db->dbenv);
    return orv_sprintf(out, sizeof(out), "%s.%s/%s", "orv_db_bdb_stat", e != nullptr ? e->name : "", record_name);
}

// Returns a newly allocated name that the record owns, or null when memory runs out. Without a
// database name it is a copy of the file name.
static char *record_name(const char *file, const char *dbname)
{
    if (dbname == nullptr)
        return orv_strdup(file);
    // One byte is for the colon and one for the terminator: "a.db" and "users" give 4 + 1 + 5 + 1
    // = 11 bytes, which "a.db:users" fills exactly.
    size_t n = strlen(file) + 1 + strlen(dbname) + 1;
    char *name = (char *)orv_malloc(n, POOL);
    if (name == nullptr)
        return nullptr;
    orv_sprintf(name, n, "%s:%s", file, dbname);
    return name;
}

// The size given back is recomputed from the string, so a name must not be shortened or lengthened
// in place after it was allocated. A null name is accepted, which the failure path of
// db_open_common needs.
static void free_name(orv_db_db_data_t *r)
{
    if (r->name != nullptr)
        orv_free(r->name, strlen(r->name) + 1, POOL);
    r->name = nullptr;
}

// Registers a collector that receives the DB handle itself, so the entry has to be removed before
// the handle is closed. Failure is only logged, and the database stays usable without the
// statistics.
static void register_db_stats(DB *db, orv_db_db_data_t *r)
{
    char name[ORV_DEBUG_DATA_NAME_SIZE];
    orv_status_t rc = db_stat_name(db, r->name, name);
    if (rc == ORV_OK) {
        orv_debug_data_marshalling_proc_t collect, none;
        collect.status_proc = orv_db_bdb_stat_collect;
        none.status_proc = nullptr;
        rc = _orv_debug_data_fixed_register(name, db, 872, 868, nullptr, ORV_DEBUG_DATA_LOCK_NONE, ORV_TRUE, collect,
                                            none, orv_debug_data_noop_zeroing_proc, nullptr);
    }
    // An existing entry is not worth a warning: a second handle on the same file and database in
    // the same environment forms the same name.
    if (rc != ORV_OK && rc != ORV_E_EXISTS)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_db_create: Warning: unable to register with debug_data. ~E\n", rc);
}

/* What create and open share: a record, the handle with the environment's
 * page size, the caller's settings, DB->open, the name and the statistics. */
struct db_open_args {
    // Exactly one of the two parameter pointers may be set: orv_db_create fills cparams and
    // orv_db_open fills oparams, and db_open_common tells the two paths apart by which is null.
    const char *file, *dbname;
    DBTYPE type;
    u_int32_t open_flags;
    const orv_db_create_params_t *cparams;
    const orv_db_open_params_t *oparams;
};

// Settings must be applied between db_create and DB->open, since the library fixes them at open.
// On failure the handle is closed, the name and record are released, and *out_db is not written.
static orv_status_t db_open_common(DB_ENV *env, const db_open_args &a, DB **out_db)
{
    orv_db_env_data_t *e = orv_db_env_data_of(env);
    orv_db_db_data_t *r = (orv_db_db_data_t *)orv_freelist_get(orv_db_db_data_freelist);
    if (r == nullptr)
        return ORV_E_NOMEM;
    // Clearing the record matters because the freelist may hand back a used one: the counters must
    // start at zero, and the null name is tested below and in free_name.
    memset(r, 0, sizeof(*r));
    r->no_locking = e != nullptr ? e->no_locking : 0;
    DB *db = nullptr;
    int ret = db_create(&db, env, 0);
    orv_status_t rc = orv_db_status_from_bdb(ret);
    // No handle exists yet at this point, so only the record is returned. From here on, failures
    // must leave through the labels at the end, which close the handle.
    if (ret != 0) {
        orv_freelist_put(orv_db_db_data_freelist, r);
        return rc;
    }
    // The environment's page size comes first, so that a page size in the create parameters can
    // replace it. With 4096 here and 8192 there, the database is created with 8192.
    if (e != nullptr && e->page_size != 0 && (ret = db->set_pagesize(db, (u_int32_t)e->page_size)) != 0)
        goto fail;
    // On the open path the name is made before DB->open; on the create path this is skipped and
    // the name is made after it.
    if (a.oparams != nullptr && (r->name = record_name(a.file, a.dbname)) == nullptr) {
        rc = ORV_E_NOMEM;
        goto fail_rc;
    }
    if (a.cparams != nullptr) {
        if (a.cparams->flags != 0 && (ret = db->set_flags(db, a.cparams->flags)) != 0)
            goto fail;
        if (a.cparams->pagesize != 0 && (ret = db->set_pagesize(db, a.cparams->pagesize)) != 0)
            goto fail;
        // The record length applies only to queues and is left alone for other types, as is a
        // length of 0.
        if (a.type == DB_QUEUE && a.cparams->re_len != 0 && (ret = db->set_re_len(db, a.cparams->re_len)) != 0)
            goto fail;
    }
    if (a.oparams != nullptr) {
        // A comparison function is not stored in the database, so a B-tree built with one must be
        // given the same function each time it is opened.
        if (a.oparams->bt_compare != nullptr && (ret = db->set_bt_compare(db, a.oparams->bt_compare)) != 0)
            goto fail;
        // The option is a pointer to a value: both a null pointer and a pointer to 0 leave reverse
        // splits enabled.
        if (a.oparams->revsplitoff != nullptr && *a.oparams->revsplitoff != 0 &&
            (ret = db->set_flags(db, DB_REVSPLITOFF)) != 0)
            goto fail;
    }
    if ((ret = db->open(db, nullptr, a.file, a.dbname, a.type, a.open_flags, 0)) != 0)
        goto fail;
    if (r->name == nullptr && (r->name = record_name(a.file, a.dbname)) == nullptr) {
        rc = ORV_E_NOMEM;
        goto fail_rc;
    }
    register_db_stats(db, r);
    // Attaching the record is what makes the handle acceptable to the other calls here, and from
    // now on orv_db_close is responsible for freeing it.
    db->app_private = r;
    *out_db = db;
    return ORV_OK;
// Enter here when ret holds a library error, or at fail_rc when rc is already set, as it is when a
// name could not be allocated.
fail:
    rc = orv_db_status_from_bdb(ret);
fail_rc:
    // A handle must be closed even if DB->open failed, or its memory would leak.
    db->close(db, 0);
    free_name(r);
    orv_freelist_put(orv_db_db_data_freelist, r);
    return rc;
}

orv_status_t orv_db_create(const char *file, DBTYPE type, const char *dbname, DB_ENV *env,
                           const orv_db_create_params_t *params, DB **out_db)
{
    orv_db_env_data_t *e = orv_db_env_data_of(env);
    if (e == nullptr || out_db == nullptr || file == nullptr)
        return ORV_E_INVAL;
    // A record length is refused for any type but DB_QUEUE, and only the two duplicate flags are
    // let through. Both checks come before *out_db is cleared, so ORV_E_INVAL from here leaves the
    // caller's pointer as it was.
    if (params != nullptr &&
        ((params->re_len != 0 && type != DB_QUEUE) || (params->flags & ~(orv_uint32_t)(DB_DUP | DB_DUPSORT)) != 0))
        return ORV_E_INVAL;
    *out_db = nullptr;
    orv_uint64_t start = orv_db_trace_start();
    orv_timer_cc64_t t;
    orv_opstat_begin_op(&t, &e->stats.dbe_create);
    // DB_CREATE without DB_EXCL means that an existing database is opened, not reported as an
    // error. DB_THREAD lets threads share the handle.
    db_open_args a = {file, dbname, type, DB_CREATE | DB_THREAD | DB_AUTO_COMMIT, params, nullptr};
    orv_status_t rc = db_open_common(env, a, out_db);
    orv_opstat_end_op(&t, &e->stats.dbe_create, rc == ORV_OK);
    orv_db_trace_open_rec(ORV_DB_TR_CREATE, start, *out_db, file);
    return rc;
}

orv_status_t orv_db_open(const char *file, DB_ENV *env, const orv_db_open_params_t *params, DB **out_db)
{
    orv_db_env_data_t *e = orv_db_env_data_of(env);
    if (e == nullptr || out_db == nullptr || file == nullptr)
        return ORV_E_INVAL;
    *out_db = nullptr;
    orv_uint64_t start = orv_db_trace_start();
    orv_timer_cc64_t t;
    orv_opstat_begin_op(&t, &e->stats.dbe_open);
    static const orv_db_open_params_t no_params = {nullptr, nullptr, nullptr};
    // Missing parameters are replaced by an empty set, so that oparams is never null on this path
    // and db_open_common recognises it as an open.
    const orv_db_open_params_t *p = params != nullptr ? params : &no_params;
    // DB_UNKNOWN makes the library take the type from the existing database, and since DB_CREATE
    // is absent, a missing one is an error.
    db_open_args a = {file, p->dbname, DB_UNKNOWN, DB_THREAD | DB_AUTO_COMMIT, nullptr, p};
    orv_status_t rc = db_open_common(env, a, out_db);
    orv_opstat_end_op(&t, &e->stats.dbe_open, rc == ORV_OK);
    orv_db_trace_open_rec(ORV_DB_TR_OPEN, start, *out_db, file);
    return rc;
}

// Once the arguments are accepted the handle is finished, whatever status comes back. The status
// is that of DB->close alone; trouble with the statistics entry is only logged.
orv_status_t orv_db_close(DB *db, orv_uint32_t flags)
{
    orv_db_db_data_t *r = orv_db_db_data_of(db);
    orv_db_env_data_t *e = db != nullptr ? orv_db_env_data_of(db->dbenv) : nullptr;
    if (flags != 0 || r == nullptr || e == nullptr)
        return ORV_E_INVAL;
    orv_uint64_t start = orv_db_trace_start();
    orv_timer_cc64_t t;
    orv_opstat_begin_op(&t, &e->stats.dbe_close);
    // The dump needs both the open handle and the record's name, so it has to come before either
    // is released.
    if (orv_db_auto_opts.dump_stats_at_exit)
        orv_db_bdb_stat_dump(db, r->name);
    char name[ORV_DEBUG_DATA_NAME_SIZE];
    // The entry goes first, while the name can still be rebuilt from the record and the handle it
    // refers to is still valid.
    orv_status_t rc = db_stat_name(db, r->name, name);
    if (rc == ORV_OK)
        rc = orv_debug_data_deregister(name);
    // No entry under the name is acceptable, because registration at open may have failed without
    // failing the open.
    if (rc != ORV_OK && rc != ORV_E_NOT_FOUND)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_db_close: Warning: unable to deregister with debug_data. ~E\n", rc);
    free_name(r);
    db->app_private = nullptr;
    orv_freelist_put(orv_db_db_data_freelist, r);
    // The library's close runs under the environment's checkpoint_lock, so it cannot overlap other
    // code that holds the lock. The calling thread must therefore not hold it already.
    orv_mutex_lock(&e->checkpoint_lock);
    rc = orv_db_status_from_bdb(db->close(db, 0));
    orv_mutex_unlock(&e->checkpoint_lock);
    orv_opstat_end_op(&t, &e->stats.dbe_close, rc == ORV_OK);
    orv_db_trace_rec(ORV_DB_TR_CLOSE, start, db, rc, 0);
    return rc;
}

// Takes a void pointer and returns nothing, so the log is the only place where a failed close can
// show.
void db_shutdown_auto(void *db)
{
    orv_status_t rc = orv_db_close((DB *)db, 0);
    if (rc != ORV_OK)
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db_shutdown_auto: got error ~E closing db handle\n", rc);
}

// Passes no database name, so the whole file goes, with any databases inside it. A file that does
// not exist counts as success, which makes repeated removal harmless.
orv_status_t orv_db_remove(DB_ENV *env, const char *file, orv_uint32_t flags)
{
    orv_db_env_data_t *e = orv_db_env_data_of(env);
    if (flags != 0 || e == nullptr || file == nullptr)
        return ORV_E_INVAL;
    orv_uint64_t start = orv_db_trace_start();
    orv_timer_cc64_t t;
    orv_opstat_begin_op(&t, &e->stats.dbe_remove);
    DB *db = nullptr;
    int ret = db_create(&db, env, 0);
    if (ret == 0)
        ret = db->remove(db, file, nullptr, 0); /* frees the handle whatever it returns */
    orv_status_t rc = ret == ENOENT ? ORV_OK : orv_db_status_from_bdb(ret);
    orv_opstat_end_op(&t, &e->stats.dbe_remove, rc == ORV_OK);
    orv_db_trace_rec(ORV_DB_TR_REMOVE, start, e, rc, 0);
    return rc;
}

orv_status_t orv_db_sync(DB *db, orv_uint32_t flags)
{
    orv_db_db_data_t *r = orv_db_db_data_of(db);
    if (flags != 0 || r == nullptr)
        return ORV_E_INVAL;
    orv_uint64_t start = orv_db_trace_start();
    orv_timer_cc64_t t;
    orv_opstat_begin_op(&t, &r->stats.sync);
    orv_db_pr(2, 6, ORV_DB_PR_PTR_STR, (void *)db, r->name);
    orv_status_t rc = orv_db_status_from_bdb(db->sync(db, 0));
    orv_db_pr(2, 7, ORV_DB_PR_PTR_INT, (void *)db, rc);
    orv_opstat_end_op(&t, &r->stats.sync, rc == ORV_OK);
    orv_db_trace_rec(ORV_DB_TR_SYNC, start, db, rc, 0);
    return rc;
}

orv_status_t orv_db_get_type(DB *db, DBTYPE *out_type)
{
    orv_db_db_data_t *r = orv_db_db_data_of(db);
    if (r == nullptr || out_type == nullptr)
        return ORV_E_INVAL;
    orv_timer_cc64_t t;
    orv_opstat_begin_op(&t, &r->stats.get_type);
    DBTYPE type;
    orv_status_t rc = orv_db_status_from_bdb(db->get_type(db, &type));
    // The library's answer goes through the same range check as a caller's number, so *out_type is
    // written only for a type in that range.
    if (rc == ORV_OK)
        rc = orv_db_type_to_bdb(type, out_type);
    orv_opstat_end_op(&t, &r->stats.get_type, rc == ORV_OK);
    return rc;
}

/* ---- records ------------------------------------------------------------------------------- */

orv_status_t orv_db_get(DB *db, DB_TXN *txn, DBT *key, DBT *data, orv_uint32_t flags)
{
    orv_db_db_data_t *r = orv_db_db_data_of(db);
    // DB_RMW is a modifier that may accompany any accepted operation, so it is masked off for the
    // check but kept in the flags passed to the library.
    orv_uint32_t op = flags & ~(orv_uint32_t)DB_RMW;
    if (r == nullptr || (op != 0 && op != DB_CONSUME && op != DB_GET_BOTH) || orv_db_dbt_check(key) != ORV_OK ||
        orv_db_dbt_check(data) != ORV_OK || !orv_db_dbt_returns(data))
        return ORV_E_INVAL;
    return orv_db_counted(&r->stats.get, ORV_DB_TR_GET, db, (orv_uint64_t)(uintptr_t)txn, [&] {
        return orv_db_dbt_get_through(key, data, false, [&](DBT *k, DBT *d) { return db->get(db, txn, k, d, flags); });
    });
}

orv_status_t orv_db_put(DB *db, DB_TXN *txn, DBT *key, DBT *data, orv_uint32_t flags)
{
    orv_db_db_data_t *r = orv_db_db_data_of(db);
    // These are alternatives, not bits to combine: DB_APPEND | DB_NOOVERWRITE equals none of them
    // and is refused.
    if (r == nullptr || (flags != 0 && flags != DB_APPEND && flags != DB_NOOVERWRITE && flags != DB_OVERWRITE_DUP) ||
        orv_db_dbt_check(key) != ORV_OK || orv_db_dbt_check(data) != ORV_OK)
        return ORV_E_INVAL;
    // Without a transaction the put is passed to orv_db_txn_put, which calls back here with one of
    // its own. The second pass has a non-null txn, so it goes straight on and the recursion ends
    // after one level. Such a put is counted in txn_put and, once its transaction has begun, in
    // put as well.
    if (txn == nullptr && !r->no_locking) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "db: warning: orv_db_put() called with no transaction ID from ~S\n", 0);
        return orv_db_txn_put(db, key, data, DB_TXN_SYNC, flags);
    }
    return orv_db_counted(&r->stats.put, ORV_DB_TR_PUT, db, (orv_uint64_t)(uintptr_t)txn, [&] {
        DBT k, d;
        orv_db_dbt_local_put(&k, key);
        orv_db_dbt_local_put(&d, data);
        orv_status_t rc = orv_db_status_from_bdb(db->put(db, txn, &k, &d, flags));
        if (rc == ORV_OK && flags == DB_APPEND) /* the record number assigned */
            orv_db_dbt_write_back(key, &k);
        return rc;
    });
}

// Removes the key with any duplicates it has. The transaction rule is that of orv_db_put, by way
// of orv_db_txn_del.
orv_status_t orv_db_del(DB *db, DB_TXN *txn, DBT *key, orv_uint32_t flags)
{
    orv_db_db_data_t *r = orv_db_db_data_of(db);
    if (r == nullptr || flags != 0 || orv_db_dbt_check(key) != ORV_OK)
        return ORV_E_INVAL;
    if (txn == nullptr && !r->no_locking) {
        orv_log(ORV_LOG_WARNING, ORV_LOG_NONE, "db: warning: orv_db_del() called with no transaction ID from ~S\n", 0);
        return orv_db_txn_del(db, key, DB_TXN_SYNC, 0);
    }
    return orv_db_counted(&r->stats.del, ORV_DB_TR_DEL, db, (orv_uint64_t)(uintptr_t)txn, [&] {
        DBT k;
        // Only the bytes and the length are taken from the caller's key; its flags and other
        // fields do not reach the library.
        memset(&k, 0, sizeof(k));
        k.data = key->data;
        k.size = key->size;
        return orv_db_status_from_bdb(db->del(db, txn, &k, 0));
    });
}

/* A put or delete in a transaction of its own: aborted on failure,
 * committed (without DB_TXN_NOWAIT) on success. */
static orv_status_t own_txn(DB *db, orv_opstat_t *stat, orv_uint32_t txn_flags, const char *what, DBT *key, DBT *data,
                            orv_uint32_t op_flags)
{
    // A null data pointer selects the delete, so a caller meaning to put must rule out null
    // beforehand. The counter passed in covers the whole sequence, including begin and commit or
    // abort.
    orv_db_db_data_t *r = orv_db_db_data_of(db);
    orv_timer_cc64_t t;
    orv_opstat_begin_op(&t, stat);
    DB_TXN *txn = nullptr;
    orv_status_t rc = orv_db_txn_begin_db(db, nullptr, txn_flags, &txn);
    if (rc == ORV_OK) {
        rc = data != nullptr ? orv_db_put(db, txn, key, data, op_flags) : orv_db_del(db, txn, key, op_flags);
        if (rc != ORV_OK) {
            // A failed abort is logged but does not replace rc, so the caller learns why the
            // operation itself failed.
            orv_status_t arc = orv_db_txn_abort(txn);
            if (arc != ORV_OK) {
                orv_db_env_data_t *e = orv_db_env_data_of(db->dbenv);
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "db: %s (%s/%s) could not abort txn: ~E\n", what,
                        e != nullptr ? e->name : "", r->name, arc);
            }
        } else {
            // Commit refuses DB_TXN_NOWAIT, so DB_TXN_NOWAIT | DB_TXN_SYNC begins the transaction
            // and DB_TXN_SYNC commits it. A failed commit is not followed by an abort, because the
            // handle is already spent.
            rc = orv_db_txn_commit(txn, txn_flags & ~(orv_uint32_t)DB_TXN_NOWAIT);
        }
    }
    orv_opstat_end_op(&t, stat, rc == ORV_OK);
    return rc;
}

orv_status_t orv_db_txn_put(DB *db, DBT *key, DBT *data, orv_uint32_t txn_flags, orv_uint32_t put_flags)
{
    orv_db_db_data_t *r = orv_db_db_data_of(db);
    // Null data must be stopped here: own_txn would take it for a delete and remove the key.
    if (r == nullptr || data == nullptr)
        return ORV_E_INVAL;
    return own_txn(db, &r->stats.txn_put, txn_flags, "orv_db_txn_put", key, data, put_flags);
}

orv_status_t orv_db_txn_del(DB *db, DBT *key, orv_uint32_t txn_flags, orv_uint32_t del_flags)
{
    orv_db_db_data_t *r = orv_db_db_data_of(db);
    if (r == nullptr)
        return ORV_E_INVAL;
    return own_txn(db, &r->stats.txn_del, txn_flags, "orv_db_txn_del", key, nullptr, del_flags);
}

/* ---- clear --------------------------------------------------------------------------------- */

static void free_malloc_dbt(DBT *dbt)
{
    // With DB_DBT_MALLOC the library allocates a new buffer for each result and leaves freeing to
    // the caller, so the old one must go before the DBT is reused. The length freed is the size
    // the get returned. Afterwards the pointer is null, so a second call frees nothing.
    if (dbt->data != nullptr)
        orv_free(dbt->data, dbt->size, POOL);
    memset(dbt, 0, sizeof(*dbt));
    dbt->flags = DB_DBT_MALLOC;
}

// Deletes record by record under one transaction. With the caller's txn nothing is committed or
// aborted here, so after an error the caller must decide about the deletes already made; without
// one, a private transaction makes the clearing all or nothing. A null who silences the messages,
// and dbname is used only in them.
orv_status_t orv_db_clear(const char *who, DB_ENV *env, const char *dbname, DB *db, DB_TXN *txn)
{
    DB_TXN *own = nullptr;
    DBC *cursor = nullptr;
    orv_status_t rc;
    if (txn == nullptr) {
        if ((rc = orv_db_txn_begin(env, nullptr, 0, &own)) != ORV_OK) {
            if (who != nullptr)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: orv_db_clear cannot begin txn to clear db \"%s\": ~E\n", who,
                        dbname, rc);
            return rc;
        }
        txn = own;
    }
    DBT key, data;
    memset(&key, 0, sizeof(key));
    memset(&data, 0, sizeof(data));
    key.flags = data.flags = DB_DBT_MALLOC;
    if ((rc = orv_db_cursor_open(db, txn, 0, &cursor)) != ORV_OK) {
        if (who != nullptr)
            orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: orv_db_clear cannot create cursor to clear db \"%s\": ~E\n", who,
                    dbname, rc);
        cursor = nullptr;
        goto out;
    }
    // With two records, idx 1 reads with DB_FIRST and deletes, idx 2 reads with DB_NEXT and
    // deletes, and idx 3 finds nothing and finishes. An empty database finishes at idx 1.
    // Duplicates are visited and deleted one at a time.
    for (orv_uint32_t idx = 1;; idx++) {
        free_malloc_dbt(&key);
        free_malloc_dbt(&data);
        // DB_RMW takes the write lock at the read, since the record is about to be deleted;
        // upgrading a read lock later could deadlock with another thread doing the same.
        rc = orv_db_cursor_get(cursor, (idx == 1 ? DB_FIRST : DB_NEXT) | DB_RMW, &key, &data);
        if (rc == ORV_E_DB_NOTFOUND) {
            // The cursor has to be closed before its transaction is committed. It is set to null
            // even if closing failed, so that the cleanup does not close it twice.
            rc = orv_db_cursor_close(cursor);
            cursor = nullptr;
            if (rc != ORV_OK) {
                if (who != nullptr)
                    orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "%s: orv_db_clear cannot destroy cursor for db \"%s\": ~E\n",
                            who, dbname, rc);
                break;
            }
            if (own != nullptr) {
                rc = orv_db_txn_commit(own, DB_TXN_SYNC);
                // The handle is spent whether or not the commit worked, and clearing it keeps the
                // cleanup from aborting it.
                own = nullptr;
                if (rc != ORV_OK && who != nullptr)
                    orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                            "%s: orv_db_clear cannot commit txn while clearing db \"%s\": ~E\n", who, dbname, rc);
            }
            break;
        }
        if (rc != ORV_OK)
            break;
        if ((rc = orv_db_cursor_del(cursor, 0)) != ORV_OK) {
            if (who != nullptr)
                orv_log(ORV_LOG_ERR, ORV_LOG_NONE,
                        "%s: orv_db_clear cannot delete record idx ~u clearing db \"%s\": ~E\n", who, idx, dbname, rc);
            break;
        }
    }
// Reached on success and failure alike. What is still non-null is still open: the cursor is closed
// first and then the private transaction is aborted, which undoes the deletes. Their results are
// ignored so that rc keeps the first error.
out:
    free_malloc_dbt(&key);
    free_malloc_dbt(&data);
    if (cursor != nullptr)
        orv_db_cursor_close(cursor);
    if (own != nullptr)
        orv_db_txn_abort(own);
    return rc;
}

#undef POOL
