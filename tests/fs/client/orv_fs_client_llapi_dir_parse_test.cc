/* The directory object format, the parser's phases and modes, and the
 * cached page edits, over hand-built directory objects. */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/orv_unicode.h"
#include "fs/client/orv_fs_client_cache_orvnode.h"
#include "fs/client/orv_fs_client_llapi_dir_modify.h"
#include "fs/client/orv_fs_client_llapi_parse.h"
#include "fs/client/orv_fs_client_llapi_state.h"
#include "tests/fs/client/orv_fs_client_llapi_dir_test_util.h"
#include "tests/fs/client/orv_fs_client_test_util.h"
#include "tests/fs/client/orv_fs_client_trace_test_util.h"
#include "tests/support/orv_codec_check.h"

namespace orv_fs_client_llapi_dir_parse_test {

using namespace orv_dir_test;

std::vector<orv_uint8_t> hexbytes(const char *h) { return orv_test::hex(h); }

// Holds the arguments of orv_fs_client_llapi_parse_dir as members, so that a test can set up one
// part, call parse or search, and look at what came back. The node operations are replaced by
// stubs that record their calls.
class DirParse : public FsClientTest {
protected:
    orv_fs_client_cache_orvnode_t dir_node{};
    orv_fs_client_cache_orvnode_t found_node{};
    orv_fs_client_packed_args_t *pa = nullptr;
    orv_fs_client_llapi_parse_rec_t rec{};
    orv_fs_client_llapi_pathname_block_t block{};
    // Carried from one parse call to the next. A test that parses a second object from its header
    // must set this back to START; one that begins inside a directory sets ENTRIES.
    orv_uint32_t ps = ORV_FS_CLIENT_PARSE_STATE__START;
    orv_uint32_t consumed = 0;
    orv_fs_client_cache_orvnode_t *found = nullptr;
    // Static because the stubs are lambdas without captures, passed as plain function pointers,
    // and cannot reach the fixture object. Statics outlive a test, so SetUp resets them.
    static inline orv_fs_client_cache_orvnode_t *lookup_result;
    static inline std::vector<orv_stor_obj_id_t> looked_up;
    static inline orv_status_t coherent_answer;
    // Counts nodes given back, which shows whether a failed search returned the node that its
    // lookup handed out.
    static inline int releases;

    void SetUp() override
    {
        FsClientTest::SetUp();
        dir_node.type = ORV_FS_CLIENT_ORVNODE_TYPE_DIR;
        pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__DIR__SEARCH, 0);
        ASSERT_NE(pa, nullptr);
        lookup_result = &found_node;
        looked_up.clear();
        coherent_answer = ORV_OK;
        releases = 0;
        orv_fs_client_llapi_parse_ops_t ops = {};
        // Records the object id asked for and answers with lookup_result, whatever the name. A
        // test tells from looked_up which entry the search settled on, and an empty list means
        // that it stopped before the lookup.
        ops.node_lookup = [](orv_fs_client_cache_orvnode_t *, const orv_stor_obj_id_t *id, const orv_uint8_t *,
                             orv_uint32_t, orv_uint8_t, orv_fs_client_cache_orvnode_t **out) -> orv_status_t {
            looked_up.push_back(*id);
            *out = lookup_result;
            return ORV_OK;
        };
        ops.node_release = [](orv_fs_client_cache_orvnode_t *) { releases++; };
        // Returns the chosen answer and does not call the completion. ORV_OK stands for a get that
        // finished at once; with ORV_E_IN_PROGRESS the test has to run the completion itself.
        ops.coherent_get = [](orv_fs_client_llapi_state_t *, orv_fs_client_cache_orvnode_t *,
                              void (*)(orv_status_t, void *, void *), void *) { return coherent_answer; };
        orv_fs_client_llapi_parse_set_ops(&ops);
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of setup: the block from search, the stubs, the
        // packed arguments, then the base fixture. The block is destroyed even if no search filled
        // it, in which case it is still zeroed.
        orv_fs_client_llapi_pathname_block_destroy(&block);
        orv_fs_client_llapi_parse_ops_t none = {};
        orv_fs_client_llapi_parse_set_ops(&none);
        orv_fs_client_packed_args_put(pa);
        FsClientTest::TearDown();
    }
    // skip is the offset in the buffer where the walk begins, and dir_offset is the buffer's own
    // offset in the directory. Just consumed is reset here; rec and ps keep what the caller or the
    // previous parse left in them.
    orv_status_t parse(std::vector<orv_uint8_t> &buf, orv_uint32_t mode, orv_uint32_t skip = 0,
                       orv_uint64_t dir_offset = 0)
    {
        consumed = 0;
        return orv_fs_client_llapi_parse_dir(pa->state, buf.data(), skip, (orv_uint32_t)buf.size(), &dir_node,
                                             dir_offset, mode, &block, nullptr, &rec, &ps, &consumed, &found);
    }
    // Runs a search for a name given with its leading encoding tag. The old pathname block is
    // destroyed first, as a test may search several times. dir_len is set here, after any clearing
    // of rec by the caller, but ps is left to the caller.
    orv_status_t search(std::vector<orv_uint8_t> &buf, const std::string &tagged)
    {
        orv_fs_client_llapi_pathname_t name = {};
        std::string text = tagged;
        name.path = reinterpret_cast<orv_uint8_t *>(text.data());
        name.length = (orv_uint32_t)text.size();
        orv_fs_client_llapi_pathname_block_destroy(&block);
        EXPECT_EQ(ORV_OK, orv_fs_client_llapi_pathname_block_init(&block, &name));
        rec.dir_len = buf.size();
        return parse(buf, ORV_FS_CLIENT_PARSE_MODE_SEARCH);
    }
};

/* ---- format ---------------------------------------------------------- */

