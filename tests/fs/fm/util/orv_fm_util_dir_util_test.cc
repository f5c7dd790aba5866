/*
 * The directory utilities: a directory object read through the stand-in
 * services (one read when it fits 4096 bytes, a second into its exact
 * length with the same capability), and the parser's checks of the header
 * and of every entry against the object's bounds.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "common/orv_unicode.h"
#include "tests/fs/fm/util/orv_fm_util_fake.h"
#include "tests/support/orv_test_log.h"

namespace orv_fm_util_dir_util_test {

using namespace orv_fm_util_test;

// Initialized in the order device, object, group, so this is object 7 of group 5. Both dir_object
// and read use it, so whatever object a test builds is the one the reader finds.
constexpr orv_stor_obj_id_t DIR_ID = {0x0200000000000031ull, 7, 5};

// The tests build their own fake, which records the capabilities handed out in r_caps and those
// given back in released. Equal sizes after a call mean that the read kept none, on success as
// well as on failure.
class FmUtilDir : public realm_fixture {
protected:

    // Type 1 together with fs_dir makes the object pass as a directory; the failure test changes
    // both to get 2708. Fields not set here keep their defaults, and tests adjust access,
    // dir_version or link_count on the returned object.
    static object dir_object(std::vector<orv_uint8_t> bytes)
    {
        object o;
        o.id = DIR_ID;
        o.obj_type = 1;
        o.fs_dir = true;
        o.bytes = std::move(bytes);
        return o;
    }
    /* Reads o through the stand-ins; the printed text into out. */
    orv_status_t read(fake &f, const object &o, orv_fm_util_dir_t **d, std::string *out = nullptr)
    {
        f.add(o);
        // Captures the text of this one read; it has to be copied out before the return destroys
        // the capture.
        orv_test_log_capture log;
        orv_status_t st = orv_fm_util_dir_util_dir_read(&DIR_ID, nullptr, nullptr, nullptr, d);
        if (out != nullptr)
            *out = log.out();
        return st;
    }
    static size_t entries(const orv_fm_util_dir_t *d)
    {
        size_t n = 0;
        for (const orv_fm_util_dir_ent_t *e = d->ents; e != nullptr; e = e->next)
            n++;
        return n;
    }
};

// Zero bytes is a valid directory, not a short header: the read succeeds, header_len stays 0
// instead of 8, and the log line is the one trace of it. The link count of 2 is that of a
// directory without subdirectories.
TEST_F(FmUtilDir, AnEmptyObjectReadsAsADirectoryWithoutEntries)
{
    fake f;
    orv_fm_util_dir_t *d = nullptr;
    std::string out;
    ASSERT_EQ(ORV_OK, read(f, dir_object({}), &d, &out));
    EXPECT_NE(std::string::npos, out.find("orv_fm_util_dir_util: object length is zero\n")) << out;
    EXPECT_EQ(nullptr, d->ents);
    EXPECT_EQ(0u, d->header.v1.header_len);
    EXPECT_EQ(2u, d->link_count);
    orv_fm_util_dir_put(d);
    EXPECT_EQ(f.r_caps.size(), f.released.size());
}

TEST_F(FmUtilDir, ALargeDirectoryIsReadAgainAtItsExactLengthWithTheSameCapability)
{
    dir_bytes b;
    // Stops at the first size of 4800 or more, which leaves the last entry the remainder up to
    // 5000. The repeated name is deliberate input too: the parser takes duplicates without
    // complaint.
    while (b.b.size() < 5000 - 200)
        b.ent(2, "file");
    b.ent(1, "last", (orv_uint32_t)(5000 - b.b.size()));
    ASSERT_EQ(5000u, b.b.size());
    fake f;
    orv_fm_util_dir_t *d = nullptr;
    ASSERT_EQ(ORV_OK, read(f, dir_object(b.b), &d));
    // The first read asks for 4096 bytes, finds the object longer and asks again for all 5000. One
    // capability taken and one released show that the second read did not fetch its own.
    EXPECT_EQ((std::vector<orv_uint64_t>{4096, 5000}), f.read_lengths);
    EXPECT_EQ(1u, f.r_caps.size());
    EXPECT_EQ(1u, f.released.size());
    ASSERT_NE(nullptr, orv_fm_util_dir_find_ent(d, "last"));
    // The last entry's real length runs from its offset to the end of the object, so offset and
    // length must add up to 5000.
    EXPECT_EQ(5000u - orv_fm_util_dir_find_ent(d, "last")->ent_offset,
              orv_fm_util_dir_find_ent(d, "last")->real_length);
    orv_fm_util_dir_put(d);
}

