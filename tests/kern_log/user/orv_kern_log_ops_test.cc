/* The mock-up's operations on local groups: open states and flags, append
 * limits and pieces, update flags, read_record, stream_status and the
 * recovery word. */
#include <arpa/inet.h>

#include "tests/kern_log/user/orv_kern_log_fixture.h"
#include "tests/support/orv_test_log.h"

namespace orv_kern_log_ops_test {

// Address and port are stored in network byte order. The memset gives every byte that isn't
// assigned below a defined value.
orv_net_addr_t loopback(orv_uint16_t port)
{
    orv_net_addr_t a;
    memset(&a, 0, sizeof(a));
    a.type = ORV_NET_ADDR_TYPE_IPV4;
    a.u.ipv4.addr = htonl(INADDR_LOOPBACK);
    a.u.ipv4.port = htons(port);
    return a;
}

// The first argument of orv_klt_id picks the group, so a, b and c share group 1. A second open of
// the same stream gives 13035 even under a new file name, while other flags than the group's give
// 13013.
TEST_F(KernLogTest, OpenRefusesASecondOpenAndOtherFlagsInTheGroup)
{
    orv_kern_log_stream_id_t a = orv_klt_id(1, 1), b = orv_klt_id(1, 2), c = orv_klt_id(1, 3);
    ASSERT_EQ(ORV_OK, open(a, "a"));
    EXPECT_EQ(13035u, open(a, "a2"));
    EXPECT_EQ(13013u, open(b, "b", 20, 16, ORV_KERN_LOG_MIRRORED | ORV_KERN_LOG_BACKUP));
    /* The first stream is unaffected; the refused one is gone. */
    orv_uint32_t st = 0, md = 0;
    EXPECT_EQ(ORV_OK, orv_kern_log_state_get(&a, &st, &md));
    EXPECT_EQ(1u, st);
    EXPECT_EQ(ORV_OK, orv_kern_log_state_get(&b, &st, &md));
    EXPECT_EQ(0u, st);
    // The refused open of b must not spoil the group: a third stream with the same flags as a
    // still joins it.
    EXPECT_EQ(ORV_OK, open(c, "c"));
}

// With the separate open using 3 at the end, the values 0 to 7 are covered. Only 0, 3 and 5 get
// past the combination check.
TEST_F(KernLogTest, OpenFlagsAreCheckedAsCombinations)
{
    const struct {
        orv_uint32_t flags;
        orv_status_t want;
    } cases[] = {{1, 13051}, {2, 13051}, {4, 13051}, {6, 13051}, {7, 13051}, {0, 0}, {5, 0}};
    // Each case gets a fresh group. In a shared one a flags mismatch with an earlier stream could
    // give 13013 and hide the result of the check.
    orv_uint64_t group = 100;
    for (const auto &c : cases) {
        orv_kern_log_stream_id_t id = orv_klt_id(group++);
        EXPECT_EQ(c.want, open(id, "f" + std::to_string(group), 20, 16, c.flags)) << c.flags;
    }
    /* Flags 3 pass the check; the primary's empty peer address does not. */
    EXPECT_EQ(102u, open(orv_klt_id(group++), "p", 20, 16, 3));
    EXPECT_EQ(2u, orv_kern_log_mockup_group_count()); /* the groups of 0 and 5 */
}

// The stream holds two records of at most 8 bytes, so nine bytes are one too many and eight fit
// exactly.
TEST_F(KernLogTest, AppendChecksFullnessSizesAndFlags)
{
    orv_kern_log_stream_id_t id = orv_klt_id(1);
    ASSERT_EQ(ORV_OK, open(id, "s", 8, 2));
    std::string nine(9, 'x'), eight(8, 'y');
    // Starting at 5 shows that the refused append sets the record id to 0 and doesn't just leave
    // it alone.
    orv_uint64_t rid = 5;
    EXPECT_EQ(13033u, append(id, nine, &rid));
    EXPECT_EQ(0u, rid);
    EXPECT_EQ(ORV_OK, append(id, eight, &rid));
    EXPECT_EQ(1u, rid);
    /* Four pieces are one record, a short one zero-filled. */
    orv_kern_log_iov_t iov[4] = {{"a", 1}, {"bc", 2}, {"", 0}, {"d", 1}};
    // The lengths 1 + 2 + 0 + 1 make four bytes, "abcd". The empty piece is allowed and adds
    // nothing.
    ASSERT_EQ(ORV_OK, orv_kern_log_append_record(&id, 4, iov, 2, nullptr, nullptr, nullptr, &rid));
    EXPECT_EQ(2u, rid);
    auto r = records(id, 8);
    ASSERT_EQ(2u, r.size());
    // The explicit length 8 is needed, as the string would otherwise end at the first zero byte.
    EXPECT_EQ(std::string("abcd\0\0\0\0", 8), r[1].second);
    std::string before = orv_klt_file_bytes(dir_.file("s"));
    EXPECT_EQ(13009u, append(id, "z", &rid));
    EXPECT_EQ(before, orv_klt_file_bytes(dir_.file("s")));
    // The stream is full by now, yet a bad update flag gives 13048 and not 13009, so the flag is
    // checked before the fullness.
    for (orv_uint32_t bad : {0u, 3u}) {
        EXPECT_EQ(13048u, append(id, "z", &rid, bad));
        EXPECT_EQ(13048u, orv_kern_log_delete_record(&id, 1, bad, nullptr, nullptr, nullptr));
    }
}

// Four pieces are accepted above, and a fifth ends the process. The threadsafe style runs the test
// again in a fresh child process up to the death statement, so the open happens there too.
TEST_F(KernLogTest, AFifthPieceStopsTheProcess)
{
    orv_kern_log_stream_id_t id = orv_klt_id(1);
    ASSERT_EQ(ORV_OK, open(id, "s"));
    orv_kern_log_iov_t iov[5] = {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}};
    orv_uint64_t rid;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            orv_test_log_capture log(true);
            orv_kern_log_append_record(&id, 5, iov, 1, nullptr, nullptr, nullptr, &rid);
        },
        "increase ORV_KERN_LOCK_MOCKUP_IOV_MAX");
}