TEST_F(DirParse, GoldenObjectListsItsNamedEntryAndSkipsFreeSpace)
{
    /* Header (version 1, header_len 8), a file entry of 104 bytes named
     * "ab" (ASCII), a free entry of 96: 208 bytes. */
    std::vector<orv_uint8_t> obj = hexbytes(
        "01 00 00 00 08 00 00 00"
        "68 00 00 00 02 00 00 00 11 00 00 00 22 00 00 00 33 00 00 00 04 00 00 00"
        "01 00 00 00 00 00 00 02 10 00 00 00 00 00 00 00 03 00 00 00 04 00 00 00"
        "05 00 00 00 00 00 00 00 06 00 00 00 00 00 00 00 07 00 00 00 00 00 00 00"
        "08 00 00 00 00 00 00 00 41 42 43 44 45 46 47 48 54 58 54 00 00 00 00 00"
        "05 61 62 00 00 00 00 00"
        "60 00 00 00 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
    // 8 + 104 + 96 = 208.
    ASSERT_EQ(obj.size(), 208u);
    sink s;
    rec.sink = &s.rec;
    rec.dir_len = obj.size();
    // Running out of entries ends a listing with the page-break status and not ORV_OK, even when
    // dir_len says the directory ends here too.
    EXPECT_EQ(ORV_FS_CLIENT_E_PARSE_PAGE_BREAK, parse(obj, ORV_FS_CLIENT_PARSE_MODE_LIST));
    EXPECT_EQ(consumed, 208u);
    EXPECT_EQ(dir_node.u.dir.header_len, 8u);
    EXPECT_EQ(dir_node.attr.dir_version, 1u);
    ASSERT_EQ(s.names(), std::vector<std::string>{"ab"});
    EXPECT_EQ(s.got[0].type, 2u);
    // The entry starts right after the 8-byte header, and the position after it is 8 + 104 = 112,
    // where the free entry begins.
    EXPECT_EQ(s.got[0].offset, 8u);
    EXPECT_EQ(s.got[0].pos_after, 112u);
    /* The fields as read. */
    orv_fs_dir_ent_v1_t e = {};
    // Past the header, 200 of the 208 bytes remain for the reader.
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_parse_read_dir_ent(obj.data() + 8, 200, &e));
    EXPECT_EQ(e.ent_time.ts_sec, 0x11u);
    EXPECT_EQ(e.ent_time.ts_nsec, 0x22u);
    EXPECT_EQ(e.flags, 0x33u);
    // name_len counts the tag, the two letters and the terminator (05 61 62 00), not the zeros
    // that pad the name area to 8 bytes.
    EXPECT_EQ(e.name_len, 4u);
    // Fields are little-endian: the bytes 01 00 00 00 00 00 00 02 read as 0x0200000000000001.
    EXPECT_EQ(e.obj_id.dev_id, 0x0200000000000001ull);
    EXPECT_EQ(e.obj_id.obj_id, 0x10u);
    EXPECT_EQ(e.obj_id.grp_id, 3u);
    EXPECT_EQ(e.obj_id_cr_time.ts_sec, 4u);
    EXPECT_EQ(e.mgr_generation, 6u);
    EXPECT_EQ(e.map_hint.comp[0], 7u);
    EXPECT_EQ(e.map_hint.comp[1], 8u);
    EXPECT_EQ(0, memcmp(e.name_83.base, "ABCDEFGH", 8));
    EXPECT_EQ(0, memcmp(e.name_83.ext, "TXT", 3));
}

