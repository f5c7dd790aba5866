/* Stream files: the header and slots on disk, the open-time scan with its
 * refusals and its truncation, and the write-through of every update. */
#include "tests/kern_log/user/orv_kern_log_fixture.h"

namespace {

// The id and seqno take 16 bytes and the data 20, which makes 36, so 4 more zero bytes end the
// slot.
constexpr size_t SLOT = 40; /* record size 20 */

TEST_F(KernLogTest, AnEmptyFileGetsItsHeaderAndNoRecords)
{
    orv_kern_log_stream_id_t id = orv_klt_id(1);
    ASSERT_EQ(ORV_OK, open(id, "s"));
    EXPECT_EQ(orv_klt_header(0, 20, 0), orv_klt_file_bytes(dir_.file("s")));
    EXPECT_TRUE(records(id, 20).empty());
}

struct bad_file {
    const char *name;
    std::string bytes;
    orv_status_t want;
};

TEST_F(KernLogTest, DamagedFilesAreRefusedAndLeftAlone)
{
    std::string h = orv_klt_header(0, 20, 5);
    std::string live1 = orv_klt_slot(1, 1, "a", SLOT), live2 = orv_klt_slot(2, 2, "b", SLOT);
    std::string three = live1 + live2 + orv_klt_slot(3, 3, "c", SLOT);
    // The cut file has 16 + 40 + 39 = 95 bytes. The third case has id 5 in the second position,
    // where id 2 belongs. The last has 3 live slots and is opened with a maximum of 2.
    const bad_file cases[] = {
        {"another record size", orv_klt_header(0, 24, 0) + live1, 13033},
        {"a last slot cut short", h + live1 + live2.substr(0, 39), 13000},
        {"an id pointing elsewhere", h + live1 + orv_klt_slot(5, 2, "b", SLOT), 13000},
        {"an id of 0", h + orv_klt_slot(0, 2, "b", SLOT), 13000},
        {"more live slots than the maximum", h + three, 13037},
    };
    // The tag goes into the file name, the stream id and the group (11 to 15), so no case meets a
    // file or group of an earlier one.
    orv_uint8_t tag = 1;
    for (const auto &c : cases) {
        std::string file = "f" + std::to_string(tag);
        orv_klt_file_write(dir_.file(file), c.bytes);
        EXPECT_EQ(c.want, open(orv_klt_id(10 + tag, tag), file, 20, 2)) << c.name;
        EXPECT_EQ(c.bytes, orv_klt_file_bytes(dir_.file(file))) << c.name;
        tag++;
    }
    /* The failed streams are gone with their groups. */
    EXPECT_EQ(0u, orv_kern_log_mockup_group_count());
}

TEST_F(KernLogTest, TrailingFreeSlotsAreCutAndInnerOnesKept)
{
    // Seqno 0 marks the slot free, though its id and old data are still there.
    std::string free_slot = orv_klt_slot(2, 0, "old", SLOT);
    std::string kept = orv_klt_header(0, 20, 3) + orv_klt_slot(1, 1, "a", SLOT) + free_slot +
                       orv_klt_slot(3, 3, "c", SLOT);
    // Two free slots follow id 3: a copy that still says id 2 in position 4, and one of zeros. The
    // open cuts the file from 16 + 5 * 40 = 216 bytes to 136; slot 2 stays because a live slot
    // comes after it.
    orv_klt_file_write(dir_.file("s"), kept + free_slot + std::string(SLOT, '\0'));
    orv_kern_log_stream_id_t id = orv_klt_id(1);
    ASSERT_EQ(ORV_OK, open(id, "s"));
    EXPECT_EQ(kept, orv_klt_file_bytes(dir_.file("s")));
    auto r = records(id, 20);
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ(1u, r[0].first);
    EXPECT_EQ(3u, r[1].first);
    EXPECT_EQ(std::string("c") + std::string(19, '\0'), r[1].second);
}

TEST_F(KernLogTest, SlotsSitAtTheirIdsOffsets)
{
    orv_kern_log_stream_id_t id = orv_klt_id(1);
    ASSERT_EQ(ORV_OK, open(id, "s"));
    for (const char *d : {"one", "two", "three"})
        ASSERT_EQ(ORV_OK, append(id, d));
    std::string bytes = orv_klt_file_bytes(dir_.file("s"));
    ASSERT_EQ(16 + 3 * SLOT, bytes.size());
    // A slot starts at 16 + (id - 1) * 40.
    EXPECT_EQ(orv_klt_slot(3, 3, "three", SLOT), bytes.substr(96, SLOT)); /* id 3 at offset 96 */
}

TEST_F(KernLogTest, DeletedSlotsStayFreeAndTheNumbersCarryOver)
{
    orv_kern_log_stream_id_t id = orv_klt_id(1);
    ASSERT_EQ(ORV_OK, open(id, "s"));
    orv_uint64_t r1 = 0, r2 = 0;
    ASSERT_EQ(ORV_OK, append(id, "first", &r1));
    ASSERT_EQ(ORV_OK, append(id, "second", &r2));
    EXPECT_EQ(1u, r1);
    EXPECT_EQ(2u, r2);
    ASSERT_EQ(ORV_OK, orv_kern_log_delete_record(&id, 1, 1, nullptr, nullptr, nullptr));
    ASSERT_EQ(ORV_OK, close(id));
    // The appends took seqnos 1 and 2 and the delete took 3. The highest live slot holds only 2,
    // so the header has to keep the 3, or the reopened stream could give it out again.
    EXPECT_EQ(orv_klt_header(0, 20, 3) + orv_klt_slot(1, 0, "first", SLOT) + orv_klt_slot(2, 2, "second", SLOT),
              orv_klt_file_bytes(dir_.file("s")));

    ASSERT_EQ(ORV_OK, open(id, "s"));
    auto r = records(id, 20);
    ASSERT_EQ(1u, r.size());
    EXPECT_EQ(2u, r[0].first);
    orv_uint64_t ms = 0, sh = 0, mg = 0;
    orv_uint32_t n = 0;
    ASSERT_EQ(ORV_OK, orv_kern_log_mockup_debug_stream(&id, &ms, &sh, &mg, &n));
    EXPECT_EQ(3u, ms);
    orv_uint64_t r3 = 0;
    ASSERT_EQ(ORV_OK, append(id, "third", &r3));
    // The freed id 1 is used again before a new id 3, with the next seqno, 4.
    EXPECT_EQ(1u, r3);
    EXPECT_EQ(orv_klt_slot(1, 4, "third", SLOT), orv_klt_file_bytes(dir_.file("s")).substr(16, SLOT));
}

} // namespace
