/* Storing one record of a database under its key, reading one datacc
 * record, and the vsm and brick cursor reads. */
#include "common/orv_codec.h"
#include "common/orv_log.h"
#include "common/orv_mem.h"
#include "common/orv_userquota_types.h"
#include "rm/util/user/orv_rm_dbraw_int.h"

// Writes records of the rm databases and reads some back, steered by the orv_rm_dbraw_descs row of
// each database id. Most puts go through put_keyed, which forms the key in a stack buffer, has the
// record encoded by its value kind, hands both to orv_rm_dbraw_put_bytes and releases whatever the
// encoding allocated. The clientaddr put takes its own path because its key's length is known only
// after marshalling. The reads touch the caller's record only once the stored bytes have been
// fetched and accepted. Nothing here commits or aborts: the transaction stays the caller's.
orv_status_t orv_rm_dbraw_val_encode(orv_uint32_t id, const void *rec, orv_rm_dbraw_val_t *v)
{
    const orv_rm_dbraw_desc_t *d = &orv_rm_dbraw_descs[id];
    // Cleared before the switch so that orv_rm_dbraw_val_release can be called after any outcome;
    // only the ALLOC kind hands block out to be filled.
    v->block = nullptr;
    v->block_len = 0;
    orv_status_t st = ORV_OK;
    switch (d->value_kind) {
    case ORV_RM_DBRAW_VALUE_RAW: {
        // The record is itself a pointer and a length, so v borrows the caller's bytes, which must
        // stay alive until the put has returned.
        const auto *raw = (const orv_rm_dbraw_raw_value_t *)rec;
        v->data = raw->data;
        v->len = raw->len;
        break;
    }
    case ORV_RM_DBRAW_VALUE_COPY:
        // The record is stored as it lies in memory: value_width bytes are taken straight from
        // rec, and v again only borrows them.
        v->data = rec;
        v->len = d->value_width;
        break;
    case ORV_RM_DBRAW_VALUE_FIXED:
        // data ends up pointing into v itself, so v must be used where it was filled; a copy of
        // the struct would still point at the first one's buffer.
        st = d->codec->marshall(rec, v->buf);
        v->data = v->buf;
        v->len = d->value_width;
        break;
    case ORV_RM_DBRAW_VALUE_ALLOC:
        // The one kind whose length depends on the record. block_len has to be kept beside the
        // block because orv_free wants the length back.
        st = orv_codec_encode(d->codec, rec, &v->block, &v->block_len);
        v->data = v->block;
        v->len = v->block_len;
        break;
    }
    return st;
}

// Does nothing for the kinds that leave block null, and nothing on a second call, since block is
// cleared. After an ALLOC value is released its data pointer is stale, so this comes after the
// put.
void orv_rm_dbraw_val_release(orv_rm_dbraw_val_t *v)
{
    if (v->block != nullptr)
        orv_free(v->block, v->block_len, ORV_MEM_POOL_ID__ORV_MAIN);
    v->block = nullptr;
}

orv_status_t orv_rm_dbraw_put_bytes(DB *db, DB_TXN *txn, orv_uint32_t flags, const void *key, size_t key_len,
                                    const void *val, size_t val_len)
{
    DBT k, d;
    // Berkeley DB expects the unused fields of a DBT to be zero, so both are cleared before the
    // used ones are set.
    memset(&k, 0, sizeof(k));
    memset(&d, 0, sizeof(d));
    k.data = (void *)key;
    k.size = k.ulen = (u_int32_t)key_len;
    // The memory stays the caller's: the DBTs only point at key and val, and nothing is freed
    // here.
    k.flags = DB_DBT_USERMEM;
    d.data = (void *)val;
    d.size = d.ulen = (u_int32_t)val_len;
    d.flags = DB_DBT_USERMEM;
    return orv_db_put(db, txn, &k, &d, flags);
}

