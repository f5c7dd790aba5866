/*
 * The chunked-blob cases, run over every store of blob records: an
 * in-memory store and a loaded set (test_db) and the loopback realm
 * manager (test_clients). A store seeds and inspects its records directly
 * and hands its hooks; the cases call them through recording wrappers.
 */
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rm/util/user/orv_rm_blob_chunk.h"
#include "tests/support/orv_test_log.h"

// Runs one set of chunked-blob checks against whatever store a test supplies. A block seeds
// records with put, calls the chunk functions through read and write, and compares the outcome
// with what it seeded or with what all returns. The chunk functions are handed get, set and del
// with a tracer as their context, and these forward to the store's own hooks with the store's own
// ctx. Some blocks in run_reads go on from the records the block before them left, so their order
// matters. run_writes needs a store that fills in set and del.
struct orv_blob_store {
    orv_rm_blob_get_fn_t get = nullptr;
    orv_rm_blob_set_fn_t set = nullptr;      /* null: read-only */
    orv_rm_blob_delete_fn_t del = nullptr;
    void *ctx = nullptr;
    // The status a read must return when the base has no master record; run_reads compares against
    // it.
    orv_status_t absent = 9429;
    bool many_chunks = true; /* cheap enough for the 10000-chunk key case */

    virtual ~orv_blob_store() = default;
    // Writes past the hooks, so seeding does not use up an injected failure.
    virtual void put(const std::string &key, const std::string &value) = 0;
    virtual void remove(const std::string &key) = 0;
    /* Every record, by key. */
    virtual std::map<std::string, std::string> all() = 0;
    /* The next call of the hook op ('g', 's' or 'd') fails with st. */
    virtual void inject(char op, orv_status_t st) = 0;
};

