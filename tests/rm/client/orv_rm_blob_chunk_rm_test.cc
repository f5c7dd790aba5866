/* Chunked blobs through the realm manager's blob_get, blob_set and
 * blob_delete, served by the loopback realm manager's blob store (absent:
 * 11069); the same cases as over the other stores of blob records. */
#include "rm/client/user/orv_rm_client_calls_user_all.h"
#include "sim/realm/mgr/orv_sim_rm_mgmt.h"
#include "tests/rm/client/orv_rm_loopback_realm.h"
#include "tests/rm/util/user/orv_rm_blob_chunk_cases.h"

namespace orv_rm_blob_chunk_rm_test {

using orv_rm_loopback::fixture;

// Lets the shared chunk cases run against the loopback realm manager. The three hooks go through
// the client's calls, while put, remove, all and inject work directly on the realm's own state, so
// a case can set up or inspect records without using the code under test. Each of those four holds
// realm->m while it touches that state.
struct rm_store : orv_blob_store {
    orv_sim_rm_realm *realm;

    explicit rm_store(orv_sim_rm_realm *r) : realm(r)
    {
        get = orv_rm_blob_value_read_cb;
        set = orv_rm_blob_value_write_cb;
        del = orv_rm_blob_value_delete_cb;
        ctx = nullptr;
        absent = 11069;
    }
    static std::array<orv_uint8_t, 32> key(const std::string &k)
    {
        // The array starts zeroed and at most 31 bytes are copied, so the last byte stays 0. A
        // 40-character name is cut to its first 31, and names that agree in those share one
        // record.
        std::array<orv_uint8_t, 32> a{};
        memcpy(a.data(), k.data(), std::min<size_t>(k.size(), 31));
        return a;
    }
    void put(const std::string &k, const std::string &v) override
    {
        std::lock_guard g(realm->m);
        realm->mgmt->state.blobs[key(k)].assign(v.begin(), v.end());
    }
    void remove(const std::string &k) override
    {
        std::lock_guard g(realm->m);
        realm->mgmt->state.blobs.erase(key(k));
    }
    std::map<std::string, std::string> all() override
    {
        std::lock_guard g(realm->m);
        std::map<std::string, std::string> out;
        for (const auto &kv : realm->mgmt->state.blobs)
            out[std::string((const char *)kv.first.data(), strnlen((const char *)kv.first.data(), 32))] =
                std::string(kv.second.begin(), kv.second.end());
        return out;
    }
    void inject(char op, orv_status_t st) override
    {
        // 'g' scripts function 70 and 's' 71; any other letter falls to 304, the delete.
        const orv_uint32_t fn = op == 'g' ? 70 : op == 's' ? 71 : 304;
        std::lock_guard g(realm->m);
        orv_sim_rm_mgmt_reply r;
        r.status = st;
        realm->mgmt->script[fn].push_back(r);
    }
};

class RmBlobChunkRm : public fixture {
protected:
    void shape() override { realm.mgmt->state.on = true; }
};

TEST_F(RmBlobChunkRm, ReadsThroughTheRealmManager)
{
    rm_store s(&realm);
    orv_blob_chunk_cases::run_reads(s);
}

TEST_F(RmBlobChunkRm, WritesThroughTheRealmManager)
{
    rm_store s(&realm);
    orv_blob_chunk_cases::run_writes(s);
}

TEST_F(RmBlobChunkRm, TheRealmManagerHooksPassStatusesAndValuesThrough)
{
    rm_store s(&realm);
    s.put("k", "value");
    orv_rm_blobdb_key_a k = {};
    // One byte over a zeroed key gives the same padded form that key("k") builds, so this finds
    // the record put above.
    memcpy(k, "k", 1);
    orv_rm_blobdb_value_a v = {};
    ASSERT_EQ(ORV_OK, orv_rm_blob_value_read(nullptr, &k, &v));
    EXPECT_EQ("value", std::string((const char *)v.data, v.size));
    /* The old value is freed when the result is used again. */
    s.inject('g', 9400);
    EXPECT_EQ(9400u, orv_rm_blob_value_read(nullptr, &k, &v));
    EXPECT_EQ(nullptr, v.data);
    // The injected status was used up by the one read before. A null value pointer still reports
    // whether the record exists.
    EXPECT_EQ(ORV_OK, orv_rm_blob_value_read(nullptr, &k, nullptr));
    EXPECT_EQ(ORV_OK, orv_rm_blob_value_delete(nullptr, &k, 0));
    // The delete above removed the record, so a read and a second delete both report it absent.
    EXPECT_EQ(11069u, orv_rm_blob_value_read(nullptr, &k, nullptr));
    EXPECT_EQ(11069u, orv_rm_blob_value_delete(nullptr, &k, 0));

    ASSERT_EQ(ORV_OK, orv_rm_blob_chunk_set_rm("t", ORV_LOG_ERR, 0, nullptr, 0, "rb", 0, "hello", 5));
    orv_uint8_t *block = nullptr;
    size_t len = 0;
    orv_uint32_t sid = 0;
    ASSERT_EQ(ORV_OK, orv_rm_blob_chunk_get_rm("t", ORV_LOG_ERR, 0, nullptr, 0, "rb", &sid, &block, &len));
    // The first write of a new name, made with 0, reads back as 1.
    EXPECT_EQ(1u, sid);
    EXPECT_EQ("hello", std::string((const char *)block, len));
    // The block belongs to the caller, who frees it with the length the get returned.
    orv_free(block, len, ORV_MEM_POOL_ID__ORV_MAIN);
}

} // namespace orv_rm_blob_chunk_rm_test
