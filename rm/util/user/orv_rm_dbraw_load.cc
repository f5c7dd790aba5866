/* Loading the 18 databases into a set: one cursor walk per database,
 * every stored key checked, key and record converted into a new entry
 * appended to the database's list. */
#include "common/orv_assert.h"
#include "common/orv_codec.h"
#include "common/orv_error.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "rm/util/user/orv_rm_dbraw_int.h"

namespace {

// Turns stored databases into linked lists of entries in memory and frees them again.
// orv_rm_dbraw_read_all loads every database under one transaction through orv_rm_dbraw_load_db,
// which walks a cursor and hands each key and value to convert. orv_rm_dbraw_decode_entry sends a
// single pair from caller memory through the same convert, so both routes give the same kind of
// entry. Entries start zeroed, so free_owned can also clean up one that was only partly filled. A
// load yields a whole list or none: on failure the entries gathered so far are freed.
void release_malloced(DBT *dbt)
{
    // A DB_DBT_USERMEM buffer lies inside an entry or on the stack and must not be freed here;
    // only blocks the read allocated are. Clearing the pointer makes a second call harmless.
    if ((dbt->flags & DB_DBT_MALLOC) != 0 && dbt->data != nullptr)
        orv_free(dbt->data, dbt->size, ORV_MEM_POOL_ID__ORV_MAIN);
    dbt->data = nullptr;
}

// Frees what the entry points to, not the entry itself. It also runs on entries whose conversion
// failed, so rec_free must accept a zeroed record.
void free_owned(const orv_rm_dbraw_desc_t *d, void *entry)
{
    void *rec = orv_rm_dbraw_field(entry, d->data_off);
    if (d->value_kind == ORV_RM_DBRAW_VALUE_RAW) {
        auto *raw = (orv_rm_dbraw_raw_value_t *)rec;
        if (raw->data != nullptr)
            orv_free(raw->data, raw->len, ORV_MEM_POOL_ID__ORV_MAIN);
    } else if (d->rec_free != nullptr) {
        d->rec_free(rec);
    }
    if (d->key_width == 0) {
        auto *ca = (orv_rm_dbraw_clientaddr_entry_t *)entry;
        orv_net_addr_t_free(&ca->key);
        if (ca->key_stored != nullptr)
            orv_free(ca->key_stored, ca->key_stored_len, ORV_MEM_POOL_ID__ORV_MAIN);
    }
}

// The place is passed in because ORV_FILE_LINE expands where it is written; taken in here, each
// failure would be logged with the same line.
void log_unmarshall(const char *progname, const char *what, const char *name, orv_status_t st, const char *file,
                    int line)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: failed unmarshalling database %s (%s): ~E at %s:%d\n", progname, what,
            name, st, file, line);
}

void log_bad_key_size(const char *progname, size_t got, size_t expected, orv_status_t st, const char *file, int line)
{
    orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: bad key size: got ~u expected ~u: ~E at %s:%d\n", progname,
            (unsigned)got, (unsigned)expected, st, file, line);
}

/* Key and value of one read into the entry; logs its own failures. A
 * clientaddr key block is the entry's once taken over. */
