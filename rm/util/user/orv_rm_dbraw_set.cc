/* Walking, searching, inserting into and relinking a loaded set. */
#include "rm/util/user/orv_rm_dbraw_int.h"

// Gives access to a loaded set, where each database has both a linked list and an index tree over
// entries. Walks follow the list, lookups use the tree, and the typed inserts touch the tree
// alone. After inserts, a relink rebuilds the list from the tree in key order, and until then a
// walk misses the new entries. The 32-byte keys have the same bytes stored and native, so
// converting them is a plain copy.
void orv_rm_dbraw_key32_unmarshall(const orv_uint8_t *stored, orv_uint8_t *native) { memcpy(native, stored, 32); }
void orv_rm_dbraw_key32_marshall(const orv_uint8_t *native, orv_uint8_t *stored) { memcpy(stored, native, 32); }

// Null means either an unknown id or an empty database; the caller cannot tell which.
void *orv_rm_dbraw_get_db(orv_uint32_t id, const orv_rm_dbraw_set_t *set)
{
    return id < ORV_RM_DB_ID_COUNT ? set->db[id].entries : nullptr;
}

void *orv_rm_dbraw_get_next(orv_uint32_t id, const void *entry)
{
    if (id >= ORV_RM_DB_ID_COUNT || entry == nullptr)
        return nullptr;
    return orv_rm_dbraw_entry_next(&orv_rm_dbraw_descs[id], entry);
}

// The entry's own address serves as its key pointer, which relies on the native key being the
// first field. Either output may be null if it is not wanted.
void orv_rm_dbraw_entry_key_data(orv_uint32_t id, void *entry, void **key_out, void **data_out)
{
    bool ok = id < ORV_RM_DB_ID_COUNT;
    if (key_out != nullptr)
        *key_out = ok ? entry : nullptr;
    if (data_out != nullptr)
        *data_out = ok ? orv_rm_dbraw_field(entry, orv_rm_dbraw_descs[id].data_off) : nullptr;
}

void *orv_rm_dbraw_lookup(orv_uint32_t id, const orv_rm_dbraw_set_t *set, const void *key)
{
    // Before the set is indexed this finds nothing, even for a key that is in the list.
    if (id >= ORV_RM_DB_ID_COUNT || !set->indexed)
        return nullptr;
    return orv_aatree_get(&set->db[id].index, key);
}

// Unlike orv_rm_dbraw_lookup, the typed lookups do not test set->indexed, so the index must be set
// up before they are called.
orv_rm_dbraw_datacc_entry_t *orv_rm_dbraw_datacc_lookup(const orv_rm_dbraw_set_t *set, const orv_rm_datacc_key_t *key)
{
    return (orv_rm_dbraw_datacc_entry_t *)orv_aatree_get(&set->db[ORV_RM_DB_ID_DATACC].index, key);
}

orv_rm_dbraw_userquota_entry_t *orv_rm_dbraw_userquota_lookup(const orv_rm_dbraw_set_t *set,
                                                              const orv_userquota_key_t *key)
{
    return (orv_rm_dbraw_userquota_entry_t *)orv_aatree_get(&set->db[ORV_RM_DB_ID_USERQUOTA].index, key);
}

orv_rm_dbraw_clistatus_entry_t *orv_rm_dbraw_clistatus_lookup(const orv_rm_dbraw_set_t *set,
                                                              const orv_rm_dbraw_clistatus_key_t *key)
{
    return (orv_rm_dbraw_clistatus_entry_t *)orv_aatree_get(&set->db[ORV_RM_DB_ID_CLISTATUS].index, key);
}

orv_rm_dbraw_clientaddr_entry_t *orv_rm_dbraw_clientaddr_lookup(const orv_rm_dbraw_set_t *set,
                                                                const orv_net_addr_t *key)
{
    return (orv_rm_dbraw_clientaddr_entry_t *)orv_aatree_get(&set->db[ORV_RM_DB_ID_CLIENTADDR].index, key);
}