namespace {

/* The key in its stored form, then the record as its database stores it. */
orv_status_t put_keyed(orv_uint32_t id, DB *db, DB_TXN *txn, orv_uint32_t flags, const void *key, const void *rec)
{
    const orv_rm_dbraw_desc_t *d = &orv_rm_dbraw_descs[id];
    // The put sends key_width bytes of this buffer, so a database with a stored key wider than 64
    // bytes cannot use this path.
    orv_uint8_t stored[64];
    orv_status_t st = d->key_write(key, stored);
    // A refused key ends the put before the record is encoded, when there is nothing to release
    // yet.
    if (st != ORV_OK)
        return st;
    orv_rm_dbraw_val_t v;
    if ((st = orv_rm_dbraw_val_encode(id, rec, &v)) == ORV_OK)
        st = orv_rm_dbraw_put_bytes(db, txn, flags, stored, d->key_width, v.data, v.len);
    // Runs after a failed encoding as well as after the put, and not earlier, because v.data may
    // point into the block.
    orv_rm_dbraw_val_release(&v);
    return st;
}

} // namespace

orv_status_t orv_rm_dbraw_brick_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_brick_serial_t *key,
                                       const orv_rmm_brick_db_entry_t *rec)
{
    return put_keyed(ORV_RM_DB_ID_BRICK, db, txn, flags, key, rec);
}

orv_status_t orv_rm_dbraw_shelf_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_brick_shelf_id_t *key,
                                       const orv_rmm_shelf_db_entry_t *rec)
{
    return put_keyed(ORV_RM_DB_ID_SHELF, db, txn, flags, key, rec);
}

// Only logs. Neither message stops the write, so a caller that must refuse such records has to
// test them itself.
void orv_rm_dbraw_vsm_db_put_check(const char *progname, orv_mgr_id_t key, const orv_rmm_vsm_db_entry_t *rec)
{
    if (key != rec->mgr_id)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: WARNING: vsm_db_put key ~M has mgr_id ~M at %s:%d ~S\n", progname,
                &key, &rec->mgr_id, ORV_FILE_LINE, 1u);
    // The top byte of the id is its type. Key 0x0b00000000000005 gives 11 and may have generation
    // 0, while 0x0200000000000005 gives 2 and is logged for it.
    orv_uint32_t type = (orv_uint32_t)(key >> 56);
    if (rec->generation_no == 0 && type != 1 && type != 11)
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: vsm_db_put key ~M has NULL generation number at %s:%d ~S\n",
                progname, &key, ORV_FILE_LINE, 1u);
}

orv_status_t orv_rm_dbraw_vsm_db_put(const char *progname, DB *db, DB_TXN *txn, orv_uint32_t flags, orv_mgr_id_t key,
                                     const orv_rmm_vsm_db_entry_t *rec)
{
    // Checked before the write, so the log names a doubtful record even when the put then fails.
    orv_rm_dbraw_vsm_db_put_check(progname, key, rec);
    return put_keyed(ORV_RM_DB_ID_VSM, db, txn, flags, &key, rec);
}

orv_status_t orv_rm_dbraw_snap_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_snapshot_id_t *key,
                                      const orv_rmm_snap_db_entry_t *rec)
{
    return put_keyed(ORV_RM_DB_ID_SNAP, db, txn, flags, key, rec);
}

orv_status_t orv_rm_dbraw_volume_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, orv_volume_id_t key,
                                        const orv_rmm_volume_db_entry_t *rec)
{
    // A key passed by value is handed on by address, which is enough because put_keyed has turned
    // it into its stored form before it returns.
    return put_keyed(ORV_RM_DB_ID_VOLUME, db, txn, flags, &key, rec);
}

orv_status_t orv_rm_dbraw_volpath_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, orv_volume_id_t key,
                                         const orv_rmm_volpath_db_entry_t *rec)
{
    return put_keyed(ORV_RM_DB_ID_VOLPATH, db, txn, flags, &key, rec);
}

