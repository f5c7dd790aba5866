/* Counting and carving byte ranges out of I/O vectors. */
#include <gtest/gtest.h>

#include <vector>

#include "common/orv_error.h"
#include "net/generic/orv_sock_generic_iov.h"

namespace {

// Lays vectors of chosen element lengths over one static buffer and checks two calls against one
// shared table of ranges: counting the elements a range touches, and cloning just that range into
// another vector. The elements follow each other in the buffer, so a range's expected address is
// the buffer plus its offset. The last test gives the clone a destination with too few elements.
char orv_test_bytes[64];

// Lengths {4, 4, 8} give elements at offsets 0, 4 and 8. They may sum to at most 64, the size of
// the buffer.
std::vector<orv_sock_iovec_t> orv_test_vec(std::initializer_list<size_t> lens)
{
    std::vector<orv_sock_iovec_t> v;
    size_t off = 0;
    for (size_t l : lens) {
        v.push_back({orv_test_bytes + off, l});
        off += l;
    }
    return v;
}

struct range_case {
    std::initializer_list<size_t> lens;
    orv_uint32_t offset, len;
    orv_status_t st;
    orv_uint32_t count;
};

const range_case orv_test_ranges[] = {
    /* bytes 4-13 of 4|4|8: the second element from its start, 6 of the third */
    {{4, 4, 8}, 4, 10, ORV_OK, 2},
    {{4, 4, 8}, 0, 16, ORV_OK, 3},
    {{4, 4, 8}, 5, 1, ORV_OK, 1},
    {{4, 4, 8}, 3, 2, ORV_OK, 2},
    {{4, 4, 8}, 15, 1, ORV_OK, 1},
    {{4, 0, 8}, 3, 2, ORV_OK, 3}, /* an empty element inside the range counts */
    {{4, 4, 8}, 0, 0, ORV_OK, 0},
    {{}, 0, 0, ORV_OK, 0},
    {{4, 4, 8}, 16, 1, ORV_E_INVAL, 0},
    {{4, 4, 8}, 10, 7, ORV_E_INVAL, 0},
    {{4, 4, 8}, 17, 0, ORV_E_INVAL, 0},
    {{4, 4, 8}, 0xFFFFFFFFu, 2, ORV_E_INVAL, 0}, /* offset + len wraps 32 bits */
};

TEST(SockIov, CountsElementsOfARange)
{
    for (const range_case &c : orv_test_ranges) {
        std::vector<orv_sock_iovec_t> v = orv_test_vec(c.lens);
        // No row expects 99, so a call that leaves the count unwritten, on a refusal too, fails
        // the check below.
        orv_uint32_t count = 99;
        // An empty vector's data() may be null; the dummy gives the call a real address while the
        // element count passed is still 0.
        orv_sock_iovec_t dummy;
        EXPECT_EQ(c.st, orv_sock_iov_count_iovec(v.empty() ? &dummy : v.data(), (orv_uint32_t)v.size(), c.offset,
                                                 c.len, &count))
            << c.offset << "+" << c.len;
        EXPECT_EQ(c.count, count) << c.offset << "+" << c.len;
    }
}

TEST(SockIov, PartialCloneDescribesExactlyTheRange)
{
    for (const range_case &c : orv_test_ranges) {
        std::vector<orv_sock_iovec_t> v = orv_test_vec(c.lens);
        orv_sock_iovec_t dst[8];
        // Goes in as the room in dst and comes back as the number of elements used.
        orv_uint32_t n = 8;
        orv_sock_iovec_t dummy;
        orv_status_t st = orv_sock_iov_clone_partial(v.empty() ? &dummy : v.data(), (orv_uint32_t)v.size(), dst,
                                                     &n, c.offset, c.len);
        ASSERT_EQ(c.st, st) << c.offset << "+" << c.len;
        if (st != ORV_OK)
            continue;
        ASSERT_EQ(c.count, n);
        /* The elements cover the range's bytes in order, contiguously. */
        char *expect = orv_test_bytes + c.offset;
        size_t total = 0;
        for (orv_uint32_t i = 0; i < n; i++) {
            // {4, 0, 8} at offset 3 for 2 bytes gives lengths 1, 0 and 1; the empty element's base
            // is not checked, and it moves neither sum.
            if (dst[i].iov_len != 0) {
                EXPECT_EQ(expect, dst[i].iov_base);
            }
            expect += dst[i].iov_len;
            total += dst[i].iov_len;
        }
        EXPECT_EQ(c.len, total);
    }
}

TEST(SockIov, PartialCloneRefusesTooLittleRoom)
{
    std::vector<orv_sock_iovec_t> v = orv_test_vec({4, 4, 8});
    orv_sock_iovec_t dst[2];
    orv_uint32_t n = 2;
    EXPECT_EQ(ORV_E_INVAL, orv_sock_iov_clone_partial(v.data(), 3, dst, &n, 0, 16));
    // Set again because the refused call was handed n to write to.
    n = 2;
    EXPECT_EQ(ORV_OK, orv_sock_iov_clone_partial(v.data(), 3, dst, &n, 4, 10));
    EXPECT_EQ(2u, n);
    // 10 bytes from offset 4 take all 4 of the second element, which leaves 6 for the third.
    EXPECT_EQ(6u, dst[1].iov_len);
}

} // namespace