TEST_F(DirParse, EntryValidityRules)
{
    // The fixed part is 96 bytes. A free entry may span 96 to 4096 bytes, a named one at most 96 +
    // 512 = 608, and its name must fit in ent_len - 96: with ent_len 104 a name_len of 8 fits and
    // 9 does not. Each refused row is paired with values from accepted ones, so that the rule it
    // names is what refuses it.
    struct row {
        const char *what;
        orv_uint32_t type, ent_len, name_len;
        orv_uint64_t dev;
        bool valid;
    };
    const row rows[] = {
        {"free of 96", 6, 96, 0, 0, true},
        {"free of 4096", 6, 4096, 0, 0, true},
        {"free of 4097", 6, 4097, 0, 0, false},
        {"free of 95", 6, 95, 0, 0, false},
        {"named of 608, name 512", 2, 608, 512, 0x0200000000000001ull, true},
        {"named of 609", 2, 609, 512, 0x0200000000000001ull, false},
        {"name of 513", 2, 608, 513, 0x0200000000000001ull, false},
        {"name of 0", 2, 608, 0, 0x0200000000000001ull, false},
        {"named of 96", 2, 96, 2, 0x0200000000000001ull, false},
        {"name filling its area", 2, 104, 8, 0x0200000000000001ull, true},
        {"name running into the next entry", 2, 104, 9, 0x0200000000000001ull, false},
        {"device top byte 3", 2, 200, 4, 0x0300000000000001ull, false},
        {"device top byte 0", 2, 200, 4, 0x0000000000000001ull, false},
        {"type 0", 0, 200, 4, 0x0200000000000001ull, false},
        {"type 12", 12, 200, 4, 0x0200000000000001ull, true},
        {"type 13", 13, 200, 4, 0x0200000000000001ull, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // The reader gets a whole zeroed page, so a short entry cannot fail merely because the
        // buffer ends.
        std::vector<orv_uint8_t> page(4096, 0);
        orv_fs_dir_ent_v1_t d = {};
        d.type = r.type;
        d.ent_len = r.ent_len;
        d.name_len = (orv_uint16_t)r.name_len;
        d.obj_id.dev_id = r.dev;
        orv_fs_dir_ent_v1_t_otw_t otw;
        orv_fs_dir_ent_v1_t_marshall(&d, otw);
        memcpy(page.data(), otw, sizeof(otw));
        /* A name of name_len bytes: tag, text, terminator. */
        if (r.name_len >= 2) {
            page[96] = 5;
            // The terminator is a zero left from the page fill. With name_len 8 the tag is at 96,
            // the text at 97 to 102, and byte 103 stays 0.
            memset(page.data() + 97, 'x', r.name_len - 2);
        }
        orv_fs_dir_ent_v1_t e = {};
        // 36 is the status these tests expect for malformed directory data.
        EXPECT_EQ(r.valid ? ORV_OK : 36u, orv_fs_client_llapi_parse_read_dir_ent(page.data(), 4096, &e));
    }
    /* A valid nanosecond field ends at 999,999,999. */
    orv_fs_dir_ent_v1_t d = {};
    d.type = 6;
    d.ent_len = 96;
    d.ent_time.ts_nsec = 1000000000;
    // Type 6 with a length of 96 passes in the table above, so the nanosecond value alone makes
    // this entry invalid.
    EXPECT_FALSE(orv_fs_client_llapi_parse_dir_ent_fixed_is_valid(&d));
}

/* A name's terminator is found wherever it lies, only within name_len,
 * and never by reading past the page: every text length across the
 * word-sized steps, in a buffer that ends where the name area does. */
TEST_F(DirParse, NameTerminatorWithinTheNameLengthOnly)
{
    for (orv_uint32_t text = 1; text <= 40; text++) {
        for (bool terminated : {true, false}) {
            SCOPED_TRACE(std::to_string(text) + (terminated ? " terminated" : " unterminated"));
            const orv_uint32_t name_len = text + (terminated ? 2 : 1); /* tag, text[, terminator] */
            // The buffer ends with the name area, so a scan that steps too far leaves the vector
            // instead of meeting harmless padding.
            std::vector<orv_uint8_t> ent(96 + name_len, 0);
            orv_fs_dir_ent_v1_t d = {};
            d.type = 2;
            // The length is not rounded up: a one-letter terminated name gives name_len 3 and
            // ent_len 99, and the peek still has to accept it.
            d.ent_len = 96 + name_len;
            d.name_len = (orv_uint16_t)name_len;
            d.obj_id.dev_id = 0x0200000000000001ull;
            orv_fs_dir_ent_v1_t_otw_t otw;
            orv_fs_dir_ent_v1_t_marshall(&d, otw);
            memcpy(ent.data(), otw, sizeof(otw));
            ent[96] = 5;
            memset(ent.data() + 97, 'x', text);
            orv_fs_client_llapi_dir_ent_peek_t peek = {};
            const orv_status_t rc = orv_fs_client_llapi_parse_peek_dir_ent(ent.data(), (orv_uint32_t)ent.size(), &peek);
            EXPECT_EQ(rc, terminated ? ORV_OK : 36u);
            if (terminated) {
                // name_bytes covers the tag and the terminator as well: 5 letters give 7.
                EXPECT_EQ(peek.name_bytes, text + 2);
            } else {
                /* A terminator just past name_len does not count. */
                ent.push_back(0);
                // The added zero lies beyond name_len, which is unchanged in the entry. push_back
                // may move the storage, so the data pointer is fetched again.
                EXPECT_EQ(36u, orv_fs_client_llapi_parse_peek_dir_ent(ent.data(), (orv_uint32_t)ent.size(), &peek));
            }
        }
    }
}

TEST_F(DirParse, VersionsAndTypeConversion)
{
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_parse_check_version(1, 2));
    EXPECT_EQ(6522u, orv_fs_client_llapi_parse_check_version(1, 3));
    EXPECT_EQ(6522u, orv_fs_client_llapi_parse_check_version(2, 2));
    dir_node.attr.dir_version = 3;
    EXPECT_FALSE(orv_fs_client_llapi_parse_version_is_compatible(&dir_node));
    // 0 is what a zeroed node holds before a header has set its version, and it counts as
    // compatible.
    dir_node.attr.dir_version = 0;
    EXPECT_TRUE(orv_fs_client_llapi_parse_version_is_compatible(&dir_node));
    // Indexed by the entry type. 1 to 5 stay as they are, free space (6) becomes 0, 7 and 8 move
    // down by one, and 0 and 9 to 12 become 12.
    const orv_uint8_t want[] = {12, 1, 2, 3, 4, 5, 0, 6, 7, 12, 12, 12, 12};
    for (orv_uint32_t t = 0; t <= 12; t++) {
        // 0xff is not in the table, so a conversion that writes nothing is caught.
        orv_uint8_t out = 0xff;
        EXPECT_EQ(ORV_OK, orv_fs_client_llapi_parse_convert_dir_ent_type(t, &out));
        EXPECT_EQ(out, want[t]) << t;
    }
    orv_uint8_t out = 0;
    EXPECT_EQ(36u, orv_fs_client_llapi_parse_convert_dir_ent_type(13, &out));

    /* Through the parser: version 3 on a directory, version 2 elsewhere. */
    std::vector<orv_uint8_t> v3 = object({{2, 104, tagged_ascii("a")}}, 8, 3);
    EXPECT_EQ(6522u, parse(v3, ORV_FS_CLIENT_PARSE_MODE_LIST));
    // The version is read with the header, and the header is read from the START state, so the
    // second object needs a fresh start.
    ps = ORV_FS_CLIENT_PARSE_STATE__START;
    dir_node.type = ORV_FS_CLIENT_ORVNODE_TYPE_FILE;
    std::vector<orv_uint8_t> v2 = object({{2, 104, tagged_ascii("a")}}, 8, 2);
    EXPECT_EQ(6522u, parse(v2, ORV_FS_CLIENT_PARSE_MODE_LIST));
}

// A listing passes these types on as 12, while a search that finds such an entry fails; see
// SearchFailures.
TEST_F(DirParse, TypesNineToTwelveListAsUnknown)
{
    sink s;
    rec.sink = &s.rec;
    std::vector<orv_uint8_t> obj = object({{9, 104, tagged_ascii("n9")}, {12, 104, tagged_ascii("n12")}});
    rec.dir_len = obj.size();
    EXPECT_EQ(6521u, parse(obj, ORV_FS_CLIENT_PARSE_MODE_LIST));
    ASSERT_EQ(s.got.size(), 2u);
    EXPECT_EQ(s.got[0].type, 12u);
    EXPECT_EQ(s.got[1].type, 12u);
}

/* ---- parser ---------------------------------------------------------- */

TEST_F(DirParse, HeaderOnlyObjectHasNoEntries)
{
    std::vector<orv_uint8_t> obj = object({}, 64);
    rec.dir_len = obj.size();
    EXPECT_EQ(6521u, parse(obj, ORV_FS_CLIENT_PARSE_MODE_LIST));
    // The state tells a directory without entries from one whose entries have run out. All 64
    // header bytes count as consumed, not just the 8 that are defined.
    EXPECT_EQ(ps, (orv_uint32_t)ORV_FS_CLIENT_PARSE_STATE__EMPTY);
    EXPECT_EQ(consumed, 64u);
}

