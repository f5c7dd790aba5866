/*
 * Cursors and transactions. Cursors count in their database's record
 * (found through DBC->dbp); a transaction begun here keeps its
 * environment handle in DB_TXN's api_internal, which only Berkeley DB's
 * C++ interface would use, so that commit and abort can count in the
 * environment's record and the commit can ask for the threshold
 * checkpoint.
 */
#include <cerrno>
#include <cstring>

#include "common/orv_log.h"
#include "db/orv_db_dbt.h"
#include "db/orv_db_internal.h"

// Wraps Berkeley DB's cursor and transaction calls. Bad arguments are answered with ORV_E_INVAL
// before the library is touched; otherwise the call is made and its result turned into an
// orv_status_t, which, except when reading a transaction id, is also counted and traced. Cursor
// calls find their counters through the cursor's database handle, so that database must stay open
// while its cursors are in use; a null cursor yields a null record, which the callers reject.
// Commit and abort instead read back the environment handle that begin stored in the transaction,
// and must do so before the library call ends it.
static orv_db_db_data_t *cursor_record(const DBC *cursor)
{
    return cursor != nullptr ? orv_db_db_data_of(cursor->dbp) : nullptr;
}

// Takes the operation alone, with DB_RMW already masked off: the switch compares whole values, so
// DB_NEXT | DB_RMW would match no case and be refused.
static bool cursor_get_op_allowed(orv_uint32_t op)
{
    switch (op) {
    case 0:
    case DB_CURRENT:
    case DB_FIRST:
    case DB_GET_BOTH:
    case DB_GET_BOTH_RANGE:
    case DB_GET_RECNO:
    case DB_JOIN_ITEM:
    case DB_LAST:
    case DB_NEXT:
    case DB_NEXT_DUP:
    case DB_NEXT_NODUP:
    case DB_PREV:
    case DB_PREV_DUP:
    case DB_PREV_NODUP:
    case DB_SET:
    case DB_SET_RANGE:
    case DB_SET_RECNO: return true;
    default: return false;
    }
}

orv_status_t orv_db_cursor_open(DB *db, DB_TXN *txn, orv_uint32_t flags, DBC **out_cursor)
{
    orv_db_db_data_t *r = orv_db_db_data_of(db);
    // The flags are compared for equality, so DB_WRITECURSOR is accepted only on its own. A null
    // transaction is allowed and handed on to the library.
    if (r == nullptr || out_cursor == nullptr || (flags != 0 && flags != DB_WRITECURSOR))
        return ORV_E_INVAL;
    *out_cursor = nullptr;
    return orv_db_counted(&r->stats.cursor_new, ORV_DB_TR_CURS_NEW, out_cursor, (orv_uint64_t)(uintptr_t)txn,
                          [&] { return orv_db_status_from_bdb(db->cursor(db, txn, out_cursor, flags)); });
}

orv_status_t orv_db_cursor_get(DBC *cursor, orv_uint32_t flags, DBT *key, DBT *data)
{
    orv_db_db_data_t *r = cursor_record(cursor);
    orv_uint32_t op = flags & DB_OPFLAGS_MASK;
    // Three things are checked on the flags and DBTs: the operation is on the list, no bit lies
    // outside the operation mask and DB_RMW, and the data DBT can carry a result back. Operation 0
    // also needs a key DBT that can return a value; for the other operations the key only has to
    // pass the general check.
    if (r == nullptr || !cursor_get_op_allowed(op) || (flags & ~(orv_uint32_t)(DB_OPFLAGS_MASK | DB_RMW)) != 0 ||
        orv_db_dbt_check(key) != ORV_OK || orv_db_dbt_check(data) != ORV_OK || !orv_db_dbt_returns(data) ||
        (op == 0 && !orv_db_dbt_returns(key)))
        return ORV_E_INVAL;
    return orv_db_counted(&r->stats.cursor_get, ORV_DB_TR_CURS_GET, cursor, 0, [&] {
        // The caller's full flags go to the library, not the masked op, so that DB_RMW still takes
        // effect.
        return orv_db_dbt_get_through(key, data, true, [&](DBT *k, DBT *d) { return cursor->get(cursor, k, d, flags); });
    });
}

