/* The file ioctl command table and the switch's dispatch: the permission
 * columns of every word, the words without a handler, a known number with
 * another size, and the word kept in the call's request area. */
#include <errno.h>

#include <cstring>

#include "fs/client/orv_fs_client_errno.h"
#include "fs/client/orv_fs_client_packed_args.h"
#include "fs/client/unix/orv_fs_client_ioctl.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_switch.h"
#include "fs/client/unix/orv_unix_fs_client_ioctl_table.h"
#include "tests/fs/client/orv_fs_client_test_util.h"

namespace {

struct word_row {
    orv_uint32_t word;
    bool admin, root, owner;
};

/* The protocol's columns, written out from its table (with the admin mark
 * on the commands that change global state, dump any object, report an
 * object named by id or address or write reports into the kernel log,
 * and the owner mark on those that change one file's attributes or drop
 * its cached data). */
const word_row kWords[] = {
    {0xC0082401, false, true, false}, {0xC0082403, false, false, true}, {0xC0902404, false, false, false},
    {0xC0042405, false, false, false}, {0xC0602406, true, true, false}, {0xC0882407, true, false, false},
    {0xC0382408, false, true, false}, {0xC1C82409, false, true, false}, {0xC0C8240A, false, true, false},
    {0xC120240B, false, false, false}, {0xC010240C, false, false, false}, {0xC040240D, false, false, false},
    {0xC0E8240E, false, true, false}, {0xC0042416, false, false, false}, {0xC0182417, false, false, false},
    {0xC0042418, false, false, false}, {0xC0042419, true, false, false}, {0xC018241A, false, false, false},
    {0xC010241B, false, false, false}, {0xC878241C, false, false, false}, {0xC010241D, false, false, false},
    {0xC010241E, false, false, false}, {0xC0102420, false, false, false}, {0xC0502428, true, true, false},
    {0xC0102429, false, true, false}, {0xC028242A, false, false, false}, {0xC008242B, true, false, false},
    {0xC050242C, true, true, false}, {0xC004242D, true, false, false}, {0xC988242E, false, false, false},
    {0xC004242F, true, false, false}, {0xC0042430, true, false, false}, {0xC0082431, false, true, false},
    {0xC0082432, true, true, false}, {0xC004243C, false, false, true}, {0xC128243D, false, false, false},
    {0xC128243E, false, false, false}, {0xC020243F, false, false, false}, {0xC0242440, false, false, false},
    {0xC1E82450, false, false, false}, {0xC1E82451, false, true, false}, {0xC00C245A, false, false, false},
    {0xC00C245B, false, false, true}, {0xC018245C, false, false, false}, {0xC010245D, false, false, false},
    {0xC0382464, true, false, false}, {0xC0302465, true, false, false}, {0xC0202466, true, false, false},
    {0xC0282467, true, false, false}, {0xC0182468, true, false, false}, {0xC00C2469, true, false, false},
};

TEST(IoctlTable, EveryWordHasItsRowWithTheProtocolsPermissionColumns)
{
    for (const word_row &w : kWords) {
        const orv_unix_fs_client_ioctl_cmd_t *row = orv_unix_fs_client_ioctl_cmd_find(w.word);
        ASSERT_NE(row, nullptr) << std::hex << w.word;
        EXPECT_EQ(orv_unix_fs_client_ioctl_cmd_needs_admin(w.word), w.admin) << std::hex << w.word;
        EXPECT_EQ(orv_unix_fs_client_ioctl_cmd_root_ok(w.word), w.root) << std::hex << w.word;
        EXPECT_EQ(orv_unix_fs_client_ioctl_cmd_needs_owner(w.word), w.owner) << std::hex << w.word;
    }
    /* Unknown words pass neither check and have no row. */
    for (orv_uint64_t w : {0xC0102401ull, 0xC0042499ull, 0x0ull, 0x1C0082401ull}) {
        EXPECT_EQ(orv_unix_fs_client_ioctl_cmd_find(w), nullptr) << std::hex << w;
        EXPECT_FALSE(orv_unix_fs_client_ioctl_cmd_needs_admin(w));
        EXPECT_FALSE(orv_unix_fs_client_ioctl_cmd_root_ok(w));
        EXPECT_FALSE(orv_unix_fs_client_ioctl_cmd_needs_owner(w));
    }
}

/* The errno each status of the protocol's handlers reaches the caller as;
 * 6720 takes the common mapping (EIO), not ENOTDIR. */
TEST(IoctlTable, HandlerStatusesBecomeTheProtocolsErrnoValues)
{
    const struct {
        orv_status_t status;
        int err;
    } rows[] = {
        {1, EIO},       {5, ENOMEM},    {7, EINVAL},     {8, EIO},        {16, EFAULT},
        {6702, ENOENT}, {6713, EACCES}, {6714, EFAULT},  {6717, EEXIST},  {6720, EIO},
        {6722, EINVAL}, {6725, ENOTTY}, {6763, ENAMETOOLONG}, {6775, EPROTO}, {6793, EPROTONOSUPPORT},
    };
    for (const auto &r : rows)
        EXPECT_EQ(orv_sys_fs_client_errno_convert_rc(r.status, __FILE__, __LINE__), r.err) << r.status;
}

class IoctlSwitch : public FsClientTest {
protected:
    orv_fs_client_packed_args_t *pa = nullptr;
    void SetUp() override
    {
        FsClientTest::SetUp();
        pa = _orv_fs_client_packed_args_get(ORV_FS_CLIENT_OP__IOCTL, 0);
        ASSERT_NE(pa, nullptr);
    }
    void TearDown() override
    {
        if (pa != nullptr)
            orv_fs_client_packed_args_put(pa);
        FsClientTest::TearDown();
    }
    orv_uint64_t stored() const
    {
        orv_uint64_t w;
        memcpy(&w, pa->state->u.raw, sizeof(w));
        return w;
    }
};

TEST_F(IoctlSwitch, WordsWithoutAHandlerAndKnownNumbersOfAnotherSizeAreNotATypewriter)
{
    char record[2440] = {};
    const orv_uint64_t words[] = {
        0xC0042416, 0xC0182417, 0xC0042418, 0xC018241A, 0xC010241B, 0xC878241C, 0xC010241D,
        0xC010241E, 0xC0102420, 0xC0042430, 0xC0082431,
        orv_fs_client_ioctl_word(1, 16), /* ATTR_GET's number with another size */
        orv_fs_client_ioctl_word(31, 16), 0x40082401 /* ATTR_GET's number, read only */,
    };
    for (orv_uint64_t w : words) {
        EXPECT_EQ(orv_unix_fs_client_ioctl_switch(w, pa, nullptr, record, nullptr, 0), 6725) << std::hex << w;
        EXPECT_EQ(stored(), w) << "the request area names the command";
    }
}

} // namespace