TEST_F(FmUtilDir, ReadFailuresLeaveNoRecordAndGiveTheCapabilityBack)
{
    object file = dir_object(dir_bytes().ent(2, "a").b);
    file.obj_type = 2;
    file.fs_dir = false;
    object no_right = dir_object(dir_bytes().b);
    no_right.access = 0;
    object version2 = dir_object(dir_bytes().b);
    version2.dir_version = 2;
    struct {
        const char *what;
        object o;
        script_queue<answer> storage;
        orv_status_t st;
    } const cases[] = {
        {"not a directory", file, {}, 2708},
        {"no read right", no_right, {}, 2733},
        {"directory version 2", version2, {}, 2709},
        {"capabilities keep going stale", dir_object(dir_bytes().b), {{1806}, {1806}, {1806}}, 2715},
        {"a storage failure", dir_object(dir_bytes().b), {{1801}}, 1801},
    };
    for (const auto &c : cases) {
        fake f;
        f.storage_script = c.storage;
        // A non-null start value, never dereferenced, so that the null check below proves that the
        // failing read cleared the pointer itself.
        orv_fm_util_dir_t *d = reinterpret_cast<orv_fm_util_dir_t *>(1);
        EXPECT_EQ(c.st, read(f, c.o, &d)) << c.what;
        EXPECT_EQ(nullptr, d) << c.what;
        EXPECT_EQ(f.r_caps.size(), f.released.size()) << c.what;
    }
}

TEST_F(FmUtilDir, ParserRefusesHeadersAndEntriesOutsideTheObject)
{
    dir_bytes short_name;
    // A named entry needs more than the 96 bytes of the fixed part, since its name follows them.
    // With exactly 96 nothing is left for the name; a free entry of the same length is accepted in
    // the link count test.
    short_name.ent(2, "ok").ent(3, nullptr, 96);
    dir_bytes tiny;
    tiny.ent(2, "ok").ent(6, nullptr, 40);
    dir_bytes zero_free;
    zero_free.ent(6, nullptr, 0);
    // The resize puts the whole fixed part inside the object, so the length of 0 is what gets
    // refused and not a partial entry.
    zero_free.b.resize(8 + 96); /* a free entry of length 0 would never advance */
    dir_bytes past_end;
    past_end.ent(2, "ok");
    past_end.ent(2, "long", 200);
    // The header takes 8 bytes and "ok" 104, so the long entry starts at 112 and claims to end at
    // 312. Cutting 50 bytes leaves 262: its fixed part, which ends at 208, is still readable, but
    // its stated length is not covered.
    past_end.b.resize(past_end.b.size() - 50);
    dir_bytes partial;
    partial.ent(2, "ok");
    // Leaves 40 bytes after the last whole entry, fewer than the 96 that must be there before any
    // field of an entry is read.
    partial.b.resize(partial.b.size() + 40);
    struct {
        const char *what;
        std::vector<orv_uint8_t> bytes;
        const char *message;
    } const cases[] = {
        {"header_len 4", dir_bytes(4).b, "header_len too short"},
        {"named entry of 96 bytes", short_name.b, "has ent type 3 at offset "},
        {"entry shorter than its fixed part", tiny.b, "with ent_len 40"},
        {"free entry of length 0", zero_free.b, "with ent_len 0"},
        {"entry past the object's end", past_end.b, "with ent_len 200"},
        {"fixed part past the object's end", partial.b, "partial entry"},
    };
    for (const auto &c : cases) {
        fake f;
        orv_fm_util_dir_t *d = nullptr;
        std::string out;
        EXPECT_EQ(2709, read(f, dir_object(c.bytes), &d, &out)) << c.what;
        EXPECT_NE(std::string::npos, out.find(c.message)) << c.what << ": " << out;
        EXPECT_EQ(nullptr, d);
    }
    fake f;
    orv_fm_util_dir_t *d = nullptr;
    std::string out;
    read(f, dir_object(short_name.b), &d, &out);
    EXPECT_NE(std::string::npos, out.find("has ent type 3 at offset 112 with alloc_name_len 0\n")) << out;
}