TEST_F(DirParse, MalformedHeaders)
{
    // The header is a 4-byte version followed by a 4-byte header_len. header_len must be at least
    // 8, its own size, and must lie within the page: 0x40 is 64, but that row has 10 bytes.
    struct row {
        const char *what, *bytes;
    };
    const row rows[] = {
        {"shorter than the version", "01 00 00"},
        {"shorter than the header", "01 00 00 00 08 00"},
        {"header_len 0", "01 00 00 00 00 00 00 00 00 00"},
        {"header_len 7", "01 00 00 00 07 00 00 00 00 00"},
        {"header_len past the page", "01 00 00 00 40 00 00 00 00 00"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<orv_uint8_t> b = hexbytes(r.bytes);
        // A row must start at the header again, whatever state the previous failure left.
        ps = ORV_FS_CLIENT_PARSE_STATE__START;
        EXPECT_EQ(36u, parse(b, ORV_FS_CLIENT_PARSE_MODE_LIST));
    }
}

TEST_F(DirParse, PageEndsOnAnEntryBoundaryOrCutsAFixedPart)
{
    std::vector<ent> ents = {{2, 104, tagged_ascii("a")}, {2, 104, tagged_ascii("b")}};
    std::vector<orv_uint8_t> obj = object(ents);
    sink s;
    rec.sink = &s.rec;
    rec.dir_len = 8192;
    // The buffer stops after 8 + 104 + 104 = 216 bytes of a directory said to be 8192 long. As it
    // stops between two entries, this is a page break and not malformed data.
    EXPECT_EQ(6521u, parse(obj, ORV_FS_CLIENT_PARSE_MODE_LIST));
    EXPECT_EQ(consumed, obj.size());

    /* The second entry's fixed part runs past the end. */
    std::vector<orv_uint8_t> cut(obj.begin(), obj.begin() + 8 + 104 + 50);
    // The second entry starts at 112 and has 50 bytes left, fewer than the 96 of the fixed part.
    ps = ORV_FS_CLIENT_PARSE_STATE__START;
    memset(&rec, 0, sizeof(rec));
    rec.sink = &s.rec;
    EXPECT_EQ(36u, parse(cut, ORV_FS_CLIENT_PARSE_MODE_LIST));
    /* So does a name area past the end. */
    std::vector<orv_uint8_t> cut_name(obj.begin(), obj.begin() + 8 + 104 + 100);
    // Now 100 bytes are left: the fixed part can be read, but its ent_len of 104 reaches past the
    // end.
    ps = ORV_FS_CLIENT_PARSE_STATE__START;
    EXPECT_EQ(36u, parse(cut_name, ORV_FS_CLIENT_PARSE_MODE_LIST));
}

TEST_F(DirParse, ResumesAtAnEntryBoundaryOfALaterPage)
{
    // The two entries fill 104 + 3992 = 4096 bytes, so exactly one page remains once the header is
    // cut off.
    std::vector<orv_uint8_t> page = object({{2, 104, tagged_ascii("p2a")}, {6, 4096 - 104, ""}}, 8);
    page.erase(page.begin(), page.begin() + 8); /* a later page has no header */
    sink s;
    rec.sink = &s.rec;
    rec.dir_len = 8192;
    // From START the parser would take the first entry for a header.
    ps = ORV_FS_CLIENT_PARSE_STATE__ENTRIES;
    EXPECT_EQ(6521u, parse(page, ORV_FS_CLIENT_PARSE_MODE_LIST, 0, 4096));
    ASSERT_EQ(s.names(), std::vector<std::string>{"p2a"});
    // Offsets are positions in the directory, not in the buffer: 4096 + 0, and 4096 + 104 = 4200
    // after the entry.
    EXPECT_EQ(s.got[0].offset, 4096u);
    EXPECT_EQ(s.got[0].pos_after, 4200u);
}

TEST_F(DirParse, SinkRefusingTheThirdEntryStopsAfterTheSecond)
{
    // The entries start at 8, 112 (free), 208, 312 and 416.
    std::vector<orv_uint8_t> obj = object({{2, 104, tagged_ascii("a")},
                                           {6, 96, ""},
                                           {2, 104, tagged_ascii("b")},
                                           {2, 104, tagged_ascii("c")},
                                           {2, 104, tagged_ascii("d")}});
    sink s;
    // The sink counts the entries offered to it, and free space is not offered, so the refused one
    // is "c".
    s.refuse_at = 2;
    rec.sink = &s.rec;
    rec.dir_len = obj.size();
    // The sink's refusal comes back to the caller as 22, not as a page break.
    EXPECT_EQ(22u, parse(obj, ORV_FS_CLIENT_PARSE_MODE_LIST));
    EXPECT_EQ(s.names(), (std::vector<std::string>{"a", "b"}));
    // 312 is where "c" starts. The refused entry is not consumed, so a later call can begin with
    // it.
    EXPECT_EQ(consumed, 8u + 104 + 96 + 104);
    // pos_prev is the position after the previous listed entry, the end of "a" at 112, and not the
    // start of "b" at 208, because free space lies between them.
    EXPECT_EQ(s.got[1].pos_prev, 112u);
    EXPECT_EQ(s.position, 8u + 104 + 96 + 104);
}

TEST_F(DirParse, SkipPassesEarlierEntriesWhole)
{
    std::vector<orv_uint8_t> obj = object({{2, 104, tagged_ascii("a")}, {2, 104, tagged_ascii("b")}});
    sink s;
    rec.sink = &s.rec;
    rec.dir_len = obj.size();
    ps = ORV_FS_CLIENT_PARSE_STATE__ENTRIES;
    // Set by hand, since a walk that begins in ENTRIES does not read the header that would supply
    // it.
    dir_node.u.dir.header_len = 8;
    /* A listing resumed at the second entry's offset in the first page. */
    EXPECT_EQ(6521u, parse(obj, ORV_FS_CLIENT_PARSE_MODE_LIST, 112));
    EXPECT_EQ(s.names(), std::vector<std::string>{"b"});
}

TEST_F(DirParse, SearchMatchesByEncoding)
{
    // entry is the name as stored, searched is the name asked for. Tags may differ and still match
    // when the text is the same, but the whole name must agree.
    struct row {
        const char *what;
        std::string entry, searched;
        orv_status_t want;
    };
    const row rows[] = {
        {"ASCII name against a UTF-8 entry", tagged_utf8("name"), tagged_ascii("name"), ORV_OK},
        {"UTF-8 against UTF-8", tagged_utf8("n\xc3\xa9"), tagged_utf8("n\xc3\xa9"), ORV_OK},
        {"ASCII against ASCII", tagged_ascii("name"), tagged_ascii("name"), ORV_OK},
        {"a prefix is no match", tagged_utf8("names"), tagged_ascii("name"), 6521},
        {"UTF-8 searched in an ASCII entry", tagged_ascii("name"), tagged_utf8("name"), ORV_OK},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // The first entry does not match, so the search has to walk past it. Object ids 5 and 7
        // tell the two apart.
        std::vector<orv_uint8_t> obj = object({{2, 120, tagged_utf8("other"), 5}, {2, 120, r.entry, 7}});
        ps = ORV_FS_CLIENT_PARSE_STATE__START;
        memset(&rec, 0, sizeof(rec));
        looked_up.clear();
        EXPECT_EQ(r.want, search(obj, r.searched));
        if (r.want == ORV_OK) {
            EXPECT_EQ(found, &found_node);
            ASSERT_EQ(looked_up.size(), 1u);
            // 7 is the id of the second entry, so the lookup was made for the match and not for
            // the entry before it.
            EXPECT_EQ(looked_up[0].obj_id, 7u);
            EXPECT_EQ(block.wait.done, 1u); /* the get finished at once */
            EXPECT_EQ(block.wait.status, ORV_OK);
        }
    }
}

TEST_F(DirParse, SearchFailures)
{
    /* A found entry of unknown type. */
    for (orv_uint32_t t : {9u, 10u, 11u, 12u}) {
        std::vector<orv_uint8_t> obj = object({{t, 104, tagged_ascii("x")}});
        ps = ORV_FS_CLIENT_PARSE_STATE__START;
        memset(&rec, 0, sizeof(rec));
        // The refusal comes before the node lookup, so there is no node to give back.
        EXPECT_EQ(6705u, search(obj, tagged_ascii("x"))) << t;
        EXPECT_TRUE(looked_up.empty());
    }
    /* A name tag of 6. */
    std::vector<orv_uint8_t> obj = object({{2, 104, std::string("\x06x")}});
    ps = ORV_FS_CLIENT_PARSE_STATE__START;
    memset(&rec, 0, sizeof(rec));
    // A tag the search does not know makes the entry malformed; it is not passed over as a
    // mismatch.
    EXPECT_EQ(36u, search(obj, tagged_ascii("x")));
    /* A coherent get that fails at once gives the node back. */
    std::vector<orv_uint8_t> ok = object({{2, 104, tagged_ascii("x")}});
    coherent_answer = 6702;
    ps = ORV_FS_CLIENT_PARSE_STATE__START;
    memset(&rec, 0, sizeof(rec));
    EXPECT_EQ(6702u, search(ok, tagged_ascii("x")));
    EXPECT_EQ(found, nullptr);
    // None of the earlier searches in this test released a node, so the one release belongs to
    // this failure.
    EXPECT_EQ(releases, 1);
}

TEST_F(DirParse, SearchConvertsTheNameIntoAnEntrysEncoding)
{
    /* The entry is UTF-16 (tag 2, big-endian "ab", terminator 0 0; the
     * builder adds the terminator's second byte). */
    std::string utf16("\x02" "\0a\0b\0", 6);
    // The name is built with an explicit length of 6, because it contains NULs: the tag, two bytes
    // for each letter, and the first terminator byte.
    std::vector<orv_uint8_t> obj = object({{2, 104, utf16, 9}});
    // The stored bytes differ from the searched ones, so comparing them directly could not match;
    // the searched name has to be converted first.
    EXPECT_EQ(ORV_OK, search(obj, tagged_ascii("ab")));
    EXPECT_EQ(found, &found_node);
}

TEST_F(DirParse, PendingCompletionJoinsTheSearch)
{
    std::vector<orv_uint8_t> obj = object({{2, 104, tagged_ascii("x")}});
    coherent_answer = ORV_E_IN_PROGRESS;
    // The search itself succeeds while the coherent get is still running. Its outcome is then
    // found in block.wait, with pending 1, done 0 and status 6504 until the completion arrives.
    EXPECT_EQ(ORV_OK, search(obj, tagged_ascii("x")));
    EXPECT_EQ(block.wait.pending, 1u);
    EXPECT_EQ(block.wait.done, 0u);
    EXPECT_EQ(block.wait.status, 6504u);
    orv_uint32_t seen = 0;
    // The completion reports through this pointer, so it is attached before the closure runs.
    block.wait.seen_enoent = &seen;
    // Plays the part of the coherent get finishing late, with 6702. The closure must then undo
    // what the search had set up: clear found and release the node, as the immediate failure does.
    orv_fs_client_llapi_parse_search_closure(6702, pa->state, &block);
    EXPECT_EQ(block.wait.done, 1u);
    EXPECT_EQ(block.wait.status, 6702u);
    EXPECT_EQ(seen, 1u);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(releases, 1);
}

TEST_F(DirParse, FileManagerReaddirEntriesReachTheSink)
{
    // The sizes taken from these arrays include the tag and the terminator, but the sink sees just
    // the text.
    orv_uint8_t n1[] = {5, 'a', 0}, n2[] = {1, 'b', 'c', 0};
    orv_fm_readdir_ent_t e[3] = {};
    e[0].type = 2;
    e[0].ent_offset = 8;
    e[0].next_ent_offset = 112;
    e[0].name.size = sizeof(n1);
    e[0].name.data = n1;
    e[1].type = 1;
    e[1].ent_offset = 112;
    e[1].next_ent_offset = 300;
    e[1].name.size = sizeof(n2);
    e[1].name.data = n2;
    // The third entry exists to be refused; its own offsets show whether the position moved past
    // it.
    e[2] = e[1];
    e[2].ent_offset = 300;
    e[2].next_ent_offset = 400;
    orv_fm_readdir_ent_a arr = {3, e};
    sink s;
    s.refuse_at = 2;
    rec.sink = &s.rec;
    orv_uint64_t pos = 8;
    // The file manager supplies the offsets, so they need not follow from entry lengths as they do
    // in a directory page.
    EXPECT_EQ(22u, orv_fs_client_llapi_parse_fm_readdir(pa->state, &arr, &dir_node, nullptr, &rec, &pos));
    EXPECT_EQ(s.names(), (std::vector<std::string>{"a", "bc"}));
    EXPECT_EQ(s.got[1].offset, 112u);
    // The position ends after "bc", at the offset of the refused entry, where the next call should
    // go on.
    EXPECT_EQ(pos, 300u);
    /* Free space or an unknown type from the file manager is malformed. */
    e[0].type = 6;
    s.got.clear();
    pos = 8;
    EXPECT_EQ(36u, orv_fs_client_llapi_parse_fm_readdir(pa->state, &arr, &dir_node, nullptr, &rec, &pos));
}

/* An entry whose position after it is not past its own offset would
 * leave the listing where it stood, and the next call would get it again,
 * without end: it is malformed. The entries before it are delivered and
 * the position stays after the last of them. */
TEST_F(DirParse, FileManagerReaddirEntryThatDoesNotMoveOnIsMalformed)
{
    orv_uint8_t n1[] = {5, 'a', 0}, n2[] = {5, 'b', 0};
    // 112 would stay on the entry itself and 111 would go back by one.
    for (orv_uint64_t next : {112u, 111u}) {
        SCOPED_TRACE(next);
        orv_fm_readdir_ent_t e[2] = {};
        e[0].type = 2;
        e[0].ent_offset = 8;
        e[0].next_ent_offset = 112;
        e[0].name.size = sizeof(n1);
        e[0].name.data = n1;
        e[1] = e[0];
        e[1].ent_offset = 112;
        e[1].next_ent_offset = next;
        e[1].name.data = n2;
        orv_fm_readdir_ent_a arr = {2, e};
        sink s;
        rec.sink = &s.rec;
        orv_uint64_t pos = 8;
        EXPECT_EQ(36u, orv_fs_client_llapi_parse_fm_readdir(pa->state, &arr, &dir_node, nullptr, &rec, &pos));
        EXPECT_EQ(s.names(), (std::vector<std::string>{"a"}));
        EXPECT_EQ(pos, 112u);
    }
}

/* ---- cached page edits ----------------------------------------------- */

class DirModify : public DirParse {
protected:
    // Stands in for the client's page cache, so the edits can be made on hand-built pages and then
    // read back.
    page_cache cache;
    orv_fs_client_llapi_dir_modify_req_t *req = nullptr;
    orv_stor_obj_id_t new_id = {0x0200000000000009ull, 0x99, 1};
    orv_fs_client_llapi_pathname_t name = {};
    // Kept as a member because name.path points into it for as long as the request is in use.
    std::string name_text = tagged_ascii("new");

    void SetUp() override
    {
        DirParse::SetUp();
        cache.install();
        // The request lies inside the packed arguments' state, so it needs the base SetUp first
        // and is not freed separately. It is cleared because the fields a test leaves alone must
        // be zero.
        req = orv_fs_client_llapi_part<orv_fs_client_llapi_dir_modify_req_t>(pa->state);
        memset(req, 0, sizeof(*req));
        name.path = reinterpret_cast<orv_uint8_t *>(name_text.data());
        name.length = (orv_uint32_t)name_text.size();
        req->dir = &dir_node;
        req->name = &name;
        req->new_obj_id = &new_id;
        req->new_ent_type = ORV_FS_DIR_ENT_FILE;
    }
    void TearDown() override
    {
        // The cache comes off before the base class tears down the state it was used with.
        page_cache::uninstall();
        DirParse::TearDown();
    }
    /* A first page: a named entry, then a free slot of free_len, then free
     * space to the page's end. */
    void cache_with_slot(orv_uint32_t free_len)
    {
        std::vector<ent> ents = {{2, 104, tagged_ascii("a")}, {6, free_len, ""}};
        pad_page(ents, 8 + 104 + free_len);
        cache.cache(object(ents));
    }
    // Unpacks the fixed part without checking its validity, so a test sees exactly what the edit
    // wrote.
    orv_fs_dir_ent_v1_t ent_at(orv_uint64_t off)
    {
        orv_fs_dir_ent_v1_t e = {};
        orv_fs_dir_ent_v1_t_unmarshall(cache.at(off), &e);
        return e;
    }
};

TEST_F(DirModify, InsertSplitsTakesWholeOrRefusesASlot)
{
    struct row {
        orv_uint32_t slot;
        orv_status_t want;
        orv_uint32_t new_len, rest_len;
    };
    // The request needs 200 bytes. A slot of 296 leaves 96, just enough for a free entry, and is
    // split. 295 would leave 95, too little for an entry, so the new entry takes the whole slot.
    // 199 is too small and is refused.
    const row rows[] = {{296, ORV_OK, 200, 96}, {295, ORV_OK, 295, 0}, {199, 6528, 0, 0}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.slot);
        // The page edited for the previous row would otherwise still be cached.
        cache.pages.clear();
        cache_with_slot(r.slot);
        req->ent_offset = 112;
        req->ent_len = 200;
        req->dir_len = 4096;
        EXPECT_EQ(r.want, orv_fs_client_llapi_dir_modify_dirent(pa->state));
        if (r.want != ORV_OK)
            continue;
        orv_fs_dir_ent_v1_t e = ent_at(112);
        EXPECT_EQ(e.type, ORV_FS_DIR_ENT_FILE);
        EXPECT_EQ(e.ent_len, r.new_len);
        // name_len is the requested length less the fixed part, 200 - 96 = 104. It is neither the
        // length of the text nor, in the 295 case, the size of the slot that was taken.
        EXPECT_EQ(e.name_len, 200u - 96);
        EXPECT_EQ(e.obj_id.obj_id, 0x99u);
        // Five bytes: the tag, three letters and the terminator.
        EXPECT_EQ(0, memcmp(cache.at(112 + 96), "\x05new", 5));
        if (r.rest_len != 0) {
            // The rest of a split slot begins at 312 and must be a free entry of its own, or a
            // walk through the page would lose its way there.
            orv_fs_dir_ent_v1_t rest = ent_at(112 + 200);
            EXPECT_EQ(rest.type, ORV_FS_DIR_ENT_NONE);
            EXPECT_EQ(rest.ent_len, r.rest_len);
        }
        /* The page still parses and lists the new name. */
        sink s;
        memset(&rec, 0, sizeof(rec));
        rec.sink = &s.rec;
        rec.dir_len = 4096;
        std::vector<orv_uint8_t> page(cache.at(0), cache.at(0) + 4096);
        ps = ORV_FS_CLIENT_PARSE_STATE__START;
        EXPECT_EQ(6521u, parse(page, ORV_FS_CLIENT_PARSE_MODE_LIST));
        EXPECT_EQ(s.names(), (std::vector<std::string>{"a", "new"}));
    }
}

