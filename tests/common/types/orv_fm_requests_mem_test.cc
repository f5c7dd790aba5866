/*
 * The memory families of the create and set-attribute requests, every
 * version: the ACL's entries follow the attribute set's parts in the one
 * block and point there even when empty, the ACL's limit, the special-file
 * and attribute-spec tags, the fixed fields that copies carry and
 * allocations zero, and every allocation failure unwinding completely.
 */
#include <gtest/gtest.h>

#include <stddef.h>
#include <string.h>

#include <vector>

#include "tests/common/types/orv_fm_mem_kit.h"

namespace {

using namespace orv_fm_test;

// A row's kind decides which extra checks it meets: the file-special and attribute-spec tests skip
// the rows of other kinds, and the panic check takes the first row of each.
enum req_kind { CREATE, SPECIAL, DIR, SETATTR };

/* One version of a request, its five functions behind untyped pointers. */
struct req_row {
    // The type's spelling, produced by the macro's # operator. SameLayoutsGiveByteIdenticalCopies
    // looks rows up by this text, so its pairs must spell the type names exactly.
    const char *name;
    req_kind kind;
    // The size of T and the byte offsets of its attr_set and aces members, which is how the tests
    // reach both through an untyped record.
    size_t rec_size, attr_off, acl_off;
    // Signed, so that -1 can mean absent; test for >= 0 before using either as an offset.
    long ext_off, ext2_off; /* ext_word, or acl_mode and acl_version; -1 when absent */
    const orv_codec_desc_t *desc;
    // With *dest null this allocates the record and then the block; with a caller's record in
    // *dest it allocates the block alone.
    orv_status_t (*dup)(const void *src, void **dest, size_t *size);
    // Fills a record the caller owns and allocates just the block.
    orv_status_t (*dup_simple)(const void *src, void *dest);
    // Allocates nothing: the parts go into var_data, which the tests pass as null when the request
    // has nothing out of line.
    orv_status_t (*dup_noalloc)(const void *src, void **dest, void *var_data);
    // Gives back the block but not the record, so each test that let T_dup or T_alloc make the
    // record also calls orv_free with rec_size.
    void (*free)(void *rec);
    /* tag: special_type or attr_spec_type, unused by the others */
    orv_status_t (*alloc)(const set_shape &s, orv_uint32_t acl_size, orv_uint32_t tag, void **out);
    // The layout check needs the static type, so the row carries an instantiation of it that casts
    // the value back to T.
    void (*identity)(const orv_codec_desc_t *desc, const void *value, size_t block);
};

// The typed functions come in as template arguments rather than as parameters, so the lambdas
// below capture nothing and convert to the plain function pointers of req_row.
template <typename T, auto Dup, auto Simple, auto Noalloc, auto Free>
req_row row_of(const char *name, req_kind kind, size_t attr_off, size_t acl_off, long ext_off, long ext2_off,
               const orv_codec_desc_t *desc, decltype(req_row::alloc) alloc)
{
    // Aggregate initialisation: the values must stay in the order in which req_row declares its
    // members.
    return {name, kind, sizeof(T), attr_off, acl_off, ext_off, ext2_off, desc,
            [](const void *src, void **dest, size_t *size) {
                // A T ** and a void ** are different pointer types, so the call works on a typed
                // local. It starts from the caller's value, because null and non-null destinations
                // behave differently.
                T *p = (T *)*dest;
                orv_status_t st = Dup((const T *)src, &p, size);
                *dest = p;
                // The pointer was written back before the status is returned, on failure too; that
                // is what lets the tests see whether a failed call left it null or unchanged.
                return st;
            },
            [](const void *src, void *dest) { return Simple((const T *)src, (T *)dest); },
            [](const void *src, void **dest, void *var_data) {
                // The same typed round trip as for dup, with the caller's block passed straight
                // through.
                T *p = (T *)*dest;
                orv_status_t st = Noalloc((const T *)src, &p, var_data);
                *dest = p;
                return st;
            },
            [](void *rec) { Free((T *)rec); }, alloc,
            [](const orv_codec_desc_t *d, const void *value, size_t block) {
                // The descriptor arrives as an argument because a captureless lambda cannot reach
                // row_of's own desc parameter.
                expect_layout_identity(family<T>{d, Dup, Free}, *(const T *)value, block);
            }};
}

// Pastes the function and descriptor names from T, so a type fits here if it has members attr_set
// and aces and the _dup, _dup_simple, _dup_noalloc, _free and _codec_desc names.
#define REQ_ROW(T, KIND, EXT, EXT2, ALLOC)                                                                          \
    row_of<T, T##_dup, T##_dup_simple, T##_dup_noalloc, T##_free>(#T, KIND, offsetof(T, attr_set),                 \
                                                                    offsetof(T, aces), EXT, EXT2, &T##_codec_desc, \
                                                                    ALLOC)