TEST_F(FmUtilDir, ANameThatFillsItsPartWithoutATerminatorIsRefused)
{
    /* Every reader of a name reads to its terminator: one the entry
     * lacks would be looked for past the name's buffer. */
    for (size_t chars : {3u, 300u}) {
        dir_bytes b;
        b.ent(2, "ok");
        const size_t at = b.b.size();
        // Fixed part, one encoding byte and the characters, with no byte left for a terminator:
        // 100 bytes in all for 3 characters, 397 for 300.
        b.ent(2, nullptr, (orv_uint32_t)(96 + 1 + chars));
        b.b[at + 96] = ORV_UNICODE_ENC_ASCII;
        memset(b.b.data() + at + 97, 'n', chars);
        fake f;
        orv_fm_util_dir_t *d = nullptr;
        std::string out;
        EXPECT_EQ(2709, read(f, dir_object(b.b), &d, &out)) << chars;
        EXPECT_NE(std::string::npos, out.find("has an unterminated name at offset " + std::to_string(at)))
            << chars << ": " << out;
        EXPECT_EQ(nullptr, d) << chars;
        orv_fm_util_dir_put(d);
    }
}

// The record's link count is checked against 2 plus the number of type 1 entries: d1, d2 and d3
// give 5. The two type 6 entries stand next to each other, which sets has_adjacent_free.
TEST_F(FmUtilDir, EntriesNamesFreeSlotsAndLinkCount)
{
    dir_bytes b;
    b.ent(1, "d1").ent(2, "f").ent(6, nullptr, 104).ent(6, nullptr, 96).ent(1, "d2").ent(1, "d3").ent(3, "l");
    object o = dir_object(b.b);
    o.link_count = 5;
    fake f;
    orv_fm_util_dir_t *d = nullptr;
    ASSERT_EQ(ORV_OK, read(f, o, &d));
    EXPECT_EQ(7u, entries(d));
    EXPECT_EQ(5u, d->link_count);
    EXPECT_EQ(1u, d->link_count_ok);
    EXPECT_EQ(1u, d->has_adjacent_free);
    for (const orv_fm_util_dir_ent_t *e = d->ents; e != nullptr; e = e->next) {
        if (e->ent.type == 6) {
            EXPECT_EQ(nullptr, e->ent_name) << "a free entry gets no name buffer";
        }
    }
    const orv_fm_util_dir_ent_t *f1 = orv_fm_util_dir_find_ent(d, "f");
    ASSERT_NE(nullptr, f1);
    EXPECT_EQ(2u, f1->ent.type);
    EXPECT_EQ(nullptr, orv_fm_util_dir_find_ent(d, "missing"));
    // A lookup matches whole names: "d" is a prefix of three entries and still finds nothing.
    EXPECT_EQ(nullptr, orv_fm_util_dir_find_ent(d, "d"));
    // 56 for the record, 136 for each of the 7 entries and 8 name bytes for each of the 5 named
    // ones: 56 + 952 + 40 = 1048. The free entry of 104 bytes adds no name bytes.
    EXPECT_EQ(56u + 7 * 136 + (5 * 104 - 5 * 96), orv_fm_util_dir_mem_size(d));

    /* A copy is whole and independent. */
    orv_fm_util_dir_t *c = nullptr;
    ASSERT_EQ(ORV_OK, orv_fm_util_dir_dup(d, &c));
    // The source goes first, so the lookups that follow fail if the copy still points into it.
    orv_fm_util_dir_put(d);
    ASSERT_NE(nullptr, orv_fm_util_dir_find_ent(c, "d3"));
    EXPECT_EQ(7u, entries(c));
    EXPECT_EQ(5u, c->link_count);
    orv_fm_util_dir_put(c);

    /* A count that does not match the object's. */
    o.link_count = 4;
    // A mismatch is no read error: with 4 links and three subdirectories the record is still
    // delivered, just with the flag cleared.
    ASSERT_EQ(ORV_OK, read(f, o, &d));
    EXPECT_EQ(0u, d->link_count_ok);
    orv_fm_util_dir_put(d);
}

/* Entries of one parse share their storage; each lives until it is put,
 * whatever happens to the others and to the record. */
