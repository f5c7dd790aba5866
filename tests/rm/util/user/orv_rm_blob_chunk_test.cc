/* Chunked blobs over an in-memory store of blob records and over a loaded
 * set, and blob entries added to a loaded set. */
#include "tests/rm/util/user/orv_rm_blob_chunk_cases.h"
#include "tests/rm/util/user/orv_rm_dbraw_fixture.h"

namespace {

using key_t32 = std::string;

// Hands out an injected status once: the entry is erased, so the next call of the same hook goes
// through.
orv_status_t take(std::map<char, orv_status_t> &inj, char op)
{
    auto it = inj.find(op);
    if (it == inj.end())
        return ORV_OK;
    // Copied first, as erase invalidates the iterator.
    orv_status_t st = it->second;
    inj.erase(it);
    return st;
}

/* Blob records in a map, absent 9429, delete of one key. */
struct map_store : orv_blob_store {
    std::map<std::string, std::string> recs;
    std::map<char, orv_status_t> inj;

    map_store()
    {
        get = get_cb;
        set = set_cb;
        del = del_cb;
        // The hooks find the records through this pointer, so a copied store would still work on
        // the original's.
        ctx = this;
    }
    static orv_status_t get_cb(void *c, orv_uint64_t, orv_uint64_t, const orv_rm_blobdb_key_a *k,
                               orv_rm_blobdb_value_a *v)
    {
        auto *s = (map_store *)c;
        // An injected failure wins over the lookup, whether or not the record exists.
        if (orv_status_t st = take(s->inj, 'g'))
            return st;
        auto it = s->recs.find(orv_blob_chunk_cases::text(k));
        if (it == s->recs.end())
            return 9429;
        // v is null when the caller only asks whether the key exists. An empty record leaves v as
        // the caller set it.
        if (v != nullptr && !it->second.empty()) {
            v->size = (orv_rpc_arrdim_t)it->second.size();
            // The caller gets its own copy from the main pool, so freeing it does not touch recs.
            v->data = (orv_byte_t *)orv_malloc(v->size, ORV_MEM_POOL_ID__ORV_MAIN);
            memcpy(v->data, it->second.data(), v->size);
        }
        return ORV_OK;
    }
    static orv_status_t set_cb(void *c, orv_uint64_t, orv_uint64_t, const orv_rm_blobdb_key_a *k,
                               const orv_rm_blobdb_value_a *v)
    {
        auto *s = (map_store *)c;
        if (orv_status_t st = take(s->inj, 's'))
            return st;
        // The chunk limit holds for every record written through the hook, the master included.
        EXPECT_LE(v->size, 54000u);
        s->recs[orv_blob_chunk_cases::text(k)].assign((const char *)v->data, v->size);
        return ORV_OK;
    }
    static orv_status_t del_cb(void *c, orv_uint64_t, orv_uint64_t, const orv_rm_blobdb_key_a *k, orv_uint32_t f)
    {
        auto *s = (map_store *)c;
        // Chunks must be deleted one key at a time. A delete by prefix could take records of other
        // sets or bases with it.
        EXPECT_EQ(0u, f) << "no prefix delete";
        if (orv_status_t st = take(s->inj, 'd'))
            return st;
        // Deleting a missing key reports 9429, the same status as reading one.
        return s->recs.erase(orv_blob_chunk_cases::text(k)) != 0 ? ORV_OK : 9429;
    }
    void put(const std::string &k, const std::string &v) override { recs[k] = v; }
    void remove(const std::string &k) override { recs.erase(k); }
    std::map<std::string, std::string> all() override { return recs; }
    // Injecting again for the same op before it is used replaces the earlier status.
    void inject(char op, orv_status_t st) override { inj[op] = st; }
};

/* The records as a loaded, indexed set, rebuilt before a read after a
 * change. */
struct loaded_store : orv_blob_store {
    std::map<std::string, std::string> recs;
    std::map<char, orv_status_t> inj;
    orv_rm_dbraw_set_t set_ = {};
    // True from the start, so the first read builds the set.
    bool dirty = true;

