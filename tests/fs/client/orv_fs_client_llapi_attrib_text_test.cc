/* Object flags and layout headers as extended-attribute text. */
#include <cstring>
#include <string>

#include "common/orv_aggregation_map.h"
#include "fs/client/orv_fs_client_llapi_attrib_text.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace {

// The tests check both directions of the attribute text: values printed into a caller's buffer
// with a returned length, and text parsed under an explicit length.
class AttribText : public FsClientTest {};

// Prints into a local buffer and builds the result from the returned length, so it does not rely
// on a terminator. size is what the printer is told it has and must stay within 256. With a status
// other than ORV_OK as want, the buffer is not looked at and the result is empty.
std::string flags_text(orv_uint64_t flags, orv_uint32_t size = 256, orv_status_t want = ORV_OK)
{
    char buf[256];
    orv_uint32_t len = 99;
    EXPECT_EQ(want, orv_fs_client_llapi_attrib_obj_flags_to_string(flags, buf, size, &len));
    return want == ORV_OK ? std::string(buf, len) : std::string();
}

TEST_F(AttribText, FlagsPrintByNameInTableOrder)
{
    EXPECT_EQ(flags_text(0), "none");
    // Bit 36 has no name, so alone it prints like no flags at all, and next to named bits it
    // leaves no trace.
    EXPECT_EQ(flags_text(1ull << 36), "none");
    EXPECT_EQ(flags_text(0x6 | (1ull << 36) | 0x100000000ull), "hidden,system,realm_root");
    // 0x401 is 0x1, archive, plus 0x400, metalog_noevents.
    EXPECT_EQ(flags_text(0x401), "archive,metalog_noevents");
    // The text needs 13 characters and the printer is offered 10.
    flags_text(0x6, 10, ORV_E_BUF_TOO_SMALL); /* "hidden,system" */
}

TEST_F(AttribText, FlagTextSetsAddsOrRemoves)
{
    // Unsigned names fill set, signed ones fill add and remove, and a text may not mix the two
    // styles. One trailing comma is accepted, a second is not. realm_root is accepted but adds no
    // bit: "realm_root,tier0" gives just 0x200.
    struct Row {
        const char *text;
        orv_status_t status;
        orv_uint64_t set, add, remove;
    } rows[] = {
        {"none", ORV_OK, 0, 0, 0},
        {"hidden,system", ORV_OK, 0x6, 0, 0},
        {"+hidden,-system", ORV_OK, 0, 0x2, 0x4},
        {"archive,", ORV_OK, 0x1, 0, 0},
        {"realm_root,tier0", ORV_OK, 0x200, 0, 0},
        {"hidden,+system", ORV_E_INVAL, 0, 0, 0},
        {"+hidden,system", ORV_E_INVAL, 0, 0, 0},
        {"hidden,hidden", ORV_E_INVAL, 0, 0, 0},
        {"+hidden,-hidden", ORV_E_INVAL, 0, 0, 0},
        {"archivex", ORV_E_INVAL, 0, 0, 0},
        {"archive,,", ORV_E_INVAL, 0, 0, 0},
        {"", ORV_E_INVAL, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        // No accepted row expects 9, so an output left unwritten shows up.
        orv_uint64_t set = 9, add = 9, remove = 9;
        EXPECT_EQ(r.status, orv_fs_client_llapi_attrib_apply_string_to_obj_flags(r.text, (orv_int32_t)strlen(r.text),
                                                                                 &set, &add, &remove));
        if (r.status == ORV_OK) {
            EXPECT_EQ(set, r.set);
            EXPECT_EQ(add, r.add);
            EXPECT_EQ(remove, r.remove);
        }
    }
    /* A NUL separates like a comma; the length bounds the text. */
    orv_uint64_t set, add, remove;
    // 13 is 6 + 1 + 6. strlen would stop at the embedded NUL and hide "system".
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_attrib_apply_string_to_obj_flags("hidden\0system", 13, &set, &add, &remove));
    EXPECT_EQ(set, 0x6u);
    // Read past length 6, this would be the unknown name "hiddenXX".
    EXPECT_EQ(ORV_OK, orv_fs_client_llapi_attrib_apply_string_to_obj_flags("hiddenXX", 6, &set, &add, &remove));
    EXPECT_EQ(set, 0x2u);
}

TEST_F(AttribText, LayoutHeadersPrintWithoutQuotesAndParseBack)
{
    orv_agg_layout_hdr_t h{};
    ASSERT_EQ(ORV_OK, orv_agg_layout_hdr_parse("RAID-0 max_comps=4 stripe_unit=65536", &h));
    char buf[128];
    orv_uint32_t len = 0;
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_agg_layout_hdr_to_string(&h, buf, sizeof(buf), &len));
    const std::string text(buf, len);
    EXPECT_EQ(text.find('"'), std::string::npos) << text;
    // rfind with position 0 matches just at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("RAID-0", 0), 0u) << text;
    orv_agg_layout_hdr_t back{};
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_string_to_agg_layout_hdr(buf, len, &back));
    // A byte comparison of the whole header, so a field lost in the text fails here too.
    EXPECT_EQ(0, memcmp(&h, &back, sizeof(h)));
    orv_agg_layout_hdr_t none{};
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_attrib_agg_layout_hdr_to_string(&none, buf, sizeof(buf), &len));
    EXPECT_EQ(std::string(buf, len), "NULL map");
    // "RAID-0" alone is six characters, so four bytes cannot hold the text.
    EXPECT_EQ(ORV_E_BUF_TOO_SMALL, orv_fs_client_llapi_attrib_agg_layout_hdr_to_string(&h, buf, 4, &len));
    EXPECT_NE(ORV_OK, orv_fs_client_llapi_attrib_string_to_agg_layout_hdr("RAID-9", 6, &back));
}

} // namespace