TEST_F(FmUtilDir, ParsedEntriesOutliveTheirDirectoryUntilPut)
{
    fake f;
    dir_bytes b;
    const std::string long_name(200, 'n');
    for (int i = 0; i < 100; i++)
        b.ent(2, (i == 50 ? long_name : "e" + std::to_string(i)).c_str());
    orv_fm_util_dir_t *d = nullptr;
    ASSERT_EQ(ORV_OK, read(f, dir_object(b.b), &d));
    ASSERT_EQ(100u, entries(d));
    /* Take out the 30th and the 50th (the long name), keep a copy of the 70th. */
    orv_fm_util_dir_ent_t *prev = d->ents, *kept30 = nullptr, *kept50 = nullptr, *copy70 = nullptr;
    // prev stays put when an entry is unlinked, so the next round sees the follower of the removed
    // one and i keeps matching the original positions. After the loop prev is entry 69 and
    // prev->next entry 70.
    for (int i = 1; i < 70; i++) {
        orv_fm_util_dir_ent_t *e = prev->next;
        if (i == 30 || i == 50) {
            prev->next = e->next;
            // Cuts the kept entry off from its old neighbours, which are released together with
            // the directory.
            e->next = nullptr;
            (i == 30 ? kept30 : kept50) = e;
            continue;
        }
        prev = e;
    }
    // Entry 70 itself stays in the list and goes with the directory, so the copy must own
    // everything it needs.
    ASSERT_EQ(ORV_OK, orv_fm_util_dir_ent_dup(prev->next, &copy70));
    orv_fm_util_dir_put(d);
    // The first byte of a name buffer is the encoding, hence the + 1 before comparing text.
    EXPECT_STREQ("e30", (const char *)kept30->ent_name + 1);
    EXPECT_EQ(long_name, std::string((const char *)kept50->ent_name + 1));
    EXPECT_STREQ("e70", (const char *)copy70->ent_name + 1);
    /* A name that outgrows the record's room moves out of it. */
    ASSERT_EQ(ORV_OK, orv_fm_util_dir_ent_name_alloc(kept30, 300));
    // Fills all 300 bytes, so a buffer that had stayed in the shared storage would be overrun
    // here.
    memset(kept30->ent_name, 'x', 300);
    orv_fm_util_dir_ent_put(kept30);
    orv_fm_util_dir_ent_put(copy70);
    orv_fm_util_dir_ent_put(kept50); /* the block goes with its last entry: the leak check sees nothing left */
}

TEST_F(FmUtilDir, NameBufferGrowsToExactlyTheLengthAndIsZeroed)
{
    orv_fm_util_dir_ent_t *e = nullptr;
    ASSERT_EQ(ORV_OK, orv_fm_util_dir_ent_get(&e, 1));
    EXPECT_EQ(ORV_OK, orv_fm_util_dir_ent_name_alloc(e, 0));
    EXPECT_EQ(nullptr, e->ent_name);
    ASSERT_EQ(ORV_OK, orv_fm_util_dir_ent_name_alloc(e, 10));
    EXPECT_EQ(10u, e->ent_name_alloc_len);
    memset(e->ent_name, 'x', 10);
    ASSERT_EQ(ORV_OK, orv_fm_util_dir_ent_name_alloc(e, 4));
    EXPECT_EQ(10u, e->ent_name_alloc_len) << "a long enough buffer is kept";
    // The request for 4 bytes clears the whole kept buffer, not just its first 4 bytes: the last
    // byte was an 'x' before.
    EXPECT_EQ(0, e->ent_name[9]);
    ASSERT_EQ(ORV_OK, orv_fm_util_dir_ent_name_alloc(e, 0x10020));
    EXPECT_EQ(0x20u, e->ent_name_alloc_len) << "the low 16 bits";
    orv_fm_util_dir_ent_put(e);
    orv_stor_obj_id_t a = {1, 9, 2}, b = {1, 0, 3}; /* {device, object, group}: the group comes first */
    // A start value that is no possible result. With a in group 2 and b in group 3 the answer is
    // -1, although a has the larger object number.
    int r = 5;
    EXPECT_EQ(ORV_OK, orv_fm_util_obj_id_cmp(nullptr, &a, &b, &r));
    EXPECT_EQ(-1, r);
    EXPECT_EQ(ORV_OK, orv_fm_util_obj_id_cmp(nullptr, &b, &a, &r));
    EXPECT_EQ(1, r);
}

} // namespace orv_fm_util_dir_util_test