/* T_alloc through an untyped destination; a null one stays null. */
#define CREATE_ALLOC(T)                                                            \
    [](const set_shape &s, orv_uint32_t acl, orv_uint32_t, void **out) {           \
        T *p = out != nullptr ? (T *)*out : nullptr;                               \
        orv_status_t st = s.call(T##_alloc, acl, out != nullptr ? &p : (T **)nullptr); \
        if (out != nullptr)                                                        \
            *out = p;                                                              \
        return st;                                                                 \
    }
// As CREATE_ALLOC, with the integer tag cast to the enum type. The cast checks nothing, so a test
// can hand over a tag such as 8 or 255 and watch T_alloc itself refuse it.
#define TAGGED_ALLOC(T, TAG_T)                                                                  \
    [](const set_shape &s, orv_uint32_t acl, orv_uint32_t tag, void **out) {                    \
        T *p = out != nullptr ? (T *)*out : nullptr;                                            \
        orv_status_t st = s.call(T##_alloc, acl, (TAG_T)tag, out != nullptr ? &p : (T **)nullptr); \
        if (out != nullptr)                                                                     \
            *out = p;                                                                           \
        return st;                                                                              \
    }
// Creates have at most one extra fixed field, so the second offset is -1. Their allocator lambda
// ignores the tag argument.
#define CREATE_ROW(T, KIND, EXT) REQ_ROW(T, KIND, EXT, -1, CREATE_ALLOC(T))
#define SPECIAL_ROW(T, EXT) REQ_ROW(T, SPECIAL, EXT, -1, TAGGED_ALLOC(T, orv_fs_obj_type_t))
#define SETATTR_ROW(T, EXT, EXT2) REQ_ROW(T, SETATTR, EXT, EXT2, TAGGED_ALLOC(T, orv_stor_obj_type_t))

// The table is a function-local static, built at the first call. The references that tests and
// struct request keep to its rows therefore stay valid until the program ends.
const std::vector<req_row> &requests()
{
    // Aliases for the offsetof expressions below. Later versions borrow the offset from the
    // aliased one, as file create v8 and v9 do from v7, which is right just as long as val1 sits
    // at the same place in all of them.
    typedef orv_fm_file_create_rpc_args_v7_t c7;
    typedef orv_fm_file_create_special_rpc_args_v6_t s6;
    typedef orv_fm_dir_create_rpc_args_v5_t d5;
    typedef orv_fm_obj_setattr_rpc_args_v4_t a4;
    // Within each kind version 1 comes first, and the panic check relies on table order to pick
    // its row.
    static const std::vector<req_row> rows = {
        CREATE_ROW(orv_fm_file_create_rpc_args_v1_t, CREATE, -1),
        CREATE_ROW(orv_fm_file_create_rpc_args_v2_t, CREATE, -1),
        CREATE_ROW(orv_fm_file_create_rpc_args_v3_t, CREATE, -1),
        CREATE_ROW(orv_fm_file_create_rpc_args_v4_t, CREATE, -1),
        CREATE_ROW(orv_fm_file_create_rpc_args_v5_t, CREATE, -1),
        CREATE_ROW(orv_fm_file_create_rpc_args_v6_t, CREATE, -1),
        CREATE_ROW(orv_fm_file_create_rpc_args_v7_t, CREATE, offsetof(c7, val1)),
        CREATE_ROW(orv_fm_file_create_rpc_args_v8_t, CREATE, offsetof(c7, val1)),
        CREATE_ROW(orv_fm_file_create_rpc_args_v9_t, CREATE, offsetof(c7, val1)),
        SPECIAL_ROW(orv_fm_file_create_special_rpc_args_v1_t, -1),
        SPECIAL_ROW(orv_fm_file_create_special_rpc_args_v2_t, -1),
        SPECIAL_ROW(orv_fm_file_create_special_rpc_args_v3_t, -1),
        SPECIAL_ROW(orv_fm_file_create_special_rpc_args_v4_t, -1),
        SPECIAL_ROW(orv_fm_file_create_special_rpc_args_v5_t, -1),
        SPECIAL_ROW(orv_fm_file_create_special_rpc_args_v6_t, offsetof(s6, val1)),
        SPECIAL_ROW(orv_fm_file_create_special_rpc_args_v7_t, offsetof(s6, val1)),
        CREATE_ROW(orv_fm_dir_create_rpc_args_v1_t, DIR, -1),
        CREATE_ROW(orv_fm_dir_create_rpc_args_v2_t, DIR, -1),
        CREATE_ROW(orv_fm_dir_create_rpc_args_v3_t, DIR, -1),
        CREATE_ROW(orv_fm_dir_create_rpc_args_v4_t, DIR, -1),
        CREATE_ROW(orv_fm_dir_create_rpc_args_v5_t, DIR, offsetof(d5, val1)),
        CREATE_ROW(orv_fm_dir_create_rpc_args_v6_t, DIR, offsetof(d5, val1)),
        SETATTR_ROW(orv_fm_obj_setattr_rpc_args_v1_t, -1, -1),
        SETATTR_ROW(orv_fm_obj_setattr_rpc_args_v2_t, -1, -1),
        SETATTR_ROW(orv_fm_obj_setattr_rpc_args_v3_t, -1, -1),
        SETATTR_ROW(orv_fm_obj_setattr_rpc_args_v4_t, offsetof(a4, acl_mode), offsetof(a4, acl_arg)),
    };
    return rows;
}

/* A request of a row's version held in zeroed memory of its size. */
struct request {
    // A reference, not a copy: the row must outlive the request, as those of requests() do.
    const req_row &r;
    // 64-bit words rather than bytes, so that the record's 64-bit fields and pointers are aligned.
    std::vector<orv_uint64_t> words;
    // Rounds up to whole words and value-initialises them to zero: a 20-byte record gets 20 / 8 +
    // 1 = 3 words, a 24-byte one gets 4.
    explicit request(const req_row &row) : r(row), words(row.rec_size / 8 + 1) {}
    void *rec() { return words.data(); }
    template <typename F>
    F &at(size_t off)
    {
        // Neither the type nor the offset is checked; the caller must name the type that really
        // lies at off and stay within rec_size.
        return *(F *)((char *)words.data() + off);
    }
    orv_stor_attr_set_v1_t &set() { return at<orv_stor_attr_set_v1_t>(r.attr_off); }
    orv_fs_ace_a &acl() { return at<orv_fs_ace_a>(r.acl_off); }
};

// The counterpart of request::acl() for records that live elsewhere, such as copies and allocated
// ones.
orv_fs_ace_a &acl_of(void *rec, const req_row &r) { return *(orv_fs_ace_a *)((char *)rec + r.acl_off); }
orv_stor_attr_set_v1_t &set_of(void *rec, const req_row &r)
{
    return *(orv_stor_attr_set_v1_t *)((char *)rec + r.attr_off);
}

/* Parts and entries that a request points at. */
struct parts {
    // group points into this same object, so a parts object has to stay where it was built: a copy
    // would still point at the entries of the first one.
    orv_fs_ace_attr_t group_entries[3] = {};
    orv_stor_attr_obj_fs_ace_v1_t group = {};
    orv_fs_ace_t aces[3] = {};
    parts()
    {
        group.attrs = {3, group_entries};
        for (int i = 0; i < 3; i++) {
            // Every element gets its own values (flags 1, 2, 3 and permissions 0x10, 0x11, 0x12),
            // so entries copied in the wrong order or twice do not compare equal.
            group_entries[i].flags = (orv_uint16_t)(i + 1);
            aces[i].identity = orv_stor_test::uid(100 + i);
            aces[i].permissions = 0x10u + i;
        }
    }
    /* An object set with only fs_ace present: one group record, three entries. */
    void fill_set(orv_stor_attr_set_v1_t &s)
    {
        // The type values go with the union members filled in below them: 3 with u.obj, 1 with
        // u.v1.
        s.type = 3;
        s.u.obj.fs_ace.type = 1;
        s.u.obj.fs_ace.u.v1 = {1, &group};
    }
    // What fill_set adds to a block: the group record, then its three entries. It is also the
    // offset at which the ACL's entries start in such a block.
    static size_t set_bytes() { return sizeof(orv_stor_attr_obj_fs_ace_v1_t) + 3 * sizeof(orv_fs_ace_attr_t); }
};

using FmRequestsMem = fenced;

/* The ACL rule in every version: entries after the set's parts, data at
 * that place even when empty, null without a block; the block given back
 * through the set's first part, or through the ACL only when the set has
 * none. */
TEST_F(FmRequestsMem, AclFollowsTheSetAndPointsThereEvenWhenEmpty)
{
    struct shape_case {
        bool set_parts;
        orv_uint32_t aces;
    };
    // All four combinations of empty and filled. {true, 0} is the special one: the ACL has no
    // entries and still points just behind the set's parts, while {false, 0} has no block and so a
    // null pointer.
    const shape_case cases[] = {{false, 3}, {true, 0}, {true, 2}, {false, 0}};
    for (const req_row &r : requests()) {
        for (const shape_case &c : cases) {
            SCOPED_TRACE(::testing::Message() << r.name << " set parts " << c.set_parts << ", " << c.aces << " ACEs");
            parts p;
            request src(r);
            src.at<orv_uint64_t>(0) = 0x1122334455667788ull; /* fm_id */
            if (c.set_parts)
                p.fill_set(src.set());
            // An empty ACL has a null pointer in the source. The non-null one expected in the copy
            // for {true, 0} must therefore be computed from the block, not carried over.
            src.acl() = {c.aces, c.aces != 0 ? p.aces : nullptr};
            const size_t set_bytes = c.set_parts ? parts::set_bytes() : 0;
            const size_t block = set_bytes + c.aces * sizeof(orv_fs_ace_t);

            // One kit per case, as the counts and indexes below are those of a single T_dup and
            // T_free.
            pool_kit kit;
            void *copy = nullptr;
            // A nonzero start value, so that a size left unwritten for the empty request would
            // show as 99 instead of 0.
            size_t size = 99;
            ASSERT_EQ(r.dup(src.rec(), &copy, &size), ORV_OK);
            EXPECT_EQ(size, block);
            // An ASSERT, because the next line indexes mallocs[1]. Entry 0 is the record and entry
            // 1, when there is one, the block.
            ASSERT_EQ(pool_kit::mallocs.size(), block != 0 ? 2u : 1u);
            auto *base = block != 0 ? (orv_uint8_t *)pool_kit::mallocs[1].ptr : nullptr;
            const orv_fs_ace_a &acl = acl_of(copy, r);
            EXPECT_EQ(acl.size, c.aces);
            // For {true, 0} this address is one past the block's end, so it may be compared but
            // not read through.
            EXPECT_EQ((orv_uint8_t *)acl.data, block != 0 ? base + set_bytes : nullptr);
            if (c.aces != 0) {
                EXPECT_EQ(memcmp(acl.data, p.aces, c.aces * sizeof(orv_fs_ace_t)), 0);
            }
            EXPECT_EQ(*(orv_uint64_t *)copy, 0x1122334455667788ull);

            // The copy itself stays allocated: its pointers are still read below, and orv_free
            // releases it afterwards.
            r.free(copy);
            if (block == 0) {
                EXPECT_TRUE(pool_kit::frees.empty());
            } else {
                ASSERT_EQ(pool_kit::frees.size(), 1u);
                EXPECT_EQ(pool_kit::frees[0].ptr, (void *)base);
                EXPECT_EQ(pool_kit::frees[0].size, block);
                if (c.set_parts) {
                    // T_free leaves the pointer in the record. Just its value is compared here;
                    // the memory behind it is gone.
                    EXPECT_EQ((void *)set_of(copy, r).u.obj.fs_ace.u.v1.data, (void *)base);
                }
            }
            orv_free(copy, r.rec_size, ORV_MEM_POOL_ID__ORV_DEBUG);

            /* Into a block of the caller's: the same places. */
            std::vector<orv_uint64_t> mine(block / 8 + 1), dest(r.rec_size / 8 + 1);
            void *d = dest.data();
            // With no parts there is no block to offer, so null goes in and the ACL's pointer must
            // come out null.
            ASSERT_EQ(r.dup_noalloc(src.rec(), &d, block != 0 ? mine.data() : nullptr), ORV_OK);
            EXPECT_EQ((orv_uint8_t *)acl_of(d, r).data,
                      block != 0 ? (orv_uint8_t *)mine.data() + set_bytes : nullptr);
        }
    }
}

/* The sweep: each version's decoded request and its copy have the same
 * block, pointers as offsets, and free with it. */
TEST_F(FmRequestsMem, DecodedAndCopiedRequestsShareOneLayout)
{
    for (const req_row &r : requests()) {
        SCOPED_TRACE(r.name);
        parts p;
        request src(r);
        src.at<orv_uint64_t>(0) = 0x0102030405060708ull;
        // Four different bytes, so a field that is swapped, shifted or dropped between decoding
        // and copying does not compare equal.
        if (r.ext_off >= 0)
            src.at<orv_uint32_t>(r.ext_off) = 0xE1E2E3E4u;
        if (r.ext2_off >= 0)
            src.at<orv_uint32_t>(r.ext2_off) = 2;
        p.fill_set(src.set());
        src.acl() = {2, p.aces};
        // The expected block is the sum of both families: the set's group record with three
        // entries, then two ACEs.
        r.identity(r.desc, src.rec(), parts::set_bytes() + 2 * sizeof(orv_fs_ace_t));
    }
}

TEST_F(FmRequestsMem, EmptyAllocHasNoBlockAndAclOf128FitsAnd129Fails)
{
    for (const req_row &r : requests()) {
        SCOPED_TRACE(r.name);
        set_shape none;
        pool_kit kit;
        /* Nothing out of line: no block, a null ACL, nothing to give back. */
        void *rec = nullptr;
        // The null rec asks T_alloc for a record of its own.
        ASSERT_EQ(r.alloc(none, 0, 0, &rec), ORV_OK);
        EXPECT_EQ(pool_kit::mallocs.size(), 2u); /* template and record */
        EXPECT_EQ(acl_of(rec, r).data, nullptr);
        // There is no block to return, so the count of frees must still be the single one made
        // inside T_alloc.
        r.free(rec);
        EXPECT_EQ(pool_kit::frees.size(), 1u); /* the template */
        orv_free(rec, r.rec_size, ORV_MEM_POOL_ID__ORV_DEBUG);

        // The first record has just been released. Without this reset T_alloc would take the stale
        // pointer for a caller's record and write into freed memory.
        rec = nullptr;
        ASSERT_EQ(r.alloc(none, 128, 0, &rec), ORV_OK);
        EXPECT_EQ(acl_of(rec, r).size, 128u);
        // The block is the last allocation made and holds exactly the 128 entries, with nothing
        // added for the empty set.
        EXPECT_EQ(pool_kit::mallocs.back().size, 128 * sizeof(orv_fs_ace_t));
        // Just the block goes back. The record is kept, since it serves below as the caller's
        // record that a failing T_alloc must not touch.
        r.free(rec);

        // Capturing starts after the calls that succeed, so the text searched below comes from the
        // refused one.
        orv_test_log_capture log;
        void *own = nullptr;
        EXPECT_EQ(r.alloc(none, 129, 0, &own), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(own, nullptr);
        std::string logged;
        for (const auto &e : log.entries())
            logged += e.text;
        EXPECT_NE(logged.find("orv_rpc: orv_fs_ace_a_get_size_core: size 129 > max 128"), std::string::npos)
            << logged;
        /* A caller's record stays as it was. */
        memset(rec, 0x5a, r.rec_size);
        // A snapshot of the whole record, so that a change to any byte, padding included, is
        // noticed.
        std::vector<orv_uint8_t> before((orv_uint8_t *)rec, (orv_uint8_t *)rec + r.rec_size);
        EXPECT_EQ(r.alloc(none, 129, 0, &rec), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(memcmp(rec, before.data(), r.rec_size), 0);

        request big(r);
        // 129 entries are claimed with none behind them: the count has to be refused before an
        // entry is read.
        big.acl() = {129, nullptr};
        // own is still null from the refused T_alloc, and it has to stay null here as well. The
        // size argument may be null.
        EXPECT_EQ(r.dup(big.rec(), &own, nullptr), ORV_E_CODEC_ARRAY_MAX);
        EXPECT_EQ(own, nullptr);
        orv_free(rec, r.rec_size, ORV_MEM_POOL_ID__ORV_DEBUG);
    }
    /* Giving such a record back dies: its block cannot be measured. */
    for (req_kind k : {CREATE, SPECIAL, DIR, SETATTR}) {
        // The break ends the search after a kind's first row, so version 1 of each kind is what
        // runs here.
        for (const req_row &r : requests()) {
            if (r.kind != k)
                continue;
            request big(r);
            big.acl() = {129, nullptr};
            EXPECT_PANIC(r.free(big.rec()), "rpc: get_size failed during _free\n");
            break;
        }
    }
}

TEST_F(FmRequestsMem, SpecialFileTypeAndTheLinkTargetStayInTheRecord)
{
    for (const req_row &r : requests()) {
        if (r.kind != SPECIAL)
            continue;
        SCOPED_TRACE(r.name);
        {
            // The braces end this kit before the panic check below and before the second kit
            // further down.
            pool_kit kit;
            set_shape none;
            void *rec = nullptr;
            // 7 is accepted and 8, below, is not, so the two calls mark the upper edge of the
            // accepted tags.
            ASSERT_EQ(r.alloc(none, 0, 7, &rec), ORV_OK);
            // Every version is read through the version 1 type, which holds as long as
            // file_special has the same offset in all of them.
            EXPECT_EQ(((orv_fm_file_create_special_rpc_args_v1_t *)rec)->file_special.type, 7);
            r.free(rec);
            orv_free(rec, r.rec_size, ORV_MEM_POOL_ID__ORV_DEBUG);
        }
        set_shape none;
        void *rec = nullptr;
        EXPECT_PANIC(r.alloc(none, 0, 8, &rec), "invalid type code for union orv_fs_file_special_u");

        /* A symbolic link: the 4096-byte target travels in the record. */
        parts p;
        request src(r);
        auto &special = src.at<orv_fs_file_special_t>(offsetof(orv_fm_file_create_special_rpc_args_v1_t, file_special));
        special.type = 3;
        // One byte less than the array, so the last one keeps the zero that struct request put
        // there and the path stays terminated.
        memset(special.real_data.symlink.path, 'l', sizeof(special.real_data.symlink.path) - 1);
        p.fill_set(src.set());
        src.acl() = {1, p.aces};
        pool_kit kit;
        void *copy = nullptr;
        size_t size = 0;
        ASSERT_EQ(r.dup(src.rec(), &copy, &size), ORV_OK);
        // The set's parts and one ACE; the path adds nothing, as it is not stored out of line.
        EXPECT_EQ(size, parts::set_bytes() + sizeof(orv_fs_ace_t));
        auto *c = (orv_fm_file_create_special_rpc_args_v1_t *)copy;
        // Compares the whole member, which covers the tag, every path byte and the terminator.
        EXPECT_EQ(memcmp(&c->file_special, &special, sizeof(special)), 0);
        r.free(copy);
        orv_free(copy, r.rec_size, ORV_MEM_POOL_ID__ORV_DEBUG);
    }
}

TEST_F(FmRequestsMem, AttributeSpecTypeIsCheckedByAllocAndCarriedByDup)
{
    for (const req_row &r : requests()) {
        if (r.kind != SETATTR)
            continue;
        SCOPED_TRACE(r.name);
        // attr_spec lies elsewhere in version 4 than in the earlier ones. Version 4 is also the
        // one set-attribute row with an ext_off, so that offset serves to tell them apart.
        const size_t spec_off = r.ext_off >= 0 ? offsetof(orv_fm_obj_setattr_rpc_args_v4_t, attr_spec)
                                               : offsetof(orv_fm_obj_setattr_rpc_args_v1_t, attr_spec);
        {
            pool_kit kit;
            pool_kit::fill = 0xa5; /* what the allocator gives is not zero */
            set_shape none;
            void *rec = nullptr;
            // The highest tag that passes here; 4 and 255 panic below.
            ASSERT_EQ(r.alloc(none, 0, 3, &rec), ORV_OK);
            orv_stor_attr_spec_t zero = {};
            zero.type = 3;
            EXPECT_EQ(memcmp((char *)rec + spec_off, &zero, sizeof(zero)), 0); /* every mask 0 */
            r.free(rec);
            orv_free(rec, r.rec_size, ORV_MEM_POOL_ID__ORV_DEBUG);

            /* A copy carries whatever tag the record holds. */
            request src(r);
            // T_alloc panics from 4 on, so a tag of 9 arriving in the copy shows that T_dup does
            // not apply that check.
            src.at<orv_stor_attr_spec_t>(spec_off).type = 9;
            void *copy = nullptr;
            ASSERT_EQ(r.dup(src.rec(), &copy, nullptr), ORV_OK);
            EXPECT_EQ(((orv_stor_attr_spec_t *)((char *)copy + spec_off))->type, 9);
            r.free(copy);
            orv_free(copy, r.rec_size, ORV_MEM_POOL_ID__ORV_DEBUG);
        }
        set_shape none;
        void *rec = nullptr;
        EXPECT_PANIC(r.alloc(none, 0, 4, &rec), "invalid type code for union orv_stor_attr_spec_u");
        EXPECT_PANIC(r.alloc(none, 0, 255, &rec), "invalid type code for union orv_stor_attr_spec_u");
    }
}

/* ext_word, acl_mode and acl_version: copied by T_dup, 0 after T_alloc,
 * which zeroes every fixed field of a caller's record. */
TEST_F(FmRequestsMem, CopiesCarryTheFixedFieldsAndAllocZeroesThem)
{
    for (const req_row &r : requests()) {
        SCOPED_TRACE(r.name);
        parts p;
        request src(r);
        // Fills padding and fixed fields alike with a recognisable byte. The set and the ACL have
        // to be overwritten next, since counts and pointers made of 0x3c would send T_dup through
        // wild memory.
        memset(src.rec(), 0x3c, r.rec_size);
        src.set() = {};
        src.acl() = {3, p.aces};
        // The fill reached the tag too. 4 replaces it, while the rest of the union keeps 0x3c and
        // has to arrive in the copy.
        if (r.kind == SPECIAL)
            src.at<orv_fs_file_special_t>(offsetof(orv_fm_file_create_special_rpc_args_v1_t, file_special)).type = 4;
        if (r.kind == SETATTR)
            src.at<orv_stor_attr_spec_t>(r.ext_off >= 0 ? offsetof(orv_fm_obj_setattr_rpc_args_v4_t, attr_spec)
                                                        : offsetof(orv_fm_obj_setattr_rpc_args_v1_t, attr_spec))
                .type = 1;
        pool_kit kit;
        pool_kit::fill = 0xa5;
        std::vector<orv_uint64_t> dest(r.rec_size / 8 + 1);
        ASSERT_EQ(r.dup_simple(src.rec(), dest.data()), ORV_OK);
        ASSERT_EQ(pool_kit::mallocs.size(), 1u); /* the block alone */
        auto *copy = (orv_uint8_t *)dest.data();
        /* Byte for byte but the ACL's pointer. */
        EXPECT_EQ(memcmp(copy, src.rec(), r.acl_off), 0);
        // The second half of the comparison: it starts behind the ACL's count and pointer and runs
        // to the record's end. The skipped pointer differs because it leads into the new block.
        EXPECT_EQ(memcmp(copy + r.acl_off + sizeof(orv_fs_ace_a), (char *)src.rec() + r.acl_off + sizeof(orv_fs_ace_a),
                         r.rec_size - r.acl_off - sizeof(orv_fs_ace_a)),
                  0);
        if (r.ext_off >= 0) {
            EXPECT_EQ(*(orv_uint32_t *)(copy + r.ext_off), 0x3c3c3c3cu);
        }
        // Returns the block and leaves the record full of 0x3c, which makes it a good destination
        // for T_alloc: a field that is not zeroed keeps the old byte.
        r.free(copy);

        /* T_alloc into the same record: zero but the tags, counts and pointers. */
        void *rec = copy;
        // The tag is 2 for set-attribute requests and 5 otherwise; the plain creates ignore it.
        ASSERT_EQ(r.alloc(set_shape{}, 3, r.kind == SETATTR ? 2 : 5, &rec), ORV_OK);
        std::vector<orv_uint8_t> expect(r.rec_size, 0);
        // Takes the ACL from the result itself, so the final memcmp says nothing about it; the two
        // checks that follow do.
        memcpy(expect.data() + r.acl_off, &acl_of(rec, r), sizeof(orv_fs_ace_a));
        EXPECT_EQ(acl_of(rec, r).size, 3u);
        EXPECT_EQ(acl_of(rec, r).data, (orv_fs_ace_t *)pool_kit::mallocs.back().ptr);
        // One byte is set at the tag's offset and the rest stays zero, which equals the tag when
        // it is one byte wide or stored low byte first.
        if (r.kind == SPECIAL)
            expect[offsetof(orv_fm_file_create_special_rpc_args_v1_t, file_special)] = 5;
        if (r.kind == SETATTR)
            expect[r.ext_off >= 0 ? offsetof(orv_fm_obj_setattr_rpc_args_v4_t, attr_spec)
                                  : offsetof(orv_fm_obj_setattr_rpc_args_v1_t, attr_spec)] = 2;
        EXPECT_EQ(memcmp(rec, expect.data(), r.rec_size), 0);
        r.free(rec);
    }
}

/* Requests of the same layout under other names copy to the same bytes. */
TEST_F(FmRequestsMem, SameLayoutsGiveByteIdenticalCopies)
{
    auto find = [](const char *name) -> const req_row & {
        for (const req_row &r : requests())
            if (strcmp(r.name, name) == 0)
                return r;
        // A name missing from the table ends the test program, so a renamed type cannot drop out
        // of the comparison unnoticed.
        abort();
    };
    const char *pairs[][2] = {
        {"orv_fm_dir_create_rpc_args_v1_t", "orv_fm_file_create_rpc_args_v1_t"},
        {"orv_fm_dir_create_rpc_args_v4_t", "orv_fm_file_create_rpc_args_v6_t"},
        {"orv_fm_dir_create_rpc_args_v5_t", "orv_fm_file_create_rpc_args_v7_t"},
        {"orv_fm_dir_create_rpc_args_v6_t", "orv_fm_file_create_rpc_args_v9_t"},
        {"orv_fm_obj_setattr_rpc_args_v1_t", "orv_fm_obj_setattr_rpc_args_v3_t"},
    };
    for (const auto &pair : pairs) {
        const req_row &a = find(pair[0]), &b = find(pair[1]);
        SCOPED_TRACE(::testing::Message() << a.name << " and " << b.name);
        // Both must hold before the copies are made: the source is sized and filled by a's row and
        // then read by b's T_dup, which would run past its end if b's record were larger.
        ASSERT_EQ(a.rec_size, b.rec_size);
        ASSERT_EQ(a.acl_off, b.acl_off);
        parts p;
        request src(a);
        // Fills the first eight bytes with 0x40 to 0x47, all different.
        for (size_t i = 0; i < 8; i++)
            src.at<orv_uint8_t>(i) = (orv_uint8_t)(0x40 + i);
        if (a.ext_off >= 0)
            src.at<orv_uint32_t>(a.ext_off) = 77;
        p.fill_set(src.set());
        src.acl() = {2, p.aces};
        pool_kit kit;
        void *ca = nullptr, *cb = nullptr;
        size_t sa = 0, sb = 0;
        ASSERT_EQ(a.dup(src.rec(), &ca, &sa), ORV_OK);
        // Has to be taken before the second T_dup, whose allocations go to the end of the same
        // list.
        void *block_a = pool_kit::mallocs.back().ptr;
        ASSERT_EQ(b.dup(src.rec(), &cb, &sb), ORV_OK);
        void *block_b = pool_kit::mallocs.back().ptr;
        ASSERT_EQ(sa, sb);
        /* Record and block word for word, pointers into the block as offsets. */
        EXPECT_EQ(as_offsets(ca, a.rec_size, block_a, sa), as_offsets(cb, b.rec_size, block_b, sb));
        // Each copy goes back through its own type's T_free, so both are exercised on equal
        // layouts.
        a.free(ca);
        b.free(cb);
        orv_free(ca, a.rec_size, ORV_MEM_POOL_ID__ORV_DEBUG);
        orv_free(cb, b.rec_size, ORV_MEM_POOL_ID__ORV_DEBUG);
    }
}

/* Every allocation of T_alloc (template, record, block) and of T_dup
 * (record, block) failing in turn: 5, nothing kept, a caller's record
 * unchanged. */
TEST_F(FmRequestsMem, EveryFailurePointLeavesPoolOneEmpty)
{
    for (const req_row &r : requests()) {
        SCOPED_TRACE(r.name);
        orv_stor_attr_obj_fs_ace_v1_t group = {};
        // T_alloc works from counts, so the group names three entries and points at none.
        group.attrs.size = 3;
        set_shape s;
        // The same counts as parts::fill_set uses, so parts::set_bytes() gives the set's share of
        // this block too.
        s.set = 3, s.fs_ace = 1, s.fs_ace_n = 1, s.fs_ace_data = &group;
        const size_t block = parts::set_bytes() + 2 * sizeof(orv_fs_ace_t);
        {
            pool_kit kit;
            void *rec = nullptr;
            ASSERT_EQ(r.alloc(s, 2, 1, &rec), ORV_OK);
            // The loop over failing allocations below runs from 1 to 3 on the strength of this
            // count.
            ASSERT_EQ(pool_kit::mallocs.size(), 3u);
            EXPECT_EQ(pool_kit::mallocs[0].size, r.rec_size); /* the template, given back */
            EXPECT_EQ(pool_kit::frees.size(), 1u);
            EXPECT_EQ(pool_kit::mallocs[2].size, block);
            orv_stor_attr_set_v1_t &set = set_of(rec, r);
            // The nested count is copied from the shape, so the caller finds the entries laid out
            // and ready to fill.
            EXPECT_EQ(set.u.obj.fs_ace.u.v1.data[0].attrs.size, 3u);
            EXPECT_EQ((orv_uint8_t *)acl_of(rec, r).data, (orv_uint8_t *)pool_kit::mallocs[2].ptr + parts::set_bytes());
            r.free(rec);
            orv_free(rec, r.rec_size, ORV_MEM_POOL_ID__ORV_DEBUG);
        }
        // n = 1 fails the template, 2 the record and 3 the block; whichever it is, the caller must
        // see the same status and a null pointer.
        for (size_t n = 1; n <= 3; n++) {
            pool_kit kit;
            pool_kit::fail_at = n;
            void *rec = nullptr;
            EXPECT_EQ(r.alloc(s, 2, 1, &rec), ORV_E_NOMEM) << "allocation " << n;
            EXPECT_EQ(rec, nullptr);
        }
        {
            pool_kit kit;
            pool_kit::fail_at = 1; /* the template: 5 also without a destination */
            EXPECT_EQ(r.alloc(s, 2, 1, nullptr), ORV_E_NOMEM);
            // The one planned failure is used up, so the template now succeeds and the missing
            // destination is what gets refused.
            EXPECT_EQ(r.alloc(s, 2, 1, nullptr), ORV_E_INVAL);
        }
        std::vector<orv_uint8_t> mine(r.rec_size, 0x5a);
        // Two rounds instead of three: with a caller's record T_alloc makes only the template and
        // the block.
        for (size_t n = 1; n <= 2; n++) {
            pool_kit kit;
            pool_kit::fail_at = n;
            void *rec = mine.data();
            EXPECT_EQ(r.alloc(s, 2, 1, &rec), ORV_E_NOMEM) << "allocation " << n;
            EXPECT_EQ(rec, (void *)mine.data());
            // Even a failure of the block, the last allocation, must come before the first write
            // to the caller's record.
            EXPECT_EQ(std::vector<orv_uint8_t>(r.rec_size, 0x5a), mine);
        }

        parts p;
        request src(r);
        p.fill_set(src.set());
        src.acl() = {2, p.aces};
        for (size_t n = 1; n <= 2; n++) {
            pool_kit kit;
            pool_kit::fail_at = n;
            void *copy = nullptr;
            size_t size = 99;
            EXPECT_EQ(r.dup(src.rec(), &copy, &size), ORV_E_NOMEM) << "allocation " << n;
            EXPECT_EQ(copy, nullptr);
            // If the record fails, size has not been written and is still 99; if the block fails,
            // it has been set to 0.
            EXPECT_EQ(size, n == 1 ? 99u : 0u);
        }
        // With a caller's record the block is T_dup's first allocation. Here the failure leaves
        // the needed size in place instead of the 0 seen above.
        pool_kit kit;
        pool_kit::fail_at = 1;
        void *rec = mine.data();
        size_t size = 0;
        EXPECT_EQ(r.dup(src.rec(), &rec, &size), ORV_E_NOMEM);
        EXPECT_EQ(size, block);
        EXPECT_EQ(std::vector<orv_uint8_t>(r.rec_size, 0x5a), mine);
    }
}

}  // namespace
