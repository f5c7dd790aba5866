/*
 * The statistics datasets: collectors that combine Berkeley DB's own
 * statistics with the wrapper's operation statistics into the fixed wire
 * forms of db/orv_db_stats.wire, the database record's printer (its
 * access-method part by kind, then the operation statistics, both under
 * the caller's prefix) and the dumps at close. Berkeley DB's 64-bit
 * counters are cut to the records' 32-bit fields.
 */
#include <cstring>

#include "common/orv_assert.h"
#include "common/orv_log.h"
#include "db/orv_db_internal.h"
#include "db/orv_db_stats_wire.h"

enum : orv_uint8_t { KIND_HASH = 0, KIND_BTREE = 1, KIND_QUEUE = 2 };

static void fill_btree(orv_db_btree_stat_t *o, const DB_BTREE_STAT *s)
{
    o->btree_version = s->bt_version;
    o->btree_metaflags = s->bt_metaflags;
    o->btree_nkeys = s->bt_nkeys;
    o->btree_ndata = s->bt_ndata;
    o->btree_pagecnt = s->bt_pagecnt;
    o->btree_pagesize = s->bt_pagesize;
    o->btree_minkey = s->bt_minkey;
    o->btree_re_len = s->bt_re_len;
    o->btree_re_pad = s->bt_re_pad;
    o->btree_levels = s->bt_levels;
    o->btree_int_pg = s->bt_int_pg;
    o->btree_leaf_pg = s->bt_leaf_pg;
    o->btree_dup_pg = s->bt_dup_pg;
    o->btree_over_pg = s->bt_over_pg;
    o->btree_empty_pg = s->bt_empty_pg;
    o->btree_free = s->bt_free;
    o->btree_int_pgfree = (orv_uint32_t)s->bt_int_pgfree;
    o->btree_leaf_pgfree = (orv_uint32_t)s->bt_leaf_pgfree;
    o->btree_dup_pgfree = (orv_uint32_t)s->bt_dup_pgfree;
    o->btree_over_pgfree = (orv_uint32_t)s->bt_over_pgfree;
}

static void fill_hash(orv_db_hash_stat_t *o, const DB_HASH_STAT *s)
{
    o->hash_version = s->hash_version;
    o->hash_metaflags = s->hash_metaflags;
    o->hash_nkeys = s->hash_nkeys;
    o->hash_ndata = s->hash_ndata;
    o->hash_pagecnt = s->hash_pagecnt;
    o->hash_pagesize = s->hash_pagesize;
    o->hash_ffactor = s->hash_ffactor;
    o->hash_buckets = s->hash_buckets;
    o->hash_free = s->hash_free;
    o->hash_bfree = (orv_uint32_t)s->hash_bfree;
    o->hash_bigpages = s->hash_bigpages;
    o->hash_big_bfree = (orv_uint32_t)s->hash_big_bfree;
    o->hash_overflows = s->hash_overflows;
    o->hash_ovfl_free = (orv_uint32_t)s->hash_ovfl_free;
    o->hash_dup = s->hash_dup;
    o->hash_dup_free = (orv_uint32_t)s->hash_dup_free;
}

static void fill_queue(orv_db_queue_stat_t *o, const DB_QUEUE_STAT *s)
{
    o->queue_version = s->qs_version;
    o->queue_metaflags = s->qs_metaflags;
    o->queue_nkeys = s->qs_nkeys;
    o->queue_ndata = s->qs_ndata;
    o->queue_pagesize = s->qs_pagesize;
    o->queue_extentsize = s->qs_extentsize;
    o->queue_pages = s->qs_pages;
    o->queue_re_len = s->qs_re_len;
    o->queue_re_pad = s->qs_re_pad;
    o->queue_pgfree = s->qs_pgfree;
    o->queue_first_recno = s->qs_first_recno;
    o->queue_cur_recno = s->qs_cur_recno;
}

static void fill_orvdb(orv_db_orvdb_stat_t *o, const orv_db_db_stats_t *s)
{
    o->put = s->put;
    o->txn_put = s->txn_put;
    o->get = s->get;
    o->del = s->del;
    o->txn_del = s->txn_del;
    o->get_type = s->get_type;
    o->sync = s->sync;
    o->cursor_new = s->cursor_new;
    o->cursor_close = s->cursor_close;
    o->cursor_del = s->cursor_del;
    o->cursor_dup = s->cursor_dup;
    o->cursor_get = s->cursor_get;
    o->cursor_put = s->cursor_put;
    o->cursor_join = s->cursor_join;
}