    loaded_store()
    {
        // Only the read hook is filled in; set and del stay null, which makes this store fit for
        // run_reads alone.
        get = get_cb;
        ctx = this;
        orv_rm_dbraw_index_init(&set_);
        set_.indexed = 1;
    }
    ~loaded_store() override { orv_rm_dbraw_free(&set_); }
    static orv_status_t get_cb(void *c, orv_uint64_t a, orv_uint64_t b, const orv_rm_blobdb_key_a *k,
                               orv_rm_blobdb_value_a *v)
    {
        auto *s = (loaded_store *)c;
        if (orv_status_t st = take(s->inj, 'g'))
            return st;
        // Rebuilding waits for the next read, so the case that puts 9998 chunks in a row costs one
        // rebuild and not one for each put.
        if (s->dirty) {
            // Drops the entries of the last build; without this, removed records would still be
            // found.
            orv_rm_dbraw_free(&s->set_);
            orv_rm_dbraw_index_init(&s->set_);
            for (const auto &kv : s->recs)
                EXPECT_EQ(ORV_OK,
                          orv_rm_dbraw_blob_add(&s->set_, kv.first.c_str(), kv.second.data(), kv.second.size()));
            s->dirty = false;
        }
        // The lookup under test is this function, not the map, which serves only as its source.
        return orv_rm_dbraw_blob_value_get(&s->set_, a, b, k, v);
    }
    void put(const std::string &k, const std::string &v) override
    {
        recs[k] = v;
        dirty = true;
    }
    void remove(const std::string &k) override
    {
        recs.erase(k);
        dirty = true;
    }
    std::map<std::string, std::string> all() override { return recs; }
    // Only 'g' has an effect here, since no other hook takes a status.
    void inject(char op, orv_status_t st) override { inj[op] = st; }
};

} // namespace

TEST(RmBlobChunk, ReadsOverAStoreOfRecords)
{
    map_store s;
    orv_blob_chunk_cases::run_reads(s);
}

TEST(RmBlobChunk, WritesOverAStoreOfRecords)
{
    map_store s;
    orv_blob_chunk_cases::run_writes(s);
}

TEST(RmBlobChunk, ReadsOverALoadedSet)
{
    loaded_store s;
    orv_blob_chunk_cases::run_reads(s);
}

using RmBlobLoaded = orv_rm_dbraw_test;

TEST_F(RmBlobLoaded, AddedBlobsComeFirstAndAreFoundThroughTheIndex)
{
    DB_ENV *env = nullptr;
    orv_rm_db_handles_t *h = nullptr;
    orv_rm_dbraw_set_t *set = open_realm("r", &env, &h);
    ASSERT_NE(nullptr, set);
    char msg[256];
    // The index exists before the blobs are added, so the lookups below succeed only if adding
    // also updates it.
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_index_entry(set, msg, sizeof(msg)));
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_blob_add(set, "empty", nullptr, 0));
    // The key has 36 characters; 31 are kept and the last byte stays a terminator, which gives the
    // name that ends in "01234".
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_blob_add(set, "abcdefghijklmnopqrstuvwxyz0123456789", "val", 3));
    // Each added blob goes to the front, so the last one added is first and "empty" follows it.
    auto *first = (orv_rm_dbraw_blob_entry_t *)orv_rm_dbraw_get_db(ORV_RM_DB_ID_BLOB, set);
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ("abcdefghijklmnopqrstuvwxyz01234", (const char *)first->key);
    EXPECT_EQ(0, memcmp(first->key, first->key_raw, 32));
    EXPECT_EQ(0u, first->flags);
    auto *second = orv_rm_dbraw_blob_next(first);
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(nullptr, second->data.data);
    EXPECT_EQ(0u, second->data.len);

    orv_rm_blobdb_key_a k = {};
    memcpy(k, "empty", 5);
    orv_rm_blobdb_value_a v = {};
    // A blob without bytes is found and gives size 0, which differs from the 9429 of an absent
    // key.
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_blob_value_get(set, 0, 0, &k, &v));
    EXPECT_EQ(0u, v.size);
    EXPECT_EQ(nullptr, v.data);
    memset(k, 0, sizeof(k));
    memcpy(k, "abcdefghijklmnopqrstuvwxyz01234", 31);
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_blob_value_get(set, 0, 0, &k, &v));
    EXPECT_EQ("val", std::string((const char *)v.data, v.size));
    /* The hook frees what the result held before. */
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_blob_value_get(set, 0, 0, &k, &v));
    // Without a place for the value the call only tells whether the key exists.
    EXPECT_EQ(ORV_OK, orv_rm_dbraw_blob_value_get(set, 0, 0, &k, nullptr));
    // v still owns the bytes of the last lookup that was given it.
    orv_rm_blobdb_value_a_free(&v);
    // Eight bytes copy the terminator too, so the key ends there even though bytes of the longer
    // key remain behind it.
    memcpy(k, "nothing", 8);
    EXPECT_EQ(9429u, orv_rm_dbraw_blob_value_get(set, 0, 0, &k, nullptr));

    /* The fixture realm's own blob is still there beside them. */
    orv_uint32_t n = 0;
    // Adding must not cut off the entries loaded earlier, so the whole list is walked and counted.
    for (auto *e = (orv_rm_dbraw_blob_entry_t *)orv_rm_dbraw_get_db(ORV_RM_DB_ID_BLOB, set); e != nullptr;
         e = orv_rm_dbraw_blob_next(e))
        n++;
    EXPECT_EQ(orv_rm_dbraw_realm::blob_records + 2, n);
}
