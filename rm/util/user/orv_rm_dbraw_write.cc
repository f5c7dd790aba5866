/* Writing a loaded set back: one writer per database, all 18 in one
 * transaction; and small operations on a loaded set. */
#include "common/orv_log.h"
#include "rm/common/orv_rm_common.h"
#include "rm/util/user/orv_rm_dbraw_int.h"

namespace {

const char *rec_label(const orv_rm_dbraw_desc_t *d) { return d->rec_name != nullptr ? d->rec_name : d->short_name; }

} // namespace

// Walks the chain from first and stops at the first failure. Records handled before it stay in the
// transaction, so the caller must abort to undo them. A null first does nothing and returns
// ORV_OK. Records of the database that have no entry in the chain are not touched, since nothing
// here clears the database. The id indexes the descriptor table unchecked, so it must be below
// ORV_RM_DB_ID_COUNT.
orv_status_t orv_rm_dbraw_write_db(orv_uint32_t id, const char *progname, DB *db, DB_TXN *txn, const void *first)
{
    const orv_rm_dbraw_desc_t *d = &orv_rm_dbraw_descs[id];
    for (const void *e = first; e != nullptr; e = orv_rm_dbraw_entry_next(d, e)) {
        DBT key;
        memset(&key, 0, sizeof(key));
        key.flags = DB_DBT_USERMEM;
        // A zero key_width marks the database whose keys vary in length, and the other branch then
        // reads the entry as a client address entry. No other entry type may have a zero width, or
        // the cast would read the wrong layout.
        if (d->key_width != 0) {
            key.data = orv_rm_dbraw_field(e, d->key_raw_off);
            key.size = key.ulen = d->key_width;
        } else {
            const auto *ca = (const orv_rm_dbraw_clientaddr_entry_t *)e;
            const orv_otw_t *p = ca->key_stored;
            size_t wire = 0;
            // The size call takes a cursor by address and the end of the stored bytes as its
            // limit. The key length is the size it finds in the encoding, not key_stored_len: with
            // 32 bytes stored and an encoding of 20, key.size becomes 20.
            orv_status_t st = orv_net_addr_v2_t_get_size_otw_only_internal(&p, &wire, p + ca->key_stored_len);
            if (st != ORV_OK) {
                orv_log(ORV_LOG_ERR, ORV_LOG_PRINT,
                        "%s: failed to get key size to delete database record (%s): ~E at %s:%d\n", progname,
                        d->rec_name, st, ORV_FILE_LINE);
                return st;
            }
            key.data = ca->key_stored;
            key.size = key.ulen = (u_int32_t)wire;
        }
        orv_status_t st;
        // An entry with the no-index flag stands for a record to remove: it needs its key but no
        // value, so it goes on to the next entry before the encoding. Any status of the delete
        // other than ORV_OK ends the whole write.
        if ((orv_rm_dbraw_entry_flags(d, e) & ORV_RM_DBRAW_ENTRY_F_NOINDEX) != 0) {
            st = orv_db_del(db, txn, &key, 0);
            if (st != ORV_OK) {
                d->key_line(progname, e);
                orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: failed deleting database record (%s): ~E at %s:%d\n",
                        progname, rec_label(d), st, ORV_FILE_LINE);
                return st;
            }
            continue;
        }
        orv_rm_dbraw_val_t v;
        st = orv_rm_dbraw_val_encode(id, orv_rm_dbraw_field(e, d->data_off), &v);
        if (st != ORV_OK) {
            // The value is released on this path too, so the encoder must leave v fit for release
            // even when it fails.
            orv_rm_dbraw_val_release(&v);
            d->key_line(progname, e);
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: failed marshalling database record (%s): ~E at %s:%d\n",
                    progname, rec_label(d), st, ORV_FILE_LINE);
            return st;
        }
        DBT data;
        memset(&data, 0, sizeof(data));
        data.data = (void *)v.data;
        data.size = data.ulen = (u_int32_t)v.len;
        data.flags = DB_DBT_USERMEM;
        st = orv_db_put(db, txn, &key, &data, 0);
        // The DBT points into the buffer of v, so the release has to wait until the put has
        // returned. Done before the status check, it serves success and failure alike.
        orv_rm_dbraw_val_release(&v);
        if (st != ORV_OK) {
            d->key_line(progname, e);
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: failed writing database record (%s): ~E at %s:%d\n", progname,
                    rec_label(d), st, ORV_FILE_LINE);
            return st;
        }
    }
    return ORV_OK;
}

// With a null txn the call begins its own transaction and commits or aborts it. With the caller's
// txn it does neither: after a failure some databases may already hold new records in that
// transaction, and the caller has to abort it.
orv_status_t orv_rm_dbraw_write_all(const char *progname, DB_ENV *env, orv_rm_db_handles_t *handles, DB_TXN *txn,
                                    const orv_rm_dbraw_set_t *set)
{
    DB_TXN *own = nullptr;
    orv_status_t st;
    if (txn == nullptr) {
        if ((st = orv_rm_dbraw_txn_begin(progname, env, &own)) != ORV_OK)
            return st;
        txn = own;
    }
    st = ORV_OK;
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++) {
        st = orv_rm_dbraw_write_db(id, progname, (*handles)[id], txn, set->db[id].entries);
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot write database %s: ~E at %s:%d\n", progname,
                    orv_rm_db_id_to_name(id), st, ORV_FILE_LINE);
            break;
        }
    }
    // A null own means that the transaction belongs to the caller, so success and failure both go
    // back without ending it.
    if (own == nullptr)
        return st;
    if (st == ORV_OK) {
        // DB_TXN_SYNC makes the commit flush the log before it returns. No abort follows a failed
        // commit, because Berkeley DB does not allow the handle to be used again after a commit,
        // whatever it returned.
        st = orv_db_txn_commit(own, DB_TXN_SYNC);
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot commit database txn: ~E at %s:%d\n", progname, st,
                    ORV_FILE_LINE);
        return st;
    }
    (void)orv_rm_dbraw_txn_abort(progname, own);
    return st;
}