// Replaces the data of the record the cursor stands on; no other kind of cursor put is accepted.
// The key may be null, but one that is given must still pass the DBT check.
orv_status_t orv_db_cursor_put(DBC *cursor, orv_uint32_t flags, DBT *key, DBT *data)
{
    orv_db_db_data_t *r = cursor_record(cursor);
    if (r == nullptr || flags != DB_CURRENT || (key != nullptr && orv_db_dbt_check(key) != ORV_OK) ||
        orv_db_dbt_check(data) != ORV_OK)
        return ORV_E_INVAL;
    return orv_db_counted(&r->stats.cursor_put, ORV_DB_TR_CURS_PUT, cursor, 0, [&] {
        DBT k, d;
        // Without a caller's key, k stays uninitialised, which is why the call below passes a null
        // pointer instead of its address.
        if (key != nullptr)
            orv_db_dbt_local_put(&k, key);
        orv_db_dbt_local_put(&d, data);
        return orv_db_status_from_bdb(cursor->put(cursor, key != nullptr ? &k : nullptr, &d, DB_CURRENT));
    });
}

// Deletes the record under the cursor but leaves the cursor open at that position, which
// orv_db_clear relies on when it steps on with DB_NEXT.
orv_status_t orv_db_cursor_del(DBC *cursor, orv_uint32_t flags)
{
    orv_db_db_data_t *r = cursor_record(cursor);
    if (r == nullptr || flags != 0)
        return ORV_E_INVAL;
    return orv_db_counted(&r->stats.cursor_del, ORV_DB_TR_CURS_DEL, cursor, 0,
                          [&] { return orv_db_status_from_bdb(cursor->del(cursor, 0)); });
}

// With DB_POSITION the new cursor starts at the old one's position; with 0 it starts unpositioned.
// Either way it must be closed separately.
orv_status_t orv_db_cursor_dup(DBC *cursor, orv_uint32_t flags, DBC **out_cursor)
{
    orv_db_db_data_t *r = cursor_record(cursor);
    if (r == nullptr || out_cursor == nullptr || (flags != 0 && flags != DB_POSITION))
        return ORV_E_INVAL;
    // Timing and tracing are written out here because the trace record carries the new cursor's
    // address, which is known only after the library call.
    orv_uint64_t start = orv_db_trace_start();
    orv_timer_cc64_t t;
    orv_opstat_begin_op(&t, &r->stats.cursor_dup);
    *out_cursor = nullptr;
    orv_status_t rc = orv_db_status_from_bdb(cursor->dup(cursor, out_cursor, flags));
    orv_opstat_end_op(&t, &r->stats.cursor_dup, rc == ORV_OK);
    orv_db_trace_rec(ORV_DB_TR_CURS_DUP, start, cursor, rc, (orv_uint64_t)(uintptr_t)*out_cursor);
    return rc;
}

// The counter lives in the database's record, not in the cursor, so it can still be updated once
// the cursor is gone. The handle must not be used again, whatever status comes back.
orv_status_t orv_db_cursor_close(DBC *cursor)
{
    orv_db_db_data_t *r = cursor_record(cursor);
    if (r == nullptr)
        return ORV_E_INVAL;
    return orv_db_counted(&r->stats.cursor_close, ORV_DB_TR_CURS_CLOSE, cursor, 0,
                          [&] { return orv_db_status_from_bdb(cursor->close(cursor)); });
}

orv_status_t orv_db_join(DB *db, DBC **cursor_list, orv_uint32_t flags, DBC **out_cursor)
{
    orv_db_db_data_t *r = orv_db_db_data_of(db);
    // The list is an array of cursors ended by a null pointer. Only the array pointer itself is
    // checked here, so the terminator is the caller's duty.
    if (r == nullptr || cursor_list == nullptr || out_cursor == nullptr || (flags != 0 && flags != DB_JOIN_NOSORT))
        return ORV_E_INVAL;
    *out_cursor = nullptr;
    return orv_db_counted(&r->stats.cursor_join, ORV_DB_TR_CURS_JOIN, nullptr, (orv_uint64_t)(uintptr_t)db,
                          [&] { return orv_db_status_from_bdb(db->join(db, cursor_list, out_cursor, flags)); });
}

/* ---- transactions ------------------------------------------------------------------------- */

