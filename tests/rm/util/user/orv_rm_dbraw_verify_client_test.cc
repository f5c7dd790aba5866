/* The verifier's alias, client, clientaddr, clistatus and blob checks:
 * one-rule mutations of the consistent fixture realm, each giving exactly
 * its findings. */
#include "common/orv_mem.h"
#include "rm/util/user/orv_rm_blob_chunk.h"
#include "tests/rm/util/user/orv_rm_dbraw_verify_rows.h"
#include "tests/support/orv_test_log.h"

namespace {

using RmDbVerifyClient = orv_rm_dbraw_verify_rows;
using row = orv_rm_dbraw_verify_rows::row;

// Like the three accessors after it, this casts the record that nth finds for a database id. The
// count starts at 1, as the expected texts show: clistatus(t, 2) is reported as entry #2. The
// pointer leads into the loaded set, so a write through it is the mutation itself.
orv_rm_dbraw_client_entry_t *client(RmDbVerifyClient &t, orv_uint32_t n)
{
    return (orv_rm_dbraw_client_entry_t *)t.nth(ORV_RM_DB_ID_CLIENT, n);
}
orv_rm_dbraw_clientaddr_entry_t *clientaddr(RmDbVerifyClient &t, orv_uint32_t n)
{
    return (orv_rm_dbraw_clientaddr_entry_t *)t.nth(ORV_RM_DB_ID_CLIENTADDR, n);
}
orv_rm_dbraw_clistatus_entry_t *clistatus(RmDbVerifyClient &t, orv_uint32_t n)
{
    return (orv_rm_dbraw_clistatus_entry_t *)t.nth(ORV_RM_DB_ID_CLISTATUS, n);
}
orv_rm_dbraw_blob_entry_t *blob(RmDbVerifyClient &t)
{
    return (orv_rm_dbraw_blob_entry_t *)t.nth(ORV_RM_DB_ID_BLOB, 1);
}
// Returns the first path of the record by reference, so the record must hold at least one mount.
orv_rm_cli_mount_path_t &mount(RmDbVerifyClient &t, orv_uint32_t n) { return clistatus(t, n)->data.nfs_mounts.data[0]; }

/* A blob record added to the loaded set (the set indexed again). */
void put_blob(orv_rm_dbraw_set_t *set, const orv_rm_blobdb_key_a &key, const void *data, size_t len)
{
    // Zeroed memory matters for an empty blob: the branch below is skipped and the record keeps a
    // null data pointer and length 0.
    auto *e = (orv_rm_dbraw_blob_entry_t *)orv_malloc_zero(sizeof(orv_rm_dbraw_blob_entry_t), ORV_MEM_POOL_ID__ORV_MAIN);
    memcpy(e->key, key, sizeof(e->key));
    if (len != 0) {
        // The length and pool used here have to match the ones later given to orv_free, as
        // replace_blob_value does with data.len and the same pool.
        e->data.data = (orv_uint8_t *)orv_malloc(len, ORV_MEM_POOL_ID__ORV_MAIN);
        memcpy(e->data.data, data, len);
        e->data.len = len;
    }
    e->next = (orv_rm_dbraw_blob_entry_t *)set->db[ORV_RM_DB_ID_BLOB].entries;
    set->db[ORV_RM_DB_ID_BLOB].entries = e;
    // The new record has to be linked in before the set is indexed. A failing ASSERT_EQ returns
    // from the function at once, so it can stand only in a function returning void, like this one.
    ASSERT_EQ(ORV_OK, orv_rm_dbraw_index_entry(set, nullptr, 0));
}

// Write callback for put_exports: ctx is the set passed there as t.set, and a call adds one blob
// record to it. The two numbers are ignored.
orv_status_t set_hook(void *ctx, orv_uint64_t, orv_uint64_t, const orv_rm_blobdb_key_a *key,
                      const orv_rm_blobdb_value_a *value)
{
    put_blob((orv_rm_dbraw_set_t *)ctx, *key, value->data, value->size);
    return ORV_OK;
}
// Leaves the set alone and answers with a status other than ORV_OK, so a request to delete a chunk
// is not silently accepted.
orv_status_t delete_hook(void *, orv_uint64_t, orv_uint64_t, const orv_rm_blobdb_key_a *, orv_uint32_t) { return 9429; }

/* The realm's export rules stored as the chunked blob of the set. */
void put_exports(RmDbVerifyClient &t, const std::string &text)
{
    // Writing and reading both go to the same set: set_hook adds the chunks to t.set and
    // orv_rm_dbraw_blob_value_get gets t.set as its context. The length comes from text, so no
    // terminating zero is stored.
    ASSERT_EQ(ORV_OK, orv_rm_blob_chunk_set("t", ORV_LOG_ERR, 0, 0, "realm_exports.blobcb", 0, text.data(), text.size(),
                                            set_hook, delete_hook, orv_rm_dbraw_blob_value_get, t.set, 0, 0));
}

// Swaps the value of the first blob record and leaves its key alone, which is why the set is not
// indexed again as in put_blob. The new value has exactly text.size() bytes and no terminating
// zero.
void replace_blob_value(RmDbVerifyClient &t, const std::string &text)
{
    orv_rm_dbraw_blob_entry_t *b = blob(t);
    // Has to come before data.len is overwritten, because orv_free is told the old length.
    orv_free(b->data.data, b->data.len, ORV_MEM_POOL_ID__ORV_MAIN);
    b->data.data = (orv_uint8_t *)orv_malloc(text.size(), ORV_MEM_POOL_ID__ORV_MAIN);
    memcpy(b->data.data, text.data(), text.size());
    b->data.len = text.size();
}

orv_net_addr_t v4(orv_uint32_t a)
{
    // Starts from zero so that the bytes the IPv4 form does not use are defined. The number is
    // stored as given, with no byte order conversion.
    orv_net_addr_t addr = {};
    addr.type = ORV_NET_ADDR_TYPE_IPV4;
    addr.u.ipv4.addr = a;
    return addr;
}

} // namespace

