/* Engine state names: the fixed names, the first state of every block,
 * and the decimal text of numbers between blocks, also from several
 * threads at once. */
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/orv_fs_client_llapi_state_names.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace orv_fs_client_llapi_state_names_test {

using StateNames = FsClientTest;

// The rows mix first, middle and last states of blocks with numbers that have no name. 1606 is the
// highest named state here, so 1607 already gives its decimal text, and 4294967295 checks that the
// largest 32-bit value prints unsigned.
TEST_F(StateNames, NamesFixedNumbersAndBlockEdges)
{
    const struct {
        orv_uint32_t state;
        const char *name;
    } rows[] = {{0, "NONE"},
                {100, "CALLBACK_BREAK__START"},
                {109, "CALLBACK_BREAK__DONE"},
                {130, "CALLBACK_CANCEL__START"},
                {137, "CALLBACK_CANCEL__RW_CHECK"},
                {219, "COHERENT_GET__DONE"},
                {1280, "PM_REPORT_SPACE_VOL_STATE__DONE"},
                {1406, "STATAHEAD_STATE__VFS_LOCK_WAIT"},
                {1503, "STATFS_CACHE_ENT_STATE__CHECK_PM"},
                {1605, "ID_TRANSLATE_STATE__DONE"},
                {1606, "LLAPI_STATE__MAX"},
                {99, "99"},
                {115, "115"},
                {1607, "1607"},
                {4294967295u, "4294967295"}};
    for (const auto &r : rows)
        EXPECT_STREQ(orv_fs_client_llapi_state_machine_to_string(r.state), r.name) << r.state;
}

TEST_F(StateNames, EveryBlockStartsWithStartAndTheTableHas258Names)
{
    const orv_uint32_t starts[] = {100, 110, 120, 130, 140, 200, 300, 310, 320, 340, 350, 360, 400,
                                   420, 430, 610, 630, 640, 650, 660, 680, 700, 710, 720, 730, 740,
                                   800, 900, 1000, 1100, 1210, 1250, 1270, 1400, 1500, 1600};
    for (orv_uint32_t s : starts) {
        const std::string name = orv_fs_client_llapi_state_machine_to_string(s);
        // The size test comes first because compare() throws when its start lies past the end, and
        // size() - 7 would wrap for a short text such as "100". A bare "__START" with no block
        // name in front also fails.
        EXPECT_TRUE(name.size() > 7 && name.compare(name.size() - 7, 7, "__START") == 0) << s << " " << name;
    }
    /* A name is anything that is not its own number's decimal text. */
    unsigned named = 0;
    // The walk runs past 1606 so that a name added just above the last block is counted too.
    // Adding or removing a state name changes the 258.
    for (orv_uint32_t s = 0; s <= 1700; s++)
        named += std::to_string(s) != orv_fs_client_llapi_state_machine_to_string(s);
    EXPECT_EQ(named, 258u);
}

TEST_F(StateNames, StressDecimalTextsStayIntactAcrossCallsAndThreads)
{
    /* A display prints several names of one line together. */
    const char *a = orv_fs_client_llapi_state_machine_to_string(99);
    const char *b = orv_fs_client_llapi_state_machine_to_string(1607);
    // Both texts are read only after the second call. With a single shared buffer, a would read
    // "1607" here.
    EXPECT_STREQ(a, "99");
    EXPECT_STREQ(b, "1607");

    std::vector<std::thread> threads;
    std::atomic<int> bad{0};
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t, &bad] {
            for (orv_uint32_t i = 0; i < 2000; i++) {
                // Each thread has numbers of its own: thread 3 at i = 5 asks for 2300005 and
                // 2300006, and no thread goes beyond 2000 past its start. A text overwritten by
                // another thread therefore cannot match by chance.
                const orv_uint32_t n = 2000000 + (orv_uint32_t)t * 100000 + i;
                const char *p = orv_fs_client_llapi_state_machine_to_string(n);
                const char *q = orv_fs_client_llapi_state_machine_to_string(n + 1);
                if (std::to_string(n) != p || std::to_string(n + 1) != q)
                    bad++;
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(bad.load(), 0);
}

} // namespace orv_fs_client_llapi_state_names_test