orv_status_t convert(const orv_rm_dbraw_desc_t *d, const char *progname, void *entry, DBT *key, const DBT *data,
                     const orv_uint8_t *vbuf)
{
    void *rec = orv_rm_dbraw_field(entry, d->data_off);
    orv_status_t st;
    if (d->key_width != 0) {
        // The stored key bytes already lie in the entry at key_raw_off; the native key is written
        // at the entry's start, so it has to be the first field of fixed-key entries.
        st = d->key_read((const orv_uint8_t *)orv_rm_dbraw_field(entry, d->key_raw_off), entry);
        if (st != ORV_OK) {
            d->key_line(progname, entry);
            log_unmarshall(progname, "key", d->rec_name, st, ORV_FILE_LINE);
            return st;
        }
    } else {
        auto *ca = (orv_rm_dbraw_clientaddr_entry_t *)entry;
        const orv_otw_t *p = (const orv_otw_t *)key->data;
        void *block = nullptr;
        size_t block_size = 0;
        st = _orv_net_addr_t_unmarshall_buf(&p, p + key->size, &ca->key, &block, &block_size, ORV_FILE_LINE);
        if (st != ORV_OK) {
            d->key_line(progname, &ca->key);
            log_unmarshall(progname, "key", d->rec_name, st, ORV_FILE_LINE);
            return st;
        }
        /* The writer stores under the address's own bytes, as the writer
         * measures them: a key longer than that would come back as a
         * second record of the address. */
        const orv_otw_t *q = p;
        size_t wire = 0;
        if (orv_net_addr_v2_t_get_size_otw_only_internal(&q, &wire, p + key->size) != ORV_OK || wire != key->size) {
            st = ORV_E_RM_UTIL_DB_DAMAGED;
            log_bad_key_size(progname, key->size, wire, st, ORV_FILE_LINE);
            return st;
        }
        // From here the entry owns the key block. Clearing key->data tells the caller, which frees
        // the block only while that pointer is set; without it the block would be freed twice.
        // key_stored_len is kept because free_owned passes it to orv_free.
        ca->key_block_size = block_size;
        ca->key_stored = (orv_uint8_t *)key->data;
        ca->key_stored_len = key->size;
        key->data = nullptr;
    }
    switch (d->value_kind) {
    case ORV_RM_DBRAW_VALUE_RAW: {
        auto *raw = (orv_rm_dbraw_raw_value_t *)rec;
        // An empty value is a valid record: data stays null with length 0.
        if (data->size != 0) {
            raw->data = (orv_uint8_t *)orv_malloc(data->size, ORV_MEM_POOL_ID__ORV_MAIN);
            if (raw->data == nullptr)
                return ORV_E_NOMEM;
            memcpy(raw->data, data->data, data->size);
        }
        raw->len = data->size;
        return ORV_OK;
    }
    case ORV_RM_DBRAW_VALUE_COPY:
        // No length is checked here. Both callers have already required the value to be exactly
        // value_width bytes and put it in vbuf.
        memcpy(rec, vbuf, d->value_width);
        return ORV_OK;
    case ORV_RM_DBRAW_VALUE_FIXED:
        st = d->codec->unmarshall(vbuf, rec);
        break;
    case ORV_RM_DBRAW_VALUE_ALLOC: {
        const orv_otw_t *p = (const orv_otw_t *)data->data;
        void *block = nullptr;
        size_t block_size = 0;
        st = orv_codec_decode(d->codec, p, p + data->size, rec, &block, &block_size, nullptr);
        // Back to all zeroes, so that free_owned, run by orv_rm_dbraw_decode_entry after a
        // failure, gives rec_free nothing half decoded.
        if (st != ORV_OK)
            memset(rec, 0, d->codec->mem_size);
        break;
    }
    }
    // Only FIXED and ALLOC values get this far, so their rows need key_line and rec_name. The rows
    // with a null rec_name, hoc and blob, are RAW and have returned above.
    if (st != ORV_OK) {
        d->key_line(progname, entry);
        log_unmarshall(progname, "record", d->rec_name, st, ORV_FILE_LINE);
    }
    return st;
}

} // namespace

