/* The user build's copies between I/O-list units and a flat caller
 * buffer: both ways, and a copy past the buffer's end is a bad address. */
#include <gtest/gtest.h>

#include <vector>

#include "fs/client/orv_fs_client_llapi_io.h"
#include "tests/fs/client/realm/orv_fs_client_loopback_fixture.h"

namespace {

// Builds one write I/O list over three units of memory, then copies through it into a caller's
// buffer, out of one, and into one that is too small. SetUp starts the loopback, the client layers
// and the I/O module in that order, and TearDown undoes them in reverse. The list points straight
// into the units, so the test reads the units to see what a copy wrote.
class IoCopyUser : public orv_fs_client_loopback_fixture {
protected:
    std::vector<std::vector<orv_uint8_t>> units;
    orv_fs_client_llapi_io_list_t *list = nullptr;

    void SetUp() override
    {
        orv_rm_loopback::fixture::SetUp();
        // A fatal assertion in a called function only returns from that function, so each start
        // step is checked here before the next one.
        if (HasFatalFailure())
            return;
        start_layers();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_init());
        node = mount.make_node(0x0400000000000011ull, 5, ORV_FS_CLIENT_ORVNODE_TYPE_FILE);
        ASSERT_NE(node, nullptr);
        /* three units of 'a', 'b', 'c' holding data [10, 3 * unit) */
        const orv_uint64_t u = orv_fs_client_llapi_io_unit();
        for (int i = 0; i < 3; i++) {
            // Growing the outer vector moves the inner ones without moving their bytes, so
            // addresses already given to the list stay valid.
            units.emplace_back(u, (orv_uint8_t)('a' + i));
            if (i == 0)
                ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_create_iolist(node, 10, u - 10, units.back().data(), 1,
                                                                      ORV_FS_CLIENT_IOLIST__WRITE, 1, &list));
            else
                ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_expand_iolist(list, i * u, u, units.back().data(), 1));
        }
    }
    void TearDown() override
    {
        // The list is null when SetUp stopped early; otherwise it goes back before the I/O module
        // shuts down.
        if (list != nullptr)
            orv_fs_client_llapi_io_putback_iolist(&list);
        orv_fs_client_llapi_io_shutdown();
        stop_layers();
        orv_rm_loopback::fixture::TearDown();
    }
};

TEST_F(IoCopyUser, FlatBuffersBothWaysAndPastTheirEnd)
{
    const orv_uint64_t u = orv_fs_client_llapi_io_unit();
    std::vector<orv_uint8_t> buf(3 * u, '.');
    orv_fs_client_sys_memio_t io{buf.data(), buf.size(), 0};
    orv_uint64_t target = 0, actual = 0;
    // The list begins at 10, so bytes 0 to 9 keep their dots, yet both counts still come back as 3
    // * u.
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_copy(list, ORV_FS_CLIENT_LLAPI_IO_COPY_TO_CALLER, 0, 3 * u, &io, &target,
                                                  &actual));
    EXPECT_EQ(target, 3 * u);
    EXPECT_EQ(actual, 3 * u);
    EXPECT_EQ(buf[9], '.');
    EXPECT_EQ(buf[10], 'a');
    EXPECT_EQ(buf[u], 'b');
    EXPECT_EQ(buf[3 * u - 1], 'c');

    std::vector<orv_uint8_t> src(u, 'Z');
    orv_fs_client_sys_memio_t in{src.data(), src.size(), 0};
    // Starting at u / 2 for u bytes, the copy covers the second half of unit 0 and the first half
    // of unit 1, so both edges are checked.
    ASSERT_EQ(ORV_OK, orv_fs_client_llapi_io_copy(list, ORV_FS_CLIENT_LLAPI_IO_COPY_FROM_CALLER, u / 2, u, &in,
                                                  &target, &actual));
    EXPECT_EQ(units[0][u / 2 - 1], 'a');
    EXPECT_EQ(units[0][u / 2], 'Z');
    EXPECT_EQ(units[1][u / 2 - 1], 'Z');
    EXPECT_EQ(units[1][u / 2], 'b');

    /* the caller's buffer ends inside the second unit */
    orv_fs_client_sys_memio_t short_io{buf.data(), u, 0};
    // The first unit supplies u - 10 bytes, which leaves room for 10 in a buffer of u, and the
    // second unit needs u.
    EXPECT_EQ(6714, orv_fs_client_llapi_io_copy(list, ORV_FS_CLIENT_LLAPI_IO_COPY_TO_CALLER, 10, 3 * u - 10,
                                                &short_io, &target, &actual));
    EXPECT_EQ(actual, u); /* the first unit's part only */
}

} // namespace
