/* Pathname records: inline and separate text, tagging and its refusals,
 * hashing, copies, sizing, failed allocations and the accounting. */
#include <cstring>
#include <string>

#include "common/orv_unicode.h"
#include "fs/client/orv_fs_client_llapi_pathname.h"
#include "tests/fs/client/orv_fs_client_test_util.h"
#include "tests/support/orv_test_env.h"

namespace {

class Pathname : public FsClientTest {
protected:
    void SetUp() override
    {
        FsClientTest::SetUp();
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_init());
    }
    void TearDown() override
    {
        orv_fs_client_test_printk_clear();
        orv_fs_client_llapi_pathname_shutdown();
        EXPECT_EQ(orv_fs_client_test_printk_log().find("pathname memory usage"), std::string::npos)
            << orv_fs_client_test_printk_log();
        FsClientTest::TearDown();
    }
    static orv_fs_client_llapi_pathname_usage_t usage()
    {
        orv_fs_client_llapi_pathname_usage_t u;
        orv_fs_client_llapi_pathname_usage_get(&u);
        return u;
    }
    static std::string text(const orv_fs_client_llapi_pathname_t *p)
    {
        return std::string(reinterpret_cast<const char *>(p->path), p->length);
    }
};

TEST_F(Pathname, ShortNamesStayInlineLongerOnesGetABufferOfLengthPlusTwo)
{
    for (orv_uint32_t len : {0u, 1u, 64u, 65u, 300u}) {
        SCOPED_TRACE(len);
        const std::string name(len, 'n');
        orv_fs_client_llapi_pathname_t *p = nullptr;
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_create(name.c_str(), &p));
        EXPECT_EQ(text(p), name);
        EXPECT_EQ(p->path[len], 0);
        EXPECT_EQ(p->headroom, 1u);
        const bool inl = len <= 64;
        EXPECT_EQ(p->allocated, inl ? 0u : len + 2);
        EXPECT_EQ(p->path == p->inline_room + 1, inl);
        const auto u = usage();
        EXPECT_EQ(u.records, 1);
        EXPECT_EQ(u.buffers, inl ? 0 : 1);
        EXPECT_EQ(u.bytes, 88 + (inl ? 0 : (orv_int64_t)len + 2));
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_destroy(&p));
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(usage().bytes, 0);
    }
    orv_fs_client_llapi_pathname_t *none = nullptr;
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_pathname_destroy(&none));
}

/* Each tagging function: the tag it writes, its refusal of a second tag,
 * and a name past the maximum left as it was. */
TEST_F(Pathname, TaggingWritesTheTagOnceAndRefusesTooLongNames)
{
    using tag_fn = orv_status_t (*)(orv_fs_client_llapi_pathname_t *, orv_uint32_t);
    struct Row {
        const char *what;
        tag_fn fn;
        const char *name;
        orv_uint8_t tag;
        orv_status_t again;
    } rows[] = {
        {"ascii", orv_fs_client_llapi_pathname_unicodize_ascii_ext, "abc", 5, 2801},
        {"utf8", orv_fs_client_llapi_pathname_unicodize_utf8_ext, "abc", 1, 2811},
        {"either, utf8", orv_fs_client_llapi_pathname_unicodize_utf8_or_ascii_ext, "caf\xc3\xa9", 1, 2801},
        {"either, not utf8", orv_fs_client_llapi_pathname_unicodize_utf8_or_ascii_ext, "caf\xe9", 5, 2801},
    };
    for (const Row &r : rows) {
        for (orv_uint32_t pad : {0u, 100u}) { /* inline and in a buffer */
            SCOPED_TRACE(std::string(r.what) + (pad ? " long" : ""));
            const std::string name = std::string(pad, 'x') + r.name;
            orv_fs_client_llapi_pathname_t *p = nullptr;
            ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_create(name.c_str(), &p));
            const orv_uint32_t len = p->length;
            EXPECT_EQ(ORV_FS_CLIENT_E_PATHNAME_TOO_LONG, r.fn(p, len - 1));
            EXPECT_EQ(p->headroom, 1u);
            EXPECT_EQ(text(p), name);
            ASSERT_EQ(ORV_OK, r.fn(p, len));
            EXPECT_EQ(p->path[0], r.tag);
            EXPECT_EQ(p->length, len + 1);
            EXPECT_EQ(p->headroom, 0u);
            EXPECT_EQ(text(p).substr(1), name);
            EXPECT_EQ(r.again, r.fn(p, 255));
            EXPECT_EQ(p->length, len + 1);
            /* A tagged record's buffer is freed from its first byte. */
            ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_destroy(&p));
        }
    }
    EXPECT_EQ(usage().bytes, 0);
}