TEST_F(DirModify, RemovalKeepsTheLengthAndZeroesTheNameArea)
{
    std::vector<ent> ents = {{2, 104, tagged_ascii("a")}, {2, 200, tagged_ascii("gone"), 4}};
    pad_page(ents, 8 + 104 + 200);
    cache.cache(object(ents));
    // Offset 92 lies in the last four bytes of the fixed part. The mark shows that the edit leaves
    // them alone and does not rewrite all 96 bytes.
    cache.at(112 + 92)[0] = 0xee; /* reserved bytes stay as found */
    req->remove = 1;
    req->new_ent_type = ORV_FS_DIR_ENT_NONE;
    req->new_obj_id = nullptr;
    req->ent_offset = 112;
    req->ent_len = 200;
    req->dir_len = 4096;
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_dir_modify_dirent(pa->state));
    orv_fs_dir_ent_v1_t e = ent_at(112);
    EXPECT_EQ(e.type, ORV_FS_DIR_ENT_NONE);
    // The length has to stay, since the walk uses it to reach the entry at 312.
    EXPECT_EQ(e.ent_len, 200u);
    EXPECT_EQ(e.name_len, 0u);
    EXPECT_EQ(e.obj_id.obj_id, 0u);
    EXPECT_EQ(e.obj_id.dev_id, 0u);
    EXPECT_EQ(cache.at(112 + 92)[0], 0xee);
    // 200 - 96 = 104 bytes of name area, cleared to the entry's end.
    EXPECT_EQ(std::vector<orv_uint8_t>(cache.at(112 + 96), cache.at(112 + 200)), std::vector<orv_uint8_t>(104, 0));
}