orv_status_t orv_rm_dbraw_load_db(orv_uint32_t id, const char *progname, DB *db, DB_TXN *txn, void **list)
{
    // The id is used as a table index unchecked; the callers in this file pass a constant or a
    // loop counter below ORV_RM_DB_ID_COUNT.
    const orv_rm_dbraw_desc_t *d = &orv_rm_dbraw_descs[id];
    *list = nullptr;
    DBC *cursor = nullptr;
    orv_status_t st = orv_db_cursor_open(db, txn, 0, &cursor);
    if (st != ORV_OK) {
        if (d->key_width == 0)
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: failed creating cursor: ~E at line %d\n", progname, st,
                    __LINE__);
        else
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: failed creating cursor: ~E at %s:%d\n", progname, st,
                    ORV_FILE_LINE);
        return st;
    }
    void *lh = nullptr, *tail = nullptr, *entry = nullptr;
    DBT key, data;
    memset(&key, 0, sizeof(key));
    memset(&data, 0, sizeof(data));
    orv_uint8_t vbuf[ORV_RM_DBRAW_VALUE_MAX];
    orv_uint32_t op = DB_FIRST;
    for (;;) {
        // The entry is made before the read because a fixed-width key is read straight into it.
        // One is therefore left over at the end: three records take four allocations, and the
        // fourth entry is freed after the loop.
        entry = orv_malloc_zero(d->entry_size, ORV_MEM_POOL_ID__ORV_MAIN);
        if (entry == nullptr) {
            st = ORV_E_NOMEM;
            if (d->value_kind != ORV_RM_DBRAW_VALUE_RAW)
                orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: failed allocating ~u bytes at %s:%d\n", progname,
                        (unsigned)d->entry_size, ORV_FILE_LINE);
            break;
        }
        // Blocks from the previous round go before the memset wipes their pointers, or they would
        // leak. convert has copied or decoded the value by now, and a clientaddr key it took over
        // is already null here.
        release_malloced(&key);
        release_malloced(&data);
        memset(&key, 0, sizeof(key));
        memset(&data, 0, sizeof(data));
        if (d->key_width != 0) {
            key.data = orv_rm_dbraw_field(entry, d->key_raw_off);
            // ulen is the room the read may fill. A longer stored key makes the read itself fail;
            // a shorter one succeeds with a smaller size and is caught by the check after the
            // read.
            key.ulen = key.size = d->key_width;
            key.flags = DB_DBT_USERMEM;
        } else {
            key.flags = DB_DBT_MALLOC;
        }
        // Fixed-width values all share vbuf, so no row's value_width may exceed
        // ORV_RM_DBRAW_VALUE_MAX. The other kinds have no known length and let the read allocate.
        if (d->value_width != 0) {
            data.data = vbuf;
            data.ulen = data.size = d->value_width;
            data.flags = DB_DBT_USERMEM;
        } else {
            data.flags = DB_DBT_MALLOC;
        }
        // DB_RMW makes the read take write locks, so the records stay locked against other
        // transactions until txn ends.
        st = orv_db_cursor_get(cursor, op | DB_RMW, &key, &data);
        op = DB_NEXT;
        // The normal end of the walk. An empty database gets here on the first read and returns
        // ORV_OK with a null list.
        if (st == ORV_E_DB_NOTFOUND) {
            st = ORV_OK;
            break;
        }
        if (st != ORV_OK) {
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: failed reading database: ~E at %s:%d\n", progname, st,
                    ORV_FILE_LINE);
            break;
        }
        if (d->key_width != 0 && key.size != d->key_width) {
            st = ORV_E_RM_UTIL_DB_DAMAGED;
            log_bad_key_size(progname, key.size, d->key_width, st, ORV_FILE_LINE);
            break;
        }
        /* A shorter value would leave the rest of the buffer unread. */
        if (d->value_width != 0 && data.size != d->value_width) {
            st = ORV_E_RM_UTIL_DB_DAMAGED;
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: bad value size: got ~u expected ~u: ~E at %s:%d\n", progname,
                    (unsigned)data.size, (unsigned)d->value_width, st, ORV_FILE_LINE);
            break;
        }
        if ((st = convert(d, progname, entry, &key, &data, vbuf)) != ORV_OK)
            break;
        // Appending at the tail keeps the list in cursor order.
        if (tail != nullptr) {
            ORV_ASSERT(lh != ((void *)0));
            orv_rm_dbraw_entry_set_next(d, tail, entry);
        } else {
            ORV_ASSERT(lh == ((void *)0));
            lh = entry;
        }
        tail = entry;
        // The list owns the entry now; whatever is still in entry after the loop was never linked
        // and is freed on its own.
        entry = nullptr;
    }
    release_malloced(&key);
    release_malloced(&data);
    if (entry != nullptr) {
        // Only a clientaddr entry can own memory at this point, its key. In the other databases a
        // failed conversion leaves no raw buffer and a cleared record.
        if (d->key_width == 0)
            free_owned(d, entry);
        orv_free(entry, d->entry_size, ORV_MEM_POOL_ID__ORV_MAIN);
    }
    // The cursor is closed on failures too, since it has to be gone before its transaction ends. A
    // close failure becomes the result only if nothing failed earlier, and then even a complete
    // list is freed.
    orv_status_t cst = orv_db_cursor_close(cursor);
    if (cst != ORV_OK) {
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: failed cursor_close: ~E at %s:%d\n", progname, cst, ORV_FILE_LINE);
        if (st == ORV_OK)
            st = cst;
    }
    if (st == ORV_OK)
        *list = lh;
    else
        orv_rm_dbraw_list_free_db(id, lh);
    return st;
}