void orv_rm_dbraw_config_entry_set_uint32(orv_rm_dbraw_config_entry_t *entry, orv_uint32_t value)
{
    // The whole field is cleared first, so that no bytes of an earlier, longer value remain behind
    // the four written here. The value is stored in host byte order: 5 on a little-endian machine
    // gives 05 00 00 00 and then zeros.
    memset(&entry->data, 0, sizeof(entry->data));
    memcpy(&entry->data, &value, sizeof(value));
}

void orv_rm_dbraw_config_entry_set_uint64(orv_rm_dbraw_config_entry_t *entry, orv_uint64_t value)
{
    memset(&entry->data, 0, sizeof(entry->data));
    memcpy(&entry->data, &value, sizeof(value));
}

namespace {

bool zombie_candidate(const orv_rm_dbraw_zombie_entry_t *z, orv_volume_id_t vol_id, orv_uint64_t data_generation)
{
    // Bit 0 of zombie_actions must be set, and the generation of death is compared inclusively:
    // for data_generation 10, an entry that died at 10 qualifies and one that died at 9 does not.
    return z->key.vol_id == vol_id && (z->data.zombie_actions & 1u) != 0 &&
           z->data.data_generation_died >= data_generation;
}

} // namespace

// Returns 0 when no entry qualifies and 1 when candidates exist but none overlap. With
// data_generation 5, candidates living over 1 to 5 and 4 to 8 give 2. The chain is walked again
// for each candidate, so the cost grows with the square of its length.
orv_uint32_t orv_rm_dbraw_zombie_overlap_max(const orv_rm_dbraw_set_t *set, orv_volume_id_t vol_id,
                                             orv_uint64_t data_generation)
{
    orv_uint32_t best = 0;
    for (auto *z = (const orv_rm_dbraw_zombie_entry_t *)set->db[ORV_RM_DB_ID_ZOMBIE].entries; z != nullptr;
         z = z->next) {
        if (!zombie_candidate(z, vol_id, data_generation))
            continue;
        orv_uint32_t n = 1;
        for (const auto *o = z->next; o != nullptr; o = o->next)
            if (zombie_candidate(o, vol_id, data_generation) &&
                orv_rm_zombie_datagen_overlap_byval(z->data.data_generation_joined, z->data.data_generation_died,
                                                    o->data.data_generation_joined, o->data.data_generation_died))
                n++;
        if (n > best)
            best = n;
    }
    return best;
}

/* The typed writers of every database. */
#define ORV_RM_DBRAW_WRITE_FUNC(name, ID)                                                                       \
    orv_status_t orv_rm_dbraw_##name##_write(const char *progname, DB_ENV *, DB *db, DB_TXN *txn,                \
                                             const orv_rm_dbraw_##name##_entry_t *first)                         \
    {                                                                                                           \
        return orv_rm_dbraw_write_db(ID, progname, db, txn, first);                                             \
    }

// Each expansion ties one entry type to its database id, so passing a chain of another type fails
// to compile. The environment argument is ignored, and no transaction is begun or ended here.
ORV_RM_DBRAW_WRITE_FUNC(hoc, ORV_RM_DB_ID_HOC)
ORV_RM_DBRAW_WRITE_FUNC(config, ORV_RM_DB_ID_CONFIG)
ORV_RM_DBRAW_WRITE_FUNC(brick, ORV_RM_DB_ID_BRICK)
ORV_RM_DBRAW_WRITE_FUNC(vsm, ORV_RM_DB_ID_VSM)
ORV_RM_DBRAW_WRITE_FUNC(snap, ORV_RM_DB_ID_SNAP)
ORV_RM_DBRAW_WRITE_FUNC(volume, ORV_RM_DB_ID_VOLUME)
ORV_RM_DBRAW_WRITE_FUNC(brickset, ORV_RM_DB_ID_BRICKSET)
ORV_RM_DBRAW_WRITE_FUNC(shelf, ORV_RM_DB_ID_SHELF)
ORV_RM_DBRAW_WRITE_FUNC(ogroup, ORV_RM_DB_ID_OGROUP)
ORV_RM_DBRAW_WRITE_FUNC(blob, ORV_RM_DB_ID_BLOB)
ORV_RM_DBRAW_WRITE_FUNC(zombie, ORV_RM_DB_ID_ZOMBIE)
ORV_RM_DBRAW_WRITE_FUNC(volpath, ORV_RM_DB_ID_VOLPATH)
ORV_RM_DBRAW_WRITE_FUNC(alias, ORV_RM_DB_ID_ALIAS)
ORV_RM_DBRAW_WRITE_FUNC(client, ORV_RM_DB_ID_CLIENT)
ORV_RM_DBRAW_WRITE_FUNC(clientaddr, ORV_RM_DB_ID_CLIENTADDR)
ORV_RM_DBRAW_WRITE_FUNC(clistatus, ORV_RM_DB_ID_CLISTATUS)
ORV_RM_DBRAW_WRITE_FUNC(userquota, ORV_RM_DB_ID_USERQUOTA)
ORV_RM_DBRAW_WRITE_FUNC(datacc, ORV_RM_DB_ID_DATACC)