TEST_F(RmDbVerifyClient, OneRuleMutationsGiveExactlyTheirFindings)
{
    const std::string &db = orv_rm_dbraw_damaged_text;
    const std::string c1 = "client 0x0700000000000001(*)", c2 = "client 0x0700000000000002(*)";
    // Mount records taken out of the set by a mutation. The row's lambda and the callback given to
    // run share this variable by reference; null means that nothing is detached.
    orv_rm_dbraw_clistatus_entry_t *unlinked = nullptr;
    const std::vector<row> rows = {
        /* aliases */
        {"an alias of another kind",
         [](RmDbVerifyClient &t) { ((orv_rm_dbraw_alias_entry_t *)t.nth(ORV_RM_DB_ID_ALIAS, 1))->key = 12ull << 56 | 1; },
         {"t: dbraw_verify_alias: alias 0x0c00000000000001(*) has unexpected non-GW_IP type" + db}},
        {"a deletion time out of range",
         [](RmDbVerifyClient &t) {
             ((orv_rm_dbraw_alias_entry_t *)t.nth(ORV_RM_DB_ID_ALIAS, 1))->data.del_time.ts_nsec = 1000000000u;
         },
         {"t: dbraw_verify_alias: alias 0x1e00000000000001(*) has invalid del_time 1700000200:1000000000" + db}},
        {"the last nanosecond",
         [](RmDbVerifyClient &t) {
             ((orv_rm_dbraw_alias_entry_t *)t.nth(ORV_RM_DB_ID_ALIAS, 1))->data.del_time.ts_nsec = 999999999u;
         },
         {}},
        /* clients and their reference counts */
        {"a count above its mounts", [](RmDbVerifyClient &t) { client(t, 1)->data.ref_count = 2; },
         {"t: dbraw_verify_clistatus: " + c1 + " has ref_count 2, but 1 clistatus entries reference it" + db}},
        {"no count and no mount",
         [&](RmDbVerifyClient &t) {
             // The count and the mount record go together. With 0 counted and 0 present the
             // clistatus check has nothing to report, which leaves the client check's own rule
             // against a count of 0.
             client(t, 1)->data.ref_count = 0;
             unlinked = clistatus(t, 1);
             t.set->db[ORV_RM_DB_ID_CLISTATUS].entries = unlinked->next;
             // Cuts the record off from the list that stays in the set. Otherwise the callback's
             // walk to the last record would run into that list and link its end back to its own
             // head, making a cycle.
             unlinked->next = nullptr;
         },
         {"t: dbraw_verify_client: " + c1 + " has unexpected ref_count 0" + db}},
        {"no mounts at all",
         [&](RmDbVerifyClient &t) {
             // Here the whole chain is detached with its next pointers intact, so both clients
             // keep ref_count 1 while 0 mounts are found.
             unlinked = clistatus(t, 1);
             t.set->db[ORV_RM_DB_ID_CLISTATUS].entries = nullptr;
         },
         {"t: dbraw_verify_clistatus: " + c1 + " has ref_count 1, but 0 clistatus entries reference it" + db,
          "t: dbraw_verify_clistatus: " + c2 + " has ref_count 1, but 0 clistatus entries reference it" + db}},
        {"a mount record of no client",
         [](RmDbVerifyClient &t) { clistatus(t, 2)->key.client_id = 13ull << 56 | 9; },
         {"t: dbraw_verify_clistatus: entry #2 (0x1e00000000000001(*):0x0d00000000000009(*)) has unexpected non-CLIENT "
          "client_id type" + db,
          "t: dbraw_verify_clistatus: entry #2 (0x1e00000000000001(*):0x0d00000000000009(*)) has no corresponding "
          "client" + db,
          "t: dbraw_verify_clistatus: " + c2 + " has ref_count 1, but 0 clistatus entries reference it" + db}},
        {"a mount record of another alias kind", [](RmDbVerifyClient &t) { clistatus(t, 1)->key.alias_id = 1; },
         {"t: dbraw_verify_clistatus: entry #1 (0x0000000000000001(*):0x0700000000000001(*)) has unexpected non-GW_IP "
          "alias_id type" + db}},
        {"an empty mount path", [](RmDbVerifyClient &t) { mount(t, 1).size = 0; },
         {"t: dbraw_verify_clistatus: entry #1 (0x1e00000000000001(*):0x0700000000000001(*)) mount #0 has size < 1" +
          db}},
        {"a mount path that ends early", [](RmDbVerifyClient &t) { mount(t, 2).data[3] = 0; },
         {"t: dbraw_verify_clistatus: entry #2 (*) mount #0 has size=7 != unicode_bytelen=4" + db}},
        {"a mount path without encoding", [](RmDbVerifyClient &t) { mount(t, 2).data[0] = '/'; },
         {"t: dbraw_verify_clistatus: entry #2 (*) mount #0 cannot compute unicode bytelen: 0xaf4 (*)\n"}},
        /* clients and their addresses */
        {"an address without its record", [](RmDbVerifyClient &t) { client(t, 1)->data.client_addr = v4(0xc0a80009u); },
         {"t: dbraw_verify_client: " + c1 + " has addr *, which is not found" + db,
          "t: dbraw_verify_clientaddr: client #1 (*) has client_id 0x0700000000000001(*), but that client "
          "lists addr *" + db}},
        {"an address record of another client",
         [](RmDbVerifyClient &t) { clientaddr(t, 1)->data.client_id = 7ull << 56 | 2; },
         {"t: dbraw_verify_client: " + c1 + " has addr *, but that clientaddr has client_id "
          "0x0700000000000002(*)" + db,
          "t: dbraw_verify_clientaddr: client #1 (*) has client_id 0x0700000000000002(*), but that client "
          "lists addr *" + db}},
        {"an address record of no client",
         [](RmDbVerifyClient &t) { clientaddr(t, 2)->data.client_id = 13ull << 56 | 2; },
         {"t: dbraw_verify_client: " + c2 + " has addr *, but that clientaddr has client_id "
          "0x0d00000000000002(*)" + db,
          "t: dbraw_verify_clientaddr: client #2 (*) has unexpected non-CLIENT client_id "
          "0x0d00000000000002(*)" + db,
          "t: dbraw_verify_clientaddr: client #2 (*) has client_id 0x0d00000000000002(*), which is not "
          "found" + db}},
        {"an address of no type", [](RmDbVerifyClient &t) { client(t, 2)->data.client_addr = orv_net_addr_t{}; },
         {"t: dbraw_verify_client: " + c2 + " has unexpected network address type addr * (type=0)" + db,
          "t: dbraw_verify_client: " + c2 + " has addr *, which is not found" + db,
          "t: dbraw_verify_clientaddr: client #2 (*) has client_id 0x0700000000000002(*), but that client "
          "lists addr " }},
        /* blobs */
        {"a key with an apostrophe", [](RmDbVerifyClient &t) { memcpy(blob(t)->key, "it's", 5); },
         {"t: dbraw_verify_blob: blobdb entry #1 has a bad key" + db}},
        {"an all-zero key", [](RmDbVerifyClient &t) { memset(blob(t)->key, 0, 32); }, {}},
        {"a network configuration with a syntax error",
         [](RmDbVerifyClient &t) { replace_blob_value(t, "10.0.0.0/8 {\n"); },
         {"t: cannot parse blob net.subnets.blob: 0x24 (*) at *orv_rm_dbraw_verify_blob.cc:",
          "t: error(s) parsing blob net.subnets.blob: *"}},
        {"export rules", [](RmDbVerifyClient &t) { put_exports(t, "volume \"/vol1\" 10.1.0.0/16 readwrite\n"); }, {}},
        {"export rules with an error",
         [](RmDbVerifyClient &t) { put_exports(t, "volume \"/vol1\" 10.1.0.0/16 sometimes\n"); },
         {"t: cannot parse realm_exports blobs: 0x24 (*) at *orv_rm_dbraw_verify_blob.cc:",
          "t: error(s) parsing realm_exports blobs: *"}},
    };
    // The callback undoes what would get in the way of freeing the set: detached mount records and
    // a path length of 0.
    run(rows, [&] {
        if (unlinked != nullptr) {
            /* Back at the head of the list, to be freed with the set. */
            orv_rm_dbraw_clistatus_entry_t *last = unlinked;
            // Finds the end of the detached chain, which is the record itself if one was taken and
            // the last of the list if all were. In the second case entries is null, so the chain
            // still ends in null.
            while (last->next != nullptr)
                last = last->next;
            last->next = (orv_rm_dbraw_clistatus_entry_t *)set->db[ORV_RM_DB_ID_CLISTATUS].entries;
            set->db[ORV_RM_DB_ID_CLISTATUS].entries = unlinked;
            // Without this reset the callback would link the same records again when it runs for a
            // later row.
            unlinked = nullptr;
        }
        // The loop does not know which row ran, so it looks for the trace of the empty path row, a
        // first path of size 0. The 7 is the real length, as in the size=7 of the early end row.
        // Testing nfs_mounts.size first avoids reading data[0] of a record without mounts.
        for (auto *e = (orv_rm_dbraw_clistatus_entry_t *)set->db[ORV_RM_DB_ID_CLISTATUS].entries; e != nullptr;
             e = e->next)
            if (e->data.nfs_mounts.size != 0 && e->data.nfs_mounts.data[0].size == 0)
                e->data.nfs_mounts.data[0].size = 7; /* freed by its size */
    });
}