namespace orv_blob_chunk_cases {

// Context for the three wrappers below. It borrows the store, and reads keeps growing over calls
// until a case clears it.
struct tracer {
    orv_blob_store *store;
    std::vector<std::string> reads;
};

// A key is a fixed array that need not end in a zero, so the length is bounded at 32.
inline std::string text(const orv_rm_blobdb_key_a *k)
{
    return std::string((const char *)*k, strnlen((const char *)*k, 32));
}

// The key is noted before the store is asked, so reads that fail or find nothing are listed too.
inline orv_status_t get(void *ctx, orv_uint64_t a, orv_uint64_t b, const orv_rm_blobdb_key_a *key,
                        orv_rm_blobdb_value_a *v)
{
    auto *t = (tracer *)ctx;
    t->reads.push_back(text(key));
    return t->store->get(t->store->ctx, a, b, key, v);
}
inline orv_status_t set(void *ctx, orv_uint64_t a, orv_uint64_t b, const orv_rm_blobdb_key_a *key,
                        const orv_rm_blobdb_value_a *v)
{
    auto *t = (tracer *)ctx;
    return t->store->set(t->store->ctx, a, b, key, v);
}
// The flags go through unchanged, which lets a store's hook check them.
inline orv_status_t del(void *ctx, orv_uint64_t a, orv_uint64_t b, const orv_rm_blobdb_key_a *key, orv_uint32_t f)
{
    auto *t = (tracer *)ctx;
    return t->store->del(t->store->ctx, a, b, key, f);
}

// has_block is kept apart from value because a missing block and an empty one would both leave
// value empty.
struct read_result {
    orv_status_t st;
    std::string value;
    bool has_block;
    orv_uint32_t set_id;
};

inline read_result read(tracer &t, const char *base, orv_uint32_t set_id = 0, orv_uint32_t flags = 0)
{
    read_result r{};
    // Both outputs start as junk. The call must overwrite them even when it fails: a block left at
    // 1 would be taken for a real one, and a length left at 7 trips the check for 0 below.
    orv_uint8_t *block = (orv_uint8_t *)1;
    size_t len = 7;
    // Goes in as the wanted set, 0 meaning the one the master names, and comes back as the set
    // that was read.
    r.set_id = set_id;
    r.st = orv_rm_blob_chunk_get("t", ORV_LOG_ERR, ORV_LOG_PRINT, flags, base, get, &t, 0, 0, &r.set_id, &block, &len);
    r.has_block = block != nullptr;
    if (block != nullptr) {
        r.value.assign((const char *)block, len);
        orv_free(block, len, ORV_MEM_POOL_ID__ORV_MAIN);
    } else {
        EXPECT_EQ(0u, len);
    }
    return r;
}

// With set_id 0 the function picks the target set itself; any other value names it.
inline orv_status_t write(tracer &t, const char *base, const std::string &data, orv_uint32_t set_id = 0)
{
    return orv_rm_blob_chunk_set("t", ORV_LOG_ERR, ORV_LOG_PRINT, 0, base, set_id, data.data(), data.size(), set, del,
                                 get, &t, 0, 0);
}

// The four bytes of v in the machine's own order, which is how a master record holds its set id.
inline std::string word(orv_uint32_t v) { return std::string((const char *)&v, 4); }

inline void clear(orv_blob_store &s)
{
    // all returns a copy, so removing records does not disturb the loop.
    for (const auto &kv : s.all())
        s.remove(kv.first);
}

/* The reads: master handling, set ids, chunk ends, key limits. */
inline void run_reads(orv_blob_store &s)
{
    tracer t{&s, {}};
    // A key holds at most 31 characters and a terminator. ".master" takes 7, so a base of 24 just
    // fits (24 + 7 = 31) and one of 25 does not.
    const std::string b24(24, 'b'), b25(25, 'b');
    {
        SCOPED_TRACE("no master");
        clear(s);
        // An absent master is an ordinary answer: the store's status comes back and nothing is
        // logged.
        orv_test_log_capture log;
        read_result r = read(t, "base");
        EXPECT_EQ(s.absent, r.st);
        EXPECT_FALSE(r.has_block);
        EXPECT_TRUE(log.syslog().empty()) << log.out();
    }
    {
        SCOPED_TRACE("master 0 or empty");
        // A stored zero and a record without bytes are both errors, unlike a master that does not
        // exist.
        for (const std::string &m : {word(0), std::string()}) {
            clear(s);
            s.put("base.master", m);
            orv_test_log_capture log;
            EXPECT_EQ(9428u, read(t, "base").st);
            EXPECT_TRUE(log.syslog_has("t: blob_chunk_get: master record \"base.master\" has no value: ")) << log.out();
        }
    }
    {
        SCOPED_TRACE("chunks in order, a missing chunk 2 ends the set");
        clear(s);
        // Chunks are read by counting up from 1 until one is absent. Here 2.1 is found and 2.2 is
        // not, so 2.3 is out of reach and the value is "one". The chunk of set 1 must not leak in.
        s.put("base.master", word(2));
        s.put("base.2.1", "one");
        s.put("base.2.3", "three");
        s.put("base.1.1", "old");
        read_result r = read(t, "base");
        EXPECT_EQ(ORV_OK, r.st);
        EXPECT_EQ("one", r.value);
        EXPECT_EQ(2u, r.set_id);
        // Filling the gap makes chunk 3 reachable again.
        s.put("base.2.2", "two");
        EXPECT_EQ("onetwothree", read(t, "base").value);
    }
    {
        SCOPED_TRACE("a given set id never reads the master");
        t.reads.clear();
        // Uses the records of the block above, where the master names set 2 and set 1 still holds
        // "old".
        read_result r = read(t, "base", 1);
        EXPECT_EQ(ORV_OK, r.st);
        EXPECT_EQ("old", r.value);
        for (const auto &k : t.reads)
            EXPECT_NE("base.master", k);
        /* ...and ignores the flags, which only a master read refuses. */
        EXPECT_EQ(ORV_OK, read(t, "base", 1, 1).st);
        EXPECT_EQ(49u, read(t, "base", 0, 1).st);
    }
    {
        SCOPED_TRACE("set id only");
        t.reads.clear();
        orv_uint32_t sid = 0;
        // With no place for a block the call stops after the master, so the trace shows a single
        // read and no chunk key.
        EXPECT_EQ(ORV_OK, orv_rm_blob_chunk_get("t", ORV_LOG_ERR, 0, 0, "base", get, &t, 0, 0, &sid, nullptr, nullptr));
        EXPECT_EQ(2u, sid);
        EXPECT_EQ((std::vector<std::string>{"base.master"}), t.reads);
    }
    {
        SCOPED_TRACE("an empty set");
        // The master now names a set without chunks. That is a success with no block, not an
        // absent blob.
        s.put("base.master", word(5));
        read_result r = read(t, "base");
        EXPECT_EQ(ORV_OK, r.st);
        EXPECT_FALSE(r.has_block);
        EXPECT_EQ(5u, r.set_id);
    }
    {
        SCOPED_TRACE("base lengths");
        clear(s);
        s.put(b24 + ".master", word(1));
        s.put(b24 + ".1.1", "x");
        EXPECT_EQ("x", read(t, b24.c_str()).value);
        orv_test_log_capture log;
        EXPECT_EQ(22u, read(t, b25.c_str()).st);
        EXPECT_TRUE(log.syslog_has("t: blob_chunk_get: failed to construct master key for base \"" + b25 + "\": "))
            << log.out();
    }
    if (s.many_chunks) {
        SCOPED_TRACE("chunk 9999 fits a 24-character base, 10000 does not");
        // Chunk 1 and the master are still there from the block above, so the loop starts at 2.
        for (int c = 2; c <= 9999; c++)
            s.put(b24 + ".1." + std::to_string(c), "y");
        orv_test_log_capture log;
        // After chunk 9999 (24 + 7 = 31 characters) the reader needs the key of chunk 10000 to
        // learn that the set has ended. That key takes 32 characters, so the read fails although
        // no such chunk was stored.
        EXPECT_EQ(22u, read(t, b24.c_str()).st);
        EXPECT_TRUE(log.syslog_has("t: blob_chunk_get: failed to construct chunk key for base \"" + b24 +
                                   "\", set_id 1, chunk_id 10000: "))
            << log.out();
        // Without chunk 9999 the reader stops there, and 9998 chunks of one byte remain.
        s.remove(b24 + ".1.9999");
        read_result r = read(t, b24.c_str());
        EXPECT_EQ(ORV_OK, r.st);
        EXPECT_EQ(9998u, r.value.size());
    }
    {
        SCOPED_TRACE("a failing hook");
        clear(s);
        s.put("base.master", word(1));
        s.put("base.1.1", "abc");
        orv_test_log_capture log;
        // The first get of a read is for the master, so that is the call that fails. The failure
        // is used up by it, and the next read succeeds.
        s.inject('g', 9400);
        EXPECT_EQ(9400u, read(t, "base").st);
        EXPECT_TRUE(log.syslog_has("t: blob_chunk_get: failed to get master record \"base.master\" from blobdb: "))
            << log.out();
        EXPECT_EQ("abc", read(t, "base").value);
    }
}

/* The writes (stores with a store hook). */
inline void run_writes(orv_blob_store &s)
{
    tracer t{&s, {}};
    {
        SCOPED_TRACE("the target set alternates");
        // Only a master of 1 sends the write to set 2. No master, an empty one, 0, 2 and even 7
        // all lead to set 1.
        struct {
            std::string master; /* "-": none */
            orv_uint32_t target;
        } const rows[] = {{"-", 1}, {word(1), 2}, {word(2), 1}, {word(7), 1}, {word(0), 1}, {"", 1}};
        for (const auto &r : rows) {
            clear(s);
            if (r.master != "-")
                s.put("base.master", r.master);
            ASSERT_EQ(ORV_OK, write(t, "base", "data"));
            auto all = s.all();
            EXPECT_EQ(word(r.target), all["base.master"]);
            EXPECT_EQ("data", all["base." + std::to_string(r.target) + ".1"]);
        }
    }
    {
        SCOPED_TRACE("the master's own set is refused");
        clear(s);
        ASSERT_EQ(ORV_OK, write(t, "base", "first"));
        auto before = s.all();
        orv_test_log_capture log;
        // The first write made set 1 the live one, so naming it is refused before a record
        // changes; otherwise the value in use would be overwritten in place.
        EXPECT_EQ(9427u, write(t, "base", "second", 1));
        EXPECT_EQ(before, s.all());
        EXPECT_TRUE(log.syslog_has("t: blob_chunk_set: master key \"base.master\" already has value 1 in blobdb: "))
            << log.out();
        ASSERT_EQ(ORV_OK, write(t, "base", "second", 2));
        EXPECT_EQ("second", read(t, "base").value);
    }
    {
        SCOPED_TRACE("sizes");
        // The sizes sit on the edges of the 54000-byte chunk and give 0, 1, 1, 2 and 3 chunks.
        for (size_t n : {(size_t)0, (size_t)1, (size_t)54000, (size_t)54001, (size_t)108001}) {
            clear(s);
            std::string data(n, 'z');
            // The pattern repeats every 23 bytes, which does not divide 54000. Chunk 2 starts at
            // 't' and chunk 3 at 'p', so swapped or repeated chunks would show.
            for (size_t i = 0; i < n; i++)
                data[i] = (char)('a' + i % 23);
            ASSERT_EQ(ORV_OK, write(t, "base", data));
            auto all = s.all();
            size_t chunks = 0;
            for (const auto &kv : all)
                if (kv.first.rfind("base.1.", 0) == 0) {
                    chunks++;
                    EXPECT_LE(kv.second.size(), 54000u);
                }
            // Rounds up: for 54001 bytes, 108000 / 54000 = 2.
            EXPECT_EQ((n + 53999) / 54000, chunks) << n;
            if (n == 54001) {
                EXPECT_EQ(1u, all["base.1.2"].size());
            }
            read_result r = read(t, "base");
            EXPECT_EQ(ORV_OK, r.st);
            EXPECT_EQ(n != 0, r.has_block);
            // Compared as a bool so that a mismatch does not print the whole value.
            EXPECT_TRUE(r.value == data) << n;
        }
    }
    {
        SCOPED_TRACE("only the set's own chunks go, stale ones after the new");
        clear(s);
        // A master of 2 makes the next write go to set 1, whose old chunks are seeded here.
        s.put("a.master", word(2));
        s.put("a.1.1", "old1");
        s.put("a.1.3", "old3"); /* past a gap */
        // These three share the start "a.1" but belong to others: the master and a chunk of base
        // "a.1", and set 11 of base "a". Deleting by a loose prefix would take them along.
        s.put("a.1.master", word(1));
        s.put("a.1.1.1", "other base");
        s.put("a.11.1", "set 11");
        /* Two chunks: the old chunk 3 past the gap would follow them. */
        const std::string two(54001, 'n');
        ASSERT_EQ(ORV_OK, write(t, "a", two));
        auto all = s.all();
        EXPECT_EQ(54000u, all["a.1.1"].size());
        EXPECT_EQ(0u, all.count("a.1.3"));
        EXPECT_EQ(word(1), all["a.1.master"]);
        EXPECT_EQ("other base", all["a.1.1.1"]);
        EXPECT_EQ("set 11", all["a.11.1"]);
        EXPECT_TRUE(read(t, "a").value == two);
        /* Three chunks shrink to one: no stale chunk 2 or 3 follows. */
        ASSERT_EQ(ORV_OK, write(t, "a", std::string(108001, 'q'), 2));
        // Set 2 is live after the write above and would be refused, so set 1 has to take over
        // before set 2 can be written again.
        ASSERT_EQ(ORV_OK, write(t, "a", "x", 1));
        ASSERT_EQ(ORV_OK, write(t, "a", "y", 2));
        EXPECT_EQ("y", read(t, "a").value);
        EXPECT_EQ(0u, s.all().count("a.2.2"));
    }
    {
        SCOPED_TRACE("failures keep the old master");
        clear(s);
        std::string b25(25, 'c');
        orv_test_log_capture log;
        EXPECT_EQ(22u, write(t, b25.c_str(), "v"));
        EXPECT_TRUE(log.syslog_has("t: blob_chunk_set: failed to construct master key for base \"" + b25 + "\": "));
        EXPECT_TRUE(s.all().empty());
        ASSERT_EQ(ORV_OK, write(t, "base", "old"));
        // Set 1 is live, so the new value goes to set 2 and its first chunk write fails. The
        // master is not switched, and readers still get "old".
        s.inject('s', 9400);
        EXPECT_EQ(9400u, write(t, "base", "new"));
        EXPECT_TRUE(log.syslog_has("t: blob_chunk_set: error writing chunk key \"base.2.1\" with 3 bytes of data: "))
            << log.out();
        EXPECT_EQ("old", read(t, "base").value);
        s.inject('d', 9400);
        EXPECT_EQ(9400u, write(t, "base", "new"));
        EXPECT_TRUE(log.syslog_has("t: blob_chunk_set: failed to delete chunks with key\"base.2.1\": ")) << log.out();
        // Hits the read of the master, which the write needs for choosing its target.
        s.inject('g', 9400);
        EXPECT_EQ(9400u, write(t, "base", "new"));
        EXPECT_TRUE(log.syslog_has("t: blob_chunk_set: failed to get value of key \"base.master\" from blobdb: "));
        EXPECT_EQ("old", read(t, "base").value);
        // Flags of 1 are refused with 9428 here, while the read with a flag gave 49.
        EXPECT_EQ(9428u, orv_rm_blob_chunk_set("t", ORV_LOG_ERR, 0, 1, "base", 0, "v", 1, set, del, get, &t, 0, 0));
    }
}

} // namespace orv_blob_chunk_cases
