/* The readahead window of read(2): what a read asks the read engine to
 * read ahead, from the open file's window and the last read's end. */
#include <gtest/gtest.h>

#include "fs/client/linux/orv_kernel_fs_client_file_call.h"

namespace orv_kernel_fs_client_file_read_test {

constexpr orv_uint64_t P = 4096;
constexpr orv_uint64_t MAX = 1u << 20; /* the mount's readahead maximum */

struct Read {
    orv_uint64_t pos, len;
    orv_uint64_t want_offset, want_count, want_window;
};

/* A sequence of reads on one open file, the file's position moving as
 * the read path moves it (the last-read page and readahead end kept). */
void run(orv_uint64_t unit, std::initializer_list<Read> reads)
{
    orv_kernel_fs_client_file_priv_data_t priv{};
    int i = 0;
    for (const Read &r : reads) {
        SCOPED_TRACE(testing::Message() << "read " << i++ << " at " << r.pos);
        orv_uint64_t off = 0, cnt = 0;
        orv_kernel_fs_client_file_read_window(&priv, unit, MAX, r.pos, r.len, &off, &cnt);
        EXPECT_EQ(off, r.want_offset);
        EXPECT_EQ(cnt, r.want_count);
        EXPECT_EQ(priv.ra_window, r.want_window);
        priv.last_ra_end = (off + cnt) / P;
        priv.last_read_page = (r.pos + r.len) / P;
    }
}

TEST(FileReadahead, AFirstReadReachesTheUnitBoundary)
{
    /* 100 bytes at 0 with a 16-page unit: ahead from the next page up to
     * 64 KiB, counted from the request's end. */
    run(16, {{0, 100, 4096, 65436, 16}});
    run(256, {{0, 2 * P, 2 * P, 256 * P - 2 * P, 256}});
}

TEST(FileReadahead, SequentialReadsDoubleTheWindowAndAJumpHalvesTheUnit)
{
    run(16, {
                {0, 16 * P, 16 * P, 16 * P, 16},             /* the unit, from the request's end */
                {16 * P, 16 * P, 32 * P, 32 * P, 32},        /* sequential: doubled, after the last readahead */
                {32 * P, 16 * P, 64 * P, 64 * P, 64},        /* and again */
                {40 * P * 16, 16 * P, 656 * P, 0, 8},        /* elsewhere: half the unit, nothing ahead */
            });
}

TEST(FileReadahead, TheWindowStopsAtTheMountsMaximum)
{
    run(256, {
                 {0, 256 * P, 256 * P, 256 * P, 256},
                 {256 * P, 256 * P, 512 * P, MAX, MAX / P},
                 {512 * P, 256 * P, 768 * P, MAX, MAX / P},
             });
}

} // namespace orv_kernel_fs_client_file_read_test