/* A removal the file manager laid out longer than the cached entry: the
 * page does not match, and the entry after it must not be zeroed. */
TEST_F(DirModify, RemovalLongerThanTheCachedEntryLeavesTheNextOne)
{
    std::vector<ent> ents = {{2, 104, tagged_ascii("a")}, {2, 200, tagged_ascii("gone"), 4},
                             {2, 200, tagged_ascii("b"), 5}};
    pad_page(ents, 8 + 104 + 200 + 200);
    cache.cache(object(ents));
    // A copy of the page as it was, to show that the refusal comes before anything is written.
    const std::vector<orv_uint8_t> before(cache.at(0), cache.at(0) + 4096);
    req->remove = 1;
    req->new_ent_type = ORV_FS_DIR_ENT_NONE;
    req->new_obj_id = nullptr;
    req->ent_offset = 112;
    // 400 bytes from 112 reach to 512, across the cached entry's end at 312 and over all of "b".
    req->ent_len = 400;
    req->dir_len = 4096;
    EXPECT_EQ(6528u, orv_fs_client_llapi_dir_modify_dirent(pa->state));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), cache.at(0)));
}

TEST_F(DirModify, RefusalsBeforeAndAtThePage)
{
    // The request is reused from case to case: ent_len stays 200, and dir_len keeps its value
    // until a case changes it. 6527 is expected where the lengths alone decide, without a lookup,
    // and 6528 where the cached page is missing or does not match.
    cache_with_slot(296);
    req->ent_len = 200;
    /* Past the length: nothing looked up. */
    req->ent_offset = 5000;
    req->dir_len = 4096;
    EXPECT_EQ(6527u, orv_fs_client_llapi_dir_modify_dirent(pa->state));
    EXPECT_EQ(cache.lookups, 0);
    /* Appended at the end, starting a page. */
    req->ent_offset = 4096;
    EXPECT_EQ(6527u, orv_fs_client_llapi_dir_modify_dirent(pa->state));
    /* Appended, straddling the page's end. */
    req->ent_offset = 4000;
    req->dir_len = 4000;
    EXPECT_EQ(6527u, orv_fs_client_llapi_dir_modify_dirent(pa->state));
    EXPECT_EQ(cache.lookups, 0);
    /* A page that is not cached. */
    req->ent_offset = 4096 + 8;
    req->dir_len = 8192;
    EXPECT_EQ(6528u, orv_fs_client_llapi_dir_modify_dirent(pa->state));
    EXPECT_EQ(cache.lookups, 1);
    /* An insert at an offset that is not an entry's start. */
    req->ent_offset = 112 + 4;
    EXPECT_EQ(6528u, orv_fs_client_llapi_dir_modify_dirent(pa->state));
    /* The last 95 bytes of a page: nothing to edit. */
    req->ent_offset = 4096 - 40;
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_dir_modify_dirent(pa->state));
}

