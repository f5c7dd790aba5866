/* What the mount helper's suites share: a record and flags word under the
 * parser's defaults, option strings parsed with their output kept, and
 * addresses from text. */
#pragma once

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "common/orv_net_text.h"
#include "fs/client/linux/mount/orv_linux_fs_client_mount.h"
#include "tests/support/orv_test_log.h"

struct MountHelperTest : ::testing::Test {
    orv_mount_data_block_t rec;
    orv_uint32_t flags = 0;
    MountHelperTest()
    {
        memset(static_cast<void *>(&rec), 0, sizeof(rec));
        orv_linux_fs_client_mount_set_defaults(&rec, &flags);
    }
    ~MountHelperTest() override
    {
        orv_linux_fs_client_mount_free_callback_state(&rec);
        orv_linux_fs_client_mount_set_defaults(nullptr, nullptr);
        orv_linux_fs_client_mount_set_calls(nullptr);
    }
    /* One option string through the parser: what it printed. */
    std::string parse(const std::string &options)
    {
        orv_test_log_capture cap;
        std::string copy = options;
        EXPECT_EQ(0, orv_linux_fs_client_mount_parse_options(nullptr, copy.data()));
        return cap.out();
    }
    orv_status_t status() const { return orv_linux_fs_client_mount_get_parse_status(); }
};

inline orv_net_addr_t mount_test_addr(const char *text, const char *port = nullptr)
{
    orv_net_addr_t a;
    EXPECT_EQ(ORV_OK, orv_net_text_to_addr(text, port, nullptr, &a)) << text;
    return a;
}