// Builds one entry from a key and value in caller memory, which is copied or decoded and not kept.
// The entry's next is null, so orv_rm_dbraw_list_free_db with the same id frees just this entry.
orv_status_t orv_rm_dbraw_decode_entry(orv_uint32_t id, const char *progname, const void *key, size_t key_len,
                                       const void *value, size_t value_len, void **entry_out)
{
    *entry_out = nullptr;
    if (id >= ORV_RM_DB_ID_COUNT)
        return ORV_E_RM_UTIL_BAD_DB_ID;
    const orv_rm_dbraw_desc_t *d = &orv_rm_dbraw_descs[id];
    // The DBT sizes set below are 32 bits wide: without the limit, a length of 4294967301 would be
    // cut to 5.
    if ((d->key_width != 0 && key_len != d->key_width) || (d->value_width != 0 && value_len != d->value_width) ||
        key_len > UINT32_MAX || value_len > UINT32_MAX)
        return ORV_E_RM_UTIL_DB_DAMAGED;
    void *entry = orv_malloc_zero(d->entry_size, ORV_MEM_POOL_ID__ORV_MAIN);
    if (entry == nullptr)
        return ORV_E_NOMEM;
    DBT k, v;
    memset(&k, 0, sizeof(k));
    memset(&v, 0, sizeof(v));
    orv_uint8_t vbuf[ORV_RM_DBRAW_VALUE_MAX];
    k.size = (u_int32_t)key_len;
    if (d->key_width != 0) {
        memcpy(orv_rm_dbraw_field(entry, d->key_raw_off), key, key_len);
        k.data = orv_rm_dbraw_field(entry, d->key_raw_off);
    } else if (key_len != 0) {
        /* The clientaddr entry takes its stored key over, as from a read. */
        k.data = orv_malloc(key_len, ORV_MEM_POOL_ID__ORV_MAIN);
        if (k.data == nullptr) {
            orv_free(entry, d->entry_size, ORV_MEM_POOL_ID__ORV_MAIN);
            return ORV_E_NOMEM;
        }
        memcpy(k.data, key, key_len);
    }
    v.size = (u_int32_t)value_len;
    v.data = const_cast<void *>(value);
    // convert reads fixed-width values from vbuf, not through the DBT. The width check above keeps
    // the copy within the buffer.
    if (d->value_width != 0) {
        memcpy(vbuf, value, value_len);
        v.data = vbuf;
    }
    orv_status_t st = convert(d, progname, entry, &k, &v, vbuf);
    // Still set only if convert failed before taking the key over; otherwise the entry owns the
    // block.
    if (d->key_width == 0 && k.data != nullptr)
        orv_free(k.data, key_len, ORV_MEM_POOL_ID__ORV_MAIN);
    if (st != ORV_OK) {
        free_owned(d, entry);
        orv_free(entry, d->entry_size, ORV_MEM_POOL_ID__ORV_MAIN);
        return st;
    }
    *entry_out = entry;
    return ORV_OK;
}

void orv_rm_dbraw_list_free_db(orv_uint32_t id, void *first)
{
    const orv_rm_dbraw_desc_t *d = &orv_rm_dbraw_descs[id];
    while (first != nullptr) {
        // The link lies inside the entry, so it is read before the entry is freed.
        void *next = orv_rm_dbraw_entry_next(d, first);
        free_owned(d, first);
        orv_free(first, d->entry_size, ORV_MEM_POOL_ID__ORV_MAIN);
        first = next;
    }
}

// A lease is freed as one flat block, with nothing behind it to release.
void orv_rm_dbraw_dhcp_lease_list_free(orv_rm_dbraw_dhcp_lease_t *first)
{
    while (first != nullptr) {
        orv_rm_dbraw_dhcp_lease_t *next = first->next;
        orv_free(first, sizeof(*first), ORV_MEM_POOL_ID__ORV_MAIN);
        first = next;
    }
}

// Follows the lists, not the indexes, so an entry that is only in a tree is not reached. Tree
// nodes lie inside the entries, so lookups in the set must stop before this call. Emptying each
// list head makes a repeated call harmless.
void orv_rm_dbraw_free(orv_rm_dbraw_set_t *set)
{
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++) {
        orv_rm_dbraw_list_free_db(id, set->db[id].entries);
        set->db[id].entries = nullptr;
    }
}