/* The in-memory record of a database (Berkeley DB's block released). */
static orv_status_t bdb_stat_build(DB *db, orv_db_bdb_stat_t *rec)
{
    orv_db_db_data_t *r = orv_db_db_data_of(db);
    void *stats = nullptr;
    DBTYPE type;
    int ret = db->stat(db, nullptr, &stats, 0);
    if (ret == 0)
        ret = db->get_type(db, &type);
    orv_status_t rc = orv_db_status_from_bdb(ret);
    memset(rec, 0, sizeof(*rec));
    if (rc == ORV_OK) {
        switch (type) {
        case DB_BTREE:
        case DB_RECNO:
            rec->u.type = KIND_BTREE;
            fill_btree(&rec->u.u.btree, (const DB_BTREE_STAT *)stats);
            break;
        case DB_HASH:
            rec->u.type = KIND_HASH;
            fill_hash(&rec->u.u.hash, (const DB_HASH_STAT *)stats);
            break;
        case DB_QUEUE:
            rec->u.type = KIND_QUEUE;
            fill_queue(&rec->u.u.queue, (const DB_QUEUE_STAT *)stats);
            break;
        default: rc = ORV_E_DB_BAD_TYPE; break;
        }
        if (r != nullptr)
            fill_orvdb(&rec->orvdb, &r->stats);
    }
    if (stats != nullptr)
        orv_db_free(stats);
    return rc;
}

orv_status_t orv_db_bdb_stat_collect(void *db, void *otw)
{
    if (db == nullptr || otw == nullptr)
        return ORV_E_INVAL;
    orv_db_bdb_stat_t rec;
    orv_status_t rc = bdb_stat_build((DB *)db, &rec);
    if (rc != ORV_OK)
        return rc;
    memset(otw, 0, sizeof(orv_db_bdb_stat_t_otw_t));
    return orv_db_bdb_stat_t_marshall(&rec, (orv_otw_t *)otw);
}

static void fill_mpool(orv_db_mpool_stat_t *o, const DB_MPOOL_STAT *s)
{
    o->mp_gbytes = s->st_gbytes;
    o->mp_bytes = s->st_bytes;
    o->mp_ncache = s->st_ncache;
    o->mp_max_ncache = s->st_max_ncache;
    o->mp_mmapsize = s->st_mmapsize;
    o->mp_maxopenfd = s->st_maxopenfd;
    o->mp_maxwrite = s->st_maxwrite;
    o->mp_maxwrite_sleep = s->st_maxwrite_sleep;
    o->mp_pages = s->st_pages;
    o->mp_map = s->st_map;
    o->mp_cache_hit = s->st_cache_hit;
    o->mp_cache_miss = s->st_cache_miss;
    o->mp_page_create = s->st_page_create;
    o->mp_page_in = s->st_page_in;
    o->mp_page_out = s->st_page_out;
    o->mp_ro_evict = s->st_ro_evict;
    o->mp_rw_evict = s->st_rw_evict;
    o->mp_page_trickle = s->st_page_trickle;
    o->mp_page_clean = s->st_page_clean;
    o->mp_page_dirty = s->st_page_dirty;
    o->mp_hash_buckets = s->st_hash_buckets;
    o->mp_pagesize = s->st_pagesize;
    o->mp_hash_searches = s->st_hash_searches;
    o->mp_hash_longest = s->st_hash_longest;
    o->mp_hash_examined = s->st_hash_examined;
    o->mp_hash_nowait = s->st_hash_nowait;
    o->mp_hash_wait = s->st_hash_wait;
    o->mp_hash_max_nowait = s->st_hash_max_nowait;
    o->mp_hash_max_wait = s->st_hash_max_wait;
    o->mp_region_nowait = s->st_region_nowait;
    o->mp_region_wait = s->st_region_wait;
    o->mp_mvcc_frozen = s->st_mvcc_frozen;
    o->mp_mvcc_thawed = s->st_mvcc_thawed;
    o->mp_mvcc_freed = s->st_mvcc_freed;
    o->mp_alloc = s->st_alloc;
    o->mp_alloc_buckets = s->st_alloc_buckets;
    o->mp_alloc_max_buckets = s->st_alloc_max_buckets;
    o->mp_alloc_pages = s->st_alloc_pages;
    o->mp_alloc_max_pages = s->st_alloc_max_pages;
    o->mp_io_wait = s->st_io_wait;
    o->mp_sync_interrupted = s->st_sync_interrupted;
    o->mp_regsize = s->st_regsize;
}

static void fill_mpool_file(orv_db_mpool_fstat_t *o, const DB_MPOOL_FSTAT *s)
{
    o->mpf_pagesize = s->st_pagesize;
    o->mpf_map = s->st_map;
    o->mpf_cache_hit = s->st_cache_hit;
    o->mpf_cache_miss = s->st_cache_miss;
    o->mpf_page_create = s->st_page_create;
    o->mpf_page_in = s->st_page_in;
    o->mpf_page_out = s->st_page_out;
}