orv_status_t orv_rm_dbraw_brickset_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, orv_brickset_id_t key,
                                          const orv_rmm_brickset_db_entry_t *rec)
{
    return put_keyed(ORV_RM_DB_ID_BRICKSET, db, txn, flags, &key, rec);
}

orv_status_t orv_rm_dbraw_ogroup_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, orv_stor_obj_grp_id_t key,
                                        const orv_rmm_ogroupdb_entry_t *rec)
{
    return put_keyed(ORV_RM_DB_ID_OGROUP, db, txn, flags, &key, rec);
}

orv_status_t orv_rm_dbraw_zombie_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_zombie_id_t *key,
                                        const orv_rmm_zombie_db_entry_t *rec)
{
    return put_keyed(ORV_RM_DB_ID_ZOMBIE, db, txn, flags, key, rec);
}

orv_status_t orv_rm_dbraw_alias_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, orv_mgr_id_t key,
                                       const orv_rmm_alias_db_entry_t *rec)
{
    return put_keyed(ORV_RM_DB_ID_ALIAS, db, txn, flags, &key, rec);
}

orv_status_t orv_rm_dbraw_client_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, orv_mgr_id_t key,
                                        const orv_rmm_client_db_entry_t *rec)
{
    return put_keyed(ORV_RM_DB_ID_CLIENT, db, txn, flags, &key, rec);
}

orv_status_t orv_rm_dbraw_clientaddr_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_net_addr_t *key,
                                            const orv_rmm_clientaddr_db_entry_t *rec)
{
    orv_otw_t *stored = nullptr;
    size_t len = 0;
    orv_status_t st = _orv_net_addr_t_marshall_buf(key, &stored, &len, ORV_FILE_LINE);
    if (st != ORV_OK)
        return st;
    // The value is the struct exactly as it lies in memory, so changing the layout of
    // orv_rmm_clientaddr_db_entry_t changes what is stored.
    st = orv_rm_dbraw_put_bytes(db, txn, flags, stored, len, rec, sizeof(*rec));
    // Freed whether or not the put succeeded, but only after it, since the key DBT points at this
    // memory.
    orv_free(stored, len, ORV_MEM_POOL_ID__ORV_MAIN);
    return st;
}

orv_status_t orv_rm_dbraw_clistatus_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags,
                                           const orv_rm_dbraw_clistatus_key_t *key,
                                           const orv_rmm_clistatus_db_entry_t *rec)
{
    return put_keyed(ORV_RM_DB_ID_CLISTATUS, db, txn, flags, key, rec);
}

orv_status_t orv_rm_dbraw_userquota_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_userquota_key_t *key,
                                           const orv_rmm_userquota_db_entry_t *rec)
{
    return put_keyed(ORV_RM_DB_ID_USERQUOTA, db, txn, flags, key, rec);
}

orv_status_t orv_rm_dbraw_datacc_db_put(DB *db, DB_TXN *txn, orv_uint32_t flags, const orv_rm_datacc_key_t *key,
                                        const orv_rmm_datacc_db_entry_t *rec)
{
    return put_keyed(ORV_RM_DB_ID_DATACC, db, txn, flags, key, rec);
}