/* ---- trace records ---------------------------------------------------- */

class DirTrace : public DirModify {
protected:
    static constexpr orv_uint32_t kTraceId = 11;
    // Set once the trace has started, so that TearDown does not stop one that never ran.
    bool traced = false;
    void SetUp() override
    {
        DirModify::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so it has to be
        // checked here before going on.
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(orv_fs_client_test_trace_start(kTraceId));
        traced = true;
        trace_sets({ORV_FS_CLIENT_TRACE_SET_DIR_PARSE});
    }
    void TearDown() override
    {
        if (traced)
            orv_fs_client_test_trace_stop(kTraceId);
        DirModify::TearDown();
    }
    /* The messages written since the last call, in order. */
    std::vector<orv_fs_client_trace_record_t> records() { return orv_fs_client_test_trace_records(kTraceId); }
    // Reduces the records to their message numbers, so a test can compare the whole sequence at
    // once. It is compared before a record is indexed.
    static std::vector<orv_uint32_t> msgs(const std::vector<orv_fs_client_trace_record_t> &r)
    {
        std::vector<orv_uint32_t> m;
        for (const auto &x : r)
            m.push_back(x.msg);
        return m;
    }
};

TEST_F(DirTrace, AParseAndAnEditLeaveTheirEvents)
{
    // The directory's object id marks its records; 0x42 is looked for in the uniquifier below.
    dir_node.obj_id = {0x0200000000000009ull, 0x42, 1};
    sink s;
    rec.sink = &s.rec;
    /* A refused entry: where, in which mode, and what it holds. */
    std::vector<orv_uint8_t> obj = object({{2, 104, tagged_ascii("a")}, {2, 104, tagged_ascii("b"), 5, 0x0700000000000001ull}});
    rec.dir_len = obj.size();
    // The device id of "b" has a top byte of 7, which the reader refuses. "a" before it is
    // accepted and leaves no record.
    EXPECT_EQ(36u, parse(obj, ORV_FS_CLIENT_PARSE_MODE_LIST));
    std::vector<orv_fs_client_trace_record_t> r = records();
    ASSERT_EQ(msgs(r), (std::vector<orv_uint32_t>{ORV_FS_CLIENT_TRACE_MSG_PARSE_DIR__PART1,
                                                  ORV_FS_CLIENT_TRACE_MSG_PARSE_DIR__PART2,
                                                  ORV_FS_CLIENT_TRACE_MSG_PARSE_DIR__PART3}));
    EXPECT_EQ(r[0].uniquifier.obj_id, 0x42u);
    // 112, the offset of the refused entry "b".
    EXPECT_EQ(r[0].u.data_mix.extra_uint64_1, 8u + 104);
    EXPECT_EQ(r[0].u.data_mix.extra_uint32_1, (orv_uint32_t)ORV_FS_CLIENT_PARSE_MODE_LIST);
    EXPECT_EQ(r[1].u.data_32.extra_uint32_1, 104u); /* ent_len, type, name_len, tag */
    EXPECT_EQ(r[1].u.data_32.extra_uint32_2, 2u);
    EXPECT_EQ(r[1].u.data_32.extra_uint32_4, 5u);
    EXPECT_EQ(r[2].u.data_objid.extra_obj_id, 5u);

    /* A walk from inside the first page seeks past the header. */
    obj = object({{2, 104, tagged_ascii("a")}, {2, 104, tagged_ascii("b")}});
    // The refused parse left its own state behind, so the walk is set to ENTRIES again.
    ps = ORV_FS_CLIENT_PARSE_STATE__ENTRIES;
    dir_node.u.dir.header_len = 8;
    EXPECT_EQ(6521u, parse(obj, ORV_FS_CLIENT_PARSE_MODE_LIST, 112));
    r = records();
    ASSERT_EQ(msgs(r), std::vector<orv_uint32_t>{ORV_FS_CLIENT_TRACE_MSG_PARSE_DIR__MID_BUFFER_SEEK});
    // The two values are the offset to resume at, 112, and the end of the header, 8.
    EXPECT_EQ(r[0].u.data_64.extra_uint64_1, 112u);
    EXPECT_EQ(r[0].u.data_64.extra_uint64_2, 8u);

    /* File-manager readdir results: the position and the count, even of none. */
    orv_fm_readdir_ent_a none = {0, nullptr};
    orv_uint64_t pos = 300;
    // An empty answer succeeds and is still recorded, with the position it was asked for.
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_parse_fm_readdir(pa->state, &none, &dir_node, nullptr, &rec, &pos));
    r = records();
    ASSERT_EQ(msgs(r), std::vector<orv_uint32_t>{ORV_FS_CLIENT_TRACE_MSG_PARSE_FM_READDIR__STARTING});
    EXPECT_EQ(r[0].u.data_64.extra_uint64_1, 300u);
    EXPECT_EQ(r[0].u.data_64.extra_uint64_2, 0u);

    /* An edit: its entry offset; a failed one its status and its request. */
    cache_with_slot(296);
    req->ent_len = 200;
    req->dir_len = 4096;
    req->ent_offset = 112;
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_dir_modify_dirent(pa->state));
    r = records();
    ASSERT_EQ(msgs(r), std::vector<orv_uint32_t>{ORV_FS_CLIENT_TRACE_MSG_METADATA__MODDIRENT});
    // A successful edit leaves one record with the entry offset. A failed one leaves the same
    // message as a mixed record, which has room for the status, and a second message with the
    // request.
    EXPECT_EQ(r[0].type, (orv_uint32_t)ORV_FS_CLIENT_TRACE_TYPE__DATA_64);
    EXPECT_EQ(r[0].u.data_64.extra_uint64_1, 112u);
    // The insert above split the slot, so a free entry starts at 312 and 316 falls inside it.
    req->ent_offset = 112 + 200 + 4; /* not an entry's start */
    EXPECT_EQ(6528u, orv_fs_client_llapi_dir_modify_dirent(pa->state));
    r = records();
    ASSERT_EQ(msgs(r), (std::vector<orv_uint32_t>{ORV_FS_CLIENT_TRACE_MSG_METADATA__MODDIRENT,
                                                  ORV_FS_CLIENT_TRACE_MSG_METADATA__MODDIRENT_EXTRA}));
    EXPECT_EQ(r[0].type, (orv_uint32_t)ORV_FS_CLIENT_TRACE_TYPE__DATA_MIX);
    EXPECT_EQ(r[0].u.data_mix.extra_uint32_2, 6528u);
    EXPECT_EQ(r[1].u.data_32.extra_uint32_1, 112u + 200 + 4); /* page offset, entry length, remove */
    EXPECT_EQ(r[1].u.data_32.extra_uint32_2, 200u);
    EXPECT_EQ(r[1].u.data_32.extra_uint32_3, 0u);

    /* With the set off, none of them. */
    trace_sets({});
    req->ent_offset = 112 + 200 + 4;
    EXPECT_EQ(6528u, orv_fs_client_llapi_dir_modify_dirent(pa->state));
    EXPECT_TRUE(records().empty());
}

} // namespace orv_fs_client_llapi_dir_parse_test