static void fill_lock(orv_db_lock_stat_t *o, const DB_LOCK_STAT *s)
{
    o->lk_id = s->st_id;
    o->lk_nmodes = s->st_nmodes;
    o->lk_maxlocks = s->st_maxlocks;
    o->lk_maxlockers = s->st_maxlockers;
    o->lk_maxobjects = s->st_maxobjects;
    o->lk_nlocks = s->st_nlocks;
    o->lk_maxnlocks = s->st_maxnlocks;
    o->lk_nlockers = s->st_nlockers;
    o->lk_maxnlockers = s->st_maxnlockers;
    o->lk_nobjects = s->st_nobjects;
    o->lk_maxnobjects = s->st_maxnobjects;
    o->lk_nrequests = (orv_uint32_t)s->st_nrequests;
    o->lk_nreleases = (orv_uint32_t)s->st_nreleases;
    o->lk_lock_nowait = (orv_uint32_t)s->st_lock_nowait;
    o->lk_lock_wait = (orv_uint32_t)s->st_lock_wait;
    o->lk_ndeadlocks = (orv_uint32_t)s->st_ndeadlocks;
    o->lk_regsize = (orv_uint32_t)s->st_regsize;
    o->lk_region_wait = (orv_uint32_t)s->st_region_wait;
    o->lk_region_nowait = (orv_uint32_t)s->st_region_nowait;
}

static void fill_env_ops(orv_db_env_stat_t *o, const orv_db_env_stats_t *s)
{
    o->dbe_create = s->dbe_create;
    o->dbe_remove = s->dbe_remove;
    o->dbe_open = s->dbe_open;
    o->dbe_close = s->dbe_close;
    o->dbe_txn_begin = s->dbe_txn_begin;
    o->dbe_txn_commit = s->dbe_txn_commit;
    o->dbe_txn_abort = s->dbe_txn_abort;
    o->dbe_txn_checkpoint = s->dbe_txn_checkpoint;
    o->dbe_txn_prepare = s->dbe_txn_prepare;
    o->dbe_log_archive = s->dbe_log_archive;
    o->dbe_check_deadlock = s->dbe_check_deadlock;
    o->dbe_log_clean = s->dbe_log_clean;
}

orv_status_t orv_db_env_stat_collect(void *env_arg, void *otw)
{
    DB_ENV *env = (DB_ENV *)env_arg;
    orv_db_env_data_t *d = orv_db_env_data_of(env);
    if (d == nullptr || otw == nullptr)
        return ORV_E_NOT_FOUND;
    orv_db_env_stat_t rec;
    memset(&rec, 0, sizeof(rec));
    DB_MPOOL_STAT *cache = nullptr;
    DB_MPOOL_FSTAT **files = nullptr;
    DB_LOCK_STAT *locks = nullptr;
    int ret = env->memp_stat(env, &cache, &files, 0);
    if (ret == 0 && !d->no_locking)
        ret = env->lock_stat(env, &locks, 0);
    orv_status_t rc = orv_db_status_from_bdb(ret);
    if (rc == ORV_OK) {
        fill_mpool(&rec.memp, cache);
        if (files != nullptr && files[0] != nullptr)
            fill_mpool_file(&rec.mempf, files[0]);
        if (locks != nullptr)
            fill_lock(&rec.lock, locks);
        fill_env_ops(&rec, &d->stats);
        orv_db_env_stat_t_marshall(&rec, (orv_otw_t *)otw);
    }
    if (cache != nullptr)
        orv_db_free(cache);
    if (files != nullptr)
        orv_db_free(files);
    if (locks != nullptr)
        orv_db_free(locks);
    return rc;
}

void orv_db_bdb_stat_t_log(orv_log_prio_t priority, int flags, const char *prefix, const orv_db_bdb_stat_t *data)
{
    switch (data->u.type) {
    case KIND_BTREE: orv_db_btree_stat_t_log(priority, flags, prefix, &data->u.u.btree); break;
    case KIND_HASH: orv_db_hash_stat_t_log(priority, flags, prefix, &data->u.u.hash); break;
    case KIND_QUEUE: orv_db_queue_stat_t_log(priority, flags, prefix, &data->u.u.queue); break;
    default: orv_panic("orv_db_bdb_stat_t_log: Unknown BDB file statistics\n");
    }
    orv_db_orvdb_stat_t_log(priority, flags, prefix, &data->orvdb);
}

void orv_db_bdb_stat_dump(DB *db, const char *prefix)
{
    orv_db_bdb_stat_t_otw_t otw;
    orv_db_bdb_stat_t rec;
    orv_status_t rc = orv_db_bdb_stat_collect(db, otw);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_db_close: Warning: unable to collect stats. ~E\n", rc);
        return;
    }
    if ((rc = orv_db_bdb_stat_t_unmarshall(otw, &rec)) != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_db_close: Warning: unable to unmarshall stats. ~E\n", rc);
        return;
    }
    orv_db_bdb_stat_t_log(ORV_LOG_ALERT, ORV_LOG_PRINT, prefix, &rec);
}

void orv_db_env_stat_dump(DB_ENV *env, const char *prefix)
{
    orv_db_env_stat_t_otw_t otw;
    orv_db_env_stat_t rec;
    orv_mutex_lock(&orv_db_env_stat_lock);
    orv_status_t rc = orv_db_env_stat_collect(env, otw);
    orv_mutex_unlock(&orv_db_env_stat_lock);
    if (rc != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_NONE, "orv_db_envclose: Warning: unable to collect stats. ~E\n", rc);
        return;
    }
    orv_db_env_stat_t_unmarshall(otw, &rec);
    orv_db_env_stat_t_log(ORV_LOG_ALERT, ORV_LOG_PRINT, prefix, &rec);
}