orv_status_t orv_rm_dbraw_datacc_db_get(const char *progname, DB *db, DB_TXN *txn, orv_uint32_t flags,
                                        const orv_rm_datacc_key_t *key, orv_rmm_datacc_db_entry_t *rec)
{
    orv_rm_datacc_key_t_otw_t stored;
    orv_rm_datacc_key_t_marshall(key, stored);
    orv_rmm_datacc_db_entry_t_otw_t buf;
    DBT k, d;
    memset(&k, 0, sizeof(k));
    memset(&d, 0, sizeof(d));
    k.data = stored;
    k.size = k.ulen = sizeof(stored);
    k.flags = DB_DBT_USERMEM;
    d.data = buf;
    // ulen is the room offered; size is filled in by the read. A record longer than the buffer
    // fails in the read itself, a shorter one gets through and is caught by the size test below.
    d.ulen = sizeof(buf);
    d.flags = DB_DBT_USERMEM;
    orv_status_t st = orv_db_get(db, txn, &k, &d, flags);
    if (st != ORV_OK)
        return st;
    if (d.size != sizeof(buf)) {
        // The key is logged first so that the size message after it can be tied to a record.
        orv_rm_dbraw_descs[ORV_RM_DB_ID_DATACC].key_line(progname, key);
        orv_log(ORV_LOG_ERR, ORV_LOG_PRINT, "%s: datacc entry has size ~u, expected ~u: ~E at %s:%d\n", progname,
                (unsigned)d.size, (unsigned)sizeof(buf), ORV_E_RM_UTIL_DB_DAMAGED, ORV_FILE_LINE);
        return ORV_E_RM_UTIL_DB_DAMAGED;
    }
    orv_rmm_datacc_db_entry_t_unmarshall(buf, rec);
    return ORV_OK;
}

namespace {

/* One cursor step: the key into key_buf (key_len bytes), the record
 * decoded into rec only when everything succeeded. */
orv_status_t cursor_read(orv_uint32_t id, DBC *cursor, orv_uint32_t flags, void *key_buf, size_t key_len, void *rec)
{
    const orv_codec_desc_t *codec = orv_rm_dbraw_descs[id].codec;
    DBT k, d;
    memset(&k, 0, sizeof(k));
    memset(&d, 0, sizeof(d));
    k.data = key_buf;
    // Room for the key, not its expected length. key_buf may already hold the new key when the
    // decoding fails later, so callers use it only on ORV_OK.
    k.ulen = (u_int32_t)key_len;
    k.flags = DB_DBT_USERMEM;
    // The record's length is not known beforehand, so the read allocates the data, and this
    // function frees it after decoding, whatever the decoding returned.
    d.flags = DB_DBT_MALLOC;
    orv_status_t st = orv_db_cursor_get(cursor, flags, &k, &d);
    if (st != ORV_OK)
        return st;
    // Decoding into tmp first leaves rec untouched on failure. The assertion covers the two record
    // types read through here; a further database needs its type added.
    alignas(8) orv_uint8_t tmp[512];
    static_assert(sizeof(orv_rmm_vsm_db_entry_t) <= sizeof(tmp) && sizeof(orv_rmm_brick_db_entry_t) <= sizeof(tmp));
    const orv_otw_t *p = (const orv_otw_t *)d.data;
    void *block = nullptr;
    size_t block_size = 0;
    st = orv_codec_decode(codec, p, p + d.size, tmp, &block, &block_size, nullptr);
    if (d.data != nullptr)
        orv_free(d.data, d.size, ORV_MEM_POOL_ID__ORV_MAIN);
    if (st == ORV_OK)
        memcpy(rec, tmp, codec->mem_size);
    return st;
}

} // namespace

orv_status_t orv_rm_dbraw_vsm_db_cursor_get(orv_uint32_t flags, DBC *cursor, orv_rmm_vsm_db_entry_t *rec)
{
    // The stored key is not handed back; the record carries its own mgr_id.
    orv_uint8_t key[8];
    return cursor_read(ORV_RM_DB_ID_VSM, cursor, flags, key, sizeof(key), rec);
}

orv_status_t orv_rm_dbraw_brick_db_cursor_get(DBC *cursor, orv_uint32_t flags, orv_brick_serial_t *key,
                                              orv_rmm_brick_db_entry_t *rec)
{
    orv_uint8_t stored[32];
    orv_status_t st = cursor_read(ORV_RM_DB_ID_BRICK, cursor, flags, stored, sizeof(stored), rec);
    // key is written only together with a good record, so on failure the caller's key and record
    // both keep their old contents.
    if (st == ORV_OK)
        orv_brick_serial_t_unmarshall(stored, key);
    return st;
}