TEST_F(RmDbVerifyClient, ErrorTextsLoseOnlyTheirFinalNewline)
{
    // The set has to be loaded before its blob can be replaced, and the capture starts after both,
    // so it holds what the check logs.
    load();
    replace_blob_value(*this, "10.0.0.0/8 {\n");
    orv_test_log_capture log;
    // The check is called directly with ORV_LOG_DEBUG, yet both messages are expected at
    // ORV_LOG_ERR.
    EXPECT_EQ(ORV_E_RM_UTIL_DB_DAMAGED, dbraw_verify_blob("t", ORV_LOG_DEBUG, 0, set));
    const auto messages = log.syslog();
    // The parse failure comes first and the collected error text second. This is an ASSERT because
    // both are indexed below.
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ(ORV_LOG_ERR, messages[0].prio);
    const std::string &errors = messages[1].text;
    EXPECT_EQ(ORV_LOG_ERR, messages[1].prio);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(0u, errors.rfind("t: error(s) parsing blob net.subnets.blob: ", 0));
    // Keeps size() - 2 from wrapping around on a shorter text.
    ASSERT_GE(errors.size(), 2u);
    // Looks at the character before the last: a text ending in one newline passes, while one
    // ending in two fails, since the parser's own newline would then still be there.
    EXPECT_NE('\n', errors[errors.size() - 2]) << errors;
}