// The tree decides what the list holds. With c and a loaded and indexed and b inserted, the list
// becomes a, b, c. An entry missing from the tree drops off the list, where orv_rm_dbraw_free no
// longer finds it, so whoever removes one from the tree must free it.
void orv_rm_dbraw_relink_db(orv_rm_dbraw_set_t *set, orv_uint32_t id)
{
    const orv_rm_dbraw_desc_t *d = &orv_rm_dbraw_descs[id];
    orv_aatree_t *t = &set->db[id].index;
    void *e = orv_aatree_first(t);
    set->db[id].entries = e;
    while (e != nullptr) {
        // The successor comes from the tree, as the old next may be stale. The last entry gets a
        // null next, and an empty tree leaves a null head.
        void *n = orv_aatree_next(t, e);
        orv_rm_dbraw_entry_set_next(d, e, n);
        e = n;
    }
}

// Covers every database, so all the indexes must be filled first: an empty index would empty its
// list.
void orv_rm_dbraw_relink_sorted(orv_rm_dbraw_set_t *set)
{
    for (orv_uint32_t id = 0; id < ORV_RM_DB_ID_COUNT; id++)
        orv_rm_dbraw_relink_db(set, id);
}

/* The typed next, insert and relink of every database. */
#define ORV_RM_DBRAW_SET_FUNCS(name, ID)                                                       \
    orv_rm_dbraw_##name##_entry_t *orv_rm_dbraw_##name##_next(const orv_rm_dbraw_##name##_entry_t *e) \
    {                                                                                          \
        return e != nullptr ? e->next : nullptr;                                               \
    }                                                                                          \
    void orv_rm_dbraw_##name##_insert(orv_rm_dbraw_set_t *set, orv_rm_dbraw_##name##_entry_t *e) \
    {                                                                                          \
        orv_aatree_ins(&set->db[ID].index, e);                                                 \
    }                                                                                          \
    void orv_rm_dbraw_##name##_relink_sorted(orv_rm_dbraw_set_t *set) { orv_rm_dbraw_relink_db(set, ID); }

// An inserted entry is released by orv_rm_dbraw_free only once a relink has put it on the list. It
// must be allocated the way the loader does it, from the same pool and at the row's entry_size,
// because it is freed that way.
ORV_RM_DBRAW_SET_FUNCS(hoc, ORV_RM_DB_ID_HOC)
ORV_RM_DBRAW_SET_FUNCS(config, ORV_RM_DB_ID_CONFIG)
ORV_RM_DBRAW_SET_FUNCS(brick, ORV_RM_DB_ID_BRICK)
ORV_RM_DBRAW_SET_FUNCS(vsm, ORV_RM_DB_ID_VSM)
ORV_RM_DBRAW_SET_FUNCS(snap, ORV_RM_DB_ID_SNAP)
ORV_RM_DBRAW_SET_FUNCS(volume, ORV_RM_DB_ID_VOLUME)
ORV_RM_DBRAW_SET_FUNCS(brickset, ORV_RM_DB_ID_BRICKSET)
ORV_RM_DBRAW_SET_FUNCS(shelf, ORV_RM_DB_ID_SHELF)
ORV_RM_DBRAW_SET_FUNCS(ogroup, ORV_RM_DB_ID_OGROUP)
ORV_RM_DBRAW_SET_FUNCS(blob, ORV_RM_DB_ID_BLOB)
ORV_RM_DBRAW_SET_FUNCS(zombie, ORV_RM_DB_ID_ZOMBIE)
ORV_RM_DBRAW_SET_FUNCS(volpath, ORV_RM_DB_ID_VOLPATH)
ORV_RM_DBRAW_SET_FUNCS(alias, ORV_RM_DB_ID_ALIAS)
ORV_RM_DBRAW_SET_FUNCS(client, ORV_RM_DB_ID_CLIENT)
ORV_RM_DBRAW_SET_FUNCS(clientaddr, ORV_RM_DB_ID_CLIENTADDR)
ORV_RM_DBRAW_SET_FUNCS(clistatus, ORV_RM_DB_ID_CLISTATUS)
ORV_RM_DBRAW_SET_FUNCS(userquota, ORV_RM_DB_ID_USERQUOTA)
ORV_RM_DBRAW_SET_FUNCS(datacc, ORV_RM_DB_ID_DATACC)
