/* The lock-manager records on the wire, the lock-handle arrays, the
 * statistics printers and the common module. */
#include <cstring>
#include <string>
#include <vector>

#include "common/orv_codec.h"
#include "common/orv_mem.h"
#include "fs/lm/common/orv_lm_common.h"
#include "fs/lm/common/orv_lm_ops_marshall_wire.h"
#include "fs/lm/common/orv_lm_types_marshall_wire.h"
#include "tests/support/orv_test_env.h"

namespace orv_lm_wire_test {

// Returns just the bytes written, so callers can check the record's length through size(). The
// 65536-byte buffer must exceed the largest record encoded here, the handle array of 40004 bytes.
std::vector<orv_otw_t> encode(const orv_codec_desc_t *desc, const void *rec, orv_status_t want = ORV_OK)
{
    std::vector<orv_otw_t> out(65536);
    size_t written = 0;
    // A fatal ASSERT returns without a value and would not compile in a function that returns a
    // vector, so this check only records the failure.
    EXPECT_EQ(want, orv_codec_encode_into(desc, rec, out.data(), out.size(), &written));
    out.resize(written);
    return out;
}

// Copies the value out because 64-bit fields may lie at offsets that are only multiples of four,
// where a direct read through a cast pointer would be misaligned. The caller must keep off +
// sizeof(T) within the vector.
template <typename T> T at(const std::vector<orv_otw_t> &w, size_t off)
{
    T v;
    memcpy(&v, w.data() + off, sizeof(v));
    return v;
}

// The range is half open: from is tested, to is not, and an empty range counts as zero.
bool all_zero(const std::vector<orv_otw_t> &w, size_t from, size_t to)
{
    for (size_t i = from; i < to; i++)
        if (w[i] != 0)
            return false;
    return true;
}

// The entries are joined before splitting, so a line need not match one entry. Text after the last
// newline is dropped: "a\nb\nc" yields "a" and "b".
std::vector<std::string> lines_of(const orv_test_log_capture &cap)
{
    std::string all;
    for (const auto &e : cap.entries())
        all += e.text;
    std::vector<std::string> lines;
    size_t at = 0, end;
    while ((end = all.find('\n', at)) != std::string::npos) {
        lines.push_back(all.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

/* byte_lock: 104 fixed bytes, the zero gaps at 84 and 98, the lock's
 * 64-bit words at 4-byte places (64, 72), then the address count. */
TEST(LmWire, ByteLockWithoutAddressesIs108BytesWithItsFieldsInPlace)
{
    // Starting from zero leaves the address count at 0, so the record ends right after the count,
    // at 104 + 4 = 108 bytes.
    orv_lm_byte_lock_rpc_args_v1_t a = {};
    // The shift binds tighter than the OR: 25 goes into the top byte and 1 into the lowest.
    a.target_mgr = 25ull << 56 | 1;
    a.cli_id = {11, 12};
    a.flag = 0x20;
    a.lock = {0x1000, ~0ull, 0x20};
    a.client_lock_handle = 0xabc;
    a.obj_type = 2;
    a.max_cb_lock_notify_version = 1;
    std::vector<orv_otw_t> w = encode(&orv_lm_byte_lock_rpc_args_v1_t_codec_desc, &a);
    ASSERT_EQ(w.size(), 108u);
    EXPECT_EQ(at<orv_uint64_t>(w, 0), a.target_mgr);
    EXPECT_EQ(at<orv_uint64_t>(w, 8), 11u);
    EXPECT_EQ(at<orv_uint32_t>(w, 40), 0x20u);
    EXPECT_EQ(at<orv_uint64_t>(w, 64), 0x1000u);
    EXPECT_EQ(at<orv_uint64_t>(w, 72), ~0ull);
    EXPECT_EQ(at<orv_uint32_t>(w, 80), 0x20u);
    // The lock's last 4-byte word ends at 84; the gap brings the 64-bit handle to 88, a multiple
    // of eight.
    EXPECT_TRUE(all_zero(w, 84, 88));
    EXPECT_EQ(at<orv_uint64_t>(w, 88), 0xabcu);
    EXPECT_EQ(at<orv_uint16_t>(w, 96), 2u);
    // The 16-bit object type ends at 98, and two zero bytes bring the next 32-bit field to 100.
    EXPECT_TRUE(all_zero(w, 98, 100));
    EXPECT_EQ(at<orv_uint32_t>(w, 100), 1u);
    EXPECT_EQ(at<orv_uint32_t>(w, 104), 0u);
    // With no addresses, version 2 has the same length as version 1.
    orv_lm_byte_lock_rpc_args_v2_t b = {};
    EXPECT_EQ(encode(&orv_lm_byte_lock_rpc_args_v2_t_codec_desc, &b).size(), 108u);
}

/* The query's lock lies at 64 and the batch's first lock at 24 + 36: both
 * decode back from those places. */
TEST(LmWire, QueryAndBatchCarryTheirLocksAtFourByteOffsets)
{
    orv_lm_byte_lock_query_rpc_args_v1_t q = {};
    q.lock = {5, 6, 0x10};
    std::vector<orv_otw_t> w = encode(&orv_lm_byte_lock_query_rpc_args_v1_t_codec_desc, &q);
    // The lock adds two 8-byte words and one 4-byte word to the 64 bytes before it: 64 + 20 = 84.
    ASSERT_EQ(w.size(), 84u);
    EXPECT_EQ(at<orv_uint64_t>(w, 64), 5u);
    EXPECT_EQ(at<orv_uint64_t>(w, 72), 6u);

    orv_lm_byte_batch_trylock_rpc_args_v1_t b = {};
    // Only three of the ten entries are filled, with start offsets 0, 100 and 200, so that a
    // misplaced entry shows up by its value.
    for (int i = 0; i < 3; i++) {
        b.lock_batch[i].owner = {1, (orv_uint64_t)i + 1};
        b.lock_batch[i].lock = {(orv_uint64_t)i * 100, 10, 0x20};
        b.lock_batch[i].flag = 0x10;
    }
    b.flag = 0x100;
    w = encode(&orv_lm_byte_batch_trylock_rpc_args_v1_t_codec_desc, &b);
    // 24 bytes come first, then ten entries of 60 and the 4-byte flag: 24 + 600 + 4 = 628.
    ASSERT_EQ(w.size(), 628u);
    // The third entry starts at 24 + 120 = 144 and its lock 36 bytes later, at 180, which is not a
    // multiple of eight.
    EXPECT_EQ(at<orv_uint64_t>(w, 24 + 60 * 2 + 36), 200u);
    EXPECT_TRUE(all_zero(w, 24 + 60 * 3, 624)) << "entries 4 to 10 are zero";
    EXPECT_EQ(at<orv_uint32_t>(w, 624), 0x100u);
    orv_lm_byte_batch_trylock_rpc_args_v1_t back;
    // The fill pattern makes any field the decoder fails to write visible, including those whose
    // right value is zero, such as the last entry's owner.
    memset(&back, 0xee, sizeof(back));
    size_t read = 0;
    ASSERT_EQ(ORV_OK, orv_codec_decode(&orv_lm_byte_batch_trylock_rpc_args_v1_t_codec_desc, w.data(),
                                       w.data() + w.size(), &back, nullptr, nullptr, &read));
    EXPECT_EQ(read, 628u);
    EXPECT_EQ(back.lock_batch[2].lock.start_offset, 200u);
    EXPECT_EQ(back.lock_batch[9].owner.loword, 0u);
}

/* A pending answer keeps the common 24 bytes and the other fields as sent. */
TEST(LmWire, PendingResultKeepsItsCommonBytes)
{
    // The fields follow each other without gaps: 4 + 8 + 8 + 4 + 8 = 32 bytes, which puts the two
    // serial words at 4 and 12.
    std::vector<orv_otw_t> w(32, 0);
    orv_uint32_t st = 15516, flag = 0x8;
    orv_uint64_t gen = 7, seq = 9, handle = 0;
    memcpy(w.data(), &st, 4);
    memcpy(w.data() + 4, &gen, 8);
    memcpy(w.data() + 12, &seq, 8);
    memcpy(w.data() + 20, &flag, 4);
    memcpy(w.data() + 24, &handle, 8);
    orv_lm_byte_lock_rpc_res_v1_t r;
    memset(&r, 0xee, sizeof(r));
    ASSERT_EQ(ORV_OK, orv_codec_decode(&orv_lm_byte_lock_rpc_res_v1_t_codec_desc, w.data(), w.data() + w.size(), &r,
                                       nullptr, nullptr, nullptr));
    EXPECT_EQ(r.status, 15516u);
    EXPECT_EQ(r.reply_serial.lm_generation, 7u);
    EXPECT_EQ(r.reply_serial.reply_seq, 9u);
    EXPECT_EQ(r.flag, 0x8u);
    EXPECT_EQ(r.lock_handle, 0u);
    // Encoding the decoded record must give back the same bytes, so no field is cleared because
    // the status is not a success.
    EXPECT_EQ(encode(&orv_lm_byte_lock_rpc_res_v1_t_codec_desc, &r), w);
    /* Too short for the record. */
    EXPECT_EQ(2306, orv_codec_decode(&orv_lm_byte_lock_rpc_res_v1_t_codec_desc, w.data(), w.data() + 31, &r, nullptr,
                                     nullptr, nullptr));
}

/* The counted arrays: 4 + 8 n and 4 + 4 n bytes, at most 5000 entries. */
TEST(LmWire, CountedArraysMeasureAndRefuseAbove5000)
{
    // There is one element more than the limit, so a count of 5001 still matches real memory. The
    // values differ, so the last element can be told from its neighbours.
    std::vector<orv_lm_lock_handle_t> handles(5001);
    for (size_t i = 0; i < handles.size(); i++)
        handles[i] = i * 3;
    orv_lm_lock_handle_a a = {5000, handles.data()};
    size_t size = 0;
    ASSERT_EQ(ORV_OK, orv_lm_lock_handle_a_get_size(&a, &size));
    EXPECT_EQ(size, 40004u);
    std::vector<orv_otw_t> w = encode(&orv_lm_lock_handle_a_codec_desc, &a);
    ASSERT_EQ(w.size(), 40004u);
    EXPECT_EQ(at<orv_uint32_t>(w, 0), 5000u);
    // The last handle lies at 4 + 39992 = 39996 and fills the final eight bytes of the 40004.
    EXPECT_EQ(at<orv_uint64_t>(w, 4 + 8 * 4999), 4999u * 3);

    a.size = 5001;
    {
        orv_test_log_capture cap;
        EXPECT_EQ(2030, orv_lm_lock_handle_a_get_size_core(&a, &size));
        std::string text;
        for (const auto &e : cap.entries())
            text += e.text;
        EXPECT_NE(text.find("orv_rpc: orv_lm_lock_handle_a_get_size_core: size 5001 > max 5000"), std::string::npos)
            << text;
    }
    /* A received count above the limit, and a buffer too short for its count. */
    std::vector<orv_otw_t> big(8, 0);
    // Only four bytes follow this count, far fewer than 5001 handles need. Getting 2030 and not
    // 2306 shows that the limit is checked before the length.
    orv_uint32_t n = 5001;
    memcpy(big.data(), &n, 4);
    orv_lm_lock_handle_a back = {};
    {
        orv_test_log_capture cap;
        EXPECT_EQ(2030, orv_codec_decode(&orv_lm_lock_handle_a_codec_desc, big.data(), big.data() + big.size(), &back,
                                         nullptr, nullptr, nullptr));
    }
    // Two handles are within the limit but need 4 + 16 = 20 bytes, and the buffer has 8, so now
    // the length is what fails.
    n = 2;
    memcpy(big.data(), &n, 4);
    EXPECT_EQ(2306, orv_codec_decode(&orv_lm_lock_handle_a_codec_desc, big.data(), big.data() + big.size(), &back,
                                     nullptr, nullptr, nullptr));

    std::vector<orv_status_t> codes(5001, 15513);
    orv_lm_unlock_rtn_code_a c = {5001, codes.data()};
    orv_test_log_capture cap;
    EXPECT_EQ(2030, orv_lm_unlock_rtn_code_a_get_size(&c, &size));
    // Lowering the count is enough to make the same array acceptable; its size is then 4 + 3 * 4 =
    // 16.
    c.size = 3;
    ASSERT_EQ(ORV_OK, orv_lm_unlock_rtn_code_a_get_size(&c, &size));
    EXPECT_EQ(size, 16u);
}

/* The memory family: an empty array has no element block; dup copies into
 * one block; alloc refuses what the limit refuses. */
TEST(LmWire, LockHandleArrayMemoryFamily)
{
    orv_lm_lock_handle_a empty = {0, nullptr};
    EXPECT_EQ(encode(&orv_lm_lock_handle_a_codec_desc, &empty).size(), 4u);
    orv_lm_lock_handle_a *copy = nullptr;
    size_t bytes = 0;
    ASSERT_EQ(ORV_OK, orv_lm_lock_handle_a_dup(&empty, &copy, &bytes));
    EXPECT_EQ(copy->size, 0u);
    EXPECT_EQ(bytes, 0u);
    // The free function releases what the record holds, not the record, so an empty copy still
    // needs the second call.
    orv_lm_lock_handle_a_free(copy);
    orv_free(copy, sizeof(*copy), orv_codec_pool(&orv_lm_lock_handle_a_codec_desc));

    orv_lm_lock_handle_t h[3] = {1, 2, 3};
    orv_lm_lock_handle_a src = {3, h};
    // The caller owns this record, so after the duplication only its element block has to be
    // released.
    orv_lm_lock_handle_a dst = {};
    ASSERT_EQ(ORV_OK, orv_lm_lock_handle_a_dup_simple(&src, &dst));
    ASSERT_EQ(dst.size, 3u);
    EXPECT_NE(dst.data, h);
    EXPECT_EQ(dst.data[2], 3u);
    orv_lm_lock_handle_a_free(&dst);

    orv_lm_lock_handle_a *made = nullptr;
    ASSERT_EQ(ORV_OK, orv_lm_lock_handle_a_alloc(7, &made));
    EXPECT_EQ(made->size, 7u);
    // Allocated elements start at zero, checked on the last of the seven.
    EXPECT_EQ(made->data[6], 0u);
    orv_lm_lock_handle_a_free(made);
    orv_free(made, sizeof(*made), orv_codec_pool(&orv_lm_lock_handle_a_codec_desc));
    // A null place for the result is answered with an error code of its own, 7.
    EXPECT_EQ(7, orv_lm_lock_handle_a_alloc(1, nullptr));
    orv_test_log_capture cap;
    // The old pointer refers to released memory; clearing it lets the last check show that a
    // refused allocation leaves the result untouched or null.
    made = nullptr;
    EXPECT_EQ(2030, orv_lm_lock_handle_a_alloc(5001, &made));
    EXPECT_EQ(made, nullptr);
}

/* Out of memory at each allocation of dup and alloc: 5, nothing kept. */
TEST(LmWire, LockHandleArrayOutOfMemoryKeepsNothing)
{
    orv_lm_lock_handle_t h[2] = {8, 9};
    orv_lm_lock_handle_a src = {2, h};
    // A non-empty array takes two allocations, the record and its element block, and n selects the
    // one that fails.
    for (unsigned n = 1; n <= 2; n++) {
        orv_lm_lock_handle_a *copy = nullptr;
        size_t bytes = 0;
        orv_status_t rc;
        {
            // Each call gets its own failure object in its own block, so the failure ends before
            // the results are checked.
            orv_test_mem_fail_at fail(n);
            rc = orv_lm_lock_handle_a_dup(&src, &copy, &bytes);
        }
        EXPECT_EQ(rc, 5) << n;
        // When the second allocation fails the first has already succeeded; the null result means
        // the caller has nothing to release.
        EXPECT_EQ(copy, nullptr) << n;
        orv_lm_lock_handle_a *made = nullptr;
        {
            orv_test_mem_fail_at fail(n);
            rc = orv_lm_lock_handle_a_alloc(4, &made);
        }
        EXPECT_EQ(rc, 5) << n;
        EXPECT_EQ(made, nullptr) << n;
    }
}

/* 26 and 2 lines, names padded to columns 39 and 20; the operation
 * statistics under their names padded to 19. */
TEST(LmWire, StatisticsPrintersPadTheirColumns)
{
    orv_lm_client_simple_call_stats_t s = {};
    // Only the last counter is set, so a printer that swapped or skipped fields would not show 42
    // on the final line.
    s.list_lock_rec_server_downgrade = 42;
    {
        orv_test_log_capture cap;
        orv_lm_client_simple_call_stats_t_log(ORV_LOG_INFO, 0, "\t", &s);
        std::vector<std::string> lines = lines_of(cap);
        ASSERT_EQ(lines.size(), 26u);
        // The prefix does not count towards the padding: a name of 37 letters gets three spaces
        // and one of 38 gets two, so values start 40 characters after the prefix.
        EXPECT_EQ(lines[0], "\trequest_client_id_downgrade_requested   0");
        EXPECT_EQ(lines[14], "\tbyte_batch_trylock_downgrade_requested  0");
        EXPECT_EQ(lines[25], "\tlist_lock_rec_server_downgrade          42");
    }
    orv_lm_request_stats_t r = {3, 9};
    {
        orv_test_log_capture cap;
        orv_lm_request_stats_t_log(ORV_LOG_INFO, 0, "", &r);
        std::vector<std::string> lines = lines_of(cap);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "req_outstanding      3");
        EXPECT_EQ(lines[1], "req_outstanding_max  9");
    }
    orv_lm_op_stats_t ops = {};
    ops.ops[10].started = 5;
    orv_test_log_capture cap;
    orv_lm_op_stats_t_log(ORV_LOG_INFO, 0, "lm ", &ops);
    std::vector<std::string> lines = lines_of(cap);
    std::vector<std::string> names;
    // An operation may print several lines, so a name is recorded only when it differs from the
    // one before. The offset 3 used throughout is the length of the prefix "lm ".
    for (const std::string &l : lines) {
        ASSERT_EQ(l.compare(0, 3, "lm "), 0) << l;
        std::string name = l.substr(3, l.find(' ', 3) - 3);
        if (names.empty() || names.back() != name) {
            names.push_back(name);
            // Names must not exceed 19 characters, or the unsigned subtraction would wrap round to
            // a huge padding length.
            EXPECT_EQ(l.substr(3, 19), name + std::string(19 - name.size(), ' ')) << l;
        }
    }
    ASSERT_EQ(names.size(), 13u);
    EXPECT_EQ(names[10], "query_fobj_id");
    EXPECT_EQ(names[11], "query_lock_handle");
    std::vector<orv_otw_t> w = encode(&orv_lm_op_stats_t_codec_desc, &ops);
    // 13 operations of 56 bytes each give 728; the started counter comes first in its entry, so
    // that of operation 10 lies at 560.
    ASSERT_EQ(w.size(), 728u);
    EXPECT_EQ(at<orv_uint64_t>(w, 56 * 10), 5u);
    // The 26 counters take 4 bytes each.
    EXPECT_EQ(encode(&orv_lm_client_simple_call_stats_t_codec_desc, &s).size(), 104u);
}

TEST(LmCommon, StartsAndStopsWithTheFileSystemCommonLayer)
{
    // The test relies on the module being stopped at this point, so whatever runs earlier in the
    // process must balance its own starts.
    EXPECT_FALSE(orv_lm_common_check_initted());
    ASSERT_EQ(ORV_OK, orv_lm_common_init());
    // Starts are counted: after two of them the first shutdown leaves the module running, and only
    // the second stops it.
    ASSERT_EQ(ORV_OK, orv_lm_common_init());
    EXPECT_TRUE(orv_lm_common_is_initted());
    orv_lm_common_shutdown();
    EXPECT_TRUE(orv_lm_common_check_initted());
    orv_lm_common_shutdown();
    EXPECT_FALSE(orv_lm_common_check_initted());
    EXPECT_FALSE(orv_lm_common_is_initted());
}

} // namespace orv_lm_wire_test