TEST_F(Pathname, HashDupSizeAndAsciiCheck)
{
    orv_fs_client_llapi_pathname_t *a = nullptr, *b = nullptr, *c = nullptr;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_create("Name", &a));
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_create("name", &b));
    EXPECT_EQ(0u, orv_fs_client_llapi_pathname_hash(a)) << "untagged text does not hash";
    /* Bytes that look like a UTF-16 tag: one terminator byte is not the
     * two that text needs, so nothing is read past it. */
    orv_fs_client_llapi_pathname_t *wide = nullptr;
    const orv_uint8_t utf16ish[] = {2, 'a', 'b'};
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_create_from_buf(utf16ish, 3, &wide));
    EXPECT_EQ(0u, orv_fs_client_llapi_pathname_hash(wide));
    orv_fs_client_llapi_pathname_destroy(&wide);
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_unicodize_utf8_ext(a, 255));
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_unicodize_ascii_ext(b, 255));
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_dup(a, &c));
    EXPECT_EQ(text(c), text(a));
    EXPECT_EQ(c->headroom, 1u);
    EXPECT_NE(0u, orv_fs_client_llapi_pathname_hash(a));
    EXPECT_NE(orv_fs_client_llapi_pathname_hash(a), orv_fs_client_llapi_pathname_hash(b)) << "no case folding";
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_unicodize_utf8_ext(c, 255));
    EXPECT_EQ(text(c).substr(1), text(a));
    for (orv_fs_client_llapi_pathname_t **p : {&a, &b, &c})
        orv_fs_client_llapi_pathname_destroy(p);

    orv_fs_client_llapi_pathname_t *e = nullptr;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_get_empty(&e));
    EXPECT_EQ(e->length, 0u);
    EXPECT_EQ(e->path[0], 0);
    EXPECT_EQ(1, orv_fs_client_llapi_pathname_is_safe_to_convert_ascii_to_utf8(e));
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_allocate_size(e, 65));
    EXPECT_EQ(e->allocated, 67u);
    EXPECT_EQ(e->length, 65u);
    memset(e->path, 'a', 65);
    EXPECT_EQ(1, orv_fs_client_llapi_pathname_is_safe_to_convert_ascii_to_utf8(e));
    e->path[64] = 0x80;
    EXPECT_EQ(0, orv_fs_client_llapi_pathname_is_safe_to_convert_ascii_to_utf8(e));
    orv_fs_client_llapi_pathname_destroy(&e);
    EXPECT_EQ(usage().bytes, 0);
}

TEST_F(Pathname, FailedAllocationsGive5AndLeaveNothingCounted)
{
    orv_fs_client_llapi_pathname_t *p = nullptr;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_pathname_get_empty(&p));
    const std::string name(65, 'l');
    orv_fs_client_llapi_pathname_t *q = nullptr;
    {
        orv_test_mem_fail_at buffer(1);
        EXPECT_EQ(ORV_E_NOMEM, orv_fs_client_llapi_pathname_create(name.c_str(), &q));
        EXPECT_EQ(buffer.calls(), 1u);
    }
    EXPECT_EQ(q, nullptr);
    {
        orv_test_mem_fail_at buffer(1);
        EXPECT_EQ(ORV_E_NOMEM, orv_fs_client_llapi_pathname_allocate_size(p, 100));
    }
    EXPECT_EQ(usage().records, 1);
    EXPECT_EQ(usage().buffers, 0);
    orv_fs_client_llapi_pathname_destroy(&p);
    EXPECT_EQ(usage().bytes, 0);
}

} // namespace