orv_status_t orv_db_txn_begin(DB_ENV *env, DB_TXN *parent, orv_uint32_t flags, DB_TXN **out_txn)
{
    orv_db_env_data_t *e = orv_db_env_data_of(env);
    // A transaction can begin only in an environment that has a record. The three permitted flags
    // may be combined, unlike the cursor flags above; the parent may be null for a top-level
    // transaction.
    if (e == nullptr || out_txn == nullptr ||
        (flags & ~(orv_uint32_t)(DB_TXN_NOSYNC | DB_TXN_SYNC | DB_TXN_NOWAIT)) != 0)
        return ORV_E_INVAL;
    orv_uint64_t start = orv_db_trace_start();
    orv_timer_cc64_t t;
    orv_opstat_begin_op(&t, &e->stats.dbe_txn_begin);
    *out_txn = nullptr;
    int ret = env->txn_begin(env, parent, out_txn, flags);
    // The library reports ENOMEM when no more transactions can be active, so here it gets its own
    // status instead of the general translation.
    orv_status_t rc = ret == ENOMEM ? ORV_E_DB_TXN_MAX : orv_db_status_from_bdb(ret);
    // The handle exists only after success, so the environment is stored only then.
    if (rc == ORV_OK)
        (*out_txn)->api_internal = env;
    orv_opstat_end_op(&t, &e->stats.dbe_txn_begin, rc == ORV_OK);
    orv_db_trace_rec(ORV_DB_TR_TXN_BEGIN, start, env, rc, (orv_uint64_t)(uintptr_t)*out_txn);
    return rc;
}

orv_status_t orv_db_txn_begin_db(DB *db, DB_TXN *parent, orv_uint32_t flags, DB_TXN **out_txn)
{
    if (db == nullptr)
        return ORV_E_INVAL;
    return orv_db_txn_begin(db->dbenv, parent, flags, out_txn);
}

static DB_ENV *txn_env(const DB_TXN *txn) { return (DB_ENV *)txn->api_internal; }

// Ends the transaction whether or not an environment record is found; without one, the counting
// and the checkpoint are skipped. DB_TXN_NOWAIT is valid for begin but refused here, so callers
// reusing their begin flags must mask it off.
orv_status_t orv_db_txn_commit(DB_TXN *txn, orv_uint32_t flags)
{
    if (txn == nullptr || (flags & ~(orv_uint32_t)(DB_TXN_NOSYNC | DB_TXN_SYNC)) != 0)
        return ORV_E_INVAL;
    // This has to be read before the commit, because the library may free the transaction handle
    // even when commit fails. Afterwards only the pointer's value is used, for the trace.
    DB_ENV *env = txn_env(txn);
    orv_db_env_data_t *e = orv_db_env_data_of(env);
    orv_uint64_t start = orv_db_trace_start();
    orv_timer_cc64_t t;
    if (e != nullptr)
        orv_opstat_begin_op(&t, &e->stats.dbe_txn_commit);
    orv_status_t rc = orv_db_status_from_bdb(txn->commit(txn, flags));
    if (e != nullptr)
        orv_opstat_end_op(&t, &e->stats.dbe_txn_commit, rc == ORV_OK);
    orv_db_trace_rec(ORV_DB_TR_TXN_COMMIT, start, nullptr, rc, (orv_uint64_t)(uintptr_t)txn);
    // A threshold of 0 turns this off. The checkpoint is requested even after a failed commit, but
    // its status is returned only if the commit succeeded. A commit that returned ORV_OK followed
    // by a failed checkpoint therefore reports the checkpoint's error, although the transaction is
    // committed.
    if (e != nullptr && orv_db_auto_opts.ckpt_threshold_kbytes != 0) {
        orv_status_t crc = orv_db_txn_checkpoint(env, orv_db_auto_opts.ckpt_threshold_kbytes, 0, 0);
        if (rc == ORV_OK)
            rc = crc;
    }
    return rc;
}

orv_status_t orv_db_txn_abort(DB_TXN *txn)
{
    if (txn == nullptr)
        return ORV_E_INVAL;
    // As in commit, the environment is looked up before the handle is given up to the library.
    orv_db_env_data_t *e = orv_db_env_data_of(txn_env(txn));
    orv_uint64_t start = orv_db_trace_start();
    orv_timer_cc64_t t;
    if (e != nullptr)
        orv_opstat_begin_op(&t, &e->stats.dbe_txn_abort);
    orv_status_t rc = orv_db_status_from_bdb(txn->abort(txn));
    if (e != nullptr)
        orv_opstat_end_op(&t, &e->stats.dbe_txn_abort, rc == ORV_OK);
    orv_db_trace_rec(ORV_DB_TR_TXN_ABORT, start, nullptr, rc, (orv_uint64_t)(uintptr_t)txn);
    return rc;
}

orv_status_t orv_db_txn_id(DB_TXN *txn, orv_uint32_t *out_id)
{
    if (txn == nullptr || out_id == nullptr)
        return ORV_E_INVAL;
    *out_id = txn->id(txn);
    return ORV_OK;
}