// Reading after id 0 asks for the first record. 13004 means that nothing follows, on an empty
// stream or after the last record, while 13003 means that the given id doesn't exist.
TEST_F(KernLogTest, ReadReplaceAndDeleteKnowTheirRecords)
{
    orv_kern_log_stream_id_t id = orv_klt_id(1);
    ASSERT_EQ(ORV_OK, open(id, "s"));
    orv_uint64_t next = 9;
    EXPECT_EQ(13004u, orv_kern_log_read_next_record(&id, 0, &next, nullptr));
    ASSERT_EQ(ORV_OK, append(id, "a"));
    ASSERT_EQ(ORV_OK, append(id, "b"));
    EXPECT_EQ(13004u, orv_kern_log_read_next_record(&id, 2, &next, nullptr));
    EXPECT_EQ(13003u, orv_kern_log_read_next_record(&id, 7, &next, nullptr));
    EXPECT_EQ(ORV_OK, orv_kern_log_read_next_record(&id, 1, &next, nullptr));
    EXPECT_EQ(2u, next);
    orv_kern_log_iov_t iov = {"new", 3};
    orv_uint64_t seven = 7, one = 1;
    EXPECT_EQ(13003u, orv_kern_log_replace_record(&id, 1, &iov, nullptr, nullptr, nullptr, &seven));
    EXPECT_EQ(13003u, orv_kern_log_delete_record(&id, 7, 1, nullptr, nullptr, nullptr));
    ASSERT_EQ(ORV_OK, orv_kern_log_replace_record(&id, 1, &iov, nullptr, nullptr, nullptr, &one));
    // The file starts with 16 header bytes, then come slots of 40 bytes. Record 1 is rewritten in
    // place in the first slot and keeps its id.
    EXPECT_EQ(orv_klt_slot(1, 3, "new", 40), orv_klt_file_bytes(dir_.file("s")).substr(16, 40));
    /* An unknown stream: status 0 with zeros. */
    orv_uint32_t st = 9, md = 9;
    orv_kern_log_stream_id_t other = orv_klt_id(2);
    EXPECT_EQ(ORV_OK, orv_kern_log_state_get(&other, &st, &md));
    // Both values start at 9, so a sum of 0 shows that both were written.
    EXPECT_EQ(0u, st + md);
    EXPECT_EQ(13044u, orv_kern_log_read_next_record(&other, 0, &next, nullptr));
}