orv_status_t orv_rm_dbraw_read_all(const char *progname, DB_ENV *env, orv_rm_db_handles_t *handles, DB_TXN *txn,
                                   orv_rm_dbraw_set_t *set)
{
    // Wipes the set without freeing, so a set that still holds lists must go through
    // orv_rm_dbraw_free first. The zeroed heads also let the cleanup below run over databases that
    // were never reached.
    memset(set, 0, sizeof(*set));
    DB_TXN *own = nullptr;
    orv_status_t st = ORV_OK;
    if (txn == nullptr) {
        if ((st = orv_rm_dbraw_txn_begin(progname, env, &own)) != ORV_OK)
            return st;
        txn = own;
    }
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT && st == ORV_OK; id++) {
        st = orv_rm_dbraw_load_db(id, progname, (*handles)[id], txn, &set->db[id].entries);
        if (st != ORV_OK)
            orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: cannot read database %s: ~E at %s:%d\n", progname,
                    orv_rm_db_id_to_name(id), st, ORV_FILE_LINE);
    }
    if (own != nullptr) {
        // Aborting loses nothing, as the loads only read and the entries are copies. A failed
        // abort still fails the whole call and frees the set, even with every database loaded. A
        // transaction passed in by the caller is left open.
        orv_status_t ast = orv_rm_dbraw_txn_abort(progname, own);
        if (st == ORV_OK)
            st = ast;
    }
    if (st != ORV_OK)
        orv_rm_dbraw_free(set);
    return st;
}

/* The typed loaders and list frees of every database. */
#define ORV_RM_DBRAW_LOAD_FUNCS(name, ID)                                                                     \
    orv_status_t orv_rm_dbraw_##name##_load(const char *progname, DB_ENV *, DB *db, DB_TXN *txn,              \
                                            orv_rm_dbraw_##name##_entry_t **list)                             \
    {                                                                                                         \
        return orv_rm_dbraw_load_db(ID, progname, db, txn, (void **)list);                                    \
    }                                                                                                         \
    void orv_rm_dbraw_##name##_list_free(orv_rm_dbraw_##name##_entry_t *first) { orv_rm_dbraw_list_free_db(ID, first); }

// Each pair is bound to one id: the row gives the entry size and the owned fields, so a list must
// be freed by the function of its own database. The DB_ENV argument is not used.
ORV_RM_DBRAW_LOAD_FUNCS(hoc, ORV_RM_DB_ID_HOC)
ORV_RM_DBRAW_LOAD_FUNCS(config, ORV_RM_DB_ID_CONFIG)
ORV_RM_DBRAW_LOAD_FUNCS(brick, ORV_RM_DB_ID_BRICK)
ORV_RM_DBRAW_LOAD_FUNCS(vsm, ORV_RM_DB_ID_VSM)
ORV_RM_DBRAW_LOAD_FUNCS(snap, ORV_RM_DB_ID_SNAP)
ORV_RM_DBRAW_LOAD_FUNCS(volume, ORV_RM_DB_ID_VOLUME)
ORV_RM_DBRAW_LOAD_FUNCS(brickset, ORV_RM_DB_ID_BRICKSET)
ORV_RM_DBRAW_LOAD_FUNCS(shelf, ORV_RM_DB_ID_SHELF)
ORV_RM_DBRAW_LOAD_FUNCS(ogroup, ORV_RM_DB_ID_OGROUP)
ORV_RM_DBRAW_LOAD_FUNCS(blob, ORV_RM_DB_ID_BLOB)
ORV_RM_DBRAW_LOAD_FUNCS(zombie, ORV_RM_DB_ID_ZOMBIE)
ORV_RM_DBRAW_LOAD_FUNCS(volpath, ORV_RM_DB_ID_VOLPATH)
ORV_RM_DBRAW_LOAD_FUNCS(alias, ORV_RM_DB_ID_ALIAS)
ORV_RM_DBRAW_LOAD_FUNCS(client, ORV_RM_DB_ID_CLIENT)
ORV_RM_DBRAW_LOAD_FUNCS(clientaddr, ORV_RM_DB_ID_CLIENTADDR)
ORV_RM_DBRAW_LOAD_FUNCS(clistatus, ORV_RM_DB_ID_CLISTATUS)
ORV_RM_DBRAW_LOAD_FUNCS(userquota, ORV_RM_DB_ID_USERQUOTA)
ORV_RM_DBRAW_LOAD_FUNCS(datacc, ORV_RM_DB_ID_DATACC)