// Flag 32 stores the word and flag 2 fetches it. Storing shows up in the 16 header bytes, while
// fetching leaves the whole file as it was. Flag 3 gives 13007, and a second argument of 2 gives
// 13008.
TEST_F(KernLogTest, RecoveryWordReadsWithoutAnOpAndSetsThroughTheHeader)
{
    orv_kern_log_stream_id_t id = orv_klt_id(1);
    ASSERT_EQ(ORV_OK, open(id, "s"));
    ASSERT_EQ(ORV_OK, append(id, "a"));
    orv_uint32_t w = 0xabcd;
    ASSERT_EQ(ORV_OK, orv_kern_log_recovery_word(&id, 1, 32, &w, nullptr, nullptr, nullptr));
    EXPECT_EQ(orv_klt_header(0xabcd, 20, 2), orv_klt_file_bytes(dir_.file("s")).substr(0, 16));
    std::string before = orv_klt_file_bytes(dir_.file("s"));
    orv_uint32_t got = 0;
    ASSERT_EQ(ORV_OK, orv_kern_log_recovery_word(&id, 1, 2, &got, nullptr, nullptr, nullptr));
    EXPECT_EQ(0xabcdu, got);
    EXPECT_EQ(before, orv_klt_file_bytes(dir_.file("s")));
    EXPECT_EQ(13007u, orv_kern_log_recovery_word(&id, 1, 3, &got, nullptr, nullptr, nullptr));
    EXPECT_EQ(13008u, orv_kern_log_recovery_word(&id, 2, 32, &got, nullptr, nullptr, nullptr));
}

TEST_F(KernLogTest, StreamStatusNamesTheRole)
{
    // The two streams need separate groups, because a group refuses an open whose flags differ
    // from its own.
    orv_kern_log_stream_id_t local = orv_klt_id(1), backup = orv_klt_id(2);
    ASSERT_EQ(ORV_OK, open(local, "l"));
    ASSERT_EQ(ORV_OK, open(backup, "b", 20, 16, ORV_KERN_LOG_MIRRORED | ORV_KERN_LOG_BACKUP));
    orv_uint32_t st = 0, md = 9;
    ASSERT_EQ(ORV_OK, orv_kern_log_state_get(&local, &st, &md));
    EXPECT_EQ(1u, st);
    EXPECT_EQ(0u, md);
    ASSERT_EQ(ORV_OK, orv_kern_log_state_get(&backup, &st, &md));
    EXPECT_EQ(1u, st);
    EXPECT_EQ(2u, md);
    /* A primary whose backup cannot be reached fails its open (13014)
     * and its group is failstopped. */
    orv_net_addr_t nobody = loopback(1);
    orv_test_log_capture log;
    /* Refused connections are tried again until the call's deadline. */
    const orv_timespec_t second = {1, 0};
    // This limits the retries to one second, so the open below fails soon.
    orv_kern_log_mockup_client_set_rpc_timeout(&second);
    EXPECT_EQ(13014u, open(orv_klt_id(3), "p", 20, 16, 3, &nobody));
}

} // namespace orv_kern_log_ops_test
